// Reads the input as an XML document twice: as a file with its own
// declaration (plain XML, or backslash escapes without one), and in
// backslash mode in the encoding the guess gives, UTF-16 when it gives none.
// Each tree is written back out, so every node and value is touched.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/description.h"
#include "base/encoding_guess.h"
#include "base/memory_file.h"
#include "base/stream_buffer.h"

namespace {

uint32_t ReadAndWrite(const uint8_t* data, uint32_t size, int32_t mode, int32_t encoding) {
  EStreamBuffer bytes(data, size);
  EDescription tree;
  tree.ReadDescription(bytes, mode, encoding);
  EMemoryFile out;
  out.Create(0);
  tree.WriteDescription(out, 0, EDescription::kEscapeAuto, encoding);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < out.GetLength(); ++i) sum += out.GetData()[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto length = static_cast<uint32_t>(size);
  volatile uint32_t sum = ReadAndWrite(data, length, EDescription::kEscapeAuto, 0);
  int32_t guess = tnlDetectEncoding(std::string_view(reinterpret_cast<const char*>(data), size));
  sum = sum + ReadAndWrite(data, length, EDescription::kEscapeBackslash, guess < 0 ? 4 : guess);
  (void)sum;
  return 0;
}
