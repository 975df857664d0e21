#pragma once
// Debugger output: the one sink every subsystem's diagnostics reach.

#include <string_view>

namespace platform {

// Writes text to stderr when BRISEL_DEBUG is set in the environment, and to
// the capture installed by a test, if any. Thread-safe.
void Trace(std::string_view text);

// True when trace output goes anywhere (so callers can skip formatting).
bool TraceEnabled();

// Tests capture trace output; pass null to stop capturing.
using TraceCapture = void (*)(std::string_view text, void* user);
void SetTraceCapture(TraceCapture capture, void* user);

}  // namespace platform
