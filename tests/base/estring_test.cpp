/*
 * Checks EString and its free comparison functions against expected bytes, mostly through tables
 * of cases that one loop runs. Results are read through Bytes, which goes by the stored length, so
 * a zero inside a text counts like another character. Two subclasses set the inherited buffer
 * fields themselves: one lends a text with capacity 0, the other allocates its own buffers and
 * counts the resizes. Many expected values pin exact capacities, so a change of the growth rule
 * shows here even when the text stays right. Bytes from 0x80 in the cases test that a double-byte
 * character is treated as one unit.
 */
#include "base/estring.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The string's bytes, embedded zeros included.
std::string Bytes(const EString& s) { return std::string(s.GetText(), s.GetLength()); }

// A string over text it does not own (capacity 0).
class EBorrowedString : public EString {
 public:
  // The text must end in a zero, since its length is measured here, and must outlive the string,
  // since only the pointer is kept.
  explicit EBorrowedString(char* text) {
    m_buffer = text;
    m_length = static_cast<uint32_t>(std::strlen(text));
    m_capacity = 0;
  }
};

// Keeps its text with new[]/delete[], as a string on another heap does; any
// buffer handled behind its back by the global heap shows as an
// allocation mismatch under the address sanitizer.
class EArenaString : public EString {
 public:
  using EString::operator=;
  // The buffer has to go here: once this destructor ends, a virtual call reaches the base version,
  // which does not know how this class allocates. FreeString leaves a null pointer and capacity 0
  // for the base destructor to find.
  ~EArenaString() override { EArenaString::FreeString(); }
  bool SetBufferSize(uint32_t n) override {
    // Capacity 0 marks a buffer that is not owned, so an allocated one must report at least 1 or
    // it would never be deleted.
    if (n == 0) n = 1;
    // One byte beyond the capacity holds the terminator, even when the text fills all n places.
    char* buffer = new char[n + 1];
    // A smaller buffer cuts the text: length 11 and n = 5 keep 5 bytes. A larger one keeps the
    // length as it is.
    uint32_t kept = std::min(m_length, n);
    if (m_buffer != nullptr) std::memcpy(buffer, m_buffer, kept);
    buffer[kept] = 0;
    // This comes after the copy, which still reads the old buffer. A lent text (capacity 0) is
    // only let go, not deleted.
    if (m_capacity != 0) delete[] m_buffer;
    m_buffer = buffer;
    m_length = kept;
    m_capacity = n;
    ++resizes;
    return true;
  }
  // Resetting the capacity makes a second call harmless, which matters because the destructor
  // calls this again after an explicit FreeString.
  void FreeString() override {
    if (m_capacity != 0) delete[] m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
  }
  // Grows by one with each SetBufferSize call, so a test can tell that the base class went through
  // the override.
  int resizes = 0;
};

// ---------------------------------------------------------------------------
// Number texts

TEST(EString, IntegerAndHexTexts) {
  // The second constructor argument is a field width that includes the sign: -42 in 5 places gives
  // "-0042". A field too narrow keeps the sign and the last digits, so 2 places give "-2" and 1
  // place only "-". Zero or a negative width writes the number in full. Unsigned arguments select
  // the hexadecimal form.
  struct Case {
    EString text;
    const char* expected;
  } cases[] = {
      {EString(-42, 5), "-0042"},
      {EString(-42, 2), "-2"},
      {EString(-42, 0), "-42"},
      {EString(-42, 1), "-"},
      {EString(0, 0), "0"},
      {EString(7, 3), "007"},
      {EString(12345, 3), "345"},
      {EString(INT_MIN, 0), "-2147483648"},
      {EString(INT_MAX, -4), "2147483647"},
      {EString(0x1Fu, 0), "1F"},
      {EString(0x1Fu, 4), "001F"},
      {EString(0xABCDEF12u, 2), "12"},
      {EString(0u, 0), "0"},
      {EString(0xFFFFFFFFu, 0), "FFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(c.text), c.expected);
    EXPECT_GE(c.text.GetCapacity(), 32u) << c.expected;
  }
}

TEST(EString, WideNumberFieldsGetRoomOfTheirOwn) {
  // A width above the usual 32 bytes must enlarge the buffer: the sign, 38 zeros and the 5 fill
  // exactly 40 places.
  EString decimal(-5, 40);
  EXPECT_EQ(Bytes(decimal), "-" + std::string(38, '0') + "5");
  EXPECT_GE(decimal.GetCapacity(), 40u);
  EString hex(0xBEEFu, 36);
  EXPECT_EQ(Bytes(hex), std::string(32, '0') + "BEEF");
}

TEST(EString, SixtyFourBitHex) {
  EString s("some longer text that is replaced");
  s.SetHexNumber(0x123456789ABCDEF0ull, 0);
  EXPECT_EQ(Bytes(s), "123456789ABCDEF0");
  // The 64-bit setter pads to 16 digits at most, so width 20 adds nothing here, while the 32-bit
  // constructor above does pad to 36.
  s.SetHexNumber(0x123456789ABCDEF0ull, 20);
  EXPECT_EQ(Bytes(s), "123456789ABCDEF0");
  s.SetHexNumber(0xFFull, 4);
  EXPECT_EQ(Bytes(s), "00FF");
  s.SetHexNumber(0x123456789ABCDEF0ull, 3);
  EXPECT_EQ(Bytes(s), "EF0");
}

TEST(EString, FixedPointTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // With digits 0 the fraction is as long as needed, up to nine digits, and trailing zeros are
  // dropped but the point stays: 3.0 gives "3.". A positive count fixes the number of fraction
  // digits. NaN and the infinities give "0.0" whatever the count.
  struct Case {
    double value;
    int32_t digits;
    const char* expected;
  } cases[] = {
      {2.6, 0, "2.6"},
      {3.0, 0, "3."},
      {3.0, 2, "3.00"},
      {-0.5, 1, "-0.5"},
      {0.0, 0, "0."},
      {0.125, 0, "0.125"},
      {1.0 / 3.0, 0, "0.333333333"},
      {0.96, 1, "1.0"},     // rounding carries into the integer part
      {-0.04, 1, "-0.0"},   // the sign is written before rounding
      {2.675, 2, "2.67"},   // 2.675 is just below itself in binary
      {1.5, 30, "1.500000000000000000"},  // at most 18 fraction digits
      {9200000000.0, 0, "9200000000."},   // still fits the 64-bit form
      {9300000000.0, 0, "9300000000."},   // no longer fits; same shape
      {1e10, 0, "10000000000."},
      {1e10, 2, "10000000000.00"},
      {-12345678901.5, 1, "-12345678901.5"},
      {nan, 0, "0.0"},
      {infinity, 3, "0.0"},
      {-infinity, 3, "0.0"},
  };
  for (const auto& c : cases) {
    EString text(c.value, c.digits);
    EXPECT_EQ(Bytes(text), c.expected) << c.value << " with " << c.digits;
    EXPECT_GE(text.GetCapacity(), 32u);
  }
}

TEST(EString, LargeRealsKeepEveryDigitAndReadBack) {
  // These values lie beyond the range where nine fraction digits fit a signed 64-bit integer: 1e10
  // times 10^9 is 1e19, above about 9.22e18.
  const double cases[] = {1e10, -9.3e9, 123456789012.25, 9.223372036854775807e18, 1e19, 1e300,
                          std::numeric_limits<double>::max()};
  for (double value : cases) {
    for (int32_t digits : {0, 3}) {
      EString text;
      text.SetRealNumber(value, digits);
      std::string bytes = Bytes(text);
      EXPECT_EQ(bytes.find_first_of("eE"), std::string::npos) << bytes;
      // Exact equality is meant: the decimal text must lead strtod back to the same double, not
      // just to a near one.
      EXPECT_EQ(std::strtod(bytes.c_str(), nullptr), value) << bytes;
    }
  }
  EString largest(std::numeric_limits<double>::max(), 0);
  EXPECT_EQ(largest.GetLength(), 310u);  // 309 digits and the point
}

TEST(EString, ToInteger) {
  // Without a digit the result is INT_MIN, which is also the start value. An even radix shifts it
  // out of 32 bits at the first digit, but radix 3 does not: INT_MIN * 3 + 1 wraps to INT_MIN + 1,
  // and the next digit gives INT_MIN + 5. A letter that is no hexadecimal digit, as x in " - 12x",
  // ends the number without an error, while a digit too large for the radix, as 9 in radix 8,
  // reports one.
  struct Case {
    const char* text;
    int32_t radix;
    bool allow_sign;
    int32_t expected;
    bool error;
  } cases[] = {
      {" - 12x", 10, true, -12, false},
      {"", 10, true, INT_MIN, true},
      {"19", 8, true, 1, true},
      {"FF", 16, true, 255, false},
      {"ff", 16, true, 255, false},
      {"101", 2, true, 5, false},
      {"1 2\t3", 10, true, 123, false},  // blanks are skipped between digits too
      {"+7", 10, true, 7, false},
      {"-5", 10, false, INT_MIN, true},  // a sign that is not allowed ends the text
      {"--1", 10, true, INT_MIN, true},
      {"4294967296", 10, true, 0, false},   // wraps in 32 bits
      {"12abc", 10, true, 12, true},        // a is a digit beyond the radix
      {"12", 3, true, INT_MIN + 5, false},  // an odd radix keeps the start value
      {"   ", 10, true, INT_MIN, true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected flag, so the check fails if ToInteger leaves it
    // unwritten.
    bool error = !c.error;
    EXPECT_EQ(EString(c.text).ToInteger(c.radix, c.allow_sign, &error), c.expected) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_EQ(EString().ToInteger(10, true, nullptr), INT_MIN);
  // A zero byte inside the length is passed over like a blank. The literal is split because "\02"
  // would be read as one octal escape.
  EXPECT_EQ(EString("1\0" "2", 3).ToInteger(), 12);
}

// ---------------------------------------------------------------------------
// Construction, growth and assignment

TEST(EString, EmptyStringsAndBuffers) {
  // A string without buffer has null data, yet GetText still returns a readable empty text. An
  // empty literal differs from it: it allocates a buffer of capacity 1.
  EString none;
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_EQ(none.GetCapacity(), 0u);
  EXPECT_STREQ(none.GetText(), "");
  EString null_text(static_cast<const char*>(nullptr));
  EXPECT_EQ(null_text.GetData(), nullptr);
  EString empty("");
  ASSERT_NE(empty.GetData(), nullptr);
  EXPECT_EQ(empty.GetCapacity(), 1u);
  // A count of 0 allocates nothing, while a negative count takes the text up to its zero.
  EXPECT_EQ(EString("abc", 0).GetData(), nullptr);
  EXPECT_EQ(Bytes(EString("abcdef", 3)), "abc");
  EXPECT_EQ(Bytes(EString("abc", -1)), "abc");

  EString s("text");
  s = static_cast<const char*>(nullptr);  // empties, keeps the buffer
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_NE(s.GetData(), nullptr);
  s = "text";
  s = none;  // an empty string only terminates
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_NE(s.GetData(), nullptr);
}

TEST(EString, GrowthRule) {
  // The rule is length + length / 2 + 1. Growth starts when the length reaches the capacity: the
  // tenth character makes it 10 + 5 + 1 = 16.
  EString s("abcdef");
  EXPECT_EQ(s.GetCapacity(), 10u);  // 6 + 3 + 1
  s.Append("ghi");
  EXPECT_EQ(s.GetCapacity(), 10u);
  s.Append("j");  // the length reaches the capacity
  EXPECT_EQ(s.GetCapacity(), 16u);
  EXPECT_EQ(Bytes(s), "abcdefghij");

  // Assigning a plain text can also shrink the buffer, here from 16 to 2 + 1 + 1 = 4.
  s = "xy";  // a plain text always resizes by the rule
  EXPECT_EQ(s.GetCapacity(), 4u);
  EString copy;
  copy = EString("a longer text");
  EXPECT_EQ(copy.GetCapacity(), 14u);  // length + 1

  // A sum gets no spare room. Later tests add "" to a string to obtain a buffer of exactly its
  // length.
  EString sum = EString("abc") + "defg";
  EXPECT_EQ(Bytes(sum), "abcdefg");
  EXPECT_EQ(sum.GetCapacity(), 7u);  // exactly its length
  EXPECT_EQ(Bytes("<" + EString("x") + ">"), "<x>");
  EXPECT_EQ((EString() + EString()).GetData(), nullptr);
  EXPECT_EQ(Bytes(EString("a") + static_cast<const char*>(nullptr)), "a");
}

TEST(EString, EmbeddedZerosTravelByLength) {
  EString s("a\0b", 3);
  EXPECT_EQ(s.GetLength(), 3u);
  EXPECT_EQ(Bytes(s.Left(-1)), "a");  // a negative count stops at the first zero
  EXPECT_EQ(Bytes(s.Left(10)), std::string("a\0b", 3));
  EXPECT_EQ(Bytes(s.Right(2)), std::string("\0b", 2));
  EXPECT_EQ(Bytes(s.Middle(1, -1)), std::string("\0b", 2));
  EXPECT_EQ(s.Find('b'), 2);
  EXPECT_EQ(s.Find("b"), 2);
  EXPECT_EQ(Bytes(EString(s)), std::string("a\0b", 3));
  EXPECT_EQ(Bytes(s + s), std::string("a\0ba\0b", 6));
  EXPECT_EQ(s.GetAt(2), 'b');
  // Reading at the length itself gives 0 rather than a stored character.
  EXPECT_EQ(s.GetAt(3), 0);
  EString appended("x");
  appended.Append(s.GetText());  // a text ends at its zero
  EXPECT_EQ(Bytes(appended), "xa");
}

TEST(EString, AppendOfAStringKeepsItsZeros) {
  const EString tail("a\0b", 3);
  EString s("x");
  s.Append(tail);
  EXPECT_EQ(Bytes(s), std::string("xa\0b", 4));
  // Growing may move the buffer that is also the source, so the old bytes must survive until they
  // are copied. The text of 4 bytes becomes 8.
  s.Append(s);  // from its own buffer
  EXPECT_EQ(Bytes(s), std::string("xa\0bxa\0b", 8));
  s.Append(EString());
  EXPECT_EQ(s.GetLength(), 8u);
}

TEST(EString, Repeat) {
  // A negative count reverses the order of the characters and then repeats: "ab" with -2 gives
  // "ba" twice. The last case would need 2 * 0x40000000 = 2^31 bytes, one more than INT_MAX, and
  // gives an empty string.
  struct Case {
    std::string text;
    int32_t count;
    std::string repeated;
  } cases[] = {
      {"ab", 3, "ababab"},
      {"ab", -2, "baba"},
      {"ab", 0, ""},
      {"", 5, ""},
      {"a\x95\x5C", -2, "\x95\x5C" "a" "\x95\x5C" "a"},  // a double-byte character stays whole
      {"ab", 0x40000000, ""},                               // longer than a string holds
  };
  for (const Case& c : cases) {
    const EString text(c.text.c_str(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(Bytes(text.Repeat(c.count)), c.repeated) << c.text << " " << c.count;
    EXPECT_EQ(Bytes(text), c.text);  // the text itself is unchanged
  }
}

TEST(EString, AppendAndAssignFromItsOwnText) {
  EString s("abcdefgh");
  // Each round doubles the text, 8 to 16, 32, 64 and 128, with a source pointer into the very
  // buffer that has to grow.
  for (int i = 0; i < 4; ++i) s.Append(s.GetText());
  EXPECT_EQ(s.GetLength(), 128u);
  EXPECT_EQ(Bytes(s.Left(16)), "abcdefghabcdefgh");

  EString tail("0123456789");
  tail.Append(tail.GetText() + 7);
  EXPECT_EQ(Bytes(tail), "0123456789789");
  // Source and target overlap here: from offset 8 of "0123456789789" the text "89789" remains.
  tail = tail.GetText() + 8;  // assignment from a suffix of itself
  EXPECT_EQ(Bytes(tail), "89789");
  tail = tail.GetText();
  EXPECT_EQ(Bytes(tail), "89789");
  EString& same = tail;
  tail = same;
  EXPECT_EQ(Bytes(tail), "89789");
}

TEST(EString, WideConversion) {
  EString s(u"abc");
  EXPECT_EQ(Bytes(s), "abc");
  EXPECT_EQ(s.GetCapacity(), 5u);
  EXPECT_EQ(Bytes(EString(u"abcdef", 3)), "abc");
  // Unlike the narrow constructor, which leaves a null text without buffer, the wide one
  // allocates.
  EString from_null(static_cast<const char16_t*>(nullptr));
  ASSERT_NE(from_null.GetData(), nullptr);  // an owned, empty buffer
  EXPECT_EQ(from_null.GetCapacity(), 1u);
  EXPECT_EQ(from_null.GetLength(), 0u);
  s.AssignWide(u"xy");
  EXPECT_EQ(Bytes(s), "xy");
  s.AssignWide(nullptr);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_NE(s.GetData(), nullptr);
}

TEST(EString, ClassNames) {
  EString s;
  EXPECT_STREQ(s.GetClassName(), "EString");
  EXPECT_EQ(s.IsKindOf("EString"), 1);
  EXPECT_EQ(s.IsKindOf("TNLObject"), 1);
  // A name outside the class's own line gives null instead of a pointer.
  EXPECT_EQ(s.DynamicCast("EWideString"), nullptr);
  EGenericString<char> generic;
  EXPECT_STREQ(generic.GetClassName(), "TNLObject");
}

// ---------------------------------------------------------------------------
// Buffers that are not owned, and buffers on another heap

TEST(EString, BorrowedBufferIsNeverWritten) {
  // The blocks share this array, and each string is destroyed at the end of its block, so the last
  // check also covers what the destructors do to it.
  char text[] = "hello world";
  {
    EBorrowedString s(text);
    ASSERT_TRUE(s.SetBufferSize(5));
    EXPECT_EQ(s.GetCapacity(), 5u);
    EXPECT_NE(s.GetData(), text);
    EXPECT_EQ(Bytes(s), "hello");  // the length follows the shorter buffer
  }
  {
    EBorrowedString s(text);
    ASSERT_TRUE(s.SetBufferSize(20));
    EXPECT_EQ(Bytes(s), "hello world");
    EXPECT_EQ(s.GetCapacity(), 20u);
  }
  {
    EBorrowedString s(text);
    // The first change has to move the text into an owned buffer; the later calls then work on
    // that copy. "HELLO WORLD" reversed is "DLROW OLLEH".
    s.MakeUpper();
    s.TrimRight();
    s.Reverse();
    s.Append("!");
    EXPECT_EQ(Bytes(s), "DLROW OLLEH!");
  }
  {
    EBorrowedString s(text);
    // Asking for no room at all must still give an owned buffer, because the caller may write
    // through the pointer.
    char* buffer = s.GetBuffer(0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer, text);
    s.FreeString();
  }
  EXPECT_STREQ(text, "hello world");
}

TEST(EString, GetBufferAndReleaseBuffer) {
  EString s;
  char* buffer = s.GetBuffer(8);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(s.GetCapacity(), 8u);
  // The literal has 7 characters and its terminator, 8 bytes in all. ReleaseBuffer(-1) then
  // measures up to the first zero, which gives "abc".
  std::memcpy(buffer, "abc\0xyz", 8);
  s.ReleaseBuffer(-1);
  EXPECT_EQ(Bytes(s), "abc");
  s.ReleaseBuffer(2);
  EXPECT_EQ(Bytes(s), "ab");
  buffer = s.GetBuffer(4);  // room enough already
  EXPECT_EQ(s.GetCapacity(), 8u);
  std::memset(buffer, 'z', 8);
  // With 8 bytes of z and no zero among them, the length falls back to capacity - 1 = 7. An
  // explicit length that is too large, as 100 below, is limited to the capacity of 8 instead.
  s.ReleaseBuffer(-1);  // no zero within the capacity
  EXPECT_EQ(Bytes(s), "zzzzzzz");
  s.ReleaseBuffer(100);
  EXPECT_EQ(s.GetLength(), 8u);
  EXPECT_TRUE(s.SetBufferSize(0));
  EXPECT_EQ(s.GetCapacity(), 1u);
  EXPECT_EQ(Bytes(s), "z");
}

TEST(EString, SubclassSeesEveryResize) {
  EArenaString s;
  // This works through the using declaration in the class: the implicit assignment operator of a
  // subclass hides those of its base.
  s = "a text kept by the subclass";
  s.Append(s.GetText());
  s.TrimRight();
  s.SetRealNumber(-2.5, 1);
  EXPECT_EQ(Bytes(s), "-2.5");
  s.SetHexNumber(0xABCu, 0);
  s.GetFileName();
  s.FreeString();
  s.GetFileExtension();  // a string without buffer gets one first
  EXPECT_EQ(s.GetCapacity(), 16u);
  // A lower bound, so that the test does not depend on which of the calls find enough room
  // already.
  EXPECT_GE(s.resizes, 3);
}

// ---------------------------------------------------------------------------
// Comparison and search

TEST(EString, Compare) {
  EString none;
  // The result is the difference of the first unequal characters, with the terminator as 0: "ab"
  // against "abc" gives 0 - 'c'. Null and a missing buffer both compare as empty. 0x81 is -127 as
  // a signed character and so sorts before 'a'.
  struct Case {
    EString string;
    const char* text;
    int expected;
  } cases[] = {
      {EString("abc"), "abd", -1},
      {EString("abd"), "abc", 1},
      {EString("ab"), "abc", -'c'},
      {EString(""), nullptr, 0},
      {none, nullptr, 0},
      {none, "", 0},
      {none, "a", -'a'},
      {EString("a"), nullptr, 'a'},
      {EString("\x81"), "a", -127 - 'a'},  // characters are signed here
      {EString("ABC"), "abc", 'A' - 'a'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.string.Compare(c.text), c.expected) << c.string.GetText() << " / " << (c.text ? c.text : "(null)");
  }
}

TEST(EString, CompareNoCase) {
  EString none;
  EXPECT_EQ(none.CompareNoCase(nullptr), 0);
  EXPECT_NE(none.CompareNoCase(""), 0);  // without a buffer only null is equal
  EXPECT_NE(none.CompareNoCase("a"), 0);
  EXPECT_EQ(EString("").CompareNoCase(nullptr), 0);
  EXPECT_NE(EString("x").CompareNoCase(nullptr), 0);
  EXPECT_EQ(EString("Hello").CompareNoCase("hELLO"), 0);
  EXPECT_LT(EString("abc").CompareNoCase("ABD"), 0);
  // '[' and '{' differ by 0x20, just as upper and lower case letters do, so folding by that bit
  // alone would make them equal. 0xE0 and 0xC0 below differ in the same way.
  EXPECT_NE(EString("[").CompareNoCase("{"), 0);         // only a to z fold
  EXPECT_NE(EString("\xE0").CompareNoCase("\xC0"), 0);   // bytes from 0x80 never fold
}

TEST(EString, FreeComparisons) {
  // These functions differ from the member Compare: null against a non-empty text gives -1 or 1,
  // not a character difference, and bytes count as unsigned. The variant without case folds to
  // upper case, hence -'C' where the other gives -'c'.
  struct Case {
    const char* a;
    const char* b;
    int expected;
    int expected_no_case;
  } cases[] = {
      {nullptr, "", 0, 0},
      {nullptr, nullptr, 0, 0},
      {nullptr, "a", -1, -1},
      {"a", nullptr, 1, 1},
      {"", nullptr, 0, 0},
      {"abc", "abd", -1, -1},
      {"ab", "abc", -'c', -'C'},
      {"\x81", "a", 0x81 - 'a', 0x81 - 'A'},  // unsigned bytes here
      {"Hello", "hELLO", 'H' - 'h', 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tnlCompareString(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
    EXPECT_EQ(tnlCompareStringNoCase(c.a, c.b), c.expected_no_case);
  }
}

TEST(EString, HexDigitValue) {
  // The last case would pass for '1' if the argument were cut to a byte; -1 is a value that
  // character input functions return at the end.
  struct Case {
    int character;
    int expected;
  } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
               {'g', -1}, {'G', -1}, {'/', -1}, {-1, -1}, {0x100 + '1', -1}};
  for (const auto& c : cases) EXPECT_EQ(tnlHexDigitValue(c.character), c.expected) << c.character;
}

TEST(EString, Find) {
  // 0x95 0x5C is one character whose second byte looks like a backslash.
  EString path("\x95\x5C\x5Cx");
  // The bytes are 95 5C 5C 78. The 5C at index 1 belongs to the double-byte character, so the
  // first real backslash is at 2.
  EXPECT_EQ(path.Find('\\'), 2);
  EXPECT_EQ(path.Find('\\', 3), -1);
  // A negative start searches from the beginning.
  EXPECT_EQ(path.Find('x', -5), 3);
  EString s("abcabc");
  EXPECT_EQ(s.Find("ca"), 2);
  EXPECT_EQ(s.Find("bc", 2), 4);
  EXPECT_EQ(s.Find("x"), -1);
  EXPECT_EQ(s.Find("a", 6), -1);
  // An empty text is found at the start position itself, whereas a null text is not found.
  EXPECT_EQ(s.Find("", 5), 5);
  EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(EString().Find('a'), -1);
}

TEST(EString, LeftRightMiddle) {
  EString s("abcdef");
  // Counts beyond the end are cut, and negative ones take everything. Middle(4, INT_MAX) guards
  // against computing start + count, which would overflow. A negative start moves to 0 without
  // shortening the count, so Middle(-3, 2) gives "ab".
  struct Case {
    EString part;
    const char* expected;
  } cases[] = {
      {s.Left(2), "ab"},          {s.Left(6), "abcdef"},      {s.Left(100), "abcdef"},
      {s.Left(-5), "abcdef"},     {s.Left(0), ""},            {s.Right(2), "ef"},
      {s.Right(100), "abcdef"},   {s.Right(-1), "abcdef"},    {s.Middle(2, 3), "cde"},
      {s.Middle(2, -1), "cdef"},  {s.Middle(2, -7), "cdef"},  {s.Middle(4, INT_MAX), "ef"},
      {s.Middle(6, 1), ""},       {s.Middle(INT_MAX, 1), ""}, {s.Middle(-3, 2), "ab"},
      {EString().Left(3), ""},    {EString().Middle(0, 3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(c.part), c.expected);
}

// ---------------------------------------------------------------------------
// In-place changes

TEST(EString, TrimAndCase) {
  // Trimming also removes control characters such as 0x01, but not 0x95, which is negative as a
  // signed character and would be lost in a signed comparison with the blank. A lone lead byte at
  // the end must be handled singly, because a step of two would pass the terminator.
  struct Case {
    void (EString::*change)();
    const char* text;
    const char* expected;
  } cases[] = {
      {&EString::TrimLeft, " \t\x01 ab ", "ab "},
      {&EString::TrimLeft, "   ", ""},
      {&EString::TrimRight, " ab \r\n", " ab"},
      {&EString::TrimRight, "ab\x95", "ab\x95"},
      {&EString::MakeUpper, "a\x82\x61z", "A\x82\x61Z"},  // the second byte 'a' stays
      {&EString::MakeLower, "A\x83\x41Z", "a\x83\x41z"},
      {&EString::MakeUpper, "abcdef\x95", "ABCDEF\x95"},  // a lead byte before the end
      {&EString::Reverse, "ab\x95\x5C" "c", "c\x95\x5C" "ba"},
      {&EString::Reverse, "abcdef\x95", "\x95" "fedcba"},
      {&EString::Reverse, "", ""},
  };
  for (const auto& c : cases) {
    // An exact-size buffer puts the terminator last, so a step past it
    // leaves the block.
    EString s = EString(c.text) + "";
    (s.*c.change)();
    EXPECT_EQ(Bytes(s), c.expected) << c.text;
  }
}

// ---------------------------------------------------------------------------
// File paths

TEST(EString, FilePathParts) {
  // The name starts after the last slash or backslash, and the extension after the last dot of
  // that name, so the dot in "dir.d/file" does not count. ".profile" is therefore all extension
  // with an empty title. A colon marks a drive only as the second character of the path: "x/c:y"
  // has none.
  struct Case {
    const char* path;
    const char* name;
    const char* extension;
    const char* title;
    const char* directory;
    const char* drive;
  } cases[] = {
      {"dir.d/file", "file", "", "file", "dir.d/", ""},
      {"a/b.txt", "b.txt", "txt", "b", "a/", ""},
      {"a/b.c.txt", "b.c.txt", "txt", "b.c", "a/", ""},
      {"c:/x", "x", "", "x", "c:/", "c:"},
      {"x/c:y", "c:y", "", "c:y", "x/", ""},
      {"a\\.profile", ".profile", "profile", "", "a\\", ""},
      {"dir/", "", "", "", "dir/", ""},
      {"plain", "plain", "", "plain", "", ""},
      {"d:", "d:", "", "d:", "", "d:"},
      // 0x95 0x5C is one character: its second byte is no separator.
      {"\x95\x5C", "\x95\x5C", "", "\x95\x5C", "", ""},
      {"C:\\\x95\x5C\\\x95\x5C.txt", "\x95\x5C.txt", "txt", "\x95\x5C", "C:\\\x95\x5C\\", "C:"},
      {"\x95\x5C.d\\name", "name", "", "name", "\x95\x5C.d\\", ""},
      {"x\\abcde\x95", "abcde\x95", "", "abcde\x95", "x\\", ""},
  };
  for (const auto& c : cases) {
    // Adding "" gives a buffer without spare room, so a lone lead byte at the end, as in the last
    // case, sits right before the terminator.
    EString path = EString(c.path) + "";
    EXPECT_STREQ(path.GetFileName(), c.name) << c.path;
    EXPECT_STREQ(path.GetFileExtension(), c.extension) << c.path;
    EXPECT_EQ(Bytes(path.GetFileTitle()), c.title) << c.path;
    EXPECT_EQ(Bytes(path.GetFileDirectory()), c.directory) << c.path;
    EXPECT_EQ(Bytes(path.GetFileDrive()), c.drive) << c.path;
  }
}

TEST(EString, PathPartsOfAStringWithoutBuffer) {
  EString none;
  // The returned pointer is the string's own buffer, so a string without one is given 16 bytes
  // first, although the call only asks for a name.
  const char* name = none.GetFileName();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(none.GetCapacity(), 16u);
  EXPECT_EQ(none.GetData(), name);
  EXPECT_EQ(EString().GetFileDirectory().GetLength(), 0u);
  EXPECT_EQ(Bytes(EString().GetFileTitle()), "");
}

TEST(EString, CombinePath) {
  // A null or empty name leaves the directory as it is. A name with a drive replaces it, and one
  // that starts with a separator keeps only the directory's drive, if it has one. Otherwise a
  // backslash is put between the two unless the directory is empty or already ends in a separator.
  struct Case {
    const char* directory;
    const char* name;
    const char* expected;
  } cases[] = {
      {"C:\\games", nullptr, "C:\\games"},
      {"C:\\games", "", "C:\\games"},
      {"C:\\games", "\\save\\a.dat", "C:\\save\\a.dat"},
      {"C:\\games", "/x", "C:/x"},
      {"games", "\\x", "\\x"},
      {"C:\\games", "D:\\x", "D:\\x"},
      {"C:\\games", "D:x", "D:x"},
      {"C:\\games", "sub/x:y", "C:\\games\\sub/x:y"},
      {"C:\\games", "a.txt", "C:\\games\\a.txt"},
      {"C:\\games\\", "a.txt", "C:\\games\\a.txt"},
      {"C:/games/", "a", "C:/games/a"},
      {"", "a.txt", "a.txt"},
      {"C:\\\x95\x5C", "a", "C:\\\x95\x5C\\a"},  // ends in a character, not a separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(EString(c.directory).CombinePath(c.name)), c.expected)
        << c.directory << " + " << (c.name ? c.name : "(null)");
  }
}

}  // namespace
