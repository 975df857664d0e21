// FIXME: interim heap over malloc until the region heap lands; same API.
#include "base/heap.h"

#include <cstdlib>
#include <cstring>

extern "C" {

void* tnlHeapCreate(uint32_t, uint32_t, uint32_t, void*) { return std::malloc(1); }
void tnlHeapDestroy(void* heap) { std::free(heap); }
void* tnlHeapAllocate(void*, size_t size, uint32_t flags) {
  size_t rounded = (size + 7) & ~size_t{7};
  if (rounded == 0) rounded = 8;
  void* p = std::malloc(rounded);
  if (p != nullptr && (flags & TNL_HEAP_ZERO_MEMORY)) std::memset(p, 0, rounded);
  return p;
}
void tnlHeapFree(void*, void* address, uint32_t) { std::free(address); }
void* tnlHeapReallocate(void*, void* address, size_t size, uint32_t) { return std::realloc(address, size ? size : 8); }
ptrdiff_t tnlHeapGetLength(void*, const void*) { return -1; }
void tnlHeapLock(void*) {}
void tnlHeapUnlock(void*) {}
uint32_t tnlHeapGetGlobalFlag() { return 0; }
uint32_t tnlHeapSetGlobalFlag(uint32_t flags) { return flags; }
void tnlHeapDump(void*, int32_t) {}
TNLHeapNoMemoryHook tnlHeapHookNoMemory(TNLHeapNoMemoryHook hook) { return hook; }
void* tnlGetGlobalHeap() { return nullptr; }
void tnlFreeGlobalHeap() {}
int32_t tnlVerifyHeapChain(void*) { return 0; }
void* tnlStackHeapCreate(uint32_t, uint32_t) { return nullptr; }
void tnlStackHeapDestroy(void*) {}
void* tnlStackHeapAllocate(void*, size_t size) { return std::malloc(size); }
void tnlStackHeapLeave(void*, void*) {}
void tnlStackHeapFree(void*) {}

}  // extern "C"
