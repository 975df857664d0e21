// The step limit: a run ends with its text once the instructions it allows
// are used up, and a limit that suffices changes nothing.

#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmStepLimitTest = VmTest;

// Four instructions: load, load, binary, return.
constexpr const char* kFourSteps =
    ".function main\n"
    "load imm int 40\n"
    "load imm int 2\n"
    "binary +\n"
    "return 0\n";

TEST_F(VmStepLimitTest, EndsTheRunExactlyWhenUsedUp) {
  const std::string limit_text = U8(u8"実行できる命令数の上限に達しました。");
  struct Case {
    int64_t limit;
    std::string expected;
    int64_t left;
  };
  const Case cases[] = {
      {-1, "Integer 42", -1},
      {4, "Integer 42", 0},
      {100, "Integer 42", 96},
      {3, "error: " + limit_text, 0},
      {0, "error: " + limit_text, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ASSERT_EQ(Load(kFourSteps), "");
    context.SetStepLimit(c.limit);
    const std::string error = Call(u"main");
    EXPECT_EQ(error.empty() ? Describe(context.GetResultValue()) : "error: " + error, c.expected);
    EXPECT_EQ(context.GetStepLimit(), c.left);
    EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
    context.SetStepLimit(-1);
    context.Reset(true);
    image.Clear();
  }
}

TEST_F(VmStepLimitTest, StopsAnEndlessLoopAndTheContextRunsAgain) {
  ASSERT_EQ(Load(".function main\nloop:\njump @loop\n.function answer\nload imm int 7\nreturn 0\n"), "");
  context.SetStepLimit(5000);
  EXPECT_EQ(Call(u"main"), U8(u8"実行できる命令数の上限に達しました。"));
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
  // A new limit lets the next call run to its end.
  context.Reset(false);
  context.SetStepLimit(10);
  EXPECT_EQ(Call(u"answer"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 7");
}

// Native code that re-enters the machine (here the constructor calls of
// attaching) draws on the same count.
TEST_F(VmStepLimitTest, CountsAcrossTheRunsOfAttaching) {
  const AssembledUnit unit = Assemble(
      ".entry\n"
      "loop:\n"
      "jump @loop\n");
  ASSERT_EQ(unit.error, "");
  ASSERT_TRUE(LoadIntoImage(unit, image));
  context.SetStepLimit(300);
  EXPECT_EQ(Message(context.AttachImage(&image, true)), U8(u8"実行できる命令数の上限に達しました。"));
  EXPECT_EQ(context.GetStepLimit(), 0);
}

}  // namespace
}  // namespace vmtest
