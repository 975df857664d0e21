/*
 * Combines sysconf page counts, the address-space limit and /proc/self/statm into one
 * MemoryStatus. A source that cannot be read does not fail the call; its figure falls back to a
 * default.
 */
#include "platform/memory_status.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

// The user address space of an x86-64 process with four-level paging.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// Bytes the process has mapped, from the first field of /proc/self/statm.
uint64_t MappedBytes(uint64_t page_size) {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(file, "%llu", &pages);
  std::fclose(file);
  return read == 1 ? static_cast<uint64_t>(pages) * page_size : 0;
}

}  // namespace

MemoryStatus GetMemoryStatus() {
  MemoryStatus status;
  const long page_size = sysconf(_SC_PAGESIZE);
  const long total_pages = sysconf(_SC_PHYS_PAGES);
  const long available_pages = sysconf(_SC_AVPHYS_PAGES);
  // sysconf returns -1 for a value it cannot give; the fields then keep their initial 0.
  if (page_size > 0 && total_pages > 0) {
    status.total_physical = static_cast<uint64_t>(total_pages) * static_cast<uint64_t>(page_size);
  }
  if (page_size > 0 && available_pages > 0) {
    status.available_physical = static_cast<uint64_t>(available_pages) * static_cast<uint64_t>(page_size);
  }
  status.total_virtual = kUserAddressSpace;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(limit.rlim_cur) < status.total_virtual) {
    status.total_virtual = static_cast<uint64_t>(limit.rlim_cur);
  }
  // An unreadable statm counts as nothing mapped, so all of total_virtual is then reported as
  // available.
  const uint64_t mapped = page_size > 0 ? MappedBytes(static_cast<uint64_t>(page_size)) : 0;
  // The limit can be set below what is already mapped, and the unsigned subtraction would then
  // wrap, so the result stops at 0. With a 1024 MiB limit and 300 MiB mapped it is 724 MiB.
  status.available_virtual = mapped < status.total_virtual ? status.total_virtual - mapped : 0;
  return status;
}

}  // namespace platform
