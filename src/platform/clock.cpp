/*
 * Supplies the time that sleeps and deadlines are measured against, from either the steady clock
 * or a counter moved by hand. Readers go through kernel::Now without locking, while switching or
 * advancing the counter holds the kernel lock and then wakes the blocked threads so that they test
 * their deadlines again.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel.h"

namespace platform {
namespace {

std::atomic<bool> g_virtual_on{false};
// 64-bit so deadlines measured against it never wrap; TimeGetTime shows its
// low 32 bits.
std::atomic<uint64_t> g_virtual_now{0};

uint64_t RealNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

namespace kernel {

uint64_t Now() {
  if (g_virtual_on.load(std::memory_order_acquire)) return g_virtual_now.load(std::memory_order_acquire);
  return RealNow();
}

bool VirtualClockOn() { return g_virtual_on.load(std::memory_order_acquire); }

uint64_t DeadlineAfter(uint32_t timeout_ms) {
  if (timeout_ms == kInfinite) return kNoDeadline;
  return Now() + timeout_ms;
}

}  // namespace kernel

uint32_t TimeGetTime() { return static_cast<uint32_t>(kernel::Now()); }

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock lock(kernel::Lock());
  const uint64_t deadline = kernel::DeadlineAfter(milliseconds);
  // A wake may only mean that the clock changed, so the deadline is tested again after each one.
  // The lock is held from that test into Block, so an advance cannot slip in between.
  kernel::Waiter waiter;
  while (kernel::Now() < deadline) kernel::Block(lock, waiter, deadline);
}

void EnableVirtualClock(uint32_t start) {
  std::lock_guard guard(kernel::Lock());
  // Stored before the flag, so a lock-free reader that sees the flag set also sees this start
  // value.
  g_virtual_now.store(start, std::memory_order_release);
  g_virtual_on.store(true, std::memory_order_release);
  kernel::WakeEveryBlocked();
}

void DisableVirtualClock() {
  std::lock_guard guard(kernel::Lock());
  g_virtual_on.store(false, std::memory_order_release);
  kernel::WakeEveryBlocked();
}

bool IsVirtualClockEnabled() { return kernel::VirtualClockOn(); }

void AdvanceVirtualClock(uint32_t milliseconds) {
  std::lock_guard guard(kernel::Lock());
  if (!g_virtual_on.load(std::memory_order_acquire)) return;
  g_virtual_now.fetch_add(milliseconds, std::memory_order_acq_rel);
  kernel::WakeEveryBlocked();
}

size_t GetBlockedThreadCount() {
  std::lock_guard guard(kernel::Lock());
  return kernel::BlockedCount();
}

}  // namespace platform
