#include "base/jis_encoding.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "base/ansi.h"
#include "base/code_table.h"
#include "base/jis_table_data.h"

namespace {

// ---------------------------------------------------------------- arithmetic

constexpr uint16_t ShiftJISToJIS(uint16_t code) {
  if (code < 0x100) return code;
  const uint32_t lead = code >> 8;
  uint32_t trail = code & 0xFF;
  uint32_t row = (lead <= 0x9F ? lead - 0x71 : lead - 0xB1) * 2 + 1;
  if (trail > 0x7F) --trail;
  uint32_t cell;
  if (trail >= 0x9E) {
    ++row;
    cell = trail - 0x7D;
  } else {
    cell = trail - 0x1F;
  }
  // Bytes outside the Shift-JIS ranges wrap into rows and cells the table
  // leaves empty.
  return static_cast<uint16_t>((row << 8) + cell);
}

constexpr uint16_t JISToShiftJIS(uint16_t code) {
  if (code < 0x100) return code;
  const uint32_t row = code >> 8;
  const uint32_t cell = code & 0xFF;
  uint32_t lead = ((row - 0x21) >> 1) + 0x81;
  if (lead > 0x9F) lead += 0x40;
  uint32_t trail = cell + ((row & 1) != 0 ? 0x1F : 0x7D);
  if (trail >= 0x7F) ++trail;
  return static_cast<uint16_t>((lead << 8) + (trail & 0xFF));
}

constexpr bool IsShiftJISLeadByte(uint32_t byte) { return byte >= 0x80 && (byte < 0xA0 || byte > 0xDF); }

// ---------------------------------------------------------------- tables

// Every character of the JIS table: page 0 (JIS X 0201 from 0x20) and the
// listed rows.
constexpr auto kJISEntries = [](auto add) {
  for (uint16_t code = 0x20; code < 0x7F; ++code) {
    add(code, code == 0x5C ? uint16_t{0x00A5} : code == 0x7E ? uint16_t{0x203E} : code);
  }
  for (uint16_t code = 0xA1; code <= 0xDF; ++code) add(code, static_cast<uint16_t>(0xFF61 + code - 0xA1));
  using base::jis_table_data::kFirstRow;
  using base::jis_table_data::kRowCount;
  using base::jis_table_data::kRows;
  for (int row = 0; row < kRowCount; ++row) {
    for (int cell = 0; cell < 94; ++cell) {
      if (kRows[row][cell] != 0) add(static_cast<uint16_t>((kFirstRow + row) << 8 | (0x21 + cell)), kRows[row][cell]);
    }
  }
};

// The inverse, and the two characters that share a code with another.
constexpr auto kUnicodeEntries = [](auto add) {
  kJISEntries([&](uint16_t code, uint16_t value) { add(value, code); });
  add(0x301C, 0x2141);  // WAVE DASH, beside FULLWIDTH TILDE
  add(0x2212, 0x215D);  // MINUS SIGN, beside FULLWIDTH HYPHEN-MINUS
};

constexpr auto kJISTable = base::BuildCodePages<base::CountCodePages(kJISEntries)>(kJISEntries);
constexpr auto kJISToUnicode = base::CodePagePointers(kJISTable);
constexpr auto kUnicodeTable = base::BuildCodePages<base::CountCodePages(kUnicodeEntries)>(kUnicodeEntries);
constexpr auto kUnicodeToJIS = base::CodePagePointers(kUnicodeTable);

// Shift-JIS pairs straight to Unicode: for every lead byte and every second
// byte, the character the arithmetic and the JIS table give, so decoding
// takes two reads a character.
constexpr auto kShiftJISEntries = [](auto add) {
  for (uint32_t lead = 0x80; lead <= 0xFF; ++lead) {
    if (!IsShiftJISLeadByte(lead)) continue;
    for (uint32_t trail = 0; trail <= 0xFF; ++trail) {
      const uint16_t jis = ShiftJISToJIS(static_cast<uint16_t>(lead << 8 | trail));
      const uint16_t value = kJISTable.pages[kJISTable.page_of[jis >> 8]][jis & 0xFF];
      if (value != 0) add(static_cast<uint16_t>(lead << 8 | trail), value);
    }
  }
};

constexpr auto kShiftJISTable = base::BuildCodePages<base::CountCodePages(kShiftJISEntries)>(kShiftJISEntries);
constexpr auto kShiftJISToUnicode = base::CodePagePointers(kShiftJISTable);

constexpr char16_t kQuestionMark = u'?';
constexpr char kEscape = 0x1B;

// JIS code of a unit, 0 when it has none (no unit maps to code 0 but U+0000,
// which is below 0x80 and never looked up).
uint16_t JISCodeOf(char16_t unit) { return unit < 0x80 ? unit : kUnicodeToJIS[unit >> 8][unit & 0xFF]; }

char16_t UnitOfJIS(uint16_t code) {
  if (code < 0x80) return code;
  uint16_t value = kJISToUnicode[code >> 8][code & 0xFF];
  return value != 0 ? value : kQuestionMark;
}

}  // namespace

// ---------------------------------------------------------------- codes

int32_t tnlJISToUnicode(uint16_t code) {
  if (code < 0x80) return code;
  uint16_t value = kJISToUnicode[code >> 8][code & 0xFF];
  return value != 0 ? value : -1;
}

int32_t tnlUnicodeToJIS(uint16_t value) {
  uint16_t code = JISCodeOf(value);
  return code != 0 || value == 0 ? code : -1;
}

uint16_t tnlShiftJISToJIS(uint16_t code) { return ShiftJISToJIS(code); }
uint16_t tnlJISToShiftJIS(uint16_t code) { return JISToShiftJIS(code); }

uint16_t tnlEUCToJIS(uint16_t code) {
  if ((code >> 8) == 0x8E) return code & 0xFF;
  if ((code & 0xFF) < 0xA0) return code;
  return code & 0x7F7F;
}

uint16_t tnlJISToEUC(uint16_t code) {
  if (code > 0xFF) return code | 0x8080;
  if (code >= 0xA0 && code <= 0xDF) return static_cast<uint16_t>(0x8E00 | code);
  return code;
}

// ---------------------------------------------------------------- Shift-JIS buffers

namespace {

// The buffer conversions in full width; a terminated input stops at its zero
// unit instead of at the length.
size_t ShiftJISToUnicode(const uint8_t* in, size_t length, bool terminated, char16_t* output, size_t capacity) {
  const size_t limit = output != nullptr ? capacity : SIZE_MAX;
  size_t position = 0;
  size_t written = 0;
  for (; position < length && written < limit; ++written) {
    const uint8_t byte = in[position];
    if (terminated && byte == 0) break;
    if (!IsShiftJISLeadByte(byte)) {
      if (output != nullptr) output[written] = byte < 0x80 ? char16_t{byte} : UnitOfJIS(byte);
      position += 1;
    } else if (position + 1 >= length || (terminated && in[position + 1] == 0)) {
      // A lead byte without its second byte: "?", and nothing read beyond.
      if (output != nullptr) output[written] = kQuestionMark;
      position = length;
    } else {
      if (output != nullptr) {
        const char16_t unit = kShiftJISToUnicode[byte][in[position + 1]];
        output[written] = unit != 0 ? unit : kQuestionMark;
      }
      position += 2;
    }
  }
  return written;
}

size_t UnicodeToShiftJIS(const char16_t* units, size_t count, bool terminated, char* output, size_t capacity) {
  size_t written = 0;
  for (size_t index = 0; index < count; ++index) {
    const char16_t unit = units[index];
    if (terminated && unit == 0) break;
    uint16_t code = JISCodeOf(unit);
    if (code == 0 && unit != 0) code = kQuestionMark;
    if (code > 0xFF) {
      if (output != nullptr) {
        if (capacity - written < 2) break;  // never half a character
        const uint16_t pair = JISToShiftJIS(code);
        output[written] = static_cast<char>(pair >> 8);
        output[written + 1] = static_cast<char>(pair & 0xFF);
      }
      written += 2;
    } else {
      if (output != nullptr) {
        if (written >= capacity) break;
        output[written] = static_cast<char>(code);
      }
      written += 1;
    }
  }
  return written;
}

}  // namespace

int32_t tnlShiftJISToUnicode(const char* bytes, int32_t length, char16_t* output, int32_t capacity) {
  if (bytes == nullptr) return 0;
  const bool terminated = length < 0;
  const size_t written =
      ShiftJISToUnicode(reinterpret_cast<const uint8_t*>(bytes), terminated ? SIZE_MAX : static_cast<size_t>(length),
                        terminated, output, capacity > 0 ? static_cast<size_t>(capacity) : 0);
  return static_cast<int32_t>(std::min<size_t>(written, INT32_MAX));
}

int32_t tnlUnicodeToShiftJIS(const char16_t* units, int32_t count, char* output, int32_t capacity) {
  if (units == nullptr) return 0;
  const bool terminated = count < 0;
  const size_t written = UnicodeToShiftJIS(units, terminated ? SIZE_MAX : static_cast<size_t>(count), terminated,
                                           output, capacity > 0 ? static_cast<size_t>(capacity) : 0);
  return static_cast<int32_t>(std::min<size_t>(written, INT32_MAX));
}

// ---------------------------------------------------------------- names

namespace {

constexpr const char* kEncodingNames[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16"};

template <class Char>
int32_t EncodingFromName(const Char* name) {
  if (name == nullptr) return 0;
  for (int32_t encoding = 0; encoding < static_cast<int32_t>(std::size(kEncodingNames)); ++encoding) {
    const char* known = kEncodingNames[encoding];
    size_t index = 0;
    for (;; ++index) {
      uint32_t unit = static_cast<std::make_unsigned_t<Char>>(name[index]);
      if (unit >= 'A' && unit <= 'Z') unit += 'a' - 'A';
      if (unit != static_cast<uint8_t>(known[index])) break;
      if (unit == 0) return encoding;
    }
  }
  return 0;
}

}  // namespace

int32_t tnlEncodingFromName(const char* name) { return EncodingFromName(name); }
int32_t tnlEncodingFromName(const char16_t* name) { return EncodingFromName(name); }

const char* tnlEncodingName(int32_t encoding) {
  return encoding >= 0 && encoding <= TNL_ENCODING_EUC_JP ? kEncodingNames[encoding] : nullptr;
}

// ---------------------------------------------------------------- decoding

namespace {

// Each decoder writes the units of size bytes to out, which has room for
// size units (no encoding gives more units than bytes), and returns the
// number written.

size_t DecodeShiftJIS(const uint8_t* in, size_t size, char16_t* out) {
  return ShiftJISToUnicode(in, size, false, out, size);
}

size_t DecodeUTF8(const uint8_t* in, size_t size, char16_t* out) {
  size_t position = 0;
  size_t written = 0;
  while (position < size) {
    const uint8_t lead = in[position++];
    if (lead < 0x80) {
      out[written++] = lead;
      continue;
    }
    // The one bits below the top bit count the continuation bytes; the lead
    // keeps the bits below them (a stray continuation byte keeps six).
    int follow = 0;
    while (follow < 7 && (lead & (0x40 >> follow)) != 0) ++follow;
    uint64_t value = lead & (0x3F >> follow);
    for (int index = 0; index < follow && position < size; ++index) value = value << 6 | (in[position++] & 0x3F);
    if (value <= 0xFFFF) {
      out[written++] = static_cast<char16_t>(value);
    } else if (value <= 0x10FFFF) {
      // Four bytes or more, so room for both units.
      value -= 0x10000;
      out[written++] = static_cast<char16_t>(0xD800 | value >> 10);
      out[written++] = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
    } else {
      out[written++] = kQuestionMark;
    }
  }
  return written;
}

// Consumes a run of escape sequences at position; an ESC that begins none of
// them is left as data.
void SkipISO2022Escapes(const uint8_t* in, size_t size, size_t& position, bool& double_byte) {
  while (position + 2 < size && in[position] == kEscape) {
    const uint8_t first = in[position + 1];
    const uint8_t second = in[position + 2];
    if (first == '$' && (second == 'B' || second == '@')) {
      double_byte = true;
    } else if (first == '(' && (second == 'B' || second == 'J')) {
      double_byte = false;
    } else {
      return;
    }
    position += 3;
  }
}

size_t DecodeISO2022JP(const uint8_t* in, size_t size, char16_t* out) {
  bool double_byte = false;
  size_t position = 0;
  size_t written = 0;
  for (;;) {
    SkipISO2022Escapes(in, size, position, double_byte);
    if (position >= size) break;
    if (!double_byte) {
      // Half-width katakana go out as their JIS X 0201 bytes, so those bytes
      // read back as katakana; every other byte is its own unit.
      const uint8_t byte = in[position++];
      out[written++] = byte >= 0xA1 && byte <= 0xDF ? UnitOfJIS(byte) : char16_t{byte};
    } else if (position + 1 < size) {
      out[written++] = UnitOfJIS(static_cast<uint16_t>(in[position] << 8 | in[position + 1]));
      position += 2;
    } else {
      out[written++] = kQuestionMark;  // half a character at the end
      break;
    }
  }
  return written;
}

size_t DecodeEUCJP(const uint8_t* in, size_t size, char16_t* out) {
  size_t position = 0;
  size_t written = 0;
  while (position < size) {
    const uint8_t byte = in[position];
    if (byte < 0x80 || position + 1 >= size) {
      // A single byte, or a lead byte with nothing after it.
      out[written++] = byte < 0x80 ? char16_t{byte} : kQuestionMark;
      position += 1;
    } else if (byte == 0x8F && position + 2 < size && in[position + 1] >= 0x80 && in[position + 2] >= 0x80) {
      // JIS X 0212 beyond the table's cells: one character, all three bytes.
      out[written++] = kQuestionMark;
      position += 3;
    } else {
      out[written++] = UnitOfJIS(tnlEUCToJIS(static_cast<uint16_t>(byte << 8 | in[position + 1])));
      position += 2;
    }
  }
  return written;
}

size_t DecodeUTF16(const uint8_t* in, size_t size, char16_t* out) {
  for (size_t index = 0; index < size / 2; ++index)
    out[index] = static_cast<char16_t>(in[2 * index] | in[2 * index + 1] << 8);
  return size / 2;
}

// ---------------------------------------------------------------- encoding

void EncodeShiftJIS(std::string& target, std::u16string_view source) {
  target.resize(source.size() * 2);
  target.resize(UnicodeToShiftJIS(source.data(), source.size(), false, target.data(), target.size()));
}

void EncodeUTF8(std::string& target, std::u16string_view source) {
  target.clear();
  target.reserve(source.size() * 3);
  for (const char16_t unit : source) {
    if (unit < 0x80) {
      target.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      target.push_back(static_cast<char>(0xC0 | unit >> 6));
      target.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      target.push_back(static_cast<char>(0xE0 | unit >> 12));
      target.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
      target.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
}

void EncodeISO2022JP(std::string& target, std::u16string_view source) {
  target.clear();
  target.reserve(source.size() * 2);
  bool double_byte = false;
  for (const char16_t unit : source) {
    uint16_t code = JISCodeOf(unit);
    if (code == 0 && unit != 0) code = kQuestionMark;
    if (code > 0xFF) {
      if (!double_byte) target.append("\x1B$B");
      double_byte = true;
      target.push_back(static_cast<char>(code >> 8));
      target.push_back(static_cast<char>(code & 0xFF));
    } else {
      if (double_byte) target.append("\x1B(B");
      double_byte = false;
      target.push_back(static_cast<char>(code));
    }
  }
  if (double_byte) target.append("\x1B(B");
}

void EncodeEUCJP(std::string& target, std::u16string_view source) {
  target.clear();
  target.reserve(source.size() * 2);
  for (const char16_t unit : source) {
    uint16_t code = JISCodeOf(unit);
    if (code == 0 && unit != 0) code = kQuestionMark;
    code = tnlJISToEUC(code);
    if (code > 0xFF) target.push_back(static_cast<char>(code >> 8));
    target.push_back(static_cast<char>(code & 0xFF));
  }
}

void EncodeUTF16(std::string& target, std::u16string_view source) {
  target.resize(source.size() * 2);
  for (size_t index = 0; index < source.size(); ++index) {
    target[2 * index] = static_cast<char>(source[index] & 0xFF);
    target[2 * index + 1] = static_cast<char>(source[index] >> 8);
  }
}

const char* BadEncodingMessage() { return base::AnsiLiteral(u8"不正な文字エンコーディングが指定されました。"); }

// Indexed by encoding number.
using Decoder = size_t (*)(const uint8_t* in, size_t size, char16_t* out);
using Encoder = void (*)(std::string& target, std::u16string_view source);
constexpr Decoder kDecoders[] = {DecodeShiftJIS, DecodeUTF8, DecodeISO2022JP, DecodeEUCJP, DecodeUTF16};
constexpr Encoder kEncoders[] = {EncodeShiftJIS, EncodeUTF8, EncodeISO2022JP, EncodeEUCJP, EncodeUTF16};

bool IsEncoding(int32_t encoding) { return encoding >= 0 && encoding < static_cast<int32_t>(std::size(kDecoders)); }

}  // namespace

const char* tnlDecodeText(std::u16string& target, std::string_view source, int32_t encoding) {
  if (!IsEncoding(encoding)) return BadEncodingMessage();
  // One pass into room for the most units the bytes can give, then cut to
  // what was written.
  target.resize(source.size());
  target.resize(kDecoders[encoding](reinterpret_cast<const uint8_t*>(source.data()), source.size(), target.data()));
  return nullptr;
}

const char* tnlEncodeText(std::string& target, std::u16string_view source, int32_t encoding) {
  if (!IsEncoding(encoding)) return BadEncodingMessage();
  kEncoders[encoding](target, source);
  return nullptr;
}
