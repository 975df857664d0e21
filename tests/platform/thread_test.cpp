/*
 * Checks threads through their whole life: started with a function, waited for, asked for id and
 * exit code, closed and started again, or let go while still running. Where a test needs a thread
 * to be running at a given moment, that thread blocks on an Event which the test sets later, so
 * the results do not depend on timing. Waits with a timeout of 0 serve as polls: they report the
 * present state at once.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "kernel_test_support.h"

namespace {

using platform::Event;
using platform::EventReset;
using platform::EventState;
using platform::kInfinite;
using platform::Thread;
using platform::WaitableObject;
using platform::WaitForObject;
using platform::WaitForObjects;
using platform::WaitMode;
using platform::WaitStatus;

TEST(Thread, JoinGivesTheEntryResultAsExitCode) {
  // Zero and the largest 32-bit value are among the codes, so no value may be reserved to mean
  // that there is no exit code.
  for (uint32_t code : {0u, 1u, 259u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    Thread thread;
    ASSERT_TRUE(thread.Start([code] { return code; }));
    EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetExitCode(), code);
    EXPECT_EQ(thread.Join(0), WaitStatus::Signalled);
  }
}

TEST(Thread, HasNoExitCodeWhileRunning) {
  Event finish(EventReset::Manual, EventState::Reset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    WaitForObject(finish, kInfinite);
    return 7u;
  }));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_EQ(thread.GetExitCode(), std::nullopt);
  // The thread cannot end before finish is set, so this poll has to time out.
  EXPECT_EQ(thread.Join(0), WaitStatus::Timeout);
  finish.Set();
  EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
  EXPECT_EQ(thread.GetExitCode(), 7u);
}

TEST(Thread, IdIsKnownAtStartAndIsTheThreadsOwn) {
  std::atomic<uint32_t> seen_inside{0};
  Thread first;
  Thread second;
  ASSERT_TRUE(first.Start([&] {
    seen_inside = platform::CurrentThreadId();
    return 0u;
  }));
  ASSERT_TRUE(second.Start([] { return 0u; }));
  const uint32_t id = first.GetId();
  // Join comes before the load of seen_inside, since the new thread may not have run yet when
  // GetId returns.
  EXPECT_EQ(first.Join(), WaitStatus::Signalled);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(seen_inside.load(), id);
  EXPECT_NE(second.GetId(), id);
  EXPECT_NE(platform::CurrentThreadId(), id);
  EXPECT_EQ(platform::CurrentThreadId(), platform::CurrentThreadId());
  EXPECT_EQ(second.Join(), WaitStatus::Signalled);
}

TEST(Thread, StartsAgainOnlyAfterTheHandleIsClosed) {
  Thread thread;
  EXPECT_EQ(thread.Join(0), WaitStatus::Failure);
  EXPECT_EQ(thread.GetId(), 0u);
  ASSERT_TRUE(thread.Start([] { return 1u; }));
  const uint32_t first_id = thread.GetId();
  EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
  // A finished thread still holds its handle, so Start refuses and the exit code stays 1, not 2.
  EXPECT_FALSE(thread.Start([] { return 2u; }));
  EXPECT_EQ(thread.GetExitCode(), 1u);
  thread.Close();
  EXPECT_EQ(thread.GetExitCode(), std::nullopt);
  ASSERT_TRUE(thread.Start([] { return 2u; }));
  EXPECT_NE(thread.GetId(), first_id);
  EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
  EXPECT_EQ(thread.GetExitCode(), 2u);
}

TEST(Thread, ReleasingTheHandleLetsTheThreadRunOn) {
  Event go(EventReset::Manual, EventState::Reset);
  Event done(EventReset::Manual, EventState::Reset);
  {
    Thread thread;
    ASSERT_TRUE(thread.Start([&] {
      WaitForObject(go, kInfinite);
      done.Set();
      return 0u;
    }));
  }
  // Set only after the Thread object is gone, so done can be signalled only by a thread without a
  // handle.
  go.Set();
  EXPECT_EQ(WaitForObject(done, kInfinite).status, WaitStatus::Signalled);
}

TEST(Thread, HandleIsSignalledInAWaitOnSeveralObjects) {
  Event never(EventReset::Manual, EventState::Reset);
  Event go(EventReset::Manual, EventState::Reset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    WaitForObject(go, kInfinite);
    return 0u;
  }));
  // never stays reset at index 0, so a wait that succeeds has to report index 1.
  WaitableObject* const objects[] = {&never, &thread};
  EXPECT_EQ(WaitForObjects(objects, WaitMode::Any, 0).status, WaitStatus::Timeout);
  go.Set();
  const auto result = WaitForObjects(objects, WaitMode::Any, kInfinite);
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  EXPECT_EQ(result.index, 1u);
  // A thread handle stays signalled: waiting again succeeds at once.
  EXPECT_EQ(WaitForObjects(objects, WaitMode::Any, 0).index, 1u);
}

}  // namespace
