/*
 * Checks the millisecond clock, sleeps and timed waits, first in real time and then on a virtual
 * clock that the test moves by hand. In the virtual tests a second thread blocks, AwaitBlocked
 * confirms it, and only then does the test advance the clock; an earlier advance could pass before
 * the thread had begun its wait.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

using platform::AdvanceVirtualClock;
using platform::TimeGetTime;
using platform::WaitStatus;
using platform_test::AwaitBlocked;
using platform_test::VirtualClockScope;

TEST(RealClock, SleepsAndTimedWaitsTakeTheirTime) {
  ASSERT_FALSE(platform::IsVirtualClockEnabled());
  uint32_t start = TimeGetTime();
  platform::Sleep(30);
  uint32_t elapsed = TimeGetTime() - start;
  // The lower bound is the promise under test; the wide upper one leaves room for a busy machine.
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);

  platform::Event event(platform::EventReset::Manual, platform::EventState::Reset);
  start = TimeGetTime();
  EXPECT_EQ(platform::WaitForObject(event, 40).status, WaitStatus::Timeout);
  elapsed = TimeGetTime() - start;
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(VirtualClock, ReadsWhatItWasSetToAndMovesOnlyWhenAdvanced) {
  {
    VirtualClockScope clock(5000);
    EXPECT_TRUE(platform::IsVirtualClockEnabled());
    EXPECT_EQ(TimeGetTime(), 5000u);
    platform::Sleep(0);
    EXPECT_EQ(TimeGetTime(), 5000u);
    AdvanceVirtualClock(250);
    EXPECT_EQ(TimeGetTime(), 5250u);
  }
  EXPECT_FALSE(platform::IsVirtualClockEnabled());
  // Off, advancing does nothing to the next virtual reading.
  AdvanceVirtualClock(1000);
  VirtualClockScope clock(7);
  EXPECT_EQ(TimeGetTime(), 7u);
}

TEST(VirtualClock, ThirtyTwoBitReadingWrapsAndTimedWaitsDoNotNotice) {
  // The clock starts 0x100 before the wrap and the wait lasts 0x180, so it ends at reading 0x80.
  // The advances total 0x100, then 0x17F, one short, then exactly 0x180.
  constexpr uint32_t kStart = 0xFFFFFF00;
  VirtualClockScope clock(kStart);
  platform::Event never(platform::EventReset::Manual, platform::EventState::Reset);
  platform::Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    const WaitStatus status = platform::WaitForObject(never, 0x180).status;
    // Elapsed time by the unsigned difference, across the wrap.
    return static_cast<uint32_t>(status) << 16 | (TimeGetTime() - kStart);
  }));
  ASSERT_TRUE(AwaitBlocked(1));
  AdvanceVirtualClock(0x100);
  EXPECT_EQ(TimeGetTime(), 0u);
  ASSERT_TRUE(AwaitBlocked(1));
  AdvanceVirtualClock(0x7F);
  EXPECT_EQ(TimeGetTime(), 0x7Fu);
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(waiter.IsRunning());
  AdvanceVirtualClock(1);
  EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(waiter.GetExitCode(), static_cast<uint32_t>(WaitStatus::Timeout) << 16 | 0x180u);
}

using VirtualSleep = platform_test::VirtualClockTest;

TEST_F(VirtualSleep, EndsOnlyWhenTheClockHasMovedFarEnough) {
  platform::Thread sleeper;
  ASSERT_TRUE(sleeper.Start([] {
    platform::Sleep(100);
    return TimeGetTime();
  }));
  ASSERT_TRUE(AwaitBlocked(1));
  // After 60 of 100 the sleeper must block again; the further 40 reach its end exactly.
  AdvanceVirtualClock(60);
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(sleeper.IsRunning());
  AdvanceVirtualClock(40);
  EXPECT_EQ(sleeper.Join(), WaitStatus::Signalled);
  EXPECT_EQ(sleeper.GetExitCode(), kStart + 100);
}

}  // namespace
