#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "platform/virtual_memory.h"

namespace {

size_t Reserved() { return platform::ReservedVirtualMemoryBytes(); }

unsigned char* Allocate(void* heap, size_t size) {
  return static_cast<unsigned char*>(tnlStackHeapAllocate(heap, size));
}

class StackHeap : public testing::Test {
 protected:
  void SetUp() override { m_reserved_before = Reserved(); }
  void TearDown() override {
    platform::FailNextVirtualMemoryReservations(0);
    EXPECT_EQ(Reserved(), m_reserved_before) << "a stack heap left memory reserved";
  }
  size_t ReservedNow() const { return Reserved() - m_reserved_before; }

  size_t m_reserved_before = 0;
};

TEST_F(StackHeap, DefaultFirstBlockServes4094AllocationsOf16Bytes) {
  void* heap = tnlStackHeapCreate(0, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(ReservedNow(), 0x10000u);
  unsigned char* first = Allocate(heap, 16);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  for (size_t i = 1; i < 4094; ++i) ASSERT_EQ(Allocate(heap, 16), first + 16 * i) << i;
  std::memset(first, 0x3C, 4094 * 16);
  EXPECT_EQ(ReservedNow(), 0x10000u);

  unsigned char* chained = Allocate(heap, 16);
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(ReservedNow(), 0x20000u) << "a second block of the growth size";
  EXPECT_TRUE(chained < first || chained >= first + 4094 * 16);
  // The first block is no longer current: rewinding into it is ignored.
  tnlStackHeapLeave(heap, first + 16);
  EXPECT_EQ(Allocate(heap, 16), chained + 16);
  tnlStackHeapDestroy(heap);
}

TEST_F(StackHeap, LeaveRewindsOnlyWithinTheUsedPartOfTheCurrentBlock) {
  struct Case {
    const char* name;
    ptrdiff_t target;  // offset from the first allocation
    ptrdiff_t next;    // offset of the next allocation afterwards
  } const cases[] = {
      {"an earlier allocation", 16, 16}, {"the start of the data area", 0, 0}, {"the current top", 48, 48},
      {"not a multiple of 16", 24, 48},  {"beyond the used part", 64, 48},     {"before the data area", -16, 48},
  };
  for (const Case& c : cases) {
    void* heap = tnlStackHeapCreate(4096, 4096);
    ASSERT_NE(heap, nullptr);
    unsigned char* start = Allocate(heap, 16);
    Allocate(heap, 16);
    Allocate(heap, 16);
    tnlStackHeapLeave(heap, start + c.target);
    EXPECT_EQ(Allocate(heap, 16), start + c.next) << c.name;
    tnlStackHeapDestroy(heap);
  }
}

TEST_F(StackHeap, SizesRoundUpToSixteen) {
  void* heap = tnlStackHeapCreate(0, 0);
  ASSERT_NE(heap, nullptr);
  unsigned char* a = Allocate(heap, 1);
  unsigned char* b = Allocate(heap, 17);
  unsigned char* c = Allocate(heap, 0);
  unsigned char* d = Allocate(heap, 16);
  unsigned char* e = Allocate(heap, 8);
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(c - b, 32);
  EXPECT_EQ(d - c, 0) << "nothing taken for 0 bytes";
  EXPECT_EQ(e - d, 16);
  tnlStackHeapDestroy(heap);
}

TEST_F(StackHeap, RequestLargerThanTheGrowthGetsABlockOfItsOwnSize) {
  void* heap = tnlStackHeapCreate(4096, 4096);
  ASSERT_NE(heap, nullptr);
  unsigned char* large = Allocate(heap, 10000);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(ReservedNow(), 4096u + 12288u) << "10000 + 32 bytes rounded up to pages";
  std::memset(large, 0x7E, 10000);
  unsigned char* after = Allocate(heap, 16);
  EXPECT_EQ(after, large + 10000) << "the rest of that block serves what follows";
  tnlStackHeapDestroy(heap);
}

TEST_F(StackHeap, FreeKeepsOnlyTheFirstBlockEmpty) {
  void* heap = tnlStackHeapCreate(4096, 4096);
  ASSERT_NE(heap, nullptr);
  unsigned char* first = Allocate(heap, 100);
  for (int i = 0; i < 5; ++i) ASSERT_NE(Allocate(heap, 4000), nullptr);
  EXPECT_EQ(ReservedNow(), 6 * 4096u);
  tnlStackHeapFree(heap);
  EXPECT_EQ(ReservedNow(), 4096u);
  EXPECT_EQ(Allocate(heap, 16), first);
  tnlStackHeapDestroy(heap);
  tnlStackHeapDestroy(nullptr);  // does nothing
}

TEST_F(StackHeap, FailuresReturnNullAndKeepTheHeap) {
  platform::FailNextVirtualMemoryReservations(1);
  EXPECT_EQ(tnlStackHeapCreate(0, 0), nullptr);
  EXPECT_EQ(tnlStackHeapCreate(0xFFFFFFFF, 0), nullptr);

  void* heap = tnlStackHeapCreate(4096, 4096);
  ASSERT_NE(heap, nullptr);
  unsigned char* first = Allocate(heap, 4000);
  ASSERT_NE(first, nullptr);
  platform::FailNextVirtualMemoryReservations(1);
  EXPECT_EQ(Allocate(heap, 100), nullptr) << "no block could be added";
  EXPECT_EQ(Allocate(heap, 16), first + 4000) << "the current block still serves";
  for (size_t size : {SIZE_MAX, SIZE_MAX - 15, size_t{0xFFFFFFFF}, size_t{1} << 40}) {
    EXPECT_EQ(Allocate(heap, size), nullptr) << size;
  }
  EXPECT_EQ(ReservedNow(), 4096u);
  unsigned char* chained = Allocate(heap, 100);
  ASSERT_NE(chained, nullptr);
  std::memset(chained, 1, 100);
  tnlStackHeapDestroy(heap);
}

}  // namespace
