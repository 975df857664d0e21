#include "base/ansi.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/code_table.h"
#include "base/cp932_table_data.h"
#include "base/jis_encoding.h"

namespace {

// ---------------------------------------------------------------- tables

using base::cp932_table_data::kDecodeOnly;
using base::cp932_table_data::kEncodeOnly;
using base::cp932_table_data::kLeadRows;

constexpr char16_t kReplacement = 0x30FB;  // KATAKANA MIDDLE DOT
constexpr char kUnmappable = '?';

constexpr bool IsTrailByte(uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

// Trail bytes in code order: 0x40..0x7E, then 0x80..0xFC.
constexpr uint8_t TrailByte(int index) { return static_cast<uint8_t>(index < 0x3F ? 0x40 + index : 0x41 + index); }

constexpr auto kDoubleByteEntries = [](auto add) {
  for (const auto& row : kLeadRows) {
    for (int index = 0; index < 188; ++index) {
      if (row.cells[index] != 0) add(static_cast<uint16_t>(row.lead << 8 | TrailByte(index)), row.cells[index]);
    }
  }
  // The user-defined area: private-use characters in code order.
  for (int lead = 0xF0; lead <= 0xF9; ++lead) {
    for (int index = 0; index < 188; ++index) {
      add(static_cast<uint16_t>(lead << 8 | TrailByte(index)),
          static_cast<uint16_t>(0xE000 + (lead - 0xF0) * 188 + index));
    }
  }
};

constexpr bool IsDecodeOnly(uint16_t code) {
  for (const auto& range : kDecodeOnly) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

constexpr auto kEncodeEntries = [](auto add) {
  for (uint16_t byte = 0xA1; byte <= 0xDF; ++byte) add(static_cast<uint16_t>(0xFF61 + byte - 0xA1), byte);
  kDoubleByteEntries([&](uint16_t code, uint16_t value) {
    if (!IsDecodeOnly(code)) add(value, code);
  });
  for (const auto& entry : kEncodeOnly) add(entry.value, entry.code);
};

constexpr auto kDecodeTable = base::BuildCodePages<base::CountCodePages(kDoubleByteEntries)>(kDoubleByteEntries);
constexpr auto kDecode = base::CodePagePointers(kDecodeTable);
constexpr auto kEncodeTable = base::BuildCodePages<base::CountCodePages(kEncodeEntries)>(kEncodeEntries);
constexpr auto kEncode = base::CodePagePointers(kEncodeTable);

// What a byte is when a character starts at it.
enum class ByteKind : uint8_t { kSingle, kLead, kInvalid };

struct SingleBytes {
  ByteKind kind[256];
  char16_t value[256];  // for kSingle
};

constexpr SingleBytes BuildSingleBytes() {
  SingleBytes bytes{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x80) {
      bytes.kind[byte] = ByteKind::kSingle;
      bytes.value[byte] = static_cast<char16_t>(byte);
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      bytes.kind[byte] = ByteKind::kSingle;
      bytes.value[byte] = static_cast<char16_t>(0xFF61 + byte - 0xA1);
    } else {
      bytes.kind[byte] = tnlIsDBCSLeadByte(static_cast<uint8_t>(byte)) ? ByteKind::kLead : ByteKind::kInvalid;
      bytes.value[byte] = kReplacement;
    }
  }
  return bytes;
}

constexpr SingleBytes kSingleBytes = BuildSingleBytes();

// ---------------------------------------------------------------- conversions

// The length of the character at in[position], of which one byte or more
// remains: 2 for a lead byte with a trail byte after it, else 1.
size_t CharacterLength(const uint8_t* in, size_t position, size_t length) {
  return kSingleBytes.kind[in[position]] == ByteKind::kLead && position + 1 < length && IsTrailByte(in[position + 1])
             ? 2
             : 1;
}

// Converts length bytes; with a null output only counts. The caller gives an
// output with room for the whole result.
size_t AnsiToWide(const uint8_t* in, size_t length, char16_t* output) {
  size_t position = 0;
  size_t written = 0;
  if (output == nullptr) {
    while (position < length) {
      position += CharacterLength(in, position, length);
      ++written;
    }
    return written;
  }
  // While two bytes remain, no character needs a check of the end.
  while (position + 1 < length) {
    const uint8_t byte = in[position];
    if (byte < 0x80) {
      output[written++] = byte;
      position += 1;
    } else if (kSingleBytes.kind[byte] == ByteKind::kLead && IsTrailByte(in[position + 1])) {
      const char16_t unit = kDecode[byte][in[position + 1]];
      output[written++] = unit != 0 ? unit : kReplacement;
      position += 2;
    } else {
      output[written++] = kSingleBytes.value[byte];  // a lead byte here is cut: the replacement
      position += 1;
    }
  }
  if (position < length) output[written++] = kSingleBytes.value[in[position]];
  return written;
}

// The code page 932 code of the character at in[position] (a pair counts as
// one character), moving position past it.
uint16_t NextCode(const char16_t* in, size_t& position, size_t length) {
  const char16_t unit = in[position++];
  if (unit < 0x80) return unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    // A pair is one character without a code; so is a lone surrogate.
    if (unit <= 0xDBFF && position < length && in[position] >= 0xDC00 && in[position] <= 0xDFFF) ++position;
    return kUnmappable;
  }
  const uint16_t code = kEncode[unit >> 8][unit & 0xFF];
  return code != 0 ? code : kUnmappable;
}

// Converts length units; with a null output only counts. The caller gives an
// output with room for the whole result.
size_t WideToAnsi(const char16_t* in, size_t length, char* output) {
  size_t position = 0;
  size_t written = 0;
  if (output == nullptr) {
    while (position < length) written += NextCode(in, position, length) > 0xFF ? 2 : 1;
    return written;
  }
  while (position < length) {
    const uint16_t code = NextCode(in, position, length);
    if (code > 0xFF) {
      output[written] = static_cast<char>(code >> 8);
      output[written + 1] = static_cast<char>(code & 0xFF);
      written += 2;
    } else {
      output[written++] = static_cast<char>(code);
    }
  }
  return written;
}

// The argument rules both directions share. Each output unit needs at least
// one source unit and at most kMostPerUnit, so a destination that large
// needs no counting pass first.
template <size_t kMostPerUnit, class From, class To, class Conversion>
int Convert(const From* source, int source_length, To* destination, int destination_capacity, Conversion convert) {
  if (source == nullptr || source_length == 0 || source_length < -1 || destination_capacity < 0) return 0;
  if (destination == nullptr && destination_capacity > 0) return 0;
  size_t length = static_cast<size_t>(source_length);
  if (source_length == -1) {
    length = 0;
    while (source[length] != 0) ++length;
    ++length;  // the terminator is converted too
  }
  const size_t capacity = static_cast<size_t>(destination_capacity);
  if (capacity == 0 || capacity < length * kMostPerUnit) {
    const size_t needed = convert(source, length, static_cast<To*>(nullptr));
    if (needed > INT32_MAX) return 0;
    if (capacity == 0) return static_cast<int>(needed);
    if (needed > capacity) return 0;
  }
  return static_cast<int>(convert(source, length, destination));
}

}  // namespace

int tnlAnsiToWide(const char* source, int source_length, char16_t* destination, int destination_capacity) {
  return Convert<1>(source, source_length, destination, destination_capacity,
                    [](const char* in, size_t length, char16_t* output) {
                      return AnsiToWide(reinterpret_cast<const uint8_t*>(in), length, output);
                    });
}

int tnlWideToAnsi(const char16_t* source, int source_length, char* destination, int destination_capacity) {
  return Convert<2>(source, source_length, destination, destination_capacity, WideToAnsi);
}

namespace base {

const char* AnsiLiteral(const char8_t* utf8) {
  // Texts are asked for again and again from the same literals (messages
  // built on every statement a compiler reads): each thread remembers where
  // a pointer's text was last found. The text is compared again on a hit,
  // so a buffer that is reused for another text is looked up anew.
  struct Remembered {
    const char8_t* pointer;
    const std::u8string* key;
    const char* text;
  };
  static constexpr size_t kRemembered = 256;
  thread_local Remembered remembered[kRemembered] = {};
  Remembered& slot = remembered[(reinterpret_cast<uintptr_t>(utf8) >> 3) % kRemembered];
  if (slot.pointer == utf8 && utf8 != nullptr) {
    // Stops at the first difference: never reads past the end of utf8.
    const char8_t* key = slot.key->c_str();
    size_t index = 0;
    while (key[index] != 0 && key[index] == utf8[index]) ++index;
    if (key[index] == utf8[index]) return slot.text;
  }
  static std::mutex lock;
  // Entries are never removed: the keys and texts stay where they are.
  static std::map<std::u8string, std::string> texts;
  std::lock_guard guard(lock);
  auto [it, inserted] = texts.try_emplace(utf8);
  if (inserted) {
    const std::u8string& key = it->first;
    std::u16string wide;
    tnlDecodeText(wide, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), TNL_ENCODING_UTF8);
    if (!wide.empty()) {
      const auto count = static_cast<int>(wide.size());
      it->second.resize(static_cast<size_t>(tnlWideToAnsi(wide.data(), count, nullptr, 0)));
      tnlWideToAnsi(wide.data(), count, it->second.data(), static_cast<int>(it->second.size()));
    }
  }
  slot = {utf8, &it->first, it->second.c_str()};
  return it->second.c_str();
}

}  // namespace base
