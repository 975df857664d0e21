#pragma once
// Message boxes: a modal question to the user without an owner window.
//
// For now only the headless backend exists: it answers with the default
// answer at once and writes the caption and text to the trace sink, so that
// runs without a display (and tests) neither block nor lose the message.

#include <string_view>

namespace platform {

enum class MessageBoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

// Texts are UTF-8. The answer is one of the buttons shown; a default answer
// that the buttons do not offer stands for the first button.
MessageBoxAnswer ShowMessageBox(std::string_view text, std::string_view caption, MessageBoxButtons buttons,
                                MessageBoxAnswer default_answer);

// Test hook: while a responder is set, it gives the answers in place of the
// user (the text is still traced), so tests can drive each button. Null
// restores the default answers. The responder may be called on any thread,
// inside a fault handler too.
using MessageBoxResponder = MessageBoxAnswer (*)(std::string_view text, std::string_view caption,
                                                 MessageBoxButtons buttons, void* user);
void SetMessageBoxResponder(MessageBoxResponder responder, void* user);

}  // namespace platform
