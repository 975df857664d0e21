#pragma once
// What the compiler's source files share and nobody else needs: the
// load kinds it writes (the opcodes are script/opcodes.h), message texts,
// and small text helpers.

#include <array>
#include <cstdint>
#include <memory>

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "base/stream_wide_string.h"
#include "script/opcodes.h"
#include "script/source_stream.h"

namespace compiler {

// Load kinds.
enum LoadKind : uint8_t {
  kLoadObject = 0,
  kLoadReference = 1,  // also: the whole scope, without a key
  kLoadArray = 2,
  kLoadHash = 3,
  kLoadInt32 = 4,      // also: a 32-bit index key
  kLoadReal = 5,
  kLoadString = 6,     // also: a name key
  kLoadInt64 = 7,
};

// A message text in the system's narrow code page.
inline const char* Text(const char8_t* utf8) { return base::AnsiLiteral(utf8); }

// True when two texts are equal with ASCII letters folded, as
// tnlCompareWideStringNoCase compares them (a null text equals an empty
// one). Asked on most words, so it is compared here.
inline bool EqualNoCase(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return tnlCompareWideStringNoCase(a, b) == 0;
  for (;; ++a, ++b) {
    const int left = base::FoldedUnit(*a);
    if (left != base::FoldedUnit(*b)) return false;
    if (left == 0) return true;
  }
}
// True when two texts are equal unit for unit.
inline bool EqualText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}
// True when a token GetToken read is a word: class 0 and not empty.
bool IsWordToken(int32_t token_class, const EWideString& token);

}  // namespace compiler

class EVSObject;

namespace compiler {

// The source stream's reading rules, over its text without a virtual call:
// the compiler reads every token of a unit through these. They answer as
// PassSpace, TestNextChar and SkipToken of EVSSourceStream do (its sets
// are always the default ones).

// The default sets as one byte a code (bit 0 delimiter, bit 1 single).
inline constexpr const auto& kUnitKinds = base::kDefaultUnitKinds;

// The position past the line that starts at position, as SkipLine moves
// (a line end is LF, CR, CR LF or LF CR); found gets kLineSemicolon when
// the line before its end holds a ";" (without one, SkipTo(';', 0) passes
// the whole line) and kLineAtSign when it holds an "@". PassLine reads
// several units at a time where the processor can; PassLinePortable
// answers the same unit by unit.
constexpr uint32_t kLineSemicolon = 1;
constexpr uint32_t kLineAtSign = 2;
uint32_t PassLine(const char16_t* text, uint32_t position, uint32_t length, uint32_t& found);
uint32_t PassLinePortable(const char16_t* text, uint32_t position, uint32_t length, uint32_t& found);

// True when no unit from start to end is 0 (a copy of the text would end
// at one). The texts asked about are the short rests of statements.
inline bool HoldsNoZero(const char16_t* text, uint32_t start, uint32_t end) {
  for (uint32_t position = start; position < end; ++position) {
    if (text[position] == 0) return false;
  }
  return true;
}

// Moves past blanks: true when that reaches the end (PassSpace).
inline bool PassBlanks(EVSSourceStream& stream) {
  const char16_t* text = stream.GetText();
  const uint32_t length = stream.GetLength();
  const uint32_t start = stream.GetPosition();
  uint32_t position = start;
  while (position < length && text[position] <= 32) ++position;
  if (position != start) stream.SetPosition(position);
  return position >= length;
}

// After the blanks: the unit there when it is one of set, consumed; else 0
// (TestNextChar).
inline char16_t TestNext(EVSSourceStream& stream, const char16_t* set) {
  if (PassBlanks(stream)) return 0;
  const char16_t unit = stream.GetText()[stream.GetPosition()];
  for (const char16_t* member = set; *member != 0; ++member) {
    if (*member == unit) {
      stream.SetPosition(stream.GetPosition() + 1);
      return unit;
    }
  }
  return 0;
}

// The end of the token that starts at position (below length) and its
// class, as EVSSourceStream::SkipToken finds them.
inline uint32_t ScanToken(const char16_t* text, uint32_t position, uint32_t length, int32_t& kind) {
  const char16_t first = text[position++];
  if (first == u'<' || first == u'>') {
    if (position < length && text[position] == u'=') ++position;
    kind = 2;
    return position;
  }
  const uint32_t first_kind = first < 128 ? kUnitKinds[first] : 0;
  if ((first_kind & 2) != 0) {
    kind = 2;
    return position;
  }
  if (first_kind != 0) {
    // An operator run such as ":=" or "+-"; a blank stands alone.
    kind = 1;
    if (first > 32) {
      while (position < length) {
        const char16_t unit = text[position];
        if (unit <= 32 || unit >= 128 || kUnitKinds[unit] != 1) break;
        ++position;
      }
    }
    return position;
  }
  kind = 0;
  while (position < length && (text[position] >= 128 || (kUnitKinds[text[position]] & 1) == 0)) ++position;
  return position;
}

// A token read as GetToken reads it, into room of its own: the short tokens
// statements are made of take no heap. Its text is terminated and stays
// until the next Read, whatever becomes of the stream.
class Token {
 public:
  Token() { m_near[0] = 0; }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // The next token of stream and its class (-1 at the end, with an empty
  // token), the position moved past it.
  void Read(EVSSourceStream& stream, int32_t* token_class);

  const char16_t* GetText() const { return m_text; }
  uint32_t GetLength() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }
  // True when the token is exactly text.
  bool Is(const char16_t* text) const;

 private:
  static constexpr uint32_t kNearUnits = 63;
  // Only the units up to m_length and the zero after them are ever read,
  // so the room is not cleared beforehand.
  char16_t m_near[kNearUnits + 1];
  // A longer token; held apart, so that the many short tokens cost no
  // string to make and delete.
  std::unique_ptr<EWideString> m_far;
  const char16_t* m_text = m_near;
  uint32_t m_length = 0;
};

// Read on every word of every statement: inline.
inline void Token::Read(EVSSourceStream& stream, int32_t* token_class) {
  if (token_class != nullptr) *token_class = -1;
  m_text = m_near;
  m_near[0] = 0;
  m_length = 0;
  if (PassBlanks(stream)) return;
  const uint32_t start = stream.GetPosition();
  int32_t kind = 0;
  const uint32_t end = ScanToken(stream.GetText(), start, stream.GetLength(), kind);
  if (token_class != nullptr) *token_class = kind;
  stream.SetPosition(end);
  const uint32_t count = end - start;
  const char16_t* units = stream.GetText() + start;
  if (count <= kNearUnits) {
    for (uint32_t index = 0; index < count; ++index) m_near[index] = units[index];
    m_near[count] = 0;
  } else {
    m_far = std::make_unique<EWideString>(units, static_cast<int32_t>(count));
    m_text = m_far->GetText();
  }
  m_length = count;
}

inline bool IsWordToken(int32_t token_class, const Token& token) { return token_class == 0 && !token.IsEmpty(); }

// False where GetNumberRadix would answer -1 at a glance: the next unit
// that is not blank cannot begin a number.
bool MayStartNumber(const EVSSourceStream& stream);

// Where the plain decimal literal after the blanks ends, when that is all
// the number readers would take there (radix 0, no point, no suffix); 0
// when the next unit that is not blank starts no such literal.
uint32_t PlainDecimalEnd(const EVSSourceStream& stream);

}  // namespace compiler

namespace compiler {

// The rest of the statement after the blanks, which is consumed.
EWideString RestOfLine(EVSSourceStream& stream);

// Counts one level of nested compiling or evaluating for its lifetime.
class DepthGuard {
 public:
  explicit DepthGuard(int32_t& depth) : m_depth(depth) { ++m_depth; }
  ~DepthGuard() { --m_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool Exceeded(int32_t limit) const { return m_depth > limit; }

 private:
  int32_t& m_depth;
};

// A new structure value of the class, with no members; null when the class
// cannot be made here.
EVSObject* MakeStructureValue(const char16_t* class_name);

}  // namespace compiler

