#include "base/stream_wide_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory_file.h"
#include "base/quoted_stream.h"

namespace {

std::u16string Units(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

EStreamWideString Stream(std::u16string_view text) {
  return EStreamWideString(text.data(), static_cast<uint32_t>(text.size()));
}

struct Token {
  std::u16string text;
  int32_t token_class;
  bool operator==(const Token&) const = default;
};

void PrintTo(const Token& token, std::ostream* out) {
  *out << "{";
  for (char16_t unit : token.text) *out << (unit < 128 ? static_cast<char>(unit) : '?');
  *out << ", " << token.token_class << "}";
}

// Every token GetToken reads up to the end.
std::vector<Token> Tokens(EStreamWideString& stream) {
  std::vector<Token> tokens;
  for (int guard = 0; guard < 1000; ++guard) {
    int32_t token_class = 7;
    EWideString token = stream.GetToken(&token_class);
    if (token_class == -1) {
      EXPECT_EQ(token.GetLength(), 0u);
      break;
    }
    tokens.push_back({Units(token), token_class});
  }
  return tokens;
}

// ---------------------------------------------------------------------------
// Construction

TEST(EStreamWideString, ConstructionAndAssignment) {
  EStreamWideString counted(u"0123456789abc", 10);
  EXPECT_EQ(Units(counted), u"0123456789");
  EXPECT_EQ(counted.GetCapacity(), 16u);  // length + length / 2 + 1
  EStreamWideString terminated(u"abc\0def", EStreamWideString::kTerminated | 7);
  EXPECT_EQ(Units(terminated), u"abc");
  EXPECT_EQ(Units(EStreamWideString("narrow")), u"narrow");
  EXPECT_STREQ(counted.GetClassName(), "EStreamWideString");
  EXPECT_EQ(counted.IsKindOf("EWideString"), 1);
  EXPECT_EQ(counted.IsKindOf("EString"), 0);

  EStreamWideString source(u"one two");
  source.GetToken(nullptr);
  EStreamWideString copy(source);
  EXPECT_EQ(copy.GetPosition(), 3u);
  EXPECT_EQ(Units(copy.GetToken(nullptr)), u"two");
  EStreamWideString assigned;
  assigned = source;
  EXPECT_EQ(assigned.GetPosition(), 3u);

  // Every assignment of text starts reading again from the beginning.
  assigned = EWideString(u"xy");
  EXPECT_EQ(assigned.GetPosition(), 0u);
  assigned.GetToken(nullptr);
  assigned = u"abc";
  EXPECT_EQ(assigned.GetPosition(), 0u);
  assigned.GetToken(nullptr);
  assigned.AssignNarrow("zz");
  EXPECT_EQ(assigned.GetPosition(), 0u);
  EXPECT_EQ(Units(assigned), u"zz");
}

TEST(EStreamWideString, ResetLeavesOneZeroUnit) {
  EStreamWideString stream(u"some text");
  stream.GetToken(nullptr);
  stream.Reset();
  EXPECT_EQ(stream.GetLength(), 1u);
  EXPECT_EQ(stream.GetCapacity(), 15u);
  EXPECT_EQ(stream.GetText()[0], 0);
  EXPECT_EQ(stream.GetPosition(), 0u);
  // The zero unit is a blank like any other.
  EXPECT_EQ(stream.PassSpace(), 1);
  EXPECT_EQ(stream.GetPosition(), 1u);
}

TEST(EStreamWideString, NarrowTextInCodePage932) {
  // A second byte of 0x5C is part of its character (here 表 and ソ), never a
  // backslash of its own.
  EStreamWideString narrow("a=\x95\x5C\x8E\xA6;\x83\x5C\x83\x74\x83\x67\\");
  EXPECT_EQ(Units(narrow), u"a=表示;ソフト\\");
  EXPECT_EQ(Tokens(narrow), (std::vector<Token>{{u"a", 0}, {u"=", 1}, {u"表示", 0}, {u";", 2}, {u"ソフト", 0}, {u"\\", 1}}));

  const uint8_t bytes[] = {0x95, 0x5C, 0x20, 0x83, 0x5C};
  EMemoryFile file;
  file.Open(bytes, sizeof bytes);
  EStreamWideString read;
  EXPECT_EQ(read.ReadAnsiText(file), 0);
  EXPECT_EQ(Units(read), u"表 ソ");
}

// ---------------------------------------------------------------------------
// Tokens

TEST(EStreamWideString, ClassOfEveryAsciiCharacter) {
  // Words are letters, digits, "?", "@" and "_"; the singles stand alone;
  // every other code below 128 is an operator character.
  const std::u16string singles = u"\"'(),;<>[]{}";
  const std::u16string word_punctuation = u"?@_";
  for (char16_t code = 0; code < 128; ++code) {
    bool alphanumeric = (code >= u'0' && code <= u'9') || (code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z');
    int32_t expected = singles.find(code) != std::u16string::npos ? 2
                       : alphanumeric || word_punctuation.find(code) != std::u16string::npos ? 0
                                                                                               : 1;
    EStreamWideString stream = Stream(std::u16string(1, code));
    EXPECT_EQ(stream.IsSingle(code), expected == 2) << "code " << static_cast<int>(code);
    EXPECT_EQ(stream.IsDelimiter(code), expected != 0) << "code " << static_cast<int>(code);
    int32_t token_class = -5;
    stream.SkipToken(&token_class);
    EXPECT_EQ(token_class, expected) << "code " << static_cast<int>(code);
    EXPECT_EQ(stream.GetPosition(), 1u);
  }
  for (char16_t code : {u'\x80', u'\xA5', u'あ', u'\xFF5E', u'\xFFFF'}) {
    EStreamWideString stream = Stream(std::u16string(1, code));
    int32_t token_class = -5;
    stream.SkipToken(&token_class);
    EXPECT_EQ(token_class, 0) << "code " << static_cast<int>(code);
  }
}

TEST(EStreamWideString, TokenSequences) {
  struct Case {
    std::u16string_view text;
    std::vector<Token> tokens;
  } cases[] = {
      {u"a:=b+-c", {{u"a", 0}, {u":=", 1}, {u"b", 0}, {u"+-", 1}, {u"c", 0}}},
      {u"f(x)", {{u"f", 0}, {u"(", 2}, {u"x", 0}, {u")", 2}}},
      {u"x<=1", {{u"x", 0}, {u"<", 2}, {u"=", 1}, {u"1", 0}}},
      {u"a == b", {{u"a", 0}, {u"==", 1}, {u"b", 0}}},
      // An operator run stops at a single and at a blank.
      {u"x:=(y) + -z", {{u"x", 0}, {u":=", 1}, {u"(", 2}, {u"y", 0}, {u")", 2}, {u"+", 1}, {u"-", 1}, {u"z", 0}}},
      {u"_name2 a@b c?d", {{u"_name2", 0}, {u"a@b", 0}, {u"c?d", 0}}},
      {u"日本語のテキスト。", {{u"日本語のテキスト。", 0}}},
      {u"漢字(x)", {{u"漢字", 0}, {u"(", 2}, {u"x", 0}, {u")", 2}}},
      {u"\"s\"'t'", {{u"\"", 2}, {u"s", 0}, {u"\"", 2}, {u"'", 2}, {u"t", 0}, {u"'", 2}}},
      {u"1.5e3", {{u"1", 0}, {u".", 1}, {u"5e3", 0}}},
      {u"\t\r\n ", {}},
      {u"", {}},
      // A unit 0 inside the text is passed as a blank.
      {std::u16string_view(u"a\0b", 3), {{u"a", 0}, {u"b", 0}}},
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Stream(c.text);
    EXPECT_EQ(Tokens(stream), c.tokens) << "text of length " << c.text.size();
  }
}

TEST(EStreamWideString, SkipTokenOnBlanksAndAtTheEnd) {
  // Read directly (without GetToken's blank passing), one blank is a token.
  EStreamWideString stream(u"  +x");
  int32_t token_class = -5;
  stream.SkipToken(&token_class);
  EXPECT_EQ(token_class, 1);
  EXPECT_EQ(stream.GetPosition(), 1u);
  stream.SkipToken(&token_class);
  EXPECT_EQ(stream.GetPosition(), 2u);
  stream.SkipToken(&token_class);
  EXPECT_EQ(token_class, 1);
  EXPECT_EQ(stream.GetPosition(), 3u);
  stream.SkipToken(nullptr);
  EXPECT_EQ(stream.GetPosition(), 4u);
  // At the end: class 1 and nothing consumed.
  stream.SkipToken(&token_class);
  EXPECT_EQ(token_class, 1);
  EXPECT_EQ(stream.GetPosition(), 4u);
  stream.PassToken();
  EXPECT_EQ(stream.GetPosition(), 4u);
}

TEST(EStreamWideString, TestNextTokenAndChar) {
  EStreamWideString stream(u"  iF x");
  EXPECT_FALSE(stream.TestNextToken(u"If"));
  EXPECT_EQ(stream.GetPosition(), 0u);  // before the blanks
  EXPECT_TRUE(stream.TestNextToken(u"iF"));
  EXPECT_EQ(stream.GetPosition(), 4u);
  EXPECT_FALSE(stream.TestNextToken(u"xy"));  // a longer text is not a match
  EXPECT_EQ(stream.GetPosition(), 4u);
  EXPECT_TRUE(stream.TestNextToken(u"x"));

  EStreamWideString prefix(u"Iff");
  EXPECT_FALSE(prefix.TestNextToken(u"If"));
  EXPECT_EQ(prefix.GetPosition(), 0u);

  EStreamWideString chars(u"  ;x");
  EXPECT_EQ(chars.TestNextChar(u",;"), u';');
  EXPECT_EQ(chars.GetPosition(), 3u);
  EXPECT_EQ(chars.TestNextChar(u",;"), 0);
  EXPECT_EQ(chars.GetPosition(), 3u);
  EStreamWideString blanks(u"   x");
  EXPECT_EQ(blanks.TestNextChar(u"y"), 0);
  EXPECT_EQ(blanks.GetPosition(), 3u);  // the blanks stay passed
}

// ---------------------------------------------------------------------------
// Words, lines and strings

TEST(EStreamWideString, WordsAndStrings) {
  EStreamWideString words(u"  foo(bar), \tbaz\n");
  EXPECT_EQ(Units(words.GetWord()), u"foo(bar),");
  EXPECT_EQ(Units(words.GetWord()), u"baz");
  EXPECT_EQ(Units(words.GetWord()), u"");
  EXPECT_TRUE(words.IsEnd());

  EStreamWideString until(u"a b,c,");
  EXPECT_EQ(Units(until.GetStringUntil(u',', 0)), u"a b");
  EXPECT_EQ(until.GetPosition(), 4u);
  EXPECT_EQ(Units(until.GetStringUntil(u',', 0)), u"c");
  EXPECT_EQ(Units(until.GetStringUntil(u',', 0)), u"");
  EXPECT_EQ(until.GetPosition(), 6u);
  EStreamWideString missing(u"abc");
  EXPECT_EQ(Units(missing.GetStringUntil(u';', 0)), u"abc");
  EXPECT_EQ(missing.GetPosition(), 3u);

  EStreamWideString to(u"ab;cd");
  to.SkipTo(u';', 0);
  EXPECT_EQ(to.GetPosition(), 2u);
  to.SkipTo(u';', 0);  // already on it: stays
  EXPECT_EQ(to.GetPosition(), 2u);
  to.SkipTo(u'#', 0);
  EXPECT_EQ(to.GetPosition(), 5u);

  EStreamWideString space(u"abc def");
  space.SkipToSpace();
  EXPECT_EQ(space.GetPosition(), 3u);
  EXPECT_EQ(space.PassSpace(), 0);
  EXPECT_EQ(space.GetPosition(), 4u);
}

TEST(EStreamWideString, SkipLine) {
  struct Case {
    std::u16string_view text;
    std::vector<std::pair<int32_t, uint32_t>> calls;  // result and position after each call
  } cases[] = {
      {u"a\r\n\r\nb", {{0, 3}, {0, 5}, {1, 6}}},
      {u"a\n\rb", {{0, 3}, {1, 4}}},
      {u"a\n\nb", {{0, 2}, {0, 3}}},
      {u"a\r\rb", {{0, 2}, {0, 3}}},
      {u"a\rb", {{0, 2}}},
      {u"a\r\n", {{1, 3}}},
      {u"a\n", {{1, 2}}},
      {u"abc", {{1, 3}, {1, 3}}},
      {u"", {{1, 0}}},
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Stream(c.text);
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(stream.SkipLine(), c.calls[i].first) << "text of length " << c.text.size() << ", call " << i;
      EXPECT_EQ(stream.GetPosition(), c.calls[i].second) << "text of length " << c.text.size() << ", call " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Numbers

TEST(EStreamWideString, NumberRadix) {
  struct Case {
    std::u16string_view text;
    int32_t radix;
  } cases[] = {
      {u"0FFH", 16}, {u"FFH", -1},  {u"777O", 8},  {u"19O", 8},   {u"101B", 2}, {u"12B", -1},
      {u"99T", 10},  {u"3.14", 0},  {u".5", 0},    {u"1F", -1},   {u"x1", -1},  {u"0ffh", 16},
      {u"0bh", 16},  {u"7o", 8},    {u"5.", 0},    {u"1.2.3", 0}, {u"1A5", -1}, {u"1e5", -1},
      {u".", -1},    {u"..5", -1},  {u"  -12", 0}, {u"+ 7", 0},   {u"-", -1},   {u"- x", -1},
      {u"0B", 2},    {u"10B", 2},   {u"10H", 16},  {u"19H", 16},  {u"8O", 8},   {u"88O", 0},
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Stream(c.text);
    EXPECT_EQ(stream.GetNumberRadix(), c.radix) << "text of length " << c.text.size() << " first " << static_cast<int>(c.text[0]);
    EXPECT_EQ(stream.GetPosition(), 0u) << "the radix test does not consume";
  }
  // Blanks that reach the end stay passed.
  EStreamWideString blanks(u"   ");
  EXPECT_EQ(blanks.GetNumberRadix(), -1);
  EXPECT_EQ(blanks.GetPosition(), 3u);
}

TEST(EStreamWideString, Integers) {
  struct Case {
    int32_t radix;
    std::u16string_view text;
    int64_t value;
    uint32_t position;
  } cases[] = {
      {0, u"0FFH", 255, 4},
      {0, u"17O", 15, 3},
      {0, u"101B", 5, 4},
      {0, u"12T", 12, 3},
      {0, u"-7", -7, 2},
      {0, u"  - 42 rest", -42, 6},
      {0, u"+9", 9, 2},
      {0, u"19O", 1, 1},  // the radix is 8; the 9 ends the digits
      {16, u"1B", 27, 2},
      {10, u"12AB", 12, 2},
      {2, u"102", 2, 2},
      {10, u"5h", 5, 2},  // a suffix letter is consumed whatever the radix
      {8, u"19", 1, 1},
      // Hexadecimal digits end at the units around 0-9, A-F and a-f, and at
      // letters beyond ASCII that fold like them.
      {16, u"aF@", 175, 2},
      {16, u"Fg", 15, 1},
      {16, u"fG", 15, 1},
      {16, u"e`", 14, 1},
      {16, u"9:", 9, 1},
      {16, u"0/", 0, 1},
      {16, u"1\uFF41", 1, 1},
      {16, u"1\u0141", 1, 1},
      {16, u"1\u0161", 1, 1},
      {0, u"x", 0, 0},
      {0, u"FFH", 0, 0},
      {0, u"-", 0, 0},
      {10, u"-", 0, 1},
      {10, u"  ", 0, 2},
      {10, u"- x", 0, 2},
      // Accumulation wraps in 64 bits.
      {10, u"18446744073709551617", 1, 20},
      {0, u"9223372036854775808", INT64_MIN, 19},
      {16, u"FFFFFFFFFFFFFFFFF", -1, 17},
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Stream(c.text);
    EXPECT_EQ(stream.GetInteger64(c.radix), c.value) << "radix " << c.radix << ", text of length " << c.text.size();
    EXPECT_EQ(stream.GetPosition(), c.position) << "radix " << c.radix << ", text of length " << c.text.size();
  }

  EStreamWideString low(u"123456789 4294967295");
  EXPECT_EQ(low.GetInteger(16), 0x23456789);
  EXPECT_EQ(low.GetInteger(0), -1);
}

TEST(EStreamWideString, RealNumbers) {
  struct Case {
    int32_t radix;
    std::u16string_view text;
    double value;
    uint32_t position;
  } cases[] = {
      {0, u"3.14", 3.14, 4},  {0, u".5", 0.5, 2},     {0, u"-2.5", -2.5, 4},    {0, u"42", 42.0, 2},
      {16, u"A.8", 10.5, 3},  {2, u"1.1", 1.5, 3},    {8, u"7.4", 7.5, 3},      {0, u"1.5.2", 1.5, 3},
      {0, u"0FFH", 255.0, 4}, {0, u"12.5T", 12.5, 5}, {0, u"1e5", 0.0, 0},      {0, u"x", 0.0, 0},
      {10, u"5.x", 5.0, 2},   {0, u"101B", 5.0, 4},   {0, u" + .25", 0.25, 6},
  };
  for (const auto& c : cases) {
    EStreamWideString stream = Stream(c.text);
    EXPECT_NEAR(stream.GetRealNumber(c.radix), c.value, 1e-12) << "radix " << c.radix << ", length " << c.text.size();
    EXPECT_EQ(stream.GetPosition(), c.position) << "radix " << c.radix << ", length " << c.text.size();
  }
}

// ---------------------------------------------------------------------------
// Reading files

// A memory file whose reads deliver at most limit bytes.
class ShortReadFile : public EMemoryFile {
 public:
  explicit ShortReadFile(uint32_t limit) : m_limit(limit) {}
  uint32_t Read(void* buffer, uint32_t count) override { return EMemoryFile::Read(buffer, std::min(count, m_limit)); }

 private:
  uint32_t m_limit;
};

TEST(EStreamWideString, ReadAnsiAndWideText) {
  const uint8_t ansi[] = {'x', 'a', 'b', 0, 'c'};
  EMemoryFile file;
  file.Open(ansi, sizeof ansi);
  file.Seek(1, TNL_SEEK_BEGIN);
  EStreamWideString stream(u"old");
  stream.GetToken(nullptr);
  EXPECT_EQ(stream.ReadAnsiText(file), 0);
  EXPECT_EQ(Units(stream), std::u16string(u"ab\0c", 4));  // zero bytes are text here
  EXPECT_EQ(stream.GetPosition(), 0u);

  // UTF-16LE; an odd last byte is left over.
  const uint8_t wide[] = {'h', 0, 'i', 0, 0x42, 0x30, 0x7F};
  EMemoryFile wide_file;
  wide_file.Open(wide, sizeof wide);
  EXPECT_EQ(stream.ReadWideText(wide_file), 0);
  EXPECT_EQ(Units(stream), u"hi\u3042");
  EXPECT_EQ(stream.GetPosition(), 0u);
}

TEST(EStreamWideString, FileReadsThatFail) {
  const uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  for (int wide = 0; wide < 2; ++wide) {
    ShortReadFile file(3);
    file.Open(bytes, sizeof bytes);
    EStreamWideString stream(u"kept");
    EXPECT_EQ(wide ? stream.ReadWideText(file) : stream.ReadAnsiText(file), 1);
    EXPECT_EQ(Units(stream), u"kept");

    // A file position past the end leaves nothing to read, not a huge count.
    EMemoryFile past;
    past.Open(bytes, sizeof bytes);
    past.Seek(100, TNL_SEEK_BEGIN);
    EXPECT_EQ(wide ? stream.ReadWideText(past) : stream.ReadAnsiText(past), 0);
    EXPECT_EQ(stream.GetLength(), 0u);
  }
}

// A memory file that does not know its length, as a stream filled by a
// producer reports none.
class UnknownLengthFile : public EMemoryFile {
 public:
  uint32_t GetLength() override { return 0; }
};

std::u16string Loaded(std::string_view bytes, const char* name, uint32_t read_limit = UINT32_MAX) {
  ShortReadFile file(read_limit);
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EStreamWideString stream(u"previous text");
  stream.GetToken(nullptr);
  EXPECT_EQ(stream.LoadTextFile(file, name), 0);
  EXPECT_EQ(stream.GetPosition(), 0u);
  return Units(stream);
}

TEST(EStreamWideString, LoadTextFileEncodings) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    const char* name;
    std::u16string_view text;
  } cases[] = {
      // A UTF-16 mark is dropped and names the encoding, unless a name is
      // given: then its two bytes are text in that encoding.
      {"\xFF\xFEh\0i\0\x42\x30"sv, nullptr, u"hi\u3042"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"sv, nullptr, u"\xD83D\xDE00"},
      {"\xFF\xFEh\0i\0\x42\x30"sv, "shift_jis", std::u16string_view(u"?h\0i\0B0", 7)},
      {"\xFF\xFE"sv, nullptr, u""},
      // The same for the UTF-8 mark.
      {"\xEF\xBB\xBF\xE6\x97\xA5\xE6\x9C\xAC"sv, nullptr, u"日本"},
      {"\xEF\xBB\xBF" "ab"sv, "shift_jis", u"?\uFF7Fab"},
      // Without a mark or a name the encoding is guessed.
      {"\xE3\x81\x82 "sv, nullptr, u"あ "},
      {"\x93\xFA\x96\x7B"sv, nullptr, u"日本"},
      {"\x95\x5C\x8E\xA6\\"sv, nullptr, u"表示\\"},
      {"h\0i\0"sv, nullptr, std::u16string_view(u"h\0i\0", 4)},
      {"h\0i\0"sv, "utf-16", u"hi"},
      {"\xE3\x81\x82"sv, "UTF-8", u"あ"},
      {"\x93\xFA"sv, "latin-1", u"日"},  // a name the table does not know means Shift-JIS
      // Bytes no encoding accepts are read in the ANSI code page.
      {"\x87\x40\xE3 "sv, nullptr, u"\u2460\u30FB "},
      {""sv, nullptr, u""},
      {"a"sv, nullptr, u"a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Loaded(c.bytes, c.name), c.text) << "bytes " << c.bytes.size() << ", name " << (c.name ? c.name : "none");
  }
}

TEST(EStreamWideString, LoadTextFileReading) {
  // From the file's position; the mark is looked for there.
  const std::string bytes("xx\xFF\xFEh\0", 6);
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  file.Seek(2, TNL_SEEK_BEGIN);
  EStreamWideString stream;
  EXPECT_EQ(stream.LoadTextFile(file, nullptr), 0);
  EXPECT_EQ(Units(stream), u"h");

  // A failed read ends the text with the bytes that arrived.
  EXPECT_EQ(Loaded("abcdefgh", nullptr, 5), u"abcdefg");

  // Without a length the file is read in pieces to its end.
  for (const std::string& prefix : {std::string("\xFF\xFE"), std::string("\xEF\xBB\xBF"), std::string()}) {
    std::string long_text = prefix;
    for (int i = 0; i < 9000; ++i) long_text += prefix == "\xFF\xFE" ? std::string("a\0", 2) : std::string("a");
    UnknownLengthFile unknown;
    unknown.Open(long_text.data(), static_cast<uint32_t>(long_text.size()));
    EStreamWideString read;
    EXPECT_EQ(read.LoadTextFile(unknown, nullptr), 0);
    EXPECT_EQ(Units(read), std::u16string(9000, u'a')) << "prefix of " << prefix.size();
  }
}

// ---------------------------------------------------------------------------
// Refinement through the token slots

// A stream of a subclass with sets of its own: "=" always stands alone and
// "?" ends a word.
class OwnSetsStream : public EStreamWideString {
 public:
  explicit OwnSetsStream(const char16_t* text) : EStreamWideString(text) {
    base::AsciiSet delimiters = base::kDefaultDelimiters;
    base::AsciiSet singles = base::kDefaultSingles;
    singles.Add(u'=');
    delimiters.Add(u'?');
    SetTokenSets(delimiters, singles);
  }
};

TEST(EStreamWideString, SubclassCharacterSets) {
  const std::vector<Token> own = {{u"a", 0}, {u"=", 2}, {u"=", 2}, {u"b", 0}, {u"c", 0},
                                  {u"?", 1}, {u"d", 0}, {u"+", 1}, {u"=", 2}};
  OwnSetsStream stream(u"a==b c?d +=");
  EXPECT_EQ(Tokens(stream), own);
  // Copies and assignments take the sets along, and give them back.
  stream.SetPosition(0);
  EStreamWideString copy(stream);
  EXPECT_EQ(Tokens(copy), own);
  EStreamWideString assigned(u"x");
  assigned = stream;
  EXPECT_EQ(Tokens(assigned), own);
  const std::vector<Token> plain = {{u"a", 0}, {u"==", 1}, {u"b", 0}, {u"c?d", 0}, {u"+=", 1}};
  EStreamWideString fresh(u"a==b c?d +=");
  assigned = fresh;
  EXPECT_EQ(Tokens(assigned), plain);
}

TEST(EStreamWideString, ReadersGoThroughTheTokenSlots) {
  QuotedStream tokens(u"x<=1");
  EXPECT_EQ(Tokens(tokens), (std::vector<Token>{{u"x", 0}, {u"<=", 2}, {u"1", 0}}));

  QuotedStream until(u"\"a,b\",c");
  EXPECT_EQ(Units(until.GetStringUntil(u',', 0)), u"\"a,b\"");
  EXPECT_EQ(until.GetPosition(), 6u);
  QuotedStream plain(u"\"a,b\",c");
  EXPECT_EQ(Units(plain.GetStringUntil(u',', 1)), u"\"a");  // the flag reaches the override

  QuotedStream next(u" <= 2");
  EXPECT_TRUE(next.TestNextToken(u"<="));
}

}  // namespace
