#pragma once
// Processor faults as exception codes. RunGuarded runs a call on the current
// thread so that a fault inside it (a bad memory access, an integer division
// by zero, an illegal instruction...) ends the call and returns the fault's
// code instead of ending the process. Faults outside any guard go to the
// top-level fault handler, when one is installed, which may continue at the
// fault's context or pass the fault on (the process then ends as it would
// have without us).
//
// A fault leaves the guarded call by a long jump: destructors of the frames
// it skips do not run, so guard only calls that own nothing (calls into
// plug-ins, reads of memory that may be gone), and hold no lock in them.
// Faults run their handler on an alternate signal stack, so a stack overflow
// is caught too.

#include <cstdint>
#include <type_traits>

namespace platform {

// Exception codes, as the system reports them.
inline constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
inline constexpr uint32_t kExceptionBreakpoint = 0x80000003;  // int3; the context's address is the int3's own
inline constexpr uint32_t kExceptionSingleStep = 0x80000004;  // the trap flag (0x100 of the flags) was set
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008C;
inline constexpr uint32_t kExceptionFloatDenormalOperand = 0xC000008D;
inline constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFloatInexactResult = 0xC000008F;
inline constexpr uint32_t kExceptionFloatInvalidOperation = 0xC0000090;
inline constexpr uint32_t kExceptionFloatOverflow = 0xC0000091;
inline constexpr uint32_t kExceptionFloatStackCheck = 0xC0000092;
inline constexpr uint32_t kExceptionFloatUnderflow = 0xC0000093;
inline constexpr uint32_t kExceptionIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;

// Runs call(context); 0 when it returned, else the code of the fault that ended it.
uint32_t RunGuardedCall(void (*call)(void* context), void* context);

template <typename Callable>
uint32_t RunGuarded(Callable&& callable) {
  using Stored = std::remove_reference_t<Callable>;
  return RunGuardedCall([](void* context) { (*static_cast<Stored*>(context))(); },
                        const_cast<void*>(static_cast<const void*>(&callable)));
}

// The processor state at the fault (x86-64 general registers; zeros on other
// processors). A handler that continues execution may change them first.
struct FaultRegisters {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, flags;
  uint16_t cs, fs, gs;
};

struct FaultContext {
  uint32_t code;
  uint32_t thread_id;       // CurrentThreadId of the faulting thread
  uintptr_t fault_address;  // the address the access faulted on (others: where the fault arose)
  uintptr_t instruction_address;
  FaultRegisters registers;
};

enum class FaultDisposition {
  ContinueExecution,  // resume at the context's registers (the fault repeats unless they were changed)
  PassOn,             // the fault takes the course it would have without our handler
};

// Runs on the faulting thread, inside the signal handler: it may call only
// what is safe there, and may use RunGuarded to read memory that may fault.
using TopLevelFaultHandler = FaultDisposition (*)(FaultContext& context, void* user);

// Installs (or, with null, removes) the handler for faults outside any guard.
void SetTopLevelFaultHandler(TopLevelFaultHandler handler, void* user);

}  // namespace platform
