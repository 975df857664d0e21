/*
 * These tests check how ShowMessageBox picks its answer without a screen. The default given by the
 * caller is used unless a responder is set, and an answer the buttons do not offer becomes the
 * first button either way. The text is traced in both cases. The last test checks that DebugBreak
 * traces its text and returns when no debugger is attached.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/debug.h"
#include "support/captured_trace.h"

namespace {

using platform::MessageBoxAnswer;
using platform::MessageBoxButtons;

TEST(MessageBox, HeadlessAnswersTheDefaultAndTracesTheText) {
  struct Case {
    MessageBoxButtons buttons;
    MessageBoxAnswer default_answer, expected;
  } const cases[] = {
      {MessageBoxButtons::YesNo, MessageBoxAnswer::No, MessageBoxAnswer::No},
      {MessageBoxButtons::YesNo, MessageBoxAnswer::Yes, MessageBoxAnswer::Yes},
      {MessageBoxButtons::OkCancel, MessageBoxAnswer::Cancel, MessageBoxAnswer::Cancel},
      {MessageBoxButtons::YesNoCancel, MessageBoxAnswer::Cancel, MessageBoxAnswer::Cancel},
      // A default the buttons do not offer stands for the first button.
      {MessageBoxButtons::Ok, MessageBoxAnswer::No, MessageBoxAnswer::Ok},
      {MessageBoxButtons::YesNo, MessageBoxAnswer::Ok, MessageBoxAnswer::Yes},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the text compared below is that of one message.
    test::CapturedTrace trace;
    EXPECT_EQ(platform::ShowMessageBox("メモリ不足\n再試行しますか？", "キャプション", c.buttons, c.default_answer),
              c.expected);
    EXPECT_EQ(trace.Text(), "[キャプション] メモリ不足\n再試行しますか？\n");
  }
}

// Shared between a test and Respond through the user pointer: the test sets answer, and Respond
// fills in the rest.
struct Asked {
  std::string text, caption;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  MessageBoxAnswer answer = MessageBoxAnswer::Ok;
  int calls = 0;
};

MessageBoxAnswer Respond(std::string_view text, std::string_view caption, MessageBoxButtons buttons, void* user) {
  auto& asked = *static_cast<Asked*>(user);
  // A string_view does not own its characters, so the text is copied for the checks made after the
  // call has returned.
  asked.text = text;
  asked.caption = caption;
  asked.buttons = buttons;
  ++asked.calls;
  return asked.answer;
}

TEST(MessageBox, AResponderAnswersInPlaceOfTheDefault) {
  Asked asked;
  platform::SetMessageBoxResponder(&Respond, &asked);
  test::CapturedTrace trace;
  struct Case {
    MessageBoxButtons buttons;
    MessageBoxAnswer given, expected;
  } const cases[] = {
      {MessageBoxButtons::YesNoCancel, MessageBoxAnswer::Cancel, MessageBoxAnswer::Cancel},
      {MessageBoxButtons::YesNoCancel, MessageBoxAnswer::No, MessageBoxAnswer::No},
      {MessageBoxButtons::YesNo, MessageBoxAnswer::Yes, MessageBoxAnswer::Yes},
      {MessageBoxButtons::YesNo, MessageBoxAnswer::Cancel, MessageBoxAnswer::Yes},  // not offered: the first
  };
  for (const Case& c : cases) {
    asked.answer = c.given;
    // The default is Ok, which neither button set offers, so the expected answers come from the
    // responder or the fallback.
    EXPECT_EQ(platform::ShowMessageBox("text", "caption", c.buttons, MessageBoxAnswer::Ok), c.expected);
    EXPECT_EQ(asked.text, "text");
    EXPECT_EQ(asked.caption, "caption");
    EXPECT_EQ(asked.buttons, c.buttons);
  }
  EXPECT_EQ(asked.calls, 4);
  EXPECT_EQ(trace.Text(), "[caption] text\n[caption] text\n[caption] text\n[caption] text\n")
      << "the text is still traced";
  // The responder holds a pointer to the local asked, so it has to be removed before the test
  // returns. The checks above are EXPECTs, which let a failing test reach this line.
  platform::SetMessageBoxResponder(nullptr, nullptr);
  EXPECT_EQ(platform::ShowMessageBox("t", "c", MessageBoxButtons::YesNo, MessageBoxAnswer::No), MessageBoxAnswer::No);
  EXPECT_EQ(asked.calls, 4);
}

TEST(Debug, BreakWithoutDebuggerTracesAndReturns) {
  // An ASSERT, so that the test ends here and does not stop in an attached debugger.
  ASSERT_FALSE(platform::DebuggerAttached()) << "run this test without a debugger";
  test::CapturedTrace trace;
  platform::DebugBreak("damaged chain\n");
  EXPECT_EQ(trace.Text(), "damaged chain\n");
}

}  // namespace
