#pragma once
// Tables of the coding contexts: allocated from the global heap by the
// Prepare operation that first needs them, kept for reuse, freed with the
// context. Only trivial types live here, so a table is a plain block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "base/heap.h"

namespace base {

struct CoderTableDeleter {
  void operator()(void* block) const { tnlHeapFree(nullptr, block, 0); }
};

template <class T>
using CoderTable = std::unique_ptr<T, CoderTableDeleter>;

// Makes sure the table exists (zeroed when new, unless the caller fills
// whatever it reads itself); false when it cannot be had.
template <class T>
bool EnsureCoderTable(CoderTable<T>& table, bool zeroed = true) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (table) return true;
  void* block = tnlHeapAllocate(nullptr, sizeof(T), zeroed ? uint32_t{TNL_HEAP_ZERO_MEMORY} : 0u);
  if (block == nullptr) return false;
  table.reset(new (block) T);
  return true;
}

// The byte buffer of a context: the requested size rounded up to a multiple
// of 4 (at least 4). Null, with *size 0, when it cannot be had.
inline uint8_t* AllocateCoderBuffer(uint32_t requested, uint32_t* size) {
  uint64_t rounded = (uint64_t{requested} + 3) & ~uint64_t{3};
  if (rounded < 4) rounded = 4;
  if (rounded > 0xFFFFFFFCu) rounded = 0xFFFFFFFCu;
  auto* buffer = static_cast<uint8_t*>(tnlHeapAllocate(nullptr, static_cast<size_t>(rounded), 0));
  *size = buffer != nullptr ? static_cast<uint32_t>(rounded) : 0;
  return buffer;
}

}  // namespace base
