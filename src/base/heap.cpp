// Region heaps: first fit within each region, regions searched front to
// back, free blocks merged with both neighbours at once. See heap_layout.h
// for the layout and its invariants.
#include "base/heap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>

#include "base/heap_layout.h"
#include "base/processor.h"
#include "platform/debug.h"
#include "platform/message_box.h"
#include "platform/trace.h"
#include "platform/virtual_memory.h"

namespace base {

// ---------------------------------------------------------------------------
// The heap lock
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kLockWaiting = 0x80000000;
// Heap operations hold the lock for well under a microsecond, so a thread
// that finds it taken spins this many rounds before it sleeps; sleeping and
// waking at every hand-over costs more than the operations themselves (with
// four threads on one heap, 200 rounds cut the context switches to a third
// and raised the throughput by a quarter).
constexpr int kLockSpinRounds = 200;

inline void RelaxWhileSpinning() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Small, never 0, bit 31 clear. Numbers are not reused; two billion threads
// in one run would wrap them.
uint32_t ThisThreadNumber() {
  static std::atomic<uint32_t> next_number{0};
  thread_local uint32_t number = 0;
  if (number == 0) number = next_number.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFF + 1;
  return number;
}

}  // namespace

void HeapLock::Enter() {
  const uint32_t me = ThisThreadNumber();
  if ((m_state.load(std::memory_order_relaxed) & ~kLockWaiting) == me) {
    ++m_depth;
    return;
  }
  uint32_t expected = 0;
  if (!m_state.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
    EnterContended(me);
  }
  m_depth = 1;
}

void HeapLock::EnterContended(uint32_t me) {
  for (int round = 0; round < kLockSpinRounds; ++round) {
    RelaxWhileSpinning();
    uint32_t state = m_state.load(std::memory_order_relaxed);
    if (state == 0 && m_state.compare_exchange_weak(state, me, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
  }
  for (;;) {
    uint32_t state = m_state.load(std::memory_order_relaxed);
    if (state == 0) {
      // Taken after waiting: others may still wait, so the waiting mark stays
      // and the next Leave wakes one of them.
      if (m_state.compare_exchange_weak(state, me | kLockWaiting, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((state & kLockWaiting) == 0) {
      if (!m_state.compare_exchange_weak(state, state | kLockWaiting, std::memory_order_relaxed)) continue;
      state |= kLockWaiting;
    }
    m_state.wait(state, std::memory_order_relaxed);
  }
}

void HeapLock::Leave() {
  if (--m_depth != 0) return;
  if (m_state.exchange(0, std::memory_order_release) & kLockWaiting) m_state.notify_one();
}

// ---------------------------------------------------------------------------
// Blocks and free lists
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kDefaultSize = 0x10000;
constexpr size_t kPageSize = 4096;
constexpr size_t kRegionHeaderSize = sizeof(HeapRegion);
constexpr size_t kBlockHeaderSize = sizeof(HeapBlockHeader);
// The 28-bit size field holds payloads just under 1 GiB, which bounds every
// region; requests leave room for the region and block headers.
constexpr size_t kLargestRegion = size_t{1} << 30;
constexpr size_t kLargestRequest = kLargestRegion - kPageSize;
// The head block keeps this much payload beyond a request it is split for,
// and a large-block region's head keeps exactly this much.
constexpr uint32_t kHeadReserve = 32;
// An ordinary region made for one request holds it with room for the
// headers and the head block's reserve: 80 + 8 + 32 + 8 = 128, plus 40.
constexpr size_t kRegionOverhead = 168;
constexpr size_t kLargeRegionOverhead = 128;
// Shrinking a region's last block to this size or less moves it, so that a
// small remainder does not pin a region that is otherwise free.
constexpr uint32_t kSmallShrink = 256;

std::atomic<HeapRegion*> g_global_heap{nullptr};
// Recursive: a no-memory callback may itself use the global heap while the
// first one is being made.
std::recursive_mutex g_global_heap_creation;
std::atomic<uint32_t> g_global_flags{0};
std::atomic<TNLHeapNoMemoryHook> g_no_memory_hook{nullptr};

const std::string_view kNoMemoryText = reinterpret_cast<const char*>(
    u8"メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\nメモリ確保を再実行しま"
    u8"すか？");
const std::string_view kNoMemoryCaption = reinterpret_cast<const char*>(u8"◆ TNL メモリアロケーション ◆");
const std::string_view kDumpBanner =
    reinterpret_cast<const char*>(u8"TNL の解放されていないメモリブロックがあります\n");

size_t RoundUpToPage(size_t size) { return (size + kPageSize - 1) & ~(kPageSize - 1); }

// The rounded size of a request: a multiple of 8, at least 8. False for
// requests too large for any block.
bool RoundRequest(size_t size, uint32_t& rounded) {
  if (size > kLargestRequest) return false;
  rounded = size == 0 ? 8 : static_cast<uint32_t>((size + 7) & ~size_t{7});
  return true;
}

inline unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }
inline uint32_t Distance(const void* from, const void* to) {
  return static_cast<uint32_t>(static_cast<const unsigned char*>(to) - static_cast<const unsigned char*>(from));
}

inline HeapBlockHeader* HeaderOf(const void* payload) {
  return reinterpret_cast<HeapBlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(payload)) -
                                            kBlockHeaderSize);
}
inline unsigned char* PayloadOf(HeapBlockHeader* block) { return reinterpret_cast<unsigned char*>(block + 1); }
inline uint32_t PayloadSize(const HeapBlockHeader* block) { return (block->word & kHeapBlockSizeMask) * 4; }
inline void SetPayloadSize(HeapBlockHeader* block, uint32_t size) {
  block->word = (block->word & ~kHeapBlockSizeMask) | (size / 4);
}
inline bool IsLast(const HeapBlockHeader* block) { return (block->word & kHeapBlockLast) != 0; }
inline bool IsFree(const HeapBlockHeader* block) { return (block->word & kHeapBlockFree) != 0; }
inline bool InUse(const HeapBlockHeader* block) {
  return (block->word & (kHeapBlockValid | kHeapBlockFree | kHeapBlockFirst)) == kHeapBlockValid;
}
// Only for a block that is not the last of its region.
inline HeapBlockHeader* Following(HeapBlockHeader* block) {
  return reinterpret_cast<HeapBlockHeader*>(PayloadOf(block) + PayloadSize(block));
}
// Only for a block that is not the first of its region.
inline HeapBlockHeader* Preceding(HeapBlockHeader* block) {
  return reinterpret_cast<HeapBlockHeader*>(Bytes(block) - block->back);
}
inline HeapBlockHeader* FirstBlock(HeapRegion* region) {
  return reinterpret_cast<HeapBlockHeader*>(Bytes(region) + kRegionHeaderSize);
}
inline bool IsEmpty(HeapRegion* region) { return IsLast(FirstBlock(region)); }
inline bool PayloadAligned(const void* address) { return (reinterpret_cast<uintptr_t>(address) & 7) == 0; }

// Points the block after block (if any) back at it.
inline void RelinkFollowing(HeapBlockHeader* block) {
  if (IsLast(block)) return;
  HeapBlockHeader* following = Following(block);
  following->back = Distance(block, following);
}

inline HeapFreeLinks& Links(HeapBlockHeader* block) { return *reinterpret_cast<HeapFreeLinks*>(PayloadOf(block)); }
inline HeapBlockHeader* BlockAt(HeapRegion* region, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<HeapBlockHeader*>(Bytes(region) + offset);
}

void Unlink(HeapRegion* region, HeapBlockHeader* block) {
  const HeapFreeLinks links = Links(block);
  if (HeapBlockHeader* previous = BlockAt(region, links.previous)) Links(previous).next = links.next;
  if (HeapBlockHeader* next = BlockAt(region, links.next)) Links(next).previous = links.previous;
}

void LinkAfterFirst(HeapRegion* region, HeapBlockHeader* block) {
  HeapBlockHeader* first = FirstBlock(region);
  const uint32_t offset = Distance(region, block);
  HeapFreeLinks& first_links = Links(first);
  Links(block) = {Distance(region, first), first_links.next};
  if (HeapBlockHeader* next = BlockAt(region, first_links.next)) Links(next).previous = offset;
  first_links.next = offset;
}

// Moves a free block's header (and its links) to another place inside the
// same region; the two places may overlap. Sizes and back distances are the
// caller's to fix.
HeapBlockHeader* MoveFreeHeader(HeapRegion* region, HeapBlockHeader* from, unsigned char* to) {
  const HeapBlockHeader header = *from;
  const HeapFreeLinks links = Links(from);
  auto* moved = reinterpret_cast<HeapBlockHeader*>(to);
  *moved = header;
  Links(moved) = links;
  const uint32_t offset = Distance(region, moved);
  if (HeapBlockHeader* previous = BlockAt(region, links.previous)) Links(previous).next = offset;
  if (HeapBlockHeader* next = BlockAt(region, links.next)) Links(next).previous = offset;
  return moved;
}

// Cuts a block of payload size from the end of a free block, which keeps its
// place, flags and free links.
HeapBlockHeader* SplitEnd(HeapRegion* region, HeapBlockHeader* block, uint32_t size) {
  const uint32_t remaining = PayloadSize(block) - size - static_cast<uint32_t>(kBlockHeaderSize);
  SetPayloadSize(block, remaining);
  auto* taken = reinterpret_cast<HeapBlockHeader*>(PayloadOf(block) + remaining);
  taken->word = kHeapBlockValid | (size / 4);
  taken->back = Distance(block, taken);
  if (IsLast(block)) {
    block->word &= ~kHeapBlockLast;
    taken->word |= kHeapBlockLast;
  } else {
    RelinkFollowing(taken);
  }
  region->free_bytes -= size + static_cast<uint32_t>(kBlockHeaderSize);
  return taken;
}

// Walks the region's free list first fit. A failed walk lowers the region's
// free bound so later searches for as much skip the region.
HeapBlockHeader* SearchRegion(HeapRegion* region, uint32_t size) {
  if (region->free_bound < size || int64_t{region->free_bytes} - kHeadReserve < size) return nullptr;
  HeapBlockHeader* const first = region->head_block;
  int64_t unseen = int64_t{region->free_bytes} - kHeadReserve;
  uint32_t largest = 0;
  for (HeapBlockHeader* block = first; block != nullptr; block = BlockAt(region, Links(block).next)) {
    const uint32_t payload = PayloadSize(block);
    if (block == first) {
      if (payload >= size + kHeadReserve) return SplitEnd(region, block, size);
    } else if (payload >= size + kHeadReserve) {
      return SplitEnd(region, block, size);
    } else if (payload >= size + kBlockHeaderSize) {
      Unlink(region, block);
      block->word &= ~kHeapBlockFree;
      region->free_bytes -= payload;
      return block;
    }
    largest = std::max(largest, payload);
    unseen -= payload;
    if (unseen < size) break;
  }
  const uint32_t bound = static_cast<uint32_t>(std::max<int64_t>({unseen, int64_t{largest}, 0}));
  region->free_bound = std::min(region->free_bound, bound);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------

void DropReference(HeapRegion* heap);

// Asks whether to try again after memory ran out: the callback when one is
// installed, else the user unless flag 4 says not to ask.
bool RetryAfterNoMemory(uint32_t flags, int32_t& attempts) {
  if (TNLHeapNoMemoryHook hook = g_no_memory_hook.load(std::memory_order_acquire)) {
    const int32_t answer = hook(attempts++);
    return answer == 0 || answer == 6;
  }
  if ((flags | g_global_flags.load(std::memory_order_relaxed)) & TNL_HEAP_NO_MESSAGE) return false;
  return platform::ShowMessageBox(kNoMemoryText, kNoMemoryCaption, platform::MessageBoxButtons::YesNo,
                                  platform::MessageBoxAnswer::No) == platform::MessageBoxAnswer::Yes;
}

// Creates a region of size bytes (a multiple of 4096, at most 1 GiB) with its
// memory from the parent or from the system. Null when memory ran out and the
// callback or the user gave up.
HeapRegion* CreateRegion(size_t size, uint32_t growth_size, uint32_t flags, HeapRegion* parent) {
  if (size > kLargestRegion || size < kRegionHeaderSize + kBlockHeaderSize + kHeadReserve) return nullptr;
  // Parent memory is aligned up to 16 inside a block 16 bytes longer.
  if (parent != nullptr && size + 16 > kLargestRequest) return nullptr;
  void* memory;
  int32_t attempts = 0;
  for (;;) {
    memory = parent != nullptr ? tnlHeapAllocate(parent, size + 16, TNL_HEAP_ZERO_MEMORY)
                               : platform::ReserveVirtualMemory(size);
    if (memory != nullptr) break;
    if (!RetryAfterNoMemory(flags, attempts)) return nullptr;
  }
  void* place = memory;
  if (parent != nullptr) {
    place = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory) + 15) & ~uintptr_t{15});
    parent->reference_count.fetch_add(1, std::memory_order_relaxed);
  }
  auto* region = new (place) HeapRegion{};
  region->growth_size = growth_size;
  region->flags = flags;
  region->size = static_cast<uint32_t>(size);
  region->reference_count.store(1, std::memory_order_relaxed);
  region->parent = parent;
  region->parent_address = parent != nullptr ? memory : nullptr;
  const uint32_t payload = static_cast<uint32_t>(size - kRegionHeaderSize - kBlockHeaderSize);
  region->free_bytes = payload;
  region->free_bound = payload;
  HeapBlockHeader* first = FirstBlock(region);
  first->word = kHeapBlockValid | kHeapBlockFirst | kHeapBlockLast | kHeapBlockFree | (payload / 4);
  first->back = static_cast<uint32_t>(kRegionHeaderSize);
  Links(first) = {0, 0};
  region->head_block = first;
  return region;
}

// Gives a region's memory back to where it came from; the region must be out
// of the chain (or the whole heap going).
void ReturnRegionMemory(HeapRegion* region) {
  HeapRegion* parent = region->parent;
  if (parent == nullptr) {
    platform::ReleaseVirtualMemory(region, region->size);
    return;
  }
  tnlHeapFree(parent, region->parent_address, 0);
  DropReference(parent);
}

void LinkAfterHead(HeapRegion* heap, HeapRegion* region) {
  region->previous = heap;
  region->next = heap->next;
  if (heap->next != nullptr) heap->next->previous = region;
  heap->next = region;
  if (heap->last == nullptr) heap->last = region;
}

void LinkAtEnd(HeapRegion* heap, HeapRegion* region) {
  HeapRegion* tail = heap->last != nullptr ? heap->last : heap;
  tail->next = region;
  region->previous = tail;
  region->next = nullptr;
  heap->last = region;
}

void UnlinkRegion(HeapRegion* heap, HeapRegion* region) {
  region->previous->next = region->next;
  if (region->next != nullptr) region->next->previous = region->previous;
  if (heap->last == region) heap->last = region->previous == heap ? nullptr : region->previous;
}

void ReleaseRegion(HeapRegion* heap, HeapRegion* region) {
  UnlinkRegion(heap, region);
  ReturnRegionMemory(region);
}

// The region of the heap that holds a block in use; null when none does.
HeapRegion* FindRegion(HeapRegion* heap, HeapBlockHeader* block) {
  HeapBlockHeader* previous = Preceding(block);
  if (previous->word & kHeapBlockFirst) return reinterpret_cast<HeapRegion*>(Bytes(previous) - previous->back);
  const auto address = reinterpret_cast<uintptr_t>(block);
  for (HeapRegion* region = heap; region != nullptr; region = region->next) {
    const auto start = reinterpret_cast<uintptr_t>(region);
    if (address >= start + kRegionHeaderSize && address < start + region->size) return region;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Allocate, free, reallocate
// ---------------------------------------------------------------------------

class HeapGuard {
 public:
  HeapGuard(HeapRegion* heap, uint32_t flags) : m_lock((flags & TNL_HEAP_NO_LOCK) ? nullptr : &heap->lock) {
    if (m_lock != nullptr) m_lock->Enter();
  }
  ~HeapGuard() {
    if (m_lock != nullptr) m_lock->Leave();
  }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

 private:
  HeapLock* m_lock;
};

uint32_t EffectiveFlags(HeapRegion* heap, uint32_t flags) {
  return flags | heap->flags | g_global_flags.load(std::memory_order_relaxed);
}

HeapRegion* HeapOrGlobal(void* heap) {
  return heap != nullptr ? static_cast<HeapRegion*>(heap) : static_cast<HeapRegion*>(tnlGetGlobalHeap());
}

// Requests of half the growth size or more get a region of their own at the
// end of the chain, so they never fragment the ordinary regions.
HeapBlockHeader* AllocateLarge(HeapRegion* heap, uint32_t size, uint32_t flags) {
  const size_t region_size = RoundUpToPage(size + kLargeRegionOverhead);
  HeapRegion* region =
      CreateRegion(region_size, heap->growth_size, (flags & TNL_HEAP_NO_MESSAGE) | TNL_HEAP_NO_LOCK, nullptr);
  if (region == nullptr) return nullptr;
  LinkAtEnd(heap, region);
  region->head_block = nullptr;
  HeapBlockHeader* first = FirstBlock(region);
  HeapBlockHeader* block = SplitEnd(region, first, PayloadSize(first) - kHeadReserve - kBlockHeaderSize);
  region->free_bound = region->free_bytes;
  return block;
}

HeapBlockHeader* AllocateInRegions(HeapRegion* heap, uint32_t size, uint32_t flags) {
  for (HeapRegion* region = heap; region != nullptr && region->head_block != nullptr; region = region->next) {
    if (HeapBlockHeader* block = SearchRegion(region, size)) return block;
  }
  size_t region_size = size + kRegionOverhead;
  if (heap->parent == nullptr) region_size = std::max<size_t>(region_size, heap->growth_size);
  region_size = RoundUpToPage(region_size);
  HeapRegion* region =
      CreateRegion(region_size, heap->growth_size, (flags & TNL_HEAP_NO_MESSAGE) | TNL_HEAP_NO_LOCK, heap->parent);
  if (region == nullptr) return nullptr;
  LinkAfterHead(heap, region);
  return SearchRegion(region, size);
}

void* Allocate(HeapRegion* heap, size_t size, uint32_t flags) {
  uint32_t rounded;
  if (!RoundRequest(size, rounded)) return nullptr;
  flags = EffectiveFlags(heap, flags);
  HeapGuard guard(heap, flags);
  HeapBlockHeader* block = heap->parent == nullptr && uint64_t{rounded} * 2 >= heap->growth_size
                               ? AllocateLarge(heap, rounded, flags)
                               : AllocateInRegions(heap, rounded, flags);
  if (block == nullptr) return nullptr;
  if (flags & TNL_HEAP_ZERO_MEMORY) krwFillMemory(PayloadOf(block), 0, rounded);
  return PayloadOf(block);
}

// Frees a block in use of region; the caller holds the lock.
void FreeBlock(HeapRegion* heap, HeapRegion* region, HeapBlockHeader* block) {
  const uint32_t payload = PayloadSize(block);
  HeapBlockHeader* previous = Preceding(block);
  HeapBlockHeader* result;
  if (IsFree(previous)) {
    SetPayloadSize(previous, PayloadSize(previous) + payload + static_cast<uint32_t>(kBlockHeaderSize));
    if (IsLast(block)) previous->word |= kHeapBlockLast;
    region->free_bytes += payload + static_cast<uint32_t>(kBlockHeaderSize);
    block->word = 0;
    result = previous;
    RelinkFollowing(result);
  } else {
    block->word |= kHeapBlockFree;
    LinkAfterFirst(region, block);
    region->free_bytes += payload;
    result = block;
  }
  if (!IsLast(result)) {
    HeapBlockHeader* following = Following(result);
    if (IsFree(following)) {
      Unlink(region, following);
      SetPayloadSize(result, PayloadSize(result) + PayloadSize(following) + static_cast<uint32_t>(kBlockHeaderSize));
      if (IsLast(following)) result->word |= kHeapBlockLast;
      region->free_bytes += static_cast<uint32_t>(kBlockHeaderSize);
      following->word = 0;
      RelinkFollowing(result);
    }
  }
  region->free_bound = std::max(region->free_bound, PayloadSize(result));
  if (region == heap) return;

  if ((result->word & kHeapBlockFirst) && IsLast(result)) {
    if (region->head_block == nullptr) {
      ReleaseRegion(heap, region);
      return;
    }
    // Keep one empty region at the front as a spare for the next growth.
    HeapRegion* front = heap->next;
    if (front != region) {
      UnlinkRegion(heap, region);
      LinkAfterHead(heap, region);
      if (front->head_block != nullptr && IsEmpty(front)) ReleaseRegion(heap, front);
    }
    return;
  }
  // Regions with more free space drift towards the front, one step a time.
  HeapRegion* previous_region = region->previous;
  if (previous_region != heap && previous_region->free_bytes < region->free_bytes) {
    HeapRegion* before = previous_region->previous;
    HeapRegion* after = region->next;
    before->next = region;
    region->previous = before;
    region->next = previous_region;
    previous_region->previous = region;
    previous_region->next = after;
    if (after != nullptr) after->previous = previous_region;
    if (heap->last == region) heap->last = previous_region;
  }
}

void Free(HeapRegion* heap, void* address, uint32_t flags) {
  flags = EffectiveFlags(heap, flags);
  HeapGuard guard(heap, flags);
  HeapBlockHeader* block = HeaderOf(address);
  if (!InUse(block)) return;
  if (HeapRegion* region = FindRegion(heap, block)) FreeBlock(heap, region, block);
}

// Gives the last shrink bytes of block to the free block after it.
void ShrinkIntoFollowing(HeapRegion* region, HeapBlockHeader* block, HeapBlockHeader* following, uint32_t shrink) {
  const uint32_t following_payload = PayloadSize(following);
  SetPayloadSize(block, PayloadSize(block) - shrink);
  HeapBlockHeader* moved = MoveFreeHeader(region, following, Bytes(following) - shrink);
  SetPayloadSize(moved, following_payload + shrink);
  moved->back = Distance(block, moved);
  RelinkFollowing(moved);
  region->free_bytes += shrink;
  region->free_bound = std::max(region->free_bound, following_payload + shrink);
}

// Grows block into the free block after it, which has room for growth.
void GrowIntoFollowing(HeapRegion* region, HeapBlockHeader* block, HeapBlockHeader* following, uint32_t growth) {
  const uint32_t following_payload = PayloadSize(following);
  if (growth < following_payload / 2) {
    HeapBlockHeader* moved = MoveFreeHeader(region, following, Bytes(following) + growth);
    SetPayloadSize(moved, following_payload - growth);
    SetPayloadSize(block, PayloadSize(block) + growth);
    moved->back = Distance(block, moved);
    RelinkFollowing(moved);
    region->free_bytes -= growth;
    return;
  }
  Unlink(region, following);
  SetPayloadSize(block, PayloadSize(block) + following_payload + static_cast<uint32_t>(kBlockHeaderSize));
  if (IsLast(following)) block->word |= kHeapBlockLast;
  following->word = 0;
  RelinkFollowing(block);
  region->free_bytes -= following_payload;
}

void* Reallocate(HeapRegion* heap, void* address, size_t size, uint32_t flags) {
  uint32_t rounded;
  if (!RoundRequest(size, rounded)) return nullptr;
  flags = EffectiveFlags(heap, flags);
  HeapGuard guard(heap, flags);
  HeapBlockHeader* block = HeaderOf(address);
  if (!InUse(block)) return nullptr;
  HeapRegion* region = FindRegion(heap, block);
  if (region == nullptr) return nullptr;
  const uint32_t old_size = PayloadSize(block);
  if (rounded == old_size) return address;

  auto move_to_new_block = [&](size_t copy) -> void* {
    void* moved = Allocate(heap, size, flags | TNL_HEAP_NO_LOCK);
    if (moved == nullptr) return nullptr;
    krwMoveMemory(moved, address, copy);
    FreeBlock(heap, region, block);
    return moved;
  };

  if (rounded < old_size) {
    if (IsLast(block)) {
      if (rounded <= kSmallShrink || uint64_t{rounded} * 16 <= heap->growth_size) {
        if (void* moved = move_to_new_block(size)) return moved;
        // No room elsewhere: the block stays as it is, which holds size bytes.
      }
    } else {
      HeapBlockHeader* following = Following(block);
      if (IsFree(following)) ShrinkIntoFollowing(region, block, following, old_size - rounded);
    }
    if (flags & TNL_HEAP_ZERO_MEMORY) krwFillMemory(Bytes(address) + size, 0, PayloadSize(block) - size);
    return address;
  }

  HeapBlockHeader* following = IsLast(block) ? nullptr : Following(block);
  if (following != nullptr && !IsFree(following)) following = nullptr;
  const uint64_t room =
      old_size + (following != nullptr ? uint64_t{PayloadSize(following)} + kBlockHeaderSize : uint64_t{0});
  if (room < rounded) return move_to_new_block(old_size);  // null keeps the old block
  GrowIntoFollowing(region, block, following, rounded - old_size);
  if (flags & TNL_HEAP_ZERO_MEMORY) krwFillMemory(Bytes(address) + old_size, 0, PayloadSize(block) - old_size);
  return address;
}

// ---------------------------------------------------------------------------
// Whole heaps
// ---------------------------------------------------------------------------

void DestroyHeap(HeapRegion* heap) {
  HeapRegion* expected = heap;
  g_global_heap.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  for (HeapRegion* region = heap; region != nullptr;) {
    HeapRegion* next = region->next;
    ReturnRegionMemory(region);
    region = next;
  }
}

void DropReference(HeapRegion* heap) {
  if (heap->reference_count.fetch_sub(1, std::memory_order_acq_rel) == 1) DestroyHeap(heap);
}

void DumpBlock(HeapBlockHeader* block) {
  char line[128];
  const uint32_t payload = PayloadSize(block);
  int length = std::snprintf(line, sizeof line,
                             "block %08" PRIXPTR "H (%d bytes) :", reinterpret_cast<uintptr_t>(PayloadOf(block)),
                             static_cast<int>(payload));
  // Never beyond the payload: an 8-byte block shows 8 bytes.
  const uint32_t shown = std::min<uint32_t>(payload, 16);
  for (uint32_t i = 0; i < shown; ++i) {
    length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), " %02X", PayloadOf(block)[i]);
  }
  line[length++] = '\n';
  platform::Trace(std::string_view(line, static_cast<size_t>(length)));
}

}  // namespace
}  // namespace base

// ---------------------------------------------------------------------------
// Exported functions
// ---------------------------------------------------------------------------

using base::HeapRegion;

extern "C" {

void* tnlHeapCreate(uint32_t initial_size, uint32_t grow_size, uint32_t flags, void* parent) {
  const size_t size = initial_size == 0 ? base::kDefaultSize : base::RoundUpToPage(initial_size);
  return base::CreateRegion(size, grow_size == 0 ? base::kDefaultSize : grow_size, flags,
                            static_cast<HeapRegion*>(parent));
}

void tnlHeapDestroy(void* heap) {
  if (heap != nullptr) base::DropReference(static_cast<HeapRegion*>(heap));
}

void* tnlHeapAllocate(void* heap, size_t size, uint32_t flags) {
  HeapRegion* region = base::HeapOrGlobal(heap);
  return region != nullptr ? base::Allocate(region, size, flags) : nullptr;
}

void tnlHeapFree(void* heap, void* address, uint32_t flags) {
  if (address == nullptr || !base::PayloadAligned(address)) return;
  // A block can only belong to a global heap that exists, so none is made.
  auto* region = heap != nullptr ? static_cast<HeapRegion*>(heap) : base::g_global_heap.load();
  if (region != nullptr) base::Free(region, address, flags);
}

void* tnlHeapReallocate(void* heap, void* address, size_t size, uint32_t flags) {
  if (address == nullptr) return tnlHeapAllocate(heap, size, flags);
  if (!base::PayloadAligned(address)) return nullptr;
  HeapRegion* region = base::HeapOrGlobal(heap);
  return region != nullptr ? base::Reallocate(region, address, size, flags) : nullptr;
}

ptrdiff_t tnlHeapGetLength(void*, const void* address) {
  if (address == nullptr || !base::PayloadAligned(address)) return -1;
  const base::HeapBlockHeader* block = base::HeaderOf(address);
  return base::InUse(block) ? static_cast<ptrdiff_t>(base::PayloadSize(block)) : -1;
}

void tnlHeapLock(void* heap) {
  HeapRegion* region = base::HeapOrGlobal(heap);
  if (region != nullptr && !(region->flags & TNL_HEAP_NO_LOCK)) region->lock.Enter();
}

void tnlHeapUnlock(void* heap) {
  HeapRegion* region = heap != nullptr ? static_cast<HeapRegion*>(heap) : base::g_global_heap.load();
  if (region != nullptr && !(region->flags & TNL_HEAP_NO_LOCK)) region->lock.Leave();
}

uint32_t tnlHeapGetGlobalFlag() { return base::g_global_flags.load(std::memory_order_relaxed); }

uint32_t tnlHeapSetGlobalFlag(uint32_t flags) {
  base::g_global_flags.store(flags, std::memory_order_relaxed);
  return flags;
}

void tnlHeapDump(void* heap, int32_t max_blocks) {
  auto* head = heap != nullptr ? static_cast<HeapRegion*>(heap) : base::g_global_heap.load();
  if (head == nullptr) return;
  base::HeapGuard guard(head, base::EffectiveFlags(head, 0));
  int32_t written = 0;
  for (HeapRegion* region = head; region != nullptr; region = region->next) {
    // Every step is checked against the region's end, so a damaged block
    // ends the dump instead of reading outside the region.
    unsigned char* const end = base::Bytes(region) + region->size;
    base::HeapBlockHeader* block = base::FirstBlock(region);
    for (;;) {
      if (!(block->word & base::kHeapBlockValid) || base::PayloadOf(block) + base::PayloadSize(block) > end) return;
      if (base::InUse(block)) {
        if (written >= max_blocks) return;
        if (written == 0) platform::Trace(base::kDumpBanner);
        base::DumpBlock(block);
        ++written;
      }
      if (base::IsLast(block)) break;
      block = base::Following(block);
      if (base::Bytes(block) + base::kBlockHeaderSize > end) return;
    }
  }
}

TNLHeapNoMemoryHook tnlHeapHookNoMemory(TNLHeapNoMemoryHook hook) {
  base::g_no_memory_hook.store(hook, std::memory_order_release);
  return hook;
}

void* tnlGetGlobalHeap() {
  HeapRegion* heap = base::g_global_heap.load(std::memory_order_acquire);
  if (heap != nullptr) return heap;
  // Threads that race to first use all wait here for the one heap.
  std::lock_guard creation(base::g_global_heap_creation);
  heap = base::g_global_heap.load(std::memory_order_acquire);
  if (heap != nullptr) return heap;
  auto* created = static_cast<HeapRegion*>(tnlHeapCreate(0, 0, 0, nullptr));
  heap = base::g_global_heap.load(std::memory_order_acquire);
  if (heap != nullptr) {
    // The callback made one while this one was being made: keep that.
    tnlHeapDestroy(created);
    return heap;
  }
  base::g_global_heap.store(created, std::memory_order_release);
  return created;
}

void tnlFreeGlobalHeap() {
  std::lock_guard creation(base::g_global_heap_creation);
  HeapRegion* heap = base::g_global_heap.load(std::memory_order_acquire);
  if (heap == nullptr) return;
  tnlHeapDump(heap, 100);
  base::g_global_heap.store(nullptr, std::memory_order_release);
  base::DropReference(heap);
}

int32_t tnlVerifyHeapChain(void* heap) {
  HeapRegion* head = heap != nullptr ? static_cast<HeapRegion*>(heap) : base::g_global_heap.load();
  if (head == nullptr) return 0;
  base::HeapGuard guard(head, base::EffectiveFlags(head, 0));
  // Each region has one predecessor, so a cycle shows as a successor that
  // names another region as its previous one.
  HeapRegion* region = head;
  bool sound = head->previous == nullptr;
  while (sound && region->next != nullptr) {
    sound = region->next->previous == region;
    region = region->next;
  }
  if (sound) sound = region == (head->last != nullptr ? head->last : head);
  if (sound) return 0;
  platform::DebugBreak("tnlVerifyHeapChain: the region chain of a heap is damaged\n");
  return 1;
}

}  // extern "C"
