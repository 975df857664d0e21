// The compile-time layer: directives, the evaluator, text macros, macro
// definitions and expansion. Compile-time values are printed with
// @Warning and read back from the recorded warnings.

#include "compiler_fixture.h"

namespace compiler_test {
namespace {

using Texts = std::vector<std::string>;

// Run uses a compiler and an image of its own, so what one source defines is not there for the
// next. It replaces both lists, which is why expectations have to come before the next Run. Tests
// that inspect macros or the directive stack afterwards use the fixture's compiler instead.
class DirectiveTest : public CompilerTest {
 protected:
  // The warnings and errors of compiling source (statements only: no link).
  void Run(const std::string& source) {
    TestCompiler unit;
    EVSExecutionImage program;
    EVSSourceStream stream = Source(source);
    // The return value is dropped because many sources here are meant to fail; the tests look at
    // errors instead. The unit name given here is what @filename yields.
    unit.CompileUnit(program, stream, "m.vs");
    warnings = unit.Warnings();
    errors = unit.Errors();
  }
  Texts warnings;
  Texts errors;
};

TEST_F(DirectiveTest, ConditionalRegions) {
  struct Case {
    const char* source;
    Texts printed;
  } cases[] = {
      {"@If 1\n@Warning \"a\"\n@Else\n@Warning \"b\"\n@EndIf", {"a"}},
      {"@If 0\n@Warning \"a\"\n@ElseIf 1\n@Warning \"b\"\n@Else\n@Warning \"c\"\n@EndIf", {"b"}},
      // A nested region in an inactive one activates nothing, and its
      // @EndIf is matched.
      {"@If 0\n@If 1\n@Warning \"a\"\n@Else\n@Warning \"b\"\n@EndIf\n@Warning \"c\"\n@EndIf\n@Warning \"d\"", {"d"}},
      // After a taken branch the @ElseIf condition is not evaluated.
      {"@If 1\n@ElseIf nonsense)\n@EndIf\n@Warning \"ok\"", {"ok"}},
      {"@If \"\"\n@Warning \"a\"\n@EndIf", {}},
      {"Constant z := 0\n@If \"\" then @Let z := 1\n@Warning z.Format()", {"0"}},
      {"@Local q\n", {}},
  };
  // Only warnings are compared in this loop. The last case, @Local outside a macro, is an error
  // according to the table in DirectiveFailures and passes here because it prints nothing.
  for (const Case& c : cases) {
    Run(c.source);
    EXPECT_EQ(warnings, c.printed) << c.source;
  }
  // The one-line form holds both branches and needs no @EndIf. x is 1, so only y := 7 runs.
  Run("Constant y := 0, x := 1\n@If (x) then @Let y := 7 else @Let y := 8\n@Warning y.Format()");
  EXPECT_EQ(warnings, Texts{"7"});
  EXPECT_TRUE(errors.empty());
}

// Just the first message is compared, since one mistake may bring others after it. In the @Compile
// s case, s holds the very text that compiles s, so it calls itself until the nesting limit stops
// it.
TEST_F(DirectiveTest, DirectiveFailures) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"@If {}", "条件式の型が不正です。"},
      {"@If 0\n@ElseIf {}\n@EndIf", "条件式の型が不正です。"},
      {"@ElseIf 1", "@ElseIf に対応する @If がありません。"},
      {"@Else", "@Else に対応する @If がありません。"},
      {"@EndIf", "@EndIf に対応する @If がありません。"},
      {"@If 1\n@Else\n@Else", "@Else に対応する @If がありません。"},
      {"@Local a", "@Local 文はマクロブロック内で有効です"},
      {"@Error", "定数式の解析中に行末に到達しました。"},
      {"@Error 5", "エラーメッセージに文字列が指定されていません。"},
      {"@Warning 5", "警告メッセージに文字列が指定されていません。"},
      {"@Compile 5", "@Compile 文に文字列が指定されていません。"},
      {"Constant s := \"@Compile s\"\n@Compile s", "@Compile 文の入れ子が深すぎます。"},
      {"@Next", "@Next に対応する @For 文がありません。"},
      {"@For e\n@Next", "@For 構文が不正です。"},
      {"@Literal Name := 1", "リテラル定数名が \" 記号で囲まれていません。"},
      {"@Literal \"+\" := 1", "リテラル定数名が不正です。"},
      {"@Literal \"Name := 1", "リテラル定数名が \" 記号で閉じられていません。"},
      {"@Literal \"Name\" = 1", "文字列式が := 演算子で結び付けられていません。"},
      {"@Let nothing := 1", "定数式の中で使用できないシンボル 'nothing' があります。"},
      {"@Let 1 2", "演算子が指定されていません。"},
      {"Constant q := 0\n@If (q := 1)", "不正な演算子です。"},
      {"@Let \"abc\".GetLength", "メンバ関数の引数が指定されていません。"},
      {"@Let \"abc\".GetLength(", "定数式の解析中に行末に到達しました。"},
      {"@Let {1, 2, 3}[5]", "配列の指標が範囲を超えています。"},
      {"@Let Hash()", "定数式で使用できない型のオブジェクトを構築しようとしています。"},
      {"@Let Integer(5", "'(' に対応する ')' が見つかりませんでした。"},
      {"@Let 1 / 0", "零除算エラー。\n"},
      {"@Let @isdefined", "@compile マクロ関数に引数がありません。"},
      {"@Let @isdefined(1)", "@isdefined マクロ関数の引数が文字列型でありません。"},
      {"@Let @isdefined(\"a\"", "@isdefined マクロ関数の引数が ')' 括弧で閉じられていません。"},
  };
  for (const Case& c : cases) {
    Run(c.source);
    ASSERT_FALSE(errors.empty()) << c.source;
    EXPECT_EQ(errors[0], c.message) << c.source;
  }
}

TEST_F(DirectiveTest, TheEvaluatorComputesWithScriptValues) {
  Run("Constant a := {1, 2, 3}, big := -9223372036854775807 - 1\n"
      "@Let a[1] := 5\n"
      "@Warning a[1].Format() + \",\" + a.GetLength().Format()\n"
      "@Warning \"abc\".GetLength().Format()\n"
      "@Warning Integer(5).Format() + String(\"s\")\n"
      "@Warning (big / -1).Format() + \" \" + (big % -1).Format()\n"
      "@Warning (1 < 2 == -1).Format()\n"
      "@Warning @isdefined(\"@linenum\").Format() + @isdefined(\"a\").Format() + @isdefined(\"Integer\").Format()"
      " + @isdefined(\"none\").Format()\n"
      "@Warning @compile(\"'x' + 'y'\")\n"
      "@Let @macromode := 0\n@Warning @macromode.Format() + @linenum.Format() + @filename");
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(warnings, (Texts{"5,3", "3", "5s", "-9223372036854775808 0", "-1", "1230", "xy", "011m.vs"}));
}

TEST_F(DirectiveTest, ForLoopsRepeatTheirLines) {
  Run("@For as @K := 1 to 3\n@Warning \"k\" + @K.Format()\n@Warning \"again\"\n@Next");
  EXPECT_EQ(warnings, (Texts{"k1", "again", "k2", "again", "k3", "again"}));
  Run("Constant list := {'a', 'b'}\n@For e | list\n@Warning e + @I.Format()\n@Next");
  EXPECT_EQ(warnings, (Texts{"a0", "b1"}));
  // Without a start value i begins at 0. 0 and 2 pass the while condition, 4 ends the loop.
  Run("@For as i while i < 3 step 2\n@Warning i.Format()\n@Next");
  EXPECT_EQ(warnings, (Texts{"0", "2"}));
  // An @For with nothing after it has no end condition, so @ExitMacro has to leave it, here on the
  // fourth pass and from inside an open @If. That must not be reported as an unclosed block.
  Run("Constant n := 0\n@For\n@Let n := n + 1\n@If n == 4\n@ExitMacro\n@EndIf\n@Next\n@Warning n.Format()");
  EXPECT_EQ(warnings, Texts{"4"});
  EXPECT_TRUE(errors.empty());
  // Nested loops: the inner @For and @Next are recorded with the outer body.
  Run("@For as i := 1 to 2\n@For as j := 1 to 2\n@Warning i.Format() + j.Format()\n@Next\n@Next");
  EXPECT_EQ(warnings, (Texts{"11", "12", "21", "22"}));
  // An error in the second line of the third pass.
  Run("@For as i := 1 to 5\n@Warning i.Format()\n@If i == 3 then @Let nothing\n@Next");
  EXPECT_EQ(warnings, (Texts{"1", "2", "3"}));
  // The number in @For(2) is the line within the loop's body. The error also ends the loop: i was
  // to run to 5, but 4 is never printed.
  EXPECT_EQ(errors, Texts{"@For(2): 定数式の中で使用できないシンボル 'nothing' があります。"});
}

TEST_F(DirectiveTest, LocalsLiteralsAndTextMacros) {
  Run("@Macro M()\n@Local a := 1, b\n@ExitMacro a + b\n@EndMacro\n@Warning M().Format()");
  EXPECT_EQ(warnings, Texts{"1"});
  Run("@Macro M()\n@Local a, a\n@EndMacro\n@Let M()");
  EXPECT_EQ(errors, Texts{"M(1): マクロ変数 'a' はすでに定義されています。"});

  // A literal's value is text put in place of the word.
  Run("@Literal \"Greeting\" :=   \"'Hello ' + 'world'\"\n@Warning Greeting\n@Warning \"Greeting\"\n"
      "@Literal \"Greeting\" := \"'bye'\"\n@Warning Greeting + @<\"'!\" + \"?'\">");
  // Inside quotes the word Greeting is left alone. A second @Literal simply replaces the first
  // value. In the last line the operator joins its two pieces to the text '!?', which then stands
  // in the line as a string constant, so 'bye' + '!?' is evaluated.
  EXPECT_EQ(warnings, (Texts{"Hello world", "Greeting", "bye!?"}));
  Run("@Literal \"Bad\" := 5\n@Warning Bad");
  EXPECT_EQ(errors, Texts{"リテラルの評価値が文字列型でありません。"});
  Run("@Warning @<1 + 1>");
  EXPECT_EQ(errors, Texts{"テキストマクロ演算子のパラメータが文字列型でありません。"});
  Run("@Warning @<\"a\"");
  EXPECT_EQ(errors, Texts{"テキストマクロ演算子が '>' 括弧で閉じられていません。"});
  // The first ">" ends the operator: a comparison needs brackets.
  Run("@Warning @<\"'\" + ((2 > 1) == -1).Format() + \"'\">");
  // The > inside the brackets does not close the operator. The comparison gives -1, which equals
  // -1 and so gives -1 once more; with the quotes around it the result is the constant '-1'.
  EXPECT_EQ(warnings, Texts{"-1"});
}

TEST_F(DirectiveTest, CommentsAreCutBeforeTextMacrosUnlessMode2) {
  Run("@Literal \"Semi\" := \"'a' ; 'b'\"\n@Warning Semi");
  // The ; arrives with the replaced word, after comments were cut, so the evaluator meets it
  // behind 'a' and misses an operator. The ; in the @Literal line itself is inside quotes and
  // starts no comment.
  EXPECT_EQ(errors, Texts{"演算子が指定されていません。"});
  // Mode 0 cut the ";" that was written in the line; mode 2 cuts the one a
  // text macro produced.
  Run("@Let @macromode := 2\n@Literal \"Semi\" := \"'a' ; 'b'\"\n@Warning Semi\n@Warning 'c' ; comment");
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(warnings, (Texts{"a", "c"}));
}

TEST_F(DirectiveTest, ReportsContinueOrStop) {
  Run("@Error \"one\"\n@Error \"two\"\n@Warning \"three\"");
  EXPECT_EQ(errors, (Texts{"one", "two"}));
  EXPECT_EQ(warnings, Texts{"three"});
  // The flag is set on the fixture's compiler, so this source goes through Compile; Run creates a
  // compiler that would not have it.
  compiler.stop_on_error = true;
  EXPECT_FALSE(Compile("@Error \"one\"\n@Error \"two\""));
  EXPECT_EQ(compiler.Errors(), Texts{"one"});
}

TEST_F(DirectiveTest, MacroDefinitions) {
  ASSERT_TRUE(Compile("@Macro Swap \"x %t\"\n@Warning \"swap\"\n@EndMacro\n@Macro Plain\n@EndMacro\n"
                      "Constant Keep := 3\n@Macro Keep : y\n@EndMacro\n@Macro Twice(x)\n@If x\n@EndMacro")) << Joined(compiler.Errors());
  EVSCompiler::MacroDefinition* swap = compiler.FindMacro(u"Swap");
  ASSERT_NE(swap, nullptr);
  // The stored syntax text ends with an added backslash, and a macro without a syntax string holds
  // just that backslash.
  EXPECT_EQ(std::u16string(swap->syntax_text.GetText()), u"x %t\\");
  EXPECT_EQ(swap->lines.GetCount(), 1u);
  EXPECT_EQ(std::u16string(compiler.FindMacro(u"Plain")->syntax_text.GetText()), u"\\");
  EVSCompiler::MacroDefinition* twice = compiler.FindMacro(u"Twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->function_macro, 1);
  EXPECT_EQ(twice->pattern.GetCount(), 0u);
  ASSERT_EQ(twice->parameter_names.GetCount(), 1u);
  EXPECT_EQ(twice->lines.GetCount(), 1u);  // the @If was recorded, not run
  auto* control = static_cast<EVSInteger*>(compiler.GetMacroVariable(u"Swap"));
  ASSERT_NE(control, nullptr);
  // Each of these macros has a variable of its own name as its switch. A new one starts at -1, but
  // Keep was already a constant, and defining the macro leaves its 3 as it was.
  EXPECT_EQ(control->GetValue(), -1);
  EXPECT_EQ(static_cast<EVSInteger*>(compiler.GetMacroVariable(u"Keep"))->GetValue(), 3);

  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"@Macro Twice(x\n@EndMacro", "マクロ関数の引数が丸括弧で閉じられていません。"},
      {"@Macro T(+)\n@EndMacro", "マクロ関数の引数名が不正です。"},
      {"@Macro M junk\n@EndMacro", "@Macro 文の書式が不正です。"},
      {"@Macro +\n@EndMacro", "マクロ名が不正です。"},
      {"@Macro M\n@EndMacro\n@Macro M\n@EndMacro", "マクロ 'M' はすでに定義されています。"},
      {"@EndMacro", "@EndMacro に対応する @Macro 文がありません。"},
      {"@Macro Bad \"%q\"\n@EndMacro", "マクロの書式構文が不正です。"},
      {"@ExitMacro 5", "@ExitMacro 文に対応するマクロブロックがありません。"},
  };
  for (const Case& c : cases) {
    Run(c.source);
    ASSERT_FALSE(errors.empty()) << c.source;
    EXPECT_EQ(errors[0], c.message) << c.source;
  }
  // Redefinition after @UndefMacro; the switch variable keeps its value.
  Run("@Macro M \"m\"\n@EndMacro\n@Let M := 0\n@UndefMacro M\n@Macro M \"m\"\n@Warning \"new\"\n@EndMacro\n"
      "@Warning M.Format()");
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(warnings, Texts{"0"});
}

TEST_F(DirectiveTest, FunctionMacrosAndTheirLimits) {
  Run("@Macro Add(a, b, c)\n@ExitMacro a + b + @isdefined(\"c\")\n@EndMacro\n"
      "@Warning Add(1, 2).Format()\n@Let Add(1, 2, 3, 4)");
  // Fewer arguments than parameters are allowed. c is then undefined, @isdefined gives 0, and the
  // sum is 1 + 2 + 0. A fourth argument is an error.
  EXPECT_EQ(warnings, Texts{"3"});
  EXPECT_EQ(errors, Texts{"マクロ関数の引数の数が多すぎます。"});
  Run("@Macro Deep(n)\n@ExitMacro Deep(n + 1)\n@EndMacro\n@Let Deep(0)");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("マクロ展開の入れ子が深すぎます。"), std::string::npos);
  EXPECT_EQ(errors[0].rfind("Deep(1): ", 0), 0u);
  Run("@Macro F()\nInteger x\n@EndMacro\n@Let F()");
  EXPECT_EQ(errors, Texts{"F(1): マクロ関数内では擬似命令以外は使用できません。"});
  Run("@Let Nope(1)");
  EXPECT_EQ(errors, Texts{"定数式の中で使用できないシンボル 'Nope' があります。"});
  Run("@Macro F()\n@EndMacro\n@Let F(1");
  EXPECT_EQ(errors, Texts{"マクロ引数が丸括弧で閉じられていません。"});
  Run("@Macro F()\n@EndMacro\n@Let F");
  EXPECT_EQ(errors, Texts{"マクロ引数が指定されていません。"});
}

TEST_F(DirectiveTest, TheNestingLimitLeavesTheDirectiveStackAsItWas) {
  // Initialize and CompileSource are called directly, and the @If is left open on purpose: its
  // record must be the one that remains after the failed expansion has removed its own. At the
  // deepest point the stack holds 1 + 128 * 2 = 257 records.
  compiler.Initialize(&image, "n");
  EVSSourceStream source = Source("@Macro Deep()\n@Let Deep()\n@EndMacro\n@If 1\n@Let Deep()");
  compiler.CompileSource(source, "n");
  ASSERT_EQ(compiler.Errors().size(), 1u);
  // 128 levels of two records each fit above the open @If; the 129th
  // fails, and each of the 128 around it names itself in the message.
  const std::string message = compiler.Errors()[0];
  size_t levels = 0;
  for (size_t at = message.find("Deep("); at != std::string::npos; at = message.find("Deep(", at + 1)) ++levels;
  EXPECT_EQ(levels, 128u);
  EXPECT_EQ(compiler.GetDirectiveRecordCount(), 1u);
}

TEST_F(DirectiveTest, StatementMacros) {
  const std::string define = "@Macro Show \"show (%t)\"\n@Warning \"shown \" + @arg[0]\n@EndMacro\n";
  // Tried only with bit 0 of @macromode.
  Run(define + "show x");
  // Without the mode bit the line is an ordinary statement, in which show is just an unknown name.
  // The next Run gets the same error for show y, because setting Show to 0 switches the macro off.
  EXPECT_EQ(errors, Texts{"定義されていない変数名 'show' が指定されています。"});
  Run(define + "@Let @macromode := 1\nshow x\n@Let Show := 0\nshow y\n");
  EXPECT_EQ(warnings, Texts{"shown x"});
  EXPECT_EQ(errors, Texts{"定義されていない変数名 'show' が指定されています。"});
  Run("Constant Show := 'on'\n" + define + "@Let @macromode := 1\nshow z");
  // A constant that already has the macro's name serves as its switch, and the string 'on' leaves
  // the macro active.
  EXPECT_EQ(warnings, Texts{"shown z"});
  // A macro that declines (a non-zero integer) lets the ordinary statement
  // compile after its own body.
  Run("@Macro No \"@Error %x\"\n@Warning \"tried\"\n@ExitMacro 1\n@EndMacro\n@Let @macromode := 1\n@Error \"plain\"");
  EXPECT_EQ(warnings, Texts{"tried"});
  // %x took in the whole operand, yet after the macro returned 1 the line is compiled again as a
  // plain @Error, so both lists have an entry.
  EXPECT_EQ(errors, Texts{"plain"});
  // The end-of-unit macro runs once, when the unit ends.
  Run("@Macro @epilogue\n@Warning \"end\"\n@EndMacro\n@Let @macromode := 1\n@Warning \"body\"");
  EXPECT_EQ(warnings, (Texts{"body", "end"}));
}

TEST_F(DirectiveTest, StatementMacrosAreTriedOnLinesBeingRecorded) {
  Run("@Macro Grab \"grab\"\n@Warning \"grabbed\"\n@EndMacro\n@Let @macromode := 1\n@Macro Body\ngrab\n@EndMacro");
  // Body is never used, so the warning can only come from the line grab being matched while Body
  // was still being recorded. The mode has to be set before that @Macro.
  EXPECT_EQ(warnings, Texts{"grabbed"});
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace compiler_test
