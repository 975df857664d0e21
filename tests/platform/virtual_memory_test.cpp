#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using platform::PageAccess;

// Pages given at first touch or all at once: the same memory either way.
TEST(VirtualMemory, ReservationIsZeroedWritableAndCounted) {
  const size_t page = platform::VirtualMemoryPageSize();
  ASSERT_GE(page, 4096u);
  for (const platform::PageCommit commit : {platform::PageCommit::OnFirstTouch, platform::PageCommit::Now}) {
    SCOPED_TRACE(commit == platform::PageCommit::Now ? "now" : "on first touch");
    const size_t before = platform::ReservedVirtualMemoryBytes();
    auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(page + 1, PageAccess::ReadWrite, commit));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % page, 0u);
    EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before + 2 * page);
    for (size_t i = 0; i < 2 * page; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::memset(bytes, 0x5A, 2 * page);
    EXPECT_EQ(bytes[2 * page - 1], 0x5A);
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
  auto pattern = [](size_t i) { return static_cast<unsigned char>(i * 7 + 3); };
  for (size_t i = 0; i < size; ++i) bytes[i] = pattern(i);
  const size_t sizes[] = {5 * page, 300 * page, 3 * page, 3 * page + 1, 4 * page};
  for (size_t new_size : sizes) {
    SCOPED_TRACE(testing::Message() << "to " << new_size);
    auto* resized = static_cast<unsigned char*>(platform::ResizeVirtualMemory(bytes, size, new_size));
    ASSERT_NE(resized, nullptr);
    const size_t pages = (new_size + page - 1) / page * page;
    EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before + pages);
    const size_t kept = std::min(size, pages);
    bool same = true, zero = true;
    for (size_t i = 0; i < kept; ++i) same = same && resized[i] == pattern(i);
    for (size_t i = kept; i < pages; ++i) zero = zero && resized[i] == 0;
    EXPECT_TRUE(same);
    EXPECT_TRUE(zero);
    for (size_t i = 0; i < pages; ++i) resized[i] = pattern(i);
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
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 2 * page, 2 * page - 1), bytes) << "the same pages";

  // A growth takes a test's pending failure; a shrink does not.
  platform::FailNextVirtualMemoryReservations(1);
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, 2 * page, 8 * page), nullptr);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
  platform::FailNextVirtualMemoryReservations(1);
  auto* shrunk = static_cast<unsigned char*>(platform::ResizeVirtualMemory(bytes, 2 * page, page));
  ASSERT_NE(shrunk, nullptr);
  bytes = shrunk;
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before - page);
  EXPECT_EQ(platform::ResizeVirtualMemory(bytes, page, 3 * page), nullptr) << "the failure was still pending";
  platform::FailNextVirtualMemoryReservations(0);
  EXPECT_EQ(bytes[0], 0x6B);
  EXPECT_EQ(bytes[page - 1], 0x6B);
  platform::ReleaseVirtualMemory(bytes, page);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before - 2 * page);
}

TEST(VirtualMemory, AccessOfPagesInsideAReservationChanges) {
  const size_t page = platform::VirtualMemoryPageSize();
  auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(3 * page, PageAccess::None));
  ASSERT_NE(bytes, nullptr);
  ASSERT_TRUE(platform::SetVirtualMemoryAccess(bytes + page, page, PageAccess::ReadWrite));
  bytes[page] = 1;
  bytes[2 * page - 1] = 2;
  EXPECT_EQ(bytes[page] + bytes[2 * page - 1], 3);
  EXPECT_FALSE(platform::SetVirtualMemoryAccess(bytes + 1, page, PageAccess::ReadWrite)) << "not page-aligned";
  platform::ReleaseVirtualMemory(bytes, 3 * page);
}

}  // namespace
