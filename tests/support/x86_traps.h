#pragma once
// The two traps of an x86-64 processor, for the tests of fault handlers.

#include <cstdint>

namespace test {

#if defined(__x86_64__)

// Runs an int3 and gives its address; returns only when a handler went on
// past it.
__attribute__((noinline)) inline uintptr_t RunBreakpoint() {
  uintptr_t at = 0;
  asm volatile(
      "leaq 1f(%%rip), %0\n\t"
      "1: int3\n\t"
      : "=r"(at)
      :
      : "memory");
  return at;
}

// Sets the trap flag, runs one instruction, and gives the flags as they
// are after it: a handler of the single step should have cleared the flag.
__attribute__((noinline)) inline uint64_t RunWithTrapFlag() {
  uint64_t flags = 0;
  // Clear of the red zone below the stack pointer, which the pushes would
  // overwrite.
  asm volatile(
      "subq $128, %%rsp\n\t"
      "pushfq\n\t"
      "orq $0x100, (%%rsp)\n\t"
      "popfq\n\t"
      "nop\n\t"
      "pushfq\n\t"
      "popq %0\n\t"
      "addq $128, %%rsp\n\t"
      : "=r"(flags)
      :
      : "memory", "cc");
  return flags;
}

#endif

}  // namespace test
