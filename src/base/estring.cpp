/*
 * Builds, compares, searches and edits byte strings that may hold double-byte characters, and
 * takes file paths apart. Numbers are turned into digits in a local array and then copied into the
 * string's buffer, which is reserved first. In-place edits go through MakeOwned before the first
 * write and give up unchanged if it fails. Scans that look for separators, dots or letters advance
 * by CharacterBytes, because in Shift-JIS the second byte of a pair can equal a backslash or a
 * letter. Positions and lengths count bytes, not characters.
 */
#include "base/estring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/ansi.h"

namespace {

// Enough for the minimum buffer of every number text.
constexpr uint32_t kNumberBufferSize = 32;
// 10^18 is the largest power of ten a signed 64-bit integer holds.
constexpr int32_t kMaxFractionDigits = 18;
// A sign, the 309 integer digits of the largest double, the point and 18
// fraction digits.
constexpr size_t kRealTextSize = 1 + 309 + 1 + kMaxFractionDigits + 1;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes of the character at i: 2 for a lead byte with its second byte
// before the end, else 1, so a lead byte just before the end stands alone.
uint32_t CharacterBytes(const char* text, uint32_t i, uint32_t length) {
  return tnlIsDBCSLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < length && text[i + 1] != 0 ? 2 : 1;
}

// Digits of value in radix (up to 16), lowest first; at least one.
uint32_t LowestFirstDigits(uint64_t value, uint32_t radix, char* out) {
  // The caller provides the room: 20 digits cover a 64-bit value in decimal and 16 in hexadecimal.
  // The loop runs once even for 0, which gives "0"; 26 in radix 16 comes out as 'A', '1'.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint32_t count = 0;
  do {
    out[count++] = kDigits[value % radix];
    value /= radix;
  } while (value != 0);
  return count;
}

uint32_t WriteDecimal(uint64_t value, char* out) {
  char digits[20];
  uint32_t count = LowestFirstDigits(value, 10, digits);
  std::reverse_copy(digits, digits + count, out);
  return count;
}

// The fixed-point text of x with d fraction digits; returns its length.
uint32_t FormatFixed(double x, int32_t d, char* out) {
  // Infinities and NaN cannot be cast to an integer, so they take a fixed text whatever d is.
  if (!std::isfinite(x)) {
    std::memcpy(out, "0.0", 3);
    return 3;
  }
  uint32_t length = 0;
  if (x < 0) {
    out[length++] = '-';
    x = -x;
  }
  // A positive d is the exact number of fraction digits, capped at 18. Zero or less means up to 9
  // digits, with trailing zeros left off.
  int32_t places = d > 0 ? std::min(d, kMaxFractionDigits) : 9;
  int64_t power = 1;
  for (int32_t k = 0; k < places; ++k) power *= 10;
  int64_t fraction;
  double scaled = x * static_cast<double>(power) + 0.5;
  // The cast is defined only below 2^63. With 9 places that bound is reached at about 9.2 x 10^9,
  // with 18 places already at about 9.2.
  if (scaled < 0x1p63) {
    // The whole part is taken after rounding, so a carry out of the fraction is already in it. For
    // 1.999 with 2 places, scaled is 200.4 and whole is 2; the fraction is then 100 x -0.001 +
    // 0.5, cut to 0, and the text is 2.00.
    int64_t whole = static_cast<int64_t>(scaled) / power;
    fraction = static_cast<int64_t>(static_cast<double>(power) * (x - static_cast<double>(whole)) + 0.5);
    // The fraction is rounded in a separate calculation, which may reach a full unit although
    // whole was not raised; the unit is then carried here.
    if (fraction >= power) {
      fraction -= power;
      ++whole;
    }
    length += WriteDecimal(static_cast<uint64_t>(whole), out + length);
  } else {
    // Beyond the 64-bit form every integer digit is written, so the text
    // still reads back as the value. The fraction of such a value has too
    // few bits left to round up to a whole one.
    double whole = std::floor(x);
    fraction = static_cast<int64_t>(static_cast<double>(power) * (x - whole) + 0.5);
    // This writes neither a point nor a terminator, and it relies on out having kRealTextSize
    // bytes, which the largest double needs.
    auto written = std::to_chars(out + length, out + kRealTextSize, whole, std::chars_format::fixed, 0);
    length = static_cast<uint32_t>(written.ptr - out);
  }
  if (fraction < 0) fraction = 0;
  out[length++] = '.';
  for (int32_t k = 0; k < places; ++k) {
    if (d <= 0 && fraction == 0) break;
    // Dividing first yields the place value of the next digit, so leading zeros are kept: 0.05
    // with 2 places has fraction 5, giving 0 at place value 10 and 5 at place value 1.
    power /= 10;
    out[length++] = static_cast<char>('0' + fraction / power);
    fraction %= power;
  }
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

EString::EString(const char* text) { AssignTerminated(text); }

EString::EString(const char* text, int32_t length) { AssignCounted(text, length); }

EString::EString(const char16_t* wide, int32_t count) { AssignConverted(wide, count, tnlWideToAnsi); }

EString::EString(int32_t value, int32_t width) {
  char digits[10];
  // Negating as unsigned gives the lowest int32_t its magnitude 2147483648 without signed
  // overflow; its ten digits just fit the array.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  uint32_t count = LowestFirstDigits(magnitude, 10, digits);
  bool negative = value < 0;
  SetDigits(digits, count, negative, width > 0 ? static_cast<uint32_t>(width) : count + (negative ? 1 : 0));
}

// An unsigned value is written in hexadecimal, a signed one in decimal: 255u with 4 digits gives
// "00FF", while 255 with width 4 gives "0255". The type of the argument decides.
EString::EString(uint32_t value, int32_t digits) { SetHexDigits(value, digits); }

EString::EString(double value, int32_t digits) { SetRealNumber(value, digits); }

EString& EString::operator=(const EString& other) {
  AssignString(other);
  return *this;
}

EString& EString::operator=(const char* text) {
  AssignTerminated(text);
  return *this;
}

EString& EString::AssignWide(const char16_t* wide) {
  AssignConvertedText(wide, tnlWideToAnsi);
  return *this;
}

// ---------------------------------------------------------------------------
// Number texts

void EString::SetDigits(const char* lowest_first, uint32_t digit_count, bool negative, uint32_t total) {
  if (!ReserveOwned(std::max(kNumberBufferSize, total))) return;
  uint32_t start = negative && total > 0 ? 1 : 0;
  if (start != 0) m_buffer[0] = '-';
  uint32_t slots = total - start;
  for (uint32_t k = 0; k < slots; ++k) m_buffer[total - 1 - k] = k < digit_count ? lowest_first[k] : '0';
  m_length = total;
  m_buffer[total] = 0;
}

void EString::SetHexDigits(uint64_t value, int32_t digits) {
  char text[16];
  uint32_t count = LowestFirstDigits(value, 16, text);
  SetDigits(text, count, false, digits > 0 ? static_cast<uint32_t>(digits) : count);
}

// Limits the width to the 16 digits a 64-bit value can have; SetHexDigits itself pads to whatever
// width it is given. Zero or less still means as many digits as needed.
void EString::SetHexNumber(uint64_t value, int32_t digits) { SetHexDigits(value, std::min(digits, 16)); }

void EString::SetRealNumber(double value, int32_t digits) {
  char text[kRealTextSize];
  uint32_t length = FormatFixed(value, digits, text);
  if (!ReserveOwned(std::max(kNumberBufferSize, length))) return;
  std::memcpy(m_buffer, text, length);
  m_length = length;
  m_buffer[length] = 0;
}

// Reads digits up to the first byte above 0x20 that is neither a digit nor an allowed sign. Blanks
// and control bytes are skipped wherever they stand, so "1 2" reads as 12. The arithmetic is
// unsigned and wraps, so FFFFFFFF in radix 16 reads as -1.
int32_t EString::ToInteger(int32_t radix, bool allow_sign, bool* error) const {
  // Starting from 0x80000000 makes a text without digits read as that value;
  // the first digit clears it for every even radix.
  uint32_t value = 0x80000000u;
  bool negative = false;
  bool signs_allowed = allow_sign;
  bool any_digit = false;
  bool digit_out_of_range = false;
  for (uint32_t i = 0; i < m_length; ++i) {
    auto byte = static_cast<uint8_t>(m_buffer[i]);
    int digit = tnlHexDigitValue(byte);
    if (digit >= 0) {
      // A hexadecimal digit too large for the radix stops the reading and sets the error, while
      // other characters merely stop it. In radix 10, "12A" and "12G" both give 12, but only the
      // first is an error.
      if (digit >= radix) {
        digit_out_of_range = true;
        break;
      }
      value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
      any_digit = true;
      signs_allowed = false;
    } else if (signs_allowed && (byte == '+' || byte == '-')) {
      negative = byte == '-';
      // One sign at most is accepted, and only before the first digit; a later one ends the
      // number.
      signs_allowed = false;
    } else if (byte > 0x20) {
      break;
    }
  }
  if (error != nullptr) *error = m_length == 0 || !any_digit || digit_out_of_range;
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// Concatenation and parts

EString& EString::Append(const char* text) {
  uint64_t length = base::TextLength(text);
  // The length is checked in 64 bits before it is narrowed. A text over the limit leaves the
  // string as it was.
  if (length <= base::kStringCapacityLimit) AppendText(text, static_cast<uint32_t>(length));
  return *this;
}

EString& EString::Append(const EString& other) {
  AppendText(other.m_buffer, other.m_length);
  return *this;
}

EString operator+(const EString& left, const EString& right) {
  return EString::Joined<EString>(left.m_buffer, left.m_length, right.m_buffer, right.m_length);
}

EString operator+(const EString& left, const char* right) {
  return EString::Joined<EString>(left.m_buffer, left.m_length, right, base::TextLength(right));
}

EString operator+(const char* left, const EString& right) {
  return EString::Joined<EString>(left, base::TextLength(left), right.m_buffer, right.m_length);
}

EString EString::Left(int32_t n) const { return Slice(LeftRange(n)); }

EString EString::Right(int32_t n) const { return Slice(RightRange(n)); }

EString EString::Middle(int32_t start, int32_t count) const { return Slice(MiddleRange(start, count)); }

// ---------------------------------------------------------------------------
// Comparison and search

int EString::CompareNoCase(const char* text) const {
  if (m_buffer == nullptr) {
    if (text == nullptr) return 0;
    // A string without a buffer equals only a null text; even an empty text compares as -1. For
    // other texts the result is what comparing a 0 with their first folded unit gives.
    return text[0] == 0 ? -1 : -base::FoldedUnit(base::SignedUnit(text[0]));
  }
  return CompareWith(text, true);
}

int32_t EString::Find(char c, int32_t start) const {
  // A match counts only at the start of a character, so start should be one too. A negative start
  // means 0.
  for (auto i = static_cast<uint32_t>(std::max(start, 0)); i < m_length; i += CharacterBytes(m_buffer, i, m_length)) {
    if (m_buffer[i] == c) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t EString::Find(const char* text, int32_t start) const {
  auto first = static_cast<uint32_t>(std::max(start, 0));
  if (text == nullptr || first >= m_length) return -1;
  // This search compares bytes without stepping by character. An empty text is found at start
  // itself, provided start lies inside the string.
  size_t found = std::string_view(m_buffer, m_length).find(text, first);
  return found == std::string_view::npos ? -1 : static_cast<int32_t>(found);
}

// ---------------------------------------------------------------------------
// In-place changes

void EString::TrimLeft() {
  uint32_t blanks = 0;
  while (blanks < m_length && static_cast<uint8_t>(m_buffer[blanks]) <= 0x20) ++blanks;
  // The blanks are counted first, so a string with nothing to trim never reaches MakeOwned.
  if (blanks == 0 || !MakeOwned()) return;
  // The two areas overlap, which memmove allows and memcpy does not.
  std::memmove(m_buffer, m_buffer + blanks, m_length - blanks);
  m_length -= blanks;
  m_buffer[m_length] = 0;
}

void EString::TrimRight() {
  uint32_t length = m_length;
  while (length > 0 && static_cast<uint8_t>(m_buffer[length - 1]) <= 0x20) --length;
  // Scanning backwards byte by byte works here because the second byte of a Shift-JIS pair is 0x40
  // or higher and cannot pass for a blank.
  if (length == m_length || !MakeOwned()) return;
  m_length = length;
  m_buffer[length] = 0;
}

void EString::MakeUpper() {
  if (m_length == 0 || !MakeOwned()) return;
  for (uint32_t i = 0; i < m_length;) {
    uint32_t bytes = CharacterBytes(m_buffer, i, m_length);
    // Only single-byte ASCII letters change. Altering the second byte of a pair would turn it into
    // another character.
    if (bytes == 1 && m_buffer[i] >= 'a' && m_buffer[i] <= 'z') m_buffer[i] = static_cast<char>(m_buffer[i] - 0x20);
    i += bytes;
  }
}

void EString::MakeLower() {
  if (m_length == 0 || !MakeOwned()) return;
  for (uint32_t i = 0; i < m_length;) {
    uint32_t bytes = CharacterBytes(m_buffer, i, m_length);
    if (bytes == 1 && m_buffer[i] >= 'A' && m_buffer[i] <= 'Z') m_buffer[i] = static_cast<char>(m_buffer[i] + 0x20);
    i += bytes;
  }
}

void EString::Reverse() {
  if (m_length == 0 || !MakeOwned()) return;
  // Swap each pair first, so that reversing the bytes restores its order.
  for (uint32_t i = 0; i < m_length;) {
    uint32_t bytes = CharacterBytes(m_buffer, i, m_length);
    // With A, a pair P1 P2 and B, the swap gives A P2 P1 B, and the full reversal then gives B P1
    // P2 A.
    if (bytes == 2) std::swap(m_buffer[i], m_buffer[i + 1]);
    i += bytes;
  }
  std::reverse(m_buffer, m_buffer + m_length);
}

EString EString::Repeat(int32_t count) const {
  EString result;
  // A negative count repeats the reversed text, so "ab" with -2 gives "baba". Widening before the
  // negation covers the lowest int32_t.
  const uint64_t times = count < 0 ? 0 - static_cast<int64_t>(count) : static_cast<uint64_t>(count);
  // The product is formed in 64 bits, where it cannot overflow; a result over the limit comes back
  // as an empty string.
  if (times == 0 || m_length == 0 || uint64_t{m_length} * times > base::kStringCapacityLimit) return result;
  EString piece(*this);
  if (count < 0) piece.Reverse();
  if (!result.SetBufferSize(static_cast<uint32_t>(uint64_t{m_length} * times))) return result;
  for (uint64_t i = 0; i < times; ++i) result.AppendText(piece.m_buffer, piece.m_length);
  return result;
}

// ---------------------------------------------------------------------------
// File paths

int32_t EString::LastSeparator() const {
  // Callers add 1 to the result to get the start of the file name, so -1 for no separator
  // conveniently becomes 0.
  int32_t last = -1;
  for (uint32_t i = 0; i < m_length; i += CharacterBytes(m_buffer, i, m_length)) {
    if (IsSeparator(m_buffer[i])) last = static_cast<int32_t>(i);
  }
  return last;
}

// The result points into this string's own buffer, so it does not outlive a change to the string.
// A string without a buffer gets one first, which is why the method is not const.
const char* EString::GetFileName() {
  if (m_buffer == nullptr && !SetBufferSize(16)) return GetText();
  return m_buffer + (LastSeparator() + 1);
}

const char* EString::GetFileExtension() {
  if (m_buffer == nullptr && !SetBufferSize(16)) return GetText();
  int32_t dot = -1;
  for (uint32_t i = 0; i < m_length; i += CharacterBytes(m_buffer, i, m_length)) {
    // A dot before a separator belongs to a directory and is forgotten: "a.b\c" has no extension,
    // and the result then points at the end of the text.
    if (IsSeparator(m_buffer[i])) dot = -1;
    if (m_buffer[i] == '.') dot = static_cast<int32_t>(i);
  }
  return dot >= 0 ? m_buffer + dot + 1 : m_buffer + m_length;
}

EString EString::GetFileTitle() {
  if (m_buffer == nullptr && !SetBufferSize(16)) return EString();
  auto start = static_cast<uint32_t>(LastSeparator() + 1);
  uint32_t end = m_length;
  for (uint32_t i = start; i < m_length; i += CharacterBytes(m_buffer, i, m_length)) {
    // Each later dot replaces the earlier one, so only the last extension is cut: "a.tar.gz" gives
    // "a.tar".
    if (m_buffer[i] == '.') end = i;
  }
  return EString(m_buffer + start, static_cast<int32_t>(end - start));
}

// The last separator is kept: "C:\dir\a.txt" gives "C:\dir\".
EString EString::GetFileDirectory() const { return EString(m_buffer, LastSeparator() + 1); }

EString EString::GetFileDrive() const {
  // Byte by byte: a drive is plain ASCII before the first separator.
  for (uint32_t i = 0; i < m_length && !IsSeparator(m_buffer[i]); ++i) {
    if (m_buffer[i] == ':') return EString(m_buffer, static_cast<int32_t>(i + 1));
  }
  return EString();
}

EString EString::CombinePath(const char* name) const {
  if (name == nullptr || name[0] == 0) return *this;
  // A name that starts at the root keeps only the drive of this path: "C:\a" with "\b" gives
  // "C:\b".
  if (IsSeparator(name[0])) return GetFileDrive() + name;
  uint64_t name_length = base::TextLength(name);
  if (name_length > base::kStringCapacityLimit) return *this;
  auto length = static_cast<uint32_t>(name_length);
  for (uint32_t i = 0; i < length && !IsSeparator(name[i]); i += CharacterBytes(name, i, length)) {
    // A colon before the first separator means the name brings its own drive, so it replaces this
    // path entirely.
    if (name[i] == ':') return EString(name);
  }
  EString result(*this);
  // LastSeparator is used rather than a look at the last byte, which might be the second half of a
  // pair. An empty path gets no separator, so a relative name stays relative.
  if (m_length != 0 && LastSeparator() != static_cast<int32_t>(m_length) - 1) result.Append("\\");
  result.Append(name);
  return result;
}

// ---------------------------------------------------------------------------
// Free comparisons

int tnlCompareString(const char* a, const char* b) { return base::CompareTexts<char, false>(a, b); }

int tnlCompareStringNoCase(const char* a, const char* b) { return base::CompareTexts<char, true>(a, b); }

// Letters of either case give 10 to 15 whatever radix the caller has in mind; ToInteger does its
// own check against the radix.
int tnlHexDigitValue(int character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}
