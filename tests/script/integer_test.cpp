/*
 * Exercises the 64-bit integer value of the script engine by calling EVSInteger directly, mostly
 * through tables of cases with literal results. A call that returns an error has it turned into
 * text by Text, where "<null>" means success, so the loops check the error first and the stored
 * value next. Results depend on the mask given at construction, which is applied after
 * assignments, operators and methods alike. Ownership matters as much as the numbers: operands are
 * made fresh with new, and who deletes them depends on the call and on whether it succeeded.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "value_fixture.h"

namespace script_test {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Bit 63 plus the low 7 bits: a signed mask keeps the sign and the value bits. A negative result
// has the bits between filled with ones, so -200, whose low 7 bits are 56, becomes 56 - 128 = -72.
constexpr int64_t kInt8 = static_cast<int64_t>(0x800000000000007FULL);
// Without bit 63 the mask is unsigned, so a negative number turns positive: -1 becomes 255.
constexpr int64_t kUint8 = 0xFF;
constexpr int64_t kInt32 = static_cast<int64_t>(0x800000007FFFFFFFULL);


using IntegerTest = LibraryTest;

// Narrowing wraps and does not clamp: 200 in kInt8 gives 200 - 128 = 72, and 0x80000000 in kInt32
// gives 0 because its low 31 bits are clear and it is positive.
TEST_F(IntegerTest, MaskKeepsTheDeclaredWidth) {
  struct Case {
    int64_t mask, stored, expected;
  } cases[] = {
      {kInt8, 200, 72},         {kInt8, -200, -72},       {kUint8, 300, 44},         {kUint8, -1, 255},
      {kInt32, 0x80000000, 0},  {kInt32, -1, -1},         {0xFFFF, 0x12345, 0x2345}, {-1, kMin, kMin},
  };
  for (const Case& c : cases) {
    EVSInteger target(0, c.mask);
    // The new object is not deleted here: a successful Move takes it over.
    EXPECT_EQ(Text(target.Move(&context, new EVSInteger(c.stored))), "<null>");
    EXPECT_EQ(target.GetValue(), c.expected) << c.stored;
  }
}

// Arithmetic wraps in 64 bits before the mask is applied: 250 + 10 = 260 is stored as 4 under
// kUint8. Division truncates toward zero and the remainder takes the sign of the left side. kMin
// divided by -1 would overflow in plain C++, so the operator has to give kMin and remainder 0
// itself. Logical results are -1 for true, which kUint8 turns into 255.
TEST_F(IntegerTest, BinaryOperatorsThroughOperate) {
  const std::string zero_division = Ansi(u8"零除算エラー。\n");
  struct Case {
    int64_t left, mask;
    int32_t code;
    // A string operand is converted first, so "1FH" counts as 31, while "abc" counts as 0 and
    // fails as a divisor. In the logical operators a string is true when it is not empty, so "0"
    // is true.
    Maker source;
    int64_t expected;
    std::string error;  // empty: success
  } cases[] = {
      {100, kInt8, kVSOperatorAdd, Int(100), 72, ""},
      {250, kUint8, kVSOperatorAdd, Int(10), 4, ""},
      {kMax, -1, kVSOperatorAdd, Int(1), kMin, ""},
      {kMin, -1, kVSOperatorSubtract, Int(1), kMax, ""},
      {kMin, -1, kVSOperatorMultiply, Int(-1), kMin, ""},
      {7, -1, kVSOperatorDivide, Int(-2), -3, ""},
      {7, -1, kVSOperatorModulo, Int(-2), 1, ""},
      {-7, -1, kVSOperatorModulo, Int(2), -1, ""},
      {kMin, -1, kVSOperatorDivide, Int(-1), kMin, ""},
      {kMin, -1, kVSOperatorModulo, Int(-1), 0, ""},
      {5, -1, kVSOperatorDivide, Int(0), 5, zero_division},
      {5, -1, kVSOperatorModulo, Int(0), 5, zero_division},
      {5, -1, kVSOperatorDivide, Str(u"abc"), 5, zero_division},
      {12, -1, kVSOperatorAnd, Int(10), 8, ""},
      {12, -1, kVSOperatorOr, Int(3), 15, ""},
      {12, -1, kVSOperatorXor, Int(10), 6, ""},
      {1, -1, kVSOperatorLogicalAnd, Str(u""), 0, ""},
      {1, -1, kVSOperatorLogicalAnd, Str(u"0"), -1, ""},
      {0, -1, kVSOperatorLogicalOr, Int(0), 0, ""},
      {0, -1, kVSOperatorLogicalOr, Int(3), -1, ""},
      {1, kUint8, kVSOperatorLogicalAnd, Int(1), 255, ""},
      {10, -1, kVSOperatorAdd, Str(u"1FH"), 41, ""},
      {10, -1, kVSOperatorSubtract, Str(u"-3"), 13, ""},
      {10, -1, 10, Int(1), 10, Ansi(u8"未定義の二項演算子です。")},
  };
  for (const Case& c : cases) {
    EVSInteger target(c.left, c.mask);
    // The object is made inside the loop because a successful Operate consumes it; one made in the
    // table could not be deleted correctly for both outcomes.
    EVSObject* source = c.source();
    const std::string error = Text(target.Operate(&context, c.code, source));
    if (c.error.empty()) {
      EXPECT_EQ(error, "<null>") << c.left << " op " << c.code;
    } else {
      EXPECT_EQ(error, c.error) << c.left << " op " << c.code;
      delete source;  // a failed operation leaves the source with the caller
    }
    // Checked for failures too: a refused operation must leave the left value as it was, such as 5
    // after a division by zero.
    EXPECT_EQ(target.GetValue(), c.expected) << c.left << " op " << c.code;
    // Between integers the answer is written into the target itself; a separate result object
    // appears only when the type changes, as with a real.
    EXPECT_EQ(target.GetResultObject(), nullptr);
  }
}

TEST_F(IntegerTest, WithARealTheResultIsAReal) {
  EVSInteger target(3);
  ASSERT_EQ(Text(target.Operate(&context, kVSOperatorAdd, new EVSReal(0.5))), "<null>");
  // Taking the result passes it to the caller, who must delete it. The target keeps its 3, since
  // 3.5 lives in the new object.
  EVSObject* result = target.TakeResultObject();
  EXPECT_DOUBLE_EQ(RealOf(result), 3.5);
  EXPECT_EQ(target.GetValue(), 3);
  delete result;
  // A real refusing the operator leaves nothing behind.
  EVSReal* source = new EVSReal(2.0);
  EXPECT_EQ(Text(target.Operate(&context, kVSOperatorModulo, source)), Ansi(u8"定義されていない Real 型の演算です。"));
  EXPECT_EQ(target.GetResultObject(), nullptr);
  delete source;
}

// Reals round to the nearest integer with ties going to the even one, so 2.5 gives 2 and 3.5 gives
// 4. NaN and reals outside the 64-bit range all give kMin. Strings follow their suffix, H for 16,
// B for 2 and O for 8, and text that is no number gives 0.
TEST_F(IntegerTest, AssignmentConversions) {
  struct Case {
    Maker source;
    int64_t expected;
  } cases[] = {
      {Real(2.5), 2},     {Real(3.5), 4},      {Real(-2.5), -2},           {Str(u"10H"), 16},
      {Str(u"101B"), 5},  {Str(u"17O"), 15},   {Str(u"nothing"), 0},      {Real(1e300), kMin},
      {Real(NAN), kMin},  {Real(-9.3e18), kMin}, {Real(-9223372036854775808.0), kMin}, {Real(9.2e18), 9200000000000000000},
  };
  for (const Case& c : cases) {
    EVSInteger target(77);
    EXPECT_EQ(Text(target.Move(&context, c.source())), "<null>");
    EXPECT_EQ(target.GetValue(), c.expected);
  }
  EVSInteger target(5);
  // This source and the container below live on the stack, so a failing Move must not delete what
  // it was given.
  EVSReference unbound;
  EXPECT_EQ(Text(target.Move(&context, &unbound)), Ansi(u8"代入元オブジェクトが存在しません。"));
  ETestContainer other;
  EXPECT_EQ(Text(target.Move(&context, &other)), Ansi(u8"定義されていない Integer 型への代入操作です。"));
  EXPECT_EQ(target.GetValue(), 5);
}

// The mask applies here too: the complement of 0 is -1, stored as 255 under kUint8. Negating kMin
// wraps back to kMin.
TEST_F(IntegerTest, UnaryOperators) {
  struct Case {
    int64_t value, mask;
    int32_t code;
    int64_t expected;
  } cases[] = {
      {5, -1, kVSUnaryPlus, 5},  {5, -1, kVSUnaryMinus, -5},     {kMin, -1, kVSUnaryMinus, kMin},
      {0, -1, kVSUnaryNot, -1},  {0, kUint8, kVSUnaryNot, 255}, {0, -1, kVSUnaryLogicalNot, -1},
      {9, -1, kVSUnaryLogicalNot, 0},
  };
  for (const Case& c : cases) {
    EVSInteger target(c.value, c.mask);
    EXPECT_EQ(Text(target.UnaryOperate(&context, c.code)), "<null>");
    EXPECT_EQ(target.GetValue(), c.expected);
  }
  EVSInteger target(1);
  EXPECT_EQ(Text(target.UnaryOperate(&context, 4)), Ansi(u8"Integer 型に未定義の単項演算子です。"));
}

// True is -1 and false is 0. The kMin and kMax pair rules out comparing by the sign of a
// difference, since kMin - kMax wraps to 1.
TEST_F(IntegerTest, Comparisons) {
  struct Case {
    int64_t left;
    int32_t code;
    Maker right;
    int32_t expected;
  } cases[] = {
      {1, kVSCompareEqual, Str(u"1H"), -1},       {1, kVSCompareNotEqual, Int(1), 0},
      {-1, kVSCompareLess, Int(0), -1},           {3, kVSCompareEqual, Real(3.0), -1},
      {3, kVSCompareLess, Real(3.5), -1},         {3, kVSCompareGreaterEqual, Real(3.5), 0},
      {2, kVSCompareLessEqual, Int(2), -1},       {2, kVSCompareGreater, Int(2), 0},
      {kMin, kVSCompareLess, Int(kMax), -1},      {2, 6, Int(2), 123},
  };
  for (const Case& c : cases) {
    EVSInteger left(c.left);
    EVSObject* right = c.right();
    // The preset shows whether Compare wrote anything: code 6 reports success yet leaves the 123
    // in place.
    int32_t result = 123;
    EXPECT_EQ(Text(left.Compare(&context, &result, c.code, right)), "<null>");
    EXPECT_EQ(result, c.expected) << c.left << " cmp " << c.code;
    // Unlike Operate, a successful Compare leaves its right operand with the caller.
    delete right;
  }
  EVSInteger left(1);
  ETestContainer other;
  int32_t result = 0;
  EXPECT_EQ(Text(left.Compare(&context, &result, kVSCompareEqual, &other)),
            Ansi(u8"定義されていない Integer 型への変換です。"));
}

// Abs and TestBit only report; the bit, shift and rotate methods also store their result in the
// object. A count is cut to 8 bits, so -1 acts as 255. Bits and shifts from 64 up run off the end,
// leaving 0, or -1 for a negative right shift, whereas rotations take the count modulo 64, so 65
// turns by 1.
TEST_F(IntegerTest, MethodsThroughTheMethodIndex) {
  struct Case {
    const char16_t* method;
    int64_t value;
    // Braced aggregate initialization keeps the list's backing array alive as long as the table; a
    // list assigned later from a temporary would dangle.
    std::initializer_list<int64_t> arguments;
    int64_t expected_result;
    int64_t expected_value;  // the value afterwards
  } cases[] = {
      {u"Abs", -5, {}, 5, -5},
      {u"Abs", kMin, {}, kMin, kMin},
      {u"TestBit", 4, {2}, -1, 4},
      {u"TestBit", -1, {64}, 0, -1},
      {u"TestBit", -1, {-1}, 0, -1},
      {u"SetBit", 0, {63}, kMin, kMin},
      {u"SetBit", 0, {64}, 0, 0},
      {u"SetBit", 0, {255}, 0, 0},
      {u"SetBit", 0, {256}, 1, 1},  // only the low 8 bits of a count are used
      {u"ResetBit", 7, {1}, 5, 5},
      {u"ShiftLeft", 1, {63}, kMin, kMin},
      {u"ShiftLeft", 1, {64}, 0, 0},
      {u"ShiftLeft", 1, {-1}, 0, 0},
      {u"ShiftRight", -8, {2}, -2, -2},
      {u"ShiftRight", -8, {64}, -1, -1},
      {u"ShiftRight", 8, {200}, 0, 0},
      {u"RotateLeft", kMin + 1, {1}, 3, 3},
      {u"RotateLeft", -2, {0}, -2, -2},
      {u"RotateLeft", -2, {64}, -2, -2},
      {u"RotateRight", 3, {1}, kMin + 1, kMin + 1},
      {u"RotateRight", 1, {65}, kMin, kMin},
  };
  for (const Case& c : cases) {
    EVSInteger self(c.value);
    CallResult call;
    if (c.arguments.size() == 0) {
      call = CallMethod(context, &self, c.method);
    } else {
      // Only the first argument is passed on, so a case with two would silently lose the second.
      call = CallMethod(context, &self, c.method, {new EVSInteger(*c.arguments.begin())});
    }
    // Takes the first three units as the label, so a method name in the table needs at least
    // three.
    EXPECT_EQ(call.error, "<null>") << std::string(c.method, c.method + 3);
    EXPECT_EQ(IntegerOf(call.result), c.expected_result) << c.value;
    EXPECT_EQ(self.GetValue(), c.expected_value) << c.value;
    delete call.result;
  }
}

TEST_F(IntegerTest, MethodsMaskAndCountArguments) {
  EVSInteger narrow(0, kUint8);
  CallResult call = CallMethod(context, &narrow, u"SetBit", {new EVSInteger(8)});
  EXPECT_EQ(narrow.GetValue(), 0);  // bit 8 is outside an 8-bit unsigned value
  delete call.result;
  call = CallMethod(context, &narrow, u"SetBit", {new EVSReal(2.5)});  // a real count is rounded: 2
  EXPECT_EQ(narrow.GetValue(), 4);
  delete call.result;
  EVSInteger self(1);
  call = CallMethod(context, &self, u"TestBit");
  EXPECT_EQ(call.error, Ansi(u8"関数の引数の数が一致しません。"));
  EXPECT_EQ(call.result, nullptr);
  call = CallMethod(context, &self, u"Format", {new EVSInteger(1), new EVSInteger(1), new EVSInteger(1)});
  EXPECT_EQ(call.error, Ansi(u8"関数の引数の数が一致しません。"));
  // Arguments are stricter than assignment: Move converts a string, but a count given as a string
  // is refused.
  call = CallMethod(context, &self, u"ShiftLeft", {new EVSString(u"1")});
  EXPECT_EQ(call.error, Ansi(u8"整数型引数に不正な型のオブジェクトが渡されました。"));
  // Method names are case sensitive.
  call = CallMethod(context, &self, u"shiftleft");
  EXPECT_EQ(call.error, Ansi(u8"定義されていないメンバ関数を呼び出しています。"));
  EVSArgumentArray arguments;
  EXPECT_EQ(Text(self.CallMemberFunction(&context, 10, arguments)), Ansi(u8"不正なメンバ関数を呼び出そうとしました。"));
}

// The sign of the radix picks the reading: 16 shows the raw 64 bits, so -1 is sixteen F digits,
// while -16 writes a minus and the magnitude. Radix 0 is signed decimal, and 40 yields "?". A
// width pads with zeros or keeps the last digits, so 12345 at width 2 is "45".
TEST_F(IntegerTest, FormatAndChar) {
  struct Case {
    int64_t value;
    int32_t radix, width;
    std::u16string expected;
  } cases[] = {
      {255, 16, 0, u"FF"},     {255, 16, 4, u"00FF"},   {-42, 0, 5, u"-0042"},  {12345, 0, 2, u"45"},
      {10, 40, 0, u"?"},       {-255, -16, 0, u"-FF"},  {0, 0, 0, u"0"},        {kMin, 0, 0, u"-9223372036854775808"},
      {-1, 2, 0, std::u16string(64, u'1')},             {-1, 16, 0, u"FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    EVSInteger self(c.value);
    CallResult call = CallMethod(context, &self, u"Format", {new EVSInteger(c.radix), new EVSInteger(c.width)});
    EXPECT_EQ(call.error, "<null>");
    EXPECT_EQ(StringOf(call.result), c.expected) << c.value;
    delete call.result;
  }
  // Only the low 16 bits make the character: 0x10041 becomes 0x41, "A".
  EVSInteger letter(0x10041);
  CallResult call = CallMethod(context, &letter, u"Char");
  EXPECT_EQ(StringOf(call.result), u"A");
  delete call.result;
  EVSInteger zero(0);
  call = CallMethod(context, &zero, u"Char");
  // Zero gives a string of length one holding a null unit, not an empty string, so the expected
  // value is built with a count.
  EXPECT_EQ(StringOf(call.result), std::u16string(1, u'\0'));
  delete call.result;
}

// Decimal text has a path of its own; it must give what plain digit
// arithmetic gives, for the signed radixes and radix 10 unsigned, with
// widths that pad, cut and leave the sign on the first unit.
TEST_F(IntegerTest, DecimalFormatMatchesPlainDigits) {
  const auto plain = [](int64_t value, bool is_signed, int32_t width) {
    const bool minus = is_signed && value < 0;
    // Negating after the cast to unsigned gives kMin its magnitude 2^63; negating the signed value
    // would overflow.
    const uint64_t number = minus ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(number);
    // Widths outside 1 to 256 count as no width, so the number comes out at its natural length.
    if (width >= 1 && width <= 256) {
      const auto size = static_cast<size_t>(width);
      digits = digits.size() >= size ? digits.substr(digits.size() - size) : std::string(size - digits.size(), '0') + digits;
      // The minus replaces the first digit after sizing, so the width never grows: -42 at width 5
      // goes from 00042 to -0042, and -999 at width 3 becomes "-99".
      if (minus) digits[0] = '-';
    } else if (minus) {
      digits.insert(digits.begin(), '-');
    }
    return std::u16string(digits.begin(), digits.end());
  };
  // Every digit count, odd and even (digits go two at a time), at its
  // first and last number and a number inside; magnitudes on both sides
  // of 2^32, where decimal digits change from 32-bit to 64-bit division.
  std::vector<int64_t> values = {0,  1,   -1,    9,          10,          -10,         99,   100,  -999, 1000,
                                 kMin, kMax, kMin + 1, 4294967295, -4294967295, 4294967296, -4294967296,
                                 999999999999999999, 1000000000000000000, static_cast<int64_t>(10000000000000000000ULL)};
  int64_t power = 1;
  // Stops at 19 digits, where power is 10^18; another step would overflow int64_t. Twenty digits
  // are still reached through negative values read as unsigned in radix 10.
  for (int digits = 2; digits <= 19; ++digits) {
    power *= 10;
    for (const int64_t value : {power - 1, power, power + power / 3 + 7}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  // 19 to 21 surround the longest decimal texts, 256 is the last width honored, and 257 and -5 are
  // ignored.
  const int32_t widths[] = {0, 1, 2, 3, 19, 20, 21, 256, 257, -5};
  struct Radix {
    int32_t radix;
    bool is_signed;
  } radixes[] = {{0, true}, {1, true}, {-1, true}, {-10, true}, {10, false}};
  for (const Radix& r : radixes) {
    for (int64_t value : values) {
      for (int32_t width : widths) {
        const std::u16string expected = plain(value, r.is_signed, width);
        char16_t units[script::kFormatIntegerUnits];
        // The buffer is read by the returned length alone, without relying on a terminator.
        const int32_t length = script::FormatIntegerUnits(value, r.radix, width, units);
        ASSERT_EQ(std::u16string(units, static_cast<size_t>(length)), expected)
            << value << " radix " << r.radix << " width " << width;
        const EWideString text = script::FormatInteger(value, r.radix, width);
        EXPECT_EQ(std::u16string(text.GetText(), text.GetLength()), expected);
        EVSInteger self(value);
        CallResult call = CallMethod(context, &self, u"Format", {new EVSInteger(r.radix), new EVSInteger(width)});
        EXPECT_EQ(call.error, "<null>");
        EXPECT_EQ(StringOf(call.result), expected) << value << " radix " << r.radix << " width " << width;
        delete call.result;
      }
    }
  }
}

// Dumps switch from decimal to hexadecimal past a magnitude of 65536, with a leading 0 and a
// trailing H.
TEST_F(IntegerTest, DumpSaveLoadAndInterface) {
  struct Case {
    int64_t value;
    std::string text;
  } cases[] = {{65536, "65536"}, {-65536, "-65536"}, {65537, "010001H"}, {-65537, "0FFFFFFFFFFFEFFFFH"}};
  for (const Case& c : cases) {
    EStreamBuffer buffer;
    EVSInteger(c.value).DumpObject(buffer, 0, &context);
    std::string text(buffer.GetLength(), '\0');
    buffer.Read(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(text, c.text);
  }
  EMemoryFile file;
  file.Create(0);
  EVSInteger saved(-3, kInt8);
  ASSERT_EQ(Text(saved.Save(file, &context)), "<null>");
  // Value and mask, 8 bytes each; Load restores both.
  ASSERT_EQ(file.GetLength(), 16u);
  file.Seek(0, 0);
  EVSInteger loaded;
  ASSERT_EQ(Text(loaded.Load(file, &context)), "<null>");
  EXPECT_EQ(loaded.GetValue(), -3);
  EXPECT_EQ(loaded.GetMask(), kInt8);
  // The first Load left the position at the end of the 16 bytes, so a second finds nothing to
  // read.
  EXPECT_EQ(Text(loaded.Load(file, &context)), Ansi(u8"整数値の読み込みに失敗しました。"));

  auto* table = static_cast<EVSInteger::EVS_INTEGER_INTERFACE*>(loaded.QueryInterface(u"evs_integer_interface"));
  ASSERT_NE(table, nullptr);
  // The table is passed back as its own first argument. The 44 also shows that the mask from the
  // file survived the failed Load, since a full 64-bit mask would return 300.
  table->SetInteger64(table, 300);
  EXPECT_EQ(table->GetInteger64(table), 44);  // an Int8 keeps the low 7 bits and the sign
  table->SetInteger(table, -1);
  EXPECT_EQ(table->GetInteger(table), -1);
}

}  // namespace
}  // namespace script_test
