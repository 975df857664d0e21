#pragma once
// EStreamWideString::EFormatPattern: one element of a compiled format
// pattern. Patterns are small programs over the stream's token reader:
//
//   word, operator   token: the next token equals the word (case-sensitive)
//   &!word&          token, compared without regard to ASCII case
//   &word& &+word&   literal: the next units equal the text (&+ folds case)
//   \u  %HH          literal of the one unit u, or of code HH (hexadecimal)
//   blanks           pass blanks
//   %cu              move to the next unit u, which stays unread
//   %t               any one token
//   %s %x            skip to where the rest of the pattern can start; %x
//                    steps by tokens, %s by whole units (strings, groups)
//   %n               signed decimal number (matches at the end of text)
//   \ (last)         end of text, after blanks
//   <...> <-...>     one unit in (not in) the set; a following * takes a run
//   *                the previous element again, as long as it matches
//   ( )              capture the text between
//   [ ... ]          optional group
//   { a | b }        choice; each alternative is a sequence
//
// Every element owns its children (deleted the last first) and knows its
// parent; a root is a sequence without one. A match delivers a fixed number
// of captures whichever way it goes: an optional group that fails and every
// alternative of a choice that does not match add an empty string for each
// capture inside them.
//
// Group nesting is bounded (kMaxGroupDepth) so that matching, searching and
// deleting a pattern from a script cannot exhaust the stack.

#include <cstdint>

#include "base/ewide_string.h"
#include "base/ptr_array.h"
#include "base/stream_wide_string.h"

namespace base {
class FormatPatternParser;
class FormatPatternSearch;
}  // namespace base

class EStreamWideString::EFormatPattern : public EObjArray<EStreamWideString::EFormatPattern> {
 public:
  enum Kind : int32_t {
    Token = 0,
    Literal = 1,
    Blanks = 2,
    ToSymbol = 3,
    AnyToken = 4,
    SkipUnits = 5,
    SkipTokens = 6,
    Number = 7,
    End = 8,
    Set = 9,
    Repeat = 10,
    CaptureBegin = 11,
    CaptureEnd = 12,
    Optional = 13,
    Choice = 14,
    Sequence = 15,
  };
  enum Flag : uint32_t {
    FlagNoCase = 1,   // ASCII letters a-z equal A-Z
    FlagNegated = 2,  // the set matches units not in it
    FlagRun = 4,      // the set matches a run of units
  };

  // Groups nested deeper than this (counting each choice and each of its
  // alternatives) are a syntax error.
  static constexpr uint32_t kMaxGroupDepth = 64;

  // A root: a sequence without a parent.
  EFormatPattern() = default;
  EFormatPattern(int32_t kind, EFormatPattern* parent) : m_kind(kind), m_parent(parent) {}
  ~EFormatPattern() override = default;

  int32_t GetKind() const { return m_kind; }
  uint32_t GetFlags() const { return m_flags; }
  EFormatPattern* GetParent() const { return m_parent; }
  // The word of a token or literal, the target of a to-symbol element, the
  // members of a set with codes of 128 or more.
  const EWideString& GetText() const { return m_text; }
  // The members of a set below 128.
  const base::AsciiSet& GetSet() const { return m_set; }

  // The number of groups around this element.
  uint32_t GetDepth() const;
  // The number of capture-begin elements in this element's subtree.
  uint32_t CountCaptures() const;
  // The index of child in this element, or -1.
  int32_t IndexOf(const EFormatPattern* child) const;

 private:
  friend class EStreamWideString;
  friend class base::FormatPatternParser;
  friend class base::FormatPatternSearch;

  int32_t m_kind = Sequence;
  uint32_t m_flags = 0;
  EFormatPattern* m_parent = nullptr;
  // Where this element was appended in its parent; IndexOf checks it
  // before it searches.
  uint32_t m_index_hint = 0;
  EWideString m_text;
  base::AsciiSet m_set;
};
