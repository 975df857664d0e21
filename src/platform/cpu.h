#pragma once
// Processor identification: the raw CPUID answers. What they mean for the
// system's flag word is decided in base/processor.cpp.

#include <cstdint>

namespace platform {

struct CpuIdRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// Runs CPUID for leaf (sub-leaf 0) and stores the four registers. False, with
// the registers left zero, where the processor has no CPUID instruction
// (early 32-bit x86 processors and every processor that is not x86).
bool ReadCpuId(uint32_t leaf, CpuIdRegisters& registers);

}  // namespace platform
