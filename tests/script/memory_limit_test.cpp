// Memory limits: a script whose values grow past the limit of its context
// ends with the out-of-memory text (also inside a try frame), the bytes
// come back when the values go (whichever thread frees them), the context
// runs again after a reset, and a script inside the limit is unaffected.

#include <memory>

#include "platform/thread.h"
#include "script/memory_limit.h"
#include "script/thread.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

using MemoryLimitTest = VmTest;

constexpr int64_t kLimit = 256 * 1024;
// What the context's pools may keep after a reset: eight strings of at most
// 1024 units, and small buffers of other pooled values.
constexpr int64_t kPooled = 8 * 1025 * 2 + 1024;

// Endless growth: each program stops only when memory runs out. "answer"
// shows that the context runs again afterwards.
constexpr const char* kAnswer =
    ".function answer\n"
    "load imm int 7\n"
    "return 0\n";

// s += s, from 16 units on.
constexpr const char* kDoublingString =
    ".function main\n"
    "enter \"main\"\n"
    "new stack string \"s\"\n"
    "load stack name \"s\"\nload imm string \"abcdefghijklmnop\"\nstore :=\npop\n"
    "loop:\n"
    "load stack name \"s\"\nload stack name \"s\"\nstore +\npop\n"
    "jump @loop\n";

// a[n] := n with n = 1, 3, 7, ...: one assignment asks for n + 1 slots.
constexpr const char* kWideningArray =
    ".function main\n"
    "enter \"main\"\n"
    "new stack array \"a\"\n"
    "new stack int \"n\"\n"
    "loop:\n"
    "load stack name \"n\"\nload imm int 2\nstore *\nload imm int 1\nstore +\npop\n"
    "load stack name \"a\"\nload stack name \"n\"\nindirect\nload stack name \"n\"\nstore :=\npop\n"
    "jump @loop\n";

// a += a: each step appends a copy of the whole array to itself.
constexpr const char* kArrayCopiedIntoItself =
    ".function main\n"
    "enter \"main\"\n"
    "new stack array \"a\"\n"
    "load stack name \"a\"\nload imm int 1\nstore +\npop\n"
    "loop:\n"
    "load stack name \"a\"\nload stack name \"a\"\nstore +\npop\n"
    "jump @loop\n";

// a.Push(k) with k += "x": many elements, each a string of its own.
constexpr const char* kPushingArray =
    ".function main\n"
    "enter \"main\"\n"
    "new stack array \"a\"\n"
    "new stack string \"k\"\n"
    "loop:\n"
    "load stack name \"k\"\nload imm string \"x\"\nstore +\npop\n"
    "load stack name \"a\"\nload stack name \"k\"\ncall 2 2 \"Push\"\npop\n"
    "jump @loop\n";

// h[k] := 1 with k += "x": a new, longer tag each time.
constexpr const char* kGrowingHash =
    ".function main\n"
    "enter \"main\"\n"
    "new stack hash \"h\"\n"
    "new stack string \"k\"\n"
    "loop:\n"
    "load stack name \"k\"\nload imm string \"x\"\nstore +\npop\n"
    "load stack name \"h\"\nload stack name \"k\"\nindirect\nload imm int 1\nstore :=\npop\n"
    "jump @loop\n";

// The string doubling inside a try frame whose handler returns the text.
constexpr const char* kDoublingStringInTry =
    ".function main\n"
    "enter \"main\"\n"
    "new stack string \"s\"\n"
    "load stack name \"s\"\nload imm string \"abcdefghijklmnop\"\nstore :=\npop\n"
    "try @handler\n"
    "loop:\n"
    "load stack name \"s\"\nload stack name \"s\"\nstore +\npop\n"
    "jump @loop\n"
    "handler:\n"
    "enter \"\" int \"code\" string \"text\"\n"
    "load imm string \"caught\"\nreturn 0\n";

TEST_F(MemoryLimitTest, GrowthPastTheLimitEndsTheRunAndTheContextRunsAgain) {
  const std::string out_of_memory = U8(u8"メモリが不足しています。");
  struct Case {
    const char* name;
    const char* program;
  };
  const Case cases[] = {
      {"string", kDoublingString},
      {"array slots", kWideningArray},
      {"array of strings", kPushingArray},
      {"array copied into itself", kArrayCopiedIntoItself},
      {"hash", kGrowingHash},
      {"try frame", kDoublingStringInTry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(std::string(c.program) + kAnswer), "");
    context.SetMemoryLimit(kLimit);
    EXPECT_EQ(Call(u"main"), out_of_memory);
    EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
    EXPECT_LE(context.GetMemoryInUse(), kLimit);
    // The reset frees the values, and the bytes they held are given back.
    context.Reset(true);
    context.SetResultValue(nullptr);
    EXPECT_LE(context.GetMemoryInUse(), kPooled);
    // Attached again, the same context runs to its end.
    ASSERT_EQ(Message(context.AttachImage(&image, true)), "");
    EXPECT_EQ(Call(u"answer"), "");
    EXPECT_EQ(Describe(context.GetResultValue()), "Integer 7");
    context.SetMemoryLimit(-1);
    context.Reset(true);
    image.Clear();
  }
}

// The same kinds of growth, bounded: the result is the same with and
// without a limit the program stays inside, and the bytes in use are
// counted while the values live.
TEST_F(MemoryLimitTest, ProgramsInsideTheLimitAreUnaffected) {
  struct Case {
    const char* name;
    const char* program;
    const char* expected;
  };
  const Case cases[] = {
      {"string doubled six times",
       ".function main\nenter \"main\"\nnew stack string \"s\"\nnew stack int \"i\"\n"
       "load stack name \"s\"\nload imm string \"ab\"\nstore :=\npop\n"
       "loop:\nload stack name \"s\"\nload stack name \"s\"\nstore +\npop\n"
       "load stack name \"i\"\nload imm int 1\nstore +\nload imm int 6\ncompare <\njumpif true @loop\n"
       "load stack name \"s\"\ncall 2 1 \"GetLength\"\nreturn 0\n",
       "Integer 128"},
      {"array slot 999",
       ".function main\nenter \"main\"\nnew stack array \"a\"\n"
       "load stack name \"a\"\nload imm int 999\nindirect\nload imm int 5\nstore :=\npop\n"
       "load stack name \"a\"\ncall 2 1 \"GetLength\"\nreturn 0\n",
       "Integer 1000"},
      {"hash of 200 tags",
       ".function main\nenter \"main\"\nnew stack hash \"h\"\nnew stack string \"k\"\nnew stack int \"i\"\n"
       "loop:\nload stack name \"k\"\nload imm string \"x\"\nstore +\npop\n"
       "load stack name \"h\"\nload stack name \"k\"\nindirect\nload imm int 1\nstore :=\npop\n"
       "load stack name \"i\"\nload imm int 1\nstore +\nload imm int 200\ncompare <\njumpif true @loop\n"
       "load stack name \"h\"\ncall 2 1 \"GetLength\"\nreturn 0\n",
       "Integer 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int64_t limit : {int64_t{-1}, kLimit}) {
      SCOPED_TRACE(limit);
      ASSERT_EQ(Load(c.program), "");
      context.SetMemoryLimit(limit);
      EXPECT_EQ(Call(u"main"), "");
      EXPECT_EQ(Describe(context.GetResultValue()), c.expected);
      EXPECT_EQ(context.GetMemoryLimit(), limit);
      context.Reset(true);
      context.SetResultValue(nullptr);
      EXPECT_LE(context.GetMemoryInUse(), kPooled);
      context.SetMemoryLimit(-1);
      image.Clear();
    }
  }
}

// While a run is in progress its values count; they give their bytes back
// when they go, also from another thread and after the context is gone.
TEST_F(MemoryLimitTest, BytesComeBackWhicheverThreadFreesTheValue) {
  auto limited = std::make_unique<EVSContext>();
  limited->SetMemoryLimit(kLimit);
  EVSString* first = nullptr;
  EVSString* second = nullptr;
  {
    const script::RunningContextScope running(limited.get());
    first = new EVSString;
    second = new EVSString;
    ASSERT_TRUE(first != nullptr && second != nullptr);
    ASSERT_TRUE(first->GetStream().SetBufferSize(4095));
    ASSERT_TRUE(second->GetStream().AppendUnits(u"0123456789abcdef", 16));
    ASSERT_TRUE(second->GetStream().SetBufferSize(1023));
  }
  EXPECT_EQ(limited->GetMemoryInUse(), (4096 + 1024) * 2);
  // Outside the run, growth still draws on the meter a value charged.
  ASSERT_TRUE(first->GetStream().SetBufferSize(8191));
  EXPECT_EQ(limited->GetMemoryInUse(), (8192 + 1024) * 2);
  EXPECT_FALSE(first->GetStream().SetBufferSize(kLimit));
  EXPECT_EQ(first->GetStream().GetCapacity(), 8191u);
  EXPECT_EQ(limited->GetMemoryInUse(), (8192 + 1024) * 2);

  auto free_on_another_thread = [](EVSString* value) {
    platform::Thread freer;
    ASSERT_TRUE(freer.Start([value] {
      delete value;
      return 0u;
    }));
    freer.Join();
  };
  free_on_another_thread(first);
  EXPECT_EQ(limited->GetMemoryInUse(), 1024 * 2);
  // The meter outlives its context while a value still holds bytes of it;
  // the last one frees it (the sanitizer build sees a use after or a leak).
  limited.reset();
  EXPECT_EQ(second->GetStream().GetLength(), 16u);
  free_on_another_thread(second);
}

// A script thread's context counts against the limit of the context that
// made it.
TEST_F(MemoryLimitTest, AScriptThreadSharesTheLimitOfItsParent) {
  context.SetMemoryLimit(kLimit);
  EVSThread thread(&context);
  EVSString text;
  {
    const script::RunningContextScope running(&thread.GetThreadContext());
    ASSERT_TRUE(text.GetStream().SetBufferSize(1023));
    EXPECT_FALSE(text.GetStream().SetBufferSize(kLimit));
  }
  EXPECT_EQ(context.GetMemoryInUse(), 1024 * 2);
  text.GetStream().FreeString();
  EXPECT_EQ(context.GetMemoryInUse(), 0);
}

// Without a limit, an allocation the heap cannot serve ends the run the
// same way: here one assignment asks for 2^31 - 1 slots.
TEST_F(MemoryLimitTest, AnAllocationTheHeapRefusesEndsTheRun) {
  ASSERT_EQ(Load(".function main\nenter \"main\"\nnew stack array \"a\"\n"
                 "load stack name \"a\"\nload imm int 0x7FFFFFFE\nindirect\nload imm int 1\nstore :=\n"
                 "load imm int 1\nreturn 0\n" +
                 std::string(kAnswer)),
            "");
  EXPECT_EQ(Call(u"main"), U8(u8"メモリが不足しています。"));
  context.Reset(false);
  EXPECT_EQ(Call(u"answer"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 7");
}

}  // namespace
}  // namespace vmtest
