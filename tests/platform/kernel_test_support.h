#pragma once
// Helpers for tests of threads, waits and timers.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"

namespace platform_test {

// The virtual clock, on from a reading for a scope, so timed waits end
// exactly when the test moves the clock.
class VirtualClockScope {
 public:
  explicit VirtualClockScope(uint32_t start) { platform::EnableVirtualClock(start); }
  ~VirtualClockScope() { platform::DisableVirtualClock(); }
  VirtualClockScope(const VirtualClockScope&) = delete;
  VirtualClockScope& operator=(const VirtualClockScope&) = delete;
};

class VirtualClockTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 100000;
  VirtualClockScope clock_{kStart};
};

// Waits in real time (a few seconds at most) until at least count threads
// are asleep in a wait; false when they never got there.
inline bool AwaitBlocked(size_t count) {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    if (platform::GetBlockedThreadCount() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Runs work on a thread of ours and returns its exit code.
inline uint32_t RunOnThread(std::function<uint32_t()> work) {
  platform::Thread thread;
  EXPECT_TRUE(thread.Start(std::move(work)));
  EXPECT_EQ(thread.Join(), platform::WaitStatus::Signalled);
  return thread.GetExitCode().value_or(0xDEADBEEF);
}

}  // namespace platform_test
