/*
 * Installs a capture callback that appends each traced text to a string, then removes it and
 * checks that a later text no longer arrives.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Trace, CaptureReceivesEveryText) {
  std::string captured;
  platform::SetTraceCapture([](std::string_view text, void* user) { static_cast<std::string*>(user)->append(text); },
                            &captured);
  EXPECT_TRUE(platform::TraceEnabled());
  platform::Trace("one\n");
  platform::Trace("two\n");
  platform::SetTraceCapture(nullptr, nullptr);
  platform::Trace("three\n");
  EXPECT_EQ(captured, "one\ntwo\n");
}

}  // namespace
