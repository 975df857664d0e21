/*
 * Checks an EVSReal as the left side of operators, comparisons and assignment, then its script
 * methods, its stored form and its interface table. The larger tests walk a table of cases in
 * which a Maker builds the argument inside the loop, so each row gets a fresh object. Errors are
 * compared as text, where "<null>" means success. Ownership follows the outcome: an operand of
 * Operate or Move passes to the target when the call succeeds and stays with the test when it
 * fails, while Compare leaves its right side with the test.
 */
#include <cmath>
#include <functional>
#include <numbers>

#include "base/memory_file.h"
#include "value_fixture.h"

namespace script_test {
namespace {


using RealTest = LibraryTest;

TEST_F(RealTest, OperatorsAndConversions) {
  const std::string undefined = Ansi(u8"定義されていない Real 型の演算です。");
  // An empty error marks a row that must succeed. Operands are converted to a real first: the
  // string "10H" is read as hexadecimal 16, so 1.0 + 16 gives 17.0. Division by zero is no error
  // and gives an infinity with the sign of the left side.
  struct Case {
    double left;
    int32_t code;
    Maker source;
    double expected;
    std::string error;
  } cases[] = {
      {1.0, kVSOperatorDivide, Real(0.0), INFINITY, ""},
      {-1.0, kVSOperatorDivide, Int(0), -INFINITY, ""},
      {2.5, kVSOperatorSubtract, Str(u"0.5"), 2.0, ""},
      {1.5, kVSOperatorMultiply, Int(4), 6.0, ""},
      {1.0, kVSOperatorAdd, Str(u"10H"), 17.0, ""},
      {1.0, kVSOperatorModulo, Real(1.0), 1.0, undefined},
      {1.0, kVSOperatorAnd, Int(1), 1.0, undefined},
  };
  for (const Case& c : cases) {
    EVSReal target(c.left);
    EVSObject* source = c.source();
    const std::string error = Text(target.Operate(&context, c.code, source));
    if (c.error.empty()) {
      EXPECT_EQ(error, "<null>");
    } else {
      EXPECT_EQ(error, c.error);
      // The failed call did not take the source, so it has to be freed here.
      delete source;
    }
    // This also runs after a failure: a refused operator must leave the left value as it was.
    EXPECT_EQ(target.GetValue(), c.expected) << c.left << " op " << c.code;
  }
  EVSReal target(1.0);
  ETestContainer other;
  // A stack object can be passed only because this call fails and does not take it over.
  EXPECT_EQ(Text(target.Operate(&context, kVSOperatorAdd, &other)), Ansi(u8"定義されていない Real 型への変換操作です。"));
  EVSReference unbound;
  EXPECT_EQ(Text(target.Operate(&context, kVSOperatorAdd, &unbound)), Ansi(u8"代入元のオブジェクトが存在しません。"));
  EXPECT_EQ(Text(target.Move(&context, &other)), Ansi(u8"定義されていない Real 型への代入操作です。"));
  ASSERT_EQ(Text(target.Move(&context, new EVSInteger(3))), "<null>");
  EXPECT_EQ(target.GetValue(), 3.0);
}

TEST_F(RealTest, UnaryAndCompare) {
  EVSReal value(2.0);
  EXPECT_EQ(Text(value.UnaryOperate(&context, kVSUnaryMinus)), "<null>");
  EXPECT_EQ(value.GetValue(), -2.0);
  for (int32_t code : {kVSUnaryNot, kVSUnaryLogicalNot}) {
    EXPECT_EQ(Text(value.UnaryOperate(&context, code)), Ansi(u8"定義されていない Real 型の単項演算子です。"));
  }
  // Comparisons answer -1 for true and 0 for false. NaN is unequal even to itself, and the unknown
  // code 9 reports no error and leaves the result untouched.
  struct Case {
    double left;
    int32_t code;
    Maker right;
    int32_t expected;
  } cases[] = {
      {3.0, kVSCompareEqual, Int(3), -1},      {3.0, kVSCompareNotEqual, Int(3), 0},
      {0.5, kVSCompareLess, Str(u"0.75"), -1}, {NAN, kVSCompareEqual, Real(NAN), 0},
      {NAN, kVSCompareNotEqual, Real(NAN), -1}, {2.0, kVSCompareGreaterEqual, Real(2.0), -1},
      {2.0, 9, Real(2.0), 55},
  };
  for (const Case& c : cases) {
    EVSReal left(c.left);
    EVSObject* right = c.right();
    // 55 is neither -1 nor 0, so a result that was not written shows up.
    int32_t result = 55;
    EXPECT_EQ(Text(left.Compare(&context, &result, c.code, right)), "<null>");
    EXPECT_EQ(result, c.expected) << c.left << " cmp " << c.code;
    delete right;
  }
}

TEST_F(RealTest, MethodsThroughTheMethodIndex) {
  // Pi multiplies the value by pi. Log takes an optional base and is otherwise natural. ATan with
  // an argument uses both signs to find the quadrant: 1.0 and -1.0 give three quarters of pi, not
  // minus one quarter.
  struct Case {
    const char16_t* method;
    double value;
    Maker argument;  // null: none
    double expected;
  } cases[] = {
      {u"Pi", 2.0, nullptr, 6.28318530718},
      {u"Abs", -1.5, nullptr, 1.5},
      {u"Log", 100.0, Int(10), 2.0},
      {u"Log", std::numbers::e, nullptr, 1.0},
      {u"Power", 2.0, Int(10), 1024.0},
      {u"Sqrt", 2.0, nullptr, std::sqrt(2.0)},
      {u"Sin", 0.5, nullptr, std::sin(0.5)},
      {u"Cos", 0.5, nullptr, std::cos(0.5)},
      {u"Tan", 0.5, nullptr, std::tan(0.5)},
      {u"ASin", 0.5, nullptr, std::asin(0.5)},
      {u"ACos", 0.5, nullptr, std::acos(0.5)},
      {u"ATan", 1.0, Real(-1.0), 0.75 * std::numbers::pi},
      {u"ATan", 1.0, nullptr, 0.25 * std::numbers::pi},
  };
  for (const Case& c : cases) {
    EVSReal self(c.value);
    CallResult call = c.argument ? CallMethod(context, &self, c.method, {c.argument()})
                                 : CallMethod(context, &self, c.method);
    EXPECT_EQ(call.error, "<null>");
    // The tolerance has to cover the rounded literal for Pi, which is about 4e-13 away from two
    // pi. The label takes the first two characters, so a method name needs at least two.
    EXPECT_NEAR(RealOf(call.result), c.expected, 1e-12) << std::string(c.method, c.method + 2);
    EXPECT_EQ(self.GetValue(), c.value);
    delete call.result;
  }
  EVSReal self(-1.0);
  CallResult call = CallMethod(context, &self, u"Sqrt");
  EXPECT_TRUE(std::isnan(RealOf(call.result)));  // domain errors come back as they are
  delete call.result;
  call = CallMethod(context, &self, u"Power");
  EXPECT_EQ(call.error, Ansi(u8"関数の引数の数が一致しません。"));
  // Method arguments are stricter than operands: a string is converted by Operate but refused
  // here.
  call = CallMethod(context, &self, u"Power", {new EVSString(u"2")});
  EXPECT_EQ(call.error, Ansi(u8"実数型引数に不正な型のオブジェクトが渡されました。"));
  call = CallMethod(context, &self, u"Round");
  EXPECT_EQ(call.error, Ansi(u8"定義されていないメンバ関数を呼び出しています。"));
}

TEST_F(RealTest, SaveLoadAndInterface) {
  EMemoryFile file;
  file.Create(0);
  EVSReal saved(-0.1);
  ASSERT_EQ(Text(saved.Save(file, &context)), "<null>");
  ASSERT_EQ(file.GetLength(), 8u);
  // Save left the position at the end, so Load needs the rewind. The second Load below fails
  // because the eight bytes are already used up.
  file.Seek(0, 0);
  EVSReal loaded;
  ASSERT_EQ(Text(loaded.Load(file, &context)), "<null>");
  EXPECT_EQ(loaded.GetValue(), -0.1);
  EXPECT_EQ(Text(loaded.Load(file, &context)), Ansi(u8"実数値の読み込みに失敗しました。"));
  auto* table = static_cast<EVSReal::EVS_REAL_INTERFACE*>(loaded.QueryInterface(u"EVS_Real_Interface"));
  ASSERT_NE(table, nullptr);
  // The table's functions take the table itself as first argument and act on the object it came
  // from.
  table->SetReal(table, 4.25);
  EXPECT_EQ(loaded.GetValue(), 4.25);
  EXPECT_EQ(table->GetReal(table), 4.25);
}

}  // namespace
}  // namespace script_test
