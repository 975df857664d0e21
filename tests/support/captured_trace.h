#pragma once
// Collects everything written to the trace sink while it lives.

#include <string>
#include <string_view>

#include "platform/trace.h"

namespace test {

class CapturedTrace {
 public:
  CapturedTrace() {
    platform::SetTraceCapture([](std::string_view text, void* user) { static_cast<std::string*>(user)->append(text); },
                              &m_text);
  }
  ~CapturedTrace() { platform::SetTraceCapture(nullptr, nullptr); }
  CapturedTrace(const CapturedTrace&) = delete;
  CapturedTrace& operator=(const CapturedTrace&) = delete;

  const std::string& Text() const { return m_text; }
  void Clear() { m_text.clear(); }

 private:
  std::string m_text;
};

}  // namespace test
