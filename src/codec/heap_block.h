#pragma once
// A byte block of the global heap with a single owner.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/heap.h"

namespace codec {

struct HeapBlockFree {
  void operator()(uint8_t* block) const { tnlHeapFree(nullptr, block, 0); }
};
using HeapBlock = std::unique_ptr<uint8_t, HeapBlockFree>;

// size bytes (at least one is allocated), zero-filled when asked; null when
// memory is exhausted.
inline HeapBlock AllocateHeapBlock(size_t size, bool zero = false) {
  uint32_t flags = zero ? uint32_t{TNL_HEAP_ZERO_MEMORY} : 0u;
  void* block = tnlHeapAllocate(nullptr, size != 0 ? size : 1, flags);
  return HeapBlock(static_cast<uint8_t*>(block));
}

}  // namespace codec
