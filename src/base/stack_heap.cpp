// Stack heaps: memory taken by bumping a pointer in the current block and
// given back all at once or by rewinding to an earlier address. No lock: a
// stack heap belongs to one thread at a time.
#include <algorithm>
#include <cstdint>
#include <new>

#include "base/heap.h"
#include "base/heap_layout.h"
#include "base/trace.h"
#include "platform/virtual_memory.h"

namespace base {
namespace {

constexpr uint32_t kDefaultSize = 0x10000;
constexpr size_t kPageSize = 4096;
constexpr size_t kBlockHeaderSize = sizeof(StackHeapBlock);
// Block sizes must fit the 32-bit capacity field.
constexpr size_t kLargestBlock = 0xFFFFF000;
constexpr size_t kLargestRequest = kLargestBlock - kPageSize;

size_t RoundUpToPage(size_t size) { return (size + kPageSize - 1) & ~(kPageSize - 1); }

unsigned char* DataOf(StackHeapBlock* block) { return reinterpret_cast<unsigned char*>(block) + kBlockHeaderSize; }

StackHeapBlock* CommitBlock(size_t size, uint32_t growth_size) {
  if (size > kLargestBlock) return nullptr;
  void* memory = platform::ReserveVirtualMemory(size);
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) StackHeapBlock{};
  block->current = block;
  block->growth_size = growth_size;
  block->capacity = static_cast<uint32_t>(size - kBlockHeaderSize);
  return block;
}

void ReleaseBlock(StackHeapBlock* block) {
  platform::ReleaseVirtualMemory(block, size_t{block->capacity} + kBlockHeaderSize);
}

}  // namespace
}  // namespace base

using base::StackHeapBlock;

extern "C" {

void* tnlStackHeapCreate(uint32_t initial_size, uint32_t grow_size) {
  const size_t size = initial_size == 0 ? base::kDefaultSize : base::RoundUpToPage(initial_size);
  return base::CommitBlock(size, grow_size == 0 ? base::kDefaultSize : grow_size);
}

void tnlStackHeapDestroy(void* stack_heap) {
  if (stack_heap == nullptr) return;
  tnlStackHeapFree(stack_heap);
  base::ReleaseBlock(static_cast<StackHeapBlock*>(stack_heap));
}

void* tnlStackHeapAllocate(void* stack_heap, size_t size) {
  if (stack_heap == nullptr || size > base::kLargestRequest) return nullptr;
  auto* first = static_cast<StackHeapBlock*>(stack_heap);
  const size_t rounded = (size + 15) & ~size_t{15};
  StackHeapBlock* current = first->current;
  while (size_t{current->used} + rounded > current->capacity) {
    const size_t growth = current->growth_size == 0 ? base::kDefaultSize : current->growth_size;
    const size_t block_size = base::RoundUpToPage(std::max(growth, rounded + base::kBlockHeaderSize));
    StackHeapBlock* block = base::CommitBlock(block_size, current->growth_size);
    if (block == nullptr) return nullptr;  // the heap stays as it was
    block->next = current->next;
    current->next = block;
    first->current = block;
    current = block;
    tnlDebugTrace("Extended stack heap.\n");
  }
  unsigned char* address = base::DataOf(current) + current->used;
  current->used += static_cast<uint32_t>(rounded);
  return address;
}

void tnlStackHeapLeave(void* stack_heap, void* address) {
  if (stack_heap == nullptr) return;
  StackHeapBlock* current = static_cast<StackHeapBlock*>(stack_heap)->current;
  const auto data = reinterpret_cast<uintptr_t>(base::DataOf(current));
  const auto target = reinterpret_cast<uintptr_t>(address);
  // Only the used part of the current block rewinds; an address in an
  // earlier block is ignored.
  if (target % 16 == 0 && target >= data && target <= data + current->used) {
    current->used = static_cast<uint32_t>(target - data);
  }
}

void tnlStackHeapFree(void* stack_heap) {
  if (stack_heap == nullptr) return;
  auto* first = static_cast<StackHeapBlock*>(stack_heap);
  for (StackHeapBlock* block = first->next; block != nullptr;) {
    StackHeapBlock* next = block->next;
    base::ReleaseBlock(block);
    block = next;
  }
  first->next = nullptr;
  first->current = first;
  first->used = 0;
}

}  // extern "C"
