/*
 * Gives a thread a queue of posted messages and timers, opened on first use and closed at the
 * thread's end. Senders find the queue by thread id, append under the kernel lock and wake its
 * waiters; the owner takes messages through GetMessage or PeekMessage, and ExamineQueue tells a
 * combined wait whether to end. Timer messages are not stored: Take makes one when a timer is due
 * and no posted message matches. Registered message names are separate and have their own lock.
 */
#include "platform/message_queue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel.h"

namespace platform {

namespace kernel {

struct ThreadTimer {
  uintptr_t id;
  uint32_t interval;
  uint64_t due;
};

struct MessageQueue {
  std::deque<Message> messages;
  std::vector<ThreadTimer> timers;
  std::vector<Waiter*> waiters;  // the owner thread, in a get or a message wait
  // Number of kMessageQuit entries in messages, kept in step by Post and Take so that ExamineQueue
  // need not search the queue.
  size_t quit_count = 0;
  // A message came since the owner last looked at its queue (a get or peek);
  // a message wait ends on it.
  bool arrived = false;
};

}  // namespace kernel

namespace {

using kernel::MessageQueue;

// Timers come due no oftener than this, and no later than this from now,
// as on Windows.
constexpr uint32_t kMinimumTimerInterval = 10;
constexpr uint32_t kMaximumTimerInterval = 0x7FFFFFFF;

// Queues by thread id, under the kernel lock. Never destroyed: threads may
// end after main has returned.
std::unordered_map<uint32_t, MessageQueue*>& Queues() {
  static auto* const queues = new std::unordered_map<uint32_t, MessageQueue*>;
  return *queues;
}

// Shared by all threads and changed under the kernel lock, so timers in different queues get
// different ids.
uintptr_t g_next_timer_id = 1;

// A quit passes every filter. Two zero bounds mean any number, and window 0 means any window.
// Posted and timer messages carry window 0, so a filter that names a window lets only a quit
// through.
bool Matches(uintptr_t window, uint32_t number, const MessageFilter& filter) {
  if (number == kMessageQuit) return true;
  if (filter.window != 0 && window != filter.window) return false;
  if (filter.first == 0 && filter.last == 0) return true;
  return number >= filter.first && number <= filter.last;
}

// The oldest matching posted message, else a timer message for the timer
// longest due. Kernel lock held.
bool Take(MessageQueue& queue, const MessageFilter& filter, PeekRemove remove, Message& out) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!Matches(it->window, it->message, filter)) continue;
    out = *it;
    if (remove == PeekRemove::Yes) {
      if (it->message == kMessageQuit) --queue.quit_count;
      queue.messages.erase(it);
    }
    return true;
  }
  if (!Matches(0, kMessageTimer, filter)) return false;
  const uint64_t now = kernel::Now();
  kernel::ThreadTimer* due = nullptr;
  for (kernel::ThreadTimer& timer : queue.timers) {
    // The strict comparison lets the timer set first win when two are due at the same time.
    if (timer.due <= now && (due == nullptr || timer.due < due->due)) due = &timer;
  }
  if (due == nullptr) return false;
  out = Message{0, kMessageTimer, due->id, 0, static_cast<uint32_t>(now)};
  // The next due time counts from now, so missed periods merge into one message: a 100 ms timer
  // due at 1000 and taken at 1350 is next due at 1450. A peek without removal leaves the timer
  // due, and it is seen again.
  if (remove == PeekRemove::Yes) due->due = now + due->interval;
  return true;
}

uint64_t NextTimerDue(const MessageQueue& queue) {
  uint64_t next = kernel::kNoDeadline;
  for (const kernel::ThreadTimer& timer : queue.timers) next = std::min(next, timer.due);
  return next;
}

bool Post(MessageQueue& queue, uint32_t number, uintptr_t wparam, intptr_t lparam) {
  // A quit always gets in, so a thread behind on its messages can still be stopped.
  if (queue.messages.size() >= kMessageQueueLimit && number != kMessageQuit) return false;
  queue.messages.push_back(Message{0, number, wparam, lparam, static_cast<uint32_t>(kernel::Now())});
  if (number == kMessageQuit) ++queue.quit_count;
  queue.arrived = true;
  kernel::WakeAll(queue.waiters);
  return true;
}

}  // namespace

namespace kernel {

// The record owns the queue and the map holds a plain pointer to it, so the reference is good
// until CloseMessageQueue.
MessageQueue& OpenMessageQueue(ThreadRecord& record) {
  if (record.queue == nullptr) {
    record.queue = std::make_shared<MessageQueue>();
    // A thread past its end keeps a queue for its last calls, but nobody
    // can post to it.
    if (!record.ended) Queues()[record.id] = record.queue.get();
  }
  return *record.queue;
}

void CloseMessageQueue(ThreadRecord& record) {
  if (record.queue == nullptr) return;
  // The map entry goes before the queue is released, or a later post could follow a dangling
  // pointer.
  Queues().erase(record.id);
  record.queue.reset();
}

// A quit ends every wait until it is taken. Other messages do so only while arrived is set: one
// that the owner has looked at and left in the queue does not end the next wait. next_timer_due is
// only ever lowered, and only when the result is None.
QueueWake ExamineQueue(MessageQueue& queue, uint64_t now, uint64_t& next_timer_due) {
  if (queue.quit_count > 0) return QueueWake::Quit;
  if (queue.arrived) return QueueWake::Message;
  const uint64_t next = NextTimerDue(queue);
  if (next <= now) return QueueWake::Message;
  next_timer_due = std::min(next_timer_due, next);
  return QueueWake::None;
}

std::vector<Waiter*>& QueueWaiters(MessageQueue& queue) { return queue.waiters; }

}  // namespace kernel

// Until its queue is open, posts to a thread fail; calling this before handing out the thread's id
// avoids that.
void CreateMessageQueue() {
  std::lock_guard guard(kernel::Lock());
  kernel::OpenMessageQueue(kernel::CurrentThread());
}

bool PostThreadMessage(uint32_t thread_id, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard guard(kernel::Lock());
  auto found = Queues().find(thread_id);
  if (found == Queues().end()) return false;
  return Post(*found->second, message, wparam, lparam);
}

// The quit joins the end of the caller's own queue, so matching messages posted earlier are still
// taken first. The exit code travels in wparam.
void PostQuitMessage(int32_t exit_code) {
  std::lock_guard guard(kernel::Lock());
  Post(kernel::OpenMessageQueue(kernel::CurrentThread()), kMessageQuit, static_cast<uintptr_t>(exit_code), 0);
}

bool GetMessage(Message& message, const MessageFilter& filter) {
  std::unique_lock lock(kernel::Lock());
  MessageQueue& queue = kernel::OpenMessageQueue(kernel::CurrentThread());
  kernel::Waiter waiter;
  bool registered = false;
  for (;;) {
    // The lock is held from here until Block sleeps, so a post cannot slip in unseen between the
    // look at the queue and the wait.
    queue.arrived = false;
    if (Take(queue, filter, PeekRemove::Yes, message)) break;
    if (!registered) {
      kernel::AddWaiter(queue.waiters, &waiter);
      registered = true;
    }
    // Block gives up the lock while it sleeps, which lets Post in. A timer sends no wake-up of its
    // own, so its due time has to be the deadline.
    kernel::Block(lock, waiter, NextTimerDue(queue));
  }
  // The waiter lives on this stack frame, so its pointer must leave the list before the function
  // returns.
  if (registered) kernel::RemoveWaiter(queue.waiters, &waiter);
  // False means quit, with the message still filled in, so a loop on the result ends there and can
  // read the exit code.
  return message.message != kMessageQuit;
}

bool PeekMessage(Message& message, const MessageFilter& filter, PeekRemove remove) {
  std::lock_guard guard(kernel::Lock());
  MessageQueue& queue = kernel::OpenMessageQueue(kernel::CurrentThread());
  queue.arrived = false;
  return Take(queue, filter, remove, message);
}

// The first message comes one full interval from now; an interval of 0 is raised to 10 ms.
uintptr_t SetThreadTimer(uint32_t interval_ms) {
  const uint32_t interval = std::clamp(interval_ms, kMinimumTimerInterval, kMaximumTimerInterval);
  std::lock_guard guard(kernel::Lock());
  MessageQueue& queue = kernel::OpenMessageQueue(kernel::CurrentThread());
  const uintptr_t id = g_next_timer_id++;
  queue.timers.push_back(kernel::ThreadTimer{id, interval, kernel::Now() + interval});
  return id;
}

// Searches the calling thread's queue alone, so another thread's timer id gives false.
bool KillThreadTimer(uintptr_t timer_id) {
  std::lock_guard guard(kernel::Lock());
  MessageQueue& queue = kernel::OpenMessageQueue(kernel::CurrentThread());
  auto found = std::find_if(queue.timers.begin(), queue.timers.end(),
                            [timer_id](const kernel::ThreadTimer& timer) { return timer.id == timer_id; });
  if (found == queue.timers.end()) return false;
  queue.timers.erase(found);
  return true;
}

// Names that differ only in ASCII letter case share a number, and asking again returns the same
// one. 0 means an empty name or no numbers left.
uint32_t RegisterMessage(std::string_view name) {
  if (name.empty()) return 0;
  static std::mutex lock;
  static auto* const numbers = new std::unordered_map<std::string, uint32_t>;
  static uint32_t next = kFirstRegisteredMessage;
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::lock_guard guard(lock);
  auto found = numbers->find(key);
  if (found != numbers->end()) return found->second;
  // Checked after the lookup, so names already registered still resolve once the range up to
  // 0xFFFF is used up.
  if (next > 0xFFFF) return 0;
  numbers->emplace(std::move(key), next);
  return next++;
}

}  // namespace platform
