#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<size_t> g_reserved_bytes{0};
std::atomic<int> g_failures_pending{0};

size_t RoundToPages(size_t size) {
  const size_t page = VirtualMemoryPageSize();
  return (size + page - 1) & ~(page - 1);
}

int Protection(PageAccess access) { return access == PageAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_NONE; }

// Takes one pending failure, if any, without letting the count go negative
// when several threads reserve at once.
bool TakePendingFailure() {
  int pending = g_failures_pending.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failures_pending.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace

size_t VirtualMemoryPageSize() {
  static const size_t page = [] {
    long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return page;
}

void* ReserveVirtualMemory(size_t size, PageAccess access, PageCommit commit) {
  if (size == 0 || size > (size_t{1} << 47)) return nullptr;
  if (TakePendingFailure()) return nullptr;
  const size_t length = RoundToPages(size);
  const int populate = commit == PageCommit::Now ? MAP_POPULATE : 0;
  void* address = ::mmap(nullptr, length, Protection(access), MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  g_reserved_bytes.fetch_add(length, std::memory_order_relaxed);
  return address;
}

void* ResizeVirtualMemory(void* address, size_t old_size, size_t new_size) {
  if (address == nullptr || old_size == 0 || new_size == 0 || new_size > (size_t{1} << 47)) return nullptr;
  const size_t old_length = RoundToPages(old_size);
  const size_t new_length = RoundToPages(new_size);
  if (new_length == old_length) return address;
  if (new_length > old_length && TakePendingFailure()) return nullptr;
  void* moved = ::mremap(address, old_length, new_length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  if (new_length > old_length) {
    g_reserved_bytes.fetch_add(new_length - old_length, std::memory_order_relaxed);
  } else {
    g_reserved_bytes.fetch_sub(old_length - new_length, std::memory_order_relaxed);
  }
  return moved;
}

bool SetVirtualMemoryAccess(void* address, size_t size, PageAccess access) {
  if (address == nullptr || size == 0) return false;
  return ::mprotect(address, RoundToPages(size), Protection(access)) == 0;
}

void ReleaseVirtualMemory(void* address, size_t size) {
  if (address == nullptr || size == 0) return;
  const size_t length = RoundToPages(size);
  if (::munmap(address, length) == 0) g_reserved_bytes.fetch_sub(length, std::memory_order_relaxed);
}

size_t ReservedVirtualMemoryBytes() { return g_reserved_bytes.load(std::memory_order_relaxed); }

void FailNextVirtualMemoryReservations(int count) {
  g_failures_pending.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

}  // namespace platform
