/*
 * Runs a callable on a new pthread and lets others wait for its end as for any other kernel
 * object. The handle and the running thread share one Control block. Start passes Main its own
 * reference to it, and Main runs the entry, ends the thread's kernel record, then marks the block
 * ended under the kernel lock and wakes the waiters. Join and Close both settle what becomes of
 * the pthread, and the flag they share lets one of them do it.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "platform/kernel.h"

namespace platform {

// Shared by the handle and the running thread, so either may go first.
struct Thread::Control {
  Entry entry;
  uint32_t id = 0;
  pthread_t os_thread{};
  std::atomic<bool> reaped{false};  // joined or detached
  // Under the kernel lock:
  bool ended = false;
  uint32_t exit_code = 0;
  Thread* handle = nullptr;  // null once the handle let go
};

uint32_t CurrentThreadId() { return kernel::CurrentThreadId(); }

Thread::~Thread() { Close(); }

bool Thread::Start(Entry entry, size_t stack_size) {
  if (control_ != nullptr || !entry) return false;
  auto control = std::make_shared<Control>();
  control->entry = std::move(entry);
  control->id = kernel::AllocateThreadId();
  control->handle = this;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (stack_size != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, 5000 gives 8192. A size below the system's
    // minimum would be refused by pthread_attr_setstacksize, hence the raise after it.
    size_t size = (stack_size + page - 1) / page * page;
    const auto minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (size < minimum) size = minimum;
    pthread_attr_setstacksize(&attributes, size);
  }
  // A shared_ptr cannot travel through a void*, so a heap copy carries the new thread's reference.
  // Main takes it over; if no thread was created, it is deleted here.
  auto* keep = new std::shared_ptr<Control>(control);
  const int created = pthread_create(&control->os_thread, &attributes, &Thread::Main, keep);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete keep;
    return false;
  }
  std::lock_guard guard(kernel::Lock());
  control_ = std::move(control);
  return true;
}

void* Thread::Main(void* argument) {
  std::unique_ptr<std::shared_ptr<Control>> keep(static_cast<std::shared_ptr<Control>*>(argument));
  Control& control = **keep;
  kernel::AdoptThreadId(control.id);
  kernel::PrepareThreadForFaults();
  const uint32_t exit_code = control.entry();
  // What the entry captured goes away on its own thread, before anyone
  // learns that the thread has ended.
  control.entry = nullptr;
  kernel::EndThread(kernel::CurrentThread());
  std::lock_guard guard(kernel::Lock());
  control.exit_code = exit_code;
  control.ended = true;
  if (control.handle != nullptr) control.handle->WakeWaiters();
  return nullptr;
}

WaitStatus Thread::Join(uint32_t timeout_ms) {
  const WaitStatus status = WaitForObject(*this, timeout_ms).status;
  if (status == WaitStatus::Signalled && !control_->reaped.exchange(true)) pthread_join(control_->os_thread, nullptr);
  return status;
}

void Thread::Close() {
  std::shared_ptr<Control> control;
  bool ended = false;
  {
    std::lock_guard guard(kernel::Lock());
    if (control_ == nullptr) return;
    control = std::move(control_);
    control_ = nullptr;
    control->handle = nullptr;
    ended = control->ended;
  }
  if (control->reaped.exchange(true)) return;
  // An ended thread has only Main's return left, so joining it is brief. Waiting for a running one
  // could block without limit, so it is detached.
  if (ended) {
    pthread_join(control->os_thread, nullptr);
  } else {
    pthread_detach(control->os_thread);
  }
}

bool Thread::IsRunning() const {
  std::lock_guard guard(kernel::Lock());
  return control_ != nullptr && !control_->ended;
}

std::optional<uint32_t> Thread::GetExitCode() const {
  std::lock_guard guard(kernel::Lock());
  if (control_ == nullptr || !control_->ended) return std::nullopt;
  return control_->exit_code;
}

uint32_t Thread::GetId() const {
  std::lock_guard guard(kernel::Lock());
  return control_ != nullptr ? control_->id : 0;
}

bool Thread::IsSignalledFor(const kernel::ThreadRecord&) const { return control_ != nullptr && control_->ended; }

// Takes nothing, so an ended thread satisfies every later wait too; false because no abandoned
// mutex is involved.
bool Thread::Acquire(kernel::ThreadRecord&) { return false; }

bool Thread::IsWaitable() const { return control_ != nullptr; }

}  // namespace platform
