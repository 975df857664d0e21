#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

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

// Released reservations kept for reuse, oldest first; a full store unmaps
// its oldest to take a new one.
struct KeptReservations {
  std::mutex lock;
  void* address[kKeptReservationCount] = {};
  size_t length[kKeptReservationCount] = {};
  size_t count = 0;
  std::atomic<size_t> bytes{0};

  // A kept reservation of exactly length bytes, taken out of the store.
  void* Take(size_t wanted) {
    std::lock_guard guard(lock);
    for (size_t k = count; k-- > 0;) {
      if (length[k] != wanted) continue;
      void* found = address[k];
      RemoveAt(k);
      return found;
    }
    return nullptr;
  }
  // Keeps the reservation; the one it pushes out, if any, is returned for
  // unmapping outside the lock.
  bool Keep(void* kept, size_t kept_length, void** out, size_t* out_length) {
    std::lock_guard guard(lock);
    *out = nullptr;
    if (count == kKeptReservationCount) TakeOldest(out, out_length);
    address[count] = kept;
    length[count] = kept_length;
    ++count;
    bytes.fetch_add(kept_length, std::memory_order_relaxed);
    return *out != nullptr;
  }
  // The oldest, taken out of the store; the caller holds the lock and
  // there is one.
  void TakeOldest(void** out, size_t* out_length) {
    *out = address[0];
    *out_length = length[0];
    RemoveAt(0);
  }
  void RemoveAt(size_t k) {
    bytes.fetch_sub(length[k], std::memory_order_relaxed);
    for (size_t j = k + 1; j < count; ++j) {
      address[j - 1] = address[j];
      length[j - 1] = length[j];
    }
    --count;
  }
};

// Made in static storage and never destroyed: heaps release regions from
// static destructors, and an allocating new would call into the heap that is
// asking for pages.
KeptReservations& Kept() {
  alignas(KeptReservations) static unsigned char storage[sizeof(KeptReservations)];
  static KeptReservations* const kept = new (storage) KeptReservations;
  return *kept;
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
  if (access == PageAccess::ReadWrite && length <= kKeptReservationLargest) {
    if (void* kept = Kept().Take(length)) {
      // The system may have taken some pages back (they read as zero) or
      // not (they hold what was left in them): clearing covers both.
      std::memset(kept, 0, length);
      g_reserved_bytes.fetch_add(length, std::memory_order_relaxed);
      return kept;
    }
  }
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

void ReleaseVirtualMemory(void* address, size_t size, PageRelease release) {
  if (address == nullptr || size == 0) return;
  const size_t length = RoundToPages(size);
  if (release == PageRelease::ForReuse && length <= kKeptReservationLargest &&
      ::madvise(address, length, MADV_FREE) == 0) {
    g_reserved_bytes.fetch_sub(length, std::memory_order_relaxed);
    void* pushed_out;
    size_t pushed_out_length;
    if (Kept().Keep(address, length, &pushed_out, &pushed_out_length)) ::munmap(pushed_out, pushed_out_length);
    return;
  }
  if (::munmap(address, length) == 0) g_reserved_bytes.fetch_sub(length, std::memory_order_relaxed);
}

size_t ReservedVirtualMemoryBytes() { return g_reserved_bytes.load(std::memory_order_relaxed); }

size_t KeptVirtualMemoryBytes() { return Kept().bytes.load(std::memory_order_relaxed); }

void ReturnKeptVirtualMemory() {
  KeptReservations& kept = Kept();
  for (;;) {
    void* address;
    size_t length;
    {
      std::lock_guard guard(kept.lock);
      if (kept.count == 0) return;
      kept.TakeOldest(&address, &length);
    }
    ::munmap(address, length);
  }
}

void FailNextVirtualMemoryReservations(int count) {
  g_failures_pending.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

}  // namespace platform
