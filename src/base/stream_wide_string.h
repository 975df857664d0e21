#pragma once
// EStreamWideString: UTF-16 text with a read position, the reader through
// which the compiler, the XML reader, the configuration reader and the
// script String methods take characters, words, tokens and numbers. It also
// carries the format-pattern matcher (base/format_pattern.h).
//
// Invariants:
//   - the position is the index of the next unit to read; a read at or past
//     the end yields 0 and does not move it. Every reader also copes with a
//     position that a change of the text through the base class left beyond
//     the length: it reads as the end.
//   - a blank is any unit of code 32 or less (a unit 0 inside the text too);
//   - the delimiter and single sets hold codes 0 to 127 only; every unit of
//     code 128 or more is a word character.
//
// Token classes: 0 a word (units that are not delimiters), 1 a run of
// operator characters or one blank, 2 a character of the single set, which
// is always a token of its own; -1 from GetToken at the end of the text.
//
// Every reading operation reaches SkipTo, SkipToken and PassToken through
// their virtual slots, so a subclass that refines those three changes what
// the word, token and number readers and the pattern matcher see. Slot order
// of the virtual operations after the wide string's: Reset, LoadTextFile,
// ReadAnsiText, ReadWideText, PassSpace, SkipLine, SkipToSpace, SkipTo,
// SkipToken, PassToken, GetWord, GetStringUntil, GetToken, GetNumberRadix,
// GetRealNumber, GetInteger64, GetInteger, then the matcher's nine.
//
// A stream has no lock; one thread uses it at a time.

#include <array>
#include <cstdint>

#include "base/ewide_string.h"
#include "base/ptr_array.h"

class EString;
class TNLFileObject;

namespace base {

// A set of the codes 0 to 127, one bit each.
struct AsciiSet {
  uint64_t bits[2] = {0, 0};

  constexpr bool Contains(uint32_t unit) const { return unit < 128 && ((bits[unit >> 6] >> (unit & 63)) & 1) != 0; }
  constexpr void Add(uint32_t code) {
    if (code < 128) bits[code >> 6] |= uint64_t{1} << (code & 63);
  }
  constexpr bool operator==(const AsciiSet&) const = default;
  // Adds every code from first to last (both included, within 0 to 127).
  constexpr void AddRange(uint32_t first, uint32_t last) {
    for (uint32_t code = first; code <= last && code < 128; ++code) Add(code);
  }
};

// All control characters, the blank and every ASCII punctuation character
// except "?", "@" and "_".
inline constexpr AsciiSet kDefaultDelimiters = [] {
  AsciiSet set;
  set.AddRange(0x00, 0x2F);
  set.AddRange(0x3A, 0x3E);
  set.AddRange(0x5B, 0x5E);
  set.Add(0x60);
  set.AddRange(0x7B, 0x7F);
  return set;
}();

// The quotes, brackets of every kind, comma and semicolon.
inline constexpr AsciiSet kDefaultSingles = [] {
  AsciiSet set;
  for (char c : {'"', '\'', '(', ')', ',', ';', '<', '>', '[', ']', '{', '}'}) set.Add(static_cast<uint32_t>(c));
  return set;
}();

// The default sets as one byte a code, bit 0 delimiter and bit 1 single: a
// single load per unit instead of a bit test of a 128-bit set, which makes
// token reading a good part faster.
inline constexpr uint8_t kDefaultUnitDelimiter = 1;
inline constexpr uint8_t kDefaultUnitSingle = 2;
inline constexpr auto kDefaultUnitKinds = [] {
  std::array<uint8_t, 128> kinds{};
  for (uint32_t code = 0; code < 128; ++code) {
    kinds[code] = static_cast<uint8_t>((kDefaultDelimiters.Contains(code) ? kDefaultUnitDelimiter : 0) |
                                       (kDefaultSingles.Contains(code) ? kDefaultUnitSingle : 0));
  }
  return kinds;
}();

}  // namespace base

class EStreamWideString : public EWideString {
  TNL_DECLARE_CLASS("EStreamWideString", EWideString)

 public:
  class EFormatPattern;
  using CaptureArray = EObjArray<EWideString>;

  // Lengths of the wide-text constructor with this bit set mean "up to the
  // first unit 0".
  static constexpr uint32_t kTerminated = 0x80000000;

  EStreamWideString() = default;
  EStreamWideString(const EStreamWideString& other);
  // The text of other, position 0.
  explicit EStreamWideString(const EWideString& other);
  // length units of text (kTerminated set: up to its first unit 0) in a
  // buffer of length + length / 2 + 1.
  EStreamWideString(const char16_t* text, uint32_t length);
  explicit EStreamWideString(const char16_t* text);
  // ANSI text up to its first zero byte.
  explicit EStreamWideString(const char* narrow);
  ~EStreamWideString() override = default;

  // Text, position and both sets.
  EStreamWideString& operator=(const EStreamWideString& other);
  // These set the text and make the position 0.
  EStreamWideString& operator=(const EWideString& other);
  EStreamWideString& operator=(const char16_t* text);
  EStreamWideString& AssignNarrow(const char* narrow);

  // --- Slots 6 to 22 -------------------------------------------------------

  // The text becomes one unit 0 (length 1, a buffer of 15), position 0.
  virtual void Reset();
  // Reads the rest of the file and decodes it, position 0. Without an
  // encoding name a byte-order mark (FF FE for UTF-16LE, EF BB BF for UTF-8)
  // is dropped and names the encoding, and otherwise the encoding is
  // guessed; a name is looked up in the encoding table (an unknown one
  // means Shift-JIS) and the bytes are taken as they are. Bytes that cannot
  // be decoded, or whose encoding cannot be guessed, are read as ANSI text.
  // A failed read ends the text with the bytes that arrived. Returns 0.
  virtual int32_t LoadTextFile(TNLFileObject& file, const char* encoding_name);
  // Reads length - position bytes of the file as ANSI text, position 0. 1
  // when fewer bytes arrived (the text is kept), else 0.
  virtual int32_t ReadAnsiText(TNLFileObject& file);
  // Reads the rest of the file as UTF-16LE units, position 0. 1 on a short
  // read (the text is kept), else 0.
  virtual int32_t ReadWideText(TNLFileObject& file);
  // Moves past blanks: 1 when the end is reached, 0 on a non-blank.
  virtual int32_t PassSpace();
  // Moves past the next line end (LF, CR, CR LF or LF CR): 1 when that
  // reaches the end of the text or there is no line end, else 0.
  virtual int32_t SkipLine();
  // Moves while the unit is above 32.
  virtual void SkipToSpace();
  // Moves to the next occurrence of unit (staying on it) or to the end. The
  // flag is for subclasses; the base ignores it.
  virtual void SkipTo(char16_t unit, int32_t flag);
  // Moves past one token; token_class (may be null) receives its class.
  virtual void SkipToken(int32_t* token_class);
  // Moves past one token; subclasses pass whole strings and groups.
  virtual void PassToken();
  // The run of units above 32 after the blanks; empty at the end.
  virtual EWideString GetWord();
  // The text up to the next occurrence of unit (found with SkipTo), which
  // is consumed when it is there and is not part of the result.
  virtual EWideString GetStringUntil(char16_t unit, int32_t flag);
  // The next token after the blanks and its class; at the end an empty
  // string and class -1. token_class may be null.
  virtual EWideString GetToken(int32_t* token_class);
  // The radix of the number literal after the blanks, without reading it:
  // 0 plain decimal, 2, 8, 10, 16, or -1 when there is no number. The
  // position moves only past blanks that reach the end.
  virtual int32_t GetNumberRadix();
  // Number readers; radix 0 takes it from GetNumberRadix. A literal is
  // followed by an optional suffix letter (B, O, T or H in either case),
  // which is consumed. No number: 0 with the position where that was found.
  virtual double GetRealNumber(int32_t radix);
  virtual int64_t GetInteger64(int32_t radix);
  // The low 32 bits of GetInteger64.
  virtual int32_t GetInteger(int32_t radix);

  // --- Slots 23 to 31: the format-pattern matcher (format_pattern.cpp) -----

  // Compiles pattern (read from its position) and matches it here. Null on
  // success, the position after the match; otherwise the message text, the
  // position unchanged. captures (may be null) is emptied first and receives
  // one string for each capture.
  virtual const char* MatchFormat(EStreamWideString& pattern, EString& message, CaptureArray* captures);
  // Where the pattern's first anchoring element matches from the position,
  // or -1 (also for a bad pattern). The position does not move.
  virtual int32_t FindFormat(EStreamWideString& pattern, int32_t mode);
  // output = the text from the position with every match of the pattern
  // replaced by the expanded template. Null, or the syntax error text (the
  // output untouched). The position ends after the last match.
  virtual const char* ReplaceFormat(EWideString& output, EStreamWideString& pattern, const EWideString& template_text,
                                    int32_t mode);
  // Replaces every %n% field of template_stream's text by capture n (%% by
  // one %). The stream this is called on is not used. Returns 0.
  virtual int32_t ExpandFormat(EStreamWideString& template_stream, const ETypedPtrArray<EWideString>& captures);
  // One element at the position; message and captures may be null.
  virtual const char* MatchElement(EFormatPattern& element, EString* message, CaptureArray* captures);
  // The elements of list from start, in order.
  virtual const char* MatchPattern(EFormatPattern& list, uint32_t start, EString& message, CaptureArray* captures);
  // Where the next anchoring element of list from index matches, or -1.
  virtual int32_t SearchPattern(EFormatPattern& list, uint32_t index, int32_t mode);
  // Where element (at index of list, or alone when list is null) matches,
  // or -1.
  virtual int32_t SearchElement(EFormatPattern* list, int32_t index, EFormatPattern& element, int32_t mode);
  // Compiles the pattern text from its position into list. 0, or non-zero
  // with message set and the pattern position restored.
  virtual int32_t ParseFormat(EFormatPattern& list, EStreamWideString& pattern, EString& message);

  // --- Helpers -------------------------------------------------------------

  // After the blanks: when the unit there is one of the zero-terminated
  // set, it is consumed and returned; otherwise 0 (the blanks stay passed).
  char16_t TestNextChar(const char16_t* set);
  // Reads a token; when it equals text exactly it stays read and the result
  // is true, otherwise the position returns to before the blanks.
  bool TestNextToken(const char16_t* text);

  uint32_t GetPosition() const { return m_position; }
  // Clamped to the length.
  void SetPosition(uint32_t position) { m_position = position < m_length ? position : m_length; }
  bool IsEnd() const { return m_position >= m_length; }
  // The unit at the position, 0 at the end.
  char16_t PeekChar() const { return m_position < m_length ? m_buffer[m_position] : char16_t{0}; }
  // The unit at the position, which is passed; 0 at the end (not passed).
  char16_t ReadChar() { return m_position < m_length ? m_buffer[m_position++] : char16_t{0}; }

  bool IsDelimiter(char16_t unit) const { return m_delimiters.Contains(unit); }
  bool IsSingle(char16_t unit) const { return m_singles.Contains(unit); }

 protected:
  // Replaces both sets, for a subclass with a token rule of its own.
  void SetTokenSets(const base::AsciiSet& delimiters, const base::AsciiSet& singles);

  // The units from start to the position (both clamped to the length).
  EWideString TextFrom(uint32_t start) const;
  // Replaces the text by count bytes of ANSI text (zeros too).
  bool AssignAnsiBytes(const char* bytes, uint32_t count);

  uint32_t m_position = 0;

 private:
  base::AsciiSet m_delimiters = base::kDefaultDelimiters;
  base::AsciiSet m_singles = base::kDefaultSingles;
  // Both sets are the defaults, which SkipToken reads from a table: known
  // once here rather than tested at every token.
  bool m_default_sets = true;

  // The common start of GetInteger64 and GetRealNumber: settles the radix
  // (radix 0 asks GetNumberRadix) and reads the sign, leaving the position
  // on the first digit. False when there is no number to read.
  bool BeginNumber(int32_t& radix, bool& negative);
  // Consumes the unit that ended the digits when it is a suffix letter.
  void EndNumber();
  // The alternatives of a choice in turn until one matches; captures get
  // an empty string for each capture of every other alternative.
  const char* MatchChoice(EFormatPattern& choice, EString& message, CaptureArray* captures);
  // Matches previous again as long as it matches and consumes something.
  void MatchRepeat(EFormatPattern& previous, CaptureArray* captures);
};
