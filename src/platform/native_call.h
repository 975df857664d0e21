#pragma once
// Calls of native functions whose signature is known only at run time: a
// plug-in's export that a script calls by name takes what the script
// passes. The arguments are described one by one and passed as the
// platform's C calling convention passes them.

#include <cstdint>
#include <span>

namespace platform {

struct NativeArgument {
  enum class Kind : uint8_t { Int32, Pointer, Double };
  Kind kind = Kind::Int32;
  int32_t int32_value = 0;
  void* pointer_value = nullptr;
  double double_value = 0.0;
};

// The code CallNativeFunction returns when the call could not be set up.
inline constexpr uint32_t kNativeCallUnprepared = 0xFFFFFFFF;

// Calls the C function at address with the arguments and an int32 result
// under a fault guard (fault_guard.h). Returns 0 with the result stored, the
// code of a processor fault that ended the call, or kNativeCallUnprepared.
uint32_t CallNativeFunction(void* address, std::span<const NativeArgument> arguments, int32_t& result);

}  // namespace platform
