#pragma once
// Threads. A Thread is also the thread's handle: it can be waited on (it is
// signalled once the thread has ended) and it keeps the exit code.
//
// Every thread has a 32-bit id of ours, never 0, also threads we did not
// start (the main thread, std::thread): messages are posted to it and
// mutexes record it. When any thread ends, the mutexes it holds are abandoned
// and its message queue is closed; for threads started here that happens
// before the handle is signalled, so a waiter on the thread finds the mutexes
// already free.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/sync.h"

namespace platform {

uint32_t CurrentThreadId();

class Thread final : public WaitableObject {
 public:
  // The thread's work; its result is the thread's exit code.
  using Entry = std::function<uint32_t()>;

  Thread() = default;
  // Releases the handle (Close); a thread still running goes on by itself.
  ~Thread() override;

  // Starts entry on a new thread with the given stack size in bytes (0: the
  // default). False when this handle still holds a thread (Close it first)
  // or the thread cannot be created.
  [[nodiscard]] bool Start(Entry entry, size_t stack_size = 0);

  // Waits for the thread's end: Signalled when it has ended, Timeout, or
  // Failure when the handle holds no thread.
  WaitStatus Join(uint32_t timeout_ms = kInfinite);

  // Releases the handle, so Start may be called again. A thread still
  // running is not stopped; it goes on and cleans up after itself.
  void Close();

  bool IsRunning() const;
  // The entry's result once the thread has ended; nothing before that or
  // when the handle holds no thread.
  std::optional<uint32_t> GetExitCode() const;
  // The id of the thread held, 0 when none.
  uint32_t GetId() const;

 private:
  struct Control;

  bool IsSignalledFor(const kernel::ThreadRecord& thread) const override;
  bool Acquire(kernel::ThreadRecord& thread) override;
  bool IsWaitable() const override;
  static void* Main(void* control);

  std::shared_ptr<Control> control_;
};

}  // namespace platform
