#include "platform/fault_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/kernel.h"

namespace platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr size_t kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// The actions that were in place before ours (the default, or a sanitizer
// runtime's); a fault we pass on goes to them.
struct sigaction g_previous_actions[kFaultSignalCount];
std::once_flag g_install_once;
std::atomic<bool> g_installed{false};

std::atomic<TopLevelFaultHandler> g_top_level_handler{nullptr};
std::atomic<void*> g_top_level_user{nullptr};

struct GuardFrame {
  sigjmp_buf jump;
  volatile uint32_t code;
};

// Plain thread-locals only: the signal handler reads them.
thread_local GuardFrame* t_guard = nullptr;
thread_local bool t_prepared = false;
thread_local uintptr_t t_stack_low = 0;
// Set while the top-level handler runs on this thread: a fault it does not
// guard itself is passed on rather than reported again.
thread_local bool t_in_top_level_handler = false;

// An overflow faults in the guard area just below the lowest stack address,
// or, for the main thread, where the stack may not grow further.
constexpr uintptr_t kStackOverflowReachBelow = 1 << 20;
constexpr uintptr_t kStackOverflowReachAbove = 64 << 10;

constexpr uint8_t kInt3 = 0xCC;

// Big enough for our handler and a top-level handler that formats a report.
constexpr size_t kAlternateStackSize = 64 << 10;

// The alternate signal stack we gave a thread, taken down at its end.
struct AlternateStack {
  void* memory = nullptr;
  size_t size = 0;

  void Install() {
    size = std::max<size_t>(kAlternateStackSize, static_cast<size_t>(SIGSTKSZ));
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      memory = nullptr;
      return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size);
      memory = nullptr;
    }
  }

  ~AlternateStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, size);
  }
};

thread_local AlternateStack t_alternate_stack;

bool IsStackOverflow(uintptr_t address) {
  const uintptr_t low = t_stack_low;
  if (low == 0) return false;
  return address + kStackOverflowReachBelow >= low && address < low + kStackOverflowReachAbove;
}

uint32_t CodeFor(int signal, const siginfo_t& info) {
  switch (signal) {
    case SIGSEGV:
      return IsStackOverflow(reinterpret_cast<uintptr_t>(info.si_addr)) ? kExceptionStackOverflow
                                                                        : kExceptionAccessViolation;
    case SIGBUS:
      return info.si_code == BUS_ADRALN ? kExceptionDatatypeMisalignment : kExceptionInPageError;
    case SIGFPE:
      switch (info.si_code) {
        case FPE_INTDIV:
          return kExceptionIntegerDivideByZero;
        case FPE_INTOVF:
          return kExceptionIntegerOverflow;
        case FPE_FLTDIV:
          return kExceptionFloatDivideByZero;
        case FPE_FLTOVF:
          return kExceptionFloatOverflow;
        case FPE_FLTUND:
          return kExceptionFloatUnderflow;
        case FPE_FLTRES:
          return kExceptionFloatInexactResult;
        case FPE_FLTSUB:
          return kExceptionArrayBoundsExceeded;
        default:
          return kExceptionFloatInvalidOperation;
      }
    case SIGILL:
      return info.si_code == ILL_PRVOPC || info.si_code == ILL_PRVREG ? kExceptionPrivilegedInstruction
                                                                      : kExceptionIllegalInstruction;
    case SIGTRAP:
      return info.si_code == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    default:
      return kExceptionAccessViolation;
  }
}

void ReadRegisters(const ucontext_t& context, FaultRegisters& registers) {
  registers = {};
#if defined(__x86_64__)
  const greg_t* g = context.uc_mcontext.gregs;
  registers.rax = static_cast<uint64_t>(g[REG_RAX]);
  registers.rbx = static_cast<uint64_t>(g[REG_RBX]);
  registers.rcx = static_cast<uint64_t>(g[REG_RCX]);
  registers.rdx = static_cast<uint64_t>(g[REG_RDX]);
  registers.rsi = static_cast<uint64_t>(g[REG_RSI]);
  registers.rdi = static_cast<uint64_t>(g[REG_RDI]);
  registers.rbp = static_cast<uint64_t>(g[REG_RBP]);
  registers.rsp = static_cast<uint64_t>(g[REG_RSP]);
  registers.r8 = static_cast<uint64_t>(g[REG_R8]);
  registers.r9 = static_cast<uint64_t>(g[REG_R9]);
  registers.r10 = static_cast<uint64_t>(g[REG_R10]);
  registers.r11 = static_cast<uint64_t>(g[REG_R11]);
  registers.r12 = static_cast<uint64_t>(g[REG_R12]);
  registers.r13 = static_cast<uint64_t>(g[REG_R13]);
  registers.r14 = static_cast<uint64_t>(g[REG_R14]);
  registers.r15 = static_cast<uint64_t>(g[REG_R15]);
  registers.rip = static_cast<uint64_t>(g[REG_RIP]);
  registers.flags = static_cast<uint64_t>(g[REG_EFL]);
  // CS, GS and FS share one word, low half first.
  const auto segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  registers.cs = static_cast<uint16_t>(segments);
  registers.gs = static_cast<uint16_t>(segments >> 16);
  registers.fs = static_cast<uint16_t>(segments >> 32);
#else
  (void)context;
#endif
}

void WriteRegisters(const FaultRegisters& registers, ucontext_t& context) {
#if defined(__x86_64__)
  greg_t* g = context.uc_mcontext.gregs;
  g[REG_RAX] = static_cast<greg_t>(registers.rax);
  g[REG_RBX] = static_cast<greg_t>(registers.rbx);
  g[REG_RCX] = static_cast<greg_t>(registers.rcx);
  g[REG_RDX] = static_cast<greg_t>(registers.rdx);
  g[REG_RSI] = static_cast<greg_t>(registers.rsi);
  g[REG_RDI] = static_cast<greg_t>(registers.rdi);
  g[REG_RBP] = static_cast<greg_t>(registers.rbp);
  g[REG_RSP] = static_cast<greg_t>(registers.rsp);
  g[REG_R8] = static_cast<greg_t>(registers.r8);
  g[REG_R9] = static_cast<greg_t>(registers.r9);
  g[REG_R10] = static_cast<greg_t>(registers.r10);
  g[REG_R11] = static_cast<greg_t>(registers.r11);
  g[REG_R12] = static_cast<greg_t>(registers.r12);
  g[REG_R13] = static_cast<greg_t>(registers.r13);
  g[REG_R14] = static_cast<greg_t>(registers.r14);
  g[REG_R15] = static_cast<greg_t>(registers.r15);
  g[REG_RIP] = static_cast<greg_t>(registers.rip);
  g[REG_EFL] = static_cast<greg_t>(registers.flags);
#else
  (void)registers;
  (void)context;
#endif
}

// Puts the action that was there before ours back, so that the fault, which
// repeats when the handler returns, takes its old course.
void PassOn(int signal, const siginfo_t& info) {
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] != signal) continue;
    struct sigaction previous = g_previous_actions[i];
    // An ignored fault would repeat for ever.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
    sigaction(signal, &previous, nullptr);
  }
  // A signal sent by kill or raise does not repeat by itself, nor does a
  // trap, which is reported after its instruction.
  if (info.si_code <= 0 || signal == SIGTRAP) raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* raw_context) {
  const uint32_t code = CodeFor(signal, *info);
  if (GuardFrame* frame = t_guard) {
    frame->code = code;
    siglongjmp(frame->jump, 1);
  }
  auto& context = *static_cast<ucontext_t*>(raw_context);
  TopLevelFaultHandler handler = g_top_level_handler.load();
  if (handler != nullptr && !t_in_top_level_handler) {
    FaultContext fault{};
    fault.code = code;
    fault.thread_id = kernel::CurrentThreadId();
    ReadRegisters(context, fault.registers);
    if (signal == SIGTRAP && info->si_code == SI_KERNEL && fault.registers.rip != 0 &&
        *reinterpret_cast<const uint8_t*>(fault.registers.rip - 1) == kInt3) {
      // The processor reports an int3 after it; the system's breakpoint is
      // at the instruction itself, and resuming there runs it again.
      --fault.registers.rip;
    }
    fault.instruction_address = static_cast<uintptr_t>(fault.registers.rip);
    fault.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    t_in_top_level_handler = true;
    const FaultDisposition disposition = handler(fault, g_top_level_user.load());
    t_in_top_level_handler = false;
    if (disposition == FaultDisposition::ContinueExecution) {
      WriteRegisters(fault.registers, context);
      return;
    }
  }
  PassOn(signal, *info);
}

void InstallHandlers() {
  std::call_once(g_install_once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    // SA_NODEFER: a top-level handler may guard its own reads, so a nested
    // fault must be delivered.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &g_previous_actions[i]);
    g_installed.store(true, std::memory_order_release);
  });
}

void PrepareCurrentThread() {
  if (t_prepared) return;
  t_prepared = true;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) t_stack_low = reinterpret_cast<uintptr_t>(address);
    pthread_attr_destroy(&attributes);
  }
  // Keep an alternate stack that is already there (a sanitizer runtime's).
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  t_alternate_stack.Install();
}

}  // namespace

namespace kernel {

void PrepareThreadForFaults() {
  if (g_installed.load(std::memory_order_acquire)) PrepareCurrentThread();
}

}  // namespace kernel

uint32_t RunGuardedCall(void (*call)(void* context), void* context) {
  InstallHandlers();
  PrepareCurrentThread();
  GuardFrame frame;
  frame.code = 0;
  // Not changed after sigsetjmp, so still valid after the long jump.
  GuardFrame* const outer = t_guard;
  if (sigsetjmp(frame.jump, 1) != 0) {
    t_guard = outer;
    return frame.code;
  }
  t_guard = &frame;
  try {
    call(context);
  } catch (...) {
    t_guard = outer;
    throw;
  }
  t_guard = outer;
  return 0;
}

void SetTopLevelFaultHandler(TopLevelFaultHandler handler, void* user) {
  if (handler != nullptr) {
    InstallHandlers();
    PrepareCurrentThread();
  }
  g_top_level_user.store(user);
  g_top_level_handler.store(handler);
}

}  // namespace platform
