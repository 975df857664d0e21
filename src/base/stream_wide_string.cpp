#include "base/stream_wide_string.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/ansi.h"
#include "base/encoding_guess.h"
#include "base/estring.h"
#include "base/file_object.h"
#include "base/jis_encoding.h"

namespace {

bool IsDecimalDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

bool IsRadixSuffix(char16_t unit) {
  switch (unit) {
    case u'B': case u'b': case u'O': case u'o': case u'T': case u't': case u'H': case u'h':
      return true;
    default:
      return false;
  }
}

// tnlHexDigitValue for codes below 128, -1 above, without its call: the
// number readers ask about every unit of a literal. Setting bit 5 takes
// A-F to a-f and leaves every other unit outside a-f.
int HexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  const uint32_t lower = uint32_t{unit} | 0x20;
  return lower >= u'a' && lower <= u'f' ? static_cast<int>(lower - u'a' + 10) : -1;
}

// The rest of a file (length - position, 0 when the position is past the
// length) in a scratch block; null when the block cannot be had.
struct FileRest {
  explicit FileRest(TNLFileObject& file) {
    uint32_t length = file.GetLength();
    uint32_t position = file.GetPosition();
    size = length > position ? length - position : 0;
    bytes.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  }
  // True when every byte arrived.
  bool Read(TNLFileObject& file, uint32_t count) { return bytes != nullptr && file.Read(bytes.get(), count) == count; }

  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> bytes;
};

// The bytes of a text file from its position: all at once when the length
// is known, else in pieces until a read comes back short. A read that fails
// ends the bytes with those that arrived. The first two are read apart: a
// UTF-16 byte-order mark is dropped (and reported) when drop_mark is set.
std::string ReadTextBytes(TNLFileObject& file, bool drop_mark, bool& marked) {
  // Pieces of a file whose length is not known in advance.
  constexpr uint32_t kPiece = 4096;
  marked = false;
  std::string bytes;
  const uint32_t start = file.GetPosition();
  const uint32_t end = file.GetLength();
  const uint32_t known = end > start ? end - start : 0;
  uint8_t mark[2];
  const uint32_t first = file.Read(mark, known != 0 ? std::min<uint32_t>(known, 2) : 2);
  if (first == 2 && mark[0] == 0xFF && mark[1] == 0xFE && drop_mark) {
    marked = true;
  } else {
    bytes.assign(reinterpret_cast<const char*>(mark), first);
  }
  if (first < 2) return bytes;
  if (known != 0) {
    const size_t offset = bytes.size();
    bytes.resize(offset + (known - first));
    bytes.resize(offset + file.Read(bytes.data() + offset, known - first));
    return bytes;
  }
  for (;;) {
    const size_t offset = bytes.size();
    bytes.resize(offset + kPiece);
    const uint32_t got = file.Read(bytes.data() + offset, kPiece);
    bytes.resize(offset + got);
    if (got < kPiece) return bytes;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

EStreamWideString::EStreamWideString(const EStreamWideString& other)
    : EWideString(other),
      m_position(std::min(other.m_position, m_length)),
      m_delimiters(other.m_delimiters),
      m_singles(other.m_singles),
      m_default_sets(other.m_default_sets) {}

EStreamWideString::EStreamWideString(const EWideString& other) : EWideString(other) {}

EStreamWideString::EStreamWideString(const char16_t* text, uint32_t length)
    : EWideString(text, (length & kTerminated) != 0 ? -1 : static_cast<int32_t>(length)) {}

EStreamWideString::EStreamWideString(const char16_t* text) : EWideString(text) {}

EStreamWideString::EStreamWideString(const char* narrow) : EWideString(narrow, -1) {}

EStreamWideString& EStreamWideString::operator=(const EStreamWideString& other) {
  if (&other == this) return *this;
  EWideString::operator=(other);
  m_position = std::min(other.m_position, m_length);
  m_delimiters = other.m_delimiters;
  m_singles = other.m_singles;
  m_default_sets = other.m_default_sets;
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const EWideString& other) {
  EWideString::operator=(other);
  m_position = 0;
  return *this;
}

EStreamWideString& EStreamWideString::operator=(const char16_t* text) {
  EWideString::operator=(text);
  m_position = 0;
  return *this;
}

EStreamWideString& EStreamWideString::AssignNarrow(const char* narrow) {
  EWideString::AssignNarrow(narrow);
  m_position = 0;
  return *this;
}

EWideString EStreamWideString::TextFrom(uint32_t start) const {
  uint32_t end = std::min(m_position, m_length);
  if (start >= end) return EWideString();
  return EWideString(m_buffer + start, static_cast<int32_t>(end - start));
}

bool EStreamWideString::AssignAnsiBytes(const char* bytes, uint32_t count) {
  if (count > base::kStringCapacityLimit) return false;
  return AssignConverted(bytes, static_cast<int32_t>(count), tnlAnsiToWide);
}

// ---------------------------------------------------------------------------
// Loading

void EStreamWideString::Reset() {
  m_position = 0;
  if (!SetBufferSize(15)) {
    Empty();
    return;
  }
  m_buffer[0] = 0;
  m_buffer[1] = 0;
  m_length = 1;
}

int32_t EStreamWideString::LoadTextFile(TNLFileObject& file, const char* encoding_name) {
  // A byte-order mark is looked for only when no encoding is given.
  const char* name = encoding_name;
  std::string bytes;
  try {
    bool marked = false;
    bytes = ReadTextBytes(file, name == nullptr, marked);
    if (marked) name = "utf-16";
  } catch (const std::bad_alloc&) {
    bytes.clear();  // a text too large to hold leaves nothing to decode
  }
  std::string_view view = bytes;
  if (name == nullptr && view.substr(0, 3) == "\xEF\xBB\xBF") {
    view.remove_prefix(3);
    name = "utf-8";
  }
  const int32_t encoding = name != nullptr ? tnlEncodingFromName(name) : tnlDetectEncoding(view);
  bool decoded = false;
  if (encoding >= 0) {
    std::u16string text;
    try {
      decoded = tnlDecodeText(text, view, encoding) == nullptr && text.size() <= base::kStringCapacityLimit;
    } catch (const std::bad_alloc&) {
      decoded = false;
    }
    if (decoded) {
      const auto length = static_cast<uint32_t>(text.size());
      decoded = AssignText(text.data(), length, GrownCapacity(length));
    }
  }
  if (!decoded) AssignAnsiBytes(view.data(), static_cast<uint32_t>(std::min<size_t>(view.size(), UINT32_MAX)));
  m_position = 0;
  return 0;
}

int32_t EStreamWideString::ReadAnsiText(TNLFileObject& file) {
  FileRest rest(file);
  if (!rest.Read(file, rest.size)) return 1;
  if (!AssignAnsiBytes(reinterpret_cast<const char*>(rest.bytes.get()), rest.size)) return 1;
  m_position = 0;
  return 0;
}

int32_t EStreamWideString::ReadWideText(TNLFileObject& file) {
  FileRest rest(file);
  uint32_t units = rest.size / 2;
  if (!rest.Read(file, units * 2)) return 1;
  if (!SetBufferSize(GrownCapacity(units))) return 1;
  const uint8_t* bytes = rest.bytes.get();
  for (uint32_t i = 0; i < units; ++i) {
    m_buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  m_length = units;
  m_buffer[units] = 0;
  m_position = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Characters, lines and tokens

// The scanning loops below work on locals: the compiler then keeps the
// position in a register instead of storing it after every unit.

int32_t EStreamWideString::PassSpace() {
  uint32_t position = m_position;
  const uint32_t length = m_length;
  const char16_t* const text = m_buffer;
  while (position < length && text[position] <= 32) ++position;
  m_position = position;
  return position >= length ? 1 : 0;
}

int32_t EStreamWideString::SkipLine() {
  while (m_position < m_length && m_buffer[m_position] != u'\r' && m_buffer[m_position] != u'\n') ++m_position;
  if (m_position >= m_length) return 1;
  char16_t first = m_buffer[m_position++];
  // CR LF and LF CR are one line end; CR CR and LF LF are two.
  if (m_position < m_length) {
    char16_t second = m_buffer[m_position];
    if ((second == u'\r' || second == u'\n') && second != first) ++m_position;
  }
  return m_position >= m_length ? 1 : 0;
}

void EStreamWideString::SkipToSpace() {
  while (m_position < m_length && m_buffer[m_position] > 32) ++m_position;
}

void EStreamWideString::SkipTo(char16_t unit, int32_t /*flag*/) {
  while (m_position < m_length && m_buffer[m_position] != unit) ++m_position;
}

namespace {

// The token rule over a text, for a classifier that answers for codes
// below 128: the position after the token that starts at position, and its
// class.
template <class Classifier>
uint32_t ScanToken(const char16_t* text, uint32_t position, uint32_t length, const Classifier& classifier,
                   int32_t& kind) {
  const char16_t first = position < length ? text[position++] : char16_t{0};
  if (first < 128 && classifier.IsSingle(first)) {
    kind = 2;
  } else if (first < 128 && classifier.IsDelimiter(first)) {
    // An operator run such as ":=" or "+-"; a blank stands alone.
    kind = 1;
    if (first > 32) {
      while (position < length) {
        const char16_t unit = text[position];
        if (unit <= 32 || unit >= 128 || !classifier.IsDelimiter(unit) || classifier.IsSingle(unit)) break;
        ++position;
      }
    }
  } else {
    kind = 0;
    while (position < length && (text[position] >= 128 || !classifier.IsDelimiter(text[position]))) ++position;
  }
  return position;
}

struct SetClassifier {
  base::AsciiSet delimiters;
  base::AsciiSet singles;
  bool IsDelimiter(char16_t unit) const { return delimiters.Contains(unit); }
  bool IsSingle(char16_t unit) const { return singles.Contains(unit); }
};

// The default sets by the table of unit kinds.
struct DefaultClassifier {
  bool IsDelimiter(char16_t unit) const { return (base::kDefaultUnitKinds[unit] & base::kDefaultUnitDelimiter) != 0; }
  bool IsSingle(char16_t unit) const { return (base::kDefaultUnitKinds[unit] & base::kDefaultUnitSingle) != 0; }
};

}  // namespace

void EStreamWideString::SetTokenSets(const base::AsciiSet& delimiters, const base::AsciiSet& singles) {
  m_delimiters = delimiters;
  m_singles = singles;
  m_default_sets = delimiters == base::kDefaultDelimiters && singles == base::kDefaultSingles;
}

void EStreamWideString::SkipToken(int32_t* token_class) {
  int32_t kind = 0;
  if (m_default_sets) {
    m_position = ScanToken(m_buffer, m_position, m_length, DefaultClassifier(), kind);
  } else {
    m_position = ScanToken(m_buffer, m_position, m_length, SetClassifier{m_delimiters, m_singles}, kind);
  }
  if (token_class != nullptr) *token_class = kind;
}

void EStreamWideString::PassToken() { SkipToken(nullptr); }

EWideString EStreamWideString::GetWord() {
  if (PassSpace() != 0) return EWideString();
  uint32_t start = m_position;
  SkipToSpace();
  return TextFrom(start);
}

EWideString EStreamWideString::GetStringUntil(char16_t unit, int32_t flag) {
  uint32_t start = m_position;
  SkipTo(unit, flag);
  EWideString text = TextFrom(start);
  if (m_position < m_length && m_buffer[m_position] == unit) ++m_position;
  return text;
}

EWideString EStreamWideString::GetToken(int32_t* token_class) {
  if (token_class != nullptr) *token_class = -1;
  if (PassSpace() != 0) return EWideString();
  uint32_t start = m_position;
  SkipToken(token_class);
  return TextFrom(start);
}

char16_t EStreamWideString::TestNextChar(const char16_t* set) {
  PassSpace();
  char16_t unit = PeekChar();
  if (unit == 0 || set == nullptr) return 0;
  for (const char16_t* member = set; *member != 0; ++member) {
    if (*member == unit) {
      ++m_position;
      return unit;
    }
  }
  return 0;
}

bool EStreamWideString::TestNextToken(const char16_t* text) {
  uint32_t start = m_position;
  EWideString token = GetToken(nullptr);
  uint64_t length = base::TextLength(text);
  bool equal = token.GetLength() == length;
  for (uint32_t i = 0; equal && i < length; ++i) equal = token.GetText()[i] == text[i];
  if (!equal) m_position = start;
  return equal;
}

// ---------------------------------------------------------------------------
// Numbers
//
// A literal begins with a decimal digit or a point and runs over hexadecimal
// digits and one point. Its radix comes from a letter after it (O 8, T 10,
// H 16) or from its own last unit (B 2); only the digits before the last
// unit are checked against that radix.

int32_t EStreamWideString::GetNumberRadix() {
  uint32_t saved = m_position;
  if (PassSpace() != 0) return -1;
  char16_t unit = ReadChar();
  if (unit == u'+' || unit == u'-') {
    if (PassSpace() != 0) {
      m_position = saved;
      return -1;
    }
    unit = ReadChar();
  }
  if (unit != u'.' && !IsDecimalDigit(unit)) {
    m_position = saved;
    return -1;
  }
  uint32_t start = m_position - 1;
  m_position = saved;

  uint32_t end = start;
  bool point = false;
  bool any_digit = false;
  for (; end < m_length; ++end) {
    char16_t c = m_buffer[end];
    if (c == u'.') {
      if (point) break;
      point = true;
    } else if (HexValue(c) >= 0) {
      any_digit = true;
    } else {
      break;
    }
  }
  if (!any_digit) return -1;
  char16_t last = m_buffer[end - 1];
  char16_t next = end < m_length ? m_buffer[end] : char16_t{0};
  int greatest = -1;
  for (uint32_t i = start; i + 1 < end; ++i) greatest = std::max(greatest, HexValue(m_buffer[i]));

  if ((next == u'O' || next == u'o') && greatest < 8) return 8;
  if ((next == u'T' || next == u't') && greatest < 10) return 10;
  if ((next == u'H' || next == u'h') && greatest < 16) return 16;
  if ((last == u'B' || last == u'b') && greatest < 2) return 2;
  if ((IsDecimalDigit(last) || last == u'.') && greatest < 10) return 0;
  return -1;
}

bool EStreamWideString::BeginNumber(int32_t& radix, bool& negative) {
  negative = false;
  if (radix == 0) {
    int32_t found = GetNumberRadix();
    if (found < 0) return false;
    radix = found == 0 ? 10 : found;
  }
  if (PassSpace() != 0) return false;
  char16_t unit = PeekChar();
  if (unit == u'+' || unit == u'-') {
    negative = unit == u'-';
    ++m_position;
    if (PassSpace() != 0) return false;
  }
  return true;
}

void EStreamWideString::EndNumber() {
  if (IsRadixSuffix(PeekChar())) ++m_position;
}

int64_t EStreamWideString::GetInteger64(int32_t radix) {
  bool negative;
  if (!BeginNumber(radix, negative)) return 0;
  // Accumulates in unsigned arithmetic, so an overlong literal wraps.
  uint64_t value = 0;
  for (;;) {
    int digit = HexValue(PeekChar());
    if (digit < 0 || digit >= radix) break;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    ++m_position;
  }
  EndNumber();
  return static_cast<int64_t>(negative ? 0 - value : value);
}

int32_t EStreamWideString::GetInteger(int32_t radix) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(GetInteger64(radix))));
}

double EStreamWideString::GetRealNumber(int32_t radix) {
  bool negative;
  if (!BeginNumber(radix, negative)) return 0.0;
  double value = 0.0;
  double weight = 1.0;
  const double step = 1.0 / radix;
  bool point = false;
  for (;;) {
    char16_t unit = PeekChar();
    if (unit == u'.' && !point) {
      point = true;
      ++m_position;
      continue;
    }
    int digit = HexValue(unit);
    if (digit < 0 || digit >= radix) break;
    if (point) {
      weight *= step;
      value += digit * weight;
    } else {
      value = value * radix + digit;
    }
    ++m_position;
  }
  EndNumber();
  return negative ? -value : value;
}
