/*
 * Converts text to and from two escaped forms, numeric or named references and backslash
 * sequences. The EWideString functions view the argument's units, build the result in a separate
 * string and assign it at the end, so source and target may be the same object. The two decoders
 * in base hold the actual decoding loops and append to the caller's string; the EWideString
 * decoders wrap them. Nothing is shared between calls.
 */
#include "base/xml_escapes.h"

#include <string>
#include <string_view>

#include "base/ewide_string.h"

namespace {

std::u16string_view View(const EWideString& text) { return std::u16string_view(text.GetText(), text.GetLength()); }

void Assign(EWideString& target, const std::u16string& text) {
  target = EWideString(text.data(), static_cast<int32_t>(text.size()));
}

// Digits come out lowest first and are popped in reverse. Ten slots hold the largest value,
// 4294967295, and the do loop makes 0 print as one digit.
void AppendDecimal(std::u16string& out, uint32_t value) {
  char16_t digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

bool IsBlank(char16_t unit) { return unit <= 32; }

const char16_t* NamedReference(char16_t unit) {
  return unit == u'<' ? u"&lt;" : unit == u'>' ? u"&gt;" : unit == u'"' ? u"&quot;" : unit == u'&' ? u"&amp;" : nullptr;
}

const char16_t* NamedEscape(char16_t unit) {
  return unit == u'\n' ? u"\\n" : unit == u'\r' ? u"\\r" : unit == u'\t' ? u"\\t" : unit == u'\\' ? u"\\\\" : nullptr;
}

int HexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

// The unit a named or decimal reference stands for, or -1.
int32_t ReferenceValue(std::u16string_view name) {
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  // A lone "#" fails the size test, matches no name below and yields -1.
  if (name.size() > 1 && name[0] == u'#') {
    uint32_t code = 0;
    for (char16_t unit : name.substr(1)) {
      if (unit < u'0' || unit > u'9') return -1;
      code = code * 10 + (unit - u'0');
    }
    // Only the low 16 bits survive, so "#65601" gives 65, "A". The result is never negative and
    // cannot be mistaken for the -1 of a failure.
    return static_cast<char16_t>(code);
  }
  if (name == u"lt") return u'<';
  if (name == u"gt") return u'>';
  if (name == u"quot") return u'"';
  if (name == u"amp") return u'&';
  if (name == u"nbsp") return u' ';
  return -1;
}

}  // namespace

int32_t tnlEncodeEntities(EWideString& target, const EWideString& source, int32_t indent) {
  std::u16string_view text = View(source);
  std::u16string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (const char16_t* named = NamedReference(unit)) {
      out += named;
    } else if (unit > 32) {
      out.push_back(unit);
    } else {
      out += u"&#";
      AppendDecimal(out, unit);
      out.push_back(u';');
      // The line break and tabs are layout for the element reader, which drops them.
      // DecodeEntities would keep them, so attribute values are encoded with a negative indent.
      if (unit == u'\n' && indent >= 0 && i + 1 < text.size()) {
        out += u"\r\n";
        out.append(static_cast<size_t>(indent), u'\t');
      }
    }
  }
  Assign(target, out);
  return 0;
}

void base::DecodeEntities(std::u16string_view text, std::u16string& out) {
  size_t i = 0;
  while (i < text.size()) {
    // The semicolon may belong to a later reference. In "a & b &lt;" the first "&" gets the name "
    // b &lt", which is unknown, so just that "&" is copied and "&lt;" is still decoded afterwards.
    size_t end = text[i] == u'&' ? text.find(u';', i + 1) : std::u16string_view::npos;
    int32_t value = end != std::u16string_view::npos ? ReferenceValue(text.substr(i + 1, end - i - 1)) : -1;
    if (value < 0) {
      // Not a reference: the "&" and what follows it stay as they are.
      out.push_back(text[i++]);
      continue;
    }
    out.push_back(static_cast<char16_t>(value));
    // Decoded units are not scanned again: "&amp;lt;" becomes "&lt;" and stays so.
    i = end + 1;
  }
}

int32_t tnlDecodeEntities(EWideString& target, const EWideString& source, int32_t /*indent*/) {
  std::u16string out;
  out.reserve(source.GetLength());
  base::DecodeEntities(View(source), out);
  Assign(target, out);
  return 0;
}

int32_t tnlEncodeEscapes(EWideString& text) {
  std::u16string_view in = View(text);
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t unit = in[i];
    if (const char16_t* named = NamedEscape(unit)) {
      out += named;
      continue;
    }
    if (unit >= 32 && unit != u'"' && unit != u'\'') {
      out.push_back(unit);
      continue;
    }
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // A quote before "A" becomes "\x022A": the decoder stops after 022 and leaves the "A". Without
    // the zero it would read 22A as one code.
    out += u"\\x";
    // Up to three digits are read back, so a digit that follows must not
    // join them.
    if (i + 1 < in.size() && HexValue(in[i + 1]) >= 0) out.push_back(u'0');
    // Two digits are enough, as only units below 32 and the quotes, 34 and 39, get here.
    out.push_back(kDigits[unit >> 4]);
    out.push_back(kDigits[unit & 15]);
  }
  Assign(text, out);
  return 0;
}

void base::DecodeEscapes(std::u16string_view in, std::u16string& out) {
  size_t i = 0;
  while (i < in.size()) {
    char16_t unit = in[i++];
    if (unit != u'\\' || i == in.size()) {
      out.push_back(unit);
      continue;
    }
    char16_t next = in[i];
    const char16_t* named = nullptr;
    // Pairs of an escape letter and the unit it yields, so the loop steps by two until the
    // terminator.
    static constexpr char16_t kNames[] = u"n\nr\rt\tv\vb\ba\af\f??\\\\\"\"''";
    for (size_t k = 0; kNames[k] != 0; k += 2) {
      if (kNames[k] == next) named = &kNames[k + 1];
    }
    if (named != nullptr) {
      out.push_back(*named);
      ++i;
      continue;
    }
    uint32_t code = 0;
    size_t digits = 0;
    // "\101" gives 1 * 64 + 0 * 8 + 1 = 65, "A"; a fourth digit would be ordinary text.
    if (next >= u'0' && next <= u'7') {
      while (digits < 3 && i < in.size() && in[i] >= u'0' && in[i] <= u'7') {
        code = code * 8 + (in[i++] - u'0');
        ++digits;
      }
    } else if (next == u'x') {
      size_t start = i + 1;
      while (digits < 3 && start + digits < in.size() && HexValue(in[start + digits]) >= 0) {
        code = code * 16 + static_cast<uint32_t>(HexValue(in[start + digits]));
        ++digits;
      }
      // Without a digit i stays on the "x", so "\xg" comes out unchanged.
      if (digits > 0) i = start + digits;
    }
    if (digits == 0) {
      // Not an escape: the backslash stays, and what follows is read as usual.
      out.push_back(u'\\');
      continue;
    }
    out.push_back(static_cast<char16_t>(code));
  }
}

int32_t tnlDecodeEscapes(EWideString& text) {
  std::u16string out;
  out.reserve(text.GetLength());
  base::DecodeEscapes(View(text), out);
  Assign(text, out);
  return 0;
}
