// Compiled programs run in a context: what main returns, what the globals
// hold, and the errors that reach the top.

#include <cstdio>

#include "compiler_fixture.h"
#include "script/array.h"
#include "script/context.h"
#include "script/global.h"
#include "script/real.h"
#include "script/reference.h"

namespace compiler_test {
namespace {

// Gives a script value one text form, so that a table of cases can hold every expected result as a
// plain string. References and arrays recurse into what they hold, so an array nested in an array
// comes out as {1, 'x', {2}}.
std::string Describe(EVSObject* value) {
  // Covers a null passed in as well as one met behind a reference or in an array element, so the
  // calls below always have an object.
  if (value == nullptr) return "null";
  switch (value->GetTypeCode()) {
    case kVSTypeInteger: return std::to_string(static_cast<EVSInteger*>(value)->GetValue());
    case kVSTypeReal: {
      char text[64];
      // %g drops trailing zeros: the Real 1.5 * 2 reads "3", the same text as the Integer 3. A
      // comparison through this text therefore checks the value of a number but not its type.
      std::snprintf(text, sizeof text, "%g", static_cast<EVSReal*>(value)->GetValue());
      return text;
    }
    case kVSTypeString: {
      const EVSSourceStream& stream = static_cast<EVSString*>(value)->GetStream();
      // The quotes keep a String apart from a number with the same digits. The length is passed
      // explicitly, so the copy does not depend on a terminator.
      return "'" + base::Utf16ToUtf8(std::u16string(stream.GetText(), stream.GetLength())) + "'";
    }
    // A reference leaves no trace in the text, so a case cannot tell from it whether main returned
    // a value or a reference to one.
    case kVSTypeReference: return Describe(EVSObject::GetReferredObject(value));
    case kVSTypeArray: {
      auto* array = static_cast<EVSArray*>(value);
      std::string text = "{";
      for (uint32_t index = 0; index < array->GetLength(); ++index) {
        text += (index != 0 ? ", " : "") + Describe(array->GetElementAt(static_cast<int32_t>(index)));
      }
      return text + "}";
    }
    default: return "object";
  }
}

class RunTest : public CompilerTest {
 protected:
  // The context was attached to the fixture's image, so it is reset first, before the base class
  // does its own teardown.
  void TearDown() override {
    context.Reset(true);
    CompilerTest::TearDown();
  }

  // Compiles source, attaches it and calls main with an empty argument
  // array: main's result described, or what failed.
  std::string Run(std::string_view source) {
    // Each stage that can fail puts its own prefix on the message, so a mismatch shows how far the
    // program got. Nothing is cleared here: a test that runs a second program has to clear image
    // and reset context itself.
    if (!Compile(source)) return "compile: " + Joined(compiler.Errors());
    if (const char* message = context.AttachImage(&image, true)) return "attach: " + Utf8(message);
    const uint32_t* address = image.FindFunction(u"main");
    if (address == nullptr) return "no main";
    EVSArgumentArray arguments;
    // main is declared with one Array parameter, so the call must supply one, even though these
    // programs never read it.
    arguments.Add(new EVSArray());
    // A null message means success. An exception that no Catch takes also arrives here as a
    // message, which is how the cases can expect an "error: ..." text.
    if (const char* message = context.CallAddress(static_cast<int32_t>(*address), &arguments)) {
      return "error: " + Utf8(message);
    }
    return Describe(context.GetResultValue());
  }

  // Reads the variable from the image, not the context. After a run it shows what the script
  // assigned, since the run writes to the image's own objects.
  std::string Global(const char16_t* name) { return Describe(image.FindObject(name)); }

  // Run of a program that is only main with this body, on an empty image
  // and context.
  std::string RunMain(const char* body) {
    // Every body defines a function called main, so the previous program has to go before the next
    // is compiled.
    image.Clear();
    context.Reset(true);
    return Run(std::string("Function main(Array args)\n ") + body + "\nEndFunc");
  }

  // Shared by all runs of one test, so it has to be reset whenever image is cleared for another
  // program.
  EVSContext context;
};

TEST_F(RunTest, ExpressionsAndVariables) {
  // Several results pin down precedence. "not 0 + 1" is not (0 + 1), the bitwise complement of 1,
  // hence -2; (not 0) + 1 would give 0. True is -1, so 1 < 2 == -1 compares -1 with -1. 7 mod 3 is
  // 1, then 1 or 8 is 9, and 9 xor 1 is 8; taking xor first would give 9. An Integer without an
  // initializer starts at 0, and a name in brackets is computed at run time: "a" + "b" finds ab.
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"Return 1 + 2 * 3", "7"},
      {"Integer a := 5\n a := a - 1 - 1\n Return a", "3"},
      {"Integer a, b\n a := b := 4\n Return a + b", "8"},
      {"Return not 0 + 1", "-2"},
      {"Return 1 < 2 == -1", "-1"},
      {"Return 7 mod 3 or 8 xor 1", "8"},
      {"String s := 'ab'\n s += 'c'\n Return s", "'abc'"},
      {"Real r := 1.5\n Return r * 2", "3"},
      {"Return {1, 'x', {2}}", "{1, 'x', {2}}"},
      {"Array v := {3, 4}\n v[0] := 9\n Return v", "{9, 4}"},
      {"Return 'abc'.GetLength()", "3"},
      {"Return Integer(' 12')", "12"},
      {"Return 2147483648 + 0", "2147483648"},
      {"Integer a\n Return a += 2", "2"},
      {"Return", "0"},
      {"Integer n := 3", "0"},  // falling off the end
      {"Integer ab := 3\n Return [\"a\" + \"b\"]", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunMain(c.body), c.result) << c.body;
}

TEST_F(RunTest, GlobalsAndTopLevelCodeRunBeforeMain) {
  // The top-level bump(5) takes total from 10 to 15, and main's bump(1) takes it to 16. A result
  // of 11 would mean that the top-level call was skipped.
  EXPECT_EQ(Run("Integer total := 10\nString name := 'n'\nFunction bump(Integer by)\n total := total + by\n"
                "Return total\nEndFunc\nbump(5)\nFunction main(Array args)\n Return bump(1)\nEndFunc"),
            "16");
  EXPECT_EQ(Global(u"total"), "16");
  EXPECT_EQ(Global(u"name"), "'n'");
}

TEST_F(RunTest, Conditionals) {
  // The two reads of log differ because operands are evaluated left to right: the first sees the 2
  // left by pick(0), the last the 1 set by pick(1) and pick(2). The branches also return locals
  // declared inside them.
  const char* program =
      "Integer log\nFunction pick(Integer x)\n If (x) Then log := 1 Else log := 2\n If x == 1\n Integer y := 10\n"
      " Return y\n ElseIf x == 2\n Integer z := 20\n Return z\n Else\n Return 30\n EndIf\nEndFunc\n"
      "Function main(Array args)\n Return pick(0) * 1000 + log * 100 + pick(1) + pick(2) + log\nEndFunc";
  EXPECT_EQ(Run(program), "30231");  // pick(0) runs first: 30000 + 200, then 10 + 20 + 1
}

TEST_F(RunTest, IfConditionsWithAndWithoutTheWordsThenAndElse) {
  // Names that hold the words, blanks and comments around the condition,
  // and the one-line form in other cases: each If takes its branch as the
  // condition says.
  struct Case {
    // athen and elsewhere make sure that the words are matched whole, not as parts of a name. The
    // last case feeds its If line through @Compile with trailing blanks.
    const char* body;
    const char* result;
  } cases[] = {
      {"Integer athen := 1\n If athen == 1\n  Return 5\n EndIf\n Return 6", "5"},
      {"Integer elsewhere := 2\n If elsewhere != 2\n  Return 7\n EndIf\n Return 8", "8"},
      {"Integer n := 1\n If n == 1 ; then something else\n  Return 3\n EndIf\n Return 4", "3"},
      {"Integer n := 1\n If\tn == (0 + 1)\t\n  Return 3\n EndIf\n Return 4", "3"},
      {"Integer n := 1\n if (n) then n := 5 else n := 6\n Return n", "5"},
      {"Integer n\n IF (n) THEN n := 5 ELSE n := 6\n Return n", "6"},
      {"Integer n := 2\n If (n == 2) Then n := n * 10\n Return n", "20"},
      {"Integer n := 1\n @Compile \"If n == 1   \"\n  n := 9\n EndIf\n Return n", "9"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunMain(c.body), c.result) << c.body;
}

TEST_F(RunTest, Loops) {
  // With Step, passing the end value does not stop a To loop: 0, 3, 6, 9, 12 never lands on 10, so
  // only the Break ends it, at s = 21. In the Until ... By loop i is 5, then 3, and 1 ends it,
  // giving 53. The element variable refers to the array's own element, so e := e * 2 changes v.
  struct Case {
    // Continue and Break leave blocks that have declared locals of their own, which must not upset
    // the variables outside. In the While case w = 0 and 1 make s 1, 2 is skipped, 3 makes it 13,
    // and 4 breaks.
    const char* body;
    const char* result;
  } cases[] = {
      {"Integer s\n For i := 1 To 3\n s := s * 10 + i\n Next\n Return s", "123"},
      {"Integer s\n For i := 1 To 3 Step 1\n s := s * 10 + i\n Next\n Return s", "123"},
      {"Integer s\n For i := 0 To 10 Step 3\n s := s + 1\n Break If s > 20\n Next\n Return s", "21"},
      {"Integer s\n For i := 0 Step 2 While i < 10\n s := s * 10 + i\n Next\n Return s", "2468"},
      {"Integer s\n For i := 5 Until i < 2 By i := i - 2\n s := s * 10 + i\n Next\n Return s", "53"},
      {"Integer s\n Array v := {4, 5, 6}\n For e | v[k]\n s := s * 10 + e\n Next\n Return s", "456"},
      {"Array v := {1, 2, 3}\n For e | v[k]\n e := e * 2\n Next\n Return v", "{2, 4, 6}"},
      {"Integer n, s\n While n < 5\n Integer w := n\n n := n + 1\n If w == 2\n Integer x\n Continue\n EndIf\n"
       " If w == 4\n Integer y\n Break\n EndIf\n s := s * 10 + w\n EndWhile\n Return s",
       "13"},
      {"Integer n\n Repeat\n Integer local := n\n n := n + 1\n Until n >= 3\n Return n", "3"},
      {"Integer n, s\n Repeat\n n := n + 1\n If n < 3\n Continue\n EndIf\n s := s + 1\n Until n >= 5\n Return s", "3"},
      // Until closes its block before the Break jumps to after it are patched.
      {"Integer n\n Repeat\n Integer r := n\n n := n + 1\n If r == 2\n Break\n EndIf\n Until 0\n Return n", "3"},
      {"Integer s\n For i := 0 To 2\n For j := 0 To 2\n If j == 1\n Continue\n EndIf\n s := s * 10 + j\n Next\n"
       " Next\n Return s",
       "20202"},
      {"Integer to, then, step\n to := 1\n then := 2\n step := 3\n Return to + then + step", "6"},
      {"Integer s\n For\n s := s + 1\n If s == 4\n Break\n EndIf\n Next\n Return s", "4"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunMain(c.body), c.result) << c.body;
}

TEST_F(RunTest, TheElementLoopReadsItsArrayOnEveryPass) {
  // Two elements take three length tests, the last ending the loop, and two reads: five calls. The
  // sum 3 gives 300, plus 5.
  EXPECT_EQ(Run("Array v := {1, 2}\nInteger calls\nFunction list()\n calls := calls + 1\n Return v\nEndFunc\n"
                "Function main(Array args)\n Integer s\n For e | list()[k]\n s := s + e\n Next\n"
                " Return s * 100 + calls\nEndFunc"),
            "305");  // the length test and the element read call list() on every pass
}

TEST_F(RunTest, LabelsAndGotos) {
  // The first Goto jumps over n := 100, so n is 1 at the loop. The second leaves the loop from a
  // block holding the local w, and n must still read 1 afterwards.
  EXPECT_EQ(Run("Function main(Array args)\n Integer n\n Goto Skip\n n := 100\n Label Skip\n n := n + 1\n"
                " While n < 10\n Integer w := n\n Goto Out\n EndWhile\n Label Out\n Return n\nEndFunc"),
            "1");
  image.Clear();
  // Below, Work(1) gives 701, times 10000, and Resume@Work(5) adds 705. Both contain base as 7, so
  // entering at the label still finds base initialized.
  context.Reset(true);
  // The public label's entry rebuilds the parameters and runs on.
  ASSERT_EQ(Run("Function Work(Integer n)\n Integer base := 7\n Label Public Resume\n Return base * 100 + n\nEndFunc\n"
                "Function main(Array args)\n Return Resume@Work(5) + Work(1) * 10000\nEndFunc"),
            "7010705");
}

TEST_F(RunTest, FunctionsStructuresAndMethods) {
  // p.Sum(10) is (5 + 2) * 10 = 70. A derived structure holds its base as the member parent, whose
  // untouched defaults add (1 + 2) * 1 = 3.
  EXPECT_EQ(Run("Structure Point\n Integer x := 1\n Integer y := 2\nEndStruct\n"
                "Function Point::Sum(Integer k)\n Return (x + THIS.y) * k\nEndFunc\n"
                "Structure Named : Point\n String name := 'p'\nEndStruct\n"
                "Function main(Array args)\n Point p\n p.x := 5\n Named n\n Return p.Sum(10) + n.parent.Sum(1)\nEndFunc"),
            "73");
  // The count is exact: THIS.y in the same expression must not raise a warning.
  EXPECT_EQ(compiler.GetWarningCount(), 1);  // x by name in a method
  image.Clear();
  context.Reset(true);
  // A method is looked up in the object's own class only.
  EXPECT_EQ(Run("Structure A\nEndStruct\nFunction A::m()\n Return 1\nEndFunc\nStructure B : A\nEndStruct\n"
                "Function main(Array args)\n B b\n Return b.m()\nEndFunc"),
            "error: B::m 関数が見つかりません。");
  image.Clear();
  context.Reset(true);
  // A tail call hands a copy of the local on, not a reference into the
  // frame that is left.
  EXPECT_EQ(Run("Function g(Integer v)\n v := v + 1\n Return v\nEndFunc\n"
                "Function f()\n Integer x := 41\n Return LEAVE g(x)\nEndFunc\n"
                "Function main(Array args)\n Return f()\nEndFunc"),
            "42");
}

TEST_F(RunTest, ExceptionsAtRunTime) {
  // A throw from a Catch body goes to the enclosing Try, so 1 + 1 arrives there as 2. In the
  // division case the code equals 80000000H, the comparison yields -1, and its text follows the
  // message, which ends in a line break. The Break case leaves a Try and its loop together.
  struct Case {
    const char* program;
    const char* result;
  } cases[] = {
      {"Function main(Array args)\n Try\n Throw (1, 'x')\n Catch (Integer c, String t)\n Return c * 10\n EndTry\n"
       "EndFunc",
       "10"},
      {"Function main(Array args)\n Throw ()\nEndFunc", "error: 処理されない例外が投げられました。"},
      {"Function main(Array args)\n Try\n Return 1 / 0\n Catch (Integer c, String t)\n Return t + (c == 80000000H).Format()\n"
       " EndTry\nEndFunc",
       "'零除算エラー。\n-1'"},
      {"Function boom()\n Throw (7)\nEndFunc\nFunction main(Array args)\n Try\n boom()\n Catch (Integer c)\n"
       " Return c\n EndTry\nEndFunc",
       "7"},
      {"Function main(Array args)\n Try\n Try\n Throw (1)\n Catch (Integer c)\n Throw (c + 1)\n EndTry\n"
       " Catch (Integer d)\n Return d\n EndTry\nEndFunc",
       "2"},
      {"Function main(Array args)\n Integer n\n While 1\n Try\n n := n + 1\n If n == 3\n Break\n EndIf\n Catch ()\n"
       " EndTry\n EndWhile\n Return n\nEndFunc",
       "3"},
      // A catch body reads the try body's locals by name: a local the
      // throw came before is reported, not read from the wrong slot.
      {"Function main(Array args)\n Integer keep := 5\n Try\n Integer first := 1\n Throw (0)\n Integer later := 2\n"
       " Catch (Integer c)\n Return keep * 10 + first\n EndTry\nEndFunc",
       "51"},
      {"Function main(Array args)\n Try\n Throw (0)\n Integer later := 2\n Catch (Integer c)\n Return later\n EndTry\n"
       "EndFunc",
       "error: 変数参照：later\nスタック上に変数が見つかりませんでした。"},
      // A Return of a try-body local gives the caller a value of its own.
      {"Function f()\n Try\n Integer v := 9\n Return v\n Catch ()\n EndTry\nEndFunc\n"
       "Function main(Array args)\n Integer r := f()\n Return r + 1\nEndFunc",
       "10"},
  };
  for (const Case& c : cases) {
    // These cases are whole programs, some with helper functions, so they cannot go through
    // RunMain and repeat its clearing here.
    image.Clear();
    context.Reset(true);
    EXPECT_EQ(Run(c.program), c.result) << c.program;
  }
}

TEST_F(RunTest, CompileTimeCodeGeneration) {
  // Square(3) expands to 3 * 3. The thrice macro receives the rest of its line as @arg[0] and
  // compiles it three times, so count goes 9, 18, 27.
  EXPECT_EQ(Run("@Macro Square(v)\n@ExitMacro v * v\n@EndMacro\n"
                "@Macro Repeat3 \" thrice (%x)\"\n@For as i := 1 to 3\n@Compile @arg[0]\n@Next\n@EndMacro\n"
                "@Let @macromode := 1\nInteger count\n"
                "Function main(Array args)\n thrice count := count + Square(3)\n Return count\nEndFunc"),
            "27");
}

}  // namespace
}  // namespace compiler_test
