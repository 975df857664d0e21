#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using platform::PageAccess;

TEST(VirtualMemory, ReservationIsZeroedWritableAndCounted) {
  const size_t page = platform::VirtualMemoryPageSize();
  ASSERT_GE(page, 4096u);
  const size_t before = platform::ReservedVirtualMemoryBytes();
  auto* bytes = static_cast<unsigned char*>(platform::ReserveVirtualMemory(page + 1));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % page, 0u);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before + 2 * page);
  for (size_t i = 0; i < 2 * page; ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memset(bytes, 0x5A, 2 * page);
  EXPECT_EQ(bytes[2 * page - 1], 0x5A);
  platform::ReleaseVirtualMemory(bytes, page + 1);
  EXPECT_EQ(platform::ReservedVirtualMemoryBytes(), before);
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
