/*
 * Converts between UTF-8, UTF-16 and the ANSI code page one character at a time, with UTF-16 as
 * the middle step for ANSI text. Decoding replaces whatever is malformed, so the two append
 * helpers receive only valid characters and do no checks of their own.
 */
#include "base/utf8.h"

#include <cstdint>

#include "base/ansi.h"

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// U+3042 takes the three-byte branch and becomes E3 81 82. A surrogate would be encoded as it is,
// so callers must replace it first.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600, which splits into D83D and DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

// The character at text[i], advancing i past it; malformed sequences
// (overlong forms, surrogates, values above U+10FFFF, cut sequences) give
// the replacement character for their first byte only.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  // Stepping past the lead byte at once means every failure below still advances, so the caller's
  // loop ends.
  const auto lead = static_cast<uint8_t>(text[i++]);
  if (lead < 0x80) return lead;
  size_t extra;
  char32_t c;
  char32_t least;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    // Reached by stray continuation bytes (80 to BF) and by F8 to FF.
    return kReplacement;
  }
  if (text.size() - i < extra) return kReplacement;
  for (size_t k = 0; k < extra; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (next & 0x3F);
  }
  // The least value catches overlong forms: C0 80 decodes to 0, below 0x80. Since i has not moved
  // past the 80, that byte gives a second replacement character.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  i += extra;
  return c;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate at the very end of the text has no partner and falls to the branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // DecodeUtf8 advances i, hence no increment here.
  for (size_t i = 0; i < text.size();) AppendUtf16(out, DecodeUtf8(text, i));
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return {};
  const auto length = static_cast<int>(ansi.size());
  // The first call, without a buffer, only asks for the size; the second converts. A size of 0
  // gives an empty result.
  std::u16string wide(static_cast<size_t>(tnlAnsiToWide(ansi.data(), length, nullptr, 0)), u'\0');
  if (wide.empty()) return {};
  const int written = tnlAnsiToWide(ansi.data(), length, wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(written));
  return Utf16ToUtf8(wide);
}

// Mirrors AnsiToUtf8, so malformed input has already become U+FFFD before the code page conversion
// sees it.
std::string Utf8ToAnsi(std::string_view utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  if (wide.empty()) return {};
  const auto length = static_cast<int>(wide.size());
  std::string ansi(static_cast<size_t>(tnlWideToAnsi(wide.data(), length, nullptr, 0)), '\0');
  if (ansi.empty()) return {};
  const int written = tnlWideToAnsi(wide.data(), length, ansi.data(), static_cast<int>(ansi.size()));
  ansi.resize(static_cast<size_t>(written));
  return ansi;
}

}  // namespace base
