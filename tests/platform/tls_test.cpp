/*
 * Checks per-thread storage slots: each thread reads back only what it stored itself, a freed slot
 * refuses use until it is allocated again, and the number of slots is fixed. Slots are shared by
 * the whole process, so the tests free the ones they took.
 */
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace {

using platform::AllocateThreadSlot;
using platform::FreeThreadSlot;
using platform::GetThreadSlotValue;
using platform::kNoThreadSlot;
using platform::SetThreadSlotValue;
using platform_test::RunOnThread;

TEST(ThreadSlot, EachThreadSeesItsOwnValue) {
  const uint32_t slot = AllocateThreadSlot();
  ASSERT_NE(slot, kNoThreadSlot);
  int mine = 0;
  int theirs = 0;
  ASSERT_TRUE(SetThreadSlotValue(slot, &mine));
  // The number returned names the step that failed: 1 for a value already present, 2 for a refused
  // store, 3 for a wrong read; 0 is success.
  EXPECT_EQ(RunOnThread([&] {
              if (GetThreadSlotValue(slot) != nullptr) return 1u;
              if (!SetThreadSlotValue(slot, &theirs)) return 2u;
              return GetThreadSlotValue(slot) == &theirs ? 0u : 3u;
            }),
            0u);
  EXPECT_EQ(GetThreadSlotValue(slot), &mine);
  EXPECT_TRUE(FreeThreadSlot(slot));
}

TEST(ThreadSlot, ASlotAllocatedAgainReadsNullEverywhere) {
  const uint32_t slot = AllocateThreadSlot();
  ASSERT_NE(slot, kNoThreadSlot);
  int value = 0;
  ASSERT_TRUE(SetThreadSlotValue(slot, &value));
  platform::Event set_it(platform::EventReset::Manual, platform::EventState::Reset);
  platform::Event check(platform::EventReset::Manual, platform::EventState::Reset);
  platform::Thread other;
  ASSERT_TRUE(other.Start([&] {
    SetThreadSlotValue(slot, &value);
    set_it.Set();
    platform::WaitForObject(check, platform::kInfinite);
    return GetThreadSlotValue(slot) == nullptr ? 0u : 1u;
  }));
  // The other thread's value must be stored before the slot is freed; check then holds that thread
  // back until the slot is allocated again, so its last read shows whether the old value survived.
  platform::WaitForObject(set_it, platform::kInfinite);

  ASSERT_TRUE(FreeThreadSlot(slot));
  EXPECT_EQ(GetThreadSlotValue(slot), nullptr);
  EXPECT_FALSE(SetThreadSlotValue(slot, &value));
  EXPECT_FALSE(FreeThreadSlot(slot));
  // The lowest free index comes back.
  ASSERT_EQ(AllocateThreadSlot(), slot);
  EXPECT_EQ(GetThreadSlotValue(slot), nullptr);
  check.Set();
  EXPECT_EQ(other.Join(), platform::WaitStatus::Signalled);
  EXPECT_EQ(other.GetExitCode(), 0u);
  EXPECT_TRUE(FreeThreadSlot(slot));
}

TEST(ThreadSlot, AllocationEndsWhenEverySlotIsTaken) {
  std::vector<uint32_t> slots;
  for (uint32_t slot = AllocateThreadSlot(); slot != kNoThreadSlot; slot = AllocateThreadSlot()) {
    slots.push_back(slot);
    // Stops the loop if allocation never runs out.
    ASSERT_LE(slots.size(), platform::kThreadSlotCount);
  }
  // Holds only if no slot was taken before the test began.
  EXPECT_EQ(slots.size(), platform::kThreadSlotCount);
  for (uint32_t slot : slots) EXPECT_TRUE(FreeThreadSlot(slot));
  EXPECT_FALSE(FreeThreadSlot(kNoThreadSlot));
  EXPECT_FALSE(SetThreadSlotValue(platform::kThreadSlotCount, nullptr));
  EXPECT_EQ(GetThreadSlotValue(platform::kThreadSlotCount), nullptr);
}

}  // namespace
