/*
 * Exercises the heap from outside: tests allocate, reallocate and free blocks, then compare
 * addresses, lengths, contents, dump text and the process's reserved memory with worked-out
 * values. Contents are checked by writing a byte pattern derived from a seed and looking for it
 * later, so a block handed out twice or copied short shows up as a mismatch. Reserved memory is
 * compared as a difference from an earlier reading, which is how the tests see regions being made
 * and released. A null heap argument stands for the global heap, which the whole process shares,
 * so its tests start and finish by freeing it. The global flags, the out-of-memory callback and
 * the pending reservation failures are process-wide too and must be reset before the next test.
 */
#include "base/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/heap_layout.h"
#include "platform/virtual_memory.h"
#include "support/captured_trace.h"

namespace {

// What a heap created with sizes of 0 reserves for its first region: 64 KiB, or sixteen 4096-byte
// pages. Expected totals are built from it, so it has to match the heap's own default.
constexpr size_t kDefaultRegion = 0x10000;

// A running total for the process, not for one heap. Tests subtract a value read earlier, which
// cancels out whatever was reserved before they began.
size_t Reserved() { return platform::ReservedVirtualMemoryBytes(); }

// Puts back the process-wide settings a test changes.
class HeapSettingsGuard {
 public:
  // Runs on an early return through a failed ASSERT as well, so a flag, callback or pending
  // failure does not leak into the next test.
  ~HeapSettingsGuard() {
    tnlHeapSetGlobalFlag(0);
    tnlHeapHookNoMemory(nullptr);
    platform::FailNextVirtualMemoryReservations(0);
  }
};

// Keeps the low eight bits of the sum: seed 1 gives 38, 49, 60 and so on. Because 37 is odd, two
// seeds disagree at every index unless they differ by a multiple of 256. Because 11 is odd, one
// pattern repeats only after 256 bytes, so contents shifted by a few bytes do not match.
unsigned char PatternByte(unsigned seed, size_t i) { return static_cast<unsigned char>(seed * 37 + i * 11 + 1); }

void FillPattern(void* address, size_t count, unsigned seed) {
  auto* bytes = static_cast<unsigned char*>(address);
  for (size_t i = 0; i < count; ++i) bytes[i] = PatternByte(seed, i);
}

bool HasPattern(const void* address, size_t count, unsigned seed) {
  auto* bytes = static_cast<const unsigned char*>(address);
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != PatternByte(seed, i)) return false;
  }
  return true;
}

bool AllZero(const void* address, size_t count) {
  auto* bytes = static_cast<const unsigned char*>(address);
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The trace object has to exist before the dump starts, since it collects what is written while it
// lives. With no block in use the result is an empty string, which tests use to show that
// everything was freed.
std::string DumpText(void* heap, int32_t max_blocks) {
  test::CapturedTrace trace;
  tnlHeapDump(heap, max_blocks);
  return trace.Text();
}

// Written once ahead of the block lines, and left out when no block is listed. The cast is needed
// because u8 literals consist of char8_t in C++20, which std::string does not accept.
const std::string kDumpBanner = reinterpret_cast<const char*>(u8"TNL の解放されていないメモリブロックがあります\n");

// Builds the line the heap is expected to write for one block. It reads the bytes from the block
// itself, so it must be called while the block is still allocated and holds what the dump saw. A
// 40-byte block gives its address in upper-case hexadecimal, its size and its first 16 bytes.
std::string DumpLine(const void* payload, size_t size) {
  char text[160];
  // snprintf returns the number of characters without the terminating zero, so length is the
  // offset at which the next piece goes on. The text up to the colon takes about 45 characters at
  // most and 16 bytes add 48, which fits into 160.
  int length =
      std::snprintf(text, sizeof text, "block %08" PRIXPTR "H (%d bytes) :", reinterpret_cast<uintptr_t>(payload),
                    static_cast<int>(size));
  for (size_t i = 0; i < size && i < 16; ++i) {
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %02X",
                            static_cast<const unsigned char*>(payload)[i]);
  }
  return std::string(text, static_cast<size_t>(length)) + "\n";
}

// Gives each test a new heap with default sizes, then checks that its region chain is intact and
// that destroying it returns its whole reservation. Blocks may be left in use at the end of a
// test, because they go with the heap's regions. The total is process-wide, so a test that makes
// further heaps must destroy them itself before TearDown.
class RegionHeap : public testing::Test {
 protected:
  void SetUp() override {
    m_reserved_before = Reserved();
    m_heap = tnlHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(m_heap, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(tnlVerifyHeapChain(m_heap), 0);
    tnlHeapDestroy(m_heap);
    EXPECT_EQ(Reserved(), m_reserved_before) << "the heap left memory reserved";
  }
  // Bytes reserved beyond the heap's own 64 KiB head region.
  size_t ReservedBeyondHead() const { return Reserved() - m_reserved_before - kDefaultRegion; }

  void* m_heap = nullptr;
  size_t m_reserved_before = 0;
  // As a member it is destroyed after TearDown has run, so fixture tests need no guard of their
  // own.
  HeapSettingsGuard m_settings;
};

// ---------------------------------------------------------------------------
// Sizes
// ---------------------------------------------------------------------------

TEST_F(RegionHeap, RequestsRoundUpToMultiplesOfEight) {
  // A size is raised to the next multiple of 8, and 0 becomes 8: 13 gives 16, 1001 gives 1008, and
  // 16 stays 16. The reported length is the rounded size, and the caller may write all of it.
  struct Case {
    size_t request;
    ptrdiff_t length;
  } const cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {13, 16}, {16, 16}, {17, 24}, {1001, 1008}};
  for (const Case& c : cases) {
    void* block = tnlHeapAllocate(m_heap, c.request, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(tnlHeapGetLength(m_heap, block), c.length) << "request " << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    std::memset(block, 0x55, static_cast<size_t>(c.length));
  }
}

// The first region is the requested size rounded up to whole 4096-byte pages, so 4097 takes two,
// while 0 picks the 64 KiB default. One byte above 1 GiB (0x40000001) is refused and reserves
// nothing. So is 0xFFFFFFFF, which would wrap to 0 if it were rounded up in 32 bits.
TEST(RegionHeapCreate, FirstRegionSizes) {
  struct Case {
    uint32_t initial_size;
    size_t reserved;  // 0: creation fails
  } const cases[] = {
      {0, 0x10000}, {1, 4096}, {4096, 4096}, {4097, 8192}, {0x40000001, 0}, {0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    const size_t before = Reserved();
    void* heap = tnlHeapCreate(c.initial_size, 0, 0, nullptr);
    EXPECT_EQ(heap != nullptr, c.reserved != 0) << "size " << c.initial_size;
    EXPECT_EQ(Reserved() - before, c.reserved) << "size " << c.initial_size;
    tnlHeapDestroy(heap);
    EXPECT_EQ(Reserved(), before);
  }
  tnlHeapDestroy(nullptr);  // does nothing
}

#if defined(__linux__)
// Pages of [address, address + size) the system holds for the process.
size_t ResidentPages(const void* address, size_t size) {
  // mincore requires a page-aligned start address, so the range is widened down to its page, and
  // the page count rounds up at the other end. An address 16 bytes into a page with size 4096
  // covers two pages: (16 + 4096 + 4095) / 4096 = 2.
  const auto start = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{4095};
  const size_t pages = (reinterpret_cast<uintptr_t>(address) + size - start + 4095) / 4096;
  std::vector<unsigned char> resident(pages);
  // SIZE_MAX fails both comparisons in the test below, the equality and the less-than, so a failed
  // query cannot pass for a result.
  if (mincore(reinterpret_cast<void*>(start), pages * 4096, resident.data()) != 0) return SIZE_MAX;
  return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// Asks the system about a part of a new region that neither the test nor the heap wrote. With
// growth sizes of 64 KiB and 1 MiB its pages are resident straight away; with 8 MiB they come in
// when first touched.
TEST(RegionHeapGrowth, NewRegionsUpToAMegabyteGetTheirPagesAtOnce) {
  struct Case {
    uint32_t growth_size;
    bool all_resident;  // else only what was touched
  } const cases[] = {{0x10000, true}, {1 << 20, true}, {8 << 20, false}};
  for (const Case& c : cases) {
    void* heap = tnlHeapCreate(4096, c.growth_size, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    // Small blocks until one lies outside the first region's page.
    const auto head = reinterpret_cast<uintptr_t>(heap) & ~uintptr_t{4095};
    std::vector<void*> blocks;
    void* outside = nullptr;
    // Sixteen 512-byte blocks come to 8192 bytes, twice the one-page first region, so one of them
    // has to land in a region of the growth size under test.
    while (outside == nullptr && blocks.size() < 16) {
      void* block = tnlHeapAllocate(heap, 512, 0);
      ASSERT_NE(block, nullptr);
      blocks.push_back(block);
      // A region placed below the head makes the unsigned difference wrap to a large value, which
      // counts as outside too.
      if (reinterpret_cast<uintptr_t>(block) - head >= 4096) outside = block;
    }
    ASSERT_NE(outside, nullptr) << "growth " << c.growth_size;
    // Blocks are cut from the top of a region's free space: the half of
    // the region below the block's page was never touched by the heap.
    const size_t span = c.growth_size / 2 - 8192;
    // With 64 KiB growth the span is 32768 - 8192 = 24576 bytes or 6 pages; with 8 MiB it is 1022
    // pages. It ends where the block's page begins, so that page, which the heap has written, is
    // not counted.
    const auto* below =
        reinterpret_cast<const char*>((reinterpret_cast<uintptr_t>(outside) & ~uintptr_t{4095}) - span);
    const size_t resident = ResidentPages(below, span);
    if (c.all_resident) {
      EXPECT_EQ(resident, span / 4096) << "growth " << c.growth_size;
    } else {
      EXPECT_LT(resident, span / 4096 / 2) << "growth " << c.growth_size;
    }
    for (void* block : blocks) tnlHeapFree(heap, block, 0);
    tnlHeapDestroy(heap);
  }
}
#endif

// A request that rounds up to 32 KiB or more, half of the default 64 KiB growth, gets a region of
// its own. The region is the request plus 128 bytes in whole pages: 32768 + 128 = 32896 becomes
// 36864, and the block reports what is left after the 128, 36736. For 60000 the sum 60128 becomes
// 61440. At 32760 the block still comes out of the head region.
TEST_F(RegionHeap, HalfTheGrowthSizeGetsARegionOfItsOwn) {
  struct Case {
    size_t request;
    size_t own_region;  // 0: served by the head region
    ptrdiff_t length;
  } const cases[] = {
      {32 * 1024, 36 * 1024, 36 * 1024 - 128},
      {32 * 1024 - 1, 36 * 1024, 36 * 1024 - 128},  // rounds up to half the growth size
      {32 * 1024 - 8, 0, 32 * 1024 - 8},
      {60000, 61440, 61440 - 128},
  };
  for (const Case& c : cases) {
    void* block = tnlHeapAllocate(m_heap, c.request, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ReservedBeyondHead(), c.own_region) << "request " << c.request;
    EXPECT_EQ(tnlHeapGetLength(m_heap, block), c.length) << "request " << c.request;
    std::memset(block, 0x77, static_cast<size_t>(c.length));
    tnlHeapFree(m_heap, block, 0);
    EXPECT_EQ(ReservedBeyondHead(), 0u) << "its region is released with the block";
  }
}

// Sizes near SIZE_MAX would wrap to small ones when rounding adds 7: SIZE_MAX - 6 + 7 is 0. A size
// of 2^32 + 16 would look like 16 if it were cut to 32 bits. Such requests have to be refused
// without a reservation, and a refused reallocation must leave the old block as it was.
TEST_F(RegionHeap, RequestsTooLargeForAnyBlockFail) {
  void* kept = tnlHeapAllocate(m_heap, 100, 0);
  ASSERT_NE(kept, nullptr);
  FillPattern(kept, 100, 1);
  const size_t too_large[] = {
      size_t{1} << 30, (size_t{1} << 30) - 4095, SIZE_MAX, SIZE_MAX - 6, (size_t{1} << 32) + 16,
  };
  for (size_t request : too_large) {
    EXPECT_EQ(tnlHeapAllocate(m_heap, request, 0), nullptr) << request;
    EXPECT_EQ(tnlHeapReallocate(m_heap, kept, request, 0), nullptr) << request;
    EXPECT_EQ(ReservedBeyondHead(), 0u) << request;
  }
  EXPECT_EQ(tnlHeapGetLength(m_heap, kept), 104);
  EXPECT_TRUE(HasPattern(kept, 100, 1));

  // The largest request that still fits a block.
  const size_t largest = (size_t{1} << 30) - 4096;
  void* huge = tnlHeapAllocate(m_heap, largest, 0);
  ASSERT_NE(huge, nullptr);
  // 2^30 - 4096 plus 128 rounds up to a region of exactly 1 GiB, which leaves 2^30 - 128 bytes for
  // the block. One byte more, 2^30 - 4095, is in the refused list above.
  EXPECT_EQ(tnlHeapGetLength(m_heap, huge), static_cast<ptrdiff_t>((size_t{1} << 30) - 128));
  static_cast<unsigned char*>(huge)[largest - 1] = 1;
  tnlHeapFree(m_heap, huge, 0);
}

// ---------------------------------------------------------------------------
// Free and length
// ---------------------------------------------------------------------------

TEST_F(RegionHeap, LengthOfWhatIsNoBlockInUse) {
  auto* block = static_cast<unsigned char*>(tnlHeapAllocate(m_heap, 64, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(tnlHeapGetLength(m_heap, nullptr), -1);
  // Addresses one and four bytes into the block are not multiples of 8 and so cannot be blocks.
  // They get -1, the same answer as null and a block that was already freed.
  EXPECT_EQ(tnlHeapGetLength(m_heap, block + 1), -1);
  EXPECT_EQ(tnlHeapGetLength(m_heap, block + 4), -1);
  tnlHeapFree(m_heap, block, 0);
  EXPECT_EQ(tnlHeapGetLength(m_heap, block), -1);
}

// Blocks come from the end of the free space, so each new block lies below
// the one before: a, b, c, d at falling addresses.
TEST_F(RegionHeap, SecondFreeChangesNothing) {
  // The states in which b can be when it is freed again. In the first it is free by itself, with
  // blocks in use on both sides. In the other two it forms one free block with its lower neighbour
  // c: either c is free first and b joins it, or b is free first and c takes it in. b is then no
  // longer a block in its own right.
  enum class Freeing { IntoFreeList, MergedIntoPrevious, AbsorbingFollowing };
  for (Freeing freeing : {Freeing::IntoFreeList, Freeing::MergedIntoPrevious, Freeing::AbsorbingFollowing}) {
    void* heap = tnlHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    void* a = tnlHeapAllocate(heap, 64, 0);
    void* b = tnlHeapAllocate(heap, 64, 0);
    void* c = tnlHeapAllocate(heap, 64, 0);
    void* d = tnlHeapAllocate(heap, 64, 0);
    ASSERT_TRUE(a && b && c && d);
    FillPattern(a, 64, 1);
    FillPattern(d, 64, 4);
    switch (freeing) {
      case Freeing::IntoFreeList:
        tnlHeapFree(heap, b, 0);
        break;
      case Freeing::MergedIntoPrevious:
        tnlHeapFree(heap, c, 0);
        tnlHeapFree(heap, b, 0);
        break;
      case Freeing::AbsorbingFollowing:
        tnlHeapFree(heap, b, 0);
        tnlHeapFree(heap, c, 0);
        break;
    }
    const std::string before = DumpText(heap, 100);
    tnlHeapFree(heap, b, 0);
    if (freeing != Freeing::IntoFreeList) tnlHeapFree(heap, c, 0);
    tnlHeapFree(heap, nullptr, 0);
    SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(freeing));
    EXPECT_EQ(DumpText(heap, 100), before);
    EXPECT_EQ(tnlHeapGetLength(heap, b), -1);

    // A block counted free twice would now be handed out twice.
    std::set<void*> seen{a, d};
    if (freeing == Freeing::IntoFreeList) seen.insert(c);
    std::vector<void*> fresh;
    // The first blocks may come from the space that b and c left, the others from elsewhere.
    // Inserting the addresses catches one that is in use or was already given out. Seeds 10 to 17
    // differ from those of a and d, so overlapping blocks also show up as broken patterns.
    for (unsigned i = 0; i < 8; ++i) {
      void* block = tnlHeapAllocate(heap, 64, 0);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(seen.insert(block).second) << "block handed out twice";
      FillPattern(block, 64, 10 + i);
      fresh.push_back(block);
    }
    for (unsigned i = 0; i < fresh.size(); ++i) EXPECT_TRUE(HasPattern(fresh[i], 64, 10 + i));
    EXPECT_TRUE(HasPattern(a, 64, 1));
    EXPECT_TRUE(HasPattern(d, 64, 4));
    EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
    tnlHeapDestroy(heap);
  }
}

TEST_F(RegionHeap, OneEmptyRegionIsKeptAsSpare) {
  // 4 KiB regions hold two blocks of 1500 bytes each.
  for (bool reverse : {false, true}) {
    // 1500 is under half the growth size, 2048, so these blocks share regions. Each takes 1504
    // bytes plus 8 of bookkeeping: two make 3024, and a third does not fit into 4096. Ten blocks
    // therefore need five regions.
    const size_t before = Reserved();
    void* heap = tnlHeapCreate(4096, 4096, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(tnlHeapAllocate(heap, 1500, 0));
    EXPECT_EQ(Reserved() - before, 5 * 4096u);
    if (reverse) std::reverse(blocks.begin(), blocks.end());
    for (void* block : blocks) tnlHeapFree(heap, block, 0);
    // The head region stays although it is empty, one other is kept and three are given back,
    // whichever order the blocks are freed in.
    EXPECT_EQ(Reserved() - before, 2 * 4096u) << "the head region and one spare";
    // Two blocks go into the head region and two into the spare, so the reserved total does not
    // change.
    for (int i = 0; i < 4; ++i) blocks[static_cast<size_t>(i)] = tnlHeapAllocate(heap, 1500, 0);
    EXPECT_EQ(Reserved() - before, 2 * 4096u) << "the spare serves the next growth";
    EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
    tnlHeapDestroy(heap);
    EXPECT_EQ(Reserved(), before);
  }
}

// ---------------------------------------------------------------------------
// Reallocate
// ---------------------------------------------------------------------------

TEST_F(RegionHeap, ReallocateToTheSameRoundedSizeKeepsTheAddress) {
  void* block = tnlHeapAllocate(m_heap, 13, 0);
  ASSERT_NE(block, nullptr);
  for (size_t size : {16u, 9u, 14u}) {
    EXPECT_EQ(tnlHeapReallocate(m_heap, block, size, 0), block) << size;
    EXPECT_EQ(tnlHeapGetLength(m_heap, block), 16);
  }
}

TEST_F(RegionHeap, ReallocateOfWhatIsNoBlockInUseFails) {
  auto* block = static_cast<unsigned char*>(tnlHeapAllocate(m_heap, 64, 0));
  void* other = tnlHeapAllocate(m_heap, 64, 0);
  tnlHeapFree(m_heap, other, 0);
  const std::string before = DumpText(m_heap, 100);
  // Three addresses that are no block in use: one misaligned, one aligned but in the middle of a
  // block's contents, and one freed. The call has to tell them from a real block without changing
  // the heap, which the equal dumps confirm.
  EXPECT_EQ(tnlHeapReallocate(m_heap, block + 1, 100, 0), nullptr);
  EXPECT_EQ(tnlHeapReallocate(m_heap, block + 8, 100, 0), nullptr);
  EXPECT_EQ(tnlHeapReallocate(m_heap, other, 100, 0), nullptr);
  EXPECT_EQ(DumpText(m_heap, 100), before);
  void* fresh = tnlHeapReallocate(m_heap, nullptr, 40, 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(tnlHeapGetLength(m_heap, fresh), 40);
}

TEST_F(RegionHeap, ShrinkingTheLastBlockOfARegion) {
  // The default growth makes 4096 (a sixteenth of it) the bound for moving.
  struct Case {
    // A new size of up to 4096 bytes moves the block: 8000 to 4096 moves, 8000 to 4104 stays. A
    // block that stays gives nothing back and keeps its old length.
    size_t size, new_size;
    bool moves;
  } const cases[] = {
      {1000, 256, true}, {1000, 200, true}, {8000, 4096, true}, {8000, 4104, false}, {8000, 5000, false},
  };
  for (const Case& c : cases) {
    void* heap = tnlHeapCreate(0, 0, 0, nullptr);
    void* block = tnlHeapAllocate(heap, c.size, 0);  // the first block taken is the region's last
    ASSERT_NE(block, nullptr);
    FillPattern(block, c.size, 3);
    // The zero flag matters even though the block shrinks: when it stays, the bytes from the new
    // size to the old length, 5000 to 8000 in the last case, have to be cleared.
    void* shrunk = tnlHeapReallocate(heap, block, c.new_size, TNL_HEAP_ZERO_MEMORY);
    ASSERT_NE(shrunk, nullptr);
    SCOPED_TRACE(testing::Message() << c.size << " to " << c.new_size);
    EXPECT_EQ(shrunk != block, c.moves);
    EXPECT_TRUE(HasPattern(shrunk, c.new_size, 3));
    const auto length = static_cast<size_t>(tnlHeapGetLength(heap, shrunk));
    if (c.moves) {
      EXPECT_EQ(tnlHeapGetLength(heap, block), -1) << "the old block is freed";
      EXPECT_EQ(length, c.new_size);
    } else {
      EXPECT_EQ(length, c.size) << "kept unchanged";
      EXPECT_TRUE(AllZero(static_cast<unsigned char*>(shrunk) + c.new_size, length - c.new_size));
    }
    EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
    tnlHeapDestroy(heap);
  }
}

TEST_F(RegionHeap, ShrinkingInsideARegion) {
  void* a = tnlHeapAllocate(m_heap, 1000, 0);
  void* b = tnlHeapAllocate(m_heap, 1000, 0);
  void* c = tnlHeapAllocate(m_heap, 1000, 0);
  ASSERT_TRUE(a && b && c);
  FillPattern(b, 1000, 2);
  // The following block is in use: b keeps its size.
  EXPECT_EQ(tnlHeapReallocate(m_heap, b, 500, 0), b);
  // Blocks taken later lie lower, so a is the one that follows b. While a is in use, the cut-off
  // end has no free neighbour to join.
  EXPECT_EQ(tnlHeapGetLength(m_heap, b), 1000);
  // The following block is free: the cut-off end joins it.
  tnlHeapFree(m_heap, a, 0);
  EXPECT_EQ(tnlHeapReallocate(m_heap, b, 500, 0), b);
  EXPECT_EQ(tnlHeapGetLength(m_heap, b), 504);
  EXPECT_TRUE(HasPattern(b, 500, 2));
  EXPECT_EQ(tnlVerifyHeapChain(m_heap), 0);
  // ...and that joined space can be grown into again.
  EXPECT_EQ(tnlHeapReallocate(m_heap, b, 2000, 0), b);
  EXPECT_TRUE(HasPattern(b, 500, 2));
  // b and a had 1000 bytes each with 8 of bookkeeping between them, 2008 together. The cut left
  // 504 for b and 1496 for the free block. Growing to 2000 needs nearly all of that free block, so
  // b takes it whole and reports 2008.
  EXPECT_EQ(tnlHeapGetLength(m_heap, b), 504 + 1496 + 8) << "the whole free block joins";
  tnlHeapFree(m_heap, c, 0);
  tnlHeapFree(m_heap, b, 0);
  EXPECT_EQ(DumpText(m_heap, 100), "");
}

TEST_F(RegionHeap, GrowingInPlaceZeroFillsTheAddedBytes) {
  // c grows into the free block b after it (256 bytes): by a little it takes
  // the front of b, by half of b or more all of it.
  struct Case {
    // From 64 bytes, 72 and 120 need 8 and 56 more, less than half of b's 256, so b is split and
    // the length is exact. 192 needs 128, which is half, and b is taken whole with its 8 bytes of
    // bookkeeping: 64 + 256 + 8 = 328.
    size_t new_size;
    ptrdiff_t length;
  } const cases[] = {{72, 72}, {120, 120}, {192, 64 + 256 + 8}, {328, 328}};
  for (const Case& c : cases) {
    void* heap = tnlHeapCreate(0, 0, 0, nullptr);
    void* a = tnlHeapAllocate(heap, 64, 0);
    void* b = tnlHeapAllocate(heap, 256, 0);
    void* block = tnlHeapAllocate(heap, 64, 0);
    ASSERT_TRUE(a && b && block);
    FillPattern(a, 64, 1);
    std::memset(b, 0xEE, 256);
    FillPattern(block, 64, 3);
    tnlHeapFree(heap, b, 0);
    void* grown = tnlHeapReallocate(heap, block, c.new_size, TNL_HEAP_ZERO_MEMORY);
    SCOPED_TRACE(testing::Message() << "to " << c.new_size);
    ASSERT_EQ(grown, block) << "grown in place";
    EXPECT_EQ(tnlHeapGetLength(heap, grown), c.length);
    EXPECT_TRUE(HasPattern(grown, 64, 3));
    // The zero fill reaches to the reported length, not just to the requested size: for 192 it
    // covers bytes 64 to 328. The 0xEE written into b before it was freed would show up wherever
    // the fill stops short.
    EXPECT_TRUE(AllZero(static_cast<unsigned char*>(grown) + 64, static_cast<size_t>(c.length) - 64));
    EXPECT_TRUE(HasPattern(a, 64, 1));
    EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
    // The rest of b is still a sound free block.
    void* next = tnlHeapAllocate(heap, 8, 0);
    EXPECT_NE(next, nullptr);
    tnlHeapFree(heap, grown, 0);
    tnlHeapFree(heap, next, 0);
    tnlHeapFree(heap, a, 0);
    EXPECT_EQ(DumpText(heap, 100), "");
    tnlHeapDestroy(heap);
  }
}

TEST_F(RegionHeap, GrowingThatMustMoveKeepsTheContents) {
  void* a = tnlHeapAllocate(m_heap, 100, 0);
  void* block = tnlHeapAllocate(m_heap, 100, 0);
  ASSERT_TRUE(a && block);
  FillPattern(block, 100, 5);
  void* grown = tnlHeapReallocate(m_heap, block, 5000, TNL_HEAP_ZERO_MEMORY);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, block);
  EXPECT_EQ(tnlHeapGetLength(m_heap, block), -1);
  EXPECT_EQ(tnlHeapGetLength(m_heap, grown), 5000);
  EXPECT_TRUE(HasPattern(grown, 100, 5));
  // The zeros start at byte 104, the old block's rounded length, and not at 100. The four bytes in
  // between belonged to the old block, were not written by the test and may hold anything.
  EXPECT_TRUE(AllZero(static_cast<unsigned char*>(grown) + 104, 5000 - 104));
}

TEST_F(RegionHeap, ReallocateWhoseMoveFailsKeepsTheBlock) {
  void* block = tnlHeapAllocate(m_heap, 1000, 0);
  ASSERT_NE(block, nullptr);
  FillPattern(block, 1000, 6);
  // 40000 bytes need a region of their own, so the one failing reservation hits the new block. The
  // old block must not be freed before the new one exists.
  platform::FailNextVirtualMemoryReservations(1);
  EXPECT_EQ(tnlHeapReallocate(m_heap, block, 40000, TNL_HEAP_NO_MESSAGE), nullptr);
  EXPECT_EQ(tnlHeapGetLength(m_heap, block), 1000);
  EXPECT_TRUE(HasPattern(block, 1000, 6));
  void* grown = tnlHeapReallocate(m_heap, block, 40000, 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(HasPattern(grown, 1000, 6));
}

// A large block grows step by step as a text being built does, on a heap of
// its own and on the global heap (whose thread cache leaves large blocks to
// the locked path). Each step ends as a move to a new large block would: the
// payload of a region rounded to whole pages, the old bytes kept, the rest
// zero with or without the zero flag (fresh pages), that region's pages the
// only ones reserved for it, and its region last in the chain, which the
// dump order shows.
TEST(RegionHeapLargeBlock, GrowingStepByStepKeepsTheBytesAndTheAccounting) {
  HeapSettingsGuard settings;
  // The expected length of a large block: add 128 bytes for the region, round up to whole pages
  // and take the 128 off again. 40000 gives 40960 - 128 = 40832.
  auto payload_for = [](size_t size) { return ((size + 128 + 4095) & ~size_t{4095}) - 128; };
  // 40833 is one byte more than the 40832 the first block already has, so it is the smallest step
  // that needs another page; it gives 44928.
  const size_t steps[] = {40000, 40833, 65536, 100000, 1 << 20, (3 << 20) + 5};
  for (bool global : {false, true}) {
    SCOPED_TRACE(global ? "global heap" : "heap of its own");
    if (global) tnlFreeGlobalHeap();
    const size_t before = Reserved();
    void* heap = global ? nullptr : tnlHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(global ? tnlGetGlobalHeap() : heap, nullptr);
    void* block = tnlHeapAllocate(heap, steps[0], 0);
    void* other = tnlHeapAllocate(heap, 50000, 0);  // a large region after the block's
    ASSERT_TRUE(block && other);
    std::memset(other, 0x3C, 16);
    size_t length = payload_for(steps[0]);
    ASSERT_EQ(tnlHeapGetLength(heap, block), static_cast<ptrdiff_t>(length));
    FillPattern(block, length, 7);
    for (size_t i = 1; i < std::size(steps); ++i) {
      SCOPED_TRACE(testing::Message() << "to " << steps[i]);
      // Odd steps pass no flag and even ones the zero flag; the added bytes must read zero in
      // both.
      void* grown = tnlHeapReallocate(heap, block, steps[i], i % 2 == 0 ? TNL_HEAP_ZERO_MEMORY : 0u);
      ASSERT_NE(grown, nullptr);
      const size_t grown_length = payload_for(steps[i]);
      EXPECT_EQ(tnlHeapGetLength(heap, grown), static_cast<ptrdiff_t>(grown_length));
      EXPECT_TRUE(HasPattern(grown, length, 7));
      EXPECT_TRUE(AllZero(static_cast<unsigned char*>(grown) + length, grown_length - length));
      // The head region, 53248 bytes for the region of the other block, and the region of the
      // grown one. The region the block had before this step must no longer be counted.
      EXPECT_EQ(Reserved() - before, kDefaultRegion + (payload_for(50000) + 128) + (grown_length + 128));
      EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
      // The block was allocated before the other one, so its line would come first if its region
      // kept its old place in the chain.
      EXPECT_EQ(DumpText(heap, 100), kDumpBanner + DumpLine(other, payload_for(50000)) + DumpLine(grown, grown_length))
          << "the grown block's region is last";
      // Fills the whole new length, not just the requested part, so the next step notices a copy
      // that misses the tail of this one.
      FillPattern(grown, grown_length, 7);
      block = grown;
      length = grown_length;
    }
    // Shrinking to a size that stays large keeps the block as it is.
    EXPECT_EQ(tnlHeapReallocate(heap, block, 50000, 0), block);
    EXPECT_EQ(tnlHeapGetLength(heap, block), static_cast<ptrdiff_t>(length));
    tnlHeapFree(heap, block, 0);
    tnlHeapFree(heap, other, 0);
    EXPECT_EQ(Reserved() - before, kDefaultRegion);
    if (global) {
      tnlFreeGlobalHeap();
    } else {
      tnlHeapDestroy(heap);
    }
    EXPECT_EQ(Reserved(), before);
  }
}

TEST_F(RegionHeap, LargeBlockWhoseGrowthFailsStaysAsItWas) {
  void* block = tnlHeapAllocate(m_heap, 40000, 0);
  void* other = tnlHeapAllocate(m_heap, 40000, 0);
  ASSERT_TRUE(block && other);
  FillPattern(block, 40000, 8);
  const std::string dump = DumpText(m_heap, 100);
  const size_t reserved = ReservedBeyondHead();
  // The single pending failure hits the growth to 200000. Length, contents, reserved total and the
  // region's place in the chain must then be what they were, so anything the attempt changed has
  // to be put back.
  platform::FailNextVirtualMemoryReservations(1);
  EXPECT_EQ(tnlHeapReallocate(m_heap, block, 200000, TNL_HEAP_NO_MESSAGE), nullptr);
  EXPECT_EQ(tnlHeapGetLength(m_heap, block), 40960 - 128);
  EXPECT_TRUE(HasPattern(block, 40000, 8));
  EXPECT_EQ(ReservedBeyondHead(), reserved);
  EXPECT_EQ(DumpText(m_heap, 100), dump) << "the chain keeps its order";
  void* grown = tnlHeapReallocate(m_heap, block, 200000, 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(HasPattern(grown, 40000, 8));
  // 40960 bytes for the other block, and 200000 + 128 rounded up to 49 pages, 200704, for the
  // grown one. The block's old region is gone from the sum.
  EXPECT_EQ(ReservedBeyondHead(), 40960 + 200704u);
}

// ---------------------------------------------------------------------------
// Zero fill and flags
// ---------------------------------------------------------------------------

TEST(RegionHeapFlags, ZeroFillFromTheCallTheHeapOrTheGlobalFlags) {
  HeapSettingsGuard settings;
  // Zero fill can be asked for by the call's argument, at the heap's creation or through the
  // global flags. One of them is enough, and each is tried with the other two clear.
  enum class Source { Call, Heap, Global };
  for (Source source : {Source::Call, Source::Heap, Source::Global}) {
    void* heap = tnlHeapCreate(0, 0, source == Source::Heap ? TNL_HEAP_ZERO_MEMORY : 0u, nullptr);
    ASSERT_NE(heap, nullptr);
    // Dirties the memory that the next request of this size gets back; otherwise the zeros could
    // simply be those of a new region.
    void* dirty = tnlHeapAllocate(heap, 200, 0);
    std::memset(dirty, 0xEE, 200);
    tnlHeapFree(heap, dirty, 0);
    if (source == Source::Global) {
      EXPECT_EQ(tnlHeapSetGlobalFlag(TNL_HEAP_ZERO_MEMORY), TNL_HEAP_ZERO_MEMORY);
    }
    EXPECT_EQ(tnlHeapGetGlobalFlag(), source == Source::Global ? TNL_HEAP_ZERO_MEMORY : 0u);
    void* block = tnlHeapAllocate(heap, 200, source == Source::Call ? TNL_HEAP_ZERO_MEMORY : 0u);
    ASSERT_EQ(block, dirty) << "the same memory again";
    EXPECT_TRUE(AllZero(block, 200)) << "source " << static_cast<int>(source);
    tnlHeapSetGlobalFlag(0);
    tnlHeapDestroy(heap);
  }
}

// A zeroed block of a region just made is not filled, its memory being zero
// already; each case below also reaches the same bytes again after they
// were written, which a skip taken too far would hand out unfilled.
TEST(RegionHeapFlags, ZeroedBlocksOfNewAndReusedRegionsReadZero) {
  HeapSettingsGuard settings;
  auto inside = [](const void* block, const void* area, size_t size) {
    const auto* p = static_cast<const unsigned char*>(block);
    const auto* start = static_cast<const unsigned char*>(area);
    return p >= start && p < start + size;
  };
  {
    SCOPED_TRACE("ordinary regions");
    // 4 KiB regions hold two blocks of 1500 bytes each: the third takes a
    // new region, which stays as the spare once it is empty again.
    void* heap = tnlHeapCreate(4096, 4096, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    void* a = tnlHeapAllocate(heap, 1500, 0);
    void* b = tnlHeapAllocate(heap, 1500, 0);
    void* c = tnlHeapAllocate(heap, 1500, TNL_HEAP_ZERO_MEMORY);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(AllZero(c, 1500)) << "the first block of a new region";
    std::memset(c, 0xEE, 1500);
    // c was the one block in its region, which now becomes the spare. The next allocation gets
    // written memory from a region taken into use again, so here the fill cannot be skipped.
    tnlHeapFree(heap, c, 0);
    void* again = tnlHeapAllocate(heap, 1500, TNL_HEAP_ZERO_MEMORY);
    ASSERT_EQ(again, c) << "the spare region's memory again";
    EXPECT_TRUE(AllZero(again, 1500));
    EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
    tnlHeapDestroy(heap);
  }
  {
    SCOPED_TRACE("large blocks");
    void* heap = tnlHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(heap, nullptr);
    // The region is released with the block in each round and another is reserved, so no round may
    // see the 0xEE bytes of the one before, even if the system gives out the same addresses.
    for (int round = 0; round < 3; ++round) {
      void* block = tnlHeapAllocate(heap, 200000, TNL_HEAP_ZERO_MEMORY);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(AllZero(block, 200000)) << "round " << round;
      std::memset(block, 0xEE, 200000);
      tnlHeapFree(heap, block, 0);
    }
    tnlHeapDestroy(heap);
  }
  {
    SCOPED_TRACE("a child's new region on its parent's used memory");
    // The parent serves blocks below 128 KiB from its 256 KiB head region,
    // where a written block was freed.
    void* parent = tnlHeapCreate(0x40000, 0x40000, 0, nullptr);
    ASSERT_NE(parent, nullptr);
    // 100000 is below half the parent's growth size, 131072, so this block lies in the head region
    // and its space is there for the child's regions to be cut from.
    void* dirty = tnlHeapAllocate(parent, 100000, 0);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xEE, 100000);
    tnlHeapFree(parent, dirty, 0);
    void* child = tnlHeapCreate(4096, 4096, 0, parent);
    ASSERT_NE(child, nullptr);
    void* first = tnlHeapAllocate(child, 3000, TNL_HEAP_ZERO_MEMORY);
    void* second = tnlHeapAllocate(child, 3000, TNL_HEAP_ZERO_MEMORY);  // a second region
    ASSERT_TRUE(first && second);
    // If the child's regions lay elsewhere, the zeros found below would prove nothing. A region
    // obtained from a parent is new to the child, but its memory need not be zero.
    EXPECT_TRUE(inside(first, dirty, 100000) && inside(second, dirty, 100000)) << "on the written bytes";
    EXPECT_TRUE(AllZero(first, 3000));
    EXPECT_TRUE(AllZero(second, 3000));
    tnlHeapDestroy(child);
    tnlHeapDestroy(parent);
  }
  {
    SCOPED_TRACE("the global heap's thread cache");
    // 40 blocks of 4000 bytes outgrow the 64 KiB head region, so refills
    // come from new regions; freed, they stay in the cache and come back
    // written.
    tnlFreeGlobalHeap();
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
      void* block = tnlHeapAllocate(nullptr, 4000, TNL_HEAP_ZERO_MEMORY);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(AllZero(block, 4000)) << "block " << i;
      std::memset(block, 0xEE, 4000);
      blocks.push_back(block);
    }
    for (void* block : blocks) tnlHeapFree(nullptr, block, 0);
    std::vector<void*> again;
    for (int i = 0; i < 40; ++i) {
      void* block = tnlHeapAllocate(nullptr, 4000, TNL_HEAP_ZERO_MEMORY);
      ASSERT_NE(block, nullptr);
      // Shows that the second pass gets written blocks back and no new memory, so the zeros below
      // must come from the fill.
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), block), blocks.end()) << "a cached block";
      EXPECT_TRUE(AllZero(block, 4000)) << "again " << i;
      again.push_back(block);
    }
    for (void* block : again) tnlHeapFree(nullptr, block, 0);
    tnlFreeGlobalHeap();
  }
}

// ---------------------------------------------------------------------------
// Out of memory
// ---------------------------------------------------------------------------

struct HookScript {
  // Handed out one per call, with the last one repeated when they run out. The list must not be
  // empty, as the index is worked out from its size minus one.
  std::vector<int32_t> answers;
  std::vector<int32_t> attempts_seen;
};
// The callback receives nothing but the attempt count, so it finds its script through this
// pointer. The script is a local of the running test, so the callback has to be removed before
// that local goes out of scope.
HookScript* g_hook_script = nullptr;

int32_t ScriptedHook(int32_t attempts) {
  g_hook_script->attempts_seen.push_back(attempts);
  // The attempt is recorded first, so the size is at least 1 and the index starts at 0. With the
  // answers {0, 7} the first call gets index 0, the second index 1, and a third would stay at 1.
  const size_t index = std::min(g_hook_script->attempts_seen.size(), g_hook_script->answers.size()) - 1;
  return g_hook_script->answers[index];
}

TEST(RegionHeapNoMemory, TheCallbackDecidesWhetherToRetry) {
  HeapSettingsGuard settings;
  struct Case {
    int failures;
    std::vector<int32_t> answers;
    bool succeeds;
    std::vector<int32_t> attempts_seen;
  } const cases[] = {
      {1, {0}, true, {0}},        {3, {6}, true, {0, 1, 2}}, {1, {1}, false, {0}},
      {2, {0, 7}, false, {0, 1}}, {1, {-1}, false, {0}},
  };
  // The operations reserve memory in different ways but have to follow the same rule. The answers
  // 0 and 6 ask for another try, while 1, 7 and -1 give up. With three failures and the answer 6,
  // the callback is called with 0, 1 and 2, and the fourth try succeeds.
  enum class Operation { LargeBlock, GrowLargeBlock, NewRegion, CreateHeap };
  for (Operation operation :
       {Operation::LargeBlock, Operation::GrowLargeBlock, Operation::NewRegion, Operation::CreateHeap}) {
    for (const Case& c : cases) {
      void* heap = tnlHeapCreate(4096, 0, 0, nullptr);
      ASSERT_NE(heap, nullptr);
      void* large = operation == Operation::GrowLargeBlock ? tnlHeapAllocate(heap, 40000, 0) : nullptr;
      HookScript script{c.answers, {}};
      g_hook_script = &script;
      EXPECT_EQ(tnlHeapHookNoMemory(ScriptedHook), &ScriptedHook);
      platform::FailNextVirtualMemoryReservations(c.failures);
      test::CapturedTrace trace;
      void* result = nullptr;
      switch (operation) {
        case Operation::LargeBlock:
          result = tnlHeapAllocate(heap, 40000, 0);
          break;
        case Operation::GrowLargeBlock:
          result = tnlHeapReallocate(heap, large, 80000, 0);
          break;
        case Operation::NewRegion:
          result = tnlHeapAllocate(heap, 8000, 0);  // more than the 4 KiB head region holds
          break;
        case Operation::CreateHeap:
          result = tnlHeapCreate(0, 0, 0, nullptr);
          break;
      }
      tnlHeapHookNoMemory(nullptr);
      platform::FailNextVirtualMemoryReservations(0);
      SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(operation) << ", " << c.failures
                                      << " failures");
      EXPECT_EQ(result != nullptr, c.succeeds);
      EXPECT_EQ(script.attempts_seen, c.attempts_seen);
      EXPECT_EQ(trace.Text(), "") << "no question to the user when a callback is set";
      if (operation == Operation::CreateHeap) {
        tnlHeapDestroy(result);
      } else {
        // If growing failed, the old block is still in use and is the one to free. For the other
        // operations large is null, which tnlHeapFree ignores.
        tnlHeapFree(heap, result != nullptr ? result : large, 0);
      }
      EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
      EXPECT_NE(tnlHeapAllocate(heap, 40000, 0), nullptr) << "the heap still grows";
      tnlHeapDestroy(heap);
    }
  }
  g_hook_script = nullptr;
}

TEST(RegionHeapNoMemory, WithoutCallbackTheUserIsAskedUnlessFlagFourSaysNot) {
  HeapSettingsGuard settings;
  const std::string question = reinterpret_cast<const char*>(
      u8"[◆ TNL メモリアロケーション ◆] メモリ確保に失敗しました。\n"
      u8"他のアプリケーションで使用しているメモリを解放してください。\n"
      u8"メモリ確保を再実行しますか？\n");
  enum class NoMessage { Nowhere, InCall, InHeap, InGlobalFlags };
  for (NoMessage where : {NoMessage::Nowhere, NoMessage::InCall, NoMessage::InHeap, NoMessage::InGlobalFlags}) {
    void* heap = tnlHeapCreate(0, 0, where == NoMessage::InHeap ? TNL_HEAP_NO_MESSAGE : 0u, nullptr);
    ASSERT_NE(heap, nullptr);
    tnlHeapSetGlobalFlag(where == NoMessage::InGlobalFlags ? TNL_HEAP_NO_MESSAGE : 0u);
    platform::FailNextVirtualMemoryReservations(1);
    test::CapturedTrace trace;
    // Without a display the question is answered No, so the call fails.
    EXPECT_EQ(tnlHeapAllocate(heap, 40000, where == NoMessage::InCall ? TNL_HEAP_NO_MESSAGE : 0u), nullptr);
    EXPECT_EQ(trace.Text(), where == NoMessage::Nowhere ? question : std::string());
    tnlHeapSetGlobalFlag(0);
    void* block = tnlHeapAllocate(heap, 40000, 0);
    EXPECT_NE(block, nullptr);
    tnlHeapDestroy(heap);
  }
}

// ---------------------------------------------------------------------------
// Parents, chains, dumps, locks
// ---------------------------------------------------------------------------

TEST(RegionHeapParent, AParentOutlivesItsChildren) {
  const size_t before = Reserved();
  void* parent = tnlHeapCreate(0, 0, 0, nullptr);
  ASSERT_NE(parent, nullptr);
  void* child = tnlHeapCreate(0, 0, 0, parent);
  ASSERT_NE(child, nullptr);
  void* small_child = tnlHeapCreate(4096, 4096, 0, parent);
  ASSERT_NE(small_child, nullptr);
  tnlHeapDestroy(parent);
  // The children take their regions from the parent, so its memory has to stay until the last
  // child is gone. The parent's handle therefore still names a working heap after tnlHeapDestroy,
  // which the chain check on it further down relies on.
  const size_t with_children = Reserved();
  EXPECT_GT(with_children, before) << "the children still hold the parent";

  // The children keep growing out of the parent: each needs a second region.
  std::vector<std::pair<void*, void*>> blocks;
  // A 4 KiB region of small_child holds one block of 3000 bytes, so its second and third need new
  // regions. The 40000-byte blocks of child are large ones with regions of their own. Both kinds
  // must still come out of the destroyed parent.
  for (void* heap : {child, small_child}) {
    for (unsigned i = 0; i < 3; ++i) {
      void* block = tnlHeapAllocate(heap, heap == child ? 40000 : 3000, 0);
      ASSERT_NE(block, nullptr);
      FillPattern(block, heap == child ? 40000 : 3000, i);
      blocks.emplace_back(heap, block);
    }
    EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
  }
  EXPECT_EQ(tnlVerifyHeapChain(parent), 0);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_TRUE(HasPattern(blocks[i].second, 40000, i));
    EXPECT_TRUE(HasPattern(blocks[3 + i].second, 3000, i));
  }
  tnlHeapDestroy(child);
  EXPECT_GT(Reserved(), before);
  tnlHeapDestroy(small_child);
  EXPECT_EQ(Reserved(), before) << "the last child took the parent with it";
}

TEST_F(RegionHeap, VerifyHeapChainFindsADamagedChain) {
  // A head region and two large-block regions after it.
  void* first = tnlHeapAllocate(m_heap, 40000, 0);
  void* second = tnlHeapAllocate(m_heap, 40000, 0);
  ASSERT_TRUE(first && second);
  // A heap's handle is the address of its head region, which gives the test access to the links.
  auto* head = static_cast<base::HeapRegion*>(m_heap);
  base::HeapRegion* middle = head->next;
  base::HeapRegion* end = middle->next;
  ASSERT_NE(end, nullptr);
  ASSERT_EQ(end->next, nullptr);
  ASSERT_EQ(tnlVerifyHeapChain(m_heap), 0);

  // field points at the link to damage, so the loop can save it, overwrite it and put it back. The
  // chain has to be whole again after each case, both for the next one and for the destroy in
  // TearDown.
  struct Damage {
    const char* name;
    base::HeapRegion** field;
    base::HeapRegion* wrong;
  } const damages[] = {
      {"successor names itself as previous", &middle->previous, middle},
      {"last names the wrong region", &head->last, middle},
      {"last missing", &head->last, nullptr},
      {"end points back into the chain", &end->next, middle},
      {"region linked to itself", &middle->next, middle},
      {"head has a previous region", &head->previous, end},
  };
  for (const Damage& damage : damages) {
    base::HeapRegion* const saved = *damage.field;
    *damage.field = damage.wrong;
    test::CapturedTrace trace;
    // Two of the cases make the chain circular, so the check must come to an end without reaching
    // a null next.
    EXPECT_EQ(tnlVerifyHeapChain(m_heap), 1) << damage.name;
    EXPECT_NE(trace.Text().find("damaged"), std::string::npos) << damage.name;
    *damage.field = saved;
    EXPECT_EQ(tnlVerifyHeapChain(m_heap), 0) << damage.name;
  }
}

TEST_F(RegionHeap, DumpListsTheBlocksInUse) {
  EXPECT_EQ(DumpText(m_heap, 100), "") << "nothing in use, nothing written";
  auto* eight = static_cast<unsigned char*>(tnlHeapAllocate(m_heap, 0, 0));
  auto* forty = static_cast<unsigned char*>(tnlHeapAllocate(m_heap, 40, 0));
  void* freed = tnlHeapAllocate(m_heap, 16, 0);
  auto* large = static_cast<unsigned char*>(tnlHeapAllocate(m_heap, 40000, 0));
  ASSERT_TRUE(eight && forty && freed && large);
  tnlHeapFree(m_heap, freed, 0);
  std::memset(eight, 0xAB, 8);
  for (int i = 0; i < 40; ++i) forty[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 16; ++i) large[i] = static_cast<unsigned char>(0xF0 + i);

  // Regions in chain order, blocks in address order within each; an 8-byte
  // block shows its 8 bytes only.
  const std::string lines = DumpLine(forty, 40) + DumpLine(eight, 8) + DumpLine(large, 40960 - 128);
  EXPECT_EQ(DumpText(m_heap, 100), kDumpBanner + lines);
  // The limit counts blocks over the whole heap: the head region uses up both lines and the large
  // block's region is not reached. A limit of 0 leaves out the banner as well.
  EXPECT_EQ(DumpText(m_heap, 2), kDumpBanner + DumpLine(forty, 40) + DumpLine(eight, 8));
  EXPECT_EQ(DumpText(m_heap, 0), "");
  // A byte shown takes three characters, so eight fewer make 24, and the size 8 has one digit
  // where 40 has two.
  EXPECT_EQ(DumpLine(eight, 8).size(), DumpLine(forty, 40).size() - 8 * 3 - 1) << "8 bytes shown, not 16";
}

TEST_F(RegionHeap, LockKeepsOtherThreadsOut) {
  tnlHeapLock(m_heap);
  tnlHeapLock(m_heap);  // the owner may enter again
  void* own = tnlHeapAllocate(m_heap, 32, 0);
  EXPECT_NE(own, nullptr);
  std::atomic<bool> allocated{false};
  std::thread other([&] {
    void* block = tnlHeapAllocate(m_heap, 32, 0);
    allocated = block != nullptr;
    tnlHeapFree(m_heap, block, 0);
  });
  // Gives the other thread time to get through if the lock did not hold it. A heap that locks
  // properly passes this check however the threads are scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(allocated);
  tnlHeapUnlock(m_heap);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(allocated) << "still held once";
  tnlHeapUnlock(m_heap);
  other.join();
  EXPECT_TRUE(allocated);
  tnlHeapFree(m_heap, own, 0);
}

TEST(RegionHeapThreads, MixedOperationsFromEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  constexpr size_t kSlots = 64;
  const size_t before = Reserved();
  void* heap = tnlHeapCreate(0, 0, 0, nullptr);
  ASSERT_NE(heap, nullptr);
  std::atomic<int> faults{0};
  std::barrier start(kThreads);
  auto work = [&](unsigned thread_index) {
    std::mt19937 random(thread_index + 1);
    struct Slot {
      void* block = nullptr;
      size_t size = 0;
      unsigned seed = 0;
    } slots[kSlots];
    // Patterns cover the whole of small blocks and both ends of large ones.
    auto fill = [](const Slot& slot) {
      // Above 128 bytes the first 64 carry the slot's seed and the last 64 the seed after it. The
      // two ends cannot overlap, since 129 is the smallest such size.
      if (slot.size <= 128) {
        FillPattern(slot.block, slot.size, slot.seed);
        return;
      }
      FillPattern(slot.block, 64, slot.seed);
      FillPattern(static_cast<unsigned char*>(slot.block) + slot.size - 64, 64, slot.seed + 1);
    };
    auto intact = [](const Slot& slot) {
      if (slot.size <= 128) return HasPattern(slot.block, slot.size, slot.seed);
      return HasPattern(slot.block, 64, slot.seed) &&
             HasPattern(static_cast<const unsigned char*>(slot.block) + slot.size - 64, 64, slot.seed + 1);
    };
    start.arrive_and_wait();
    for (int step = 0; step < kSteps; ++step) {
      Slot& slot = slots[random() % kSlots];
      const unsigned choice = random() % 16;
      // One request in sixteen is 20000 to 49999 bytes, which falls on both sides of the 32 KiB
      // bound for regions of their own. The others are 8 to 256 bytes.
      const size_t size = choice == 0 ? 20000 + random() % 30000 : 8 + random() % 249;
      // The pattern depends on the seed modulo 256. Neighbouring threads are 1000003 apart, which
      // is 67 modulo 256, so at the same step the eight threads write different patterns.
      const unsigned seed = thread_index * 1000003u + static_cast<unsigned>(step);
      if (slot.block == nullptr) {
        slot = {tnlHeapAllocate(heap, size, 0), size, seed};
        if (slot.block == nullptr) {
          ++faults;
          continue;
        }
        fill(slot);
      } else if (choice < 6) {
        if (!intact(slot)) ++faults;
        void* moved = tnlHeapReallocate(heap, slot.block, size, 0);
        if (moved == nullptr) {
          // A failed reallocation leaves the old block valid, so the slot stays as it is and is
          // checked again later.
          ++faults;
          continue;
        }
        slot.block = moved;
        // Compares up to the smaller of the two sizes and at most 64 bytes. In a large block just
        // the first 64 carry this seed, and the copied tail pattern no longer sits at the end of
        // the block.
        if (!HasPattern(moved, std::min<size_t>({size, slot.size, 64}), slot.seed)) ++faults;
        slot.size = size;
        slot.seed = seed;
        fill(slot);
      } else {
        if (!intact(slot)) ++faults;
        tnlHeapFree(heap, slot.block, 0);
        slot.block = nullptr;
      }
    }
    for (Slot& slot : slots) {
      if (slot.block == nullptr) continue;
      if (!intact(slot)) ++faults;
      tnlHeapFree(heap, slot.block, 0);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(tnlVerifyHeapChain(heap), 0);
  EXPECT_EQ(DumpText(heap, 100), "") << "every block was freed";
  EXPECT_LE(Reserved() - before, 2 * kDefaultRegion) << "the head region and at most one spare";
  tnlHeapDestroy(heap);
  EXPECT_EQ(Reserved(), before);
}

TEST(RegionHeapNoLock, HeapWithoutLockServesOneThread) {
  void* heap = tnlHeapCreate(0, 0, TNL_HEAP_NO_LOCK, nullptr);
  ASSERT_NE(heap, nullptr);
  tnlHeapLock(heap);  // nothing to take
  void* block = tnlHeapAllocate(heap, 100, 0);
  ASSERT_NE(block, nullptr);
  block = tnlHeapReallocate(heap, block, 50000, 0);
  ASSERT_NE(block, nullptr);
  tnlHeapUnlock(heap);
  tnlHeapFree(heap, block, 0);
  EXPECT_EQ(DumpText(heap, 100), "");
  tnlHeapDestroy(heap);
}

// ---------------------------------------------------------------------------
// The global heap
// ---------------------------------------------------------------------------

TEST(GlobalHeap, FirstUseFromManyThreadsCreatesOneHeap) {
  constexpr int kThreads = 8;
  // Each round starts without a global heap, so the threads race to create it twenty times. Even
  // ones ask for the handle, while odd ones allocate from a null heap first; both ways must lead
  // to the same heap.
  for (int round = 0; round < 20; ++round) {
    tnlFreeGlobalHeap();
    const size_t before = Reserved();
    std::barrier start(kThreads);
    std::vector<void*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (i % 2 == 0) {
          seen[static_cast<size_t>(i)] = tnlGetGlobalHeap();
        } else {
          void* block = tnlHeapAllocate(nullptr, 16, 0);
          tnlHeapFree(nullptr, block, 0);
          seen[static_cast<size_t>(i)] = tnlGetGlobalHeap();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (void* heap : seen) ASSERT_EQ(heap, seen[0]) << "round " << round;
    // A second heap made by a thread that lost the race would add another 64 KiB if it were not
    // given back.
    ASSERT_EQ(Reserved() - before, kDefaultRegion) << "round " << round << ": more than one heap was made";
  }
  tnlFreeGlobalHeap();
}

TEST(GlobalHeap, FreeDumpsWhatIsLeftAndForgetsTheHeap) {
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  auto* leaked = static_cast<unsigned char*>(tnlHeapAllocate(nullptr, 24, 0));
  ASSERT_NE(leaked, nullptr);
  std::memset(leaked, 0x11, 24);
  EXPECT_EQ(Reserved() - before, kDefaultRegion);
  const std::string leak_dump = kDumpBanner + DumpLine(leaked, 24);
  {
    test::CapturedTrace trace;
    tnlFreeGlobalHeap();
    EXPECT_EQ(trace.Text(), leak_dump);
  }
  EXPECT_EQ(Reserved(), before);
  {
    test::CapturedTrace trace;
    tnlFreeGlobalHeap();  // none left: nothing happens
    tnlHeapDump(nullptr, 100);
    EXPECT_EQ(trace.Text(), "");
  }
  EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);

  // Destroying the global heap directly forgets it too; the next use makes
  // a new one.
  void* heap = tnlGetGlobalHeap();
  ASSERT_NE(heap, nullptr);
  // The heap has to notice here that it is the global one; otherwise the next call with a null
  // heap would work on a released region.
  tnlHeapDestroy(heap);
  EXPECT_EQ(Reserved(), before);
  void* block = tnlHeapAllocate(nullptr, 8, 0);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(Reserved() - before, kDefaultRegion);
  tnlHeapFree(nullptr, block, 0);
  tnlFreeGlobalHeap();
}

void* g_block_from_callback = nullptr;

// Runs while the global heap is still being made. The allocation needs that heap too and so
// creates it; returning 0 then asks the interrupted attempt to go on.
int32_t AllocateFromTheGlobalHeapAndRetry(int32_t) {
  g_block_from_callback = tnlHeapAllocate(nullptr, 48, 0);
  return 0;
}

TEST(GlobalHeap, CallbackUsingTheGlobalHeapWhileItIsMade) {
  HeapSettingsGuard settings;
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  tnlHeapHookNoMemory(AllocateFromTheGlobalHeapAndRetry);
  // The first attempt uses up the one failure, so the nested creation in the callback succeeds.
  // When the outer attempt resumes, a global heap already exists and has to be the one returned. A
  // second one would show as another 64 KiB in the reserved total.
  platform::FailNextVirtualMemoryReservations(1);
  void* heap = tnlGetGlobalHeap();
  tnlHeapHookNoMemory(nullptr);
  ASSERT_NE(heap, nullptr);
  ASSERT_NE(g_block_from_callback, nullptr);
  EXPECT_EQ(tnlHeapGetLength(heap, g_block_from_callback), 48);
  EXPECT_EQ(Reserved() - before, kDefaultRegion) << "one global heap, the one the callback made";
  EXPECT_EQ(tnlGetGlobalHeap(), heap);
  tnlHeapFree(nullptr, g_block_from_callback, 0);
  tnlFreeGlobalHeap();
  EXPECT_EQ(Reserved(), before);
}

TEST(GlobalHeap, ChildOfTheGlobalHeapKeepsItAliveAfterFree) {
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  // The child's 4 KiB region is cut from the global heap's head region, so the reserved total
  // stays at 64 KiB for as long as the child lives.
  void* child = tnlHeapCreate(4096, 4096, 0, tnlGetGlobalHeap());
  ASSERT_NE(child, nullptr);
  tnlFreeGlobalHeap();
  void* block = tnlHeapAllocate(child, 3000, 0);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 3000);
  EXPECT_EQ(Reserved() - before, kDefaultRegion) << "the old global heap lives on for its child";
  tnlHeapDestroy(child);
  EXPECT_EQ(Reserved(), before);
}

// ---------------------------------------------------------------------------
// The global heap's thread caches
// ---------------------------------------------------------------------------

size_t Rounded(size_t size) { return size == 0 ? 8 : (size + 7) & ~size_t{7}; }

// Blocks a thread frees stay with it for reuse; to every caller they are
// freed blocks all the same.
TEST(GlobalHeapCache, CachedBlocksCountAsFreed) {
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  // These round to 8, 16, 24, 104, 512 and 4096, so no two of the freed blocks have the same size.
  const size_t sizes[] = {0, 13, 24, 100, 512, 4096};
  std::vector<void*> freed;
  for (size_t size : sizes) {
    void* block = tnlHeapAllocate(nullptr, size, 0);
    ASSERT_NE(block, nullptr) << size;
    FillPattern(block, size, 1);
    freed.push_back(block);
  }
  for (void* block : freed) tnlHeapFree(nullptr, block, 0);
  EXPECT_EQ(DumpText(nullptr, 100), "") << "nothing is in use";
  for (void* block : freed) {
    EXPECT_EQ(tnlHeapGetLength(nullptr, block), -1);
    EXPECT_EQ(tnlHeapReallocate(nullptr, block, 64, 0), nullptr);
    tnlHeapFree(nullptr, block, 0);  // a second free changes nothing
  }
  // A block cached twice would now be handed out twice.
  std::set<void*> seen;
  std::vector<void*> live;
  for (size_t size : sizes) {
    for (unsigned i = 0; i < 8; ++i) {
      void* block = tnlHeapAllocate(nullptr, size, 0);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(seen.insert(block).second) << "block handed out twice, size " << size;
      EXPECT_EQ(tnlHeapGetLength(nullptr, block), static_cast<ptrdiff_t>(Rounded(size)));
      FillPattern(block, Rounded(size), i);
      live.push_back(block);
    }
  }
  // live holds eight blocks for each entry of sizes, so block i has size sizes[i / 8] and seed i %
  // 8. Block 11, for example, is the fourth 13-byte request and has seed 3.
  for (size_t i = 0; i < live.size(); ++i) EXPECT_TRUE(HasPattern(live[i], Rounded(sizes[i / 8]), i % 8));
  for (void* block : live) tnlHeapFree(nullptr, block, 0);
  EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
  tnlFreeGlobalHeap();
  EXPECT_EQ(Reserved(), before);
}

TEST(GlobalHeapCache, ZeroFillAppliesToCachedBlocks) {
  HeapSettingsGuard settings;
  enum class Source { Call, Global };
  for (Source source : {Source::Call, Source::Global}) {
    tnlFreeGlobalHeap();
    void* dirty = tnlHeapAllocate(nullptr, 200, 0);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xEE, 200);
    tnlHeapFree(nullptr, dirty, 0);
    if (source == Source::Global) tnlHeapSetGlobalFlag(TNL_HEAP_ZERO_MEMORY);
    void* block = tnlHeapAllocate(nullptr, 200, source == Source::Call ? TNL_HEAP_ZERO_MEMORY : 0u);
    tnlHeapSetGlobalFlag(0);
    ASSERT_EQ(block, dirty) << "the cached block again";
    EXPECT_TRUE(AllZero(block, 200)) << "source " << static_cast<int>(source);
    tnlHeapFree(nullptr, block, 0);
    tnlFreeGlobalHeap();
  }
}

// A block of another heap freed or reallocated through the global heap is
// no block of it: ignored, and never handed out by the global heap.
TEST(GlobalHeapCache, BlocksOfAnotherHeapAreNotTaken) {
  tnlFreeGlobalHeap();
  void* heap = tnlHeapCreate(0, 0, 0, nullptr);
  ASSERT_NE(heap, nullptr);
  // b lies between a and c, so it is no neighbour of its region's first
  // block (which would name the region directly).
  void* a = tnlHeapAllocate(heap, 64, 0);
  void* b = tnlHeapAllocate(heap, 64, 0);
  void* c = tnlHeapAllocate(heap, 64, 0);
  ASSERT_TRUE(a && b && c);
  FillPattern(b, 64, 7);
  ASSERT_NE(tnlGetGlobalHeap(), nullptr);
  // A null heap and the handle name the same heap, and both ways in must find out that the block
  // is not theirs before taking it.
  tnlHeapFree(nullptr, b, 0);
  tnlHeapFree(tnlGetGlobalHeap(), b, 0);
  EXPECT_EQ(tnlHeapReallocate(nullptr, b, 128, 0), nullptr);
  EXPECT_EQ(tnlHeapGetLength(heap, b), 64);
  EXPECT_NE(DumpText(heap, 100).find(DumpLine(b, 64)), std::string::npos) << "still in use in its own heap";
  std::vector<void*> global_blocks;
  // If one of the frees had put b into the cache, one of these requests for the same size would
  // get it.
  for (int i = 0; i < 200; ++i) {
    void* block = tnlHeapAllocate(nullptr, 64, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, b);
    global_blocks.push_back(block);
  }
  EXPECT_TRUE(HasPattern(b, 64, 7));
  for (void* block : global_blocks) tnlHeapFree(nullptr, block, 0);
  tnlHeapDestroy(heap);
  tnlFreeGlobalHeap();
}

// Reallocation decides without the lock where the neighbour leaves one
// answer, and with it where a free neighbour may give or take room.
TEST(GlobalHeapCache, ReallocateByTheNeighbour) {
  constexpr size_t kAnchor = 6000;  // beyond the cache: the first block taken is its region's last
  // What follows the block in memory. In front of a block in use it stays on shrinking and moves
  // once its rounded size has to grow. As the last of its region it moves when the new size is
  // 4096 or less. In front of a free block the boundary between the two can shift.
  enum class Place { BeforeABlockInUse, LastOfItsRegion, BeforeAFreeBlock };
  struct Case {
    Place place;
    // From 5000 to 6000 a block takes 1000 bytes of the free 6000-byte one behind it, less than
    // half, so the length is exactly 6000. From 5000 to 4500 it gives its end away and keeps 4504.
    // From 300 to 100 in front of a block in use it keeps 304.
    size_t size, new_size;
    bool moves;
    ptrdiff_t length;
  } const cases[] = {
      {Place::BeforeABlockInUse, 100, 104, false, 104},  // the same rounded size
      {Place::BeforeABlockInUse, 100, 300, true, 304},
      {Place::BeforeABlockInUse, 300, 100, false, 304},
      {Place::BeforeABlockInUse, 1000, 4000, true, 4000},
      {Place::BeforeABlockInUse, 4000, 6000, true, 6000},
      {Place::BeforeABlockInUse, 5000, 1000, false, 5000},
      {Place::LastOfItsRegion, kAnchor, 200, true, 200},
      {Place::LastOfItsRegion, kAnchor, 5000, false, static_cast<ptrdiff_t>(kAnchor)},
      {Place::BeforeAFreeBlock, 5000, 6000, false, 6000},  // grows into it
      {Place::BeforeAFreeBlock, 5000, 4500, false, 4504},  // gives it the cut-off end
  };
  for (const Case& c : cases) {
    tnlFreeGlobalHeap();
    const size_t before = Reserved();
    void* anchor = tnlHeapAllocate(nullptr, kAnchor, 0);
    ASSERT_NE(anchor, nullptr);
    void* block = c.place == Place::LastOfItsRegion ? anchor : tnlHeapAllocate(nullptr, c.size, 0);
    ASSERT_NE(block, nullptr);
    if (c.place == Place::BeforeAFreeBlock) tnlHeapFree(nullptr, anchor, 0);
    FillPattern(block, c.size, 4);
    const auto old_length = static_cast<size_t>(tnlHeapGetLength(nullptr, block));
    void* result = tnlHeapReallocate(nullptr, block, c.new_size, TNL_HEAP_ZERO_MEMORY);
    SCOPED_TRACE(testing::Message() << "place " << static_cast<int>(c.place) << ", " << c.size << " to "
                                    << c.new_size);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result != block, c.moves);
    if (c.moves) {
      EXPECT_EQ(tnlHeapGetLength(nullptr, block), -1) << "the old block is freed";
    }
    EXPECT_EQ(tnlHeapGetLength(nullptr, result), c.length);
    EXPECT_TRUE(HasPattern(result, std::min(c.size, c.new_size), 4));
    // After growth the bytes from the old length on must be zero; those between the old request
    // and its rounding, 100 to 104, are not covered. After shrinking the zeros start at the new
    // size: 300 to 100 clears bytes 100 to 304.
    const size_t zero_from = c.new_size > c.size ? old_length : c.new_size;
    EXPECT_TRUE(AllZero(static_cast<unsigned char*>(result) + zero_from, static_cast<size_t>(c.length) - zero_from));
    EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
    tnlHeapFree(nullptr, result, 0);
    if (c.place == Place::BeforeABlockInUse) tnlHeapFree(nullptr, anchor, 0);
    EXPECT_EQ(DumpText(nullptr, 100), "");
    tnlFreeGlobalHeap();
    EXPECT_EQ(Reserved(), before);
  }
}

// Blocks of mixed sizes that fill region after region: where the newest
// region has less room left than a refill's batch, the batch is cut to what
// it holds. Every block stays whole and apart, and all of it goes back.
TEST(GlobalHeapCache, RefillsAtTheEndOfARegion) {
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  // One round of the six sizes comes to 1408 bytes, and the 1000 rounds below to 1408000, about
  // 21.5 regions of 64 KiB. That is why more than 20 regions can be expected.
  const size_t sizes[] = {8, 56, 120, 200, 1000, 24};
  std::vector<void*> blocks;
  std::set<void*> seen;
  for (unsigned i = 0; i < 6000; ++i) {
    const size_t size = sizes[i % std::size(sizes)];
    void* block = tnlHeapAllocate(nullptr, size, 0);
    ASSERT_NE(block, nullptr) << i;
    ASSERT_TRUE(seen.insert(block).second) << "block handed out twice, " << i;
    FillPattern(block, size, i);
    blocks.push_back(block);
  }
  EXPECT_GT(Reserved() - before, 20 * kDefaultRegion) << "the blocks fill many regions";
  for (unsigned i = 0; i < blocks.size(); ++i) {
    ASSERT_TRUE(HasPattern(blocks[i], sizes[i % std::size(sizes)], i)) << i;
    EXPECT_EQ(tnlHeapGetLength(nullptr, blocks[i]), static_cast<ptrdiff_t>(Rounded(sizes[i % std::size(sizes)])));
  }
  EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
  // Frees the blocks out of their allocation order, so that neighbours become free at different
  // times. The fixed seed gives the same order on each run with the same library.
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));
  for (void* block : blocks) tnlHeapFree(nullptr, block, 0);
  EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
  EXPECT_EQ(DumpText(nullptr, 100), "");
  tnlFreeGlobalHeap();
  EXPECT_EQ(Reserved(), before);
}

TEST(GlobalHeapCache, RunningOutOfMemoryWhileRefilling) {
  HeapSettingsGuard settings;
  // Blocks of 2000 bytes are taken one at a time; the 64 KiB head region
  // holds 32 of them, so the 33rd needs a new region.
  struct Case {
    // With 8 bytes of bookkeeping a block takes 2008 bytes: 32 of them are 64256, while 33 would
    // be 66264, more than the 65536 of the region.
    int32_t answer;
    bool succeeds;
  } const cases[] = {{0, true}, {1, false}};
  for (const Case& c : cases) {
    tnlFreeGlobalHeap();
    // Made before the failure is armed, so that the failing reservation is the one for the second
    // region and not the one for the heap itself.
    ASSERT_NE(tnlGetGlobalHeap(), nullptr);
    HookScript script{{c.answer}, {}};
    g_hook_script = &script;
    tnlHeapHookNoMemory(ScriptedHook);
    platform::FailNextVirtualMemoryReservations(1);
    std::vector<void*> blocks;
    bool failed = false;
    for (int i = 0; i < 40 && !failed; ++i) {
      void* block = tnlHeapAllocate(nullptr, 2000, 0);
      if (block == nullptr) {
        failed = true;
      } else {
        blocks.push_back(block);
      }
    }
    tnlHeapHookNoMemory(nullptr);
    platform::FailNextVirtualMemoryReservations(0);
    SCOPED_TRACE(testing::Message() << "answer " << c.answer);
    EXPECT_EQ(failed, !c.succeeds);
    EXPECT_EQ(blocks.size(), c.succeeds ? 40u : 32u);
    // The callback is asked once and told 0 in both cases. On the answer 0 the second try succeeds
    // and the loop gets its 40 blocks; on 1 the 33rd request fails.
    EXPECT_EQ(script.attempts_seen, std::vector<int32_t>{0});
    void* more = tnlHeapAllocate(nullptr, 2000, 0);
    EXPECT_NE(more, nullptr) << "the heap still grows";
    blocks.push_back(more);
    for (void* block : blocks) tnlHeapFree(nullptr, block, 0);
    EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
    tnlFreeGlobalHeap();
  }
  g_hook_script = nullptr;
}

TEST(GlobalHeapCache, AThreadGivesItsBlocksBackWhenItEnds) {
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  size_t reserved_while_cached = 0;
  std::thread worker([&] {
    std::vector<void*> blocks;
    // 2000 blocks of 200 bytes plus 8 of bookkeeping are 416000 bytes, more than six regions. The
    // total is read inside the thread, because the cache gives its blocks back when the thread
    // ends.
    for (unsigned i = 0; i < 2000; ++i) {
      void* block = tnlHeapAllocate(nullptr, 200, 0);
      ASSERT_NE(block, nullptr);
      FillPattern(block, 200, i);
      blocks.push_back(block);
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));
    for (void* block : blocks) tnlHeapFree(nullptr, block, 0);
    reserved_while_cached = Reserved() - before;
  });
  worker.join();
  EXPECT_GT(reserved_while_cached, 2 * kDefaultRegion) << "the thread's cache held blocks in several regions";
  EXPECT_EQ(DumpText(nullptr, 100), "");
  EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
  EXPECT_LE(Reserved() - before, 2 * kDefaultRegion) << "the head region and at most one spare";
  tnlFreeGlobalHeap();
  EXPECT_EQ(Reserved(), before);
}

// Another thread's cache still holds blocks of a global heap that is then
// freed (or destroyed); it must not hand them out from the next one.
TEST(GlobalHeapCache, ACacheForgetsAGlobalHeapThatIsGone) {
  enum class End { FreeGlobalHeap, DestroyIt };
  for (End end : {End::FreeGlobalHeap, End::DestroyIt}) {
    tnlFreeGlobalHeap();
    const size_t before = Reserved();
    // Two meetings keep the threads in step. At the first the worker's cache holds freed blocks of
    // the old heap, and the worker then waits while the main thread ends that heap. After the
    // second it allocates again, with the same cache.
    std::barrier step(2);
    std::string dump, expected_dump;
    std::thread worker([&] {
      std::vector<void*> blocks;
      for (unsigned i = 0; i < 32; ++i) blocks.push_back(tnlHeapAllocate(nullptr, 48, 0));
      for (void* block : blocks) tnlHeapFree(nullptr, block, 0);
      step.arrive_and_wait();  // the heap goes
      step.arrive_and_wait();
      std::vector<void*> fresh;
      for (unsigned i = 0; i < 32; ++i) {
        void* block = tnlHeapAllocate(nullptr, 48, 0);
        if (block == nullptr) return;
        FillPattern(block, 48, i);
        fresh.push_back(block);
      }
      dump = DumpText(nullptr, 100);
      // The dump lists a region's blocks by address, which need not be the order they were handed
      // out in. The 32 blocks of 48 bytes fit into one region, so sorting them predicts the whole
      // text.
      std::sort(fresh.begin(), fresh.end());
      expected_dump = kDumpBanner;
      for (void* block : fresh) expected_dump += DumpLine(block, 48);
      for (void* block : fresh) tnlHeapFree(nullptr, block, 0);
    });
    step.arrive_and_wait();
    if (end == End::FreeGlobalHeap) {
      tnlFreeGlobalHeap();
    } else {
      tnlHeapDestroy(tnlGetGlobalHeap());
    }
    EXPECT_EQ(Reserved(), before) << "the heap's memory is gone";
    step.arrive_and_wait();
    worker.join();
    SCOPED_TRACE(testing::Message() << "end " << static_cast<int>(end));
    EXPECT_EQ(dump, expected_dump) << "the blocks are the new heap's";
    EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
    tnlFreeGlobalHeap();
    EXPECT_EQ(Reserved(), before);
  }
}

// Patterns cover a small block whole and a large one at both ends.
struct PatternedBlock {
  void* block = nullptr;
  size_t size = 0;
  unsigned seed = 0;

  void Fill() const {
    if (size <= 128) return FillPattern(block, size, seed);
    FillPattern(block, 64, seed);
    FillPattern(static_cast<unsigned char*>(block) + size - 64, 64, seed + 1);
  }
  // Asks for the length first: a freed block gives -1, and one that was cut too short gives less
  // than size. The comparison is signed, so -1 does not turn into a large number. The length is
  // asked of the global heap, so blocks of other heaps would fail here.
  bool Intact() const {
    if (tnlHeapGetLength(nullptr, block) < static_cast<ptrdiff_t>(size)) return false;
    if (size <= 128) return HasPattern(block, size, seed);
    return HasPattern(block, 64, seed) &&
           HasPattern(static_cast<const unsigned char*>(block) + size - 64, 64, seed + 1);
  }
};

// Threads allocate, grow, shrink and free blocks of every cached size and
// beyond, through a null heap and the global heap's handle, and pass blocks
// to each other through a mailbox, so that blocks end in other threads'
// caches; what a thread holds at its end goes to the mailbox too.
TEST(GlobalHeapCache, MixedOperationsFromEightThreadsPassingBlocks) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  constexpr size_t kSlots = 64;
  tnlFreeGlobalHeap();
  const size_t before = Reserved();
  void* const global = tnlGetGlobalHeap();
  ASSERT_NE(global, nullptr);
  std::mutex mailbox_lock;
  std::vector<PatternedBlock> mailbox;
  std::atomic<int> faults{0};
  // Checks the block on the sender's side and then gives it up. The copy in the mailbox owns it
  // from then on, and clearing the slot keeps this thread from freeing it as well. The mutex also
  // makes the sender's pattern visible to the thread that takes the block out.
  auto post = [&](PatternedBlock& slot) {
    if (!slot.Intact()) ++faults;
    std::lock_guard lock(mailbox_lock);
    mailbox.push_back(slot);
    slot.block = nullptr;
  };
  std::barrier start(kThreads);
  auto work = [&](unsigned thread_index) {
    std::mt19937 random(thread_index + 11);
    PatternedBlock slots[kSlots];
    // Even threads pass null and odd ones the handle of the same heap, so passed blocks can be
    // allocated through one form and freed through the other.
    void* const heap = thread_index % 2 == 0 ? nullptr : global;
    start.arrive_and_wait();
    for (int step = 0; step < kSteps; ++step) {
      PatternedBlock& slot = slots[random() % kSlots];
      const unsigned choice = random() % 16;
      // Choice 0 gives 5000 to 44999 bytes, choices 1 to 3 give 1 to 4096, and the others 1 to
      // 300.
      const size_t size = choice == 0 ? 5000 + random() % 40000 : 1 + random() % (choice < 4 ? 4096 : 300);
      const unsigned seed = thread_index * 1000003u + static_cast<unsigned>(step);
      if (slot.block != nullptr) {
        // For a filled slot, 0 to 5 reallocate, 6 to 8 post the block and 9 to 15 free it. For an
        // empty slot, 15 takes a block from the mailbox if there is one; otherwise a new block is
        // allocated.
        if (choice >= 6 && choice < 9) {
          post(slot);
          continue;
        }
        if (!slot.Intact()) ++faults;
        if (choice >= 9) {
          tnlHeapFree(heap, slot.block, 0);
          slot.block = nullptr;
          continue;
        }
        void* moved = tnlHeapReallocate(heap, slot.block, size, 0);
        if (moved == nullptr) {
          ++faults;
          continue;
        }
        if (!HasPattern(moved, std::min<size_t>({size, slot.size, 64}), slot.seed)) ++faults;
        slot = {moved, size, seed};
      } else {
        // Covers just the look into the mailbox. Both paths release it before the pattern check or
        // the allocation, so threads do not queue here for heap calls.
        std::unique_lock lock(mailbox_lock);
        if (choice == 15 && !mailbox.empty()) {
          slot = mailbox.back();
          mailbox.pop_back();
          lock.unlock();
          if (!slot.Intact()) ++faults;
          continue;
        }
        lock.unlock();
        slot = {tnlHeapAllocate(heap, size, 0), size, seed};
        if (slot.block == nullptr) {
          ++faults;
          continue;
        }
      }
      slot.Fill();
    }
    for (PatternedBlock& slot : slots) {
      if (slot.block != nullptr) post(slot);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
  // The threads that allocated these are gone.
  for (const PatternedBlock& passed : mailbox) {
    // The caches of these threads no longer exist, so neither the length nor the free may depend
    // on the thread that allocated the block.
    if (!passed.Intact()) ++faults;
    tnlHeapFree(nullptr, passed.block, 0);
  }
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(tnlVerifyHeapChain(nullptr), 0);
  EXPECT_EQ(DumpText(nullptr, 100), "") << "every block was freed";
  tnlFreeGlobalHeap();
  EXPECT_EQ(Reserved(), before);
}

}  // namespace
