#include "platform/native_call.h"

#include <ffi.h>

#include <vector>

#include "platform/fault_guard.h"

namespace platform {

uint32_t CallNativeFunction(void* address, std::span<const NativeArgument> arguments, int32_t& result) {
  if (address == nullptr) return kNativeCallUnprepared;
  std::vector<ffi_type*> types(arguments.size());
  std::vector<void*> values(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    const NativeArgument& argument = arguments[i];
    switch (argument.kind) {
      case NativeArgument::Kind::Int32:
        types[i] = &ffi_type_sint32;
        values[i] = const_cast<int32_t*>(&argument.int32_value);
        break;
      case NativeArgument::Kind::Pointer:
        types[i] = &ffi_type_pointer;
        values[i] = const_cast<void**>(&argument.pointer_value);
        break;
      case NativeArgument::Kind::Double:
        types[i] = &ffi_type_double;
        values[i] = const_cast<double*>(&argument.double_value);
        break;
    }
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(arguments.size()), &ffi_type_sint32, types.data()) !=
      FFI_OK) {
    return kNativeCallUnprepared;
  }
  // Integer results come back widened to a whole register.
  ffi_arg returned = 0;
  auto function = reinterpret_cast<void (*)()>(address);
  const uint32_t fault = RunGuarded([&] { ffi_call(&cif, function, &returned, values.data()); });
  if (fault != 0) return fault;
  result = static_cast<int32_t>(static_cast<uint32_t>(returned));
  return 0;
}

}  // namespace platform
