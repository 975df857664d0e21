#pragma once
// Reading memory that may not be there. A crash report dumps the bytes
// around the faulting instruction, the stack and whatever the registers
// point at; any of those may be unmapped or unreadable, and the report must
// not fault again itself. The kernel copies the bytes here, so an unreadable
// page is an error result rather than a fault, and memory checkers do not
// take a dump of their own bookkeeping (stack or heap red zones) for a bug.
//
// Safe to call inside a fault handler: only system calls, no allocation.

#include <cstddef>

namespace platform {

// Copies up to size bytes from address into buffer and returns how many
// were copied: all of them, or the bytes before the first unreadable page.
size_t ReadMemory(const void* address, void* buffer, size_t size);

}  // namespace platform
