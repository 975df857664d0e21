/*
 * Compares file names by decoding UTF-8 into code points, folding each one and, for patterns,
 * running a wildcard match over the folded result. Decode and Encode undo each other, so bytes
 * that are not valid UTF-8 come through FoldCase unchanged. Path splitting works on plain bytes,
 * because neither separator can occur inside a multi-byte sequence. The only system call is
 * getcwd, made for relative names.
 */
#include "platform/file_names.h"

#include <unistd.h>

#include <cerrno>

namespace platform::files {
namespace {

// A byte that is no part of a valid UTF-8 sequence stands for itself as a
// code point in this range, which no decoded character uses.
constexpr char32_t kRawByteBase = 0x110000;

// Lead bytes outside the ranges below leave length at 0 and so end up as raw bytes: stray
// continuation bytes, C0 and C1 (always overlong) and F5 upwards (past U+10FFFF).
std::vector<char32_t> Decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    }
    // A sequence cut off by the end of the text is invalid as well; this test also keeps the loop
    // from reading past the end.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
    if (valid && length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (valid && length == 4 && (code < 0x10000 || code > 0x10FFFF)) valid = false;
    if (!valid) {
      // Only the lead byte is consumed, so decoding picks up again at the very next byte: E3 81 41
      // gives raw E3, raw 81 and then "A".
      out.push_back(kRawByteBase + lead);
      ++i;
      continue;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

// Raw bytes must be tested first: their codes lie above all the other ranges and would otherwise
// be written as four-byte sequences.
void Encode(char32_t code, std::string& out) {
  if (code >= kRawByteBase) {
    out.push_back(static_cast<char>(code - kRawByteBase));
  } else if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  // Latin-1: À..Þ except the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    // Dotted and dotless i, kra, n preceded by apostrophe and long s have no
    // simple partner.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;  // Ÿ
    // Two runs pair odd capitals with the even letter after them; the rest
    // pair even capitals with the odd letter after them.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) != 0 ? c + 1 : c;
    // In this part the capital is even, so 0x100 becomes 0x101; in the two runs above it is odd,
    // so 0x139 becomes 0x13A.
    return (c & 1) == 0 ? c + 1 : c;
  }
  // Greek capitals (U+03A2 is unassigned), the accented ones, and final sigma.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  // Final sigma is already lower case, but folding it to the ordinary sigma lets both forms
  // compare equal.
  if (c == 0x3C2) return 0x3C3;
  // Cyrillic.
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  // Full-width Latin capitals.
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

// Greedy match that remembers just the last "*". On a mismatch that star takes one more character
// and matching resumes after it: for "a*bc" against "abbc" the star first takes nothing, fails at
// the second "b", then takes one "b" and succeeds. pattern_end lets the caller leave off the
// pattern's tail without copying it.
bool MatchFolded(const std::vector<char32_t>& pattern, size_t pattern_end, const std::vector<char32_t>& name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = SIZE_MAX;  // position after the last "*" seen
  size_t star_name = 0;    // where the name stood when that "*" was seen
  while (n < name.size()) {
    if (p < pattern_end && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern_end && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (star != SIZE_MAX) {
      p = star;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern_end && pattern[p] == '*') ++p;
  // The name is used up here, so whatever is left of the pattern must be stars.
  return p == pattern_end;
}

}  // namespace

bool IsUsableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

// Each fold keeps the encoded length of its character, so the result has as many bytes as the
// name.
std::string FoldCase(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char32_t code : Decode(name)) Encode(FoldCodePoint(code), out);
  return out;
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  std::vector<char32_t> folded_pattern = Decode(FoldCase(pattern));
  const std::vector<char32_t> folded_name = Decode(FoldCase(name));
  if (MatchFolded(folded_pattern, folded_pattern.size(), folded_name)) return true;
  const size_t size = folded_pattern.size();
  // The second try leaves off the last two code points, so "readme.*" is matched as "readme".
  return size >= 2 && folded_pattern[size - 2] == '.' && folded_pattern[size - 1] == '*' &&
         MatchFolded(folded_pattern, size - 2, folded_name);
}

// Components are resolved on the text alone: "/a/../b" gives just "b", and a symbolic link before
// ".." is not followed. An empty name yields the current directory.
std::vector<std::string> SplitAbsolute(std::string_view name) {
  std::string full;
  const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
  if (!absolute) {
    std::string directory(256, '\0');
    while (getcwd(directory.data(), directory.size()) == nullptr && errno == ERANGE)
      directory.resize(directory.size() * 2);
    // getcwd ends the path with a NUL inside the larger buffer; the string is cut there before the
    // name is appended.
    directory.resize(directory.find('\0'));
    full = directory + "/";
  }
  full.append(name);
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find_first_of("/\\", start);
    if (end == std::string::npos) end = full.size();
    std::string_view part(full.data() + start, end - start);
    if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
    start = end + 1;
  }
  return components;
}

// count may be smaller than the list, which gives the path of a parent: "a", "b" with count 1 is
// "/a". It must not be larger.
std::string JoinComponents(const std::vector<std::string>& components, size_t count) {
  if (count == 0) return "/";
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    path.push_back('/');
    path.append(components[i]);
  }
  return path;
}

}  // namespace platform::files
