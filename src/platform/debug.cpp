/*
 * Stops the process in a debugger if one is attached, after tracing the reason. A failed status
 * read counts as no debugger, because an unhandled SIGTRAP would end the process.
 */
#include "platform/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/trace.h"

namespace platform {

bool DebuggerAttached() {
  // Linux names the tracing process in /proc/self/status; 0 means none.
  int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char text[4096];
  // One byte is kept back for the terminator that strstr needs.
  ssize_t length = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (length <= 0) return false;
  text[length] = '\0';
  const char* field = std::strstr(text, "TracerPid:");
  if (field == nullptr) return false;
  return std::strtol(field + std::strlen("TracerPid:"), nullptr, 10) != 0;
}

void DebugBreak(std::string_view reason) {
  Trace(reason);
  if (DebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace platform
