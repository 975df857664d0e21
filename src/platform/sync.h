#pragma once
// Kernel objects and waits: events (manual and automatic reset), mutexes
// owned per thread with nesting and abandonment, semaphores, critical
// sections, and waits on one or several objects (thread handles among them,
// see thread.h) with the wait results the system uses.
//
// An object must outlive every wait on it. A wait that also wakes on
// messages watches the calling thread's message queue (message_queue.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace platform {

namespace kernel {
struct Waiter;
struct ThreadRecord;
class ObjectAccess;
}  // namespace kernel

// Wait results, numbered as the system numbers them.
enum class WaitStatus : uint32_t {
  Signalled = 0,  // an object was obtained (WaitResult::index says which)
  Failure = 1,    // bad arguments: an empty list, a null or repeated object, a closed thread handle
  Quit = 2,       // waking on messages: a quit message is in the calling thread's queue
  Message = 3,    // waking on messages: a message arrived, or a thread timer came due
  Timeout = 4,
};

struct WaitResult {
  WaitStatus status = WaitStatus::Failure;
  // The object obtained in a wait for any; for a wait for all, 0, or the
  // first abandoned mutex.
  uint32_t index = 0;
  // The obtained mutex (or one of them) was abandoned: its owner thread ended
  // holding it. The waiter owns it now; what it guarded may be inconsistent.
  bool abandoned = false;
};

enum class WaitMode { Any, All };
enum class WakeOnMessages { No, Yes };

// Something a thread can wait for. What "signalled" and "obtained" mean is
// the kind's own: an event's state, a mutex's ownership, a semaphore's count,
// a thread's end.
class WaitableObject {
 public:
  WaitableObject(const WaitableObject&) = delete;
  WaitableObject& operator=(const WaitableObject&) = delete;

 protected:
  WaitableObject() = default;
  virtual ~WaitableObject() = default;

  // The three below run with the kernel lock held.
  virtual bool IsSignalledFor(const kernel::ThreadRecord& thread) const = 0;
  // Takes what a satisfied wait takes (an automatic event's signal, one count
  // of a semaphore, a mutex's ownership); true when that was an abandoned mutex.
  virtual bool Acquire(kernel::ThreadRecord& thread) = 0;
  // False when a wait on the object must fail (a thread handle with no thread).
  virtual bool IsWaitable() const { return true; }

  // Lets every waiter on this object re-check it; kernel lock held.
  void WakeWaiters();

 private:
  friend class kernel::ObjectAccess;
  std::vector<kernel::Waiter*> waiters_;
};

// Waits until one (WaitMode::Any) or every (WaitMode::All) object can be
// obtained, and obtains it (them: all in one step, or none), or until the
// timeout in milliseconds (kInfinite: none) runs out. With WakeOnMessages::Yes
// the wait also ends when a quit message is queued for the calling thread
// (Quit, the message stays queued) or when a message arrived since the thread
// last looked at its queue or a thread timer came due (Message). Objects are
// checked first, in order, so a wait for any obtains the lowest signalled index.
WaitResult WaitForObjects(std::span<WaitableObject* const> objects, WaitMode mode, uint32_t timeout_ms,
                          WakeOnMessages messages = WakeOnMessages::No);
WaitResult WaitForObject(WaitableObject& object, uint32_t timeout_ms);

// ---- events ----

enum class EventReset {
  Manual,     // stays set until reset; releases every waiter
  Automatic,  // a satisfied wait resets it, so each set releases one waiter
};
enum class EventState { Reset, Set };

class Event final : public WaitableObject {
 public:
  Event(EventReset reset, EventState initial);
  void Set();
  void Reset();
  bool IsSet() const;

 private:
  bool IsSignalledFor(const kernel::ThreadRecord& thread) const override;
  bool Acquire(kernel::ThreadRecord& thread) override;

  const EventReset reset_;
  bool set_;
};

// ---- mutexes ----

enum class MutexOwner { None, Caller };

// Owned by one thread at a time; waiting on it takes ownership. The owner may
// take it again without waiting, and must release it once per time taken.
// When the owner thread ends holding it, the mutex is abandoned: the next
// waiter takes it over and is told so.
class Mutex final : public WaitableObject {
 public:
  explicit Mutex(MutexOwner initial = MutexOwner::None);
  ~Mutex() override;
  // Gives up one level of ownership; false when the caller does not own it.
  [[nodiscard]] bool Release();

 private:
  friend class kernel::ObjectAccess;
  bool IsSignalledFor(const kernel::ThreadRecord& thread) const override;
  bool Acquire(kernel::ThreadRecord& thread) override;
  void Abandon();

  kernel::ThreadRecord* owner_ = nullptr;
  uint32_t depth_ = 0;
  bool abandoned_ = false;
};

// ---- semaphores ----

class Semaphore final : public WaitableObject {
 public:
  // Null when the counts make no sense (maximum below 1, initial outside 0..maximum).
  static std::unique_ptr<Semaphore> Create(int32_t initial, int32_t maximum);
  // Adds count (at least 1) to the semaphore's count; false, changing
  // nothing, when that would pass the maximum. previous, when given,
  // receives the count before.
  [[nodiscard]] bool Release(int32_t count = 1, int32_t* previous = nullptr);

 private:
  Semaphore(int32_t initial, int32_t maximum);
  bool IsSignalledFor(const kernel::ThreadRecord& thread) const override;
  bool Acquire(kernel::ThreadRecord& thread) override;

  int32_t count_;
  const int32_t maximum_;
};

// ---- critical sections ----

// A lock for short sections within the process: re-entrant for its owner
// thread, not waitable, never abandoned (a thread that ends inside keeps it).
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  [[nodiscard]] bool TryEnter();
  // Leaves one level; a thread that does not hold the section changes nothing.
  void Leave();

 private:
  std::mutex mutex_;
  std::atomic<uint32_t> owner_{0};
  uint32_t depth_ = 0;
};

// Holds a critical section for a scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~CriticalSectionGuard() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace platform
