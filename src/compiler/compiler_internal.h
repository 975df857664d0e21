#pragma once
// What the compiler's source files share and nobody else needs: the
// load kinds it writes (the opcodes are script/opcodes.h), message texts,
// and small text helpers.

#include <cstdint>

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "script/opcodes.h"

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

// True when two texts are equal with ASCII letters folded.
bool EqualNoCase(const char16_t* a, const char16_t* b);
// True when two texts are equal unit for unit.
inline bool EqualText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}
// True when a token GetToken read is a word: class 0 and not empty.
bool IsWordToken(int32_t token_class, const EWideString& token);

}  // namespace compiler

class EVSObject;
class EVSSourceStream;

namespace compiler {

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
  EWideString m_far;  // a longer token
  const char16_t* m_text = m_near;
  uint32_t m_length = 0;
};

inline bool IsWordToken(int32_t token_class, const Token& token) { return token_class == 0 && !token.IsEmpty(); }

// False where GetNumberRadix would answer -1 at a glance: the next unit
// that is not blank cannot begin a number.
bool MayStartNumber(const EVSSourceStream& stream);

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

