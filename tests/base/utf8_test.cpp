/*
 * Checks the conversions between UTF-8, UTF-16 and code page 932 text. Well-formed text has to
 * survive a round trip, malformed input turns into U+FFFD instead of failing, and a character that
 * code page 932 lacks becomes a question mark.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A u8 literal passed here has char8_t units, which std::string does not take, hence the cast.
std::string Bytes(const char8_t* text) { return reinterpret_cast<const char*>(text); }

TEST(Utf8, WideRoundTrips) {
  const std::u16string cases[] = {
      u"", u"plain", u"\u00E9t\u00E9", u"\u8868\u793A", u"\U0001F600 pair", u"\uFFFD",
  };
  for (const std::u16string& wide : cases) {
    EXPECT_EQ(base::Utf8ToUtf16(base::Utf16ToUtf8(wide)), wide);
  }
  EXPECT_EQ(base::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80") << "a surrogate pair is one character";
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  // The number of U+FFFD counts: ED A0 80 gives three, one for each rejected byte, while in the
  // second case just the stray byte 80 is replaced and the letters around it stay.
  struct Case {
    std::string utf8;
    std::u16string wide;
  } const cases[] = {
      {"\xC3", u"\uFFFD"},                                // cut short
      {"a\x80z", u"a\uFFFDz"},                            // a stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/": no separator sneaks in
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE8\xA1\xA8", u"\u8868"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::Utf8ToUtf16(c.utf8), c.wide) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(base::Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), Bytes(u8"\uFFFDx")) << "a lone surrogate";
}

TEST(Utf8, CodePage932Text) {
  // 0x95 0x5C is U+8868: its second byte is no backslash once converted.
  EXPECT_EQ(base::AnsiToUtf8("dir\\\x95\x5C.txt"), Bytes(u8"dir\\\u8868.txt"));
  EXPECT_EQ(base::Utf8ToAnsi(Bytes(u8"dir\\\u8868.txt")), "dir\\\x95\x5C.txt");
  EXPECT_EQ(base::AnsiToUtf8(""), "");
  EXPECT_EQ(base::Utf8ToAnsi(""), "");
  EXPECT_EQ(base::Utf8ToAnsi(Bytes(u8"\U0001F600")), "?") << "no code page 932 character";
}

}  // namespace
