/*
 * Raises real processor faults and checks who gets them. RunGuarded returns the code of a fault
 * inside its callable, or 0 when it finishes; a fault outside any guard goes to the handler set by
 * SetTopLevelFaultHandler, which either resumes execution or passes the fault on. That handler is
 * shared by the process, so the tests that stay alive clear it again, and those in which a fault
 * should end the process run in a child.
 */
#include "platform/fault_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kernel_test_support.h"
#include "platform/thread.h"
#include "support/x86_traps.h"

namespace {

using platform::FaultContext;
using platform::FaultDisposition;
using platform::RunGuarded;
using platform::SetTopLevelFaultHandler;

// Read at run time, so the compiler can neither see the null pointer nor the
// zero divisor and must emit the faulting instructions; the sanitizers'
// own checks are off in these functions so the processor faults first.
int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;
// Volatile, so the compiler can't prove that Recurse never ends.
volatile bool g_forever = true;

__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() { *g_null = 1; }

__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() { g_sink = 7 / g_zero; }

__attribute__((noinline)) void IllegalInstruction() { __builtin_trap(); }

// Each frame holds at least 512 bytes, and pad is read after the call so that it can't become a
// tail call, which would use no further stack. Frames this small also keep the stack from jumping
// over its guard page.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (g_forever) return Recurse(depth + 1) + pad[0];
  return pad[0];
}

TEST(FaultGuard, GuardedFaultsReturnTheirCodesAndTheProcessGoesOn) {
  struct Case {
    const char* what;
    void (*fault)();
    uint32_t code;
  };
  const Case cases[] = {
      {"write through null", WriteThroughNull, platform::kExceptionAccessViolation},
      {"integer division by zero", DivideByZero, platform::kExceptionIntegerDivideByZero},
      {"illegal instruction", IllegalInstruction, platform::kExceptionIllegalInstruction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Repeating fault and normal run shows that a caught fault leaves nothing behind: the next
    // guard must return 0 and run its body to the end.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(RunGuarded([&] { c.fault(); }), c.code);
      bool ran = false;
      EXPECT_EQ(RunGuarded([&] { ran = true; }), 0u);
      EXPECT_TRUE(ran);
    }
  }
}

TEST(FaultGuard, InnerGuardCatchesItsFaultAndTheOuterCallCarriesOn) {
  uint32_t inner = 0;
  bool after = false;
  const uint32_t outer = RunGuarded([&] {
    inner = RunGuarded([] { WriteThroughNull(); });
    after = true;
  });
  EXPECT_EQ(outer, 0u);
  EXPECT_EQ(inner, platform::kExceptionAccessViolation);
  EXPECT_TRUE(after);
  // And a fault after the inner guard ended belongs to the outer one.
  EXPECT_EQ(RunGuarded([] {
              RunGuarded([] {});
              DivideByZero();
            }),
            platform::kExceptionIntegerDivideByZero);
}

// A C++ exception leaves the guard without a normal return, so the guard has to be undone during
// unwinding as well. The fault afterwards shows that guarding still works.
TEST(FaultGuard, ExceptionsPassThroughTheGuard) {
  EXPECT_THROW(RunGuarded([] { throw std::runtime_error("thrown"); }), std::runtime_error);
  EXPECT_EQ(RunGuarded([] { WriteThroughNull(); }), platform::kExceptionAccessViolation);
}

// Four threads fault at the same time, 200 times each. State shared between guards would send a
// fault to the wrong thread; the exit code counts the faults that came back correctly.
TEST(FaultGuard, EachThreadHasItsOwnGuard) {
  constexpr int kThreads = 4;
  platform::Thread threads[kThreads];
  for (platform::Thread& thread : threads) {
    ASSERT_TRUE(thread.Start([] {
      uint32_t caught = 0;
      for (int i = 0; i < 200; ++i) {
        if (RunGuarded([] { WriteThroughNull(); }) == platform::kExceptionAccessViolation) ++caught;
      }
      return caught;
    }));
  }
  for (platform::Thread& thread : threads) {
    EXPECT_EQ(thread.Join(), platform::WaitStatus::Signalled);
    EXPECT_EQ(thread.GetExitCode(), 200u);
  }
}

// With the stack used up, the signal handler can only run on a stack of its own. The second
// overflow must give the same code as the first; otherwise the thread returns 0, which is no fault
// code.
TEST(FaultGuard, StackOverflowIsCaughtOnTheAlternateStack) {
  const uint32_t code = platform_test::RunOnThread([] {
    uint32_t first = RunGuarded([] { g_sink = Recurse(0); });
    // The thread's stack is usable again afterwards.
    uint32_t second = RunGuarded([] { g_sink = Recurse(0); });
    return first == second ? first : 0u;
  });
  EXPECT_EQ(code, platform::kExceptionStackOverflow);
}

// ---- faults outside any guard ----

struct Seen {
  int calls = 0;
  uint32_t code = 0;
  uint32_t thread_id = 0;
  // The address and rax start at 1 because the test expects 0, so values that were never filled in
  // can't pass.
  uintptr_t fault_address = 1;
  uint64_t rax = 1;
  uint32_t nested = 0;
};

int g_valid = 1234;

// Guards its own risky read, as an exception report's memory dump does, then
// repairs the faulting register so the instruction succeeds when resumed.
FaultDisposition Repair(FaultContext& context, void* user) {
  auto& seen = *static_cast<Seen*>(user);
  ++seen.calls;
  seen.code = context.code;
  seen.thread_id = context.thread_id;
  seen.fault_address = context.fault_address;
  seen.rax = context.registers.rax;
  // This fault happens while another is being handled. The inner guard must take it, so it does
  // not come back to this handler, and calls stays at 1.
  seen.nested = RunGuarded([] { WriteThroughNull(); });
  context.registers.rax = reinterpret_cast<uint64_t>(&g_valid);
  return FaultDisposition::ContinueExecution;
}

#if defined(__x86_64__)
TEST(TopLevelFaultHandler, SeesTheFaultAndMayResumeWithRepairedRegisters) {
  // The handler keeps a pointer to this local, so it is removed before the test returns.
  Seen seen;
  SetTopLevelFaultHandler(&Repair, &seen);
  int* pointer = g_null;
  int value = 0;
  // The "a" constraint puts the null pointer in rax, the register that Repair replaces. Resuming
  // runs the same load again, now from g_valid, which gives 1234.
  asm volatile("movl (%%rax), %0" : "=r"(value) : "a"(pointer) : "memory");
  SetTopLevelFaultHandler(nullptr, nullptr);
  EXPECT_EQ(value, 1234);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, platform::kExceptionAccessViolation);
  EXPECT_EQ(seen.thread_id, platform::CurrentThreadId());
  EXPECT_EQ(seen.fault_address, 0u);
  EXPECT_EQ(seen.rax, 0u);
  EXPECT_EQ(seen.nested, platform::kExceptionAccessViolation);
}
#endif

#if defined(__x86_64__)
// ---- traps ----

struct Trapped {
  int calls = 0;
  uint32_t code = 0;
  uintptr_t instruction_address = 0;
};

// Steps over the int3 and clears the trap flag, so execution goes on.
FaultDisposition StepOver(FaultContext& context, void* user) {
  auto& trapped = *static_cast<Trapped*>(user);
  ++trapped.calls;
  trapped.code = context.code;
  trapped.instruction_address = context.instruction_address;
  // The reported address is that of the int3 itself, which is one byte long. Without the step past
  // it, execution would hit the same breakpoint again.
  if (context.code == platform::kExceptionBreakpoint) ++context.registers.rip;
  // 0x100 is the trap flag. Left set in the resumed context, it would raise another single step
  // after the next instruction.
  context.registers.flags &= ~uint64_t{0x100};
  return FaultDisposition::ContinueExecution;
}

TEST(TopLevelFaultHandler, ABreakpointIsReportedAtTheInt3) {
  EXPECT_EQ(RunGuarded([] { test::RunBreakpoint(); }), platform::kExceptionBreakpoint);
  Trapped trapped;
  SetTopLevelFaultHandler(&StepOver, &trapped);
  // The return value is the address to expect, compared with the one recorded before StepOver
  // moved rip.
  const uintptr_t at = test::RunBreakpoint();
  SetTopLevelFaultHandler(nullptr, nullptr);
  EXPECT_EQ(trapped.calls, 1);
  EXPECT_EQ(trapped.code, platform::kExceptionBreakpoint);
  EXPECT_EQ(trapped.instruction_address, at);
}

TEST(TopLevelFaultHandler, TheTrapFlagGivesOneSingleStep) {
  Trapped trapped;
  SetTopLevelFaultHandler(&StepOver, &trapped);
  const uint64_t flags = test::RunWithTrapFlag();
  SetTopLevelFaultHandler(nullptr, nullptr);
  EXPECT_EQ(trapped.calls, 1);
  EXPECT_EQ(trapped.code, platform::kExceptionSingleStep);
  EXPECT_EQ(flags & 0x100, 0u);
}

FaultDisposition PassItOn(FaultContext&, void*) { return FaultDisposition::PassOn; }

TEST(TopLevelFaultHandlerDeathTest, ABreakpointPassedOnEndsTheProcess) {
  // The threadsafe style starts the test binary anew for the child, so it doesn't inherit threads
  // or handlers from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetTopLevelFaultHandler(&PassItOn, nullptr);
        test::RunBreakpoint();
        std::exit(0);
      },
      testing::KilledBySignal(SIGTRAP), "");
}
#endif

FaultDisposition Announce(FaultContext& context, void*) {
  // The death test looks for this text on stderr, which proves that the handler ran before the
  // process ended.
  std::fprintf(stderr, "top-level handler saw %08X\n", static_cast<unsigned>(context.code));
  return FaultDisposition::PassOn;
}

TEST(TopLevelFaultHandlerDeathTest, AFaultPassedOnEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ended by the signal, or by a sanitizer runtime that took the fault over.
  auto died = [](int status) { return !testing::ExitedWithCode(0)(status); };
  EXPECT_EXIT(
      {
        SetTopLevelFaultHandler(&Announce, nullptr);
        DivideByZero();
        std::fprintf(stderr, "survived\n");
        std::exit(0);
      },
      died, "top-level handler saw C0000094");
  // No handler is set in this child, so the fault must end the process by itself.
  EXPECT_EXIT(
      {
        WriteThroughNull();
        std::exit(0);
      },
      died, "");
}

int g_handler_calls = 0;

// Faults itself, without a guard, as a broken report would.
FaultDisposition FaultAgain(FaultContext&, void*) {
  // A second call means that the handler's own fault was reported to it again. Code 3 marks that
  // case, and _Exit leaves at once without running exit handlers.
  if (++g_handler_calls > 1) std::_Exit(3);
  WriteThroughNull();
  return FaultDisposition::ContinueExecution;
}

TEST(TopLevelFaultHandlerDeathTest, AFaultInsideTheHandlerIsPassedOnNotReportedAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 would mean the fault was survived and 3 that the handler was entered twice; any
  // other ending passes.
  auto died_of_the_fault = [](int status) {
    return !testing::ExitedWithCode(0)(status) && !testing::ExitedWithCode(3)(status);
  };
  EXPECT_EXIT(
      {
        SetTopLevelFaultHandler(&FaultAgain, nullptr);
        DivideByZero();
        std::exit(0);
      },
      died_of_the_fault, "");
}

}  // namespace
