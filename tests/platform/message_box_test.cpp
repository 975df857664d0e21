#include "platform/message_box.h"

#include <gtest/gtest.h>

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
    test::CapturedTrace trace;
    EXPECT_EQ(platform::ShowMessageBox("メモリ不足\n再試行しますか？", "キャプション", c.buttons, c.default_answer),
              c.expected);
    EXPECT_EQ(trace.Text(), "[キャプション] メモリ不足\n再試行しますか？\n");
  }
}

TEST(Debug, BreakWithoutDebuggerTracesAndReturns) {
  ASSERT_FALSE(platform::DebuggerAttached()) << "run this test without a debugger";
  test::CapturedTrace trace;
  platform::DebugBreak("damaged chain\n");
  EXPECT_EQ(trace.Text(), "damaged chain\n");
}

}  // namespace
