// Integer functions and loops that read and assign elements of a global
// array (run-time global 0, read by its number) run in the integer runner
// when every element they touch is a plain integer inside the array. Each
// program here runs once that way and once under a step limit (every
// instruction on its own): the results, the error texts and the array as
// the run leaves it must be the same, and the runner must have run where it
// can. Where the runner gives a call back after stores, the instructions
// run the call from its start: stores it did not put back would show twice.

#include <algorithm>
#include <string>
#include <vector>

#include "vm_fixture.h"

namespace vmtest {
namespace {

// values[0] := values[0] + 1, the store the tests count.
constexpr const char* kBumpFirst =
    "load global int 0\nload imm int 0\nindirect\nload global int 0\nload imm int 0\nindirect\nload imm int 1\n"
    "binary +\nstore :=\npop\n";

// Hoare's quicksort of values[lo..hi] as the compiler lays it out.
constexpr const char* kQuicksort =
    ".function qs\nenter {qs} int {lo} int {hi}\n"
    "outer:\nload stack int 0\nload stack int 1\ncompare <\njumpif false @outer_done\n"
    "enter \"\"\n"
    "new stack int {p}\nload stack int 2\nload global int 0\nload stack int 0\nload stack int 1\nbinary +\n"
    "load imm int 2\nbinary /\nindirect\nstore :=\npop\n"
    "new stack int {i}\nload stack int 3\nload stack int 0\nstore :=\npop\n"
    "new stack int {j}\nload stack int 4\nload stack int 1\nstore :=\npop\n"
    "part:\nload stack int 3\nload stack int 4\ncompare <=\njumpif false @part_done\n"
    "up:\nload global int 0\nload stack int 3\nindirect\nload stack int 2\ncompare <\njumpif false @down\n"
    "load stack int 3\nload imm int 1\nstore +\npop\njump @up\n"
    "down:\nload global int 0\nload stack int 4\nindirect\nload stack int 2\ncompare >\njumpif false @swap\n"
    "load stack int 4\nload imm int 1\nstore -\npop\njump @down\n"
    "swap:\nload stack int 3\nload stack int 4\ncompare <=\njumpif false @part\n"
    "enter \"\"\nnew stack int {t}\nload stack int 5\nload global int 0\nload stack int 3\nindirect\nstore :=\npop\n"
    "load global int 0\nload stack int 3\nindirect\nload global int 0\nload stack int 4\nindirect\nstore :=\npop\n"
    "load global int 0\nload stack int 4\nindirect\nload stack int 5\nstore :=\npop\nleave\n"
    "load stack int 3\nload imm int 1\nstore +\npop\nload stack int 4\nload imm int 1\nstore -\npop\njump @part\n"
    "part_done:\nload stack int 0\nload stack int 4\ncall 0 2 {qs}\npop\n"
    "load stack int 0\nload stack int 3\nstore :=\npop\nleave\njump @outer\n"
    "outer_done:\nload imm int 0\nreturn 0\n";

// f(k) after main put extra on the end of values.
std::string CallF(const std::string& extra, int k) {
  return ".function main\nenter {main}\n" + extra + "load imm int " + std::to_string(k) +
         "\ncall 0 1 {f}\npop\nload global int 0\nreturn 0\n";
}

class VmIntegerElementTest : public VmTest {
 protected:
  struct Outcome {
    std::string result;
    uint64_t runs = 0;
    // The array's storage as the run left it (its slots and their charge).
    EVSArray::StorageMark storage;
  };
  // source (with {names} as constants) run through main, values (global 0)
  // holding numbers and text (global 1) a string; with the runner free to
  // take calls, or with a step limit that suffices.
  Outcome RunWith(const std::string& source, const std::vector<int64_t>& numbers, bool stepped) {
    Outcome outcome;
    const AssembledUnit unit = Assemble(WithConstants(source));
    std::string error;
    if (!LoadIntoImage(unit, image, &error)) return {"load: " + error, 0, {}};
    auto* values = new EVSArray;
    for (const int64_t number : numbers) values->Append(new EVSInteger(number));
    image.GetGlobalDefinitions().AddGlobal(u"values", values);
    image.GetGlobalDefinitions().AddGlobal(u"text", new EVSString(u"t"));
    if (const char* attached = context.AttachImage(&image, true)) return {"attach: " + Message(attached), 0, {}};
    context.SetStepLimit(stepped ? int64_t{1'000'000'000} : int64_t{-1});
    const uint64_t before = context.GetIntegerFunctionRuns();
    const std::string called = Call(u"main");
    outcome.result = called.empty() ? Describe(context.GetResultValue()) : "error: " + called;
    // The array as the run left it, also after an error.
    EVSObject* array = image.GetRunTimeGlobals().GetAt(0);
    outcome.result += " / " + Describe(array);
    if (array != nullptr && array->GetTypeCode() == kVSTypeArray) {
      outcome.storage = static_cast<EVSArray*>(array)->MarkStorage();
    }
    outcome.runs = context.GetIntegerFunctionRuns() - before;
    context.SetStepLimit(-1);
    context.Reset(true);
    image.Clear();
    return outcome;
  }
  struct Case {
    std::string name;
    std::string source;
    std::vector<int64_t> numbers;
    std::string expected;
    bool runs;
  };
  void ExpectSame(const std::vector<Case>& cases) {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      const Outcome free = RunWith(test.source, test.numbers, false);
      const Outcome stepped = RunWith(test.source, test.numbers, true);
      EXPECT_EQ(free.result, test.expected);
      EXPECT_EQ(stepped.result, test.expected);
      EXPECT_EQ(stepped.runs, 0u);
      EXPECT_EQ(free.runs != 0, test.runs) << free.runs << " runs";
      EXPECT_EQ(free.storage.length, stepped.storage.length);
      EXPECT_EQ(free.storage.capacity, stepped.storage.capacity);
      EXPECT_EQ(free.storage.buffered, stepped.storage.buffered);
    }
  }
};

std::string Numbers(const std::vector<int64_t>& numbers) {
  std::string text = "Array[";
  for (size_t i = 0; i < numbers.size(); ++i) text += (i != 0 ? ", Integer " : "Integer ") + std::to_string(numbers[i]);
  return text + "]";
}

// What main gives when it returns the array it left as numbers.
std::string Returned(const std::vector<int64_t>& numbers) {
  return "Reference -> " + Numbers(numbers) + " / " + Numbers(numbers);
}

TEST_F(VmIntegerElementTest, QuicksortGivesWhatTheInstructionsGive) {
  const std::vector<int64_t> numbers{9, -4, 7, 7, 0, 123456789012, -9, 3, 7, 1, 2, -4, 5};
  std::vector<int64_t> sorted = numbers;
  std::sort(sorted.begin(), sorted.end());
  const std::string main =
      ".function main\nenter {main}\nload imm int 0\nload imm int 12\ncall 0 2 {qs}\npop\nload global int 0\n"
      "return 0\n";
  ExpectSame({
      {"thirteen numbers", main + kQuicksort, numbers, Returned(sorted), true},
      {"one number",
       main + kQuicksort,
       {5},
       "error: " + U8(u8"代入元オブジェクトが存在しません。") + " / Array[Integer 5]",
       false},
  });
}

TEST_F(VmIntegerElementTest, ReadsAndStoresGiveWhatTheInstructionsGive) {
  const std::vector<int64_t> five{5, 3, 9, 1, 7};
  // f(k): values[0] + values[4] after values[4] := values[0], values[0] := k
  // (a number stored straight), values[k] := 2 (k as the index).
  const std::string edges =
      ".function f\nenter {f} int {k}\n"
      "load global int 0\nload imm int 4\nindirect\nload global int 0\nload imm int 0\nindirect\nstore :=\npop\n"
      "load global int 0\nload imm int 0\nindirect\nload stack int 0\nstore :=\npop\n"
      "load global int 0\nload stack int 0\nindirect\nload imm int 2\nstore :=\npop\n"
      "load global int 0\nload imm int 0\nindirect\nload global int 0\nload imm int 4\nindirect\nbinary +\n"
      "return 0\n";
  // values[k] + 1 after a store that counts.
  const std::string read_at = std::string(".function f\nenter {f} int {k}\n") + kBumpFirst +
                              "load global int 0\nload stack int 0\nindirect\nload imm int 1\nbinary +\nreturn 0\n";
  // values[k] := 6 after a store that counts.
  const std::string store_at = std::string(".function f\nenter {f} int {k}\n") + kBumpFirst +
                               "load global int 0\nload stack int 0\nindirect\nload imm int 6\nstore :=\npop\n"
                               "load imm int 0\nreturn 0\n";
  // values[values[k]] := values[k] - the element read as an index, and
  // an element read as a call's argument.
  const std::string nested =
      ".function f\nenter {f} int {k}\n"
      "load global int 0\nload global int 0\nload stack int 0\nindirect\nindirect\n"
      "load global int 0\nload stack int 0\nindirect\nstore :=\npop\n"
      "load global int 0\nload imm int 1\nindirect\ncall 0 1 {twice}\nreturn 0\n"
      ".function twice\nenter {twice} int {n}\nload stack int 0\nload stack int 0\nbinary +\nreturn 0\n";
  // A missing element has no number to copy into the sum.
  // values[k] := (k := k + 2): the element is the one k named before.
  const std::string index_changed =
      ".function f\nenter {f} int {k}\n"
      "load global int 0\nload stack int 0\nindirect\nload stack int 0\nload stack int 0\nload imm int 2\nbinary +\n"
      "store :=\nstore :=\npop\nload stack int 0\nreturn 0\n";
  const std::string no_copy = U8(u8"演算命令でオペランドの複製に失敗しました。");
  const std::string undefined = U8(u8"定義されていない要素参照です。");
  ExpectSame({
      {"index 0 and the last", CallF("", 4) + edges, five, Returned({4, 3, 9, 1, 2}), true},
      {"index 0 stored from the index", CallF("", 0) + edges, five, Returned({2, 3, 9, 1, 5}), true},
      {"a read of the last", CallF("", 4) + read_at, five, Returned({6, 3, 9, 1, 7}), true},
      {"a read past the end", CallF("", 5) + read_at, five, "error: " + no_copy + " / " + Numbers({6, 3, 9, 1, 7}),
       false},
      {"a negative read", CallF("", -1) + read_at, five, "error: " + no_copy + " / " + Numbers({6, 3, 9, 1, 7}), false},
      {"a store past the end", CallF("", 6) + store_at, five,
       "Reference -> Array[Integer 6, Integer 3, Integer 9, Integer 1, Integer 7, null, Integer 6] / "
       "Array[Integer 6, Integer 3, Integer 9, Integer 1, Integer 7, null, Integer 6]",
       false},
      {"a negative store", CallF("", -1) + store_at, five, "error: " + undefined + " / " + Numbers({6, 3, 9, 1, 7}),
       false},
      {"an element as an index and an argument", CallF("", 3) + nested, five, Returned({5, 1, 9, 1, 7}), true},
      {"the index's local stored while its element waits", CallF("", 2) + index_changed, five,
       Returned({5, 3, 4, 1, 7}), false},
      {"an empty array", CallF("", 0) + read_at, {}, "error: " + no_copy + " / Array[]", false},
  });
}

TEST_F(VmIntegerElementTest, ElementsThatAreNoPlainIntegerAreLeftToTheInstructions) {
  const std::vector<int64_t> five{5, 3, 9, 1, 7};
  // f reads element 5 (pushed by main) into a sum after a store that
  // counts, or stores 8 into it.
  const std::string read = std::string(".function f\nenter {f} int {k}\n") + kBumpFirst +
                           "load global int 0\nload stack int 0\nindirect\nload imm int 1\nbinary +\nreturn 0\n";
  const std::string store = std::string(".function f\nenter {f} int {k}\n") + kBumpFirst +
                            "load global int 0\nload stack int 0\nindirect\nload imm int 8\nstore :=\npop\n"
                            "load imm int 0\nreturn 0\n";
  struct Element {
    const char* name;
    std::string push;
    std::string after_store;
  };
  const Element elements[] = {
      {"a real", "load imm real 2.5\n", "Real 8"},
      {"a string", "load imm string \"12\"\n", "String 8"},
      {"an empty reference", "load imm ref\n", ""},
      {"an array", "load imm array\n", ""},
      {"a masked integer", "load imm object \"Uint8\"\n", "Integer 8"},
  };
  std::vector<Case> cases;
  for (const Element& element : elements) {
    const std::string push = "load global int 0\n" + element.push + "call 2 2 {Push}\npop\n";
    // What the instructions give, run alone here; the runner must give
    // the same and must not have run the call.
    for (const bool stores : {false, true}) {
      Case test{std::string(element.name) + (stores ? " stored into" : " read"),
                CallF(push, 5) + (stores ? store : read), five, "", false};
      test.expected = RunWith(test.source, five, true).result;
      // The store that counts was made once.
      EXPECT_NE(test.expected.find("Array[Integer 6, Integer 3"), std::string::npos) << test.name << test.expected;
      if (stores && !element.after_store.empty()) {
        EXPECT_NE(test.expected.find(element.after_store + "]"), std::string::npos) << test.name << test.expected;
      }
      cases.push_back(test);
    }
  }
  ExpectSame(cases);
}

TEST_F(VmIntegerElementTest, AnElementComparedWithALocalInALoopGivesWhatTheInstructionsGive) {
  // f(k, m): k := k + 1 (or k - 1 for a step of "-") while values[k] cmp m
  // (the element on the left or on the right of the comparison), then k;
  // main may push a non-integer after the numbers first.
  const auto scan = [](const std::string& comparison, bool element_left, const std::string& push, int k, int m,
                       const std::string& step = "+") {
    const std::string element = "load global int 0\nload stack int 0\nindirect\n";
    const std::string local = "load stack int 1\n";
    return ".function main\nenter {main}\n" + push + "load imm int " + std::to_string(k) + "\nload imm int " +
           std::to_string(m) + "\ncall 0 2 {f}\nreturn 0\n.function f\nenter {f} int {k} int {m}\nscan:\n" +
           (element_left ? element + local : local + element) + "compare " + comparison +
           "\njumpif false @done\nload stack int 0\nload imm int 1\nstore " + step + "\npop\njump @scan\n"
           "done:\nload stack int 0\nreturn 0\n";
  };
  const std::vector<int64_t> numbers{1, 2, 3, 3, 5, 8, -2};
  struct Comparison {
    const char* name;
    bool (*holds)(int64_t, int64_t);
  };
  const Comparison comparisons[] = {
      {"<", [](int64_t a, int64_t b) { return a < b; }},   {"<=", [](int64_t a, int64_t b) { return a <= b; }},
      {">", [](int64_t a, int64_t b) { return a > b; }},   {">=", [](int64_t a, int64_t b) { return a >= b; }},
      {"==", [](int64_t a, int64_t b) { return a == b; }}, {"!=", [](int64_t a, int64_t b) { return a != b; }},
  };
  std::vector<Case> cases;
  for (const Comparison& comparison : comparisons) {
    for (const bool element_left : {true, false}) {
      for (const auto& [k, m] : {std::pair{0, 3}, std::pair{2, 3}, std::pair{4, 5}, std::pair{1, 2}}) {
        // Where the loop stops (the cases stop inside the array).
        int64_t stop = k;
        while (stop < static_cast<int64_t>(numbers.size()) &&
               (element_left ? comparison.holds(numbers[stop], m) : comparison.holds(m, numbers[stop]))) {
          ++stop;
        }
        if (stop == static_cast<int64_t>(numbers.size())) continue;
        cases.push_back({std::string(comparison.name) + (element_left ? " element first" : " element second") +
                             " from " + std::to_string(k) + " with " + std::to_string(m),
                         scan(comparison.name, element_left, "", k, m), numbers,
                         "Integer " + std::to_string(stop) + " / " + Numbers(numbers), true});
      }
    }
  }
  ASSERT_GE(cases.size(), 40u);
  // Down from the end: values[k] > 2 stops at index 1; values[k] != 3
  // stops at index 3.
  cases.push_back({"> element first, down", scan(">", true, "", 5, 2, "-"), numbers,
                   "Integer 1 / " + Numbers(numbers), true});
  cases.push_back({"!= element second, down", scan("!=", false, "", 5, 3, "-"), numbers,
                   "Integer 3 / " + Numbers(numbers), true});
  // The edges: the scan runs past the end, starts before the start, or
  // meets an element that is no plain integer; the runner gives each back
  // and the instructions give their own outcome.
  const std::string real = "load global int 0\nload imm real 9.5\ncall 2 2 {Push}\npop\n";
  const std::string masked = "load global int 0\nload imm object \"Uint8\"\ncall 2 2 {Push}\npop\n";
  struct Edge {
    const char* name;
    std::string source;
  };
  const Edge edges[] = {
      {"past the end", scan("<", true, "", 0, 100)},
      {"past the end, element second", scan(">", false, "", 0, 100)},
      {"a negative index", scan("<", true, "", -1, 100)},
      {"before the start, down", scan("<", true, "", 3, 100, "-")},
      {"a real met", scan("<", true, real, 0, 100)},
      {"a real met, element second", scan("!=", false, real, 3, 100)},
      {"a masked integer met", scan("<=", true, masked, 0, 100)},
  };
  for (const Edge& edge : edges) {
    Case test{edge.name, edge.source, numbers, "", false};
    test.expected = RunWith(test.source, numbers, true).result;
    cases.push_back(test);
  }
  ExpectSame(cases);
}

TEST_F(VmIntegerElementTest, AGivenBackRunLeavesTheArrayAsItWas) {
  const std::vector<int64_t> five{5, 3, 9, 1, 7};
  // Stores that count (values[0] + 1, values[1] and values[2] swapped, by
  // a callee too), then a division by k.
  const std::string divide =
      std::string(".function f\nenter {f} int {k}\nenter \"\"\nnew stack int {t}\n") + kBumpFirst +
      "load stack int 1\nload global int 0\nload imm int 1\nindirect\nstore :=\npop\n"
      "load global int 0\nload imm int 1\nindirect\nload global int 0\nload imm int 2\nindirect\nstore :=\npop\n"
      "load global int 0\nload imm int 2\nindirect\nload stack int 1\nstore :=\npop\nleave\n"
      "call 0 0 {bump}\npop\n"
      "load imm int 10\nload stack int 0\nbinary /\nreturn 0\n"
      ".function bump\nenter {bump}\n" +
      kBumpFirst + "load imm int 0\nreturn 0\n";
  // depth(n): values[0] + 1 at each level, n levels down (past the
  // runner's frames for 25000).
  const std::string depth = std::string(".function f\nenter {f} int {n}\n") + kBumpFirst +
                            "load stack int 0\njumpif true @more\nload imm int 0\nreturn 0\n"
                            "more:\nload stack int 0\nload imm int 1\nbinary -\ncall 0 1 {f}\nreturn 0\n";
  // Global number g read as an array after a store that counts.
  const auto other = [](int g) {
    return std::string(".function f\nenter {f} int {k}\n") + kBumpFirst + "load global int " + std::to_string(g) +
           "\nload imm int 0\nindirect\nreturn 0\n";
  };
  // f(2), which the runner takes, then f(0), whose stores to the same
  // elements must be put back as well.
  const std::string twice = ".function main\nenter {main}\nload imm int 2\ncall 0 1 {f}\npop\nload imm int 0\n"
                            "call 0 1 {f}\npop\nload global int 0\nreturn 0\n" +
                            divide;
  ExpectSame({
      {"a run taken, then one given back after stores to the same elements", twice, five,
       "error: " + U8(u8"零除算エラー。\n") + " / " + Numbers({9, 3, 9, 1, 7}), true},
      {"a division by zero after stores", CallF("", 0) + divide, five,
       "error: " + U8(u8"零除算エラー。\n") + " / " + Numbers({7, 9, 3, 1, 7}), false},
      {"the same division by two", CallF("", 2) + divide, five, Returned({7, 9, 3, 1, 7}), true},
      {"frames past the bound after stores", CallF("", 25000) + depth, five, Returned({25006, 3, 9, 1, 7}), false},
      {"frames within the bound", CallF("", 5000) + depth, five, Returned({5006, 3, 9, 1, 7}), true},
      {"a global that is no array", CallF("", 0) + other(1), five,
       "error: " + U8(u8"定義されていない要素参照です。") + " / " + Numbers({6, 3, 9, 1, 7}), false},
      {"a global number past the globals", CallF("", 0) + other(7), five,
       "error: " + U8(u8"変数が見つかりません。") + " / " + Numbers({6, 3, 9, 1, 7}), false},
  });
}

TEST_F(VmIntegerElementTest, PushesGiveWhatTheInstructionsGive) {
  const std::vector<int64_t> five{5, 3, 9, 1, 7};
  const auto push = [](const std::string& argument) { return "load global int 0\n" + argument + "call 2 2 {Push}\n"; };
  // main returns f(k).
  const auto call = [](int k) {
    return ".function main\nenter {main}\nload imm int " + std::to_string(k) + "\ncall 0 1 {f}\nreturn 0\n";
  };
  // f(k): pushes k, values[0], 7 and values[1]; the sum of the last two
  // indexes and of values[7].
  const std::string four = ".function f\nenter {f} int {k}\n" + push("load stack int 0\n") + "pop\n" +
                           push("load global int 0\nload imm int 0\nindirect\n") + "pop\n" + push("load imm int 7\n") +
                           push("load global int 0\nload imm int 1\nindirect\n") +
                           "binary +\nload global int 0\nload imm int 7\nindirect\nbinary +\nreturn 0\n";
  // i * i pushed for i below 4 in a loop of main, then the index 100 gets.
  const std::string squares =
      ".function main\nenter {main}\nnew stack int {i}\n"
      "head:\nload stack int 0\nload imm int 4\ncompare <\njumpif false @done\n" +
      push("load stack int 0\nload stack int 0\nbinary *\n") +
      "pop\nload stack int 0\nload imm int 1\nstore +\npop\njump @head\n"
      "done:\n" +
      push("load imm int 100\n") + "return 0\n";
  // Pushes k and 8 and adds 1 to values[0], then 10 / k; the division by
  // zero gives the call back to the instructions, which push once.
  const std::string divide = ".function f\nenter {f} int {k}\n" + push("load stack int 0\n") + "pop\n" +
                             push("load imm int 8\n") + "pop\n" + kBumpFirst +
                             "load imm int 10\nload stack int 0\nbinary /\nreturn 0\n";
  // Pushes i for i below 40, enough to grow the storage more than once,
  // with t := 10 / (39 - i + k) after each: for k = 0 the last division
  // gives the call, then the loop, back to the instructions.
  const std::string grow =
      ".function f\nenter {f} int {k}\nnew stack int {i}\nnew stack int {t}\n"
      "head:\nload stack int 1\nload imm int 40\ncompare <\njumpif false @done\n" +
      push("load stack int 1\n") +
      "pop\nload stack int 2\nload imm int 10\nload imm int 39\nload stack int 1\nbinary -\n"
      "load stack int 0\nbinary +\nbinary /\nstore :=\npop\n"
      "load stack int 1\nload imm int 1\nstore +\npop\njump @head\n"
      "done:\nload stack int 2\nreturn 0\n";
  // Pushes k, adds 1 to the pushed element twice and to values[0], then
  // 10 / k: the pushed element goes with the call given back.
  const auto bump = [](int index) {
    const std::string element = "load global int 0\nload imm int " + std::to_string(index) + "\nindirect\n";
    return element + element + "load imm int 1\nbinary +\nstore :=\npop\n";
  };
  const std::string bump_pushed = ".function f\nenter {f} int {k}\n" + push("load stack int 0\n") + "pop\n" + bump(5) +
                                  bump(5) + bump(0) + "load imm int 10\nload stack int 0\nbinary /\nreturn 0\n";
  std::vector<int64_t> grown = five;
  for (int64_t i = 0; i < 40; ++i) grown.push_back(i);
  ExpectSame({
      {"four pushes", call(4) + four, five, "Integer 22 / " + Numbers({5, 3, 9, 1, 7, 4, 5, 7, 3}), true},
      // values[7] is missing: the instructions give their error.
      {"four pushes onto none",
       call(4) + four,
       {},
       "error: " + U8(u8"代入元オブジェクトが存在しません。") + " / " + Numbers({4, 4, 7, 4}),
       false},
      {"a loop of pushes", squares, five, "Integer 9 / " + Numbers({5, 3, 9, 1, 7, 0, 1, 4, 9, 100}), true},
      {"pushes, then a division by zero", call(0) + divide, five,
       "error: " + U8(u8"零除算エラー。\n") + " / " + Numbers({6, 3, 9, 1, 7, 0, 8}), false},
      {"pushes, then a division by two", call(2) + divide, five, "Integer 5 / " + Numbers({6, 3, 9, 1, 7, 2, 8}), true},
      {"stores to a pushed element, then a division by zero", call(0) + bump_pushed, five,
       "error: " + U8(u8"零除算エラー。\n") + " / " + Numbers({6, 3, 9, 1, 7, 2}), false},
      {"stores to a pushed element, then a division by two", call(2) + bump_pushed, five,
       "Integer 5 / " + Numbers({6, 3, 9, 1, 7, 4}), true},
      {"growth, then a division by zero", call(0) + grow, five,
       "error: " + U8(u8"零除算エラー。\n") + " / " + Numbers(grown), false},
      {"growth, then a division by zero, from empty",
       call(0) + grow,
       {},
       "error: " + U8(u8"零除算エラー。\n") + " / " + Numbers(std::vector<int64_t>(grown.begin() + 5, grown.end())),
       false},
      {"growth, then a division by five", call(5) + grow, five, "Integer 2 / " + Numbers(grown), true},
  });
}

TEST_F(VmIntegerElementTest, SwapsGiveWhatTheInstructionsGive) {
  const std::vector<int64_t> five{5, 3, 9, 1, 7};
  // f(k, m): t := values[k], u := values[m], then from mid: values[k] := u,
  // values[m] := t, k := k + 1 while k < 4 (the jump back lands on the
  // stores alone); t * 100 + u.
  const std::string swap =
      ".function f\nenter {f} int {k} int {m}\nnew stack int {t}\nnew stack int {u}\n"
      "load stack int 2\nload global int 0\nload stack int 0\nindirect\nstore :=\npop\n"
      "load stack int 3\nload global int 0\nload stack int 1\nindirect\nstore :=\npop\n"
      "mid:\nload global int 0\nload stack int 0\nindirect\nload stack int 3\nstore :=\npop\n"
      "load global int 0\nload stack int 1\nindirect\nload stack int 2\nstore :=\npop\n"
      "load stack int 0\nload imm int 1\nstore +\npop\n"
      "load stack int 0\nload imm int 4\ncompare <\njumpif true @mid\n"
      "load stack int 2\nload imm int 100\nbinary *\nload stack int 3\nbinary +\nreturn 0\n";
  const auto call = [&swap](const std::string& push, int k, int m) {
    return ".function main\nenter {main}\n" + push + "load imm int " + std::to_string(k) + "\nload imm int " +
           std::to_string(m) + "\ncall 0 2 {f}\nreturn 0\n" + swap;
  };
  std::vector<Case> cases = {
      {"two elements", call("", 0, 3), five, "Integer 501 / " + Numbers({1, 1, 1, 5, 7}), true},
      {"one element twice", call("", 2, 2), five, "Integer 909 / " + Numbers({5, 3, 9, 9, 7}), true},
  };
  // The first or the second element missing or no plain integer: the
  // runner gives the call back. (With the real first, the instructions'
  // loop from k := k + 1 on runs in the runner once f has stored it.)
  const std::string real = "load global int 0\nload imm real 2.5\ncall 2 2 {Push}\npop\n";
  const Case edges[] = {
      {"the second past the end", call("", 1, 5), five, "", false},
      {"the first past the end", call("", 5, 1), five, "", false},
      {"the second a real", call(real, 1, 5), five, "", false},
      {"the first a real", call(real, 5, 0), five, "", true},
  };
  for (Case test : edges) {
    test.expected = RunWith(test.source, test.numbers, true).result;
    cases.push_back(test);
  }
  ExpectSame(cases);
}

// A given-back run's pushes are undone this way: the storage must be as it
// was, also where the instructions would not have grown it (a stop).
TEST(ArrayStorageTest, RestoreStorageUndoesAppends) {
  struct Row {
    uint32_t before;
    uint32_t appended;
  };
  const Row rows[] = {{0, 0}, {0, 1}, {0, 100}, {5, 0}, {5, 1}, {5, 3}, {5, 1000}, {64, 65}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.before) + " + " + std::to_string(row.appended));
    EVSArray array;
    for (uint32_t i = 0; i < row.before; ++i) array.Append(new EVSInteger(i));
    const EVSArray::StorageMark mark = array.MarkStorage();
    for (uint32_t i = 0; i < row.appended; ++i) ASSERT_GE(array.Append(new EVSInteger(-1)), 0);
    array.RestoreStorage(mark);
    const EVSArray::StorageMark after = array.MarkStorage();
    EXPECT_EQ(after.length, mark.length);
    EXPECT_EQ(after.capacity, mark.capacity);
    EXPECT_EQ(after.buffered, mark.buffered);
    for (uint32_t i = 0; i < row.before; ++i) {
      const EVSObject* element = array.GetAt(i);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(static_cast<const EVSInteger*>(element)->GetValue(), i);
    }
    // The storage grows again as it did the first time.
    for (uint32_t i = 0; i < row.appended; ++i) array.Append(new EVSInteger(i));
    EXPECT_EQ(array.GetLength(), row.before + row.appended);
  }
}

TEST_F(VmIntegerElementTest, PushesTheRunnerDoesNotTakeGiveWhatTheInstructionsGive) {
  const std::vector<int64_t> five{5, 3, 9, 1, 7};
  // f(k) after a store that counts, with the push in another form.
  const auto f = [](const std::string& body) {
    return ".function main\nenter {main}\nload imm int 5\ncall 0 1 {f}\nreturn 0\n"
           ".function f\nenter {f} int {k}\n" +
           std::string(kBumpFirst) + body;
  };
  const Case forms[] = {
      // values[k] waits on the stack while the push makes element k.
      {"an element waiting",
       f("load global int 0\nload stack int 0\nindirect\nload global int 0\nload imm int 3\n"
         "call 2 2 {Push}\nstore :=\npop\nload imm int 0\nreturn 0\n"),
       five, "", false},
      // The string global has no Push.
      {"a global that is no array", f("load global int 1\nload stack int 0\ncall 2 2 {Push}\nreturn 0\n"), five, "",
       false},
      {"another method", f("load global int 0\nload stack int 0\ncall 2 2 {Find}\nreturn 0\n"), five, "", false},
      {"Push without its argument", f("load global int 0\ncall 2 1 {Push}\nreturn 0\n"), five, "", false},
      {"Push as a tail call", f("load global int 0\nload stack int 0\ncall 2 2 {Push}\nreturn 2\n"), five, "", false},
  };
  std::vector<Case> cases;
  for (Case test : forms) {
    test.expected = RunWith(test.source, test.numbers, true).result;
    cases.push_back(test);
  }
  ExpectSame(cases);
}

TEST_F(VmIntegerElementTest, LoopsTakeGlobalElements) {
  // main: a local array (slot 0, a copy of values), i (slot 1), s (slot 2).
  const std::string locals =
      ".function main\nenter {main}\nnew stack array {a}\nnew stack int {i}\nnew stack int {s}\n"
      "load stack int 0\nload global int 0\nstore :=\npop\n";
  // s := s + values[i], values[i] := s, for i below 5.
  const std::string global_loop = locals +
                                  "head:\nload stack int 1\nload imm int 5\ncompare <\njumpif false @done\n"
                                  "load stack int 2\nload global int 0\nload stack int 1\nindirect\nstore +\npop\n"
                                  "load global int 0\nload stack int 1\nindirect\nload stack int 2\nstore :=\npop\n"
                                  "load stack int 1\nload imm int 1\nstore +\npop\njump @head\n"
                                  "done:\nload stack int 2\nreturn 0\n";
  // The same over the local array.
  const std::string local_loop = locals +
                                 "head:\nload stack int 1\nload imm int 5\ncompare <\njumpif false @done\n"
                                 "load stack int 2\nload stack int 0\nload stack int 1\nindirect\nstore +\npop\n"
                                 "load stack int 0\nload stack int 1\nindirect\nload stack int 2\nstore :=\npop\n"
                                 "load stack int 1\nload imm int 1\nstore +\npop\njump @head\n"
                                 "done:\nload stack int 0\nreturn 0\n";
  ExpectSame({
      {"a loop over the global", global_loop, {5, 3, 9, 1, 7}, "Integer 25 / " + Numbers({5, 8, 17, 18, 25}), true},
      {"a loop past the global's end",
       global_loop,
       {5, 3, 9},
       "error: " + U8(u8"代入元オブジェクトが存在しません。") + " / " + Numbers({5, 8, 17}),
       false},
      {"a loop over a local array",
       local_loop,
       {5, 3, 9, 1, 7},
       Numbers({5, 8, 17, 18, 25}) + " / " + Numbers({5, 3, 9, 1, 7}),
       false},
  });
}

}  // namespace
}  // namespace vmtest
