// The expression compiler: operator binding, operands, calls, names and
// their failures.

#include "compiler_fixture.h"

namespace compiler_test {
namespace {

using Code = std::vector<std::string>;

// Compiles one expression at a time and keeps the messages of the last compilation in last_errors
// and last_warnings, which each call of ExpressionCode overwrites.
class ExpressionTest : public CompilerTest {
 protected:
  // The code of one expression statement inside a function with the
  // parameters a, b and c (locals 0, 1 and 2), without the closing POP.
  Code ExpressionCode(const std::string& expression, const std::string& prelude = "") {
    // A new compiler and image for each expression keep messages, names and local numbers of one
    // case out of the next.
    TestCompiler unit;
    EVSExecutionImage program;
    // The expression stands on the line after the Function line, so line numbers in a test depend
    // on how many lines the prelude has.
    const std::string source = prelude + "Function f(Integer a, Integer b, Integer c)\n" + expression + "\nEndFunc";
    EVSSourceStream stream = Source(source);
    const intptr_t result = unit.CompileUnit(program, stream, "e.vs");
    // Copied before the result is looked at, so that a failed compilation leaves its messages for
    // the test although the compiler ends with this call.
    last_errors = unit.Errors();
    last_warnings = unit.Warnings();
    if (result != 0) return {"<failed>"};
    Code code = FunctionListing(program, u"f");
    // ENTER first; POP, LOAD 0 4 0 and RET 0 last.
    if (code.size() < 4) return {"<short>"};
    return Code(code.begin() + 1, code.end() - 3);
  }
  std::vector<std::string> last_errors;
  std::vector<std::string> last_warnings;
};

// The order of the instructions shows the binding. In "not a + b" the UN 2 comes after BIN 0, so
// the word takes the whole sum, while in "-a * b" the UN 1 comes before the second operand is even
// loaded. "a := b := 1" loads both targets, then the value, and stores twice, so assignment groups
// to the right; "a - b - c" subtracts before loading c and groups to the left.
TEST_F(ExpressionTest, OperatorsBindAsTheTableSays) {
  struct Case {
    const char* expression;
    Code code;
  } cases[] = {
      {"a := b := 1", {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 0 4 1", "STORE 255", "STORE 255"}},
      {"a - b - c", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 1", "LOAD 1 4 2", "BIN 1"}},
      {"not a + b", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 0", "UN 2"}},
      {"-a * b", {"LOAD 1 4 0", "UN 1", "LOAD 1 4 1", "BIN 2"}},
      {"a & b == c", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 5", "LOAD 1 4 2", "CMP 1"}},
      {"a or b xor c", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 6", "LOAD 1 4 2", "BIN 7"}},
      {"1 < 2 == 1", {"LOAD 0 4 1", "LOAD 0 4 2", "CMP 2", "LOAD 0 4 1", "CMP 1"}},
      {"a land b lor c", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 8", "LOAD 1 4 2", "BIN 9"}},
      {"a + b * c", {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 1 4 2", "BIN 2", "BIN 0"}},
      {"a MOD b % c", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 4", "LOAD 1 4 2", "BIN 4"}},
      {"a += b != c", {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 1 4 2", "CMP 0", "STORE 0"}},
      {"(a + b) * c", {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 0", "LOAD 1 4 2", "BIN 2"}},
      {"lnot a >= b", {"LOAD 1 4 0", "UN 3", "LOAD 1 4 1", "CMP 5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpressionCode(c.expression), c.code) << c.expression;
}

// What each operator token is, after an operand (position 0) and before
// one (1): tokens of one unit, longer ones and words, and none.
TEST_F(ExpressionTest, ParseOperatorDescribesEachToken) {
  using Kind = EVSCompiler::OperatorKind;
  constexpr int32_t kNone = -1;
  // The expected numbers are the operands seen in listings. For a binary operator code_a is the
  // BIN operand, so "*" gives BIN 2. For an assignment it is the STORE operand: "+=" gives STORE
  // 0, and the -1 of ":=" shows as 255 in one unsigned byte. For a unary operator code_b is the UN
  // operand, and compare is the CMP operand, as "<" gives CMP 2.
  struct Case {
    const char16_t* token;
    int32_t position;
    int32_t kind;  // kNone: no operator
    int32_t code_a, code_b, compare;
  } cases[] = {
      {u"+", 0, Kind::kBinary, 0, 0, 0},      {u"-", 0, Kind::kBinary, 1, 1, 0},
      {u"*", 0, Kind::kBinary, 2, 4, 0},      {u"/", 0, Kind::kBinary, 3, 4, 0},
      {u"%", 0, Kind::kBinary, 4, 4, 0},      {u"&", 0, Kind::kBinary, 5, 4, 0},
      {u"|", 0, Kind::kBinary, 6, 4, 0},      {u"^", 0, Kind::kBinary, 7, 4, 0},
      {u"<", 0, Kind::kComparison, 0, 0, 2},  {u">", 0, Kind::kComparison, 0, 0, 4},
      {u".", 0, Kind::kMember, 0, 0, 0},      {u"[", 0, Kind::kElement, 0, 0, 0},
      {u"~", 0, Kind::kUnary, 0, 2, 0},       {u"!", 0, Kind::kUnary, 0, 3, 0},
      {u":=", 0, Kind::kAssign, -1, 0, 0},    {u"+=", 0, Kind::kAssign, 0, 0, 0},
      {u"^=", 0, Kind::kAssign, 7, 0, 0},     {u"==", 0, Kind::kComparison, 0, 0, 1},
      {u"<=", 0, Kind::kComparison, 0, 0, 3}, {u"&&", 0, Kind::kBinary, 8, 4, 0},
      {u"MOD", 0, Kind::kBinary, 4, 4, 0},    {u"Lor", 0, Kind::kBinary, 9, 4, 0},
      {u"+", 1, Kind::kUnary, 0, 0, 0},       {u"-", 1, Kind::kUnary, 0, 1, 0},
      {u"NOT", 1, Kind::kUnary, 0, 2, 0},     {u"<", 1, Kind::kComparison, 0, 0, 2},
      {u".", 1, Kind::kMember, 0, 0, 0},      {u"*", 1, kNone, 0, 0, 0},
      {u":=", 1, kNone, 0, 0, 0},             {u")", 0, kNone, 0, 0, 0},
      {u",", 0, kNone, 0, 0, 0},              {u"a", 0, kNone, 0, 0, 0},
      {u"", 0, kNone, 0, 0, 0},               {u"\u3042", 0, kNone, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EVSCompiler::OperatorDescription description;
    // Filled with a value that no row expects, so a call that leaves the kind untouched fails the
    // checks below. A rejected token must set it to 0 as well as return a message.
    description.kind = 99;
    const char* message = compiler.ParseOperator(description, c.token, c.position);
    const std::string label = base::Utf16ToUtf8(c.token) + " at " + std::to_string(c.position);
    if (c.kind == kNone) {
      EXPECT_NE(message, nullptr) << label;
      EXPECT_EQ(description.kind, 0) << label;
      continue;
    }
    EXPECT_EQ(message, nullptr) << label;
    EXPECT_EQ(description.kind, c.kind) << label;
    EXPECT_EQ(description.code_a, c.code_a) << label;
    EXPECT_EQ(description.code_b, c.code_b) << label;
    EXPECT_EQ(description.compare, c.compare) << label;
  }
  // The list must still be empty here, since the count of two after the next loop includes
  // whatever came before.
  EXPECT_TRUE(compiler.Warnings().empty());
  // "=" is the assignment and warns each time it is read.
  for (int pass = 0; pass < 2; ++pass) {
    EVSCompiler::OperatorDescription description;
    EXPECT_EQ(compiler.ParseOperator(description, u"=", 0), nullptr);
    EXPECT_EQ(description.kind, EVSCompiler::kAssign);
    EXPECT_EQ(description.code_a, -1);
  }
  EXPECT_EQ(compiler.Warnings().size(), 2u);
}

// Chains whose operators a nested operand stops at (its level is too low
// there) and the call around it goes on with.
TEST_F(ExpressionTest, OperatorsANestedOperandStopsAtBindInTheCallAround) {
  // In the first chain the operand after "*" stops at "+", so a * b is finished with BIN 2 first.
  // The operand after "+" takes c * a with it, because "*" binds tighter, and stops at "-". The
  // sum is then closed with BIN 0, and the subtraction follows as BIN 1.
  struct Case {
    const char* expression;
    Code code;
  } cases[] = {
      {"a * b + c * a - b",
       {"LOAD 1 4 0", "LOAD 1 4 1", "BIN 2", "LOAD 1 4 2", "LOAD 1 4 0", "BIN 2", "BIN 0", "LOAD 1 4 1", "BIN 1"}},
      {"a + b * c == a - -b",
       {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 1 4 2", "BIN 2", "BIN 0", "LOAD 1 4 0", "LOAD 1 4 1", "UN 1", "BIN 1",
        "CMP 1"}},
      {"(a - b * c) * (b + a) lor c",
       {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 1 4 2", "BIN 2", "BIN 1", "LOAD 1 4 1", "LOAD 1 4 0", "BIN 0", "BIN 2",
        "LOAD 1 4 2", "BIN 9"}},
      {"a := b * c & a | b",
       {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 1 4 2", "BIN 2", "LOAD 1 4 0", "BIN 5", "LOAD 1 4 1", "BIN 6", "STORE 255"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpressionCode(c.expression), c.code) << c.expression;
    EXPECT_TRUE(last_warnings.empty()) << c.expression;
  }
  // An "=" that a nested operand stops at warns there and again where it
  // is taken as the assignment.
  EXPECT_EQ(ExpressionCode("a := b + c = 1"),
            (Code{"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 1 4 2", "BIN 0", "LOAD 0 4 1", "STORE 255", "STORE 255"}));
  // Two equal messages come from a single "=" here. The plain "a = 1" in a later test gives one,
  // as no nested operand stops at it.
  EXPECT_EQ(last_warnings, std::vector<std::string>(2, "代入演算子に = が使用されています。:= を用いてください。（推奨）"));
}

// Parameters of one name: a read finds the one the name table's search
// meets first, which is not always the first or the last of them.
TEST_F(ExpressionTest, AParameterNameHeldTwiceIsFoundAsTheNameTableFindsIt) {
  // The parameters are locals 0, 1, 2 and so on in the order written. In the third row a is local
  // 0, 3 and 4 and the last one is read; in the fourth it is 1, 2 and 3 and the middle one is
  // read. A change to the way the name table searches or inserts can change these numbers.
  struct Case {
    const char* parameters;
    const char* local;
  } cases[] = {
      {"Integer a, Integer a", "LOAD 1 4 0"},
      {"Integer a, Integer b, Integer a", "LOAD 1 4 2"},
      {"Integer a, Integer b, Integer c, Integer a, Integer a", "LOAD 1 4 4"},
      {"Integer b, Integer a, Integer a, Integer a", "LOAD 1 4 2"},
  };
  for (const Case& c : cases) {
    TestCompiler unit;
    EVSExecutionImage program;
    EVSSourceStream stream = Source(std::string("Function g(") + c.parameters + ")\n Return a\nEndFunc");
    // A repeated parameter name is no error, so the compilation has to succeed before the choice
    // can be looked at.
    ASSERT_EQ(unit.CompileUnit(program, stream, "d.vs"), 0) << c.parameters << Joined(unit.Errors());
    const Code code = FunctionListing(program, u"g");
    ASSERT_GE(code.size(), 2u) << c.parameters;
    // Entry 0 is ENTER, so entry 1 is the load that "Return a" makes.
    EXPECT_EQ(code[1], c.local) << c.parameters;
  }
}

// The names of one function's locals are let go when it ends and the next
// functions' locals take their place: each function reads its own, of
// longer and shorter names, and a name of the one before is unknown.
TEST_F(ExpressionTest, EachFunctionReadsItsOwnLocalsAfterOthersClosed) {
  // The names differ in length and number so that a name left over from an earlier function, or
  // one written over it badly, would give a wrong index or a failed lookup.
  ASSERT_TRUE(Compile("Function f(Integer alpha, Integer b)\n Integer longer_name := alpha\n Return alpha + longer_name\n"
                      "EndFunc\n"
                      "Function g(Integer x, Integer yy)\n If x\n  Integer z\n  x := yy + z\n EndIf\n Return yy\nEndFunc\n"
                      "Function h(Integer longer_name_still)\n Return longer_name_still\nEndFunc"))
      << Joined(compiler.Errors());
  // The parameters take locals 0 and 1, so longer_name becomes local 2. The last LOAD and RET are
  // added at EndFunc even though an explicit Return stands before them.
  EXPECT_EQ(FunctionListing(image, u"f"),
            (Code{"ENTER f 2 (4 alpha) (4 b)", "NEW 1 4 longer_name", "LOAD 1 4 0", "STORE 255", "LOAD 1 4 0",
                  "LOAD 1 4 2", "BIN 0", "RET 0", "LOAD 0 4 0", "RET 0"}));
  const Code g = FunctionListing(image, u"g");
  ASSERT_GE(g.size(), 9u);
  // Entry 2 is compared with itself, which leaves it unchecked: it is the jump of the If, and its
  // target depends on where g lies in the image. The block's z is local 2, counting on from x and
  // yy although it belongs to an inner block with its own ENTER.
  EXPECT_EQ(Code(g.begin(), g.begin() + 9),
            (Code{"ENTER g 2 (4 x) (4 yy)", "LOAD 1 4 0", g[2], "ENTER '' 0", "NEW 1 4 z", "LOAD 1 4 0", "LOAD 1 4 1",
                  "LOAD 1 4 2", "BIN 0"}));
  // The numbering starts again at 0 for each function, so a parameter of h takes the number that
  // alpha had in f.
  EXPECT_EQ(FunctionListing(image, u"h"),
            (Code{"ENTER h 1 (4 longer_name_still)", "LOAD 1 4 0", "RET 0", "LOAD 0 4 0", "RET 0"}));
  // The name b was a local of p, so its use in q must fail rather than find what p left behind.
  EXPECT_FALSE(Compile("Function p(Integer a)\n Integer b\nEndFunc\nFunction q()\n Return b\nEndFunc"));
  ASSERT_FALSE(compiler.Errors().empty());
  EXPECT_EQ(compiler.Errors()[0], "定義されていない変数名 'b' が指定されています。");
}

// The width follows the value: 2147483647 loads as kind 4 and one more as kind 7. For a negative
// literal the digits decide before the sign, so -2147483648 is kind 7 too. Wrapping comes before
// the choice of width: 18446744073709551617 is 2^64 + 1, wraps to 1 and loads as kind 4.
TEST_F(ExpressionTest, LiteralsTakeTheirWidthAndType) {
  // A suffix letter of either case sets the radix: 17O is 8 + 7 = 15, 101B is 4 + 1 = 5, and 12h
  // is 16 + 2 = 18. Digits behind the point use the same radix, so 12.5H is 18 + 5/16 = 18.3125.
  // An array literal starts with an empty array, and each element is added to it with BIN 0. A
  // type name in front of a value loads that type's default and stores the value over it.
  struct Case {
    const char* expression;
    Code code;
  } cases[] = {
      {"2147483647", {"LOAD 0 4 2147483647"}},
      {"-2147483647", {"LOAD 0 4 -2147483647"}},
      {"2147483648", {"LOAD 0 7 2147483648"}},
      {"-2147483648", {"LOAD 0 7 -2147483648"}},
      {"0AH", {"LOAD 0 4 10"}},
      {"17O", {"LOAD 0 4 15"}},
      {"101B", {"LOAD 0 4 5"}},
      {"12T", {"LOAD 0 4 12"}},
      {"12h", {"LOAD 0 4 18"}},
      {"19t", {"LOAD 0 4 19"}},
      {"10b", {"LOAD 0 4 2"}},
      {"007", {"LOAD 0 4 7"}},
      {"  42  ", {"LOAD 0 4 42"}},
      {"5*2", {"LOAD 0 4 5", "LOAD 0 4 2", "BIN 2"}},
      {"(3)", {"LOAD 0 4 3"}},
      // Plain decimal literals wrap in 64 bits.
      {"9223372036854775808", {"LOAD 0 7 -9223372036854775808"}},
      {"18446744073709551617", {"LOAD 0 4 1"}},
      {"1.0", {"LOAD 0 5 1"}},
      {".5", {"LOAD 0 5 0.5"}},
      // A point right after the digits makes a real, also in another radix;
      // after a suffix letter it is the member operator.
      {"12.5H", {"LOAD 0 5 18.3125"}},
      {"- 7.25", {"LOAD 0 5 -7.25"}},
      {"17O.x", {"LOAD 0 4 15", "ELEM 6 x"}},
      {"7.", {"LOAD 0 5 7"}},
      {"'a\\tb'", {"LOAD 0 6 'a\tb'"}},
      {"\"q\\\"\"", {"LOAD 0 6 'q\"'"}},
      {"{}", {"LOAD 0 2"}},
      {"{1, 'x'}", {"LOAD 0 2", "LOAD 0 4 1", "BIN 0", "LOAD 0 6 'x'", "BIN 0"}},
      {"Integer(5)", {"LOAD 0 4 0", "LOAD 0 4 5", "STORE 255"}},
      {"(String)", {"LOAD 0 6 ''"}},
      {"(hash)", {"LOAD 0 3"}},
      {"(Real)", {"LOAD 0 5 0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpressionCode(c.expression), c.code) << c.expression;
}

// An argument left out before a comma is passed as "LOAD 0 1" and counted, so g(,a) has two
// arguments, but a comma at the end adds none, so g(a,) has one. In a.m(1, b) the object is loaded
// first and counted, which makes three. The function g is defined nowhere, as a call by name
// compiles without its definition.
TEST_F(ExpressionTest, CallsElementsAndStorageClasses) {
  struct Case {
    const char* expression;
    Code code;
  } cases[] = {
      {"g(,a)", {"LOAD 0 1", "LOAD 1 4 0", "CALL 5 2 g"}},
      {"g(a,)", {"LOAD 1 4 0", "CALL 5 1 g"}},
      {"g(a,,b)", {"LOAD 1 4 0", "LOAD 0 1", "LOAD 1 4 1", "CALL 5 3 g"}},
      {"g()", {"CALL 5 0 g"}},
      {"GLOBAL.g(1)", {"LOAD 0 4 1", "CALL 3 1 g"}},
      {"a.m(1, b)", {"LOAD 1 4 0", "LOAD 0 4 1", "LOAD 1 4 1", "CALL 2 3 m"}},
      {"a.x", {"LOAD 1 4 0", "ELEM 6 x"}},
      {"a[b + 1]", {"LOAD 1 4 0", "LOAD 1 4 1", "LOAD 0 4 1", "BIN 0", "IELEM"}},
      {"[\"a\" + \"b\"]", {"LOAD 5 1", "LOAD 0 6 'a'", "LOAD 0 6 'b'", "BIN 0", "IELEM"}},
      {"STACK", {"LOAD 1 1"}},
      {"stack.b", {"LOAD 1 4 1"}},
      {"Global[a]", {"LOAD 3 1", "LOAD 1 4 0", "IELEM"}},
      {"GLOBAL.late", {"LOAD 3 4 0"}},
      {"ext", {"LOAD 3 6 ext"}},
      {"g(-a, b)", {"LOAD 1 4 0", "UN 1", "LOAD 1 4 1", "CALL 5 2 g"}},
  };
  for (const Case& c : cases) {
    // The prelude decides how the two globals are reached: late is defined in this unit and is
    // loaded by its index 0, while ext is declared as external and is loaded by name.
    EXPECT_EQ(ExpressionCode(c.expression, "ExternDef ext\nDeclareDef late\nInteger late\n"), c.code) << c.expression;
  }
}

TEST_F(ExpressionTest, CompileTimeValuesBecomeImmediates) {
  // These are four lines, so the Function line is the fifth and the expression the sixth, which is
  // the 6 that @linenum gives. A line added here changes that number.
  const std::string prelude =
      "Constant K := 5, L := {1, 2, {3, 'x'}}, Big := 3000000000, R := 2.5\n"
      "@Macro Twice(v)\n@ExitMacro v * 2\n@EndMacro\n";
  // Constants and macro results leave no trace of their names in the code. L[2][1] takes the third
  // element, {3, 'x'}, and from it the second, and Twice(K) is worked out as 5 * 2 = 10 while
  // compiling. The text given to @compile is compiled in place, so it can read the parameter a,
  // and an empty text stands for the value 0.
  struct Case {
    const char* expression;
    Code code;
  } cases[] = {
      {"K + 1", {"LOAD 0 4 5", "LOAD 0 4 1", "BIN 0"}},
      {"L[1]", {"LOAD 0 4 2"}},
      {"L[2][1]", {"LOAD 0 6 'x'"}},
      {"Big", {"LOAD 0 7 3000000000"}},
      {"R", {"LOAD 0 5 2.5"}},
      {"Twice(K)", {"LOAD 0 4 10"}},
      {"(@compile(\"a + \" + \"2\"))", {"LOAD 1 4 0", "LOAD 0 4 2", "BIN 0"}},
      {"1 + @compile(\"\")", {"LOAD 0 4 1", "LOAD 0 4 0", "BIN 0"}},
      {"@linenum", {"LOAD 0 4 6"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpressionCode(c.expression, prelude), c.code) << c.expression;
    // The message after the check is evaluated when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(last_errors.empty()) << c.expression << ": " << last_errors[0];
  }
}

TEST_F(ExpressionTest, Failures) {
  // Kept in a named string because the table below holds a pointer into it. The 300 open brackets
  // pass the nesting limit before the missing ")" can be reported.
  static const std::string deep(300, '(');
  // Operator characters that touch are read as one token, so "a*-b" fails with "*-" in its
  // message, while "a - -b" with a blank compiles in an earlier test. Digits with letters that
  // form no number, like 12AB and 1E5, are looked up as names. Again holds a text that compiles
  // itself, so it meets the same nesting limit as the brackets.
  struct Case {
    const char* expression;
    const char* message;
  } cases[] = {
      {"a:=-1", ":=-は有効な演算子ではありません。"},
      {"a*-b", "*-は有効な演算子ではありません。"},
      {"12AB", "定義されていない変数名 '12AB' が指定されています。"},
      {"1E5", "定義されていない変数名 '1E5' が指定されています。"},
      {"zz", "定義されていない変数名 'zz' が指定されています。"},
      {"STACK.zz", "定義されていない変数名 'zz' が指定されています。"},
      {"THIS.x", "この関数には this オブジェクトは存在しません。"},
      {"STATIC.g()", "関数の呼び出しが不正な記憶クラスを伴っています。"},
      {"stack.g()", "関数の呼び出しが不正な記憶クラスを伴っています。"},
      {"(a", "'(' に対応する ')' が見つかりません。"},
      {"a[1", "'[' に対応する ']' が見つかりません。"},
      {"[\"a\"", "'[' に対応する ']' が見つかりません。"},
      {"{1", "'{' に対応する '}' が見つかりません。"},
      {"\"abc", "文字列がクォーテーションで閉じられていません。"},
      {"g(a", "関数の引数が、, 記号で区切られていません。"},
      {"== a", "不正な演算子です。"},
      {". a", "不正な演算子です。"},
      {"a not b", "不正な演算子です。"},
      {"a.", "不正なメンバ名が指定されています。"},
      {"a. +", "不正なメンバ名が指定されています。"},
      {"a *", "式の解析中に行末に到達しました。"},
      {"Integer(1", "'(' に対応する ')' が見つかりません。"},
      {"L[5]", "定数式の参照している配列要素がありません。"},
      {"L[0", "']' 閉じ括弧がありません。"},
      {"H", "不正な定数型です。"},
      {"NoResult()", "マクロ関数に返り値がありません。"},
      {"1 + @compile", "@compile マクロ関数に引数がありません。"},
      {"1 + @compile(\"a\"", "@compile マクロ関数の引数が ')' 括弧で閉じられていません。"},
      {"1 + @compile(1)", "@compile マクロ関数の引数が文字列型でありません。"},
      {"1 + @compile(Again)", "式の入れ子が深すぎます。"},
      {deep.c_str(), "式の入れ子が深すぎます。"},
  };
  const std::string prelude =
      "Constant L := {1}, H := {}\nConstant Again := \"@compile(Again)\"\n@Macro NoResult()\n@EndMacro\n";
  for (const Case& c : cases) {
    EXPECT_EQ(ExpressionCode(c.expression, prelude), Code{"<failed>"}) << c.expression;
    ASSERT_FALSE(last_errors.empty()) << c.expression;
    // The first message is the one that counts, so further messages after it don't break a case.
    EXPECT_EQ(last_errors[0], c.message) << c.expression;
  }
}

TEST_F(ExpressionTest, AssignmentWithEqualsWarnsAndAStoppingWarningFails) {
  // The code is the same as for ":=", so the warning is the sole difference.
  EXPECT_EQ(ExpressionCode("a = 1"), (Code{"LOAD 1 4 0", "LOAD 0 4 1", "STORE 255"}));
  EXPECT_EQ(last_warnings, std::vector<std::string>{"代入演算子に = が使用されています。:= を用いてください。（推奨）"});

  // With this set, the warning arrives as an error with "stopped: " in front and the compilation
  // fails, although the same statement compiled above.
  compiler.stop_on_warning = true;
  EXPECT_FALSE(Compile("Function f(Integer a)\n a = 1\nEndFunc"));
  ASSERT_EQ(compiler.Errors().size(), 1u);
  EXPECT_EQ(compiler.Errors()[0], "stopped: 代入演算子に = が使用されています。:= を用いてください。（推奨）");
}

// In a plain function the unknown name zz is an error, as the failure table shows. In a method it
// becomes a load by name, because it may be a member of the object at run time. The name parent
// takes the same form without a warning, so exactly one is expected.
TEST_F(ExpressionTest, AnUnknownNameInAMethodIsAMemberByNameAfterAWarning) {
  EXPECT_TRUE(Compile("DeclareType S\nFunction S::m()\n Return zz + parent\nEndFunc")) << Joined(compiler.Errors());
  EXPECT_EQ(compiler.Warnings(),
            std::vector<std::string>{"定義されていない変数名 'zz' が指定されていますが、動的に名前を解決します。"
                                     "this オブジェクトのメンバであれば明示してください。"});
  // The method is written without parameters, yet ENTER counts one: the object is passed first,
  // under the name this.
  EXPECT_EQ(FunctionListing(image, u"S::m"),
            (Code{"ENTER S::m 1 (1 this)", "LOAD 2 6 zz", "LOAD 2 6 parent", "BIN 0", "RET 0", "LOAD 0 4 0", "RET 0"}));
}

}  // namespace
}  // namespace compiler_test
