#include <string>

#include "script/source_stream.h"
#include "value_fixture.h"

namespace script_test {
namespace {

using SourceStreamTest = LibraryTest;

EVSSourceStream Stream(std::u16string_view text, uint32_t position = 0) {
  EVSSourceStream stream(std::u16string(text).c_str());
  stream.SetPosition(position);
  return stream;
}

TEST_F(SourceStreamTest, PassTokenTakesStringsAndGroupsWhole) {
  struct Case {
    std::u16string_view text;
    uint32_t end;
  } cases[] = {
      {u"(a, (b, c), \"x)\")d", 17},  // nested group and a string holding ")"
      {u"\"a\\\"b\"c", 6},             // an escaped quote does not end the string
      {u"'it''s'", 4},                 // an apostrophe string ends at the next apostrophe
      {u"[a, {b]}, c]x", 12},          // "]" inside braces belongs to them
      {u"(abc", 4},                    // unclosed: the end of the text
      {u"\"abc\\", 5},                 // a backslash as the last unit
      {u"abc def", 3},                 // no opener: one token
      {u"<=x", 2},
  };
  for (const auto& c : cases) {
    EVSSourceStream stream = Stream(c.text);
    stream.PassToken();
    EXPECT_EQ(stream.GetPosition(), c.end) << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(SourceStreamTest, SkipToPassesGroupsUnlessPlain) {
  struct Case {
    std::u16string_view text;
    uint32_t start;
    char16_t unit;
    int32_t plain;
    uint32_t end;
  } cases[] = {
      {u"f(a, b), c", 0, u',', 0, 7},
      {u"f(a, b), c", 0, u',', 1, 3},
      {u"\"a,b\", c", 0, u',', 0, 5},
      {u"'x' ,", 0, u',', 0, 4},
      {u"a\\\"b\"c", 0, u'"', 0, 4},  // inside a string: the backslash escapes
      {u"a\\\"b\"c", 0, u'"', 1, 2},  // plain: it does not
      {u"(,,,", 0, u',', 0, 4},       // an unclosed group runs to the end
      {u"abc", 0, u'z', 0, 3},
      {u"a,b", 2, u',', 0, 3},
      {u"(\"x\\\"),\"), y", 0, u',', 0, 9},  // an escaped quote in a string in a group
      {u"{a,[b,(c,d)],e},f", 0, u',', 0, 15},
      {u"'ab\\", 0, u',', 0, 4},  // a backslash last in an open string
  };
  for (const auto& c : cases) {
    EVSSourceStream stream = Stream(c.text, c.start);
    stream.SkipTo(c.unit, c.plain);
    EXPECT_EQ(stream.GetPosition(), c.end) << std::string(c.text.begin(), c.text.end()) << " plain " << c.plain;
  }
}

// Plain text is passed several units at a time: the searched unit and each
// opener are found at every place in runs of every length, among units that
// share a byte with them (U+012C ends in the byte of ',', U+2822 holds the
// bytes of '"' and '(').
TEST_F(SourceStreamTest, SkipToFindsItsUnitsAtEveryPlaceInLongPlainRuns) {
  const std::u16string filler = u"xあĬ⠢ b9";
  auto plain = [&](size_t n) {
    std::u16string text;
    for (size_t i = 0; i < n; ++i) text += filler[i % filler.size()];
    return text;
  };
  for (size_t length = 0; length <= 40; ++length) {
    const std::u16string run = plain(length);
    for (uint32_t start : {0u, 1u, 5u, 9u}) {
      if (start > length) continue;
      EVSSourceStream stream = Stream(run, start);
      stream.SkipTo(u',', 0);
      EXPECT_EQ(stream.GetPosition(), length) << "no comma, length " << length << " from " << start;
      for (size_t at = start; at < length; ++at) {
        std::u16string text = run;
        text[at] = u',';
        EVSSourceStream found = Stream(text, start);
        found.SkipTo(u',', 0);
        EXPECT_EQ(found.GetPosition(), at) << "length " << length << " from " << start;
      }
    }
  }
  const char16_t groups[][2] = {{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}, {u'"', u'"'}, {u'\'', u'\''}};
  for (const auto& group : groups) {
    for (size_t before = 0; before <= 20; ++before) {
      for (size_t inside : {0u, 7u, 8u, 17u}) {
        for (size_t after : {0u, 1u, 8u, 12u}) {
          // plain, opener, plain holding a comma, closer, plain, the comma
          std::u16string text = plain(before) + group[0] + u"," + plain(inside) + group[1] + plain(after);
          const auto end = static_cast<uint32_t>(text.size());
          text += u",x";
          EVSSourceStream stream = Stream(text);
          stream.SkipTo(u',', 0);
          EXPECT_EQ(stream.GetPosition(), end) << char(group[0]) << " " << before << " " << inside << " " << after;
        }
      }
    }
  }
}

// The source stream finds line ends several units at a time; where it
// stops and what it returns are the base stream's, for every kind of line
// end after lines of every length, and for a last line without one.
TEST_F(SourceStreamTest, SkipLineEndsWhereTheBaseStreamDoes) {
  for (std::u16string_view end : {u"\r\n", u"\n\r", u"\r", u"\n", u"\r\r", u"\n\n", u""}) {
    for (size_t length = 0; length <= 20; ++length) {
      std::u16string text;
      for (size_t i = 0; i < length; ++i) text += i % 3 == 0 ? u'\u0D0A' : u'a';  // U+0D0A: the bytes of CR and LF
      text += end;
      text += u"next\n";
      EVSSourceStream stream = Stream(text);
      EStreamWideString base(std::u16string(text).c_str());
      for (int line = 0; line < 3; ++line) {
        const int32_t result = stream.SkipLine();
        EXPECT_EQ(result, base.EStreamWideString::SkipLine()) << "length " << length << " line " << line;
        EXPECT_EQ(stream.GetPosition(), base.GetPosition()) << "length " << length << " line " << line;
      }
    }
  }
}

TEST_F(SourceStreamTest, SkipToFollowsNestingAroundEveryDepthOfItsList) {
  // Groups of three kinds and a string at the innermost point, each
  // holding the searched unit, around the depth where the awaited closers
  // no longer fit the first list.
  for (size_t depth : {1u, 30u, 31u, 32u, 33u, 64u, 200u}) {
    const char16_t kinds[][2] = {{u'(', u')'}, {u'[', u']'}, {u'{', u'}'}};
    std::u16string text;
    std::u16string closers;
    for (size_t level = 0; level < depth; ++level) {
      text += kinds[level % 3][0];
      text += u',';
      closers.insert(closers.begin(), kinds[level % 3][1]);
    }
    text += u"',\\\\',";  // a string with an escaped backslash
    // The innermost group closed and another of the next kind opened in
    // its place: a closer left over from the first would be awaited then.
    text += closers[0];
    text += kinds[depth % 3][0];
    text += u",";
    text += kinds[depth % 3][1];
    text += closers.substr(1);
    const auto end = static_cast<uint32_t>(text.size());
    text += u", rest";
    EVSSourceStream stream = Stream(text);
    stream.SkipTo(u',', 0);
    EXPECT_EQ(stream.GetPosition(), end) << "depth " << depth;
  }
}

TEST_F(SourceStreamTest, ComparisonsAreSingleTokensOfClassTwo) {
  struct Case {
    std::u16string_view text;
    uint32_t end;
    int32_t token_class;
  } cases[] = {
      {u"<=x", 2, 2}, {u"<>", 1, 2}, {u">=", 2, 2}, {u">x", 1, 2}, {u"+=x", 2, 1}, {u"abc<", 3, 0}, {u",", 1, 2},
  };
  for (const auto& c : cases) {
    EVSSourceStream stream = Stream(c.text);
    int32_t token_class = -5;
    stream.SkipToken(&token_class);
    EXPECT_EQ(stream.GetPosition(), c.end) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(token_class, c.token_class) << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(SourceStreamTest, TheReadersOfTheBaseSeeTheRefinedScanning) {
  EVSSourceStream stream = Stream(u"f(a,b),c x<=y");
  EXPECT_EQ(std::u16string(stream.GetStringUntil(u',', 0).GetText()), u"f(a,b)");
  EXPECT_EQ(std::u16string(stream.GetStringUntil(u' ', 0).GetText()), u"c");
  int32_t token_class = -5;
  EXPECT_EQ(std::u16string(stream.GetToken(&token_class).GetText()), u"x");
  EXPECT_EQ(std::u16string(stream.GetToken(&token_class).GetText()), u"<=");
  EXPECT_EQ(token_class, 2);
}

TEST_F(SourceStreamTest, DeepNestingEndsWithoutExhaustingTheStack) {
  std::u16string text(200000, u'(');
  text += u"\"x";
  EVSSourceStream stream(text.c_str());
  stream.PassToken();
  EXPECT_EQ(stream.GetPosition(), text.size());
}

TEST_F(SourceStreamTest, BuffersAreExactAndCopiesIndependent) {
  EVSSourceStream stream(u"abcdef");
  ASSERT_TRUE(stream.SetBufferSize(10));
  EXPECT_EQ(stream.GetCapacity(), 10u);  // no growth margin
  EXPECT_EQ(std::u16string(stream.GetText()), u"abcdef");
  ASSERT_TRUE(stream.SetBufferSize(3));
  EXPECT_EQ(std::u16string(stream.GetText()), u"abc");
  stream.FreeString();
  EXPECT_EQ(stream.GetData(), nullptr);
  EXPECT_EQ(stream.GetLength(), 0u);

  EVSSourceStream original(u"one two");
  original.SetPosition(4);
  EVSSourceStream* copy = original.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->IsKindOf("EVSSourceStream"));
  EXPECT_TRUE(copy->IsKindOf("EStreamWideString"));
  EXPECT_EQ(copy->GetPosition(), 4u);
  EXPECT_EQ(std::u16string(copy->GetWord().GetText()), u"two");
  EXPECT_EQ(original.GetPosition(), 4u);
  copy->AssignNarrow("changed");
  EXPECT_EQ(std::u16string(original.GetText()), u"one two");
  delete copy;
}

TEST_F(SourceStreamTest, NarrowTextIsConvertedFromTheAnsiCodePage) {
  // 0x95 0x5C is one character whose second byte is a backslash.
  EVSSourceStream stream("\x95\x5C\\x");
  EXPECT_EQ(std::u16string(stream.GetText(), stream.GetLength()), u"表\\x");
}

}  // namespace
}  // namespace script_test
