#pragma once
// Region heaps and stack heaps: every object of the system is allocated here.
// The functions are exported by name from the executable so plug-ins share
// the same heaps. A null heap names the process-wide global heap.

#include <cstddef>
#include <cstdint>

// Flags, joined by OR with the heap's own flags and the global flags.
enum : uint32_t {
  TNL_HEAP_ZERO_MEMORY = 1,  // new memory is cleared
  TNL_HEAP_NO_LOCK = 2,      // the heap's critical section is not taken
  TNL_HEAP_NO_MESSAGE = 4,   // out of memory fails without asking the user
};

// The out-of-memory callback gets the number of failed attempts so far (0 at
// the first failure); 0 or 6 asks for another attempt, anything else gives up.
using TNLHeapNoMemoryHook = int32_t (*)(int32_t attempts);

extern "C" {

void* tnlHeapCreate(uint32_t initial_size, uint32_t grow_size, uint32_t flags, void* parent);
void tnlHeapDestroy(void* heap);
void* tnlHeapAllocate(void* heap, size_t size, uint32_t flags);
void tnlHeapFree(void* heap, void* address, uint32_t flags);
void* tnlHeapReallocate(void* heap, void* address, size_t size, uint32_t flags);
// The payload size in bytes, or -1 for an address that is no block in use.
ptrdiff_t tnlHeapGetLength(void* heap, const void* address);
// Keeps other threads' calls on the heap out until the matching unlock (the
// owner may lock again). On the global heap, other threads still take and
// give back blocks of their own caches meanwhile: those blocks count as in
// use to the heap, so the heap itself does not change.
void tnlHeapLock(void* heap);
void tnlHeapUnlock(void* heap);
uint32_t tnlHeapGetGlobalFlag();
uint32_t tnlHeapSetGlobalFlag(uint32_t flags);
void tnlHeapDump(void* heap, int32_t max_blocks);
TNLHeapNoMemoryHook tnlHeapHookNoMemory(TNLHeapNoMemoryHook hook);
void* tnlGetGlobalHeap();
void tnlFreeGlobalHeap();
// 0 when the region chain is sound, 1 when it is damaged.
int32_t tnlVerifyHeapChain(void* heap);

void* tnlStackHeapCreate(uint32_t initial_size, uint32_t grow_size);
void tnlStackHeapDestroy(void* stack_heap);
void* tnlStackHeapAllocate(void* stack_heap, size_t size);
void tnlStackHeapLeave(void* stack_heap, void* address);
void tnlStackHeapFree(void* stack_heap);

}  // extern "C"
