#include "platform/message_box.h"

#include <string>

#include "platform/trace.h"

namespace platform {
namespace {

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
  return Offers(buttons, default_answer) ? default_answer : FirstButton(buttons);
}

}  // namespace platform
