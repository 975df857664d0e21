/*
 * Passes diagnostic text to an installed capture and, when the environment asks for it, to stderr.
 * One mutex guards the capture with its user pointer and keeps messages whole. It is held during
 * the capture call, so a capture must not call back into these functions.
 */
#include "platform/trace.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_trace_lock;
TraceCapture g_capture = nullptr;
void* g_capture_user = nullptr;

bool DebugVariableSet() {
  // Read once, at first use; an empty value counts as unset.
  static const bool set = [] {
    const char* value = std::getenv("BRISEL_DEBUG");
    return value != nullptr && *value != '\0';
  }();
  return set;
}

}  // namespace

bool TraceEnabled() {
  std::lock_guard lock(g_trace_lock);
  return g_capture != nullptr || DebugVariableSet();
}

void Trace(std::string_view text) {
  std::lock_guard lock(g_trace_lock);
  if (g_capture != nullptr) g_capture(text, g_capture_user);
  if (!DebugVariableSet()) return;
  const char* bytes = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, bytes, left);
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<size_t>(written);
  }
}

void SetTraceCapture(TraceCapture capture, void* user) {
  std::lock_guard lock(g_trace_lock);
  g_capture = capture;
  g_capture_user = user;
}

}  // namespace platform
