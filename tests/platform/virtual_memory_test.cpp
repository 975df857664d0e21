/*
 * Checks page-level memory: reserving, resizing, changing access, releasing, and the store that
 * keeps released reservations for reuse. Sizes are rounded up to whole pages, and two process-wide
 * counters follow them: bytes reserved and bytes kept. The tests compare the reserved count with a
 * value read earlier, while the tests of the store empty it first and then expect exact kept
 * amounts. The number of pending failures is shared state too, so a test must use up or cancel
 * what it requests.
 */
#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using platform::PageAccess;

// Pages given at first touch or all at once: the same memory either way.
TEST(VirtualMemory, ReservationIsZeroedWritableAndCounted) {
  const size_t page = platform::VirtualMemoryPageSize();
  ASSERT_GE(page, 4096u);
  for (const platform::PageCommit commit : {platform::PageCommit::OnFirstTouch, platform::PageCommit::Now}) {
    SCOPED_TRACE(commit == platform::PageCommit::Now ? "now" : "on first touch");
    const size_t before = platform::ReservedVirtualMemoryBytes();
    // One byte over a page takes two pages: with 4096-byte pages, 4097 bytes become 8192. The
    // checks below therefore read and write 2 * page bytes.
    auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(page + 1, PageAccess::ReadWrite, commit));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % page, 0u);
    EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before + 2 * page);
    for (size_t i = 0; i < 2 * page; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::memset(bytes, 0x5A, 2 * page);
    EXPECT_EQ(bytes[2 * page - 1], 0x5A);
    // The release passes the size as requested, not as rounded; both come to the same two pages.
    platform::ReleaseVirtualMemory(bytes, page + 1);
    EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
  }
}

TEST(VirtualMemory, RefusedRequests) {
  const size_t before = platform::ReservedVirtualMemoryBytes();
  EXPECT_EQ(platform::ReserveVirtualMemory(0), nullptr);
  EXPECT_EQ(platform::ReserveVirtualMemory(SIZE_MAX), nullptr);
  EXPECT_EQ(platform::ReserveVirtualMemory(SIZE_MAX - 4095), nullptr);  // would wrap when rounded to pages
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
  platform::ReleaseVirtualMemory(nullptr, 4096);  // does nothing
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
}

TEST(VirtualMemory, FailureHookRefusesExactlyTheNextReservations) {
  // Exactly two calls fail and the third goes through, so each refusal lowers the count by one.
  platform::FailNextVirtualMemoryReservations(2);
  EXPECT_EQ(platform::ReserveVirtualMemory(4096), nullptr);
  EXPECT_EQ(platform::ReserveVirtualMemory(4096), nullptr);
  void* third = platform::ReserveVirtualMemory(4096);
  EXPECT_NE(third, nullptr);
  platform::ReleaseVirtualMemory(third, 4096);

  platform::FailNextVirtualMemoryReservations(5);
  platform::FailNextVirtualMemoryReservations(0);  // cancels what is pending
  void* fourth = platform::ReserveVirtualMemory(4096);
  EXPECT_NE(fourth, nullptr);
  platform::ReleaseVirtualMemory(fourth, 4096);
}

// A reservation grows (far enough that the system may have to move it) and
// shrinks: the bytes both sizes hold stay, added pages are zero, and the
// count follows the whole pages.
TEST(VirtualMemory, ResizeKeepsTheBytesAndCountsThePages) {
  const size_t page = platform::VirtualMemoryPageSize();
  const size_t before = platform::ReservedVirtualMemoryBytes();
  size_t size = 2 * page;
  auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(size));
  ASSERT_NE(bytes, nullptr);
  // The cast keeps the low eight bits: index 36 gives 255 and index 37 gives 262 - 256 = 6.
  auto pattern = [](size_t i) { return static_cast<unsigned char>(i * 7 + 3); };
  for (size_t i = 0; i < size; ++i) bytes[i] = pattern(i);
  // In pages, the steps go from 2 to 5, 300, 3, 4 and 4 again: the request for 3 * page + 1
  // already took four pages, so the last one changes nothing.
  const size_t sizes[] = {5 * page, 300 * page, 3 * page, 3 * page + 1, 4 * page};
  for (size_t new_size : sizes) {
    SCOPED_TRACE(testing::Message() << "to " << new_size);
    auto* resized = static_cast<unsigned char*>(platform::ResizeVirtualMemory(bytes, size, new_size));
    ASSERT_NE(resized, nullptr);
    // Rounds up to whole pages: with 4096-byte pages, 12289 gives 16384 / 4096 * 4096 = 16384.
    const size_t pages = (new_size + page - 1) / page * page;
    EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before + pages);
    // size holds the old rounded size, so the pattern is expected up to the smaller of the two and
    // zeros after it; a shrink leaves no zero part to check.
    const size_t kept = std::min(size, pages);
    bool same = true, zero = true;
    for (size_t i = 0; i < kept; ++i) same = same && resized[i] == pattern(i);
    for (size_t i = kept; i < pages; ++i) zero = zero && resized[i] == 0;
    EXPECT_TRUE(same);
    EXPECT_TRUE(zero);
    // Fills the added pages as well, since the next round expects the pattern in everything it
    // keeps.
    for (size_t i = 0; i < pages; ++i) resized[i] = pattern(i);
    // The old address may be invalid once a resize succeeds, so only the returned one is used from
    // here.
    bytes = resized;
    size = pages;
  }
  platform::ReleaseVirtualMemory(bytes, size);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
}

TEST(VirtualMemory, RefusedResizesLeaveTheReservation) {
  const size_t page = platform::VirtualMemoryPageSize();
  auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(2 * page));
  ASSERT_NE(bytes, nullptr);
  std::memset(bytes, 0x6B, 2 * page);
  const size_t before = platform::ReservedVirtualMemoryBytes();
  EXPECT_EQ(platform::ResizeVirtualMemory(nullptr, page, 2 * page), nullptr);
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 0, 2 * page), nullptr);
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 2 * page, 0), nullptr);
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 2 * page, SIZE_MAX), nullptr);
  // 2 * page - 1 rounds up to the same two pages, so nothing moves.
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 2 * page, 2 * page - 1), bytes) << "the same pages";

  // A growth takes a test's pending failure; a shrink does not.
  platform::FailNextVirtualMemoryReservations(1);
  // A refused growth leaves the old reservation in place, so bytes is still valid for the calls
  // below.
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 2 * page, 8 * page), nullptr);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
  platform::FailNextVirtualMemoryReservations(1);
  auto* shrunk = static_cast<unsigned char*>(platform::ResizeVirtualMemory(bytes, 2 * page, page));
  ASSERT_NE(shrunk, nullptr);
  bytes = shrunk;
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before - page);
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, page, 3 * page), nullptr) << "the failure was still pending";
  // Clears the count even if the growth above did not use it up, so no failure reaches a later
  // test.
  platform::FailNextVirtualMemoryReservations(0);
  EXPECT_EQ(bytes[0], 0x6B);
  EXPECT_EQ(bytes[page - 1], 0x6B);
  platform::ReleaseVirtualMemory(bytes, page);
  // before was read with the two pages already reserved, so the end state lies two pages below it.
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before - 2 * page);
}

TEST(VirtualMemory, AccessOfPagesInsideAReservationChanges) {
  const size_t page = platform::VirtualMemoryPageSize();
  auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(3 * page, PageAccess::None));
  ASSERT_NE(bytes, nullptr);
  // Only the middle page is opened; the writes touch its first and last byte, and the pages on
  // either side stay inaccessible.
  ASSERT_TRUE(platform::SetVirtualMemoryAccess(bytes + page, page, PageAccess::ReadWrite));
  bytes[page] = 1;
  bytes[2 * page - 1] = 2;
  EXPECT_EQ(bytes[page] + bytes[2 * page - 1], 3);
  EXPECT_FALSE(platform::SetVirtualMemoryAccess(bytes + 1, page, PageAccess::ReadWrite)) << "not page-aligned";
  platform::ReleaseVirtualMemory(bytes, 3 * page);
}

// Read-write reservations released for reuse come back, cleared, for the
// next reservation of their size, newest first; they do not count as
// reserved while kept. Larger ones, ones released to the system, other sizes
// and inaccessible reservations get fresh mappings, and a test's pending
// failure still refuses.
TEST(VirtualMemory, ReleasedForReuseComesBackClearedForItsSize) {
  const size_t page = platform::VirtualMemoryPageSize();
  // Other tests may have left reservations in the store, and the kept amounts below are exact.
  platform::ReturnKeptVirtualMemory();
  ASSERT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
  const size_t before = platform::ReservedVirtualMemoryBytes();
  const size_t size = 5 * page;
  // Fills the memory with a nonzero byte, so zeros in a reused block show that it was cleared.
  auto reserve_dirty = [&](size_t bytes, unsigned char fill) {
    auto* memory = static_cast<unsigned char*>(platform::ReserveVirtualMemory(bytes));
    if (memory != nullptr) std::memset(memory, fill, bytes);
    return memory;
  };
  auto all_zero = [](const unsigned char* memory, size_t bytes) {
    return std::all_of(memory, memory + bytes, [](unsigned char byte) { return byte == 0; });
  };

  unsigned char* first = reserve_dirty(size, 0xA5);
  unsigned char* second = reserve_dirty(size, 0x5A);
  ASSERT_TRUE(first != nullptr && second != nullptr);
  platform::ReleaseVirtualMemory(first, size, platform::PageRelease::ForReuse);
  platform::ReleaseVirtualMemory(second, size, platform::PageRelease::ForReuse);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 2 * size);

  // Another size and an inaccessible reservation are not served from them.
  auto* other = static_cast<unsigned char*>(platform::ReserveVirtualMemory(size - page));
  EXPECT_TRUE(other != first && other != second);
  platform::ReleaseVirtualMemory(other, size - page);
  void* closed = platform::ReserveVirtualMemory(size, PageAccess::None);
  EXPECT_TRUE(closed != first && closed != second);
  platform::ReleaseVirtualMemory(closed, size);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 2 * size);

  // The refusal holds although a fitting reservation is kept, and it takes nothing from the store.
  platform::FailNextVirtualMemoryReservations(1);
  EXPECT_EQ(platform::ReserveVirtualMemory(size), nullptr);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 2 * size);

  // Four pages and one byte round up to five, so the request matches the kept size; the store
  // compares whole pages, not requested bytes.
  auto* again = static_cast<unsigned char*>(platform::ReserveVirtualMemory(size + 1 - page));
  EXPECT_EQ(again, second) << "the newest kept reservation of the size";
  EXPECT_TRUE(all_zero(again, size));
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before + size);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), size);
  // Asking for all pages at once is served from the store as well.
  auto* last = static_cast<unsigned char*>(platform::ReserveVirtualMemory(size, PageAccess::ReadWrite,
                                                                          platform::PageCommit::Now));
  EXPECT_EQ(last, first);
  EXPECT_TRUE(all_zero(last, size));
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
  platform::ReleaseVirtualMemory(again, size, platform::PageRelease::ToSystem);
  platform::ReleaseVirtualMemory(last, size);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u) << "released to the system";

  // One page over the largest size the store accepts, so ForReuse has the effect of a plain
  // release.
  unsigned char* large = reserve_dirty(platform::kKeptReservationLargest + page, 0x11);
  ASSERT_NE(large, nullptr);
  platform::ReleaseVirtualMemory(large, platform::kKeptReservationLargest + page, platform::PageRelease::ForReuse);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u) << "too large to keep";
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
}

// The store keeps at most kKeptReservationCount reservations: a full store
// unmaps its oldest for a new one, and everything kept can be unmapped.
TEST(VirtualMemory, KeptReservationsAreBounded) {
  const size_t page = platform::VirtualMemoryPageSize();
  platform::ReturnKeptVirtualMemory();
  // Three more than fit, so three have to be pushed out.
  const size_t kept = platform::kKeptReservationCount, count = kept + 3;
  std::vector<void*> released;
  for (size_t k = 0; k < count; ++k) {
    released.push_back(platform::ReserveVirtualMemory(3 * page));
    ASSERT_NE(released.back(), nullptr);
  }
  // Release order sets the age: released[0] is the oldest, so indexes 0 to 2 are unmapped when the
  // last three arrive.
  for (void* reservation : released)
    platform::ReleaseVirtualMemory(reservation, 3 * page, platform::PageRelease::ForReuse);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), kept * 3 * page);
  // The newest come back, newest first; the three oldest were unmapped.
  std::vector<void*> taken;
  for (size_t k = 0; k < kept; ++k) taken.push_back(platform::ReserveVirtualMemory(3 * page));
  // The reversed range runs from the last released entry down to released[3], the oldest one still
  // kept.
  EXPECT_EQ(taken, std::vector<void*>(released.rbegin(), released.rbegin() + static_cast<ptrdiff_t>(kept)));
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
  for (void* reservation : taken) platform::ReleaseVirtualMemory(reservation, 3 * page, platform::PageRelease::ForReuse);
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), kept * 3 * page);
  platform::ReturnKeptVirtualMemory();
  EXPECT_EQ(platform::KeptVirtualMemoryBytes(), 0u);
}

}  // namespace
