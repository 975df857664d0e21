/*
 * Checks that CPUID can be read on x86-64 and is refused, with zeroed registers, on processors
 * outside the x86 family; 32-bit x86 may answer either way.
 */
#include "platform/cpu.h"

#include <gtest/gtest.h>

namespace {

TEST(Cpu, ReadCpuIdAnswersOnX86AndRefusesElsewhere) {
  platform::CpuIdRegisters leaf0;
  const bool present = platform::ReadCpuId(0, leaf0);
#if defined(__x86_64__)
  ASSERT_TRUE(present);
  // Leaf 0 returns the highest basic leaf in EAX, so this must hold before leaf 1 is read below.
  EXPECT_GE(leaf0.eax, 1u);
  // The vendor text is twelve printable characters in EBX, EDX, ECX.
  for (uint32_t word : {leaf0.ebx, leaf0.edx, leaf0.ecx}) {
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t character = (word >> shift) & 0xFF;
      EXPECT_TRUE(character >= 0x20 && character < 0x7F) << character;
    }
  }
  platform::CpuIdRegisters leaf1;
  ASSERT_TRUE(platform::ReadCpuId(1, leaf1));
  EXPECT_NE(leaf1.edx & (1u << 26), 0u) << "every x86-64 processor has SSE2";
#elif !defined(__i386__)
  EXPECT_FALSE(present);
  EXPECT_EQ(leaf0.eax | leaf0.ebx | leaf0.ecx | leaf0.edx, 0u);
#else
  (void)present;
#endif
}

}  // namespace
