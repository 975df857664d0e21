#include "platform/sync.h"

#include <algorithm>

#include "platform/kernel.h"

namespace platform {

namespace kernel {

// The wait code's access to the objects' protected interface.
class ObjectAccess {
 public:
  static bool IsSignalledFor(const WaitableObject& object, const ThreadRecord& thread) {
    return object.IsSignalledFor(thread);
  }
  static bool Acquire(WaitableObject& object, ThreadRecord& thread) { return object.Acquire(thread); }
  static bool IsWaitable(const WaitableObject& object) { return object.IsWaitable(); }
  static std::vector<Waiter*>& Waiters(WaitableObject& object) { return object.waiters_; }
  static void Abandon(Mutex& mutex) { mutex.Abandon(); }
};

void AbandonMutexes(ThreadRecord& record) {
  // Abandon empties the list entry by entry.
  while (!record.owned_mutexes.empty()) ObjectAccess::Abandon(*record.owned_mutexes.back());
}

}  // namespace kernel

namespace {

using kernel::ObjectAccess;

// Obtains what the wait asks for if it can be had now; fills result.
bool TryObtain(std::span<WaitableObject* const> objects, WaitMode mode, kernel::ThreadRecord& self,
               WaitResult& result) {
  if (objects.empty()) return false;
  if (mode == WaitMode::Any) {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (!ObjectAccess::IsSignalledFor(*objects[i], self)) continue;
      result.abandoned = ObjectAccess::Acquire(*objects[i], self);
      result.status = WaitStatus::Signalled;
      result.index = static_cast<uint32_t>(i);
      return true;
    }
    return false;
  }
  for (WaitableObject* object : objects) {
    if (!ObjectAccess::IsSignalledFor(*object, self)) return false;
  }
  result.status = WaitStatus::Signalled;
  result.index = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (ObjectAccess::Acquire(*objects[i], self) && !result.abandoned) {
      result.abandoned = true;
      result.index = static_cast<uint32_t>(i);
    }
  }
  return true;
}

}  // namespace

void WaitableObject::WakeWaiters() { kernel::WakeAll(waiters_); }

WaitResult WaitForObjects(std::span<WaitableObject* const> objects, WaitMode mode, uint32_t timeout_ms,
                          WakeOnMessages messages) {
  const WaitResult failure{WaitStatus::Failure, 0, false};
  if (objects.empty() && messages == WakeOnMessages::No) return failure;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) return failure;
    if (std::find(objects.begin(), objects.begin() + static_cast<ptrdiff_t>(i), objects[i]) !=
        objects.begin() + static_cast<ptrdiff_t>(i)) {
      return failure;
    }
  }

  std::unique_lock lock(kernel::Lock());
  kernel::ThreadRecord& self = kernel::CurrentThread();
  if (self.ended) return failure;
  for (WaitableObject* object : objects) {
    if (!ObjectAccess::IsWaitable(*object)) return failure;
  }
  kernel::MessageQueue* queue = messages == WakeOnMessages::Yes ? &kernel::OpenMessageQueue(self) : nullptr;
  const uint64_t deadline = kernel::DeadlineAfter(timeout_ms);

  kernel::Waiter waiter;
  bool registered = false;
  WaitResult result;
  for (;;) {
    if (TryObtain(objects, mode, self, result)) break;
    uint64_t wake_at = deadline;
    if (queue != nullptr) {
      const kernel::QueueWake seen = kernel::ExamineQueue(*queue, kernel::Now(), wake_at);
      if (seen == kernel::QueueWake::Quit) {
        result = {WaitStatus::Quit, 0, false};
        break;
      }
      if (seen == kernel::QueueWake::Message) {
        result = {WaitStatus::Message, 0, false};
        break;
      }
    }
    if (kernel::Now() >= deadline) {
      result = {WaitStatus::Timeout, 0, false};
      break;
    }
    if (!registered) {
      for (WaitableObject* object : objects) kernel::AddWaiter(ObjectAccess::Waiters(*object), &waiter);
      if (queue != nullptr) kernel::AddWaiter(kernel::QueueWaiters(*queue), &waiter);
      registered = true;
    }
    kernel::Block(lock, waiter, wake_at);
  }
  if (registered) {
    for (WaitableObject* object : objects) kernel::RemoveWaiter(ObjectAccess::Waiters(*object), &waiter);
    if (queue != nullptr) kernel::RemoveWaiter(kernel::QueueWaiters(*queue), &waiter);
  }
  return result;
}

WaitResult WaitForObject(WaitableObject& object, uint32_t timeout_ms) {
  WaitableObject* const objects[] = {&object};
  return WaitForObjects(objects, WaitMode::Any, timeout_ms);
}

// ---- events ----

Event::Event(EventReset reset, EventState initial) : reset_(reset), set_(initial == EventState::Set) {}

void Event::Set() {
  std::lock_guard guard(kernel::Lock());
  set_ = true;
  WakeWaiters();
}

void Event::Reset() {
  std::lock_guard guard(kernel::Lock());
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard guard(kernel::Lock());
  return set_;
}

bool Event::IsSignalledFor(const kernel::ThreadRecord&) const { return set_; }

bool Event::Acquire(kernel::ThreadRecord&) {
  if (reset_ == EventReset::Automatic) set_ = false;
  return false;
}

// ---- mutexes ----

Mutex::Mutex(MutexOwner initial) {
  if (initial == MutexOwner::Caller) {
    std::lock_guard guard(kernel::Lock());
    Acquire(kernel::CurrentThread());
  }
}

Mutex::~Mutex() {
  std::lock_guard guard(kernel::Lock());
  if (owner_ == nullptr) return;
  auto& owned = owner_->owned_mutexes;
  owned.erase(std::find(owned.begin(), owned.end(), this));
}

bool Mutex::Release() {
  std::lock_guard guard(kernel::Lock());
  kernel::ThreadRecord& self = kernel::CurrentThread();
  if (owner_ != &self || depth_ == 0) return false;
  if (--depth_ == 0) {
    auto& owned = owner_->owned_mutexes;
    owned.erase(std::find(owned.begin(), owned.end(), this));
    owner_ = nullptr;
    WakeWaiters();
  }
  return true;
}

bool Mutex::IsSignalledFor(const kernel::ThreadRecord& thread) const { return owner_ == nullptr || owner_ == &thread; }

bool Mutex::Acquire(kernel::ThreadRecord& thread) {
  if (owner_ == &thread) {
    ++depth_;
    return false;
  }
  owner_ = &thread;
  depth_ = 1;
  thread.owned_mutexes.push_back(this);
  const bool was_abandoned = abandoned_;
  abandoned_ = false;
  return was_abandoned;
}

void Mutex::Abandon() {
  auto& owned = owner_->owned_mutexes;
  owned.erase(std::find(owned.begin(), owned.end(), this));
  owner_ = nullptr;
  depth_ = 0;
  abandoned_ = true;
  WakeWaiters();
}

// ---- semaphores ----

std::unique_ptr<Semaphore> Semaphore::Create(int32_t initial, int32_t maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) return nullptr;
  return std::unique_ptr<Semaphore>(new Semaphore(initial, maximum));
}

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

bool Semaphore::Release(int32_t count, int32_t* previous) {
  std::lock_guard guard(kernel::Lock());
  if (count < 1 || count > maximum_ - count_) return false;
  if (previous != nullptr) *previous = count_;
  count_ += count;
  WakeWaiters();
  return true;
}

bool Semaphore::IsSignalledFor(const kernel::ThreadRecord&) const { return count_ > 0; }

bool Semaphore::Acquire(kernel::ThreadRecord&) {
  --count_;
  return false;
}

// ---- critical sections ----

void CriticalSection::Enter() {
  const uint32_t self = kernel::CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  mutex_.lock();
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

bool CriticalSection::TryEnter() {
  const uint32_t self = kernel::CurrentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void CriticalSection::Leave() {
  if (owner_.load(std::memory_order_relaxed) != kernel::CurrentThreadId()) return;
  if (--depth_ > 0) return;
  owner_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace platform
