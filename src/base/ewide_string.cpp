#include "base/ewide_string.h"

#include <algorithm>

#include "base/ansi.h"
#include "base/estring.h"

// ---------------------------------------------------------------------------
// Construction and assignment

EWideString::EWideString(char16_t c) {
  if (!SetBufferSize(15)) return;
  m_buffer[0] = c;
  m_buffer[1] = 0;
  m_length = 1;
}

EWideString::EWideString(const char16_t* text) { AssignTerminated(text); }

EWideString::EWideString(const char16_t* text, int32_t count) { AssignCounted(text, count); }

EWideString::EWideString(const char* narrow, int32_t count) { AssignConverted(narrow, count, tnlAnsiToWide); }

EWideString::EWideString(int32_t value, int32_t width) : EWideString(EString(value, width).GetText()) {}

EWideString::EWideString(uint32_t value, int32_t digits) : EWideString(EString(value, digits).GetText()) {}

EWideString::EWideString(double value, int32_t digits) : EWideString(EString(value, digits).GetText()) {}

EWideString& EWideString::operator=(const EWideString& other) {
  AssignString(other);
  return *this;
}

EWideString& EWideString::operator=(const char16_t* text) {
  AssignTerminated(text);
  return *this;
}

EWideString& EWideString::AssignNarrow(const char* narrow) {
  AssignConvertedText(narrow, tnlAnsiToWide);
  return *this;
}

// ---------------------------------------------------------------------------
// Concatenation and parts

EWideString& EWideString::Append(const EWideString& other) {
  AppendText(other.m_buffer, other.m_length);
  return *this;
}

EWideString& EWideString::AppendChar(char16_t c) {
  AppendText(&c, 1);
  return *this;
}

EWideString operator+(const EWideString& left, const EWideString& right) {
  return EWideString::Joined<EWideString>(left.m_buffer, left.m_length, right.m_buffer, right.m_length);
}

EWideString operator+(const EWideString& left, const char16_t* right) {
  return EWideString::Joined<EWideString>(left.m_buffer, left.m_length, right, base::TextLength(right));
}

EWideString operator+(const char16_t* left, const EWideString& right) {
  return EWideString::Joined<EWideString>(left, base::TextLength(left), right.m_buffer, right.m_length);
}

EWideString EWideString::Left(int32_t n) const { return Slice(LeftRange(n)); }

EWideString EWideString::Right(int32_t n) const { return Slice(RightRange(n)); }

EWideString EWideString::Middle(int32_t start, int32_t count) const { return Slice(MiddleRange(start, count)); }

EWideString EWideString::GetFileDrive() const {
  for (uint32_t i = 0; i < m_length && m_buffer[i] != u'\\' && m_buffer[i] != u'/'; ++i) {
    if (m_buffer[i] == u':') return EWideString(m_buffer, static_cast<int32_t>(i + 1));
  }
  return EWideString();
}

int32_t EWideString::Find(char16_t c, int32_t start) const {
  for (auto i = static_cast<uint32_t>(std::max(start, 0)); i < m_length; ++i) {
    if (m_buffer[i] == c) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Free comparisons

int tnlCompareWideString(const char16_t* a, const char16_t* b) { return base::CompareTexts<char16_t, false>(a, b); }

int tnlCompareWideStringNoCase(const char16_t* a, const char16_t* b) {
  return base::CompareTexts<char16_t, true>(a, b);
}
