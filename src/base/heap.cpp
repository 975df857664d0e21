// Region heaps: free blocks filed by size class within each region, regions
// searched front to back, free blocks merged with both neighbours at once,
// and in front of the global heap a cache of small blocks per thread. See
// heap_layout.h for the layout and its invariants.
#include "base/heap.h"

#include <algorithm>
#include <atomic>
#include <bit>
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
// The largest new region whose pages are all given at once.
constexpr size_t kPopulateLargest = 1 << 20;
constexpr size_t kPageSize = 4096;
constexpr size_t kRegionHeaderSize = sizeof(HeapRegion);
constexpr size_t kBlockHeaderSize = sizeof(HeapBlockHeader);
// The 28-bit size field holds payloads just under 1 GiB, which bounds every
// region; requests leave room for the region and block headers.
constexpr size_t kLargestRegion = size_t{1} << 30;
constexpr size_t kLargestRequest = kLargestRegion - kPageSize;
// A large-block region's head block keeps exactly this much payload.
constexpr uint32_t kLargeHeadPayload = 32;
// An ordinary region's head block keeps its free lists.
constexpr uint32_t kHeadPayload = sizeof(HeapFreeLists);
// A free block is split when its remainder would still hold this much, else
// it is handed out whole.
constexpr uint32_t kSplitRemainder = 24;
// An ordinary region made for one request holds it with room for the
// headers and the head block's lists: 80 + 8 + 72 + 8.
constexpr size_t kRegionOverhead = 168;
static_assert(kRegionOverhead == kRegionHeaderSize + kBlockHeaderSize + kHeadPayload + kBlockHeaderSize);
constexpr size_t kLargeRegionOverhead = kRegionHeaderSize + kBlockHeaderSize + kLargeHeadPayload + kBlockHeaderSize;
static_assert(kLargeRegionOverhead == 128);
// Shrinking a region's last block to this size or less moves it, so that a
// small remainder does not pin a region that is otherwise free.
constexpr uint32_t kSmallShrink = 256;
// How many blocks of its own class a search looks at before it takes one of
// a larger class; a class's blocks differ by at most half, so the first few
// nearly always include one that fits.
constexpr int kClassWalkLimit = 8;

std::atomic<HeapRegion*> g_global_heap{nullptr};
// Odd while a global heap exists: raised when one is published and when it
// is forgotten, so a thread cache can tell that its blocks belong to the
// global heap of now and not to one destroyed since. It starts above 0, the
// generation of a cache that is not bound.
std::atomic<uint64_t> g_global_generation{2};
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

inline uint32_t Word(const HeapBlockHeader* block) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(block->word)).load(std::memory_order_relaxed);
}
inline void SetWord(HeapBlockHeader* block, uint32_t word) {
  std::atomic_ref<uint32_t>(block->word).store(word, std::memory_order_relaxed);
}

inline HeapBlockHeader* HeaderOf(const void* payload) {
  return reinterpret_cast<HeapBlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(payload)) -
                                            kBlockHeaderSize);
}
inline unsigned char* PayloadOf(HeapBlockHeader* block) { return reinterpret_cast<unsigned char*>(block + 1); }
inline uint32_t SizeOfWord(uint32_t word) { return (word & kHeapBlockSizeMask) * 4; }
inline uint32_t PayloadSize(const HeapBlockHeader* block) { return SizeOfWord(Word(block)); }
inline void SetPayloadSize(HeapBlockHeader* block, uint32_t size) {
  SetWord(block, (Word(block) & ~kHeapBlockSizeMask) | (size / 4));
}
inline void SetFlags(HeapBlockHeader* block, uint32_t flags) { SetWord(block, Word(block) | flags); }
inline void ClearFlags(HeapBlockHeader* block, uint32_t flags) { SetWord(block, Word(block) & ~flags); }
inline bool IsLast(uint32_t word) { return (word & kHeapBlockLast) != 0; }
inline bool IsLast(const HeapBlockHeader* block) { return IsLast(Word(block)); }
inline bool IsFree(uint32_t word) { return (word & kHeapBlockFree) != 0; }
inline bool IsFree(const HeapBlockHeader* block) { return IsFree(Word(block)); }
inline bool IsFirst(const HeapBlockHeader* block) { return (Word(block) & kHeapBlockFirst) != 0; }
// In use by a caller: a thread cache's blocks are not.
inline bool InUse(uint32_t word) {
  return (word & (kHeapBlockValid | kHeapBlockFree | kHeapBlockFirst | kHeapBlockCached)) == kHeapBlockValid;
}
inline bool InUse(const HeapBlockHeader* block) { return InUse(Word(block)); }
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
inline HeapFreeLists& ListsOf(HeapRegion* region) {
  return *reinterpret_cast<HeapFreeLists*>(PayloadOf(FirstBlock(region)));
}
inline HeapBlockHeader* BlockAt(HeapRegion* region, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<HeapBlockHeader*>(Bytes(region) + offset);
}

// The class of a free payload (see kHeapFreeClasses): in units of 8 bytes,
// 1 to 4 have a class each, then each power of two 2^k is split at
// 2^k + 2^(k-1).
inline unsigned FreeClass(uint32_t payload) {
  const uint32_t units = payload / 8;
  if (units <= 4) return units - 1;
  const unsigned top = static_cast<unsigned>(std::bit_width(units)) - 1;
  const unsigned free_class = 4 + (top - 2) * 2 + ((units >> (top - 1)) & 1);
  return std::min(free_class, kHeapFreeClasses - 1);
}

// Puts a free block (not the head block) first on its class's list.
void LinkFree(HeapRegion* region, HeapBlockHeader* block) {
  uint32_t& first = ListsOf(region).first[FreeClass(PayloadSize(block))];
  const uint32_t offset = Distance(region, block);
  Links(block) = {0, first};
  if (HeapBlockHeader* next = BlockAt(region, first)) Links(next).previous = offset;
  first = offset;
}

// Takes a free block off its list; its payload must still be the one it was
// filed under.
void Unlink(HeapRegion* region, HeapBlockHeader* block) {
  const HeapFreeLinks links = Links(block);
  if (HeapBlockHeader* previous = BlockAt(region, links.previous)) {
    Links(previous).next = links.next;
  } else {
    ListsOf(region).first[FreeClass(PayloadSize(block))] = links.next;
  }
  if (HeapBlockHeader* next = BlockAt(region, links.next)) Links(next).previous = links.previous;
}

// Cuts a block of payload size from the end of a free block, which keeps its
// place and flags (and must be off its list, or be the head block).
HeapBlockHeader* SplitEnd(HeapRegion* region, HeapBlockHeader* block, uint32_t size) {
  const uint32_t remaining = PayloadSize(block) - size - static_cast<uint32_t>(kBlockHeaderSize);
  SetPayloadSize(block, remaining);
  auto* taken = reinterpret_cast<HeapBlockHeader*>(PayloadOf(block) + remaining);
  SetWord(taken, kHeapBlockValid | (size / 4));
  taken->back = Distance(block, taken);
  if (IsLast(block)) {
    ClearFlags(block, kHeapBlockLast);
    SetFlags(taken, kHeapBlockLast);
  } else {
    RelinkFollowing(taken);
  }
  region->free_bytes -= size + static_cast<uint32_t>(kBlockHeaderSize);
  return taken;
}

// Hands out size bytes of a free block on a list: from its end when the rest
// is worth keeping (the rest goes back on the list of its new class), else
// the whole block, which keeps its size.
HeapBlockHeader* TakeFree(HeapRegion* region, HeapBlockHeader* block, uint32_t size) {
  Unlink(region, block);
  const uint32_t payload = PayloadSize(block);
  if (payload >= size + kBlockHeaderSize + kSplitRemainder) {
    HeapBlockHeader* taken = SplitEnd(region, block, size);
    LinkFree(region, block);
    return taken;
  }
  ClearFlags(block, kHeapBlockFree);
  region->free_bytes -= payload;
  return block;
}

// False when SearchRegion is bound to find no room for size bytes in region.
inline bool MayHold(const HeapRegion* region, uint32_t size) {
  return region->free_bound >= size && region->free_bytes >= uint64_t{size} + kHeadPayload;
}

// Finds room for size bytes in an ordinary region: first fit among the first
// blocks of the request's own class, then the first block of the smallest
// larger class (any of which holds the request), then the end of the head
// block. A search that looked at every candidate and failed lowers the
// region's free bound so later searches for as much skip the region.
HeapBlockHeader* SearchRegion(HeapRegion* region, uint32_t size) {
  if (!MayHold(region, size)) return nullptr;
  HeapFreeLists& lists = ListsOf(region);
  const unsigned own_class = FreeClass(size);
  bool searched_all = true;
  int looked_at = 0;
  for (HeapBlockHeader* block = BlockAt(region, lists.first[own_class]); block != nullptr;
       block = BlockAt(region, Links(block).next)) {
    if (PayloadSize(block) >= size) return TakeFree(region, block, size);
    if (++looked_at == kClassWalkLimit) {
      searched_all = false;
      break;
    }
  }
  for (unsigned larger = own_class + 1; larger < kHeapFreeClasses; ++larger) {
    if (lists.first[larger] != 0) return TakeFree(region, BlockAt(region, lists.first[larger]), size);
  }
  HeapBlockHeader* head = FirstBlock(region);
  if (PayloadSize(head) >= size + kBlockHeaderSize + kHeadPayload) return SplitEnd(region, head, size);
  if (searched_all) region->free_bound = std::min(region->free_bound, size - 8);
  return nullptr;
}

// ---------------------------------------------------------------------------
// The global heap's pages
// ---------------------------------------------------------------------------

// Which pages belong to the ordinary regions of the global heap, and where
// each of those regions starts, so that a thread cache can tell without the
// heap's lock that a block it is given is that heap's, and the lock holder
// finds a block's region without walking the chain. Blocks of other heaps
// (or of none) take the locked path, which finds their region or ignores
// them. Two levels over a 48-bit address space: for each 4 GiB span that
// holds a region, a bitmap of its 4 KiB pages in regions and one of the
// pages where a region starts. Bits change under the global heap's lock (or
// before it is published); a reader learns of a block only after its region
// was marked.
class GlobalHeapPages {
 public:
  void Mark(const HeapRegion* region) { Update(region, true); }
  void Unmark(const HeapRegion* region) { Update(region, false); }

  bool Contains(const void* address) const {
    const auto page = reinterpret_cast<uintptr_t>(address) >> kPageShift;
    const Span* span = SpanOf(page);
    if (span == nullptr) return false;
    const size_t index = page & (kPagesPerSpan - 1);
    return (span->in_region[index / 64].load(std::memory_order_relaxed) >> (index % 64) & 1) != 0;
  }

  // The region holding an address that Contains: the nearest region start
  // at or below it. Null when that start is not marked (its span could not
  // be had).
  HeapRegion* RegionOf(const void* address) const {
    uintptr_t page = reinterpret_cast<uintptr_t>(address) >> kPageShift;
    for (size_t scanned = 0; scanned < kLargestRegion / kPageSize && page != 0;) {
      const Span* span = SpanOf(page);
      if (span == nullptr) return nullptr;
      const size_t index = page & (kPagesPerSpan - 1);
      const unsigned bit = index % 64;
      const uint64_t below = span->region_start[index / 64].load(std::memory_order_relaxed) &
                             (bit == 63 ? ~uint64_t{0} : (uint64_t{1} << (bit + 1)) - 1);
      if (below != 0) {
        const unsigned start = 63 - static_cast<unsigned>(std::countl_zero(below));
        return reinterpret_cast<HeapRegion*>((page - bit + start) << kPageShift);
      }
      scanned += bit + 1;
      page -= bit + 1;
    }
    return nullptr;
  }

 private:
  static constexpr unsigned kAddressBits = 48;
  static constexpr unsigned kSpanShift = 32;
  static constexpr unsigned kPageShift = 12;
  static constexpr size_t kPagesPerSpan = size_t{1} << (kSpanShift - kPageShift);
  // The system hands out memory from a few places, so a few spans serve a
  // whole run; the regions of a span beyond these are simply not marked.
  static constexpr size_t kSpanPoolSize = 8;
  static_assert(kPageSize == size_t{1} << kPageShift);

  struct Span {
    std::atomic<uint64_t> in_region[kPagesPerSpan / 64];
    std::atomic<uint64_t> region_start[kPagesPerSpan / 64];
  };

  const Span* SpanOf(uintptr_t page) const {
    if ((page >> (kAddressBits - kPageShift)) != 0) return nullptr;
    return m_spans[page >> (kSpanShift - kPageShift)].load(std::memory_order_acquire);
  }

  void Update(const HeapRegion* region, bool mark) {
    const auto start = reinterpret_cast<uintptr_t>(region) >> kPageShift;
    const uintptr_t end = start + region->size / kPageSize;
    if (((end - 1) >> (kAddressBits - kPageShift)) != 0) return;
    for (uintptr_t page = start; page < end; ++page) {
      std::atomic<Span*>& slot = m_spans[page >> (kSpanShift - kPageShift)];
      Span* span = slot.load(std::memory_order_acquire);
      if (span == nullptr) {
        if (!mark) continue;
        span = NewSpan(slot);
        if (span == nullptr) continue;
      }
      const size_t index = page & (kPagesPerSpan - 1);
      const uint64_t bit = uint64_t{1} << (index % 64);
      if (mark) {
        if (page == start) span->region_start[index / 64].fetch_or(bit, std::memory_order_relaxed);
        span->in_region[index / 64].fetch_or(bit, std::memory_order_relaxed);
      } else {
        span->in_region[index / 64].fetch_and(~bit, std::memory_order_relaxed);
        if (page == start) span->region_start[index / 64].fetch_and(~bit, std::memory_order_relaxed);
      }
    }
  }

  Span* NewSpan(std::atomic<Span*>& slot) {
    const size_t taken = m_spans_used.fetch_add(1, std::memory_order_relaxed);
    if (taken >= kSpanPoolSize) return nullptr;
    Span* fresh = &m_pool[taken];
    Span* expected = nullptr;
    // Two heaps' threads may mark at once while the global heap changes;
    // the loser's span stays unused.
    if (!slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return expected;
    return fresh;
  }

  std::atomic<Span*> m_spans[size_t{1} << (kAddressBits - kSpanShift)];
  Span m_pool[kSpanPoolSize];
  std::atomic<size_t> m_spans_used{0};
};

// Zero-initialised, so it costs only the pages its bits touch.
constinit GlobalHeapPages g_global_heap_pages;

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
// memory from the parent or from the system (all its pages given at once
// with commit Now). Null when memory ran out and the callback or the user
// gave up.
HeapRegion* CreateRegion(size_t size, uint32_t growth_size, uint32_t flags, HeapRegion* parent,
                         platform::PageCommit commit = platform::PageCommit::OnFirstTouch) {
  if (size > kLargestRegion || size < kRegionHeaderSize + kBlockHeaderSize + kHeadPayload) return nullptr;
  // Parent memory is aligned up to 16 inside a block 16 bytes longer.
  if (parent != nullptr && size + 16 > kLargestRequest) return nullptr;
  void* memory;
  int32_t attempts = 0;
  for (;;) {
    memory = parent != nullptr ? tnlHeapAllocate(parent, size + 16, TNL_HEAP_ZERO_MEMORY)
                               : platform::ReserveVirtualMemory(size, platform::PageAccess::ReadWrite, commit);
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
  SetWord(first, kHeapBlockValid | kHeapBlockFirst | kHeapBlockLast | kHeapBlockFree | (payload / 4));
  first->back = static_cast<uint32_t>(kRegionHeaderSize);
  ListsOf(region) = HeapFreeLists{};
  region->head_block = first;
  return region;
}

// Gives a region's memory back to where it came from; the region must be out
// of the chain (or the whole heap going).
void ReturnRegionMemory(HeapRegion* region) {
  HeapRegion* parent = region->parent;
  if (parent == nullptr) {
    g_global_heap_pages.Unmark(region);
    // Every region is read-write for its whole life.
    platform::ReleaseVirtualMemory(region, region->size, platform::PageRelease::ForReuse);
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
  if (IsFirst(previous)) return reinterpret_cast<HeapRegion*>(Bytes(previous) - previous->back);
  if (heap == g_global_heap.load(std::memory_order_relaxed) && g_global_heap_pages.Contains(block)) {
    if (HeapRegion* region = g_global_heap_pages.RegionOf(block)) return region;
  }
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
[[gnu::noinline]] HeapBlockHeader* AllocateLarge(HeapRegion* heap, uint32_t size, uint32_t flags) {
  const size_t region_size = RoundUpToPage(size + kLargeRegionOverhead);
  HeapRegion* region =
      CreateRegion(region_size, heap->growth_size, (flags & TNL_HEAP_NO_MESSAGE) | TNL_HEAP_NO_LOCK, nullptr);
  if (region == nullptr) return nullptr;
  LinkAtEnd(heap, region);
  region->head_block = nullptr;
  HeapBlockHeader* first = FirstBlock(region);
  HeapBlockHeader* block = SplitEnd(region, first, PayloadSize(first) - kLargeHeadPayload - kBlockHeaderSize);
  region->free_bound = region->free_bytes;
  return block;
}

// Grows the block of a large-block region by resizing the region itself,
// which the system does by moving pages rather than copying bytes, so a
// block growing step by step (a text being built) touches only its new
// pages. The result is what a move to a new large block would give: a
// region of the same size, at the end of the chain, whose bytes beyond the
// old payload are zero. Null when memory ran out and the callback or the
// user gave up; the block is then as it was.
HeapBlockHeader* GrowLargeBlock(HeapRegion* heap, HeapRegion* region, uint32_t size, uint32_t flags) {
  const size_t region_size = RoundUpToPage(size + kLargeRegionOverhead);
  void* memory;
  int32_t attempts = 0;
  for (;;) {
    memory = platform::ResizeVirtualMemory(region, region->size, region_size);
    if (memory != nullptr) break;
    // The callback may use the heap meanwhile; the region stays in the
    // chain, so its neighbours are read again below.
    if (!RetryAfterNoMemory(flags, attempts)) return nullptr;
  }
  auto* moved = static_cast<HeapRegion*>(memory);
  if (moved != region) {
    moved->previous->next = moved;
    if (moved->next != nullptr) moved->next->previous = moved;
    if (heap->last == region) heap->last = moved;
  }
  UnlinkRegion(heap, moved);
  LinkAtEnd(heap, moved);
  moved->size = static_cast<uint32_t>(region_size);
  HeapBlockHeader* block = Following(FirstBlock(moved));
  SetPayloadSize(block, static_cast<uint32_t>(region_size - kLargeRegionOverhead));
  return block;
}

// The ordinary regions, front to back.
HeapBlockHeader* SearchRegions(HeapRegion* heap, uint32_t size) {
  for (HeapRegion* region = heap; region != nullptr && region->head_block != nullptr; region = region->next) {
    if (HeapBlockHeader* block = SearchRegion(region, size)) return block;
  }
  return nullptr;
}

// SearchRegions for size; when it finds nothing, smaller_from is the first
// region where a search for smaller bytes could find anything (null when
// none could), so that one walk settles both.
HeapBlockHeader* SearchRegionsAndProbe(HeapRegion* heap, uint32_t size, uint32_t smaller, HeapRegion** smaller_from) {
  *smaller_from = nullptr;
  for (HeapRegion* region = heap; region != nullptr && region->head_block != nullptr; region = region->next) {
    if (HeapBlockHeader* block = SearchRegion(region, size)) return block;
    // After the search, whose failure may have lowered the free bound.
    if (*smaller_from == nullptr && MayHold(region, smaller)) *smaller_from = region;
  }
  return nullptr;
}

// SearchRegions from region on.
HeapBlockHeader* SearchRegionsFrom(HeapRegion* region, uint32_t size) {
  for (; region != nullptr && region->head_block != nullptr; region = region->next) {
    if (HeapBlockHeader* block = SearchRegion(region, size)) return block;
  }
  return nullptr;
}

// A new region with a block of size, for when the ordinary regions have no
// room. The pages of a region up to kPopulateLargest come at once: the heap
// grows when it is being filled, and its small blocks soon take the whole
// region (a script that sorts 100 000 new integers ran 6% faster than with
// the pages faulted in one by one). A heap made with a larger growth size
// keeps its pages coming at first touch, so that it holds no memory it has
// not used.
[[gnu::noinline]] HeapBlockHeader* AllocateInNewRegion(HeapRegion* heap, uint32_t size, uint32_t flags) {
  size_t region_size = size + kRegionOverhead;
  if (heap->parent == nullptr) region_size = std::max<size_t>(region_size, heap->growth_size);
  region_size = RoundUpToPage(region_size);
  const platform::PageCommit commit =
      region_size <= kPopulateLargest ? platform::PageCommit::Now : platform::PageCommit::OnFirstTouch;
  HeapRegion* region = CreateRegion(region_size, heap->growth_size, (flags & TNL_HEAP_NO_MESSAGE) | TNL_HEAP_NO_LOCK,
                                    heap->parent, commit);
  if (region == nullptr) return nullptr;
  LinkAfterHead(heap, region);
  if (heap == g_global_heap.load(std::memory_order_relaxed)) g_global_heap_pages.Mark(region);
  return SearchRegion(region, size);
}

// A block cut from a region made for the request (a large block's region,
// or a new ordinary region, whose first block is cut from the end of its
// head block) lies on memory nobody has written since it came: zeroed
// pages of the virtual-memory layer (a new mapping, or a kept one it
// cleared), or a parent's block, which the parent clears. Its payload is
// zero already and is not filled again; a block of any older
// region may hold what an earlier block left there and is. The two makers of
// regions stay out of line: inlined, they cost the search two instructions
// a call in registers.
void* Allocate(HeapRegion* heap, size_t size, uint32_t flags) {
  uint32_t rounded;
  if (!RoundRequest(size, rounded)) return nullptr;
  flags = EffectiveFlags(heap, flags);
  HeapGuard guard(heap, flags);
  const bool large = heap->parent == nullptr && uint64_t{rounded} * 2 >= heap->growth_size;
  HeapBlockHeader* block = large ? nullptr : SearchRegions(heap, rounded);
  if (block != nullptr) {
    if (flags & TNL_HEAP_ZERO_MEMORY) krwFillMemory(PayloadOf(block), 0, rounded);
    return PayloadOf(block);
  }
  block = large ? AllocateLarge(heap, rounded, flags) : AllocateInNewRegion(heap, rounded, flags);
  return block != nullptr ? PayloadOf(block) : nullptr;
}

// Frees a block in use of region; the caller holds the lock.
void FreeBlock(HeapRegion* heap, HeapRegion* region, HeapBlockHeader* block) {
  const uint32_t payload = PayloadSize(block);
  HeapBlockHeader* previous = Preceding(block);
  HeapBlockHeader* result;
  if (IsFree(previous)) {
    if (!IsFirst(previous)) Unlink(region, previous);
    SetPayloadSize(previous, PayloadSize(previous) + payload + static_cast<uint32_t>(kBlockHeaderSize));
    if (IsLast(block)) SetFlags(previous, kHeapBlockLast);
    region->free_bytes += payload + static_cast<uint32_t>(kBlockHeaderSize);
    SetWord(block, 0);
    result = previous;
    RelinkFollowing(result);
  } else {
    SetFlags(block, kHeapBlockFree);
    region->free_bytes += payload;
    result = block;
  }
  if (!IsLast(result)) {
    HeapBlockHeader* following = Following(result);
    if (IsFree(following)) {
      Unlink(region, following);
      SetPayloadSize(result, PayloadSize(result) + PayloadSize(following) + static_cast<uint32_t>(kBlockHeaderSize));
      if (IsLast(following)) SetFlags(result, kHeapBlockLast);
      region->free_bytes += static_cast<uint32_t>(kBlockHeaderSize);
      SetWord(following, 0);
      RelinkFollowing(result);
    }
  }
  // The head block (the only free first block) is on no list; in a
  // large-block region the one block always merges into it.
  if (!IsFirst(result)) LinkFree(region, result);
  region->free_bound = std::max(region->free_bound, PayloadSize(result));
  if (region == heap) return;

  if (IsFirst(result) && IsLast(result)) {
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

// Gives the last shrink bytes of block to the free block after it, whose
// header moves down to the block's new end.
void ShrinkIntoFollowing(HeapRegion* region, HeapBlockHeader* block, HeapBlockHeader* following, uint32_t shrink) {
  const uint32_t following_payload = PayloadSize(following);
  const uint32_t following_word = Word(following);
  Unlink(region, following);
  SetWord(following, 0);
  SetPayloadSize(block, PayloadSize(block) - shrink);
  auto* moved = reinterpret_cast<HeapBlockHeader*>(Bytes(following) - shrink);
  SetWord(moved, following_word);
  SetPayloadSize(moved, following_payload + shrink);
  moved->back = Distance(block, moved);
  RelinkFollowing(moved);
  LinkFree(region, moved);
  region->free_bytes += shrink;
  region->free_bound = std::max(region->free_bound, following_payload + shrink);
}

// Grows block into the free block after it, which has room for growth: by
// less than half of it the free block's header moves up, else the block
// absorbs it whole.
void GrowIntoFollowing(HeapRegion* region, HeapBlockHeader* block, HeapBlockHeader* following, uint32_t growth) {
  const uint32_t following_payload = PayloadSize(following);
  const uint32_t following_word = Word(following);
  Unlink(region, following);
  SetWord(following, 0);
  if (growth < following_payload / 2) {
    auto* moved = reinterpret_cast<HeapBlockHeader*>(Bytes(following) + growth);
    SetWord(moved, following_word);
    SetPayloadSize(moved, following_payload - growth);
    SetPayloadSize(block, PayloadSize(block) + growth);
    moved->back = Distance(block, moved);
    RelinkFollowing(moved);
    LinkFree(region, moved);
    region->free_bytes -= growth;
    return;
  }
  SetPayloadSize(block, PayloadSize(block) + following_payload + static_cast<uint32_t>(kBlockHeaderSize));
  if (IsLast(following_word)) SetFlags(block, kHeapBlockLast);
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
  if (room < rounded) {
    // A large block stays large: its region grows instead of a new one
    // being made (see GrowLargeBlock).
    if (region->head_block == nullptr && region->parent == nullptr) {
      HeapBlockHeader* grown = GrowLargeBlock(heap, region, rounded, flags);
      return grown != nullptr ? PayloadOf(grown) : nullptr;  // null keeps the old block
    }
    return move_to_new_block(old_size);  // null keeps the old block
  }
  GrowIntoFollowing(region, block, following, rounded - old_size);
  if (flags & TNL_HEAP_ZERO_MEMORY) krwFillMemory(Bytes(address) + old_size, 0, PayloadSize(block) - old_size);
  return address;
}

// ---------------------------------------------------------------------------
// Thread caches of the global heap
// ---------------------------------------------------------------------------
//
// Each thread keeps the small blocks of the global heap it frees in lists of
// one exact size each and hands them out again without taking the heap's
// lock, which every thread of the system would otherwise queue on. To the
// region heap a cached block stays in use: it carries kHeapBlockCached, so
// free, reallocate, length and dump treat it as freed already, and no
// neighbour merges with it. A cache that grows past its budget gives half of
// every list back under the lock, and a thread gives back all of them when
// it ends. A cache whose global heap has been destroyed (or forgotten) since
// forgets its blocks without touching them.
//
// Reallocating a block of a cached size to a cached size never waits for
// the lock either: it moves to a block of the cache (or keeps its block when
// it shrinks) instead of growing into a free neighbour, which only a block
// given back can be. With four threads on one heap, taking the lock to grow
// in place cost half the throughput.

// Payload sizes that are cached: script values, strings and arrays up to
// 4 KiB and their growths, which are nearly every block the system asks for.
constexpr uint32_t kCachedLargest = 4096;
constexpr unsigned kCacheLists = kCachedLargest / 8;
// The bytes (headers included) a thread's cache may hold. It must hold
// what a thread frees and soon allocates again, or the lock comes back:
// with four threads each cycling a thousand blocks of up to a few KiB (the
// heap bench), 128 KiB ran at half the C library's speed and 64 KiB at an
// eighth, while 256 KiB ran faster than it.
constexpr uint32_t kCacheBytes = 256 * 1024;
// An empty list is refilled with about this many bytes of blocks (at most
// 64) cut from one block of the heap: one lock for many blocks, and a
// thread's small blocks lie side by side, seldom sharing a cache line with
// another thread's (with four threads on one heap, batches instead of single
// blocks raised the throughput by half).
constexpr uint32_t kRefillBytes = 2048;
constexpr uint32_t kRefillLargestCount = 64;

struct ThreadCache {
  uint64_t generation;  // g_global_generation when bound; 0 when not bound
  HeapRegion* heap;
  uint32_t heap_flags;
  uint32_t growth_size;
  uint32_t bytes;                       // held in the lists, headers included
  bool ended;                           // the thread is ending: nothing more is cached
  HeapBlockHeader* first[kCacheLists];  // linked through the first 8 bytes of each payload
  uint16_t count[kCacheLists];
};

constinit thread_local ThreadCache t_cache{};

// Gives the cache back when its thread ends; armed when the cache is bound.
struct CacheHandBack {
  bool armed = false;
  ~CacheHandBack();
};
thread_local CacheHandBack t_cache_hand_back;

inline HeapBlockHeader*& NextCached(HeapBlockHeader* block) {
  return *reinterpret_cast<HeapBlockHeader**>(PayloadOf(block));
}
inline unsigned CacheList(uint32_t payload) { return payload / 8 - 1; }
inline uint32_t CachedBytes(unsigned list) { return (list + 1) * 8 + static_cast<uint32_t>(kBlockHeaderSize); }

HeapBlockHeader* PopCached(ThreadCache& cache, unsigned list) {
  HeapBlockHeader* block = cache.first[list];
  if (block == nullptr) return nullptr;
  cache.first[list] = NextCached(block);
  --cache.count[list];
  cache.bytes -= CachedBytes(list);
  ClearFlags(block, kHeapBlockCached);
  return block;
}

void PushCached(ThreadCache& cache, HeapBlockHeader* block, uint32_t word) {
  const unsigned list = CacheList(SizeOfWord(word));
  SetWord(block, word | kHeapBlockCached);
  NextCached(block) = cache.first[list];
  cache.first[list] = block;
  ++cache.count[list];
  cache.bytes += CachedBytes(list);
}

// Gives the newer half of every list back to the heap (all of it with
// everything), under the lock unless the flags say it is held.
enum class GiveBackShare { Half, Everything };
void GiveBack(ThreadCache& cache, GiveBackShare share, uint32_t flags) {
  HeapGuard guard(cache.heap, flags);
  for (unsigned list = 0; list < kCacheLists; ++list) {
    unsigned count = share == GiveBackShare::Half ? (cache.count[list] + 1u) / 2u : cache.count[list];
    for (; count != 0; --count) {
      HeapBlockHeader* block = PopCached(cache, list);
      if (HeapRegion* region = FindRegion(cache.heap, block)) FreeBlock(cache.heap, region, block);
    }
  }
}

CacheHandBack::~CacheHandBack() {
  ThreadCache& cache = t_cache;
  if (cache.generation != 0 && cache.generation == g_global_generation.load(std::memory_order_acquire)) {
    GiveBack(cache, GiveBackShare::Everything, 0);
  }
  cache = ThreadCache{};
  // Destructors of later thread-local objects may still free: they take
  // the locked path.
  cache.ended = true;
}

// Binds the calling thread's cache to the global heap of now, forgetting
// blocks of an earlier one. Null when heap does not name the global heap,
// when there is none, or when the thread is ending.
[[gnu::noinline]] ThreadCache* BindCache(void* heap) {
  ThreadCache& cache = t_cache;
  if (cache.ended) return nullptr;
  const uint64_t generation = g_global_generation.load(std::memory_order_acquire);
  HeapRegion* global = g_global_heap.load(std::memory_order_acquire);
  // A heap read between two equal odd generations is the one of that
  // generation.
  if ((generation & 1) == 0 || global == nullptr || (heap != nullptr && heap != global) ||
      g_global_generation.load(std::memory_order_acquire) != generation) {
    return nullptr;
  }
  cache = ThreadCache{};
  cache.generation = generation;
  cache.heap = global;
  cache.heap_flags = global->flags;
  cache.growth_size = global->growth_size;
  t_cache_hand_back.armed = true;
  return &cache;
}

// The calling thread's cache when heap (null or a handle) names the global
// heap, else null.
inline ThreadCache* CacheFor(void* heap) {
  ThreadCache& cache = t_cache;
  if (cache.generation == g_global_generation.load(std::memory_order_acquire)) {
    if (heap == nullptr || heap == cache.heap) return &cache;
    return nullptr;  // another heap
  }
  if (heap != nullptr && heap != g_global_heap.load(std::memory_order_relaxed)) return nullptr;
  return BindCache(heap);
}

inline uint32_t CacheFlags(const ThreadCache& cache, uint32_t flags) {
  return flags | cache.heap_flags | g_global_flags.load(std::memory_order_relaxed);
}

// Takes blocks of payload size for an empty list from the heap: one block
// cut into several, the first of which is returned and the others cached.
// The last piece keeps what the heap's block had beyond them (a block taken
// whole may be up to 24 bytes larger than asked for), which files it under
// its own size, or, too large for the cache, gives it back. Where the
// regions have no room for the pieces but some for one block, that one is
// taken rather than a new region. fresh says the returned block is the first
// of a new region, whose payload is zero (see Allocate).
HeapBlockHeader* Refill(ThreadCache& cache, uint32_t size, uint32_t flags, bool& fresh) {
  fresh = false;
  const uint32_t step = size + static_cast<uint32_t>(kBlockHeaderSize);
  uint32_t pieces = std::clamp<uint32_t>(kRefillBytes / step, 1, kRefillLargestCount);
  HeapGuard guard(cache.heap, flags);
  // A walk of the chain touches every region, which for a heap of many
  // regions costs more than the refill: a walk whose failure is certain is
  // not made, and a failed one is not repeated.
  HeapRegion* single_from = nullptr;
  HeapBlockHeader* block =
      SearchRegionsAndProbe(cache.heap, pieces * step - static_cast<uint32_t>(kBlockHeaderSize), size, &single_from);
  if (block == nullptr && pieces > 1 && single_from != nullptr) {
    // Commonly the newest region, whose head block has less left than the
    // pieces: as many of them as it holds, so that its last bytes take one
    // walk rather than one for each block.
    const uint32_t head = PayloadSize(FirstBlock(single_from));
    const uint32_t room = head > kBlockHeaderSize + kHeadPayload ? head - kBlockHeaderSize - kHeadPayload : 0;
    const uint32_t fit = std::min(room / step, pieces - 1);
    if (fit > 1 && (block = SearchRegion(single_from, fit * step - static_cast<uint32_t>(kBlockHeaderSize)))) {
      pieces = fit;
    } else if ((block = SearchRegionsFrom(single_from, size)) != nullptr) {
      pieces = 1;
    }
  }
  if (block == nullptr) {
    block = AllocateInNewRegion(cache.heap, pieces * step - static_cast<uint32_t>(kBlockHeaderSize), flags);
    if (block == nullptr) return nullptr;
    // The cuts below write headers after the first piece and links into
    // the others only.
    fresh = true;
  }
  const uint32_t word = Word(block);
  HeapBlockHeader* piece = block;
  for (uint32_t i = 1; i < pieces; ++i) {
    SetWord(piece, kHeapBlockValid | (size / 4));
    auto* next = reinterpret_cast<HeapBlockHeader*>(PayloadOf(piece) + size);
    next->back = Distance(piece, next);
    piece = next;
  }
  const uint32_t last_payload = SizeOfWord(word) - (pieces - 1) * step;
  SetWord(piece, (word & kHeapBlockLast) | kHeapBlockValid | (last_payload / 4));
  RelinkFollowing(piece);
  for (HeapBlockHeader* cut = block; cut != piece;) {
    cut = reinterpret_cast<HeapBlockHeader*>(PayloadOf(cut) + PayloadSize(cut));
    if (cut != piece) PushCached(cache, cut, Word(cut));
  }
  if (piece != block) {
    if (last_payload <= kCachedLargest) {
      PushCached(cache, piece, Word(piece));
    } else if (HeapRegion* region = FindRegion(cache.heap, piece)) {
      FreeBlock(cache.heap, region, piece);
    }
  }
  if (cache.bytes > kCacheBytes) GiveBack(cache, GiveBackShare::Half, TNL_HEAP_NO_LOCK);
  return block;
}

// size is at most kCachedLargest.
void* CachedAllocate(ThreadCache& cache, size_t size, uint32_t flags) {
  const uint32_t rounded = size == 0 ? 8 : static_cast<uint32_t>((size + 7) & ~size_t{7});
  flags = CacheFlags(cache, flags);
  HeapBlockHeader* block = PopCached(cache, CacheList(rounded));
  bool fresh = false;
  if (block == nullptr) {
    block = Refill(cache, rounded, flags, fresh);
    if (block == nullptr) return nullptr;
  }
  if ((flags & TNL_HEAP_ZERO_MEMORY) && !fresh) krwFillMemory(PayloadOf(block), 0, rounded);
  return PayloadOf(block);
}

// False when the block is none the cache takes: the locked path decides.
bool CachedFree(ThreadCache& cache, void* address, uint32_t flags) {
  HeapBlockHeader* block = HeaderOf(address);
  const uint32_t word = Word(block);
  if (!InUse(word)) return true;  // freed already, or no block at all
  const uint32_t payload = SizeOfWord(word);
  if (payload == 0 || payload > kCachedLargest || !g_global_heap_pages.Contains(block)) return false;
  if (cache.bytes + CachedBytes(CacheList(payload)) > kCacheBytes) {
    GiveBack(cache, GiveBackShare::Half, CacheFlags(cache, flags));
  }
  PushCached(cache, block, word);
  return true;
}

void* AllocateFromGlobal(ThreadCache& cache, size_t size, uint32_t flags) {
  return size <= kCachedLargest ? CachedAllocate(cache, size, flags) : Allocate(cache.heap, size, flags);
}

void FreeToGlobal(ThreadCache& cache, void* address, uint32_t flags) {
  if (!CachedFree(cache, address, flags)) Free(cache.heap, address, flags);
}

// Reallocates a block of the global heap without the lock where the block's
// neighbour leaves one choice: the same size, a shrink that keeps the block
// or moves it, a growth that must move. Where the following block is free
// and may give room or take a cut-off end, the locked path decides, and
// false says so; otherwise result is what tnlHeapReallocate returns.
bool CachedReallocate(ThreadCache& cache, void* address, size_t size, uint32_t flags, void*& result) {
  result = nullptr;
  uint32_t rounded;
  if (!RoundRequest(size, rounded)) return true;
  HeapBlockHeader* block = HeaderOf(address);
  const uint32_t word = Word(block);
  if (!InUse(word)) return true;
  if (!g_global_heap_pages.Contains(block)) return false;
  const uint32_t old_size = SizeOfWord(word);
  result = address;
  if (rounded == old_size) return true;
  // Only the lock holder changes the following block, and it may do so
  // meanwhile; the one reading of its word is a state the heap was in, and
  // the answer is the one for that state. Blocks that stay cacheable never
  // wait for it (see above).
  if (!IsLast(word) && (old_size > kCachedLargest || rounded > kCachedLargest)) {
    const uint32_t following = Word(Following(block));
    if (IsFree(following) &&
        (rounded < old_size || uint64_t{old_size} + SizeOfWord(following) + kBlockHeaderSize >= rounded)) {
      return false;
    }
  }
  flags = CacheFlags(cache, flags);
  auto move_to_new_block = [&](size_t copy) -> void* {
    void* moved = AllocateFromGlobal(cache, size, flags);
    if (moved == nullptr) return nullptr;
    krwMoveMemory(moved, address, copy);
    FreeToGlobal(cache, address, flags);
    return moved;
  };
  if (rounded > old_size) {
    result = move_to_new_block(old_size);  // null keeps the old block
    return true;
  }
  if (IsLast(word) && (rounded <= kSmallShrink || uint64_t{rounded} * 16 <= cache.growth_size)) {
    if (void* moved = move_to_new_block(size)) {
      result = moved;
      return true;
    }
  }
  if (flags & TNL_HEAP_ZERO_MEMORY) krwFillMemory(Bytes(address) + size, 0, old_size - size);
  return true;
}

// Called under the global heap's lock (or with it given up), before the heap
// is forgotten: blocks the calling thread holds go back, and the pages stop
// counting as the global heap's.
void RetireGlobalHeap(HeapRegion* heap) {
  ThreadCache& cache = t_cache;
  if (cache.heap == heap && cache.generation == g_global_generation.load(std::memory_order_acquire)) {
    GiveBack(cache, GiveBackShare::Everything, TNL_HEAP_NO_LOCK);
  }
  for (HeapRegion* region = heap; region != nullptr; region = region->next) g_global_heap_pages.Unmark(region);
}

// ---------------------------------------------------------------------------
// Whole heaps
// ---------------------------------------------------------------------------

void DestroyHeap(HeapRegion* heap) {
  HeapRegion* expected = heap;
  if (g_global_heap.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
    g_global_generation.fetch_add(1, std::memory_order_acq_rel);
  }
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
  if (size <= base::kCachedLargest) {
    if (base::ThreadCache* cache = base::CacheFor(heap)) return base::CachedAllocate(*cache, size, flags);
  }
  HeapRegion* region = base::HeapOrGlobal(heap);
  return region != nullptr ? base::Allocate(region, size, flags) : nullptr;
}

void tnlHeapFree(void* heap, void* address, uint32_t flags) {
  if (address == nullptr || !base::PayloadAligned(address)) return;
  if (base::ThreadCache* cache = base::CacheFor(heap)) {
    if (base::CachedFree(*cache, address, flags)) return;
  }
  // A block can only belong to a global heap that exists, so none is made.
  auto* region = heap != nullptr ? static_cast<HeapRegion*>(heap) : base::g_global_heap.load();
  if (region != nullptr) base::Free(region, address, flags);
}

void* tnlHeapReallocate(void* heap, void* address, size_t size, uint32_t flags) {
  if (address == nullptr) return tnlHeapAllocate(heap, size, flags);
  if (!base::PayloadAligned(address)) return nullptr;
  if (base::ThreadCache* cache = base::CacheFor(heap)) {
    void* result;
    if (base::CachedReallocate(*cache, address, size, flags, result)) return result;
  }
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
      if (!(base::Word(block) & base::kHeapBlockValid) || base::PayloadOf(block) + base::PayloadSize(block) > end) {
        return;
      }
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
  if (created == nullptr) return nullptr;
  base::g_global_heap_pages.Mark(created);
  base::g_global_heap.store(created, std::memory_order_release);
  base::g_global_generation.fetch_add(1, std::memory_order_acq_rel);
  return created;
}

void tnlFreeGlobalHeap() {
  std::lock_guard creation(base::g_global_heap_creation);
  HeapRegion* heap = base::g_global_heap.load(std::memory_order_acquire);
  if (heap == nullptr) return;
  {
    base::HeapGuard guard(heap, base::EffectiveFlags(heap, 0));
    base::RetireGlobalHeap(heap);
  }
  tnlHeapDump(heap, 100);
  base::g_global_heap.store(nullptr, std::memory_order_release);
  base::g_global_generation.fetch_add(1, std::memory_order_acq_rel);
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
