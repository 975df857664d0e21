#pragma once
// The XML text stream: the text stream with the two refinements the XML
// reader needs. Inside a word, "-", "." and ":" do not end it although they
// are delimiters, so names such as xml:lang, a-b or v1.0 are single tokens;
// and SkipTo with flag 1 and a quote moves to the closing quote while a
// backslash makes the unit after it part of the string. Everything else is
// the base stream's.
//
// The reader itself is EDescription::ReadDescription and ParseDescription
// (base/description.h).

#include <cstdint>
#include <string>

#include "base/stream_wide_string.h"

class EXMLTextStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  using EStreamWideString::operator=;

  // A stream that reads text in place, not owning it: the text must outlive
  // the stream, which never writes it. A whole document is read this way
  // without a copy.
  enum class Borrowed { kText };
  EXMLTextStream(const std::u16string& text, Borrowed);

  void SkipTo(char16_t unit, int32_t flag) override;
  void SkipToken(int32_t* token_class) override;
};
