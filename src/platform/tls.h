#pragma once
// Thread-local slots: a process-wide index whose value is separate in every
// thread. A newly allocated slot reads null in every thread, also when it
// reuses the index of a freed one. Values are plain pointers; nothing frees
// them at a thread's end.

#include <cstdint>

namespace platform {

inline constexpr uint32_t kNoThreadSlot = 0xFFFFFFFF;
// As many as Windows offers (64 and 1024 more), which is what code written
// for it may count on.
inline constexpr uint32_t kThreadSlotCount = 1088;

// A free slot, or kNoThreadSlot when all are in use.
uint32_t AllocateThreadSlot();
// False for a slot that is not allocated.
bool FreeThreadSlot(uint32_t slot);
// The calling thread's value; false for a slot that is not allocated.
bool SetThreadSlotValue(uint32_t slot, void* value);
// The calling thread's value; null when never set or the slot is not allocated.
void* GetThreadSlotValue(uint32_t slot);

}  // namespace platform
