#pragma once
// Tables of the coding contexts: allocated from the global heap by the
// Prepare operation that first needs them, kept for reuse, freed with the
// context. Only trivial types live here, so a table is a plain block.

#include <cstddef>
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

// Makes sure the table exists (zeroed when new); false when it cannot be had.
template <class T>
bool EnsureCoderTable(CoderTable<T>& table) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (table) return true;
  void* block = tnlHeapAllocate(nullptr, sizeof(T), TNL_HEAP_ZERO_MEMORY);
  if (block == nullptr) return false;
  table.reset(new (block) T);
  return true;
}

}  // namespace base
