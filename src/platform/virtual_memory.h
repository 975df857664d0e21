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

// How a released reservation goes back. ForReuse, for read-write memory
// whose access never changed: a few such reservations of up to
// kKeptReservationLargest bytes are kept, their pages handed to the system to
// take back when it needs them, and the next reservation of the same size
// takes one again, cleared, instead of a fresh mapping whose every page
// would fault on its first touch. ToSystem unmaps at once.
enum class PageRelease { ToSystem, ForReuse };
inline constexpr size_t kKeptReservationLargest = size_t{256} << 10;
inline constexpr size_t kKeptReservationCount = 8;

// Returns a reservation to the system; size is the size given when reserving.
// A null address does nothing.
void ReleaseVirtualMemory(void* address, size_t size, PageRelease release = PageRelease::ToSystem);

// Bytes currently reserved through this layer, in whole pages; kept
// reservations are not counted.
size_t ReservedVirtualMemoryBytes();
// Bytes of released reservations kept for reuse.
size_t KeptVirtualMemoryBytes();
// Unmaps every kept reservation.
void ReturnKeptVirtualMemory();

// Test hook: the next count reservations fail as if the system had no memory
// left; 0 ends a pending failure. Out-of-memory paths run in tests this way.
void FailNextVirtualMemoryReservations(int count);

}  // namespace platform
