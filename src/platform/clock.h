#pragma once
// The system clock: 32-bit milliseconds that wrap about every 49.7 days, and
// sleeps. Compare clock values by their unsigned difference (now - then),
// never by their order, so that the wrap does no harm.
//
// Tests switch on a virtual clock: while it is on, TimeGetTime, Sleep, timed
// waits and thread timers all measure against it, and it moves only when the
// test advances it, so timing tests are deterministic.

#include <cstddef>
#include <cstdint>

namespace platform {

// The timeout or sleep that never ends.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TimeGetTime();

// Suspends the calling thread for the given milliseconds (kInfinite: for
// ever); 0 gives the rest of the time slice to other threads.
void Sleep(uint32_t milliseconds);

// ---- virtual clock for tests ----

// Switches the virtual clock on at the given reading (TimeGetTime returns it
// at once). Timed waits already in progress should not span the switch.
void EnableVirtualClock(uint32_t start);
// Back to the real clock.
void DisableVirtualClock();
bool IsVirtualClockEnabled();
// Moves the virtual clock forward and wakes every timed wait, sleep and
// message wait so they see the new time. No effect while it is off.
void AdvanceVirtualClock(uint32_t milliseconds);

// The number of threads asleep in a wait, a sleep or a message get right
// now. A thread leaves the count the moment it is woken, so a test can wait
// for a thread to have reached its next wait before it advances the clock.
size_t GetBlockedThreadCount();

}  // namespace platform
