/*
 * These tests check the message queue of a thread: posting, filtered reading, the limit, quit
 * messages, timers, registered numbers, and waits that a message can end. Some post to their own
 * thread, and begin with Drain because the queue outlives a single test. Others start a thread and
 * wait for an event it sets once its queue exists, since a post before that is refused. The timer
 * tests run on the virtual clock, so a timer falls due only when the test moves the time.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel_test_support.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

using platform::AdvanceVirtualClock;
using platform::CurrentThreadId;
using platform::Event;
using platform::EventReset;
using platform::EventState;
using platform::GetMessage;
using platform::kInfinite;
using platform::kMessageQuit;
using platform::kMessageTimer;
using platform::kMessageUser;
using platform::Message;
using platform::MessageFilter;
using platform::PeekMessage;
using platform::PeekRemove;
using platform::PostThreadMessage;
using platform::Thread;
using platform::WaitForObject;
using platform::WaitForObjects;
using platform::WaitMode;
using platform::WaitStatus;
using platform::WakeOnMessages;
using platform_test::AwaitBlocked;

// Empties the calling thread's queue, so tests that post to themselves
// start clean when run in one process.
void Drain() {
  Message message;
  // Reads with the default arguments, which take each message out; the loop ends once nothing is
  // left.
  while (PeekMessage(message)) {
  }
}

// A thread with a queue that hands what it receives to the test.
struct Receiver {
  // Declared before thread, as is received. Members are destroyed in reverse order, so the thread
  // object goes first, while what its function uses still exists.
  Event ready{EventReset::Manual, EventState::Reset};
  // Filled by the thread without a lock, so a test may read it only after Join.
  std::vector<Message> received;
  Thread thread;

  void Start() {
    // The queue is made before ready is set. Start returns after that, so a test can post at once
    // without being refused.
    ASSERT_TRUE(thread.Start([this] {
      platform::CreateMessageQueue();
      ready.Set();
      Message message;
      while (GetMessage(message)) received.push_back(message);
      // GetMessage returns false for a quit but still fills in the message. The quit's wparam
      // becomes the exit code, and the quit itself is not among the received.
      return static_cast<uint32_t>(message.wparam);
    }));
    WaitForObject(ready, kInfinite);
  }
};

TEST(MessageQueue, PostedMessagesArriveInOrderWithPointerWideValues) {
  Receiver receiver;
  receiver.Start();
  const uint32_t id = receiver.thread.GetId();
  // The largest and smallest values a pointer-sized parameter can hold, here and in the next post.
  // Passing through 32 bits anywhere on the way would change them.
  ASSERT_TRUE(PostThreadMessage(id, kMessageUser, UINTPTR_MAX, -1));
  ASSERT_TRUE(PostThreadMessage(id, kMessageUser + 1, 0, INTPTR_MIN));
  ASSERT_TRUE(PostThreadMessage(id, 0xC123, uintptr_t{1} << 40, intptr_t{1} << 50));
  ASSERT_TRUE(PostThreadMessage(id, kMessageQuit, 42, 0));
  // Joining also makes received complete and ready to be read here.
  EXPECT_EQ(receiver.thread.Join(), WaitStatus::Signalled);
  EXPECT_EQ(receiver.thread.GetExitCode(), 42u);
  ASSERT_EQ(receiver.received.size(), 3u);
  EXPECT_EQ(receiver.received[0].message, kMessageUser);
  EXPECT_EQ(receiver.received[0].wparam, UINTPTR_MAX);
  EXPECT_EQ(receiver.received[0].lparam, -1);
  EXPECT_EQ(receiver.received[1].message, kMessageUser + 1);
  EXPECT_EQ(receiver.received[1].lparam, INTPTR_MIN);
  EXPECT_EQ(receiver.received[2].message, 0xC123u);
  EXPECT_EQ(receiver.received[2].wparam, uintptr_t{1} << 40);
  EXPECT_EQ(receiver.received[2].lparam, intptr_t{1} << 50);
  // The queue went away with its thread.
  EXPECT_FALSE(PostThreadMessage(id, kMessageUser, 0, 0));
}

TEST(MessageQueue, PostingNeedsAThreadWithAQueue) {
  Event go(EventReset::Manual, EventState::Reset);
  Event created(EventReset::Manual, EventState::Reset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    // Holds the thread back before it has a queue, so the first post below is refused however the
    // threads are scheduled.
    WaitForObject(go, kInfinite);
    platform::CreateMessageQueue();
    created.Set();
    Message message;
    // The exit code carries the number of the message received, or 0 if a quit came instead.
    return GetMessage(message) ? message.message : 0u;
  }));
  EXPECT_FALSE(PostThreadMessage(thread.GetId(), kMessageUser, 0, 0));
  EXPECT_FALSE(PostThreadMessage(0, kMessageUser, 0, 0));
  go.Set();
  WaitForObject(created, kInfinite);
  EXPECT_TRUE(PostThreadMessage(thread.GetId(), kMessageUser + 5, 0, 0));
  EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
  EXPECT_EQ(thread.GetExitCode(), kMessageUser + 5);
}

TEST(MessageQueue, GetWaitsForAPostFromAnotherThread) {
  Receiver receiver;
  receiver.Start();
  // The receiver is now asleep in GetMessage, so the post has to wake it and not merely be found
  // in the queue.
  ASSERT_TRUE(AwaitBlocked(1));
  ASSERT_TRUE(PostThreadMessage(receiver.thread.GetId(), kMessageUser + 9, 3, 4));
  ASSERT_TRUE(AwaitBlocked(1));
  EXPECT_TRUE(receiver.thread.IsRunning());
  ASSERT_TRUE(PostThreadMessage(receiver.thread.GetId(), kMessageQuit, 0, 0));
  EXPECT_EQ(receiver.thread.Join(), WaitStatus::Signalled);
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].message, kMessageUser + 9);
  EXPECT_EQ(receiver.received[0].wparam, 3u);
}

TEST(MessageQueue, PeekLeavesOrTakesTheOldestMatchingMessage) {
  Drain();
  const uint32_t self = CurrentThreadId();
  // The wparams 1, 2 and 3 give the order of posting, so the checks below can tell which message
  // was returned.
  ASSERT_TRUE(PostThreadMessage(self, 0x400, 1, 0));
  ASSERT_TRUE(PostThreadMessage(self, 0x500, 2, 0));
  ASSERT_TRUE(PostThreadMessage(self, 0x401, 3, 0));
  Message message;
  ASSERT_TRUE(PeekMessage(message, {}, PeekRemove::No));
  EXPECT_EQ(message.wparam, 1u);
  // The range 0x500 to 0x5FF skips the older 0x400 and takes the second message, leaving the other
  // two in their order.
  ASSERT_TRUE(PeekMessage(message, MessageFilter{0, 0x500, 0x5FF}, PeekRemove::Yes));
  EXPECT_EQ(message.wparam, 2u);
  // A window filter passes over messages posted to the thread.
  EXPECT_FALSE(PeekMessage(message, MessageFilter{0x1234, 0, 0}, PeekRemove::Yes));
  // The messages left are 0x400 and 0x401, both below this range.
  EXPECT_FALSE(PeekMessage(message, MessageFilter{0, 0x402, 0x4FF}, PeekRemove::Yes));
  ASSERT_TRUE(PeekMessage(message));
  EXPECT_EQ(message.wparam, 1u);
  ASSERT_TRUE(PeekMessage(message));
  EXPECT_EQ(message.wparam, 3u);
  EXPECT_FALSE(PeekMessage(message));
}

TEST(MessageQueue, QuitMatchesEveryFilterAndEndsGet) {
  Drain();
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), 0x600, 0, 0));
  platform::PostQuitMessage(7);
  Message message;
  // The filter names a window and another message number, yet the quit comes through, ahead of the
  // older 0x600. That one stays queued for the next call.
  EXPECT_FALSE(GetMessage(message, MessageFilter{0x1234, 0x400, 0x400}));
  EXPECT_EQ(message.message, kMessageQuit);
  EXPECT_EQ(message.wparam, 7u);
  EXPECT_TRUE(GetMessage(message));
  EXPECT_EQ(message.message, 0x600u);
}

TEST(MessageQueue, AFullQueueRefusesPosts) {
  Drain();
  const uint32_t self = CurrentThreadId();
  // Each wparam is the index of its post, so the first message read back must be number 0.
  for (size_t i = 0; i < platform::kMessageQueueLimit; ++i) ASSERT_TRUE(PostThreadMessage(self, kMessageUser, i, 0));
  EXPECT_FALSE(PostThreadMessage(self, kMessageUser, 0, 0));
  Message message;
  ASSERT_TRUE(PeekMessage(message));
  EXPECT_EQ(message.wparam, 0u);
  // Taking one message made room for exactly one more, so the post after this is refused again.
  EXPECT_TRUE(PostThreadMessage(self, kMessageUser, 0, 0));
  EXPECT_FALSE(PostThreadMessage(self, kMessageUser, 0, 0));
  // A quit still gets in, so the thread can be told to stop.
  EXPECT_TRUE(PostThreadMessage(self, kMessageQuit, 9, 0));
  // The filter reaches the quit past a full queue of older messages.
  EXPECT_FALSE(GetMessage(message, MessageFilter{0, kMessageQuit, kMessageQuit}));
  EXPECT_EQ(message.wparam, 9u);
  // Leaves the queue empty for later tests on this thread.
  Drain();
}

// ---- waits that wake on messages ----

TEST(MessageWait, QuitPostedDuringTheWaitEndsItAndStaysQueued) {
  // Never set, so the wait can end only through the message.
  Event never(EventReset::Manual, EventState::Reset);
  Event ready(EventReset::Manual, EventState::Reset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    platform::CreateMessageQueue();
    ready.Set();
    platform::WaitableObject* const objects[] = {&never};
    const WaitStatus status = WaitForObjects(objects, WaitMode::Any, kInfinite, WakeOnMessages::Yes).status;
    Message message;
    const bool got = GetMessage(message);
    // Packs three results into the exit code: the wait's status from bit 8 up, what GetMessage
    // returned in bit 4, and the quit's wparam below. GetMessage returning false leaves bit 4
    // clear, hence the status and 3 expected at the end.
    return static_cast<uint32_t>(status) << 8 | (got ? 1u : 0u) << 4 | static_cast<uint32_t>(message.wparam);
  }));
  WaitForObject(ready, kInfinite);
  // Makes sure that the thread is already waiting, so the quit is posted during the wait and not
  // before it.
  ASSERT_TRUE(AwaitBlocked(1));
  ASSERT_TRUE(PostThreadMessage(thread.GetId(), kMessageQuit, 3, 0));
  EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
  EXPECT_EQ(thread.GetExitCode(), static_cast<uint32_t>(WaitStatus::Quit) << 8 | 3u);
}

TEST(MessageWait, WakesOnMessagesThatArrivedSinceTheQueueWasLastRead) {
  Drain();
  Event never(EventReset::Manual, EventState::Reset);
  platform::WaitableObject* const objects[] = {&never};
  // With a timeout of 0 the wait reports what is ready now and never sleeps.
  auto wait = [&] { return WaitForObjects(objects, WaitMode::Any, 0, WakeOnMessages::Yes).status; };
  EXPECT_EQ(wait(), WaitStatus::Timeout);
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), kMessageUser, 0, 0));
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), kMessageUser, 1, 0));
  EXPECT_EQ(wait(), WaitStatus::Message);
  Message message;
  ASSERT_TRUE(PeekMessage(message));
  // One message is still queued, but nothing new came since the peek: a
  // reader that leaves messages behind does not spin.
  EXPECT_EQ(wait(), WaitStatus::Timeout);
  // Objects come first.
  never.Set();
  // A new message and a set event are now both ready, so the result shows which of them wins.
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), kMessageUser, 2, 0));
  EXPECT_EQ(wait(), WaitStatus::Signalled);
  Drain();
}

// ---- thread timers ----

using ThreadTimer = platform_test::VirtualClockTest;

TEST_F(ThreadTimer, ComesDueAtItsIntervalWithoutABacklog) {
  Drain();
  const uintptr_t id = platform::SetThreadTimer(100);
  ASSERT_NE(id, 0u);
  Message message;
  AdvanceVirtualClock(99);
  EXPECT_FALSE(PeekMessage(message));
  AdvanceVirtualClock(1);
  // Looking without taking must not use the timer up; the next call still gets the same message.
  ASSERT_TRUE(PeekMessage(message, {}, PeekRemove::No));
  ASSERT_TRUE(PeekMessage(message));
  EXPECT_EQ(message.message, kMessageTimer);
  EXPECT_EQ(message.wparam, id);
  // The message carries the time 100100, the start plus one interval.
  EXPECT_EQ(message.time, kStart + 100);
  EXPECT_FALSE(PeekMessage(message));
  // A late reader sees one message, and the next comes a full interval later.
  AdvanceVirtualClock(350);
  // The time is now 450 after the start, so the interval has passed several times since the
  // message at 100. One message comes, and the next is due at 450 + 100 = 550, not at 500: still
  // nothing at 549.
  ASSERT_TRUE(PeekMessage(message));
  EXPECT_FALSE(PeekMessage(message));
  AdvanceVirtualClock(99);
  EXPECT_FALSE(PeekMessage(message));
  AdvanceVirtualClock(1);
  EXPECT_TRUE(PeekMessage(message));

  EXPECT_TRUE(platform::KillThreadTimer(id));
  AdvanceVirtualClock(1000);
  EXPECT_FALSE(PeekMessage(message));
  // The timer is already gone, so killing it again reports false.
  EXPECT_FALSE(platform::KillThreadTimer(id));
}

TEST_F(ThreadTimer, SeveralTimersComeInTheOrderTheyFellDue) {
  Drain();
  const uintptr_t slow = platform::SetThreadTimer(50);
  const uintptr_t fast = platform::SetThreadTimer(30);
  const uintptr_t tiny = platform::SetThreadTimer(1);  // raised to the 10 ms minimum
  Message message;
  AdvanceVirtualClock(9);
  EXPECT_FALSE(PeekMessage(message));
  // The time is now 50. The timers fell due at 10, 30 and 50, so they come as tiny, fast, slow,
  // although slow was set first.
  AdvanceVirtualClock(41);
  std::vector<uintptr_t> order;
  while (PeekMessage(message)) order.push_back(message.wparam);
  EXPECT_EQ(order, (std::vector<uintptr_t>{tiny, fast, slow}));
  // A filter that leaves out timer messages leaves the timers due.
  AdvanceVirtualClock(100);
  EXPECT_FALSE(PeekMessage(message, MessageFilter{0, 0x400, 0x400}));
  EXPECT_TRUE(PeekMessage(message, MessageFilter{0, kMessageTimer, kMessageTimer}));
  for (uintptr_t id : {slow, fast, tiny}) EXPECT_TRUE(platform::KillThreadTimer(id));
}

TEST_F(ThreadTimer, WakesABlockedGetAndAMessageWait) {
  Event ready(EventReset::Manual, EventState::Reset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    // Set before ready, so the interval is counted from kStart, before the test moves the clock.
    const uintptr_t id = platform::SetThreadTimer(40);
    ready.Set();
    Message message;
    // The exit codes 1 and 2 tell which step failed; a good run returns the virtual time that has
    // passed.
    if (!GetMessage(message) || message.message != kMessageTimer || message.wparam != id) return 1u;
    // There are no objects to wait for, so only a message can end this wait.
    if (WaitForObjects({}, WaitMode::Any, kInfinite, WakeOnMessages::Yes).status != WaitStatus::Message) return 2u;
    return platform::TimeGetTime() - kStart;
  }));
  WaitForObject(ready, kInfinite);
  ASSERT_TRUE(AwaitBlocked(1));
  AdvanceVirtualClock(40);
  // The timer fell due at 40 and is next due at 80. The thread must be asleep again before the
  // clock moves, so that 79 leaves it waiting and 80 wakes it.
  ASSERT_TRUE(AwaitBlocked(1));
  AdvanceVirtualClock(39);
  ASSERT_TRUE(AwaitBlocked(1));
  AdvanceVirtualClock(1);
  EXPECT_EQ(thread.Join(), WaitStatus::Signalled);
  EXPECT_EQ(thread.GetExitCode(), 80u);
}

// ---- registered messages ----

TEST(RegisteredMessage, OneNumberPerNameWhateverTheCase) {
  const uint32_t filter = platform::RegisterMessage("EInputFilter_BeginFilter");
  const uint32_t option = platform::RegisterMessage("KRW_GAMEWINDOW_SET_OPT_FLAG");
  EXPECT_GE(filter, platform::kFirstRegisteredMessage);
  EXPECT_GE(option, platform::kFirstRegisteredMessage);
  EXPECT_LE(filter, 0xFFFFu);
  EXPECT_NE(filter, option);
  EXPECT_EQ(platform::RegisterMessage("EInputFilter_BeginFilter"), filter);
  EXPECT_EQ(platform::RegisterMessage("einputfilter_beginfilter"), filter);
  // Another thread asking in other letters gets the same number, so the names are shared by the
  // process and not kept per thread.
  EXPECT_EQ(platform_test::RunOnThread([] { return platform::RegisterMessage("KRW_GameWindow_Set_Opt_Flag"); }),
            option);
  EXPECT_EQ(platform::RegisterMessage(""), 0u);
}

}  // namespace
