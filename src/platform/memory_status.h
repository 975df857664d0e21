#pragma once
// How much memory the machine and the process have, in bytes.

#include <cstdint>

namespace platform {

struct MemoryStatus {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
  // The address space the process may use, and what of it is not mapped.
  uint64_t total_virtual = 0;
  uint64_t available_virtual = 0;
};

MemoryStatus GetMemoryStatus();

}  // namespace platform
