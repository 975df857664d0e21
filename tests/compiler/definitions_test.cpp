// Declarations, data tables, structures, functions, returns and the
// exception statements.

#include "compiler_fixture.h"
#include "script/global.h"
#include "script/real.h"

namespace compiler_test {
namespace {

using Code = std::vector<std::string>;

// A missing name, a null element and an element of another type all give -999, a value no test
// here expects, so a variable that was never defined cannot pass for one that holds 0.
int64_t IntegerAt(EVSGlobal& space, const char16_t* name) {
  const int32_t index = space.GetNames().Find(name);
  auto* value = index >= 0 ? static_cast<EVSInteger*>(space.GetElementAt(index)) : nullptr;
  // The cast above is made before the type is known, so the type code has to be compared before
  // GetValue reads the element as an integer.
  return value != nullptr && value->GetTypeCode() == kVSTypeInteger ? value->GetValue() : -999;
}

// Initial values are worked out while compiling and put straight into the globals: c becomes 5 and
// s becomes xy, and the unit's listing holds no LOAD or STORE for them. b and lower have no
// initial value and read 0.
TEST_F(CompilerTest, TopLevelVariablesAreGlobalsWithConstantValuesAndNoCode) {
  ASSERT_TRUE(Compile("Integer a := 1, b, c := 2 + 3\nString s := \"x\" + \"y\"\ninteger lower")) << Joined(compiler.Errors());
  EVSGlobal& globals = image.GetGlobalDefinitions();
  EXPECT_EQ(IntegerAt(globals, u"a"), 1);
  EXPECT_EQ(IntegerAt(globals, u"b"), 0);
  EXPECT_EQ(IntegerAt(globals, u"c"), 5);
  EXPECT_EQ(IntegerAt(globals, u"lower"), 0);
  auto* text = static_cast<EVSString*>(globals.GetElementAt(globals.GetNames().Find(u"s")));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text->GetStream().GetText()), u"xy");
  EXPECT_EQ(UnitListing(image), (Code{"ENTER @Initialize 0", "RET 1"}));
}

TEST_F(CompilerTest, EachUnitSeesOnlyItsOwnTypeNames) {
  // The second unit declares as many names as the first, the third none:
  // a word is a type by what its own unit declared, whatever the units
  // before it held.
  ASSERT_TRUE(Compile("DeclareType Alpha, 型\nFunction f()\n Alpha a\n 型 b\nEndFunc")) << Joined(compiler.Errors());
  EVSExecutionImage second;
  EVSSourceStream stream = Source("DeclareType Beta, Γ\nFunction g()\n Beta b\n Γ c\nEndFunc");
  EXPECT_EQ(compiler.CompileUnit(second, stream, "second.vs"), 0) << Joined(compiler.Errors());
  EXPECT_EQ(FunctionListing(second, u"g"),
            (Code{"ENTER g 0", "NEW 1 0 Beta b", "NEW 1 0 Γ c", "LOAD 0 4 0", "RET 0"}));
  EVSExecutionImage third;
  EVSSourceStream again = Source("Function h()\n Alpha a\nEndFunc");
  EXPECT_NE(compiler.CompileUnit(third, again, "third.vs"), 0);
}

TEST_F(CompilerTest, DeclarationFailures) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"Integer a := x", "大域変数の初期値には定数式を指定してください。"},
      {"Integer a\nInteger a", "大域変数 'a' は既に定義されています。"},
      {"Function f()\n String s := 5\nEndFunc", "初期値が変数の型と一致しません。"},
      {"Function f()\n Integer x, x\nEndFunc", "局所変数 'x' は既に定義されています。"},
      {"Function f()\n Variable Integer +\nEndFunc", "変数名に不正な文字が使われています。"},
      {"Function f()\n Variable Nope x\nEndFunc", "'Nope' は型名ではありません。"},
      {"Integer a b", "変数が , 記号で区切られていません。"},
      {"Structure S\n Integer n := g(3)\nEndStruct", "メンバ変数の初期値には定数式を指定してください。"},
      {"Data T\n Integer x\nEndData", "Variable 文が不正な制御ブロックの中で指定されました。"},
      {"DeclareType A B", "型名が , 記号で区切られていません。"},
      {"DeclareType +", "型名に不正な文字が使われています。"},
      {"ExternDef x y", "変数名が , 記号で区切られていません。"},
      {"DeclareDef Data +", "変数名に不正な文字が使われています。"},
      {"Constant := 3", "Data ブロックの外の Constant 文では、定数名を省略できません。"},
      {"Constant K := 1\nConstant K := 2", "大域定数 'K' は既に定義されています。"},
      {"Constant K 1", "定数値を := で結び付けてください。"},
      {"Constant + := 1", "定数名に不正な文字が使用されています。"},
      {"Data +", "定数テーブル名に不正な文字が使用されています。"},
      {"Data T : Integer\nData T : Integer", "定数テーブル名 'T' は既に定義されています。"},
      {"Data T = Integer", "Data 文に不正なトークン '=' が記述されています。"},
      {"Data T : Foo", "Foo は有効な型名ではありません。"},
      {"EndData", "EndData 文が Data 文と対応していません。"},
      {"Data T\nEndData U", "EndData 文の定数テーブル名が Data 文と一致していません。"},
      {"If 1\nData T\nEndData\nEndIf", "Data 構文が他の制御ブロックの中に記述されています。"},
  };
  for (const Case& c : cases) ExpectFirstError(c.source, c.message);
}

TEST_F(CompilerTest, LocalVariablesTryAConstantFirstAndCompileTheRest) {
  ASSERT_TRUE(Compile("Function g(Integer v)\nEndFunc\nFunction f()\n Integer n := g(3), m := 2\n String s = 'q'\n"
                      " Real r\nEndFunc")) << Joined(compiler.Errors());
  EXPECT_EQ(compiler.Warnings(), std::vector<std::string>{"変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。"});
  // g(3) is no constant, so n gets a load of the argument, a call and a store. The constant 2 for
  // m is loaded with code 7, where the compiled argument 3 has code 4. r has no initial value and
  // gets no store. The closing LOAD 0 4 0 and RET 0 return 0 when the body ends without a Return.
  EXPECT_EQ(FunctionListing(image, u"f"),
            (Code{"ENTER f 0", "NEW 1 4 n", "LOAD 0 4 3", "CALL 5 1 g", "STORE 255", "NEW 1 4 m", "LOAD 0 7 2",
                  "STORE 255", "NEW 1 6 s", "LOAD 0 6 'q'", "STORE 255", "NEW 1 5 r", "LOAD 0 4 0", "RET 0"}));
}

TEST_F(CompilerTest, ATrialEvaluationExpandsAFunctionMacroOnceMoreThanTheCode) {
  // The initial value is first tried as a constant, and compiled at run
  // time when that fails; a macro in it runs in both.
  ASSERT_TRUE(Compile("Constant runs := 0\n@Macro Count()\n@Let runs := runs + 1\n@ExitMacro runs\n@EndMacro\n"
                      "Function g(Integer v)\nEndFunc\nFunction f()\n Integer n := Count() + g(1)\nEndFunc\n"
                      "@Warning \"runs=\" + runs.Format()")) << Joined(compiler.Errors());
  // runs starts at 0. The trial expands Count(), which makes it 1, and then fails at g(1), a call
  // of an ordinary function. Compiling the same text as code expands Count() again, which makes it
  // 2.
  EXPECT_EQ(compiler.Warnings(), std::vector<std::string>{"runs=2"});
}

TEST_F(CompilerTest, FailuresAfterATrialEvaluationAreReportedInFull) {
  // The trial of each initial value fails quietly; what is reported comes
  // from compiling the value as code: the macro's failing line, and the
  // name neither a constant nor a variable, each with its whole text.
  EXPECT_FALSE(Compile("@Macro Bad()\n@ExitMacro q\n@EndMacro\nFunction f()\n Integer n := Bad() + 1\n"
                       " Integer m := 1 + zz\nEndFunc\n"));
  EXPECT_EQ(compiler.Errors(), (std::vector<std::string>{"Bad(1): 定数式の中で使用できないシンボル 'q' があります。",
                                                         "定義されていない変数名 'zz' が指定されています。"}));
  ASSERT_EQ(compiler.reports.size(), 2u);
  EXPECT_EQ(compiler.reports[0].line, 5);
  EXPECT_EQ(compiler.reports[1].line, 6);
}

TEST_F(CompilerTest, ConstantsAndDataTables) {
  ASSERT_TRUE(Compile("Constant K := 4, J := K * 2\nData T\n Constant := 3, n := 'x'\n seven := 7\nEndData T\n"
                      "Data One : Integer\nData Two : Array\n@Warning J.Format()")) << Joined(compiler.Errors());
  EXPECT_EQ(compiler.Warnings(), std::vector<std::string>{"8"});
  EVSGlobal& data = image.GetDataObjects();
  auto* table = tnlTypedCast<EVSGlobal>(data.GetElementAt(data.GetNames().Find(u"T")), "EVSGlobal");
  ASSERT_NE(table, nullptr);
  // An unnamed constant takes up an index like a named one: 3 is at 0, n at 1 and seven at 2.
  ASSERT_EQ(table->GetLength(), 3u);
  EXPECT_EQ(static_cast<EVSInteger*>(table->GetElementAt(0))->GetValue(), 3);
  EXPECT_EQ(table->GetNames().Find(u"n"), 1);
  EXPECT_EQ(static_cast<EVSInteger*>(table->GetElementAt(2))->GetValue(), 7);
  EXPECT_EQ(IntegerAt(data, u"One"), 0);
  EXPECT_EQ(data.GetElementAt(data.GetNames().Find(u"Two"))->GetTypeCode(), kVSTypeArray);
  // -1 means that no block is open. The typed tables One and Two are complete in one line without
  // EndData, so they must not leave a Data block behind.
  EXPECT_EQ(compiler.GetCurrentBlockKind(), -1);
}

TEST_F(CompilerTest, StaticNamesAreReferencedByIndexAndDeclaredNamesResolveAtTheEnd) {
  ASSERT_TRUE(Compile("DeclareDef later\nDeclareDef Data table\nData One : Integer\n"
                      "Function f()\n Return later + STATIC.table + One\nEndFunc\n"
                      "Data table : Integer\nInteger later := 9")) << Joined(compiler.Errors());
  // The first number of a LOAD picks the space, here 3 for globals and 4 for data objects, and the
  // last is the index in it. One is defined before table, so One has index 0 and table 1, although
  // table was declared first. The sum is built from the left: later, table, BIN, One, BIN.
  EXPECT_EQ(FunctionListing(image, u"f"),
            (Code{"ENTER f 0", "LOAD 3 4 0", "LOAD 4 4 1", "BIN 0", "LOAD 4 4 0", "BIN 0", "RET 0", "LOAD 0 4 0",
                  "RET 0"}));
  EXPECT_EQ(image.GetUnresolvedCount(), 0u);
}

TEST_F(CompilerTest, FunctionsAndStructures) {
  ASSERT_TRUE(Compile("Function f(Integer a, String b)\n Return LEAVE g(a)\nEndFunc f\n"
                      "Function g(Integer x)\n Return\nEndFunc\n"
                      "DeclareType Point\nFunction Point::Move(Integer dx)\nEndFunc Point::Move\n"
                      "Structure A\n Integer n := 5\nEndStruct\nStructure B : A\n String s\nEndStruct B")) << Joined(compiler.Errors());
  EXPECT_EQ(FunctionListing(image, u"f"),
            (Code{"ENTER f 2 (4 a) (6 b)", "LOAD 1 4 0", "CALL 5 1 g", "RET 2", "LOAD 0 4 0", "RET 0"}));
  // A bare Return gives 0, and EndFunc adds its own return of 0 even when a Return stands right
  // before it, so the same pair of instructions appears twice.
  EXPECT_EQ(FunctionListing(image, u"g"), (Code{"ENTER g 1 (4 x)", "LOAD 0 4 0", "RET 0", "LOAD 0 4 0", "RET 0"}));
  EXPECT_EQ(FunctionListing(image, u"Point::Move"), (Code{"ENTER Point::Move 2 (1 this) (4 dx)", "LOAD 0 4 0", "RET 0"}));
  // A structure compiles to a function with its name on both sides of the ::, which creates the
  // members on this. n is created first, then looked up by name and given its 5.
  EXPECT_EQ(FunctionListing(image, u"A::A"),
            (Code{"ENTER A::A 1 (1 'this')", "NEW 2 4 n", "LOAD 2 6 n", "LOAD 0 7 5", "STORE 255", "POP", "LOAD 0 4 0",
                  "RET 1"}));
  // The base is not spread out member by member: it becomes a single member called parent, created
  // before B's own s.
  EXPECT_EQ(FunctionListing(image, u"B::B"),
            (Code{"ENTER B::B 1 (1 'this')", "NEW 2 0 A parent", "NEW 2 6 s", "LOAD 0 4 0", "RET 1"}));
  // Indices start at 0, so eleven type names stand before B, Point and A among them. A further
  // name ahead of them would shift this number.
  EXPECT_EQ(compiler.GetTypeNames().Find(u"B"), 11);  // after Point and A
}

// The name after EndFunc or EndStruct may be left out but has to match when given. A member
// function needs its structure to be known first, for which DeclareType is enough, as Point shows
// in the test above.
TEST_F(CompilerTest, FunctionAndStructureFailures) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"Function f()\nEndFunc\nFunction f()\nEndFunc", "関数 'f' は既に定義されています。"},
      {"Function +()\nEndFunc", "関数名に不正な文字が使用されています。"},
      {"Function Zed::m()\nEndFunc", "宣言されていない構造体のメンバ関数を定義しようとしています。"},
      {"Function f\nEndFunc", "関数の引数が指定されていません。"},
      {"Function f(Nope x)\nEndFunc", "'Nope' は不正な型名です。"},
      {"Function f(Integer +)\nEndFunc", "引数名に不正な文字が使用されています。"},
      {"Function f(Integer a Integer b)\nEndFunc", "関数の引数が , 記号で区切られていません。"},
      {"EndFunc", "EndFunc 文が Function 文と対応していません。"},
      {"Function f()\nEndFunc g", "EndFunc 文の関数名が Function 文と一致していません。"},
      {"Return 1", "Return 文に対応する Function 文が見つかりません。"},
      {"Structure +\nEndStruct", "構造体名に不正な文字が使用されています。"},
      {"Structure S\nEndStruct\nStructure S\nEndStruct", "構造体 'S' は既に定義されています。"},
      {"Structure S = A\nEndStruct", "構造体の派生構文に誤りがあります。"},
      {"Structure B : Zed\nEndStruct", "'Zed' は宣言されていない構造体です。"},
      {"EndStruct", "EndStruct 文が Structure 文と対応していません。"},
      {"Structure S\nEndStruct T", "EndStruct 文の構造体名が Structure 文と一致していません。"},
      {"If 1\nStructure S\nEndStruct\nEndIf", "Structure 構文が他の制御ブロックの中に記述されています。"},
      {"If 1\nFunction f()\nEndFunc\nEndIf", "Function 構文が他の制御ブロックの中に記述されています。"},
  };
  for (const Case& c : cases) ExpectFirstError(c.source, c.message);
}

TEST_F(CompilerTest, ABlockOpenedInOneImageIsPatchedInThatImage) {
  // A Function inside a top-level If: after EndFunc the unit image is
  // current again, so EndIf patches the If's jump where it was written.
  EXPECT_FALSE(Compile("If 1\nFunction f()\nEndFunc\nEndIf"));
  ASSERT_EQ(image.ResolveReferences(), nullptr);
  // The misplaced Function makes the compile fail, but its code is still emitted. The If holds no
  // code of the unit itself, so its jump leads just past itself, to RET 1.
  EXPECT_EQ(UnitListing(image), (Code{"ENTER @Initialize 0", "LOAD 0 4 1", "CJMP 0 ->48", "RET 1"}));
  EXPECT_EQ(FunctionListing(image, u"f"), (Code{"ENTER f 0", "LOAD 0 4 0", "RET 0"}));
  // A Structure or a Data block inside a Function gives the function's
  // image back when it closes: the rest of the body stays in the function.
  for (const char* inner : {" Structure S\n EndStruct\n", " Data T\n EndData\n"}) {
    EVSExecutionImage program;
    TestCompiler unit;
    EVSSourceStream stream = Source(std::string("Function g()\n") + inner + " If 1\n EndIf\n Return 5\nEndFunc");
    EXPECT_NE(unit.CompileUnit(program, stream, "g.vs"), 0);
    ASSERT_EQ(program.ResolveReferences(), nullptr);
    // The program's code up to the unit: the function's end is there.
    const Code code = Listing(program, 0, program.GetUnitEntryPoints().GetOffset(0));
    // The last six instructions are compared next; with fewer, end() - 6 would lie before the
    // beginning.
    ASSERT_GE(code.size(), 6u) << inner;
    // The If has an empty body, so its jump must land on the load of 5. That load, its RET 0 and
    // the closing pair fill the last 18 offsets before the unit's entry, hence the target of entry
    // less 18.
    EXPECT_EQ(Code(code.end() - 6, code.end()),
              (Code{"LOAD 0 4 1", "CJMP 0 ->" + std::to_string(program.GetUnitEntryPoints().GetOffset(0) - 18),
                    "LOAD 0 4 5", "RET 0", "LOAD 0 4 0", "RET 0"}))
        << inner;
    EXPECT_EQ(UnitListing(program), (Code{"ENTER @Initialize 0", "RET 1"})) << inner;
  }
}

TEST_F(CompilerTest, TryCatchAndThrowLayout) {
  ASSERT_TRUE(Compile("Function f(Integer a)\n Try\n Throw (1, a)\n Catch (Integer code, String text)\n a := code\n"
                      " EndTry\nEndFunc")) << Joined(compiler.Errors());
  // Throw (1, a) becomes a call of @CATCH with two arguments followed by RET 3, and the Catch list
  // becomes the parameters of a second ENTER. When the Try body ends normally, the JMP skips the
  // Catch body. Inside that body a, which belongs to f, is loaded by index, while code is loaded
  // by name.
  EXPECT_EQ(FunctionListing(image, u"f"),
            (Code{"ENTER f 1 (4 a)", "ENTER @TRY -1 0 ->75", "LOAD 0 4 1", "LOAD 1 4 0", "CALL 0 2 @CATCH", "RET 3",
                  "JMP ->128", "ENTER @CATCH 2 (4 code) (6 text)", "LOAD 1 4 0", "LOAD 1 6 code", "STORE 255",
                  "POP", "LEAVE", "LEAVE", "LOAD 0 4 0", "RET 0"}));
}

TEST_F(CompilerTest, CatchBodiesReachTryAndCatchLocalsByName) {
  ASSERT_TRUE(Compile("Function f()\n Integer outer\n Try\n Integer early\n Catch ()\n Integer inner\n"
                      " outer := early + inner\n EndTry\nEndFunc")) << Joined(compiler.Errors());
  const Code code = FunctionListing(image, u"f");
  ASSERT_GT(code.size(), 11u);
  // Entries 0 to 6 are the ENTER of f, NEW outer, the Try's ENTER, NEW early, the JMP, the Catch's
  // ENTER and NEW inner, so the assignment starts at 7. Only outer, a local of f itself, is loaded
  // by index.
  EXPECT_EQ(Code(code.begin() + 7, code.begin() + 11), (Code{"LOAD 1 4 0", "LOAD 1 6 early", "LOAD 1 6 inner", "BIN 0"}));
}

TEST_F(CompilerTest, ExceptionFailures) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"Catch ()", "Catch 文に対応する Try 文がありません。"},
      {"Try\nEndTry", "EndTry 文に対応する Catch 文がありません。"},
      {"Try\nCatch", "Catch 文に引数リストが指定されていません。"},
      {"Function f()\n Throw 1\nEndFunc", "Throw 文に引数が指定されています"},
      {"Try\nCatch (Integer)\nEndTry", "引数名に不正な文字が使用されています。"},
  };
  for (const Case& c : cases) ExpectFirstError(c.source, c.message);
  // Catch () declares nothing and is valid.
  EXPECT_TRUE(Compile("Try\nCatch ()\nEndTry")) << Joined(compiler.Errors());
}

}  // namespace
}  // namespace compiler_test
