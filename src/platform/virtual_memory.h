#pragma once
// Reserved virtual memory: whole pages straight from the system, for the
// heaps and for test buffers fenced by inaccessible guard pages. Memory is
// never executable.

#include <cstddef>

namespace platform {

enum class PageAccess { None, ReadWrite };
// When the system gives a reservation its pages: at each page's first touch,
// or all of them at once, which costs a third less for memory about to be
// filled.
enum class PageCommit { OnFirstTouch, Now };

// The system's page size (4096 on x86).
size_t VirtualMemoryPageSize();

// Reserves and commits size bytes, rounded up to whole pages, of zeroed
// memory with the given access. Null when the system refuses, when size is 0,
// or when a test asked for the failure (below).
void* ReserveVirtualMemory(size_t size, PageAccess access = PageAccess::ReadWrite,
                           PageCommit commit = PageCommit::OnFirstTouch);

// Changes the access of the whole pages in [address, address + size) inside a
// reservation; address must be page-aligned. False when the system refuses.
bool SetVirtualMemoryAccess(void* address, size_t size, PageAccess access);

// Changes the size of a reservation of old_size bytes (rounded up to whole
// pages, as reserving does) to new_size, keeping its contents and access.
// The system may move it to give it room: the result is its address from
// then on, the old one being gone, and pages are moved rather than copied.
// Pages added are zeroed. Null, leaving the reservation as it was, when the
// system refuses, when either size is 0, or when a growth meets a test's
// pending failure (it counts as a reservation).
void* ResizeVirtualMemory(void* address, size_t old_size, size_t new_size);

// Returns a reservation to the system; size is the size given when reserving.
// A null address does nothing.
void ReleaseVirtualMemory(void* address, size_t size);

// Bytes currently reserved through this layer, in whole pages.
size_t ReservedVirtualMemoryBytes();

// Test hook: the next count reservations fail as if the system had no memory
// left; 0 ends a pending failure. Out-of-memory paths run in tests this way.
void FailNextVirtualMemoryReservations(int count);

}  // namespace platform
