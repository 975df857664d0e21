#pragma once
// EWideString: UTF-16 text with the growth rules of EString. Narrow text
// converts through the ANSI code page (code page 932); number texts are the
// EString forms converted.

#include <cstdint>

#include "base/generic_string.h"

class EWideString : public EGenericString<char16_t> {
  TNL_DECLARE_CLASS("EWideString", EGenericString<char16_t>)

 public:
  EWideString() = default;
  // One character (a zero one too) in a buffer of 15.
  explicit EWideString(char16_t c);
  EWideString(const char16_t* text);  // NOLINT(google-explicit-constructor): texts and strings mix freely
  // count units of text (a negative count: up to its terminator); an empty
  // result has no buffer.
  EWideString(const char16_t* text, int32_t count);
  // count bytes of ANSI text (-1: up to the terminator); a null text gives
  // an empty owned buffer of capacity 1.
  explicit EWideString(const char* narrow, int32_t count = -1);
  EWideString(int32_t value, int32_t width);
  EWideString(uint32_t value, int32_t digits);
  EWideString(double value, int32_t digits);
  EWideString(const EWideString& other) : EWideString() { *this = other; }
  ~EWideString() override = default;

  EWideString& operator=(const EWideString& other);
  // From a null text the string is emptied (keeping its buffer).
  EWideString& operator=(const char16_t* text);
  // A zero-terminated ANSI text; null empties.
  EWideString& AssignNarrow(const char* narrow);

  EWideString& Append(const EWideString& other);
  EWideString& AppendChar(char16_t c);

  EWideString Left(int32_t n) const;
  EWideString Right(int32_t n) const;
  EWideString Middle(int32_t start, int32_t count) const;

  // Position of c from start, or -1 (also when start is not below the
  // length).
  int32_t Find(char16_t c, int32_t start = 0) const;
  // The code-unit difference at the first mismatch; an empty string or text
  // compares by the other's first unit.
  int Compare(const char16_t* text) const { return CompareWith(text, false); }

  // The leading characters up to and including the first ":" before any
  // "\" or "/" ("C:" of "C:\x"); empty when a separator comes first or
  // there is no ":".
  EWideString GetFileDrive() const;
  // The part up to and including the last "\" or "/"; empty without one.
  EWideString GetFileDirectory() const;
  // The part after the last "\" or "/", cut before its last "."; without a
  // "." the whole part.
  EWideString GetFileTitle() const;

  // The text count times; a negative count repeats the reversed units
  // -count times. 0, or a result longer than a string can hold, gives the
  // empty string (see RepeatFits).
  EWideString Repeat(int32_t count) const;
  // True when Repeat(count) fits in a string.
  bool RepeatFits(int32_t count) const;
  // Every occurrence of pattern, scanned from the left without overlaps,
  // replaced by replacement (null: nothing). An empty pattern changes
  // nothing.
  EWideString Replace(const EWideString& pattern, const char16_t* replacement) const;

  friend EWideString operator+(const EWideString& left, const EWideString& right);
  friend EWideString operator+(const EWideString& left, const char16_t* right);
  friend EWideString operator+(const char16_t* left, const EWideString& right);

 private:
  EWideString Slice(Range range) const {
    return EWideString(m_buffer + range.start, static_cast<int32_t>(range.count));
  }
};

// Code-unit comparison: the difference at the first mismatch; null equals
// an empty text and sorts before any other.
int tnlCompareWideString(const char16_t* a, const char16_t* b);
// The same with a to z folded to A to Z.
int tnlCompareWideStringNoCase(const char16_t* a, const char16_t* b);
