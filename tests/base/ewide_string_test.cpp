/*
 * Checks a UTF-16 string class by comparing its contents, and often its capacity and buffer
 * pointer, with fixed values. Contents go through one helper that reads by length, so units after
 * a zero count too. Several tests tell an empty string that owns a buffer from one that has none.
 * Two free comparison functions are tested beside the class's own.
 */
#include "base/ewide_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

std::u16string Units(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

TEST(EWideString, Construction) {
  EWideString none;
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_EQ(none.GetCapacity(), 0u);

  EWideString one(u'x');
  EXPECT_EQ(Units(one), u"x");
  EXPECT_EQ(one.GetCapacity(), 15u);
  EWideString zero(u'\0');  // one unit, and it is zero
  EXPECT_EQ(zero.GetLength(), 1u);

  EWideString text(u"abcdef");
  EXPECT_EQ(Units(text), u"abcdef");
  // The capacities expected for copied text fit length + length / 2 + 1: six units give 6 + 3 + 1
  // = 10.
  EXPECT_EQ(text.GetCapacity(), 10u);
  EXPECT_NE(EWideString(u"").GetData(), nullptr);
  EXPECT_EQ(EWideString(static_cast<const char16_t*>(nullptr)).GetData(), nullptr);

  EXPECT_EQ(Units(EWideString(u"abcdef", 4)), u"abcd");
  // A count of -1 has the text measured up to its zero, while the explicit count of 3 below keeps
  // the zero in the middle.
  EXPECT_EQ(Units(EWideString(u"abc", -1)), u"abc");
  EXPECT_EQ(Units(EWideString(u"a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(EWideString(u"abc", 0).GetData(), nullptr);  // an empty result has no buffer
  EXPECT_EQ(EWideString(u"", -1).GetData(), nullptr);

  EWideString copy(text);
  EXPECT_EQ(Units(copy), u"abcdef");
  EXPECT_EQ(copy.GetCapacity(), 7u);  // length + 1

  EXPECT_STREQ(text.GetClassName(), "EWideString");
  EXPECT_EQ(text.IsKindOf("EString"), 0);
}

TEST(EWideString, FromNarrowText) {
  EXPECT_EQ(Units(EWideString("abc")), u"abc");
  EXPECT_EQ(Units(EWideString("abcdef", 2)), u"ab");
  EWideString from_null(static_cast<const char*>(nullptr));
  ASSERT_NE(from_null.GetData(), nullptr);
  EXPECT_EQ(from_null.GetCapacity(), 1u);
  EXPECT_EQ(from_null.GetLength(), 0u);

  EWideString s(u"old");
  s.AssignNarrow("new text");
  EXPECT_EQ(Units(s), u"new text");
  s.AssignNarrow(nullptr);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_NE(s.GetData(), nullptr);
}

TEST(EWideString, NumberTexts) {
  // The argument type picks the format: int gives decimal, unsigned gives upper-case hex, and
  // double keeps the point even for a whole number. An integer's width includes the sign, so -42
  // in 5 becomes -0042.
  struct Case {
    EWideString text;
    const char16_t* expected;
  } cases[] = {
      {EWideString(-42, 5), u"-0042"},      {EWideString(-42, 0), u"-42"},
      {EWideString(0x1Fu, 4), u"001F"},     {EWideString(0x1Fu, 0), u"1F"},
      {EWideString(2.6, 0), u"2.6"},        {EWideString(3.0, 0), u"3."},
      {EWideString(-0.5, 1), u"-0.5"},      {EWideString(1e10, 0), u"10000000000."},
  };
  for (const auto& c : cases) EXPECT_EQ(Units(c.text), c.expected);
}

TEST(EWideString, AssignmentAndGrowth) {
  EWideString s(u"text");
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_NE(s.GetData(), nullptr);
  s = u"xy";
  EXPECT_EQ(s.GetCapacity(), 4u);
  s = EWideString();
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_NE(s.GetData(), nullptr);

  EWideString growing(u"abc");  // capacity 5
  growing.AppendChar(u'd');
  EXPECT_EQ(growing.GetCapacity(), 5u);
  growing.AppendChar(u'e');  // the length reaches the capacity
  EXPECT_EQ(growing.GetCapacity(), 8u);
  growing.Append(EWideString(u"fgh"));
  EXPECT_EQ(Units(growing), u"abcdefgh");
  EXPECT_EQ(growing.GetCapacity(), 13u);

  EWideString sum = EWideString(u"ab") + u"cde";
  EXPECT_EQ(Units(sum), u"abcde");
  EXPECT_EQ(sum.GetCapacity(), 5u);
  EXPECT_EQ(Units(u"<" + EWideString(u"x") + EWideString(u">")), u"<x>");
  EXPECT_EQ((EWideString() + static_cast<const char16_t*>(nullptr)).GetData(), nullptr);
}

TEST(EWideString, AppendFromItself) {
  EWideString s(u"abcdefgh");
  // Each pass doubles the string, from 8 units to 16, 32, 64 and 128. Growth must not invalidate
  // the source while it is still being read.
  for (int i = 0; i < 4; ++i) s.Append(s);
  EXPECT_EQ(s.GetLength(), 128u);
  EXPECT_EQ(Units(s.Right(9)), u"habcdefgh");
  EWideString tail(u"0123456789");
  // The source lies inside the buffer being assigned to, so it must be copied before that buffer
  // is overwritten or released.
  tail = tail.GetText() + 6;
  EXPECT_EQ(Units(tail), u"6789");
}

TEST(EWideString, LeftRightMiddle) {
  EWideString s(u"abcdef");
  // A negative count takes the rest and a negative start means 0. INT_MAX would overflow if it
  // were simply added to the start.
  struct Case {
    EWideString part;
    const char16_t* expected;
  } cases[] = {
      {s.Left(2), u"ab"},          {s.Left(100), u"abcdef"},     {s.Left(-1), u"abcdef"},
      {s.Right(3), u"def"},        {s.Right(-2), u"abcdef"},     {s.Middle(1, 2), u"bc"},
      {s.Middle(3, -1), u"def"},   {s.Middle(3, INT_MAX), u"def"}, {s.Middle(6, 1), u""},
      {s.Middle(-2, 3), u"abc"},   {EWideString().Right(2), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Units(c.part), c.expected);
  // A negative count stops at the first zero unit, not at the stored length of 3.
  EXPECT_EQ(Units(EWideString(u"a\0b", 3).Left(-1)), u"a");
}

TEST(EWideString, FindAndCompare) {
  EWideString s(u"abcabc");
  EXPECT_EQ(s.Find(u'b'), 1);
  EXPECT_EQ(s.Find(u'b', 2), 4);
  EXPECT_EQ(s.Find(u'a', 6), -1);
  EXPECT_EQ(s.Find(u'z'), -1);

  EWideString none;
  // The result is the difference of the first unlike units, with the end counting as zero: ab
  // against abc gives 0 - 'c'. Null text compares as empty.
  struct Case {
    EWideString string;
    const char16_t* text;
    int expected;
  } cases[] = {
      {EWideString(u"abc"), u"abd", -1},
      {EWideString(u"ab"), u"abc", -'c'},
      {EWideString(u"\xFF21"), u"a", 0xFF21 - 'a'},  // code units are unsigned
      {EWideString(u""), nullptr, 0},
      {none, nullptr, 0},
      {none, u"a", -'a'},
      {EWideString(u"b"), nullptr, 'b'},
  };
  for (const auto& c : cases) EXPECT_EQ(c.string.Compare(c.text), c.expected);
}

TEST(EWideString, FreeComparisons) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
    // Folding goes to upper case, so ab against abc gives -'C'. Null against non-empty text gives
    // plain -1 or 1, not a unit difference.
    int expected_no_case;
  } cases[] = {
      {nullptr, u"", 0, 0},
      {nullptr, u"a", -1, -1},
      {u"a", nullptr, 1, 1},
      {u"abc", u"abd", -1, -1},
      {u"ab", u"abc", -'c', -'C'},
      {u"Key", u"kEY", 'K' - 'k', 0},
      {u"\x00E4", u"\x00C4", 0xE4 - 0xC4, 0xE4 - 0xC4},  // only a to z fold
      {u"\xFF21", u"a", 0xFF21 - 'a', 0xFF21 - 'A'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tnlCompareWideString(c.a, c.b), c.expected);
    EXPECT_EQ(tnlCompareWideStringNoCase(c.a, c.b), c.expected_no_case);
  }
}

}  // namespace
