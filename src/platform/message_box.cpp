/*
 * Traces the message, takes an answer from the responder if one is set or else the caller's
 * default, and then makes sure that the answer is a button the box shows. The responder and its
 * user pointer are atomics, so they can be set while other threads show boxes.
 */
#include "platform/message_box.h"

#include <atomic>
#include <string>

#include "platform/trace.h"

namespace platform {
namespace {

std::atomic<MessageBoxResponder> g_responder{nullptr};
std::atomic<void*> g_responder_user{nullptr};

bool Offers(MessageBoxButtons buttons, MessageBoxAnswer answer) {
  switch (buttons) {
    case MessageBoxButtons::Ok:
      return answer == MessageBoxAnswer::Ok;
    case MessageBoxButtons::OkCancel:
      return answer == MessageBoxAnswer::Ok || answer == MessageBoxAnswer::Cancel;
    case MessageBoxButtons::YesNo:
      return answer == MessageBoxAnswer::Yes || answer == MessageBoxAnswer::No;
    case MessageBoxButtons::YesNoCancel:
      return answer != MessageBoxAnswer::Ok;
  }
  return false;
}

MessageBoxAnswer FirstButton(MessageBoxButtons buttons) {
  return buttons == MessageBoxButtons::Ok || buttons == MessageBoxButtons::OkCancel ? MessageBoxAnswer::Ok
                                                                                    : MessageBoxAnswer::Yes;
}

}  // namespace

MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption, MessageBoxButtons buttons,
                                MessageBoxAnswer default_answer) {
  std::string line;
  line.reserve(caption.size() + text.size() + 4);
  line.append("[").append(caption).append("] ").append(text).append("\n");
  Trace(line);
  MessageBoxAnswer answer = default_answer;
  if (MessageBoxResponder responder = g_responder.load())
    answer = responder(text, caption, buttons, g_responder_user.load());
  // Responder and default answers pass the same check: Cancel for a YesNo box becomes Yes.
  return Offers(buttons, answer) ? answer : FirstButton(buttons);
}

void SetMessageBoxResponder(MessageBoxResponder responder, void* user) {
  // The user pointer goes in first, so a thread that loads the new responder finds its pointer
  // already stored.
  g_responder_user.store(user);
  g_responder.store(responder);
}

}  // namespace platform
