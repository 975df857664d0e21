// Calls and namespace entries whose operands name constant strings are
// decoded once per code address and code stamp, and a call into an image
// function enters its namespace in the same step. Each program here runs
// with its names inline (decoded on every run, but for a block's empty
// name, which is kept too) and as constants (the kept operands), with and
// without a step limit: all four must agree, also
// after the code or the constants change, across recursion and address
// collisions, and for a program saved in the middle of a call.

#include <span>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "script/image.h"
#include "script/opcodes.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

class VmCallCacheTest : public VmTest {
 protected:
  // Each program with its names inline (decoded on every run) and as
  // constants (the kept operands).
  void ExpectInBothForms(std::span<const SteppedProgram> programs) {
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    {
      SCOPED_TRACE("inline");
      ExpectSameStepped(Inline(program.source), program.expected);
    }
    {
      SCOPED_TRACE("constants");
      ExpectSameStepped(WithConstants(program.source), program.expected);
    }
  }
  }
  // The program with constant names loaded and set running at main, to
  // be stepped by hand.
  void StartMain(const char* source) {
    ASSERT_EQ(Load(WithConstants(source)), "");
    const uint32_t* main = image.FindFunction(u"main");
    ASSERT_NE(main, nullptr);
    context.SetInstructionPointer(static_cast<int32_t>(*main));
    context.SetState(EVSContext::kStateRunning);
  }
};

// sum(n, acc): acc + n + (n - 1) + ... + 1, one call a level.
constexpr const char* kSum =
    ".function main\nenter {main}\nload imm int 40\nload imm int 0\ncall 0 2 {sum}\nreturn 0\n"
    ".function sum\nenter {sum} int {n} int {acc}\n"
    "load stack name {n}\nload imm int 0\ncompare ==\njumpif false @more\nload stack name {acc}\nreturn 0\n"
    "more:\nload stack name {n}\nload imm int 1\nbinary -\n"
    "load stack name {acc}\nload stack name {n}\nbinary +\ncall 0 2 {sum}\nreturn 0\n";

// fib through calls by "this" made where there is none, as compiled code
// calls a function by its bare name.
constexpr const char* kFib =
    ".function main\nenter {main}\nload imm int 15\ncall 5 1 {fib}\nreturn 0\n"
    ".function fib\nenter {fib} int {n}\n"
    "load stack name {n}\nload imm int 2\ncompare <\njumpif false @recurse\nload stack name {n}\nreturn 0\n"
    "recurse:\nload stack name {n}\nload imm int 1\nbinary -\ncall 5 1 {fib}\n"
    "load stack name {n}\nload imm int 2\nbinary -\ncall 5 1 {fib}\nbinary +\nreturn 0\n";

TEST_F(VmCallCacheTest, KeptOperandsGiveWhatDecodingGives) {
  const SteppedProgram programs[] = {
      {"recursion with two parameters", kSum, "Integer 820"},
      {"recursion through this", kFib, "Integer 610"},
      {"tail calls down to a throw",
       ".function main\nenter {main}\ntry @caught\nload imm int 3\ncall 0 1 {down}\nreturn 0\n"
       "caught:\nenter {} int {code} string {text}\nload stack name {code}\nreturn 0\n"
       ".function down\nenter {down} int {n}\nload stack name {n}\nload imm int 0\ncompare ==\n"
       "jumpif true @bottom\nload stack name {n}\nload imm int 1\nbinary -\ncall 0 1 {down}\nreturn 2\n"
       "bottom:\nload imm int 77\nload imm string \"deep\"\ncall 0 2 {}\nreturn 3\n",
       "Integer 77"},
      // Nothing below main to return to: the tail call ends the run with 0
      // before f runs.
      {"a tail call from the outermost function",
       ".function main\nenter {main}\ncall 0 0 {f}\nreturn 2\n.function f\nenter {f}\nload imm int 5\nreturn 0\n",
       "Integer 0"},
      {"more parameters than are kept, bound in order",
       ".function main\nenter {main}\nload imm int 1\nload imm int 2\nload imm int 3\nload imm int 4\n"
       "load imm int 5\nload imm int 6\nload imm int 7\ncall 0 7 {seven}\nreturn 0\n"
       ".function seven\nenter {seven} int {a} int {b} int {c} int {d} int {e} int {f} int {g}\n"
       "load stack name {a}\nload imm int 10\nbinary *\nload stack name {b}\nbinary +\n"
       "load imm int 10\nbinary *\nload stack name {c}\nbinary +\nload imm int 10\nbinary *\n"
       "load stack name {d}\nbinary +\nload imm int 10\nbinary *\nload stack name {e}\nbinary +\n"
       "load imm int 10\nbinary *\nload stack name {f}\nbinary +\nload imm int 10\nbinary *\n"
       "load stack name {g}\nbinary +\nreturn 0\n",
       "Integer 1234567"},
      {"a class-named parameter, a missing argument and one too many",
       ".function main\nenter {main}\nload imm int 5\nload imm int 9\ncall 0 2 {typed}\n"
       "load imm int 3\nload imm int 4\nload imm int 8\ncall 0 3 {pair}\nbinary +\nreturn 0\n"
       ".function typed\nenter {typed} object {Integer} {a} int {b} int {c}\n"
       "load stack name {a}\nload imm int 100\nbinary *\nload stack name {b}\nload imm int 10\nbinary *\n"
       "binary +\nload stack name {c}\nbinary +\nreturn 0\n"
       ".function pair\nenter {pair} int {x} int {y}\nload stack name {x}\nload imm int 10\nbinary *\n"
       "load stack name {y}\nbinary +\nreturn 0\n",
       "Integer 624"},
      {"a string parameter",
       ".function main\nenter {main}\nload imm int 6\ncall 0 1 {text}\nreturn 0\n"
       ".function text\nenter {text} string {s}\nload stack name {s}\nload imm string \"!\"\nbinary +\nreturn 0\n",
       "String 6!"},
      {"methods of an argument and of this",
       ".function main\nenter {main}\nload imm string \"abc\"\ncall 2 1 {GetLength}\n"
       "load imm string \"vwxyz\"\ncall 0 1 {m}\nbinary +\nreturn 0\n"
       ".function m\nenter {m} ref {this}\ncall 5 0 {GetLength}\nload imm int 10\nbinary *\nreturn 0\n",
       "Integer 53"},
      // Blocks (unnamed namespaces of no parameters) entered in a loop at
      // every depth of a recursion, each declaring the same name twice:
      // acc of f(n) is the sum of 10n + i over i < 3, plus f(n - 1).
      {"blocks declaring in a loop and in recursion",
       ".function main\nenter {main}\nload imm int 3\ncall 0 1 {f}\nreturn 0\n"
       ".function f\nenter {f} int {n}\nnew stack int {acc}\nnew stack int {i}\n"
       "loop:\nload stack name {i}\nload imm int 3\ncompare <\njumpif false @done\n"
       "enter {}\nnew stack int {t}\nnew stack int {t}\n"
       "load stack name {t}\nload stack name {n}\nload imm int 10\nbinary *\nload stack name {i}\nbinary +\n"
       "store :=\npop\n"
       "load stack name {acc}\nload stack name {acc}\nload stack name {t}\nbinary +\nstore :=\npop\nleave\n"
       "load stack name {i}\nload stack name {i}\nload imm int 1\nbinary +\nstore :=\npop\njump @loop\n"
       "done:\nload stack name {n}\nload imm int 0\ncompare ==\njumpif true @end\n"
       "load stack name {acc}\nload stack name {acc}\nload stack name {n}\nload imm int 1\nbinary -\n"
       "call 0 1 {f}\nbinary +\nstore :=\npop\n"
       "end:\nload stack name {acc}\nreturn 0\n",
       "Integer 192"},
      {"a parameter of no class",
       ".function main\nenter {main}\nload imm int 1\ncall 0 1 {bad}\nreturn 0\n"
       ".function bad\nenter {bad} object {NoSuchClass} {x}\nload imm int 2\nreturn 0\n",
       "error: bad" + U8(u8"関数の呼び出しで、引数の型が不正です。")},
  };
  ExpectInBothForms(programs);
}

// main calls f with 5; f returns its parameter, which it reads by the
// inline name "x".
constexpr const char* kIdentity =
    ".function main\nenter {main}\nload imm int 5\ncall 0 1 {f}\nreturn 0\n"
    ".function f\nenter {f} int {x}\nload stack name \"x\"\nreturn 0\n";

// The run of main in a fresh context and image of that source.
std::string FreshRun(const std::string& source) {
  EVSExecutionImage image;
  EVSContext context;
  std::string error;
  if (!LoadIntoImage(Assemble(source), image, &error)) return "load: " + error;
  if (const char* attach = context.AttachImage(&image, true)) return "attach: " + Message(attach);
  const uint32_t* main = image.FindFunction(u"main");
  if (main == nullptr) return "no main";
  const char* run = context.CallAddress(static_cast<int32_t>(*main), nullptr);
  const std::string result = run != nullptr ? "error: " + Message(run) : Describe(context.GetResultValue());
  context.Reset(true);
  return result;
}

// The code offset of the first instruction with those bytes.
int64_t OffsetOf(EVSExecutionImage& image, const std::vector<uint8_t>& bytes) {
  const uint8_t* code = image.GetCode();
  const uint8_t* end = code + image.GetCodeLength();
  const uint8_t* found = std::search(code, end, bytes.begin(), bytes.end());
  return found == end ? -1 : found - code;
}

TEST_F(VmCallCacheTest, KeptOperandsFollowTheCodeAndTheConstants) {
  const std::string source = WithConstants(kIdentity);
  ASSERT_EQ(Load(source), "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 5");

  // The parameter's type patched from int to string.
  const uint32_t* f = image.FindFunction(u"f");
  ASSERT_NE(f, nullptr);
  const uint32_t type_offset = *f + 1 + 8 + 4;  // opcode, constant name, count
  ASSERT_EQ(image.GetCode()[type_offset], kVSTypeInteger);
  image.GetCodeBuffer().GetRange(type_offset, 1)[0] = kVSTypeString;
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "String 5");
  image.GetCodeBuffer().GetRange(type_offset, 1)[0] = kVSTypeInteger;

  // The call's argument count patched to 0: f's parameter keeps its
  // default, the 5 stays on main's stack.
  const int64_t call = OffsetOf(image, {kVSOpCall, kVSCallFunction, 1, 0, 0, 0});
  ASSERT_GE(call, 0);
  image.GetCodeBuffer().GetRange(static_cast<uint32_t>(call) + 2, 1)[0] = 0;
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 0");
  image.GetCodeBuffer().GetRange(static_cast<uint32_t>(call) + 2, 1)[0] = 1;
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 5");

  // The parameter's constant name changed in place, with the code as it
  // was: f's parameter is y now, and its read of x fails as it would in a
  // program written so.
  const std::string renamed = FreshRun(WithConstants(
      ".function main\nenter {main}\nload imm int 5\ncall 0 1 {f}\nreturn 0\n"
      ".function f\nenter {f} int {y}\nload stack name \"x\"\nreturn 0\n"));
  ASSERT_NE(renamed, "Integer 5");
  EVSString* x = nullptr;
  for (uint32_t k = 0; k < image.GetConstStringCount(); ++k) {
    EVSString* constant = image.GetConstString(k);
    if (constant->GetStream().GetLength() == 1 && constant->GetStream().GetText()[0] == u'x') x = constant;
  }
  ASSERT_NE(x, nullptr);
  x->GetStream().GetWritableText()[0] = u'y';
  const std::string mutated = Call(u"main");
  EXPECT_EQ(mutated.empty() ? Describe(context.GetResultValue()) : "error: " + mutated, renamed);
  // A run that failed leaves its frames on the stack.
  context.Reset(false);
  x->GetStream().GetWritableText()[0] = u'x';
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 5");

  // The same code bytes read again with other constants: the names at
  // those numbers are f and y now, as in the renamed program.
  AssembledUnit other = Assemble(source);
  ASSERT_EQ(other.error, "");
  for (std::u16string& constant : other.constants) {
    if (constant == u"x") constant = u"y";
  }
  context.Reset(true);
  std::string error;
  ASSERT_TRUE(LoadIntoImage(other, image, &error)) << error;
  ASSERT_EQ(Message(context.AttachImage(&image, true)), "");
  const std::string again = Call(u"main");
  EXPECT_EQ(again.empty() ? Describe(context.GetResultValue()) : "error: " + again, renamed);
}

TEST_F(VmCallCacheTest, CollidingAddressesEachKeepTheirOwnOperands) {
  // More functions and call sites than the machine keeps decoded, so many
  // share a place; each function names its own parameter, which its body
  // reads inline, and adds its own number.
  constexpr int kFunctions = 150;
  std::string source = ".function main\nenter {main}\nnew stack int {s}\n";
  int64_t expected = 0;
  for (int i = 0; i < kFunctions; ++i) {
    const std::string n = std::to_string(i);
    source += "load stack int 0\nload imm int " + std::to_string(1000 * i) + "\ncall 0 1 {f" + n +
              "}\nstore +\npop\n";
    expected += 1000 * i + i;
  }
  source += "load stack int 0\nreturn 0\n";
  for (int i = 0; i < kFunctions; ++i) {
    const std::string n = std::to_string(i);
    source += ".function f" + n + "\nenter {f" + n + "} int {p" + n + "}\nload stack name \"p" + n +
              "\"\nload imm int " + n + "\nbinary +\nreturn 0\n";
  }
  const std::string result = "Integer " + std::to_string(expected);
  ExpectSameStepped(WithConstants(source), result);
  ExpectSameStepped(Inline(source), result);
}

TEST_F(VmCallCacheTest, ANestedRunDuringAnEntryLeavesItsParametersAlone) {
  // f's first parameter is a structure whose @Move overload, run while f's
  // namespace is entered, calls many functions: one of them has its entry
  // where f's is kept. f's second parameter must still be bound.
  constexpr int kFunctions = 150;
  std::string source =
      ".function Vec::Vec\nenter {Vec::Vec} ref {this}\nreturn 1\n"
      ".function Vec::@Move\nenter {Vec::@Move} ref {this} ref {other}\n";
  for (int k = 0; k < kFunctions; ++k) source += "load imm int 1\ncall 0 1 {g" + std::to_string(k) + "}\npop\n";
  source +=
      "load imm int 0\nreturn 0\n"
      ".function main\nenter {main}\nload imm int 7\nload imm int 9\ncall 0 2 {f}\nreturn 0\n"
      ".function f\nenter {f} object {Vec} {v} int {b}\nload stack name {b}\nreturn 0\n";
  for (int k = 0; k < kFunctions; ++k) {
    const std::string n = std::to_string(k);
    source += ".function g" + n + "\nenter {g" + n + "} int {q" + n + "}\nload stack name {q" + n + "}\nreturn 0\n";
  }
  ASSERT_EQ(Load(WithConstants(source)), "");
  const uint32_t* f = image.FindFunction(u"f");
  ASSERT_NE(f, nullptr);
  bool collides = false;
  for (int k = 0; k < kFunctions && !collides; ++k) {
    const std::u16string name = u"g" + Utf16(std::to_string(k));
    const uint32_t* g = image.FindFunction(name.c_str());
    ASSERT_NE(g, nullptr);
    collides = *g % 64 == *f % 64;
  }
  ASSERT_TRUE(collides) << "no function shares f's place";
  context.Reset(true);
  image.Clear();
  ExpectSameStepped(WithConstants(source), "Integer 9");
  ExpectSameStepped(Inline(source), "Integer 9");
}

TEST_F(VmCallCacheTest, CountedStepsEnterTheCalledFunctionInAStepOfItsOwn) {
  const std::string source = WithConstants(
      ".function main\nenter {main}\ncall 0 0 {f}\nreturn 0\n.function f\nenter {f}\nload imm int 5\nreturn 0\n");
  // A step limit that ends the run right after the call: f's namespace is
  // not entered yet.
  ASSERT_EQ(Load(source), "");
  context.SetStepLimit(2);
  EXPECT_EQ(Call(u"main"), U8(u8"実行できる命令数の上限に達しました。"));
  EXPECT_EQ(context.GetStack().GetNamespaceCount(), 1u);
  context.SetStepLimit(-1);
  context.Reset(false);

  // A host stepping by hand: the call is one step, the entry the next.
  const uint32_t* main = image.FindFunction(u"main");
  const uint32_t* f = image.FindFunction(u"f");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(f, nullptr);
  context.SetInstructionPointer(static_cast<int32_t>(*main));
  context.SetState(EVSContext::kStateRunning);
  ASSERT_EQ(Message(context.Step()), "");
  ASSERT_EQ(Message(context.Step()), "");
  EXPECT_EQ(context.GetInstructionPointer(), static_cast<int32_t>(*f));
  EXPECT_EQ(context.GetStack().GetNamespaceCount(), 1u);
  ASSERT_EQ(Message(context.Step()), "");
  EXPECT_EQ(context.GetStack().GetNamespaceCount(), 2u);
  ASSERT_EQ(Message(context.Run(EVSContext::kStateRunning)), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 5");
}

// m(x): Abs of a bare copy of x plus Abs of the parameter x, two call
// sites that see an integer, a real and an integer again. Integer and Real
// have Abs at different places in their tables. The parameter is a
// reference to a reference, which the call site never keeps; a single
// reference is the case of the program with several classes below.
constexpr const char* kAbs =
    ".function main\nenter {main}\nload imm int -3\ncall 0 1 {m}\nload imm real -2.5\ncall 0 1 {m}\nbinary +\n"
    "load imm int -4\ncall 0 1 {m}\nbinary +\nreturn 0\n"
    ".function m\nenter {m} ref {x}\nload stack name {x}\nload imm int 0\nbinary +\ncall 2 1 {Abs}\n"
    "load stack name {x}\ncall 2 1 {Abs}\nbinary +\nreturn 0\n";

TEST_F(VmCallCacheTest, KeptMethodsFollowTheObjectAndTheName) {
  const SteppedProgram programs[] = {
      {"one call site, an integer, a real and an integer", kAbs, "Real 19"},
      // The reference's own method first, then its target's by the same
      // call site.
      {"a reference's own method and its target's",
       ".function main\nenter {main}\nload imm int 7\ncall 0 1 {m}\nload imm string \"ab\"\ncall 0 1 {m}\n"
       "binary +\nreturn 0\n"
       ".function m\nenter {m} ref {x}\nload stack name {x}\ncall 2 1 {GetType}\nreturn 0\n",
       "String IntegerString"},
          // One call site on a reference to an integer, to a real, a bare
      // integer and a reference to an integer again.
      {"references to several classes and a bare value",
       ".function main\nenter {main}\nload imm int 1\ncall 0 1 {m}\nload imm int 0\ncall 0 1 {m}\nbinary +\n"
       "load imm int 2\ncall 0 1 {m}\nbinary +\nload imm int 1\ncall 0 1 {m}\nbinary +\nreturn 0\n"
       ".function m\nenter {m} int {flag}\nnew stack int {x}\nnew stack real {y}\n"
       "load stack name {x}\nload imm int -3\nstore :=\npop\nload stack name {y}\nload imm real -2.5\nstore :=\npop\n"
       "load stack name {flag}\nload imm int 1\ncompare ==\njumpif true @integer\n"
       "load stack name {flag}\nload imm int 2\ncompare ==\njumpif true @bare\n"
       "load stack name {y}\njump @call\ninteger:\nload stack name {x}\njump @call\n"
       "bare:\nload imm int -6\ncall:\ncall 2 1 {Abs}\nreturn 0\n",
       "Real 14.5"},
      // A name too long to keep is looked up each time.
      {"a long method name",
       ".function main\nenter {main}\nload imm string \"a.txt\"\ncall 0 1 {m}\nload imm string \"bb.png\"\n"
       "call 0 1 {m}\nbinary +\nreturn 0\n"
       ".function m\nenter {m} string {x}\nload stack name {x}\ncall 2 1 {ParseFileExtension}\nreturn 0\n",
       "String txtpng"},
      {"no such method for the second class",
       ".function main\nenter {main}\nload imm int -3\ncall 0 1 {m}\nload imm string \"ab\"\ncall 0 1 {m}\n"
       "binary +\nreturn 0\n"
       ".function m\nenter {m} ref {x}\nload stack name {x}\ncall 2 1 {Abs}\nreturn 0\n",
       "error: String::Abs" + U8(u8" 関数が見つかりません。")},
  };
  ExpectInBothForms(programs);
}

TEST_F(VmCallCacheTest, KeptMethodsFollowTheConstants) {
  // Abs of 0.0 is 0, Cos of it 1: the method name changed in place, code
  // unchanged, calls Cos as a program written so does.
  const char* source =
      ".function main\nenter {main}\ncall 0 0 {m}\ncall 0 0 {m}\nbinary +\nreturn 0\n"
      ".function m\nenter {m}\nload imm real 0.0\ncall 2 1 {Abs}\nreturn 0\n";
  const std::string cosine = FreshRun(WithConstants(std::string(source).replace(
      std::string(source).find("Abs"), 3, "Cos")));
  ASSERT_EQ(Load(WithConstants(source)), "");
  ASSERT_EQ(Call(u"main"), "");
  const std::string absolute = Describe(context.GetResultValue());
  ASSERT_NE(absolute, cosine);
  EVSString* name = nullptr;
  for (uint32_t k = 0; k < image.GetConstStringCount(); ++k) {
    EVSString* constant = image.GetConstString(k);
    if (constant->GetStream().GetLength() == 3 && std::u16string_view(constant->GetStream().GetText()) == u"Abs") {
      name = constant;
    }
  }
  ASSERT_NE(name, nullptr);
  std::copy_n(u"Cos", 3, name->GetStream().GetWritableText());
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), cosine);
  std::copy_n(u"Abs", 3, name->GetStream().GetWritableText());
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), absolute);
}

// Saves the context stopped in the middle of a run, runs it to the end,
// then loads the save into a fresh context and into this one, which has
// kept what it decoded: each resumes with the frames it had and ends with
// expected.
void ExpectResumesFromASave(EVSContext& context, EVSExecutionImage& image, const std::string& expected) {
  const uint32_t namespaces = context.GetStack().GetNamespaceCount();
  EMemoryFile file;
  ASSERT_EQ(file.Create(64), 0);
  ASSERT_EQ(Message(context.SaveContext(file)), "");
  const std::vector<uint8_t> saved(file.GetData(), file.GetData() + file.GetLength());
  ASSERT_EQ(Message(context.Run(EVSContext::kStateRunning)), "");
  EXPECT_EQ(Describe(context.GetResultValue()), expected);
  for (EVSContext* target : {static_cast<EVSContext*>(nullptr), &context}) {
    SCOPED_TRACE(target == nullptr ? "fresh" : "same");
    EVSContext fresh;
    EVSContext& into = target != nullptr ? *target : fresh;
    if (target == nullptr) {
      ASSERT_EQ(Message(fresh.AttachImage(&image, false)), "");
    }
    EMemoryFile in;
    ASSERT_EQ(in.Open(saved.data(), static_cast<uint32_t>(saved.size())), 0);
    ASSERT_EQ(Message(into.LoadContext(in)), "");
    EXPECT_EQ(into.GetStack().GetNamespaceCount(), namespaces);
    EXPECT_EQ(Message(into.Run(EVSContext::kStateRunning)), "");
    EXPECT_EQ(Describe(into.GetResultValue()), expected);
    into.Reset(false);
  }
}

TEST_F(VmCallCacheTest, ProgramSavedBetweenMethodCallsResumes) {
  // Stepped by hand into the second call of m, past the first one's
  // methods, which this context keeps.
  ASSERT_NO_FATAL_FAILURE(StartMain(kAbs));
  int calls = 0;
  for (int step = 0; step < 100000 && calls < 2; ++step) {
    const uint32_t before = context.GetStack().GetNamespaceCount();
    ASSERT_EQ(Message(context.Step()), "");
    if (context.GetStack().GetNamespaceCount() > before) ++calls;
  }
  ASSERT_EQ(calls, 2);
  ExpectResumesFromASave(context, image, "Real 19");
}

TEST_F(VmCallCacheTest, ProgramSavedInsideACallResumes) {
  // Stepped by hand into the recursion, a few calls deep.
  ASSERT_NO_FATAL_FAILURE(StartMain(kFib));
  for (int step = 0; step < 100000 && context.GetStack().GetNamespaceCount() < 5; ++step) {
    ASSERT_EQ(Message(context.Step()), "");
  }
  ASSERT_EQ(context.GetStack().GetNamespaceCount(), 5u);
  ExpectResumesFromASave(context, image, "Integer 610");
}

}  // namespace
}  // namespace vmtest
