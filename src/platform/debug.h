#pragma once
// Debugger support: a break that only stops a process a debugger watches.

#include <string_view>

namespace platform {

// True when a debugger (any tracer) is attached to the process.
bool DebuggerAttached();

// Writes reason to the trace sink; then, with a debugger attached, stops in
// it. Without one the call returns and the program goes on.
void DebugBreak(std::string_view reason);

}  // namespace platform
