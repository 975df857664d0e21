// The unit's run: statements from lines, dispatch, unclosed blocks,
// includes and reports.

#include "compiler_fixture.h"

#include "compiler/compiler_internal.h"
#include "script/source_stream.h"

namespace compiler_test {
namespace {

using Statements = std::vector<std::pair<std::string, int32_t>>;

TEST_F(CompilerTest, LinesJoinIntoStatements) {
  struct Case {
    const char* source;
    Statements expected;
  } cases[] = {
      {"a(1,\n  2)\nb", {{"a(1,  2)", 1}, {"b", 3}}},
      {"x := 1 +\n 2", {{"x := 1 + 2", 1}}},
      {"f(\n\n1)\ny", {{"f(1)", 1}, {"y", 4}}},
      {"f \\\n g", {{"f  g", 1}}},
      {"a ; comment\nb", {{"a", 1}, {"b", 2}}},
      {"s := \"x;y\" ; c", {{"s := \"x;y\"", 1}}},
      {"f(a; b)", {{"f(a; b)", 1}}},
      {"f(a ; rest", {{"f(a ; rest", 1}}},  // an open group: no comment is cut
      {"g(1,\n;x\n 2)", {{"g(1, 2)", 1}}},  // the next line's comment is cut where it starts
      {"a,", {{"a,", 1}}},                  // a continuation at the end of the text
      {"\n\n   \nz", {{"z", 4}}},
      {"a\r\nb\rc", {{"a", 1}, {"b", 2}, {"c", 3}}},
      // Lines longer than a few units, with the comment, a string or a
      // group well inside them or just after their end.
      {"total_value := 1 ; a comment that runs on\nsecond_value := 2", {{"total_value := 1", 1}, {"second_value := 2", 2}}},
      {"first_line_value\n(second)", {{"first_line_value", 1}, {"(second)", 2}}},
      {"call_something(1,\n          2) ; done", {{"call_something(1,          2)", 1}}},
      {"message_text := \"a;b\" + \"c\" ; cut", {{"message_text := \"a;b\" + \"c\"", 1}}},
      {"abcdefg\r\n;hijklmnop\n\rxyz", {{"abcdefg", 1}, {"xyz", 3}}},
      // Quotes and brackets in lines without a ";", then a ";" on a joined
      // line: inside a string, after an open string, after a closed group.
      {"f(\"x\",\n 'y;z') ; c", {{"f(\"x\", 'y;z')", 1}}},
      {"s := \"ab +\nc ; d", {{"s := \"ab +c", 1}}},
      {"t := [a](b) +\n {c} ; d\ne", {{"t := [a](b) + {c}", 1}, {"e", 3}}},
      // Blanks that end a line are cut; after a backslash, a blank next
      // line cuts the blank before it too.
      {"x := 1 +  \t\n 2  \r\ny", {{"x := 1 + 2", 1}, {"y", 3}}},
      {"a \\\n   \nb", {{"a", 1}, {"b", 3}}},
      {"a \\\nc \t", {{"a c", 1}}},
  };
  for (const Case& c : cases) {
    // A new recorder for each case starts with an empty statement list. It is initialised by hand
    // because CompileSource is called directly here, not through CompileUnit.
    TestCompiler recorder;
    recorder.only_record = true;
    recorder.Initialize(&image, "t");
    EVSSourceStream source = Source(c.source);
    EXPECT_EQ(recorder.CompileSource(source, "t"), 0);
    EXPECT_EQ(recorder.statements, c.expected) << c.source;
  }
}

// A type name starts a declaration when a word follows it. In "Integer(a) + 1" a bracket follows,
// so the line is an expression: it loads the default 0, stores a over it, adds 1 and drops the
// result with POP.
TEST_F(CompilerTest, KeywordsIgnoreCaseAndDeclarationsNeedAWordAfterTheType) {
  ASSERT_TRUE(Compile("FUNCTION f()\n integer a\n Integer(a) + 1\n eNdFuNc")) << Joined(compiler.Errors());
  EXPECT_TRUE(compiler.Warnings().empty());
  EXPECT_EQ(FunctionListing(image, u"f"),
            (std::vector<std::string>{"ENTER f 0", "NEW 1 4 a", "LOAD 0 4 0", "LOAD 1 4 0", "STORE 255",
                                      "LOAD 0 4 1", "BIN 0", "POP", "LOAD 0 4 0", "RET 0"}));
}

// Each source stops with one block open and must give exactly one message. An Else doesn't open a
// second block to report, and Try and Label share a general message.
TEST_F(CompilerTest, UnclosedBlocksAreReportedAtTheEndAndTheUnitIsStillLinked) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"While 1", "While ブロックが閉じられていません。"},
      {"If 1", "If ブロックが閉じられていません。"},
      {"If 1\nElse", "If ブロックが閉じられていません。"},
      {"For", "For ブロックが閉じられていません。"},
      {"Repeat", "Repeat ブロックが閉じられていません。"},
      {"Begin", "Begin ブロックが閉じられていません。"},
      {"Function f()", "Function ブロックが閉じられていません。"},
      {"Structure S", "Structure ブロックが閉じられていません。"},
      {"Data T", "Data ブロックが閉じられていません。"},
      {"Try", "制御ブロックが閉じられていません。"},
      {"Function f()\nLabel A", "制御ブロックが閉じられていません。"},
  };
  for (const Case& c : cases) {
    EVSExecutionImage program;
    TestCompiler unit;
    EVSSourceStream source = Source(c.source);
    // A counted error makes the run fail, whatever the steps returned.
    EXPECT_NE(unit.CompileUnit(program, source, "u.vs"), 0) << c.source;
    ASSERT_EQ(unit.Errors(), std::vector<std::string>{c.message}) << c.source;
    EXPECT_EQ(unit.reports[0].file, "u.vs");
    // The unit's entry point is there although the run failed, so the end of the unit was still
    // worked through after the report.
    EXPECT_EQ(program.GetUnitEntryPoints().GetCount(), 1u) << c.source;
  }
}

// The rest of the line is checked after EndWhile has done its work, so the error doesn't take back
// the loop's code.
TEST_F(CompilerTest, ALeftoverTokenFailsButTheCodeStaysWritten) {
  EXPECT_FALSE(Compile("Function f()\n While 1\n EndWhile extra\nEndFunc"));
  EXPECT_EQ(compiler.Errors(), std::vector<std::string>{"ステートメントの末尾に謎の構文 'extra' を発見しました。"});
  EXPECT_EQ(compiler.reports[0].line, 3);
  const std::vector<std::string> code = FunctionListing(image, u"f");
  // The function starts at 0 and its ENTER takes 13 bytes: one for the opcode, eight for the name
  // as a constant reference and four for the count. The condition therefore starts at 13, the
  // target checked next.
  ASSERT_GE(code.size(), 4u);
  EXPECT_EQ(code[3], "JMP ->13");  // the loop's back jump, to the condition after ENTER
}

TEST_F(CompilerTest, ErrorsNameTheFileAndLineTheyComeFrom) {
  compiler.files["inc.vs"] = "\n\nEndIf\n";
  EXPECT_FALSE(Compile("Integer a\n\nInclude \"inc.vs\"\nUnknownName\n"));
  ASSERT_EQ(compiler.reports.size(), 2u);
  EXPECT_EQ(compiler.reports[0].message, "EndIf 文が If 文と対応していません。");
  EXPECT_EQ(compiler.reports[0].file, "inc.vs");
  EXPECT_EQ(compiler.reports[0].line, 3);
  EXPECT_EQ(compiler.reports[1].message, "定義されていない変数名 'UnknownName' が指定されています。");
  EXPECT_EQ(compiler.reports[1].file, "main.vs");
  EXPECT_EQ(compiler.reports[1].line, 4);
}

// The function is opened in one file and closed in the next, and its local x is still known there,
// so blocks and names belong to the unit and not to a file. The code is the same as if both texts
// stood in one source.
TEST_F(CompilerTest, IncludesShareBlocksAndBothSpellingsNameOneFile) {
  compiler.files["open.vs"] = "Function f()\n Integer x";
  compiler.files["close.vs"] = "Return x\nEndFunc";
  EXPECT_TRUE(Compile("Include <open.vs>\nInclude \"close.vs\"")) << Joined(compiler.Errors());
  EXPECT_EQ(compiler.opened, (std::vector<std::string>{"open.vs", "close.vs"}));
  EXPECT_EQ(FunctionListing(image, u"f"),
            (std::vector<std::string>{"ENTER f 0", "NEW 1 4 x", "LOAD 1 4 0", "RET 0", "LOAD 0 4 0", "RET 0"}));
}

// A name without quotes or angle brackets counts as no name at all, so the first case fails before
// a file is looked for. The last file includes itself with no condition and is ended by the
// nesting limit.
TEST_F(CompilerTest, IncludeFailures) {
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"Include missing.vs", "インクルードするファイル名が指定されていません。"},
      {"Include \"missing.vs\"", "'missing.vs' ファイルを開けませんでした。"},
      {"Include <self.vs>", "インクルードファイルの入れ子が深すぎます。"},
  };
  for (const Case& c : cases) {
    TestCompiler unit;
    unit.files["self.vs"] = "Include <self.vs>";
    EVSExecutionImage program;
    EVSSourceStream source = Source(c.source);
    EXPECT_NE(unit.CompileUnit(program, source, "m.vs"), 0);
    ASSERT_FALSE(unit.Errors().empty()) << c.source;
    EXPECT_EQ(unit.Errors()[0], c.message) << c.source;
  }
}

TEST_F(CompilerTest, ASelfIncludeGuardedByACompileTimeConditionIsFine) {
  // The first pass defines depth as 0, and each pass then adds one before the test. The passes see
  // 1, 2, 3, 4 and 5, and the fifth doesn't include again, which gives the five opened files
  // checked at the end. The @isdefined guard keeps later passes from setting depth back to 0.
  compiler.files["rec.vs"] =
      "@If @isdefined(\"depth\") == 0\nConstant depth := 0\n@EndIf\n"
      "@Let depth := depth + 1\n"
      "@If depth < 5\nInclude \"rec.vs\"\n@EndIf\n";
  EXPECT_TRUE(Compile("Include \"rec.vs\"\nInteger n := @<depth.Format()>")) << Joined(compiler.Errors());
  EXPECT_TRUE(compiler.Errors().empty()) << compiler.Errors()[0];
  EXPECT_EQ(compiler.opened.size(), 5u);
}

// The failure has to pass out through the include to the outer file. Neither level may report it
// again, so there is one report, it names the inner file, and the error count is 1.
TEST_F(CompilerTest, AStoppingReportIsMadeOnceForAnErrorInsideAnInclude) {
  compiler.stop_on_error = true;
  compiler.files["inc.vs"] = "@Error \"bad\"";
  EXPECT_FALSE(Compile("Include \"inc.vs\"\nInteger b"));
  ASSERT_EQ(compiler.reports.size(), 1u);
  EXPECT_EQ(compiler.reports[0].message, "bad");
  EXPECT_EQ(compiler.reports[0].file, "inc.vs");
  EXPECT_EQ(compiler.GetErrorCount(), 1);
}

TEST_F(CompilerTest, UnresolvedNamesFailTheProgram) {
  // DeclareDef alone is enough for the function to use the name. The error comes from there being
  // no definition in the program; the same declaration followed by "Integer late" compiles in the
  // expression tests.
  EXPECT_FALSE(Compile("DeclareDef ghost\nFunction f()\n Return ghost\nEndFunc"));
  EXPECT_EQ(compiler.Errors(), std::vector<std::string>{"ghost は未解決です。"});
}

// Open directives give warnings in the order they were opened, not errors, and each carries the
// line it was opened on.
TEST_F(CompilerTest, DirectiveRecordsLeftOpenAreReportedAndDoNotReachTheNextUnit) {
  CompileStatements("@If 1\n@Macro M\n");
  compiler.CheckUnclosedBlocks();
  EXPECT_EQ(compiler.Warnings(),
            (std::vector<std::string>{"@If ブロックが閉じられていません。", "@Macro ブロックが閉じられていません。"}));
  EXPECT_EQ(compiler.reports[0].line, 1);
  EXPECT_EQ(compiler.reports[1].line, 2);
  EVSExecutionImage second;
  EVSSourceStream source = Source("Integer late := 3");
  // The same compiler is used again on purpose. A macro record still open from before would take
  // this line as part of its body, and late would not be found as the first global below.
  EXPECT_EQ(compiler.CompileUnit(second, source, "second.vs"), 0);
  EXPECT_EQ(second.GetGlobalDefinitions().GetNames().Find(u"late"), 0);
}

// The line scan the compiler joins statements with, against the source
// stream's SkipLine and a unit-by-unit search for "@" and ";", from every
// start in texts of every length.
TEST(LineScan, EndsWhereSkipLineDoesAndSeesEverySemicolonAndAtSign) {
  const std::u16string pieces[] = {
      u"plain words only here and more",
      u"x := f(a, b) + 1",
      u"a;b\r\nc\n\rd\r\re\n\nf",
      u"0123456\n(89abcdef\"q\"[z]{y}'s'",
      u"\u3042\u3044;\u3046\r\u3048(\u304a\n",
      u"abcdefghijklmno\n;pqrstuvwxyz",
      u"@Let n := 1 ; @<x> abcdefgh@\n@",
      u"abcdefg@\nabcdefghijklmn@(\r\n",
  };
  for (const std::u16string& text : pieces) {
    for (uint32_t length = 0; length <= text.size(); ++length) {
      EVSSourceStream stream(text.substr(0, length).c_str());
      for (uint32_t start = 0; start < length; ++start) {
        uint32_t found = 0;
        uint32_t portable_found = 0;
        // The whole text is passed with length as its limit, so units behind the limit are still
        // there in memory. A scan that looked too far would show a wrong flag or end.
        const uint32_t end = compiler::PassLine(text.data(), start, length, found);
        // Both versions of the scan must agree with each other as well as with the stream.
        EXPECT_EQ(compiler::PassLinePortable(text.data(), start, length, portable_found), end);
        EXPECT_EQ(portable_found, found);
        stream.SetPosition(start);
        stream.SkipLine();
        EXPECT_EQ(end, stream.GetPosition()) << "length " << length << " start " << start;
        uint32_t expected = 0;
        // Flags count up to the line's end and no further: in "abcdefghijklmno\n;pqr" a scan from
        // 0 must not report the ";" that opens the next line, while the "@" just before the line
        // end in "abcdefg@\n" must be seen.
        for (uint32_t index = start; index < length && text[index] != u'\r' && text[index] != u'\n'; ++index) {
          if (text[index] == u';') expected |= compiler::kLineSemicolon;
          if (text[index] == u'@') expected |= compiler::kLineAtSign;
        }
        EXPECT_EQ(found, expected) << "length " << length << " start " << start;
      }
    }
  }
}

// The compiler's token reading against the source stream's own, token by
// token from every start.
TEST(TokenScan, ReadsWhatTheSourceStreamReads) {
  const std::u16string texts[] = {
      u"a:=-1 <= b>=c <> d<e>f",
      u"Integer x := (a + 1) * f(\"s\", 'c')[2] ; end",
      u"\u3042\u3044 := x?y@z_w .5 0FFH {1,2}",
      u"  \t lots   of\r\n blanks !! && || ^=",
  };
  for (const std::u16string& text : texts) {
    // Starts inside a word, an operator or a quoted string are included, and so is the end of the
    // text, where the first read must already report that nothing is left.
    for (uint32_t start = 0; start <= text.size(); ++start) {
      EVSSourceStream expected(text.c_str());
      EVSSourceStream actual(text.c_str());
      expected.SetPosition(start);
      actual.SetPosition(start);
      // Each text is shorter than 64 units, so the limit is a guard against a reader that stops
      // moving; normally the negative class at the end breaks the loop.
      for (int step = 0; step < 64; ++step) {
        int32_t expected_class = 0;
        const EWideString token = expected.GetToken(&expected_class);
        int32_t actual_class = 0;
        compiler::Token read;
        read.Read(actual, &actual_class);
        ASSERT_EQ(actual_class, expected_class) << "start " << start << " step " << step;
        ASSERT_EQ(std::u16string_view(read.GetText()), std::u16string_view(token.GetText()));
        // Compared after each token, so a wrong advance shows at the token that caused it and not
        // at a later one.
        ASSERT_EQ(actual.GetPosition(), expected.GetPosition());
        if (expected_class < 0) break;
      }
    }
  }
}

}  // namespace
}  // namespace compiler_test
