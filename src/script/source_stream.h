#pragma once
// EVSSourceStream: the text stream of the script engine. Its text buffer
// lives on the script library's heap, and its token scanning knows the
// script language's quotes and brackets: a search for "," inside an
// argument list passes over strings and bracketed groups as wholes, and a
// string's escaped quote does not end it.
//
// Every buffer this stream holds comes from the library heap and goes back
// there: the destructor frees it before the base destructor (which would
// free to the default heap) runs.

#include <cstdint>
#include <cstring>

#include "base/stream_wide_string.h"
#include "script/memory_limit.h"

class EVSSourceStream : public EStreamWideString {
  TNL_DECLARE_CLASS("EVSSourceStream", EStreamWideString)

 public:
  // Streams made with new (Duplicate) are records of the library heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* address) noexcept;

  EVSSourceStream() = default;
  // Text, read position and both character sets.
  EVSSourceStream(const EVSSourceStream& other);
  explicit EVSSourceStream(const char16_t* text);
  // ANSI text, converted.
  explicit EVSSourceStream(const char* narrow);
  ~EVSSourceStream() override;

  EVSSourceStream& operator=(const EVSSourceStream& other);
  // These set the text and make the position 0.
  EVSSourceStream& operator=(const EWideString& other);
  EVSSourceStream& operator=(const char16_t* text);
  EVSSourceStream& AssignNarrow(const char* narrow);

  // Exactly n + 1 units on the library heap, keeping the text (cut to n);
  // capacity n. No growth margin.
  bool SetBufferSize(uint32_t n) override;
  void FreeString() override;

  // flag 0: quoted strings and bracketed groups are passed as units;
  // inside a string (unit is a quote) a backslash escapes the next unit.
  // flag non-zero: a plain search.
  void SkipTo(char16_t unit, int32_t flag) override;
  // Past the next line end, as the base stream does, searching several
  // units at a time.
  int32_t SkipLine() override;
  // "<", "<=", ">" and ">=" are single tokens (class 2).
  void SkipToken(int32_t* token_class) override;
  // A quoted string or bracketed group as a whole, else one token.
  void PassToken() override;
  // A copy on the library heap; null when memory ran out.
  virtual EVSSourceStream* Duplicate() const;

  // Appends n units of text (which may lie in this stream's buffer); room
  // grows by the strings' growth rule. False, changing nothing, when the
  // text would pass the length limit or memory ran out.
  bool AppendUnits(const char16_t* text, uint32_t n) {
    // Short pieces into room already there, the common case of text built
    // piece by piece, are copied here without a call.
    if (n <= kShortAppend && IsOwned() && m_capacity - m_length > n) {
      char16_t* end = m_buffer + m_length;
      for (uint32_t i = 0; i < n; ++i) end[i] = text[i];
      m_length += n;
      end[n] = 0;
      return true;
    }
    return AppendText(text, n);
  }

  // Where n more units and a terminator go after the text when the owned
  // buffer has that room as it is; null otherwise (nothing grows). The units
  // written there join the text by CommitAppended(n).
  char16_t* GetAppendRoom(uint32_t n) {
    return IsOwned() && m_capacity - m_length > n ? m_buffer + m_length : nullptr;
  }
  void CommitAppended(uint32_t n) {
    m_length += n;
    m_buffer[m_length] = 0;
  }

  // Empties the text and moves the position to 0, as assigning null does,
  // when the buffer holds at most limit units; a larger buffer is let go for
  // a small one, as assigning the empty text does. For values kept for reuse.
  void ClearForReuse(uint32_t limit) {
    if (IsOwned() && m_capacity <= limit) {
      m_buffer[0] = 0;
      m_length = 0;
      m_position = 0;
      return;
    }
    ClearForReuseSlowly(limit);
  }

  // Replaces the text by n units (n > 0) and moves the position to 0 when
  // they fit the owned buffer as it is; false, changing nothing, otherwise.
  bool AssignFitting(const char16_t* text, uint32_t n) {
    if (n >= m_capacity || !IsOwned()) return false;
    if (n <= kShortAppend) {
      for (uint32_t i = 0; i < n; ++i) m_buffer[i] = text[i];
    } else {
      std::memcpy(m_buffer, text, n * sizeof(char16_t));
    }
    m_buffer[n] = 0;
    m_length = n;
    m_position = 0;
    return true;
  }

  // ---- direct writing ----------------------------------------------------
  // The text in an owned buffer for writing in place (length unchanged);
  // null for an empty text or when memory ran out.
  char16_t* GetWritableText();
  // Room for n units and a terminator; null when memory ran out.
  char16_t* PrepareBuffer(int32_t n) {
    const uint32_t units = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (units < m_capacity && IsOwned()) return m_buffer;  // room already there
    return GrowForWriting(units);
  }
  // The written length: negative, up to the first unit 0; it is kept below
  // the capacity so the terminator stays inside the buffer.
  void CommitBuffer(int32_t length) {
    if (length >= 0 && static_cast<uint32_t>(length) < m_capacity && IsOwned()) {
      m_length = static_cast<uint32_t>(length);
      m_buffer[m_length] = 0;
      if (m_position > m_length) m_position = m_length;
      return;
    }
    CommitBufferSlowly(length);
  }

 private:
  static constexpr uint32_t kShortAppend = 16;
  // The text buffer's bytes, counted against a memory limit.
  script::MemoryCharge m_charge;
  char16_t* GrowForWriting(uint32_t units);
  void CommitBufferSlowly(int32_t length);
  void ClearForReuseSlowly(uint32_t limit);
};

namespace script {

// The first position from position on, below length, that holds first or
// second; length when none does.
uint32_t FindEitherUnit(const char16_t* text, uint32_t position, uint32_t length, char16_t first, char16_t second);

}  // namespace script
