#include "base/trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "base/raw_file.h"
#include "base/utf8.h"
#include "platform/trace.h"

namespace {

constexpr size_t kTraceTextLimit = 4095;

// The trace file lives for the process once opened: it is kept through a
// pointer that is never freed at exit, so traces from destructors of other
// statics still find it.
struct TraceState {
  std::mutex lock;
  ERawFile* file = nullptr;
};

TraceState& State() {
  static TraceState* const state = new TraceState;
  return *state;
}

void WriteLines(ERawFile& file, std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    file.Write(text.data() + start, static_cast<uint32_t>(end - start));
    if (end == text.size()) return;
    file.Write("\r\n", 2);
    // Writes reach the file at once; each line is on disk when Write returns.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

}  // namespace

void tnlDebugTrace(const char* /*format*/, ...) {}

void tnlTraceFile(const char* name) {
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  delete state.file;
  state.file = nullptr;
  if (name == nullptr) return;
  auto* file = new ERawFile;
  if (file == nullptr) return;
  if (file->Open(name, TNL_FILE_CREATE | TNL_FILE_WRITE) != 0) {
    delete file;
    return;
  }
  state.file = file;
}

void tnlTrace(const char* format, ...) {
  char text[kTraceTextLimit + 1];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (formatted < 0) return;
  const std::string_view view(text, std::min<size_t>(static_cast<size_t>(formatted), kTraceTextLimit));
  TraceState& state = State();
  std::lock_guard guard(state.lock);
  if (state.file != nullptr) {
    WriteLines(*state.file, view);
  } else {
    platform::Trace(base::AnsiToUtf8(view));
  }
}
