// Blocks and control flow: namespaces opened and left, jump layouts, the
// block kinds, Break/Continue counts, labels.

#include "compiler_fixture.h"

namespace compiler_test {
namespace {

using Code = std::vector<std::string>;

class ControlTest : public CompilerTest {
 protected:
  // The body of "Function f(Integer a)" compiled from the lines, ENTER
  // included, the closing LOAD 0 4 0 / RET 0 left out.
  Code Body(const std::string& lines) {
    TestCompiler unit;
    EVSExecutionImage program;
    EVSSourceStream stream = Source("Function f(Integer a)\n" + lines + "\nEndFunc");
    const intptr_t result = unit.CompileUnit(program, stream, "c.vs");
    errors = unit.Errors();
    if (result != 0) return {"<failed>"};
    Code code = FunctionListing(program, u"f");
    return Code(code.begin(), code.end() - 2);
  }
  std::vector<std::string> errors;
};

TEST_F(ControlTest, BlockKindsFollowTheInnermostBlock) {
  struct Case {
    const char* source;
    int32_t kind;
  } cases[] = {
      {"If 1", EVSCompiler::kIf},
      {"If 1\nWhile 1", EVSCompiler::kWhile},
      {"If 1\nWhile 1\nEndWhile", EVSCompiler::kIf},
      {"If 1\nWhile 1\nEndWhile\nElseIf 2", EVSCompiler::kElseIf},
      {"If 1\nElse", EVSCompiler::kElse},
      {"If 1\nWhile 1\nEndWhile\nEndIf", -1},
      {"Repeat\nFor\nBegin", EVSCompiler::kBegin},
      {"Try\nCatch()", EVSCompiler::kCatch},
      {"Try\nCatch()\nEndTry", -1},
  };
  for (const Case& c : cases) {
    TestCompiler unit;
    unit.Initialize(&image, "k");
    EVSSourceStream source = Source(c.source);
    unit.CompileSource(source, "k");
    EXPECT_EQ(unit.GetCurrentBlockKind(), c.kind) << c.source;
    EXPECT_TRUE(unit.Errors().empty()) << c.source;
  }
}

TEST_F(ControlTest, LoopsOpenANamespaceOnlyForTheirLocals) {
  EXPECT_EQ(Body(" While a\n a := a - 1\n EndWhile"),
            (Code{"ENTER f 1 (4 a)", "LOAD 1 4 0", "CJMP 0 ->66", "LOAD 1 4 0", "LOAD 1 4 0", "LOAD 0 4 1", "BIN 1",
                  "STORE 255", "POP", "JMP ->22"}));
  EXPECT_EQ(Body(" While a\n Integer x\n Integer y\n EndWhile"),
            (Code{"ENTER f 1 (4 a)", "LOAD 1 4 0", "CJMP 0 ->72", "ENTER '' 0", "NEW 1 4 x", "NEW 1 4 y", "LEAVE",
                  "JMP ->22"}));
  // A local of a Repeat body is not visible in its Until.
  EXPECT_EQ(Body(" Repeat\n Integer n\n Until n"), Code{"<failed>"});
  EXPECT_EQ(errors, std::vector<std::string>{"定義されていない変数名 'n' が指定されています。"});
}

TEST_F(ControlTest, EachIfBranchOpensItsOwnNamespace) {
  EXPECT_EQ(Body(" If a\n Integer x\n ElseIf a > 1\n Integer y\n Else\n Integer z\n EndIf"),
            (Code{"ENTER f 1 (4 a)", "LOAD 1 4 0", "CJMP 0 ->61", "ENTER '' 0", "NEW 1 4 x", "LEAVE", "JMP ->130",
                  "LOAD 1 4 0", "LOAD 0 4 1", "CMP 4", "CJMP 0 ->109", "ENTER '' 0", "NEW 1 4 y", "LEAVE",
                  "JMP ->130", "ENTER '' 0", "NEW 1 4 z", "LEAVE"}));
}

TEST_F(ControlTest, TheOneLineIfIsAWholeBlock) {
  EXPECT_EQ(Body(" If (a) Then a := 1 Else a := 2"),
            (Code{"ENTER f 1 (4 a)", "LOAD 1 4 0", "CJMP 0 ->57", "LOAD 1 4 0", "LOAD 0 4 1", "STORE 255", "POP",
                  "JMP ->74", "LOAD 1 4 0", "LOAD 0 4 2", "STORE 255", "POP"}));
}

TEST_F(ControlTest, ForLoopShapes) {
  // Default step: the step is skipped on the first pass, the test comes
  // before every pass.
  EXPECT_EQ(Body(" For i := 1 To 3\n Next"),
            (Code{"ENTER f 1 (4 a)", "ENTER '' 0", "NEW 1 4 i", "LOAD 0 4 1", "STORE 255", "JMP ->73", "LOAD 1 4 1",
                  "LOAD 0 4 1", "STORE 0", "POP", "LOAD 1 4 1", "LOAD 0 4 3", "CMP 4", "CJMP 0 ->101", "LEAVE",
                  "JMP ->116", "ENTER '' 0", "LEAVE", "JMP ->56"}));
  // With Step: the body runs first; the equality test and the step come
  // before each further pass.
  EXPECT_EQ(Body(" For i := 1 To 3 Step 1\n Next"),
            (Code{"ENTER f 1 (4 a)", "ENTER '' 0", "NEW 1 4 i", "LOAD 0 4 1", "STORE 255", "JMP ->101", "LOAD 1 4 1",
                  "LOAD 0 4 3", "CMP 1", "CJMP 0 ->84", "LEAVE", "JMP ->116", "LOAD 1 4 1", "LOAD 0 4 1", "STORE 0",
                  "POP", "ENTER '' 0", "LEAVE", "JMP ->56"}));
  // The element form reads the element anew on every pass.
  const Code element = Body(" For e | list[k]\n Next");
  ASSERT_EQ(element, Code{"<failed>"});  // list is not defined here
  const Code over_parameter = Body(" For e | a[k] While k < 2\n Next");
  ASSERT_GT(over_parameter.size(), 5u);
  EXPECT_EQ(Code(over_parameter.end() - 8, over_parameter.end()),
            (Code{"ENTER '' 0", "NEW 1 1 e", "LOAD 1 4 0", "LOAD 1 4 1", "IELEM", "STORE 255", "LEAVE",
                  over_parameter.back()}));
}

TEST_F(ControlTest, BreakAndContinueLeaveWhatTheyCross) {
  // A For: Break leaves the body and the outer namespace, Continue only
  // the body and jumps to the step.
  const Code code = Body(" For i := 0 To 9\n Break\n Continue\n Next");
  ASSERT_GT(code.size(), 20u);
  EXPECT_EQ(code[6], "LOAD 1 4 1");  // the step starts at 56
  EXPECT_EQ(Code(code.begin() + 16, code.begin() + 22),
            (Code{"ENTER '' 0", "LEAVE", "LEAVE", "JMP ->129", "LEAVE", "JMP ->56"}));
  // A Break in an If with a local, in a While with a local: two leaves.
  const Code nested = Body(" While a\n Integer w\n If a\n Integer x\n Break If x\n EndIf\n EndWhile");
  EXPECT_EQ(Code(nested.begin() + 9, nested.begin() + 14),
            (Code{"LOAD 1 4 2", "CJMP 0 ->108", "LEAVE", "LEAVE", "JMP ->115"}));
  // A Break in a Try body in a While: the Try's namespace counts.
  const Code in_try = Body(" While a\n Try\n Break\n Catch()\n EndTry\n EndWhile");
  EXPECT_EQ(Code(in_try.begin() + 3, in_try.begin() + 6), (Code{"ENTER @TRY -1 0 ->64", "LEAVE", "JMP ->84"}));
}

TEST_F(ControlTest, LabelsAndGotos) {
  EXPECT_EQ(Body(" Goto L1\n Label L1\n While a\n Integer x\n Goto L1\n EndWhile"),
            (Code{"ENTER f 1 (4 a)", "JMP ->27", "ENTER '' 0", "LOAD 1 4 0", "CJMP 0 ->82", "ENTER '' 0",
                  "NEW 1 4 x", "LEAVE", "LEAVE", "JMP ->27", "LEAVE", "JMP ->36"}));
  // A second label closes the first one's section with one leave.
  EXPECT_EQ(Body(" Label A\n Label B"), (Code{"ENTER f 1 (4 a)", "ENTER '' 0", "LEAVE", "ENTER '' 0"}));
  EXPECT_EQ(Body(" Goto L2"), Code{"<failed>"});
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "ラベル 'L2' は定義されていないラベルです。");
  EXPECT_EQ(Body(" Label A\n Goto A\n Integer late"), Code{"<failed>"});
  EXPECT_EQ(errors, std::vector<std::string>{"局所名前空間の中で Goto 文の後に局所変数が定義されています。"});
}

TEST_F(ControlTest, APublicLabelIsAnEntryThatRebuildsTheFunctionsNames) {
  ASSERT_TRUE(Compile("Function Main(Integer n)\n String s := \"t\"\n Real r := 1.5\n Array v\n"
                      " Label Public Resume\n Return n\nEndFunc")) << Joined(compiler.Errors());
  EXPECT_EQ(FunctionListing(image, u"Resume@Main"),
            (Code{"ENTER Resume@Main 1 (4 n)", "NEW 1 6 s", "LOAD 0 6 t", "STORE 255", "NEW 1 5 r", "LOAD 0 5 1.5",
                  "STORE 255", "NEW 1 2 v", "ENTER '' 0", "LOAD 1 4 0", "RET 0", "LOAD 0 4 0", "RET 0"}));
  const Code main = FunctionListing(image, u"Main");
  // The function itself jumps over the entry code to the label's section.
  uint32_t label = 0;
  for (const Instruction& instruction : Disassemble(image, *image.FindFunction(u"Resume@Main"), image.GetCodeLength())) {
    if (instruction.text == "ENTER '' 0") {
      label = instruction.offset;
      break;
    }
  }
  ASSERT_EQ(main.size(), 9u);
  EXPECT_EQ(main[8], "JMP ->" + std::to_string(label));
}

TEST_F(ControlTest, Failures) {
  struct Case {
    const char* lines;
    const char* message;
  } cases[] = {
      {" ElseIf 1", "ElseIf 文が If 文と対応していません。"},
      {" Else", "Else 文が If 文と対応していません。"},
      {" EndIf", "EndIf 文が If 文と対応していません。"},
      {" End", "End 文が Begin 文と対応していません。"},
      {" Begin 5\n End", "Begin 名前空間名が文字列ではありません。"},
      {" EndWhile", "EndWhile 文に対応する While 文がありません。"},
      {" Until 1", "Until 文に対応する Repeat 文がありません。"},
      {" Next", "Next 文に対応する For 文がありません。"},
      {" Break", "Break 文に対応する反復文が見つかりません。"},
      {" Continue", "Continue 文に対応する反復文が見つかりません。"},
      {" While 1\n Break Now\n EndWhile", "Break 文に不正な構文が指定されています。"},
      {" While 1\n Continue 1\n EndWhile", "Continue 文に不正な構文が指定されています。"},
      {" For + To 3\n Next", "For 文の中で参照変数名に不正な文字が用いられています。"},
      {" For i 1\n Next", "For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。"},
      {" For i := 0 To 3 To 4\n Next", "To キーワードが複数指定されています。"},
      {" For e | a\n Next", "For 文に配列の指標変数名が指定されていません。"},
      {" For e | a[+]\n Next", "For 文の中で指標変数名に不正な文字が用いられています。"},
      {" For e | a[k\n Next", "指標が ']' 記号で閉じられていません。"},
      {" For i := 0 From 1\n Next", "配列を参照しない For 文では From キーワードを指定することは出来ません。"},
      {" For i := 0 To 3 While 1\n Next", "To, Unti, While 構文は同時に指定することは出来ません。"},
      {" For i := 0 Until 3 While 1\n Next", "To, Unti, While 構文は同時に指定することは出来ません。"},
      {" For i := 0 Step 1 By i := 2\n Next", "Step, By 構文は同時に指定することは出来ません。"},
      {" If 1\n Label X\n EndIf", "Label 文が制御ブロックの中に記述されています。"},
      {" If\n EndIf", "式の解析中に行末に到達しました。"},
      {" If (a\n EndIf", "'(' に対応する ')' が見つかりません。"},
      {" If a :=- 1\n EndIf", ":=-は有効な演算子ではありません。"},
      {" If a * \n EndIf", "式の解析中に行末に到達しました。"},
      // The other conditions and an initial value that ends its statement
      // fail as a copy of their text would.
      {" While\n EndWhile", "式の解析中に行末に到達しました。"},
      {" While (a\n EndWhile", "'(' に対応する ')' が見つかりません。"},
      {" While a :=- 1\n EndWhile", ":=-は有効な演算子ではありません。"},
      {" Repeat\n Until a * ", "式の解析中に行末に到達しました。"},
      {" If 1\n ElseIf (a\n EndIf", "'(' に対応する ')' が見つかりません。"},
      {" While 1\n Break If\n EndWhile", "式の解析中に行末に到達しました。"},
      {" Integer n := (a", "'(' に対応する ')' が見つかりません。"},
      {" Integer n := a :=- 1", ":=-は有効な演算子ではありません。"},
      {" Integer n := 1, m := a *", "式の解析中に行末に到達しました。"},
      {" Label +", "ラベル名に不正な文字が使用されています。"},
      {" Label X\n Label X", "ラベル 'X' は既に定義されています。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Body(c.lines), Code{"<failed>"}) << c.lines;
    ASSERT_FALSE(errors.empty()) << c.lines;
    EXPECT_EQ(errors[0], c.message) << c.lines;
  }
  // An If whose condition fails opens no block: its EndIf has none to end.
  EXPECT_EQ(Body(" If zz\n EndIf"), Code{"<failed>"});
  EXPECT_EQ(errors, (std::vector<std::string>{"定義されていない変数名 'zz' が指定されています。",
                                              "EndIf 文が If 文と対応していません。"}));
  struct TopCase {
    const char* source;
    const char* message;
  } top[] = {
      {"Label X", "Label 文は Function ブロック内でしか使用できません。"},
      {"Goto X", "Goto 文は Function ブロック内でしか使用できません。"},
      {"Data T\nIf 1", "Data ブロックの中で If 文が記述されています。"},
      {"Data T\nBegin", "Data ブロックの中で Begin 文が記述されています。"},
      {"Data T\nWhile 1", "While 文は Data ブロックの中では記述できません。"},
      {"Data T\nRepeat", "Repeat 文は Data ブロックの中では記述できません。"},
      {"Data T\nFor", "For 文は Data ブロックの中では記述できません。"},
      {"Data T\nTry", "Try 文は Data ブロックの中では記述できません。"},
  };
  for (const TopCase& c : top) ExpectFirstError(c.source, c.message);
}

}  // namespace
}  // namespace compiler_test
