#pragma once
// EString: narrow text in the system's ANSI code page (code page 932), so a
// character is one byte or a lead byte and a second byte. The path
// operations and the case and order changes step over double-byte
// characters whole; a lead byte just before the end stands alone.
//
// Growth: text of length n stored by construction or by assignment from a
// plain text gets capacity n + n / 2 + 1; appending that reaches the capacity
// regrows to the same rule for the new length; assignment from another
// string sizes the buffer to its length + 1.

#include <cstdint>

#include "base/generic_string.h"

class EString : public EGenericString<char> {
  TNL_DECLARE_CLASS("EString", EGenericString<char>)

 public:
  EString() = default;
  EString(const char* text);  // NOLINT(google-explicit-constructor): texts and strings mix freely
  // length characters of text (a negative length: up to its terminator);
  // an empty result has no buffer.
  EString(const char* text, int32_t length);
  // count UTF-16 units (-1: up to the terminator) in the ANSI code page; a
  // null text gives an empty owned buffer of capacity 1.
  explicit EString(const char16_t* wide, int32_t count = -1);
  // Decimal text of value. A width above 0 gives exactly width characters,
  // the sign counting as one, the digits zero-padded on the left or cut to
  // the lowest ones; otherwise as many digits as the value needs.
  EString(int32_t value, int32_t width);
  // Upper-case hexadecimal text of value: exactly digits digits when digits
  // is above 0 (zero-padded or cut to the lowest), else the fewest.
  EString(uint32_t value, int32_t digits);
  // Fixed-point text of value, see SetRealNumber.
  EString(double value, int32_t digits);
  EString(const EString& other) : EString() { *this = other; }
  ~EString() override = default;

  EString& operator=(const EString& other);
  // From a null text the string is emptied (keeping its buffer).
  EString& operator=(const char* text);
  // A zero-terminated UTF-16 text in the ANSI code page; null empties.
  EString& AssignWide(const char16_t* wide);

  // The hexadecimal form of a 64-bit value, at most 16 digits.
  void SetHexNumber(uint64_t value, int32_t digits);
  // Fixed-point text with digits fraction digits (at most 18). Digits of 0
  // or less give at most nine, trailing zeros dropped, and nothing after the
  // point for a whole number ("3."). Values too large for the 64-bit
  // fixed-point form keep every integer digit; NaN and infinities give "0.0".
  void SetRealNumber(double value, int32_t digits);

  EString& Append(const char* text);
  // The other string's length in characters, zero bytes inside included.
  EString& Append(const EString& other);

  EString Left(int32_t n) const;
  EString Right(int32_t n) const;
  EString Middle(int32_t start, int32_t count) const;

  // The byte difference at the first mismatch (signed characters); an empty
  // string or text compares by the other's first character.
  int Compare(const char* text) const { return CompareWith(text, false); }
  // As Compare with a to z folded; a string without a buffer equals only a
  // null text.
  int CompareNoCase(const char* text) const;

  // Position of c from start, or -1; c never matches a second byte.
  int32_t Find(char c, int32_t start = 0) const;
  // Position of the first occurrence of text from start (byte-wise), or -1.
  int32_t Find(const char* text, int32_t start = 0) const;

  // Remove leading or trailing bytes up to 0x20.
  void TrimLeft();
  void TrimRight();
  void MakeUpper();
  void MakeLower();
  // Reverses the characters; each double-byte pair keeps its order.
  void Reverse();
  // The text count times; a negative count repeats the reversed text
  // (double-byte characters whole) -count times. 0, or a result longer than
  // a string can hold, gives the empty string.
  EString Repeat(int32_t count) const;

  // Reads an integer: digits (0-9, A-F, a-f) below the radix accumulate
  // value * radix + digit in 32 bits from 0x80000000, so a text without
  // digits reads as that value; before the first digit one "+" or "-" is
  // taken when signs are allowed; bytes up to 0x20 are skipped anywhere;
  // anything else ends the text. error, when given, tells whether the text
  // was empty, held no digit, or ended on a digit beyond the radix.
  int32_t ToInteger(int32_t radix = 10, bool allow_sign = true, bool* error = nullptr) const;

  // File-path parts; "\" and "/" separate. GetFileName, GetFileExtension and
  // GetFileTitle give a string without buffer an empty one first, so the
  // pointers they return are never null.
  const char* GetFileName();
  const char* GetFileExtension();
  EString GetFileTitle();
  EString GetFileDirectory() const;
  EString GetFileDrive() const;
  // name joined to this directory: a name from the root keeps this drive, a
  // name with a drive stands alone, any other gets a "\" between.
  EString CombinePath(const char* name) const;

 friend EString operator+(const EString& left, const EString& right);
  friend EString operator+(const EString& left, const char* right);
  friend EString operator+(const char* left, const EString& right);

 private:
  EString Slice(Range range) const { return EString(m_buffer + range.start, static_cast<int32_t>(range.count)); }
  // Writes digit_count digits, given lowest first, right-aligned in a text
  // of total characters after an optional "-", zero-padded or cut.
  void SetDigits(const char* lowest_first, uint32_t digit_count, bool negative, uint32_t total);
  void SetHexDigits(uint64_t value, int32_t digits);
  // Index of the last "" or "/" that is not a second byte, or -1.
  int32_t LastSeparator() const;
};

// Byte-wise comparison: the unsigned difference at the first mismatch; null
// equals an empty text and sorts before any other.
int tnlCompareString(const char* a, const char* b);
int tnlCompareStringNoCase(const char* a, const char* b);
// 0 to 15 for 0-9, A-F and a-f; -1 for any other character.
int tnlHexDigitValue(int character);
