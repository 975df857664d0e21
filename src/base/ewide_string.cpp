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

namespace {

bool IsPathSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

}  // namespace

EWideString EWideString::GetFileDirectory() const {
  for (uint32_t end = m_length; end > 0; --end) {
    if (IsPathSeparator(m_buffer[end - 1])) return EWideString(m_buffer, static_cast<int32_t>(end));
  }
  return EWideString();
}

EWideString EWideString::GetFileTitle() const {
  uint32_t start = m_length;
  while (start > 0 && !IsPathSeparator(m_buffer[start - 1])) --start;
  for (uint32_t end = m_length; end > start; --end) {
    if (m_buffer[end - 1] == u'.') return EWideString(m_buffer + start, static_cast<int32_t>(end - 1 - start));
  }
  return EWideString(m_buffer + start, static_cast<int32_t>(m_length - start));
}

bool EWideString::RepeatFits(int32_t count) const {
  const uint64_t times = count < 0 ? 0 - static_cast<int64_t>(count) : static_cast<uint64_t>(count);
  return uint64_t{m_length} * times <= base::kStringCapacityLimit;
}

EWideString EWideString::Repeat(int32_t count) const {
  EWideString result;
  if (count == 0 || m_length == 0 || !RepeatFits(count)) return result;
  const uint32_t times = count < 0 ? static_cast<uint32_t>(0 - static_cast<int64_t>(count)) : static_cast<uint32_t>(count);
  const uint32_t total = m_length * times;
  if (!result.SetBufferSize(total)) return result;
  for (uint32_t copy = 0; copy < times; ++copy) {
    char16_t* out = result.m_buffer + copy * m_length;
    if (count > 0) {
      std::copy(m_buffer, m_buffer + m_length, out);
    } else {
      std::reverse_copy(m_buffer, m_buffer + m_length, out);
    }
  }
  result.m_length = total;
  result.m_buffer[total] = 0;
  return result;
}

EWideString EWideString::Replace(const EWideString& pattern, const char16_t* replacement) const {
  const uint32_t width = pattern.m_length;
  if (width == 0 || width > m_length) return *this;
  const uint32_t replacement_length = static_cast<uint32_t>(base::TextLength(replacement));
  EWideString result;
  uint32_t copied = 0;
  uint32_t at = 0;
  while (at + width <= m_length) {
    if (std::equal(pattern.m_buffer, pattern.m_buffer + width, m_buffer + at)) {
      result.AppendText(m_buffer + copied, at - copied);
      if (replacement_length != 0) result.AppendText(replacement, replacement_length);
      at += width;
      copied = at;
    } else {
      ++at;
    }
  }
  if (copied == 0) return *this;
  result.AppendText(m_buffer + copied, m_length - copied);
  return result;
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
