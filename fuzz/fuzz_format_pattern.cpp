// Compiles the first part of the input as a format pattern and matches,
// finds and replaces it on the rest. Byte 0 is the pattern's length; every
// byte is one unit, except 0xFF, which stands for a Japanese character so
// that sets and words see units beyond ASCII. Pattern and text are bounded
// so that a replacement (a search per match) stays quick.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/estring.h"
#include "base/format_pattern.h"

namespace {

constexpr size_t kMaxText = 512;

std::vector<char16_t> Units(const uint8_t* bytes, size_t count) {
  std::vector<char16_t> units(count);
  for (size_t i = 0; i < count; ++i) units[i] = bytes[i] == 0xFF ? u'\u3042' : bytes[i];
  return units;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t pattern_length = std::min<size_t>(data[0], size - 1);
  size_t text_length = std::min(size - 1 - pattern_length, kMaxText);
  std::vector<char16_t> pattern_units = Units(data + 1, pattern_length);
  std::vector<char16_t> text_units = Units(data + 1 + pattern_length, text_length);
  const auto text_size = static_cast<uint32_t>(text_units.size());
  const EStreamWideString pattern(pattern_units.data(), static_cast<uint32_t>(pattern_units.size()));
  EStreamWideString text(text_units.data(), text_size);
  uint64_t sum = 0;

  // Match from a few starting points; a failure leaves the position.
  for (uint32_t start : {0u, text_size / 2}) {
    EStreamWideString format(pattern);
    EString message;
    EStreamWideString::CaptureArray captures;
    text.SetPosition(start);
    const char* result = text.MatchFormat(format, message, &captures);
    Check(text.GetPosition() <= text_size);
    if (result != nullptr) Check(text.GetPosition() == start);
    for (uint32_t i = 0; i < captures.GetCount(); ++i) sum += captures.GetAt(i)->GetLength();

    EStreamWideString expanded(u"[%0%|%1%|%%|%2");
    text.ExpandFormat(expanded, captures);
    sum += expanded.GetLength();
  }

  for (int32_t mode : {5, 6}) {
    EStreamWideString format(pattern);
    text.SetPosition(0);
    const int32_t found = text.FindFormat(format, mode);
    Check(found >= -1 && found <= static_cast<int32_t>(text_size));
    Check(text.GetPosition() == 0);

    format = pattern;
    EWideString output;
    if (text.ReplaceFormat(output, format, EWideString(u"<%0%>"), mode) == nullptr) sum += output.GetLength();
    Check(text.GetPosition() <= text_size);
  }
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
