/*
 * Checks events, mutexes, semaphores, critical sections and waits on one or several objects,
 * mostly from more than one thread. Tests with sleeping threads follow one pattern: start the
 * waiters, let AwaitBlocked confirm how many are asleep, change an object's state, then join and
 * read the exit code. That confirmation replaces sleeps and keeps the order of events fixed.
 * Worker threads can't hand results back directly, so they pack them into exit codes. The lambdas
 * capture locals by reference, so those objects must outlive the threads.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/thread.h"

namespace {

using platform::Event;
using platform::EventReset;
using platform::EventState;
using platform::kInfinite;
using platform::Mutex;
using platform::MutexOwner;
using platform::Semaphore;
using platform::Thread;
using platform::WaitableObject;
using platform::WaitForObject;
using platform::WaitForObjects;
using platform::WaitMode;
using platform::WaitResult;
using platform::WaitStatus;
using platform_test::AwaitBlocked;
using platform_test::RunOnThread;

// Packs a wait result into an exit code so another thread's view can be checked.
uint32_t Packed(const WaitResult& result) {
  // Status sits in bits 0 to 7, the index starts at bit 8 and abandoned is bit 16, so status and
  // index must each stay below 256. Index 1 with abandoned set adds 0x10100 to the status. Some
  // mutex tests add bit 24 for a successful release.
  return static_cast<uint32_t>(result.status) | result.index << 8 | (result.abandoned ? 1u << 16 : 0);
}

// ---- events ----

TEST(Event, ResetModeDecidesWhetherAWaitConsumesTheSignal) {
  struct Case {
    EventReset reset;
    WaitStatus second_wait;
    bool set_after;
  };
  const Case cases[] = {
      {EventReset::Manual, WaitStatus::Signalled, true},
      {EventReset::Automatic, WaitStatus::Timeout, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reset));
    Event event(c.reset, EventState::Set);
    EXPECT_EQ(WaitForObject(event, 0).status, WaitStatus::Signalled);
    // The first wait clears an automatic event, so this one times out; a manual event stays set
    // and satisfies it again.
    EXPECT_EQ(WaitForObject(event, 0).status, c.second_wait);
    EXPECT_EQ(event.IsSet(), c.set_after);
    // Setting first gives Reset something to clear in the automatic case too, where the waits
    // above left the event unset.
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitForObject(event, 0).status, WaitStatus::Timeout);
  }
}

TEST(Event, ManualSetReleasesEveryWaiterAutomaticSetExactlyOne) {
  for (EventReset reset : {EventReset::Manual, EventReset::Automatic}) {
    SCOPED_TRACE(static_cast<int>(reset));
    Event event(reset, EventState::Reset);
    std::atomic<int> released{0};
    Thread waiters[3];
    for (Thread& waiter : waiters) {
      ASSERT_TRUE(waiter.Start([&] {
        const WaitStatus status = WaitForObject(event, kInfinite).status;
        released.fetch_add(1);
        return static_cast<uint32_t>(status);
      }));
    }
    ASSERT_TRUE(AwaitBlocked(3));
    event.Set();
    // An event holds a state, not a count: two Sets with no wait between them would release just
    // one waiter. Each Set is therefore followed by a check that one sleeper fewer remains before
    // the next.
    if (reset == EventReset::Automatic) {
      // One got through; the other two are asleep again.
      ASSERT_TRUE(AwaitBlocked(2));
      event.Set();
      ASSERT_TRUE(AwaitBlocked(1));
      event.Set();
    }
    for (Thread& waiter : waiters) {
      EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
      EXPECT_EQ(waiter.GetExitCode(), static_cast<uint32_t>(WaitStatus::Signalled));
    }
    EXPECT_EQ(released.load(), 3);
    // Three automatic Sets were consumed by three waiters, so nothing is left over. The manual
    // event was never reset.
    EXPECT_EQ(event.IsSet(), reset == EventReset::Manual);
  }
}

// ---- waits on several objects ----

TEST(WaitForObjects, AnyObtainsTheLowestSignalledIndexAndOnlyThatOne) {
  Event a(EventReset::Automatic, EventState::Reset);
  Event b(EventReset::Automatic, EventState::Reset);
  Event c(EventReset::Automatic, EventState::Reset);
  WaitableObject* const objects[] = {&a, &b, &c};

  b.Set();
  WaitResult result = WaitForObjects(objects, WaitMode::Any, 0);
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  EXPECT_EQ(result.index, 1u);
  EXPECT_FALSE(b.IsSet());

  a.Set();
  c.Set();
  // Both index 0 and index 2 are ready. The wait takes a and must leave c set, which lets the next
  // wait return 2 and the one after it time out.
  result = WaitForObjects(objects, WaitMode::Any, 0);
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  EXPECT_EQ(result.index, 0u);
  EXPECT_TRUE(c.IsSet());
  result = WaitForObjects(objects, WaitMode::Any, 0);
  EXPECT_EQ(result.index, 2u);
  EXPECT_EQ(WaitForObjects(objects, WaitMode::Any, 0).status, WaitStatus::Timeout);
}

TEST(WaitForObjects, AllObtainsEverythingInOneStepOrNothing) {
  Event a(EventReset::Automatic, EventState::Set);
  Event b(EventReset::Automatic, EventState::Reset);
  auto semaphore = Semaphore::Create(1, 1);
  WaitableObject* const objects[] = {&a, &b, semaphore.get()};

  // Only b is missing, yet the whole wait has to fail without consuming a or the semaphore's
  // single count.
  EXPECT_EQ(WaitForObjects(objects, WaitMode::All, 0).status, WaitStatus::Timeout);
  // The failed wait took nothing.
  EXPECT_TRUE(a.IsSet());
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Signalled);
  // Puts back the count the check above took; otherwise the All wait below would time out.
  ASSERT_TRUE(semaphore->Release());

  b.Set();
  const WaitResult result = WaitForObjects(objects, WaitMode::All, 0);
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  // For an All wait with no abandoned mutex the index is 0.
  EXPECT_EQ(result.index, 0u);
  EXPECT_FALSE(a.IsSet());
  EXPECT_FALSE(b.IsSet());
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Timeout);
}

TEST(WaitForObjects, AllKeepsWaitingUntilTheLastObjectIsSignalled) {
  Event a(EventReset::Manual, EventState::Reset);
  Event b(EventReset::Manual, EventState::Reset);
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    WaitableObject* const objects[] = {&a, &b};
    return Packed(WaitForObjects(objects, WaitMode::All, kInfinite));
  }));
  ASSERT_TRUE(AwaitBlocked(1));
  // One of two objects is not enough. The waiter may wake to look, so the test waits until it is
  // asleep again before checking that it still runs.
  a.Set();
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(waiter.IsRunning());
  b.Set();
  EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(waiter.GetExitCode(), Packed({WaitStatus::Signalled, 0, false}));
}

TEST(WaitForObjects, BadArgumentsFail) {
  // The event is set, so an Any wait that merely skipped the bad entry beside it would report
  // Signalled instead of Failure.
  Event event(EventReset::Manual, EventState::Set);
  Thread never_started;
  WaitableObject* const with_null[] = {&event, nullptr};
  WaitableObject* const repeated[] = {&event, &event};
  WaitableObject* const closed_thread[] = {&event, &never_started};
  struct Case {
    const char* what;
    std::span<WaitableObject* const> objects;
  };
  const Case cases[] = {
      {"empty list", {}},
      {"null object", with_null},
      {"repeated object", repeated},
      {"thread handle without a thread", closed_thread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (WaitMode mode : {WaitMode::Any, WaitMode::All}) {
      EXPECT_EQ(WaitForObjects(c.objects, mode, 0).status, WaitStatus::Failure);
    }
  }
  EXPECT_TRUE(event.IsSet());
}

using WaitTimeout = platform_test::VirtualClockTest;

// Time moves here by explicit advances of the virtual clock, so the limit can be tested to the
// millisecond without real delays.
TEST_F(WaitTimeout, TimedWaitEndsExactlyWhenItsTimeHasPassed) {
  Event event(EventReset::Manual, EventState::Reset);
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    const uint32_t start = platform::TimeGetTime();
    const WaitStatus status = WaitForObject(event, 100).status;
    // Status goes in the upper 16 bits and elapsed time in the lower 16, which is enough for the
    // expected 100.
    return static_cast<uint32_t>(status) << 16 | (platform::TimeGetTime() - start);
  }));
  ASSERT_TRUE(AwaitBlocked(1));
  // One millisecond short of the timeout, so the waiter has to be asleep still. The next advance
  // brings the total to exactly 100.
  platform::AdvanceVirtualClock(99);
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(waiter.IsRunning());
  platform::AdvanceVirtualClock(1);
  EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(waiter.GetExitCode(), static_cast<uint32_t>(WaitStatus::Timeout) << 16 | 100u);
}

TEST_F(WaitTimeout, InfiniteWaitOutlastsAnyAdvance) {
  Event event(EventReset::Manual, EventState::Reset);
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] { return static_cast<uint32_t>(WaitForObject(event, kInfinite).status); }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(AwaitBlocked(1));
    // The largest step a 32-bit argument can hold, made three times. An infinite wait treated as a
    // very long deadline would end here.
    platform::AdvanceVirtualClock(0xFFFFFFFF);
  }
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(waiter.IsRunning());
  event.Set();
  EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(waiter.GetExitCode(), static_cast<uint32_t>(WaitStatus::Signalled));
}

// Nothing advances the clock in this test, so a zero timeout that went to sleep would hang it.
TEST_F(WaitTimeout, ZeroTimeoutAnswersAtOnce) {
  Event event(EventReset::Manual, EventState::Reset);
  EXPECT_EQ(WaitForObject(event, 0).status, WaitStatus::Timeout);
  event.Set();
  EXPECT_EQ(WaitForObject(event, 0).status, WaitStatus::Signalled);
}

// ---- mutexes ----

TEST(Mutex, OwnerNestsAndMustReleaseEveryLevel) {
  Mutex mutex;
  // Tries the mutex from a fresh thread and gives it back if it got it, so the probe leaves no
  // ownership behind. Exit code 99 marks a failed release and can't be mistaken for the expected
  // status.
  auto other_thread_can_take = [&] {
    return RunOnThread([&] {
      const WaitStatus status = WaitForObject(mutex, 0).status;
      if (status == WaitStatus::Signalled && !mutex.Release()) return 99u;
      return static_cast<uint32_t>(status);
    });
  };
  ASSERT_EQ(WaitForObject(mutex, 0).status, WaitStatus::Signalled);
  ASSERT_EQ(WaitForObject(mutex, 0).status, WaitStatus::Signalled);
  EXPECT_EQ(other_thread_can_take(), static_cast<uint32_t>(WaitStatus::Timeout));
  // Two waits made two levels. This release leaves one, so the other thread still times out; only
  // the second release frees the mutex.
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(other_thread_can_take(), static_cast<uint32_t>(WaitStatus::Timeout));
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(other_thread_can_take(), static_cast<uint32_t>(WaitStatus::Signalled));
  // The caller holds no level any more, so there is nothing to release.
  EXPECT_FALSE(mutex.Release());
}

TEST(Mutex, OnlyTheOwnerCanRelease) {
  Mutex mutex(MutexOwner::Caller);
  EXPECT_EQ(RunOnThread([&] { return mutex.Release() ? 1u : 0u; }), 0u);
  // The refused release must also have changed nothing: the mutex is still held by the test's
  // thread.
  EXPECT_EQ(RunOnThread([&] { return static_cast<uint32_t>(WaitForObject(mutex, 0).status); }),
            static_cast<uint32_t>(WaitStatus::Timeout));
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(mutex.Release());
}

TEST(Mutex, ReleaseWakesTheNextWaiter) {
  Mutex mutex(MutexOwner::Caller);
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    const WaitResult result = WaitForObject(mutex, kInfinite);
    // The waiter releases the mutex itself, as only the owner may, and reports success in bit 24,
    // clear of the packed fields.
    return Packed(result) | (mutex.Release() ? 1u << 24 : 0);
  }));
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(waiter.GetExitCode(), Packed({WaitStatus::Signalled, 0, false}) | 1u << 24);
}

// The owner ends holding the mutex, on a thread of ours or on any other.
TEST(Mutex, AbandonedMutexIsTakenOverByTheNextWaiterWhoIsTold) {
  for (bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "our thread" : "std::thread");
    Mutex mutex;
    // Takes two levels and returns without releasing either, so the thread ends as owner.
    auto hold_twice = [&] {
      WaitForObject(mutex, 0);
      WaitForObject(mutex, 0);
    };
    if (ours) {
      RunOnThread([&] {
        hold_twice();
        return 0u;
      });
    } else {
      // join returns after the thread has ended, so the wait below can use a zero timeout and
      // still find the mutex abandoned.
      std::thread(hold_twice).join();
    }
    const WaitResult taken = WaitForObject(mutex, 0);
    EXPECT_EQ(taken.status, WaitStatus::Signalled);
    EXPECT_TRUE(taken.abandoned);
    // The new owner holds one level, not the two the old one had.
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release());
    // Abandonment is reported once. After a normal release the next wait is an ordinary one.
    const WaitResult again = WaitForObject(mutex, 0);
    EXPECT_EQ(again.status, WaitStatus::Signalled);
    EXPECT_FALSE(again.abandoned);
    EXPECT_TRUE(mutex.Release());
  }
}

TEST(Mutex, WaiterBlockedOnTheMutexWakesWhenTheOwnerEnds) {
  Mutex mutex;
  Event go(EventReset::Manual, EventState::Reset);
  Thread owner;
  ASSERT_TRUE(owner.Start([&] {
    WaitForObject(mutex, 0);
    WaitForObject(go, kInfinite);
    return 0u;
  }));
  // The owner takes the mutex before it sleeps on go, so one sleeping thread means the mutex is
  // held. Starting the waiter earlier could let it get the mutex first.
  ASSERT_TRUE(AwaitBlocked(1));
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    const WaitResult result = WaitForObject(mutex, kInfinite);
    return Packed(result) | (mutex.Release() ? 1u << 24 : 0);
  }));
  ASSERT_TRUE(AwaitBlocked(2));
  // Lets the owner return without releasing. The waiter, already asleep on the mutex, has to be
  // woken by the thread's end and told that the mutex was abandoned.
  go.Set();
  EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(waiter.GetExitCode(), Packed({WaitStatus::Signalled, 0, true}) | 1u << 24);
  EXPECT_EQ(owner.Join(), WaitStatus::Signalled);
}

TEST(Mutex, WaitForAllReportsTheAbandonedMutexIndex) {
  Event event(EventReset::Manual, EventState::Set);
  Mutex mutex;
  // The short-lived thread ends while holding the mutex, which leaves it abandoned for the wait
  // below.
  RunOnThread([&] { return static_cast<uint32_t>(WaitForObject(mutex, 0).status); });
  // The mutex stands second on purpose: its index 1 differs from the 0 that an All wait gives when
  // nothing was abandoned.
  WaitableObject* const objects[] = {&event, &mutex};
  const WaitResult result = WaitForObjects(objects, WaitMode::All, 0);
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  EXPECT_TRUE(result.abandoned);
  EXPECT_EQ(result.index, 1u);
  EXPECT_TRUE(mutex.Release());
}

// ---- semaphores ----

TEST(Semaphore, CountsBetweenZeroAndItsMaximum) {
  auto semaphore = Semaphore::Create(2, 3);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Signalled);
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Signalled);
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Timeout);

  // Starts at a value no count can have, so the 0 expected below proves that Release wrote it.
  int32_t previous = -1;
  EXPECT_TRUE(semaphore->Release(1, &previous));
  EXPECT_EQ(previous, 0);
  // The count is 1 here, and 1 + 3 exceeds the maximum of 3. A refused release adds nothing, not
  // even the part that would fit, and leaves previous at 0 instead of writing 1.
  EXPECT_FALSE(semaphore->Release(3, &previous));  // would be 4
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(semaphore->Release(0));
  EXPECT_FALSE(semaphore->Release(-1));
  // 1 + 2 reaches the maximum exactly, which is allowed; one more is then refused. The three waits
  // that follow confirm the count is 3.
  EXPECT_TRUE(semaphore->Release(2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(semaphore->Release(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Signalled);
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Timeout);
}

TEST(Semaphore, CreateRefusesCountsThatMakeNoSense) {
  struct Case {
    int32_t initial, maximum;
    bool valid;
  };
  // A valid pair has a maximum of at least 1 and an initial count from 0 up to that maximum. {1,
  // 1} sits on the upper limit and {2, 1} just past it.
  const Case cases[] = {{0, 1, true},  {1, 1, true},  {5, 10, true}, {-1, 1, false},
                        {2, 1, false}, {0, 0, false}, {0, -5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    EXPECT_EQ(Semaphore::Create(c.initial, c.maximum) != nullptr, c.valid);
  }
}

TEST(Semaphore, ReleaseOfSeveralCountsWakesAsManyWaiters) {
  auto semaphore = Semaphore::Create(0, 5);
  std::atomic<int> through{0};
  Thread waiters[3];
  for (Thread& waiter : waiters) {
    ASSERT_TRUE(waiter.Start([&] {
      WaitForObject(*semaphore, kInfinite);
      through.fetch_add(1);
      return 0u;
    }));
  }
  ASSERT_TRUE(AwaitBlocked(3));
  // Two counts let two waiters through and leave the third asleep, which the next line confirms
  // before the last count is given.
  ASSERT_TRUE(semaphore->Release(2));
  ASSERT_TRUE(AwaitBlocked(1));
  ASSERT_TRUE(semaphore->Release(1));
  for (Thread& waiter : waiters) EXPECT_EQ(waiter.Join(), WaitStatus::Signalled);
  EXPECT_EQ(through.load(), 3);
  // Three counts were released and three taken, so none remains.
  EXPECT_EQ(WaitForObject(*semaphore, 0).status, WaitStatus::Timeout);
}

// ---- critical sections ----

TEST(CriticalSection, NestsForItsOwnerAndShutsOutOthers) {
  platform::CriticalSection section;
  // Probes from another thread without blocking and leaves again on success, so the section's
  // state is unchanged afterwards. Exit code 1 means it got in.
  auto other_thread_gets_in = [&] {
    return RunOnThread([&] {
      if (!section.TryEnter()) return 0u;
      section.Leave();
      return 1u;
    });
  };
  section.Enter();
  // The owner gets in a second time, making two levels. One Leave is not enough to open the
  // section to others.
  EXPECT_TRUE(section.TryEnter());
  EXPECT_EQ(other_thread_gets_in(), 0u);
  section.Leave();
  EXPECT_EQ(other_thread_gets_in(), 0u);
  // A thread that does not hold the section cannot leave it for the owner.
  RunOnThread([&] {
    section.Leave();
    return 0u;
  });
  // Still shut, so the foreign Leave did not use up the owner's remaining level.
  EXPECT_EQ(other_thread_gets_in(), 0u);
  section.Leave();
  EXPECT_EQ(other_thread_gets_in(), 1u);
}

TEST(CriticalSection, SerialisesUpdatesFromManyThreads) {
  platform::CriticalSection section;
  // A plain variable, not an atomic one: the section alone has to keep the read and write of each
  // update together.
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  Thread workers[kThreads];
  for (Thread& worker : workers) {
    ASSERT_TRUE(worker.Start([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::CriticalSectionGuard guard(section);
        // Takes a second level on every round, so the section is free again only after both guards
        // are destroyed, the inner one first.
        platform::CriticalSectionGuard nested(section);
        counter = counter + 1;
      }
      return 0u;
    }));
  }
  for (Thread& worker : workers) EXPECT_EQ(worker.Join(), WaitStatus::Signalled);
  // 4 threads times 20000 rounds gives 80000; a lost update would make it smaller. All workers are
  // joined by now, so reading without the section is fine.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
