// Functions of integers alone run in the integer runner when a run calls
// them with plain integers and nothing counts steps. Each program here runs
// once that way and once under a step limit (every instruction on its own):
// the results, error texts and caught exceptions must be the same, and the
// runner must have run the calls it can take.

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t Fibonacci(int64_t n) { return n < 2 ? n : Fibonacci(n - 1) + Fibonacci(n - 2); }

// fib(n) as the compiler writes it.
constexpr const char* kFib =
    ".function fib\nenter {fib} int {n}\n"
    "load stack int 0\nload imm int 2\ncompare <\njumpif false @fib_more\nload stack int 0\nreturn 0\n"
    "fib_more:\n"
    "load stack int 0\nload imm int 1\nbinary -\ncall 5 1 {fib}\n"
    "load stack int 0\nload imm int 2\nbinary -\ncall 5 1 {fib}\nbinary +\nreturn 0\n";

class VmIntegerFunctionTest : public VmTest {
 protected:
  struct Outcome {
    std::string result;
    uint64_t runs = 0;
  };
  // source (with {names} as constants) run through main with the runner
  // free to take calls, or with a step limit that suffices.
  Outcome RunWith(const std::string& source, bool stepped) {
    context.SetStepLimit(stepped ? int64_t{1'000'000'000} : int64_t{-1});
    const uint64_t before = context.GetIntegerFunctionRuns();
    Outcome outcome{Run(WithConstants(source)), 0};
    outcome.runs = context.GetIntegerFunctionRuns() - before;
    context.SetStepLimit(-1);
    context.Reset(true);
    image.Clear();
    return outcome;
  }
  // Calls main on worker, its error text going to error.
  // Suspends the running context until holds() is true of it (checked
  // while it is parked), resuming it between tries; false when that takes
  // longer than 20 s. A context not running yet (the worker starting) is
  // tried again. The context stays suspended on success.
  template <class Holds>
  bool SuspendUntil(Holds holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      platform::Sleep(10);
      if (context.Suspend(5000) != EVSContext::kWaitSignalled) continue;
      if (holds()) return true;
      context.Resume();
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // The integer in slot 0 of the stack, or 0 when there is none yet.
  int64_t FirstSlot() {
    const auto* value = dynamic_cast<EVSInteger*>(context.GetStack().GetAt(0));
    return value != nullptr ? value->GetValue() : 0;
  }
  bool StartMain(platform::Thread& worker, std::string& error) {
    const int32_t main = context.FindFunctionAddress(u"main");
    return worker.Start([this, main, &error] {
      error = Message(context.CallAddress(main, nullptr));
      return 0u;
    });
  }
  // A program, its outcome and whether the runner takes any of it.
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
    bool runs;
  };
  void ExpectSame(std::span<const Case> cases) {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      ExpectSame(test.source, test.expected, test.runs);
    }
  }
  // Both ways give expected; the runner ran calls exactly when runs is set.
  void ExpectSame(const std::string& source, const std::string& expected, bool runs) {
    const Outcome free = RunWith(source, false);
    const Outcome stepped = RunWith(source, true);
    EXPECT_EQ(free.result, expected);
    EXPECT_EQ(stepped.result, expected);
    EXPECT_EQ(stepped.runs, 0u);
    EXPECT_EQ(free.runs != 0, runs) << free.runs << " runs";
  }
};

TEST_F(VmIntegerFunctionTest, CallsGiveWhatTheInstructionsGive) {
  const std::string zero_division = U8(u8"零除算エラー。\n");
  const Case cases[] = {
      {"recursion", std::string(".function main\nload imm int 20\ncall 0 1 {fib}\nreturn 0\n") + kFib,
       "Integer " + std::to_string(Fibonacci(20)), true},
      {"mutual recursion through blocks and locals",
       ".function main\nload imm int 1001\ncall 0 1 {odd}\nreturn 0\n"
       ".function even\nenter {even} int {n}\n"
       "load stack int 0\nload imm int 0\ncompare ==\njumpif false @even_more\nload imm int -1\nreturn 0\n"
       "even_more:\nenter \"\"\nnew stack int {m}\nload stack int 0\nload imm int 1\nbinary -\nstore :=\n"
       "load stack int 1\ncall 0 1 {odd}\nreturn 0\n"
       ".function odd\nenter {odd} int {n}\n"
       "load stack int 0\nload imm int 0\ncompare ==\njumpif true @odd_none\n"
       "load stack int 0\nload imm int 1\nbinary -\ncall 0 1 {even}\nreturn 0\n"
       "odd_none:\nload imm int 0\nreturn 0\n",
       "Integer -1", true},
      {"tail calls 100000 deep",
       ".function main\nload imm int 100000\nload imm int 0\ncall 0 2 {sum}\nreturn 0\n"
       ".function sum\nenter {sum} int {n} int {acc}\n"
       "load stack int 0\njumpif true @sum_more\nload stack int 1\nreturn 0\n"
       "sum_more:\nload stack int 0\nload imm int 1\nbinary -\nload stack int 1\nload stack int 0\nbinary +\n"
       "call 0 2 {sum}\nreturn 2\n",
       "Integer " + std::to_string(int64_t{100000} * 100001 / 2), true},
      {"recursion deeper than the runner's frames",
       ".function main\nload imm int 25000\ncall 0 1 {depth}\nreturn 0\n"
       ".function depth\nenter {depth} int {n}\n"
       "load stack int 0\njumpif true @depth_more\nload imm int 0\nreturn 0\n"
       "depth_more:\nload stack int 0\nload imm int 1\nbinary -\ncall 0 1 {depth}\nload imm int 1\nbinary +\n"
       "return 0\n",
       "Integer 25000", false},
      {"a loop with compound stores",
       ".function main\nload imm int 1000\ncall 0 1 {loop}\nreturn 0\n"
       ".function loop\nenter {loop} int {n}\nnew stack int {i}\nnew stack int {s}\n"
       "again:\nload stack int 1\nload stack int 0\ncompare <\njumpif false @done\n"
       "load stack int 2\nload stack int 1\nload imm int 7\nbinary and\nstore +\npop\n"
       "load stack int 2\nload imm int 3\nstore *\npop\n"
       "load stack int 2\nload imm int 1000003\nstore mod\npop\n"
       "load stack int 1\nload imm int 1\nstore +\npop\njump @again\n"
       "done:\nload stack int 2\nreturn 0\n",
       [] {
         int64_t s = 0;
         for (int64_t i = 0; i < 1000; ++i) s = (s + (i & 7)) * 3 % 1000003;
         return "Integer " + std::to_string(s);
       }(),
       true},
      {"a division by zero in a nested call, uncaught",
       ".function main\nload imm int 3\ncall 0 1 {f}\nreturn 0\n"
       ".function f\nenter {f} int {n}\nload imm int 10\nload stack int 0\nload imm int 3\nbinary -\ncall 0 2 {g}\n"
       "return 0\n"
       ".function g\nenter {g} int {a} int {b}\nload stack int 0\nload stack int 1\nbinary /\nreturn 0\n",
       "error: " + zero_division, false},
      {"a remainder by zero in a nested call, caught",
       ".function main\nenter {main}\ntry @handler\nload imm int 3\ncall 0 1 {f}\nreturn 0\n"
       "handler:\nenter \"\" int {code} string {message}\nload stack name \"message\"\nload imm string \"!\"\n"
       "binary +\nreturn 0\n"
       ".function f\nenter {f} int {n}\nload imm int 10\nload stack int 0\nload imm int 3\nbinary -\ncall 0 2 {g}\n"
       "return 0\n"
       ".function g\nenter {g} int {a} int {b}\nload stack int 0\nload stack int 1\nstore mod\nload stack int 0\n"
       "return 0\n",
       "String " + zero_division + "!", false},
      {"a division by zero skipped: the runner goes on",
       ".function main\nload imm int 0\ncall 0 1 {f}\nload imm int 3\ncall 0 1 {f}\nbinary +\nreturn 0\n"
       ".function f\nenter {f} int {n}\nload stack int 0\njumpif false @zero\n"
       "load imm int 12\nload stack int 0\nbinary /\nreturn 0\nzero:\nload imm int 5\nreturn 0\n",
       "Integer 9", true},
      {"an ineligible function calling an eligible one",
       std::string(".function main\nload imm int 12\ncall 0 1 {h}\nreturn 0\n"
                   ".function h\nenter {h} int {n}\nnew stack real {r}\nload stack int 0\ncall 0 1 {fib}\nreturn 0\n") +
           kFib,
       "Integer " + std::to_string(Fibonacci(12)), true},
      {"an eligible-looking function calling an ineligible one",
       std::string(".function main\nload imm int 12\ncall 0 1 {k}\nreturn 0\n"
                   ".function k\nenter {k} int {n}\nload stack int 0\ncall 0 1 {h}\nload imm int 1\nbinary +\n"
                   "return 0\n"
                   ".function h\nenter {h} int {n}\nnew stack string {s}\nload stack int 0\ncall 0 1 {fib}\n"
                   "return 0\n") +
           kFib,
       "Integer " + std::to_string(Fibonacci(12) + 1), true},
      {"a real argument", std::string(".function main\nload imm real 10.4\ncall 0 1 {fib}\nreturn 0\n") + kFib,
       "Integer " + std::to_string(Fibonacci(10)), true},
      {"a string argument", std::string(".function main\nload imm string \"11\"\ncall 0 1 {fib}\nreturn 0\n") + kFib,
       "Integer " + std::to_string(Fibonacci(11)), true},
      {"too few arguments",
       ".function main\ncall 0 0 {f}\nreturn 0\n"
       ".function f\nenter {f} int {n}\nload stack int 0\nload imm int 4\nbinary +\nreturn 0\n",
       "Integer 4", false},
      {"a method call is no integer code",
       ".function main\nload imm int 5\ncall 0 1 {f}\nreturn 0\n"
       ".function f\nenter {f} int {n}\nload stack int 0\nload imm int 2\ncall 2 2 {ShiftLeft}\nreturn 0\n",
       "Integer 20", false},
      {"a tail call from the interpreted caller",
       std::string(".function main\ncall 0 0 {m}\nreturn 0\n"
                   ".function m\nenter {m}\nnew stack string {s}\nload imm int 15\ncall 0 1 {fib}\nreturn 2\n") +
           kFib,
       "Integer " + std::to_string(Fibonacci(15)), true},
  };
  ExpectSame(cases);
}

TEST_F(VmIntegerFunctionTest, LoopsGiveWhatTheInstructionsGive) {
  // main's locals: a string (which loops leave alone), then i and s.
  const std::string locals = ".function main\nenter {main}\nnew stack string {t}\nnew stack int {i}\nnew stack int {s}\n";
  const std::string zero_division = U8(u8"零除算エラー。\n");
  // The numbers wrap at 64 bits, as the machine's do.
  const auto sum = [](int64_t n) {
    uint64_t total = 0;
    for (int64_t i = 0; i < n; ++i) total = total * 3 + static_cast<uint64_t>(i & 7);
    return static_cast<int64_t>(total);
  };
  const Case cases[] = {
      {"a counted loop",
       locals +
           "head:\nload stack int 1\nload imm int 100000\ncompare <\njumpif false @done\n"
           "load stack int 2\nload stack int 2\nload imm int 3\nbinary *\nload stack int 1\nload imm int 7\n"
           "binary and\nbinary +\nstore :=\npop\n"
           "load stack int 1\nload stack int 1\nload imm int 1\nbinary +\nstore :=\npop\njump @head\n"
           "done:\nload stack int 2\nreturn 0\n",
       "Integer " + std::to_string(sum(100000)), true},
      {"nested loops in blocks with their own locals",
       locals +
           "outer:\nload stack int 1\nload imm int 30\ncompare <\njumpif false @done\n"
           "enter \"\"\nnew stack int {j}\n"
           "inner:\nload stack int 3\nload stack int 1\ncompare <=\njumpif false @inner_done\n"
           "load stack int 2\nload stack int 3\nload stack int 1\nbinary *\nstore +\npop\n"
           "load stack int 3\nload imm int 1\nstore +\npop\njump @inner\n"
           "inner_done:\nleave\nload stack int 1\nload imm int 1\nstore +\npop\njump @outer\n"
           "done:\nload stack int 2\nreturn 0\n",
       [] {
         int64_t total = 0;
         for (int64_t i = 0; i < 30; ++i) {
           for (int64_t j = 0; j <= i; ++j) total += j * i;
         }
         return "Integer " + std::to_string(total);
       }(),
       true},
      {"a loop calling an integer function",
       locals +
           "head:\nload stack int 1\nload imm int 15\ncompare <\njumpif false @done\n"
           "load stack int 2\nload stack int 1\ncall 0 1 {fib}\nstore +\npop\n"
           "load stack int 1\nload imm int 1\nstore +\npop\njump @head\n"
           "done:\nload stack int 2\nreturn 0\n" + kFib,
       [] {
         int64_t total = 0;
         for (int64_t i = 0; i < 15; ++i) total += Fibonacci(i);
         return "Integer " + std::to_string(total);
       }(),
       true},
      {"a division by zero in the loop",
       locals +
           "load stack int 1\nload imm int 5\nstore :=\npop\n"
           "head:\nload stack int 2\nload imm int 60\nload stack int 1\nbinary /\nstore +\npop\n"
           "load stack int 1\nload imm int 1\nstore -\npop\njump @head\n",
       "error: " + zero_division, false},
      {"a division by zero in the loop, caught",
       ".function main\nenter {main}\nnew stack int {i}\nnew stack int {s}\ntry @handler\n"
       "load stack int 0\nload imm int 5\nstore :=\npop\n"
       "head:\nload stack int 1\nload imm int 60\nload stack int 0\nbinary /\nstore +\npop\n"
       "load stack int 0\nload imm int 1\nstore -\npop\njump @head\n"
       "handler:\nenter \"\" int {code} string {message}\nload stack name \"message\"\nload stack int 1\n"
       "call 2 1 {Format}\nbinary +\nreturn 0\n",
       "String " + zero_division + std::to_string(60 / 5 + 60 / 4 + 60 / 3 + 60 / 2 + 60), false},
      {"a loop left by a statement of strings",
       locals +
           "head:\nload stack int 1\nload imm int 50\ncompare <\njumpif false @done\n"
           "load stack int 1\nload imm int 1\nstore +\npop\n"
           "load stack int 1\nload imm int 10\nbinary %\njumpif true @head\n"
           "load stack int 0\nload imm string \"x\"\nstore +\npop\njump @head\n"
           "done:\nload stack int 0\ncall 2 1 {GetLength}\nload stack int 1\nbinary +\nreturn 0\n",
       "Integer 55", true},
  };
  ExpectSame(cases);
}

TEST_F(VmIntegerFunctionTest, OperatorsAtTheEdges) {
  // f(a, b) = a op b, called with numbers only the 64-bit immediates reach.
  struct Case {
    const char* operation;
    int64_t a;
    int64_t b;
    int64_t expected;
  } cases[] = {
      {"binary +", kMax, 1, kMin},
      {"binary -", kMin, 1, kMax},
      {"binary *", kMax, 2, -2},
      {"binary /", kMin, -1, kMin},
      {"binary %", kMin, -1, 0},
      {"binary /", -7, 2, -3},
      {"binary %", -7, 2, -1},
      {"binary and", 12, 10, 8},
      {"binary or", 12, 10, 14},
      {"binary xor", 12, 10, 6},
      {"binary land", 2, 0, 0},
      {"binary land", 2, -3, -1},
      {"binary lor", 0, -5, -1},
      {"binary lor", 0, 0, 0},
      {"compare <", kMin, kMax, -1},
      {"compare <=", 3, 3, -1},
      {"compare >", kMin, kMax, 0},
      {"compare >=", 2, 3, 0},
      {"compare ==", kMin, kMin, -1},
      {"compare !=", kMin, kMin, 0},
      {"unary -\nbinary +", kMin, 0, kMin},
      {"unary not\nbinary +", 0, 5, 4},
      {"unary lnot\nbinary +", 5, 1, 1},
      {"unary lnot\nbinary +", 0, 1, 0},
      {"unary +\nbinary -", kMax, kMax, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.operation) + " " + std::to_string(test.a) + " " + std::to_string(test.b));
    const std::string operation = test.operation;
    const std::string a = "load imm int64 " + std::to_string(test.a) + "\n";
    const std::string b = "load imm int64 " + std::to_string(test.b) + "\n";
    const std::string expected = "Integer " + std::to_string(test.expected);
    // Each operand a parameter or an immediate in f; a comparison also as
    // the condition of a jump either way.
    std::vector<std::string> bodies;
    const size_t split = operation.find('\n');
    if (split != std::string::npos) {
      // A unary operation works on a, then the binary one takes b.
      bodies.push_back("load stack int 0\n" + operation.substr(0, split) + "\nload stack int 1\n" +
                       operation.substr(split + 1) + "\n");
    } else {
      for (const std::string& left : {std::string("load stack int 0\n"), a}) {
        for (const std::string& right : {std::string("load stack int 1\n"), b}) {
          bodies.push_back(left + right + operation + "\n");
          if (operation.starts_with("compare")) {
            bodies.push_back(left + right + operation +
                             "\njumpif true @yes\nload imm int 0\nreturn 0\nyes:\nload imm int -1\n");
            bodies.push_back(left + right + operation +
                             "\njumpif false @no\nload imm int -1\nreturn 0\nno:\nload imm int 0\n");
          }
        }
      }
    }
    for (const std::string& body : bodies) {
      SCOPED_TRACE(body);
      ExpectSame(".function main\n" + a + b + "call 0 2 {f}\nreturn 0\n.function f\nenter {f} int {a} int {b}\n" +
                     body + "return 0\n",
                 expected, true);
    }
  }
}

TEST_F(VmIntegerFunctionTest, NewCodeIsTranslatedAnew) {
  // The same function at the same address, doubling and then tripling: the
  // second image's code stamp makes the runner translate it again.
  const std::string program =
      ".function main\nload imm int 7\ncall 0 1 {f}\nreturn 0\n"
      ".function f\nenter {f} int {n}\nload stack int 0\nload imm int %d\nbinary *\nreturn 0\n";
  for (const int factor : {2, 3, 2}) {
    std::string source = program;
    source.replace(source.find("%d"), 2, std::to_string(factor));
    const uint64_t before = context.GetIntegerFunctionRuns();
    EXPECT_EQ(Run(WithConstants(source)), "Integer " + std::to_string(7 * factor));
    EXPECT_EQ(context.GetIntegerFunctionRuns(), before + 1);
    context.Reset(true);
    image.Clear();
  }
}

TEST_F(VmIntegerFunctionTest, AFunctionRecordChangedInPlaceIsFollowed) {
  // g calls f, whose record then names h: calls read the address from the
  // record every time, and so does the runner, which translates anew.
  for (const bool stepped : {false, true}) {
    SCOPED_TRACE(stepped);
    ASSERT_EQ(Load(WithConstants(
                  ".function main\nload imm int 5\ncall 0 1 {g}\nreturn 0\n"
                  ".function g\nenter {g} int {n}\nload stack int 0\nload imm int 0\nbinary +\ncall 0 1 {f}\n"
                  "load imm int 1\nbinary +\n"
                  "return 0\n"
                  ".function f\nenter {f} int {n}\nload stack int 0\nload imm int 2\nbinary *\nreturn 0\n"
                  ".function h\nenter {h} int {n}\nload stack int 0\nload imm int 3\nbinary *\nreturn 0\n")),
              "");
    context.SetStepLimit(stepped ? int64_t{1'000'000'000} : int64_t{-1});
    const uint64_t before = context.GetIntegerFunctionRuns();
    EXPECT_EQ(Call(u"main"), "");
    EXPECT_EQ(Describe(context.GetResultValue()), "Integer 11");
    *image.FindFunction(u"f") = *image.FindFunction(u"h");
    EXPECT_EQ(Call(u"main"), "");
    EXPECT_EQ(Describe(context.GetResultValue()), "Integer 16");
    // The second call of g gives up at the changed record; its call of h
    // (with a plain integer) runs in the runner again.
    EXPECT_EQ(context.GetIntegerFunctionRuns() - before, stepped ? 0u : 2u);
    context.SetStepLimit(-1);
    context.Reset(true);
    image.Clear();
  }
}

TEST_F(VmIntegerFunctionTest, AGivenUpCallHoldsOffNoLaterRun) {
  // The first run ends with f's division by zero; the second calls f from
  // deeper blocks, where the runner takes the call again.
  ASSERT_EQ(Load(WithConstants(".function first\nload imm int 0\ncall 0 1 {f}\nreturn 0\n"
                               ".function second\nenter {second}\nenter \"\"\nenter \"\"\nload imm int 3\ncall 0 1 {f}\n"
                               "return 0\n"
                               ".function f\nenter {f} int {n}\nload imm int 12\nload stack int 0\nbinary /\nreturn 0\n")),
            "");
  EXPECT_EQ(Call(u"first"), U8(u8"零除算エラー。\n"));
  EXPECT_EQ(context.GetIntegerFunctionRuns(), 0u);
  context.Reset(false);
  EXPECT_EQ(Call(u"second"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 4");
  EXPECT_EQ(context.GetIntegerFunctionRuns(), 1u);
}

// An endless integer loop run from main on another thread.
constexpr const char* kEndless =
    ".function main\nenter {main}\nnew stack int {r}\nload stack int 0\nload imm int 10\ncall 0 1 {fib}\n"
    "store :=\npop\nload imm int 1\ncall 0 1 {spin}\nreturn 0\n"
    ".function spin\nenter {spin} int {n}\nagain:\nload stack int 0\nload imm int 1\nstore +\npop\njump @again\n";

TEST_F(VmIntegerFunctionTest, ARunnerLoopParksAndStops) {
  ASSERT_EQ(Load(WithConstants(std::string(kEndless) + kFib)), "");
  std::string worker_error = "not run";
  platform::Thread worker;
  ASSERT_TRUE(StartMain(worker, worker_error));
  // fib ran in the runner; spin is in it while it counts. A suspension
  // still parks the loop (which then goes on as instructions).
  // (A suspension while fib runs would send it to the instructions.)
  // (Tried until main has stored fib's result, however slowly the worker
  // starts.)
  ASSERT_TRUE(SuspendUntil([&] { return FirstSlot() == Fibonacci(10); }));
  EXPECT_EQ(context.GetIntegerFunctionRuns(), 1u);
  EXPECT_EQ(context.Resume(), 0u);
  context.SetState(EVSContext::kStateStopped);
  EXPECT_EQ(worker.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error, "");
}

TEST_F(VmIntegerFunctionTest, ASuspendedRunnerLoopKeepsItsProgress) {
  // A loop of main counting for ever: each suspension stops the runner at
  // the loop's jump back, with the count so far in the local.
  ASSERT_EQ(Load(WithConstants(".function main\nenter {main}\nnew stack int {i}\n"
                               "again:\nload stack int 0\nload imm int 1\nstore +\npop\njump @again\n")),
            "");
  std::string worker_error = "not run";
  platform::Thread worker;
  ASSERT_TRUE(StartMain(worker, worker_error));
  int64_t last = 0;
  for (int round = 0; round < 3; ++round) {
    // Work thrown away at each suspension would leave the count a few on
    // from the last, try after try, until the deadline.
    ASSERT_TRUE(SuspendUntil([&] { return FirstSlot() > last + 1000; })) << round;
    last = FirstSlot();
    EXPECT_EQ(context.Resume(), 0u);
  }
  context.SetState(EVSContext::kStateStopped);
  EXPECT_EQ(worker.Join(5000), platform::WaitStatus::Signalled);
  EXPECT_EQ(worker_error, "");
  EXPECT_GE(context.GetIntegerFunctionRuns(), 3u);
}

TEST_F(VmIntegerFunctionTest, AContextSavedAfterARunnerCallIsThePlainOne) {
  // main stores fib(10) and spins; the context is saved while parked in
  // the loop, once with the runner and once stepped.
  const auto saved = [&](bool stepped) {
    const uint64_t before = context.GetIntegerFunctionRuns();
    EXPECT_EQ(Load(WithConstants(
                  ".function main\nenter {main}\nnew stack int {r}\nload stack int 0\nload imm int 10\n"
                  "call 0 1 {fib}\nstore :=\npop\nloop:\njump @loop\n" +
                  std::string(kFib))),
              "");
    context.SetStepLimit(stepped ? int64_t{1'000'000'000} : int64_t{-1});
    platform::Thread worker;
    std::string worker_error;
    EXPECT_TRUE(StartMain(worker, worker_error));
    std::vector<uint8_t> bytes;
    platform::Sleep(50);
    for (int attempt = 0; attempt < 10000; ++attempt) {
      if (context.Suspend(5000) != EVSContext::kWaitSignalled) {
        platform::Sleep(0);
        continue;
      }
      const auto* result = context.GetStack().GetLength() >= 1
                               ? dynamic_cast<EVSInteger*>(context.GetStack().GetAt(0))
                               : nullptr;
      if (result != nullptr && result->GetValue() != 0 && context.GetStack().GetLength() == 1) {
        EMemoryFile file;
        EXPECT_EQ(file.Create(64), 0);
        EXPECT_EQ(Message(context.SaveContext(file)), "");
        bytes.assign(file.GetData(), file.GetData() + file.GetLength());
        context.SetState(EVSContext::kStateStopped);
        context.Resume();
        break;
      }
      context.Resume();
      platform::Sleep(0);
    }
    EXPECT_EQ(worker.Join(5000), platform::WaitStatus::Signalled);
    const uint64_t runs = context.GetIntegerFunctionRuns() - before;
    context.SetStepLimit(-1);
    context.Reset(true);
    image.Clear();
    EXPECT_EQ(runs != 0, !stepped);
    return bytes;
  };
  const std::vector<uint8_t> free = saved(false);
  const std::vector<uint8_t> stepped = saved(true);
  ASSERT_FALSE(free.empty());
  EXPECT_EQ(free, stepped);
}

}  // namespace
}  // namespace vmtest
