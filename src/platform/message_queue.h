#pragma once
// Per-thread message queues: messages posted to a thread by its id, read
// with a blocking get or a peek, the quit message, thread timers, and
// registered message numbers. Message numbers are the Windows ones the
// system uses.
//
// A thread has a queue from its first queue call (CreateMessageQueue, a get,
// a peek, a timer, or a wait that wakes on messages) until it ends; posting
// to a thread without one fails. A thread timer posts nothing: when the
// queue holds no matching message and a timer is due, a get or peek returns
// a timer message for it and the timer's next time is counted from then, so
// a late reader sees one timer message, not a backlog.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr uint32_t kMessageQuit = 0x0012;
inline constexpr uint32_t kMessageTimer = 0x0113;
inline constexpr uint32_t kMessageUser = 0x0400;
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// More posted messages than this wait in no queue; posting more fails, as
// on Windows, so a stuck reader cannot exhaust memory. Quit messages are let
// in all the same.
inline constexpr size_t kMessageQueueLimit = 10000;

struct Message {
  uintptr_t window = 0;  // 0 for messages posted to a thread
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  uint32_t time = 0;  // TimeGetTime when posted, or when a timer message was made
};

// Which messages a get or peek takes: those of the window (0: any) with a
// number from first to last (both 0: any number). A quit message matches
// every filter.
struct MessageFilter {
  uintptr_t window = 0;
  uint32_t first = 0;
  uint32_t last = 0;
};

enum class PeekRemove { No, Yes };

// Gives the calling thread its queue now (threads that others post to make
// it before they tell anyone their id).
void CreateMessageQueue();

// Queues a message for the thread; false when it has no queue or its queue is full.
bool PostThreadMessage(uint32_t thread_id, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Queues a quit message with the exit code for the calling thread.
void PostQuitMessage(int32_t exit_code);

// Takes the oldest matching message, waiting for one as long as it takes;
// false when that is the quit message (its wparam is the exit code).
bool GetMessage(Message& message, const MessageFilter& filter = {});
// The oldest matching message, if any, taken from the queue or left there.
bool PeekMessage(Message& message, const MessageFilter& filter = {}, PeekRemove remove = PeekRemove::Yes);

// Starts a timer of the calling thread that comes due every interval
// milliseconds (at least 10), and returns its id (never 0). Its messages are
// kMessageTimer with the id as wparam.
uintptr_t SetThreadTimer(uint32_t interval_ms);
// False when the calling thread has no timer of that id.
bool KillThreadTimer(uintptr_t timer_id);

// The process-wide message number for a name, the same for every caller
// asking for the same name (letter case ignored), from kFirstRegisteredMessage
// up; 0 for an empty name or when all numbers are taken.
uint32_t RegisterMessage(std::string_view name);

}  // namespace platform
