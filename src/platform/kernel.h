#pragma once
// Inside the platform layer only: the lock under which every kernel object
// (events, mutexes, semaphores, thread handles, message queues) changes
// state, the blocking step all waits share, and the per-thread record.
//
// Invariants:
// - Object state and the waiter lists change only under Lock(). One lock for
//   all objects keeps a wait on several objects atomic (a wait for all takes
//   every object in one step, or none) without lock-ordering rules.
// - A waiter re-checks its own condition under the lock before it blocks, and
//   every state change that may satisfy it wakes it under the same lock, so no
//   wake-up is lost. Woken waiters always re-check; spurious wake-ups are fine.
// - Deadlines are 64-bit milliseconds of Now(), so they never wrap; only
//   TimeGetTime shows the 32-bit wrapping form.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class Mutex;
}

namespace platform::kernel {

inline constexpr uint64_t kNoDeadline = UINT64_MAX;

struct Waiter {
  std::condition_variable wake;
  bool blocked = false;  // in the blocked list, asleep in Block
};

std::mutex& Lock();

// ---- clock (clock.cpp) ----

// Milliseconds of the real steady clock, or of the virtual clock while it is on.
uint64_t Now();
bool VirtualClockOn();
// Now() + timeout, or kNoDeadline for the infinite timeout.
uint64_t DeadlineAfter(uint32_t timeout_ms);

// ---- blocking (kernel.cpp); all with Lock() held ----

// Sleeps until woken through Wake, by a change of the virtual clock, or until
// the deadline passes on the real clock. Returns on any of these; callers
// loop and re-check their condition and the deadline.
void Block(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint64_t deadline);
void Wake(Waiter& waiter);
void WakeAll(const std::vector<Waiter*>& waiters);
// Wakes every blocked waiter (the virtual clock moved or was switched).
void WakeEveryBlocked();
size_t BlockedCount();

void AddWaiter(std::vector<Waiter*>& list, Waiter* waiter);
void RemoveWaiter(std::vector<Waiter*>& list, Waiter* waiter);

// ---- threads (kernel.cpp) ----

struct MessageQueue;

struct ThreadRecord {
  uint32_t id = 0;
  bool ended = false;                   // its end-of-thread work has run
  std::vector<Mutex*> owned_mutexes;    // for abandonment at the thread's end
  std::shared_ptr<MessageQueue> queue;  // null until the thread first uses one
};

// The calling thread's id, assigned on first use; never 0. Safe in a
// signal handler (a plain thread-local and an atomic counter).
uint32_t CurrentThreadId();
uint32_t AllocateThreadId();
// Run first on a thread our Thread class started, so the id the creator was
// given is the thread's own.
void AdoptThreadId(uint32_t id);
ThreadRecord& CurrentThread();
// The end of a thread: abandons the mutexes it holds and closes its message
// queue. Runs once, from our thread entry or from the thread-exit hook of any
// other thread. Takes the lock itself.
void EndThread(ThreadRecord& record);

// ---- hooks of sync.cpp and message_queue.cpp, with Lock() held ----

void AbandonMutexes(ThreadRecord& record);
MessageQueue& OpenMessageQueue(ThreadRecord& record);
void CloseMessageQueue(ThreadRecord& record);

enum class QueueWake { None, Message, Quit };
// What a wait that also wakes on messages sees in the queue now; lowers
// next_timer_due to the due time of the next thread timer, if any.
QueueWake ExamineQueue(MessageQueue& queue, uint64_t now, uint64_t& next_timer_due);
std::vector<Waiter*>& QueueWaiters(MessageQueue& queue);

// ---- fault guard (fault_guard.cpp) ----

// Gives the calling thread what the fault handlers need (an alternate signal
// stack) when fault handling has been installed; threads we start call it.
void PrepareThreadForFaults();

}  // namespace platform::kernel
