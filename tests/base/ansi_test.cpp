#include "base/ansi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/encoding_test_util.h"

namespace {

using test::Hex;
using test::Iconv;
using test::IconvDecode;
using test::IconvEncode;

constexpr char16_t kReplacement = 0x30FB;

// Converts through a heap copy of exactly the source (so the address
// sanitizer sees any read past it) into exactly the room asked for.
template <class From, class To>
std::basic_string<To> Convert(std::basic_string_view<From> source, int length,
                              int (*convert)(const From*, int, To*, int)) {
  const test::Exact<From> exact(source);
  const int needed = convert(exact.data(), length, nullptr, 0);
  EXPECT_GT(needed, 0);
  std::unique_ptr<To[]> output(new To[needed]);
  EXPECT_EQ(convert(exact.data(), length, output.get(), needed), needed);
  return std::basic_string<To>(output.get(), needed);
}

std::u16string AnsiToWide(std::string_view bytes, int length) { return Convert(bytes, length, tnlAnsiToWide); }
std::u16string AnsiToWide(std::string_view bytes) { return AnsiToWide(bytes, static_cast<int>(bytes.size())); }
std::string WideToAnsi(std::u16string_view units) {
  return Convert(units, static_cast<int>(units.size()), tnlWideToAnsi);
}

bool IsTrailByte(int byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

class CodePage932 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(decoder_.ok());
    ASSERT_TRUE(encoder_.ok());
  }

  // The oracle's reading of one byte on its own: its character, or the
  // replacement where code page 932 has none.
  std::u16string SingleByte(int byte) {
    const auto units = IconvDecode(decoder_, std::string(1, static_cast<char>(byte)));
    return units ? *units : std::u16string(1, kReplacement);
  }

  Iconv decoder_{"UTF-16LE", "CP932"};
  Iconv encoder_{"CP932", "UTF-16LE"};
};

// ---------------------------------------------------------------- against iconv

TEST_F(CodePage932, LeadBytesAreTheBytesIconvFindsIncomplete) {
  for (int byte = 0; byte < 256; ++byte) {
    bool incomplete = false;
    IconvDecode(decoder_, std::string(1, static_cast<char>(byte)), &incomplete);
    EXPECT_EQ(tnlIsDBCSLeadByte(static_cast<uint8_t>(byte)), incomplete) << std::hex << byte;
  }
}

// Every pair of bytes starting at 0x80 or above reads as iconv reads it;
// where iconv refuses, as the header promises: an undefined pair becomes one
// replacement, and a lead byte before a byte that cannot follow it becomes
// one replacement with the next byte read on its own.
TEST_F(CodePage932, EveryDoubleByteCodeDecodesAsIconv) {
  int characters = 0;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
      const auto oracle = IconvDecode(decoder_, bytes);
      std::u16string expected;
      if (!tnlIsDBCSLeadByte(static_cast<uint8_t>(lead))) {
        expected = oracle ? *oracle : SingleByte(lead) + SingleByte(trail);
      } else if (oracle && oracle->size() == 1) {
        expected = *oracle;
        ++characters;
      } else if (IsTrailByte(trail)) {
        expected = std::u16string(1, kReplacement);
      } else {
        expected = kReplacement + SingleByte(trail);
      }
      ASSERT_EQ(Hex(AnsiToWide(bytes)), Hex(expected)) << "bytes " << Hex(bytes);
    }
  }
  EXPECT_EQ(characters, 9604);
}

// Every character of the basic plane is written as iconv writes it (where a
// character has several codes, the one iconv chooses), and as "?" where iconv
// has no code.
TEST_F(CodePage932, EveryBasicPlaneCharacterEncodesAsIconv) {
  for (int value = 0; value <= 0xFFFF; ++value) {
    if (value >= 0xD800 && value <= 0xDFFF) continue;
    const std::u16string unit(1, static_cast<char16_t>(value));
    const auto oracle = IconvEncode(encoder_, unit);
    ASSERT_EQ(Hex(WideToAnsi(unit)), Hex(oracle ? *oracle : "?")) << std::hex << "U+" << value;
  }
}

// One long text of every double-byte character with ASCII, katakana and line
// ends between: both directions agree with iconv on the whole stream.
TEST_F(CodePage932, LongTextMatchesIconv) {
  std::string bytes;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      if (!IconvDecode(decoder_, pair)) continue;
      bytes += pair;
      if (trail % 16 == 0) bytes += "a\xB1\r\n";
    }
  }
  const auto wide = IconvDecode(decoder_, bytes);
  ASSERT_TRUE(wide.has_value());
  EXPECT_TRUE(AnsiToWide(bytes) == *wide);
  const auto narrow = IconvEncode(encoder_, *wide);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_TRUE(WideToAnsi(*wide) == *narrow);
}

// ---------------------------------------------------------------- malformed input

TEST(CodePage932Malformed, AnsiToWideReplacesAndNeverReadsPast) {
  struct Case {
    const char* name;
    std::string bytes;
    int length;  // -1: up to the terminator, which is in bytes
    std::u16string expected;
  };
  const std::u16string r(1, kReplacement);
  const Case cases[] = {
      {"lone lead byte last", "A\x82", 2, u"A" + r},
      {"lone lead byte alone", "\xE0", 1, r},
      {"lead byte before the terminator", std::string("\x82", 2), -1, r + std::u16string(1, u'\0')},
      {"lead byte before a newline", "\x82\n", 2, r + u"\n"},
      {"lead byte before 0x7F", "\x82\x7F", 2, r + u"\x7F"},
      {"lead byte before 0xFD", "\x82\xFD", 2, r + r},
      {"undefined pair", "\x85\x40\x41", 3, r + u"A"},
      {"lead byte without characters", "\xEB\x9F", 2, r},
      {"bytes that are neither", "\x80\xA0\xFD\xFE\xFF", 5, r + r + r + r + r},
      {"second byte 0x5C", "\x95\x5C", 2, u"\u8868"},
      {"lead byte as second byte", "\x81\x81", 2, u"\uFF1D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(AnsiToWide(c.bytes, c.length)), Hex(c.expected)) << c.name;
  }
}

TEST(CodePage932Malformed, WideToAnsiWritesQuestionMarks) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string expected;
  };
  const Case cases[] = {
      {"lone high surrogate last", u"A\xD800", "A?"},
      {"lone low surrogate", u"\xDC00\x42", "?B"},
      {"a pair is one character", u"\U0001F600", "?"},
      {"high before a pair", u"\xD800\xD800\xDC00", "??"},
      {"high before a letter", u"\xD800\x41", "?A"},
      {"no code", u"\u0100\u4E02", "??"},
      {"private use", u"\uE000\uE757\uE758", "\xF0\x40\xF9\xFC?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(WideToAnsi(c.units)), Hex(c.expected)) << c.name;
  }
}

// ---------------------------------------------------------------- sizes

TEST(CodePage932Sizes, CountFitAndFailure) {
  // -1 converts the terminator too.
  EXPECT_EQ(tnlAnsiToWide("A\x82\xA0", -1, nullptr, 0), 3);
  EXPECT_EQ(tnlAnsiToWide("A\x82\xA0", 3, nullptr, 0), 2);
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(tnlAnsiToWide("A\x82\xA0", -1, wide, 2), 0);  // too small: nothing written
  EXPECT_EQ(Hex(std::u16string_view(wide, 4)), Hex(u"####"));
  EXPECT_EQ(tnlAnsiToWide("A\x82\xA0", -1, wide, 3), 3);
  EXPECT_EQ(Hex(std::u16string_view(wide, 4)), Hex(std::u16string_view(u"A\u3042\0#", 4)));

  EXPECT_EQ(tnlWideToAnsi(u"A\u3042", -1, nullptr, 0), 4);
  char narrow[6] = {'#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(tnlWideToAnsi(u"A\u3042", -1, narrow, 3), 0);  // the terminator does not fit
  EXPECT_EQ(Hex(std::string_view(narrow, 6)), Hex("######"));
  EXPECT_EQ(tnlWideToAnsi(u"A\u3042", -1, narrow, 4), 4);
  EXPECT_EQ(Hex(std::string_view(narrow, 5)), Hex(std::string_view("A\x82\xA0\0#", 5)));
  // Room for the result but not for two bytes a unit: the counting path.
  std::memset(narrow, '#', sizeof narrow);
  EXPECT_EQ(tnlWideToAnsi(u"ABC", 3, narrow, 3), 3);
  EXPECT_EQ(Hex(std::string_view(narrow, 4)), Hex("ABC#"));
  std::memset(narrow, '#', sizeof narrow);
  EXPECT_EQ(tnlWideToAnsi(u"\u3042\u3044", 2, narrow, 3), 0);
  EXPECT_EQ(Hex(std::string_view(narrow, 6)), Hex("######"));
}

TEST(CodePage932Sizes, BadArgumentsFail) {
  char16_t wide[4];
  char narrow[4];
  EXPECT_EQ(tnlAnsiToWide(nullptr, -1, wide, 4), 0);
  EXPECT_EQ(tnlAnsiToWide("abc", 0, wide, 4), 0);
  EXPECT_EQ(tnlAnsiToWide("abc", -2, wide, 4), 0);
  EXPECT_EQ(tnlAnsiToWide("abc", 3, wide, -1), 0);
  EXPECT_EQ(tnlAnsiToWide("abc", 3, nullptr, 4), 0);
  EXPECT_EQ(tnlWideToAnsi(nullptr, -1, narrow, 4), 0);
  EXPECT_EQ(tnlWideToAnsi(u"abc", 0, narrow, 4), 0);
  EXPECT_EQ(tnlWideToAnsi(u"abc", -2, narrow, 4), 0);
  EXPECT_EQ(tnlWideToAnsi(u"abc", 3, narrow, -1), 0);
  EXPECT_EQ(tnlWideToAnsi(u"abc", 3, nullptr, 4), 0);
}

// ---------------------------------------------------------------- literals

TEST(AnsiLiteral, GivesCodePage932TextOncePerText) {
  Iconv encoder("CP932", "UTF-8");
  ASSERT_TRUE(encoder.ok());
  const char8_t* caption = u8"ブリセルスクリプト";
  const auto expected = encoder.Convert(reinterpret_cast<const char*>(caption));
  ASSERT_TRUE(expected.has_value());
  const char* text = base::AnsiLiteral(caption);
  EXPECT_EQ(Hex(text), Hex(*expected));
  const std::u8string copy = caption;  // equal text elsewhere: the same conversion
  EXPECT_EQ(base::AnsiLiteral(copy.c_str()), text);

  EXPECT_STREQ(base::AnsiLiteral(u8"ASCII \\ ~"), "ASCII \\ ~");
  EXPECT_STREQ(base::AnsiLiteral(u8"表"), "\x95\x5C");
  EXPECT_STREQ(base::AnsiLiteral(u8"Ā😀"), "??");
  EXPECT_STREQ(base::AnsiLiteral(u8""), "");
}

}  // namespace
