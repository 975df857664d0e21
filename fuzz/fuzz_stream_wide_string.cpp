// Reads tokens, words, numbers, lines and strings from arbitrary UTF-16
// units until the end. The first byte picks the order of the readers; the
// rest are the units, little-endian, or, when its top bit is set, a text
// file that LoadTextFile decodes (with byte-order marks, the guess, or an
// encoding name the byte picks). Checks the reader's own promises: the
// position never passes the length, a token read before the end is never
// empty, the radix test moves only past blanks that end the text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory_file.h"
#include "base/stream_wide_string.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t order = data[0];
  EStreamWideString stream;
  if ((order & 0x80) != 0) {
    static const char* const kNames[] = {nullptr, "utf-16", "utf-8", "shift_jis", "euc-jp", "iso-2022-jp", "x"};
    EMemoryFile file;
    file.Open(data + 1, static_cast<uint32_t>(size - 1));
    Check(stream.LoadTextFile(file, kNames[(order >> 4) % 7]) == 0);
  } else {
    std::vector<char16_t> units((size - 1) / 2);
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    }
    stream = EStreamWideString(units.data(), static_cast<uint32_t>(units.size()));
  }
  uint64_t sum = 0;
  for (uint32_t round = 0; !stream.IsEnd(); ++round) {
    const uint32_t before = stream.GetPosition();
    int32_t token_class = 0;
    switch ((order + round) % 8) {
      case 0: {
        EWideString token = stream.GetToken(&token_class);
        Check(token_class >= -1 && token_class <= 2);
        Check((token_class == -1) == (token.GetLength() == 0));
        sum += token.GetLength() + static_cast<uint32_t>(token_class);
        break;
      }
      case 1: {
        int32_t radix = stream.GetNumberRadix();
        Check(stream.GetPosition() == before || stream.IsEnd());
        sum += static_cast<uint64_t>(stream.GetInteger64(radix < 0 ? 10 : 0));
        break;
      }
      case 2: {
        double value = stream.GetRealNumber(0);
        sum += value == value ? 1 : 0;
        break;
      }
      case 3:
        sum += static_cast<uint32_t>(stream.GetInteger(order % 17));
        break;
      case 4:
        sum += stream.GetWord().GetLength();
        break;
      case 5:
        sum += static_cast<uint32_t>(stream.SkipLine());
        break;
      case 6:
        sum += stream.GetStringUntil(static_cast<char16_t>(u',' + order % 4), 0).GetLength();
        break;
      case 7:
        sum += stream.TestNextToken(u"If") ? 1 : 0;
        sum += stream.TestNextChar(u";,");
        break;
    }
    Check(stream.GetPosition() <= stream.GetLength());
    // Readers that find no number leave the position; a token step always
    // moves on before the end.
    if (stream.GetPosition() == before) {
      stream.SkipToken(&token_class);
      Check(stream.GetPosition() > before);
    }
  }
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
