#include "platform/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform {

bool ReadCpuId(uint32_t leaf, CpuIdRegisters& registers) {
  registers = {};
#if defined(__i386__) || defined(__x86_64__)
  // __get_cpuid_max answers 0 when the EFLAGS identification bit cannot be
  // flipped, i.e. when there is no CPUID at all.
  if (__get_cpuid_max(0, nullptr) == 0) return false;
  __cpuid_count(leaf, 0, registers.eax, registers.ebx, registers.ecx, registers.edx);
  return true;
#else
  (void)leaf;
  return false;
#endif
}

}  // namespace platform
