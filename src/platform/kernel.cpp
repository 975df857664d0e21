#include "platform/kernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace platform::kernel {
namespace {

struct KernelState {
  std::mutex lock;
  std::vector<Waiter*> blocked;
};

// Never destroyed: threads that outlive main (detached ones) and the exit
// hooks of the main thread's records may still take the lock.
KernelState& State() {
  static KernelState* const state = new KernelState;
  return *state;
}

std::atomic<uint32_t> g_next_thread_id{1};
thread_local uint32_t t_thread_id = 0;

void Unblock(Waiter& waiter) {
  auto& blocked = State().blocked;
  blocked.erase(std::find(blocked.begin(), blocked.end(), &waiter));
  waiter.blocked = false;
}

// The record of a thread, ended by its destructor when the thread exits (for
// threads we did not start; ours end it earlier, before their handle is
// signalled, and the second call does nothing).
struct ThreadRecordHolder {
  ThreadRecord record;
  ~ThreadRecordHolder() { EndThread(record); }
};

thread_local ThreadRecordHolder t_record;

}  // namespace

std::mutex& Lock() { return State().lock; }

void Block(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint64_t deadline) {
  State().blocked.push_back(&waiter);
  waiter.blocked = true;
  if (VirtualClockOn() || deadline == kNoDeadline) {
    waiter.wake.wait(lock);
  } else {
    waiter.wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline)));
  }
  if (waiter.blocked) Unblock(waiter);
}

void Wake(Waiter& waiter) {
  // Taking it out of the blocked list at once keeps BlockedCount exact for
  // tests that wait for a thread to reach its next wait.
  if (waiter.blocked) Unblock(waiter);
  waiter.wake.notify_one();
}

void WakeAll(const std::vector<Waiter*>& waiters) {
  for (Waiter* waiter : waiters) Wake(*waiter);
}

void WakeEveryBlocked() {
  auto& blocked = State().blocked;
  for (Waiter* waiter : blocked) {
    waiter->blocked = false;
    waiter->wake.notify_one();
  }
  blocked.clear();
}

size_t BlockedCount() { return State().blocked.size(); }

void AddWaiter(std::vector<Waiter*>& list, Waiter* waiter) { list.push_back(waiter); }

void RemoveWaiter(std::vector<Waiter*>& list, Waiter* waiter) {
  auto found = std::find(list.begin(), list.end(), waiter);
  if (found != list.end()) list.erase(found);
}

uint32_t AllocateThreadId() {
  uint32_t id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

uint32_t CurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = AllocateThreadId();
  return t_thread_id;
}

void AdoptThreadId(uint32_t id) { t_thread_id = id; }

ThreadRecord& CurrentThread() {
  ThreadRecord& record = t_record.record;
  if (record.id == 0) record.id = CurrentThreadId();
  return record;
}

void EndThread(ThreadRecord& record) {
  std::lock_guard guard(Lock());
  if (record.ended) return;
  record.ended = true;
  AbandonMutexes(record);
  CloseMessageQueue(record);
}

}  // namespace platform::kernel
