// Inputs the fuzzer found, and the guard that lets it compile untrusted
// text: the repetition limit on @For passes and macro expansions.

#include "compiler_fixture.h"

namespace compiler_test {
namespace {

class RepetitionLimitTest : public CompilerTest {
 protected:
  // Errors of compiling source with the limit set.
  std::vector<std::string> ErrorsWithLimit(std::string_view source, uint64_t limit) {
    TestCompiler unit;
    unit.SetRepetitionLimit(limit);
    EVSExecutionImage program;
    EVSSourceStream stream = Source(source);
    unit.CompileUnit(program, stream, "r.vs");
    return unit.Errors();
  }
};

TEST_F(RepetitionLimitTest, CountsForPassesAndMacroExpansionsTogether) {
  const std::vector<std::string> none;
  // Inside a loop pass or an expansion the message carries their prefixes
  // ("@For(2): ", "Twice(2): ").
  const std::string over = "コンパイル時の繰り返し回数が上限を超えました。";
  struct Case {
    const char* source;
    uint64_t limit;
    bool fails;
  } cases[] = {
      // Three passes fit in three, not in two.
      {"@For as @K := 1 to 3\n@Next", 3, false},
      {"@For as @K := 1 to 3\n@Next", 2, true},
      // An @For with no parts runs until something ends it.
      {"@For\n@Next", 50, true},
      // Nested loops count every inner pass: 2 + 2 * 3.
      {"@For as @A := 1 to 2\n@For as @B := 1 to 3\n@Next\n@Next", 8, false},
      {"@For as @A := 1 to 2\n@For as @B := 1 to 3\n@Next\n@Next", 7, true},
      // A macro that expands itself twice at every level.
      {"@Macro Twice(n)\n@If n > 0\n@ExitMacro Twice(n - 1) + Twice(n - 1)\n@EndIf\n@ExitMacro 1\n@EndMacro\n"
       "Function f()\n Return Twice(20)\nEndFunc",
       100, true},
      {"@Macro Once(n)\n@ExitMacro n\n@EndMacro\nFunction f()\n Return Once(1) + Once(2)\nEndFunc", 2, false},
      {"@Macro Once(n)\n@ExitMacro n\n@EndMacro\nFunction f()\n Return Once(1) + Once(2)\nEndFunc", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<std::string> errors = ErrorsWithLimit(c.source, c.limit);
    if (c.fails) {
      ASSERT_FALSE(errors.empty());
      EXPECT_TRUE(errors[0].ends_with(over)) << errors[0];
    } else {
      EXPECT_EQ(errors, none);
    }
  }
  // Without a limit (the default) the nested loops and macros run out.
  EXPECT_EQ(ErrorsWithLimit("@For as @A := 1 to 40\n@For as @B := 1 to 40\n@Next\n@Next", 0), none);
  // The count starts again with every unit.
  TestCompiler unit;
  unit.SetRepetitionLimit(3);
  for (int round = 0; round < 2; ++round) {
    EVSExecutionImage program;
    EVSSourceStream stream = Source("@For as @K := 1 to 3\n@Next");
    EXPECT_EQ(unit.CompileUnit(program, stream, "r.vs"), 0) << round;
  }
}

}  // namespace
}  // namespace compiler_test
