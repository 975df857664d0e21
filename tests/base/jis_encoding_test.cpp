/*
 * Holds the Japanese text conversions to answers from three sides: the machine's iconv, expected
 * values written out by hand, and the conversions themselves, run backwards or compared with each
 * other. The single-code functions come first (JIS to Unicode and back, then the Shift-JIS and EUC
 * arithmetic), since later tests take tnlJISToUnicode as given when they build their texts. Whole
 * texts then go through Decode and Encode, and the last tests cover error returns, buffer limits
 * and encoding names. Each test opens the iconv handles it needs and shares no state with the
 * others, so they can run in any order.
 */
#include "base/jis_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/encoding_test_util.h"

namespace {

using test::Hex;
using test::Iconv;
using test::IconvDecode;
using test::IconvEncode;
using ExactBytes = test::Exact<char>;

// Takes ints so that computed bytes such as row | 0x80 can stand in the braces without a narrowing
// error; each is cut to a char. A zero would be kept, as the string grows by push_back and not
// from a C string.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Decodes from an ExactBytes copy, so that a read past the input shows up under the address
// sanitizer. The target starts out filled: a conversion that appended to it, or left it alone on
// empty input, would fail the caller's comparison. A null return means success; an error comes
// back as a message. The check is an EXPECT because gtest's ASSERT macros need a function
// returning void.
std::u16string Decode(std::string_view bytes, int32_t encoding) {
  ExactBytes exact(bytes);
  std::u16string text = u"previous content";
  EXPECT_EQ(tnlDecodeText(text, exact.view(), encoding), nullptr);
  return text;
}

// The counterpart of Decode, with the same filled target, so the result must replace the old
// content and not follow it.
std::string Encode(std::u16string_view text, int32_t encoding) {
  std::string bytes = "previous content";
  EXPECT_EQ(tnlEncodeText(bytes, text, encoding), nullptr);
  return bytes;
}

// Cells whose character the tests state themselves instead of asking iconv. The list must hold the
// same codes as the map `fixed` in the table test: a code listed here but missing there makes
// fixed.at throw.
bool IsFixedCell(int code) {
  switch (code) {
    case 0x213D:
    case 0x2140:
    case 0x2141:
    case 0x2142:
    case 0x215D:
    case 0x2171:
    case 0x2172:
    case 0x224C:
      return true;
    default:
      return false;
  }
}

// Cells that JIS X 0212 fills where JIS X 0208 has none.
bool IsFillerCell(int code) {
  // True means that a JIS X 0212 character may stand here, not that one does; the table test still
  // asks iconv. 0x2237 is left out of its row and stays empty, which the "unmapped pair" case
  // below relies on. The last range is the tail of row 0x4F.
  const int row = code >> 8;
  const bool filler_row = row == 0x22 || row == 0x26 || row == 0x27 || row == 0x29 || row == 0x2A || row == 0x2B;
  return (filler_row && code != 0x2237) || (code >= 0x4F54 && code <= 0x4F7E);
}

// ---------------------------------------------------------------- tables

// The JIS table against the machine's JIS X 0208 and JIS X 0212 (iconv's
// EUC-JP two-byte and 0x8F three-byte codes): every 16-bit code is checked.
TEST(JISTable, IsJISX0208WithFixedCellsAndJISX0212InEmptyCells) {
  Iconv euc("UTF-16LE", "EUC-JP");
  ASSERT_TRUE(euc.ok());
  // Expected values for the codes of IsFixedCell, compared in place of iconv's answer. iconv must
  // still know the cell, but its value is not looked at.
  const std::map<int, int32_t> fixed = {{0x213D, 0x2014}, {0x2140, 0xFF3C}, {0x2141, 0xFF5E}, {0x2142, 0x2016},
                                        {0x215D, 0xFF0D}, {0x2171, 0x00A2}, {0x2172, 0x00A3}, {0x224C, 0x00AC}};
  int characters = 0;
  int fillers = 0;
  // The counter is an int because a 16-bit one would wrap to 0 after 0xFFFF and the loop would not
  // end.
  for (int code = 0x80; code <= 0xFFFF; ++code) {
    const int row = code >> 8;
    const int cell = code & 0xFF;
    int32_t expected = -1;
    if (row == 0) {
      // Half-width katakana keep their order: 0xB1 lies 0x10 after 0xA1 and gives 0xFF61 + 0x10 =
      // 0xFF71. Other single codes from 0x80 up expect -1.
      if (cell >= 0xA1 && cell <= 0xDF) expected = 0xFF61 + cell - 0xA1;
    } else if (row >= 0x21 && row <= 0x7E && cell >= 0x21 && cell <= 0x7E) {
      // EUC-JP is the JIS code with both top bits set, so 0x2422 is asked as A4 A2. The order of
      // the branches matters: a fixed cell wins over iconv, and JIS X 0212 is asked only where the
      // two-byte code has no character.
      const auto jis_x_0208 = IconvDecode(euc, Bytes({row | 0x80, cell | 0x80}));
      if (IsFixedCell(code)) {
        ASSERT_TRUE(jis_x_0208.has_value());
        expected = fixed.at(code);
      } else if (jis_x_0208) {
        ASSERT_EQ(jis_x_0208->size(), 1u);
        expected = (*jis_x_0208)[0];
      } else if (IsFillerCell(code)) {
        const auto jis_x_0212 = IconvDecode(euc, Bytes({0x8F, row | 0x80, cell | 0x80}));
        if (jis_x_0212) {
          ASSERT_EQ(jis_x_0212->size(), 1u);
          expected = (*jis_x_0212)[0];
          ++fillers;
        }
      }
      // Counts cells of the 94 x 94 square alone; the half-width katakana are handled in the
      // branch above and do not enter the total.
      if (expected != -1) ++characters;
    }
    ASSERT_EQ(tnlJISToUnicode(static_cast<uint16_t>(code)), expected) << std::hex << "code " << code;
  }
  // The 6879 characters of JIS X 0208 and the 308 fillers make 7187. Exact totals also catch an
  // iconv that knows fewer or more characters than the table was made for.
  EXPECT_EQ(characters, 7187);
  EXPECT_EQ(fillers, 308);
  for (int code = 0; code < 0x80; ++code) EXPECT_EQ(tnlJISToUnicode(static_cast<uint16_t>(code)), code);
}

// Every character of the table maps back to its code, the two extra entries
// join their look-alikes, and no other value has a code.
TEST(JISTable, UnicodeToJISIsTheInversePlusTwoEntries) {
  // Entries that the table does not give when read backwards. Putting them in first has a second
  // effect: emplace refuses a key already present, so the loop also fails if the table itself
  // yields one of these four values.
  std::map<int32_t, int32_t> inverse = {{0x00A5, 0x5C}, {0x203E, 0x7E}, {0x301C, 0x2141}, {0x2212, 0x215D}};
  for (int code = 0x80; code <= 0xFFFF; ++code) {
    const int32_t value = tnlJISToUnicode(static_cast<uint16_t>(code));
    if (value == -1) continue;
    ASSERT_TRUE(inverse.emplace(value, code).second) << std::hex << "U+" << value << " has two codes";
  }
  for (int value = 0; value <= 0xFFFF; ++value) {
    // ASCII stands for itself and everything else starts as having no code; an entry of the
    // inverse overrides either.
    int32_t expected = value < 0x80 ? value : -1;
    if (auto found = inverse.find(value); found != inverse.end()) expected = found->second;
    ASSERT_EQ(tnlUnicodeToJIS(static_cast<uint16_t>(value)), expected) << std::hex << "U+" << value;
  }
}

// ---------------------------------------------------------------- arithmetic

TEST(ShiftJISArithmetic, MapsRowsToLeadAndTrailBytes) {
  struct Case {
    uint16_t jis;
    uint16_t shift_jis;
  };
  // Two JIS rows share one lead byte: row 0x21 takes trails from 0x40, row 0x22 those from 0x9F.
  // The cases sit on the seams: 0x215F and 0x2160 step over trail 0x7F (0x817E, then 0x8180), and
  // rows 0x5E and 0x5F step over the single-byte range between leads 0x9F and 0xE0.
  const Case cases[] = {
      {0x2121, 0x8140}, {0x215F, 0x817E}, {0x2160, 0x8180}, {0x217E, 0x819E}, {0x2221, 0x819F},
      {0x227E, 0x81FC}, {0x2422, 0x82A0}, {0x5E7E, 0x9FFC}, {0x5F21, 0xE040}, {0x7426, 0xEAA4},
      {0x7E7E, 0xEFFC}, {0x0041, 0x0041}, {0x00B1, 0x00B1},  // single bytes are left alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tnlJISToShiftJIS(c.jis), c.shift_jis) << std::hex << c.jis;
    EXPECT_EQ(tnlShiftJISToJIS(c.shift_jis), c.jis) << std::hex << c.shift_jis;
  }
}

// The arithmetic is a one-to-one map between the 94 x 94 JIS codes and the
// Shift-JIS pairs, and it agrees with the machine's EUC-JP to Shift-JIS
// conversion wherever that has the character.
TEST(ShiftJISArithmetic, IsOneToOneAndAgreesWithIconv) {
  Iconv euc_to_sjis("SHIFT_JIS", "EUC-JP");
  ASSERT_TRUE(euc_to_sjis.ok());
  // The ranges checked below allow 47 leads and 188 trails, which is 8836 pairs, just as many as
  // the 94 x 94 codes. With no pair seen twice, the codes therefore use up every allowed pair.
  std::set<uint16_t> seen;
  int compared = 0;
  for (int row = 0x21; row <= 0x7E; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const auto jis = static_cast<uint16_t>(row << 8 | cell);
      const uint16_t pair = tnlJISToShiftJIS(jis);
      const int lead = pair >> 8;
      const int trail = pair & 0xFF;
      ASSERT_TRUE((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) << std::hex << jis;
      ASSERT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << std::hex << jis;
      ASSERT_TRUE(seen.insert(pair).second) << std::hex << jis;
      ASSERT_EQ(tnlShiftJISToJIS(pair), jis);
      // Cells that iconv refuses, or turns into something other than two bytes, are passed over;
      // for those the range, uniqueness and inverse checks above have to do.
      if (auto bytes = euc_to_sjis.Convert(Bytes({row | 0x80, cell | 0x80})); bytes && bytes->size() == 2) {
        EXPECT_EQ(*bytes, Bytes({lead, trail})) << std::hex << jis;
        ++compared;
      }
    }
  }
  // Without a lower bound the comparison would also pass if iconv had converted nothing.
  EXPECT_GT(compared, 6800);
}

// The decoder reads pairs from a table of its own; every pair, malformed ones
// included, must give what the arithmetic and the JIS table give.
TEST(ShiftJISArithmetic, DecoderAgreesForEveryPair) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    // Bytes 0xA0 to 0xDF are characters of their own in Shift-JIS and do not begin a pair.
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const auto pair = static_cast<uint16_t>(lead << 8 | trail);
      const int32_t value = tnlJISToUnicode(tnlShiftJISToJIS(pair));
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char16_t unit = 0;
      // The length is given as 2, not -1, so that a trail of 0 counts as the second byte of the
      // pair and not as the end of the text.
      ASSERT_EQ(tnlShiftJISToUnicode(bytes, 2, &unit, 1), 1);
      // A pair without a character must come out as a question mark. Malformed pairs follow the
      // arithmetic: 0x817F lands on JIS 0x2160 and so must read as the character of 0x8180.
      ASSERT_EQ(unit, value == -1 ? u'?' : static_cast<char16_t>(value)) << std::hex << pair;
    }
  }
  // The arithmetic puts 0x817F on the cell of 0x8180.
  EXPECT_EQ(tnlShiftJISToJIS(0x817F), 0x2160);
}

TEST(EUCArithmetic, SetsAndClearsTheTopBits) {
  struct Case {
    uint16_t from;
    uint16_t to;
  };
  // Both top bits are cleared for a pair, and the 0x8E before a half-width katakana is dropped.
  // 0xA441 stays as it is because its second byte has no top bit, while 0x00A4 loses its top bit
  // although it has no lead byte.
  const Case euc_to_jis[] = {{0xA4A2, 0x2422}, {0x8EB1, 0x00B1}, {0x0041, 0x0041}, {0xA441, 0xA441}, {0x00A4, 0x0024}};
  for (const Case& c : euc_to_jis) EXPECT_EQ(tnlEUCToJIS(c.from), c.to) << std::hex << c.from;
  // The way back puts 0x8E before a single code, 0xA0 included, though the table has no character
  // there. 0xE0 lies past the katakana and is left alone, like ASCII.
  const Case jis_to_euc[] = {{0x2422, 0xA4A2}, {0x00B1, 0x8EB1}, {0x00A0, 0x8EA0}, {0x0041, 0x0041}, {0x00E0, 0x00E0}};
  for (const Case& c : jis_to_euc) EXPECT_EQ(tnlJISToEUC(c.from), c.to) << std::hex << c.from;
}

// ---------------------------------------------------------------- texts

enum class Direction { kBoth, kEncode, kDecode };

// One text and its bytes. The direction limits a case to one way where the other would not give
// the same back: U+00A5 encodes to 5C, but 5C decodes to the backslash.
struct TextCase {
  const char* name;
  int32_t encoding;
  std::u16string text;
  std::string bytes;
  Direction direction;
};

TEST(JapaneseText, KnownCases) {
  const std::string esc = "\x1B";
  // Some ASCII letters are written as \x41 because a hex escape swallows every hex digit after it:
  // "\xB1A" would be one escape, not two bytes. The UTF-16 case gives its length, since its bytes
  // hold a zero at which a plain literal would end.
  const TextCase cases[] = {
      {"hiragana a", TNL_ENCODING_SHIFT_JIS, u"\u3042", "\x82\xA0", Direction::kBoth},
      {"yen sign to 5C", TNL_ENCODING_SHIFT_JIS, u"\u00A5", "\x5C", Direction::kEncode},
      {"5C is the backslash", TNL_ENCODING_SHIFT_JIS, u"\\", "\x5C", Direction::kDecode},
      {"overline to 7E", TNL_ENCODING_SHIFT_JIS, u"\u203E", "\x7E", Direction::kEncode},
      {"fullwidth tilde", TNL_ENCODING_SHIFT_JIS, u"\uFF5E", "\x81\x60", Direction::kBoth},
      {"wave dash joins the tilde", TNL_ENCODING_SHIFT_JIS, u"\u301C", "\x81\x60", Direction::kEncode},
      {"minus sign joins the hyphen", TNL_ENCODING_EUC_JP, u"\u2212", "\xA1\xDD", Direction::kEncode},
      {"fixed cell em dash", TNL_ENCODING_SHIFT_JIS, u"\u2014", "\x81\x5C", Direction::kBoth},
      {"JIS X 0212 filler", TNL_ENCODING_SHIFT_JIS, u"\u00A1", "\x81\xC0", Direction::kBoth},
      {"half-width katakana", TNL_ENCODING_SHIFT_JIS, u"\uFF71", "\xB1", Direction::kBoth},
      {"half-width katakana", TNL_ENCODING_EUC_JP, u"\uFF71", "\x8E\xB1", Direction::kBoth},
      {"JIS X 0212 only", TNL_ENCODING_SHIFT_JIS, u"\u4E02", "?", Direction::kEncode},
      {"JIS X 0212 only", TNL_ENCODING_EUC_JP, u"\u4E02", "?", Direction::kEncode},
      {"JIS X 0212 only", TNL_ENCODING_ISO2022JP, u"\u4E02", "?", Direction::kEncode},
      {"no character at 0xA0", TNL_ENCODING_SHIFT_JIS, u"?", "\xA0", Direction::kDecode},
      {"empty row", TNL_ENCODING_SHIFT_JIS, u"?", "\x87\x40", Direction::kDecode},
      {"JIS X 0212 row", TNL_ENCODING_SHIFT_JIS, u"\u00C6", "\x85\x40", Direction::kBoth},
      {"one escape pair", TNL_ENCODING_ISO2022JP, u"\u3042A", esc + "$B\x24\x22" + esc + "(BA", Direction::kBoth},
      {"a run in one pair", TNL_ENCODING_ISO2022JP, u"\u3042\u3044A", esc + "$B\x24\x22\x24\x24" + esc + "(BA",
       Direction::kBoth},
      {"run closed at the end", TNL_ENCODING_ISO2022JP, u"A\u3042", "A" + esc + "$B\x24\x22" + esc + "(B",
       Direction::kBoth},
      {"unmappable ends the run", TNL_ENCODING_ISO2022JP, u"\u3042\u4E02\u3042",
       esc + "$B\x24\x22" + esc + "(B?" + esc + "$B\x24\x22" + esc + "(B", Direction::kEncode},
      {"half-width katakana as bytes", TNL_ENCODING_ISO2022JP, u"\uFF71A\u3042\uFF9F",
       "\xB1\x41" + esc + "$B\x24\x22" + esc + "(B\xDF", Direction::kBoth},
      {"other high bytes are units", TNL_ENCODING_ISO2022JP, u"\u00A0\u00E0", "\xA0\xE0", Direction::kDecode},
      {"ESC $@", TNL_ENCODING_ISO2022JP, u"\u3042", esc + "$@\x24\x22", Direction::kDecode},
      {"ESC (J", TNL_ENCODING_ISO2022JP, u"A", esc + "(JA", Direction::kDecode},
      {"escapes in a row", TNL_ENCODING_ISO2022JP, u"A", esc + "$B" + esc + "(BA", Direction::kDecode},
      {"unknown escape is data", TNL_ENCODING_ISO2022JP, u"\x1B(IA", esc + "(IA", Direction::kDecode},
      {"unmapped pair", TNL_ENCODING_ISO2022JP, u"?", esc + "$B\x22\x37", Direction::kDecode},
      {"EUC hiragana", TNL_ENCODING_EUC_JP, u"\u3042A", "\xA4\xA2\x41", Direction::kBoth},
      {"UTF-8 three bytes", TNL_ENCODING_UTF8, u"\u3042", "\xE3\x81\x82", Direction::kBoth},
      {"UTF-8 two bytes", TNL_ENCODING_UTF8, u"\u00E9", "\xC3\xA9", Direction::kBoth},
      {"UTF-16 little-endian", TNL_ENCODING_UTF16, u"\u3042A", std::string("\x42\x30\x41\0", 4), Direction::kBoth},
  };
  for (const TextCase& c : cases) {
    // The encoding number is part of the trace because several cases share a name.
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.encoding));
    if (c.direction != Direction::kDecode) {
      EXPECT_EQ(Hex(Encode(c.text, c.encoding)), Hex(c.bytes));
    }
    if (c.direction != Direction::kEncode) {
      EXPECT_EQ(Hex(Decode(c.bytes, c.encoding)), Hex(c.text));
    }
  }
}

// Input that stops inside a character: the decoders never read past the
// input (checked by the address sanitizer through ExactBytes) and give what
// was there.
TEST(JapaneseText, TruncatedInput) {
  const std::string esc = "\x1B";
  // Most cut characters become one question mark, but not all. A cut escape sequence stays as
  // data, and an odd last UTF-16 byte vanishes. Three-byte UTF-8 cut after two bytes is read as a
  // two-byte form: E3 81 gives 3 << 6 | 1 = 0xC1.
  const TextCase cases[] = {
      {"lead byte last", TNL_ENCODING_SHIFT_JIS, u"A?", "A\x82", Direction::kDecode},
      {"lead byte alone", TNL_ENCODING_SHIFT_JIS, u"?", "\x82", Direction::kDecode},
      {"two-byte mode, one byte left", TNL_ENCODING_ISO2022JP, u"\u3042?", esc + "$B\x24\x22\x24", Direction::kDecode},
      {"cut escape is data", TNL_ENCODING_ISO2022JP, u"\x1B$", esc + "$", Direction::kDecode},
      {"lead byte last", TNL_ENCODING_EUC_JP, u"A?", "A\xA4", Direction::kDecode},
      {"three-byte form cut", TNL_ENCODING_EUC_JP, u"?", "\x8F\xA2", Direction::kDecode},
      {"three-byte form is one character", TNL_ENCODING_EUC_JP, u"?A", "\x8F\xA2\xAF\x41", Direction::kDecode},
      {"sequence ends early", TNL_ENCODING_UTF8, u"A\u00C1", "A\xE3\x81", Direction::kDecode},
      {"odd last byte dropped", TNL_ENCODING_UTF16, u"\u3042", "\x42\x30\x41", Direction::kDecode},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.encoding));
    EXPECT_EQ(Hex(Decode(c.bytes, c.encoding)), Hex(c.text));
  }
}

// Four-byte UTF-8 becomes a surrogate pair; units are encoded one by one,
// so a pair goes out as two three-byte forms, which read back as the pair.
TEST(JapaneseText, UTF8OutsideTheBasicPlane) {
  EXPECT_EQ(Hex(Decode("\xF0\x9F\x98\x80", TNL_ENCODING_UTF8)), Hex(u"\U0001F600"));
  EXPECT_EQ(Hex(Decode("\xF4\x8F\xBF\xBF", TNL_ENCODING_UTF8)), Hex(u"\U0010FFFF"));
  // F4 90 80 80 would be 0x110000, one past the last code point. The whole sequence gives a single
  // question mark, and reading goes on at the byte after it.
  EXPECT_EQ(Hex(Decode("\xF4\x90\x80\x80\x41", TNL_ENCODING_UTF8)), Hex(u"?A"));
  // U+1F600 is the pair D83D DE00; each half goes out as its own three bytes, ED A0 BD and ED B8
  // 80. Standard UTF-8 does not allow this form, so iconv cannot serve as the judge here.
  const std::string surrogates = "\xED\xA0\xBD\xED\xB8\x80";
  EXPECT_EQ(Hex(Encode(u"\U0001F600", TNL_ENCODING_UTF8)), Hex(surrogates));
  EXPECT_EQ(Hex(Decode(surrogates, TNL_ENCODING_UTF8)), Hex(u"\U0001F600"));
}

// UTF-8 of every character of the basic plane matches the machine's, both
// ways.
TEST(JapaneseText, UTF8MatchesIconvOverTheBasicPlane) {
  std::u16string text;
  for (int value = 1; value <= 0xFFFF; ++value) {
    // Lone surrogates are left out because iconv refuses them, and Convert gives nothing at all
    // when any part of the input is refused.
    if (value < 0xD800 || value > 0xDFFF) text.push_back(static_cast<char16_t>(value));
  }
  Iconv to_utf8("UTF-8", "UTF-16LE");
  ASSERT_TRUE(to_utf8.ok());
  const auto expected = IconvEncode(to_utf8, text);
  ASSERT_TRUE(expected.has_value());
  const std::string bytes = Encode(text, TNL_ENCODING_UTF8);
  // The strings are compared inside EXPECT_TRUE so that a failure does not print tens of thousands
  // of characters.
  EXPECT_TRUE(bytes == *expected);
  EXPECT_TRUE(Decode(*expected, TNL_ENCODING_UTF8) == text);
}

// Every character of the table, with ASCII between, survives a round trip in
// each encoding.
TEST(JapaneseText, EveryTableCharacterRoundTrips) {
  std::u16string text = u"ASCII line\r\n";
  for (int code = 0x80; code <= 0xFFFF; ++code) {
    const int32_t value = tnlJISToUnicode(static_cast<uint16_t>(code));
    if (value == -1) continue;
    text.push_back(static_cast<char16_t>(value));
    // ASCII strewn between the characters makes ISO-2022-JP close its two-byte run and open a new
    // one at many places, not just once for the whole text.
    if (code % 61 == 0) text += u" x\n";
  }
  // Counts through the encoding numbers 0 to 4 and so relies on UTF-16 having the highest.
  for (int32_t encoding = 0; encoding <= TNL_ENCODING_UTF16; ++encoding) {
    SCOPED_TRACE(encoding);
    const std::u16string back = Decode(Encode(text, encoding), encoding);
    // Must stop the test on a mismatch, as the loop below indexes both strings by the size of one.
    ASSERT_EQ(back.size(), text.size());
    for (size_t index = 0; index < text.size(); ++index) {
      ASSERT_EQ(back[index], text[index]) << "at " << index;
    }
  }
}

// For JIS X 0208 text outside the fixed cells, our EUC-JP, ISO-2022-JP and
// Shift-JIS bytes are the machine's, and we read the machine's bytes back.
TEST(JapaneseText, JISX0208TextMatchesIconv) {
  Iconv euc("UTF-16LE", "EUC-JP");
  ASSERT_TRUE(euc.ok());
  std::u16string text = u"吾輩は猫である。名前はまだ無い。\r\n<tag attr=\"値\"/>\n";
  for (int row = 0x21; row <= 0x74; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      // In these cells our character may differ from iconv's, and the encoded bytes could then
      // differ too.
      if (IsFixedCell(row << 8 | cell)) continue;
      if (const auto character = IconvDecode(euc, Bytes({row | 0x80, cell | 0x80}))) text += *character;
    }
    // Brings the text back to ASCII after each row, so that ISO-2022-JP has to switch modes once
    // per row and ends in ASCII.
    text += u"row end\n";
  }
  struct Peer {
    int32_t encoding;
    const char* name;
  };
  // UTF-16LE is named with its byte order so that iconv writes no byte order mark, which our bytes
  // do not have.
  const Peer peers[] = {{TNL_ENCODING_EUC_JP, "EUC-JP"},
                        {TNL_ENCODING_ISO2022JP, "ISO-2022-JP"},
                        {TNL_ENCODING_UTF8, "UTF-8"},
                        {TNL_ENCODING_UTF16, "UTF-16LE"}};
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    Iconv encode(peer.name, "UTF-16LE");
    ASSERT_TRUE(encode.ok());
    const auto expected = IconvEncode(encode, text);
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(Encode(text, peer.encoding) == *expected);
    EXPECT_TRUE(Decode(*expected, peer.encoding) == text);
  }
  // Shift-JIS on the sentence only: iconv's Shift-JIS maps a few cells apart
  // from its EUC-JP.
  const std::u16string sentence = text.substr(0, text.find(u"/>") + 3);
  Iconv to_sjis("SHIFT_JIS", "UTF-16LE");
  ASSERT_TRUE(to_sjis.ok());
  const auto expected = IconvEncode(to_sjis, sentence);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(Hex(Encode(sentence, TNL_ENCODING_SHIFT_JIS)), Hex(*expected));
}

// Valid numbers run from 0 to 4, so -1 and 5 are the nearest bad ones on either side. On failure
// the target must stay as it was, although a successful call replaces it.
TEST(JapaneseText, BadEncodingNumberLeavesTheTarget) {
  const char* expected = base::AnsiLiteral(u8"不正な文字エンコーディングが指定されました。");
  std::u16string wide = u"kept";
  std::string narrow = "kept";
  for (int32_t encoding : {-1, 5, 100}) {
    EXPECT_STREQ(tnlDecodeText(wide, "abc", encoding), expected);
    EXPECT_STREQ(tnlEncodeText(narrow, u"abc", encoding), expected);
  }
  EXPECT_TRUE(wide == u"kept");
  EXPECT_EQ(narrow, "kept");
  // The message is code page 932 text.
  char16_t back[64] = {};
  // The message has 22 characters; with length -1 this function counts the terminator as well,
  // hence 23. tnlShiftJISToUnicode below leaves it out of its count.
  EXPECT_EQ(tnlAnsiToWide(expected, -1, back, 64), 23);
  EXPECT_TRUE(std::u16string(back) == u"不正な文字エンコーディングが指定されました。");
}

// ---------------------------------------------------------------- buffers

TEST(ShiftJISBuffers, CountsAndStopsAtTheCapacity) {
  // Counting, then converting into exactly that much room.
  const char* bytes = "A\x82\xA0\xB1";
  // A null target with no room asks for the size: one unit each for A, the pair 82 A0 and the
  // single byte B1.
  EXPECT_EQ(tnlShiftJISToUnicode(bytes, -1, nullptr, 0), 3);
  // The filler shows whether a unit past the given capacity was written.
  char16_t units[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
  EXPECT_EQ(tnlShiftJISToUnicode(bytes, -1, units, 2), 2);
  EXPECT_EQ(Hex(std::u16string_view(units, 3)), Hex(u"A\u3042\uEEEE"));

  // A lead byte before the terminator pairs with nothing past it.
  ExactBytes cut(std::string_view("\x82", 2));
  // The bytes are 82 00: the lead byte meets the terminator, which must end the text and not be
  // taken as a trail. Taking it would run the search for the end out of the buffer.
  EXPECT_EQ(tnlShiftJISToUnicode(cut.data(), -1, units, 4), 1);
  EXPECT_EQ(units[0], u'?');
  ExactBytes last("A\x82");
  // Here no terminator follows, so the length alone has to keep the lead byte from reaching past
  // the end.
  EXPECT_EQ(tnlShiftJISToUnicode(last.data(), 2, units, 4), 2);
  EXPECT_EQ(Hex(std::u16string_view(units, 2)), Hex(u"A?"));

  // Encoding never writes half a pair: with one byte of room left the pair
  // is not begun.
  const char16_t text[] = u"A\u3042B";
  // One byte for A, two for the pair and one for B.
  EXPECT_EQ(tnlUnicodeToShiftJIS(text, -1, nullptr, 0), 4);
  char out[5] = {'#', '#', '#', '#', '#'};
  // Conversion stops at the pair that does not fit. It does not go on to B, which would fit in the
  // byte left over, so the output is always an unbroken beginning of the text.
  EXPECT_EQ(tnlUnicodeToShiftJIS(text, 3, out, 2), 1);
  EXPECT_EQ(Hex(std::string_view(out, 3)), Hex("A##"));
  EXPECT_EQ(tnlUnicodeToShiftJIS(text, 3, out, 3), 3);
  EXPECT_EQ(Hex(std::string_view(out, 4)), Hex("A\x82\xA0#"));
  EXPECT_EQ(tnlUnicodeToShiftJIS(text, 3, out, 4), 4);
  EXPECT_EQ(Hex(std::string_view(out, 5)), Hex("A\x82\xA0\x42#"));
}

// ---------------------------------------------------------------- names

TEST(EncodingNames, LookupIgnoresASCIICase) {
  struct Case {
    const char* name;
    int32_t encoding;
  };
  // Unknown, empty and null names all give 0, the number of Shift-JIS, so a caller cannot tell a
  // failed lookup from that encoding. Names must match in full: a missing hyphen or a space at the
  // end is enough to miss.
  const Case cases[] = {
      {"shift_jis", 0}, {"Shift_JIS", 0}, {"UTF-8", 1},   {"utf-8", 1}, {"ISO-2022-JP", 2},
      {"EUC-JP", 3},    {"euc-jp", 3},    {"UTF-16", 4},  {"utf8", 0},  {"utf-8 ", 0},
      {"utf-", 0},      {"", 0},          {"unknown", 0}, {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tnlEncodingFromName(c.name), c.encoding) << (c.name ? c.name : "null");
    // Null is asked through the narrow overload alone, since strlen below needs a string.
    if (c.name == nullptr) continue;
    std::u16string wide(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(tnlEncodingFromName(wide.c_str()), c.encoding) << c.name;
  }
  // A wide unit that folds to a letter only when cut to a byte is no letter.
  EXPECT_EQ(tnlEncodingFromName(u"utf\u012D8"), 0);
  // U+012D cut to its low byte is 0x2D, the hyphen, so a lookup that narrowed its units first
  // would see UTF-16 here and answer 4.
  EXPECT_EQ(tnlEncodingFromName(u"UTF\u012D16"), 0);
}

// UTF-16 is found by name but has no name to give back, so callers must expect null even for a
// valid number. Handing that null to tnlEncodingFromName gives 0, not 4.
TEST(EncodingNames, NamesOfTheFirstFourOnly) {
  EXPECT_STREQ(tnlEncodingName(0), "shift_jis");
  EXPECT_STREQ(tnlEncodingName(1), "utf-8");
  EXPECT_STREQ(tnlEncodingName(2), "iso-2022-jp");
  EXPECT_STREQ(tnlEncodingName(3), "euc-jp");
  EXPECT_EQ(tnlEncodingName(4), nullptr);
  EXPECT_EQ(tnlEncodingName(5), nullptr);
  EXPECT_EQ(tnlEncodingName(-1), nullptr);
}

}  // namespace
