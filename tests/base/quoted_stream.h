#pragma once
// A text stream that refines the three token slots the way the script
// source stream does: a double-quoted string is one unit when passing tokens
// and when skipping to a unit (flag 0), and "<=" and ">=" are one token.
// Tests use it to see that readers and the matcher go through the slots.

#include "base/stream_wide_string.h"

class QuotedStream : public EStreamWideString {
 public:
  using EStreamWideString::EStreamWideString;
  using EStreamWideString::operator=;

  void SkipTo(char16_t unit, int32_t flag) override {
    while (!IsEnd() && PeekChar() != unit) {
      if (flag == 0 && PeekChar() == u'"') {
        PassToken();
      } else {
        ReadChar();
      }
    }
  }

  void SkipToken(int32_t* token_class) override {
    char16_t first = PeekChar();
    if ((first == u'<' || first == u'>') && m_position + 1 < m_length && m_buffer[m_position + 1] == u'=') {
      m_position += 2;
      if (token_class != nullptr) *token_class = 2;
      return;
    }
    EStreamWideString::SkipToken(token_class);
  }

  void PassToken() override {
    if (PeekChar() != u'"') {
      SkipToken(nullptr);
      return;
    }
    ReadChar();
    while (!IsEnd() && ReadChar() != u'"') {
    }
  }
};
