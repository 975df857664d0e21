// The context: images attached and reset, exceptions and try frames, nested
// runs made by native code, deep tail calls, the state dump and the thread
// list. Threaded tests (suspension, waits) are in vm_suspend_test.cpp.

#include <cstring>
#include <string_view>
#include <utility>
#include <memory>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// A native value whose methods stand for native code that uses the
// context: "Nest" runs the image function named by its argument in a
// nested run (as operator overloads do) and returns that run's error as its
// own; "Depth" gives the number of values on the stack.
class EProbe : public EVSObject {
 public:
  EProbe() : EVSObject(kVSTypeObject) {}
  const char16_t* GetTypeName() const override { return u"Probe"; }
  EVSObject* Duplicate() override { return new EProbe; }
  const char* Move(EVSContext*, EVSObject*) override { return "probe"; }
  const char* UnaryOperate(EVSContext*, int32_t) override { return "probe"; }
  const char* Operate(EVSContext*, int32_t, EVSObject*) override { return "probe"; }
  const char* Compare(EVSContext*, int32_t*, int32_t, EVSObject*) override { return "probe"; }
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override {
    const std::u16string_view method(name);
    if (method == u"Nest") return *index = 0, nullptr;
    if (method == u"Depth") return *index = 1, nullptr;
    return EVSObject::GetMemberFunction(context, index, name);
  }
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override {
    if (index == 1) {
      context->PushStack(context->NewInteger(context->GetStackCount()));
      return nullptr;
    }
    EWideString function;
    if (const char* error = context->GetStringArgument(function, arguments, 1, u"")) return error;
    const int32_t address = context->FindFunctionAddress(function.GetText());
    // The return marker of a call made from native code: the negated
    // instruction pointer.
    context->PushStack(context->NewInteger(-static_cast<int64_t>(context->GetInstructionPointer())));
    if (const char* error = context->CallAddress(address, nullptr)) return error;
    EVSObject* result = context->PopStack();
    context->SetState(EVSContext::kStateRunning);
    context->PushStack(result != nullptr ? result : context->NewInteger(0));
    return nullptr;
  }
};

class ContextTest : public VmTest {
 protected:
  // Loads source and puts a probe into the run-time globals as "probe".
  std::string LoadWithProbe(std::string_view source) {
    const std::string loaded = Load(source);
    if (loaded.empty()) context.GetImageGlobals()->AddGlobal(u"probe", new EProbe);
    return loaded;
  }
};

// The smallest image that returns a value, written byte by byte: a record
// file with a header record, the code (load 42, return it) and the function
// table naming main at address 0.
TEST_F(ContextTest, SmallestHandMadeImageReturnsItsValue) {
  const uint8_t kImage[] = {
      0x56, 0x65, 0x6C, 0x6B, 0x61, 0x1A, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
      'V',  'o',  'r',  'm',  'u',  'l',  'a',  ' ',  'I',  'm',  'a',  'g',  'e',  ' ',  'f',  'i',
      'l',  'e',  0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      'h',  'e',  'a',  'd',  'e',  'r',  ' ',  ' ',  0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,  //
      'i',  'm',  'a',  'g',  'e',  ' ',  ' ',  ' ',  0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x04, 0x2A, 0x00, 0x00, 0x00,  // load immediate integer 42
      0x09, 0x00,                                // return it
      'f',  'u',  'n',  'c',  't',  'i',  'o',  'n',  0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x6D, 0x00, 0x61, 0x00, 0x69, 0x00, 0x6E, 0x00,
  };
  static_assert(sizeof kImage == 157);
  EMemoryFile file;
  ASSERT_EQ(file.Open(kImage, sizeof kImage), 0);
  ASSERT_EQ(image.ReadImage(file), 0);
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  const uint32_t* main = image.FindFunction(u"main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(context.CallAddress(static_cast<int32_t>(*main), nullptr), nullptr);
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 42");
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
  EXPECT_EQ(context.GetStackCount(), 0u);
}

TEST_F(ContextTest, StepWithoutImageOrPastTheCodeStops) {
  context.SetState(EVSContext::kStateRunning);
  EXPECT_EQ(Message(context.Step()), U8(u8"実行イメージが設定されていません。"));
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
  EXPECT_EQ(Message(context.Run(EVSContext::kStateRunning)), U8(u8"実行イメージが設定されていません。"));
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);

  ASSERT_EQ(Load(".function main\nload imm int 1\nreturn 0"), "");
  // Outside state 1 a step does nothing.
  context.SetInstructionPointer(0);
  EXPECT_EQ(context.Step(), nullptr);
  EXPECT_EQ(context.GetInstructionPointer(), 0);
  context.SetState(EVSContext::kStateRunning);
  EXPECT_EQ(context.Step(), nullptr);
  EXPECT_EQ(context.GetInstructionPointer(), 7);
  context.SetInstructionPointer(-1);
  EXPECT_EQ(Message(context.Step()), U8(u8"命令ポインタが不正です。"));
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
}

// Globals and data objects are built at attach, unit entry points run in
// order, and a detaching reset deletes what attach built.
TEST_F(ContextTest, AttachBuildsGlobalsRunsEntryPointsAndResetDeletesThem) {
  const AssembledUnit unit = Assemble(
      ".entry\n"
      "load global name \"g\"\nload imm int 7\nstore +\npop\nreturn 1\n"
      ".entry\n"
      "load global int 1\nload imm string \"!\"\nstore +\npop\nreturn 1\n"
      ".function main\n"
      "load global name \"g\"\nload imm int 0\nbinary +\nreturn 0\n"
      ".function text\n"
      "load auto name \"s\"\nload imm string \"\"\nbinary +\nreturn 0\n"
      ".function data\n"
      "load data name \"d\"\nload imm int 0\nbinary +\nreturn 0\n");
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  image.GetGlobalDefinitions().AddGlobal(u"g", new EVSInteger(3));
  image.GetGlobalDefinitions().AddGlobal(u"s", new EVSString(u"s"));
  image.GetDataObjects().AddGlobal(u"d", new EVSInteger(11));
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  EXPECT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 10");
  EXPECT_EQ(Call(u"text"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "String s!");
  EXPECT_EQ(Call(u"data"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 11");
  // The definitions keep their initial values.
  EXPECT_EQ(Describe(image.GetGlobalDefinitions().GetAt(0)), "Integer 3");

  context.Reset(false);
  EXPECT_EQ(image.GetRunTimeGlobals().GetLength(), 2u);
  context.Reset(true);
  EXPECT_EQ(image.GetRunTimeGlobals().GetLength(), 0u);
  EXPECT_EQ(image.GetDataObjects().GetLength(), 0u);
  context.Reset(true);
  EXPECT_EQ(Call(u"main"), U8(u8"変数参照：g\n指標が範囲外です。"));
  // The result value survives resets.
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 11");
}

TEST_F(ContextTest, AttachStopsAtTheFirstFailingEntryPoint) {
  ASSERT_EQ(Load(".entry\nload imm int 1\npop\nreturn 1\n.entry\ncall 0 0 \"missing\"\n.entry\nbytes 10\n"),
            U8(u8"関数 'missing' が見つかりません。"));
}

// An exception raised two calls down is caught by the caller's try frame:
// the callees' namespaces go, the try block keeps its declared variables and
// the handler receives [0x80000000, text].
TEST_F(ContextTest, TryFrameCatchesAcrossNestedCalls) {
  const char* kSource =
      ".function main\n"
      "enter \"main\"\n"
      "try \"@TRY\" @handler\n"
      "new stack int \"kept\"\n"
      "load stack name \"kept\"\nload imm int 3\nstore :=\n"  // a temporary left on the stack
      "call 0 0 \"f\"\n"
      "load imm string \"not reached\"\nreturn 0\n"
      "handler:\n"
      "enter \"@CATCH\" int \"code\" string \"message\"\n"
      "load stack name \"%s\"\nload imm %s\nbinary +\nreturn 0\n"
      ".function f\nenter \"f\"\nnew stack int \"local\"\nenter \"\"\ncall 0 0 \"g\"\nreturn 0\n"
      ".function g\nenter \"g\"\nload imm int 1\nload imm int 0\nbinary /\nreturn 0\n";
  struct Case {
    const char* variable;
    const char* addend;
    std::string expected;
  };
  const Case cases[] = {
      {"message", "string \"\"", "String " + U8(u8"零除算エラー。\n")},
      {"code", "int 0", "Integer 2147483648"},
      {"kept", "int 0", "Integer 3"},
  };
  for (const Case& test : cases) {
    char source[2048];
    std::snprintf(source, sizeof source, kSource, test.variable, test.addend);
    EXPECT_EQ(Run(source), test.expected) << test.variable;
    EXPECT_EQ(context.GetStackCount(), 0u) << test.variable;
    context.Reset(true);
    image.Clear();
  }
}

TEST_F(ContextTest, ThrowStatementPassesItsOwnValues) {
  const char* kSource =
      ".function main\n"
      "enter \"main\"\n"
      "try @handler\n"
      "call 0 0 \"f\"\n"
      "return 0\n"
      "handler:\n"
      "enter \"@CATCH\" int \"code\" int \"message\"\n"
      "load stack name \"%s\"\nload imm int 0\nbinary +\nreturn 0\n"
      ".function f\nenter \"f\"\nload imm int 7\nload imm int 8\ncall 0 2 \"@CATCH\"\nreturn 3\n";
  for (const auto& [variable, expected] : {std::pair{"code", "Integer 7"}, std::pair{"message", "Integer 8"}}) {
    char source[1024];
    std::snprintf(source, sizeof source, kSource, variable);
    EXPECT_EQ(Run(source), expected) << variable;
    context.Reset(true);
    image.Clear();
  }
}

// A try frame stops being one once it has caught: a second exception in
// its handler goes to the next frame out.
TEST_F(ContextTest, ExceptionInsideHandlerGoesOutward) {
  const char* kSource =
      ".function main\n"
      "enter \"main\"\n"
      "try @outer\n"
      "try @inner\n"
      "load imm int 1\nload imm int 0\nbinary /\n"
      "inner:\n"
      "load imm int 1\nload imm hash\nbinary -\n"
      "outer:\n"
      "enter \"\" int \"code\" string \"message\"\n"
      "load stack name \"message\"\nload imm string \"\"\nbinary +\nreturn 0\n";
  EXPECT_EQ(Run(kSource), "String " + U8(u8"定義されていない Integer 型への変換操作です。"));
}

// A value returned from inside a try block or a named block is the
// function's own: the caller receives a copy, not a reference to a local
// that is deleted on the way out.
TEST_F(ContextTest, ReturnFromInsideANamedBlockCopiesTheLocal) {
  const char* kSource =
      ".function main\ncall 0 0 \"f\"\nreturn 0\n"
      ".function f\nenter \"f\"\nnew stack int \"a\"\nload stack name \"a\"\nload imm int 5\nstore :=\npop\n"
      "try \"@TRY\" @handler\nenter \"block\"\nload stack name \"a\"\nreturn 0\n"
      "handler:\nload imm int 0\nreturn 0\n";
  EXPECT_EQ(Run(kSource), "Integer 5");
}

// Native code that runs a nested call: an exception inside it is caught
// only by try frames of that nested run. Uncaught there, it ends the nested
// run, and the native's error is thrown in the outer run, where the outer
// try frame catches it with the method's prefix.
TEST_F(ContextTest, ExceptionInNestedRunIsCaughtOnlyInsideIt) {
  const char* kSource =
      ".function main\n"
      "enter \"main\"\n"
      "try @handler\n"
      "load imm string \"returned \"\n"
      "load global name \"probe\"\nload imm string \"%s\"\ncall 2 2 \"Nest\"\n"
      "binary +\nreturn 0\n"
      "handler:\n"
      "enter \"\" int \"code\" string \"message\"\n"
      "load imm string \"outer caught \"\nload stack name \"message\"\nbinary +\nreturn 0\n"
      ".function catching\nenter \"catching\"\ntry @inner\nload imm int 1\nload imm int 0\nbinary /\n"
      "inner:\nload imm string \"inner caught\"\nreturn 0\n"
      ".function failing\nenter \"failing\"\nenter \"\"\nload imm int 1\nload imm int 0\nbinary /\n"
      "load imm string \"not reached\"\nreturn 0\n";
  struct Case {
    const char* function;
    std::string expected;
  };
  const Case cases[] = {
      {"catching", "String returned inner caught"},
      {"failing", "String outer caught " + U8(u8"Probe::Nest の呼び出し\n零除算エラー。\n")},
  };
  for (const Case& test : cases) {
    char source[2048];
    std::snprintf(source, sizeof source, kSource, test.function);
    ASSERT_EQ(LoadWithProbe(source), "");
    EXPECT_EQ(Call(u"main"), "") << test.function;
    EXPECT_EQ(Describe(context.GetResultValue()), test.expected) << test.function;
    EXPECT_EQ(context.GetStackCount(), 0u) << test.function;
    EXPECT_EQ(context.GetStack().GetNamespaceCount(), 0u) << test.function;
    context.Reset(true);
    image.Clear();
  }
}

TEST_F(ContextTest, UncaughtErrorInNestedRunStopsTheOuterRunWithTheNativeText) {
  ASSERT_EQ(LoadWithProbe(".function main\nenter \"main\"\nload global name \"probe\"\nload imm string \"failing\"\n"
                          "call 2 2 \"Nest\"\nreturn 0\n"
                          ".function failing\nenter \"failing\"\nload imm int 1\nload imm hash\nbinary /\n"),
            "");
  EXPECT_EQ(Call(u"main"), U8(u8"Probe::Nest の呼び出し\n定義されていない Integer 型への変換操作です。"));
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
}

// A tail call leaves its frame before it calls: recursion 100 000 deep
// keeps the stack as flat as one call.
TEST_F(ContextTest, TailCallsKeepTheStackFlat) {
  ASSERT_EQ(LoadWithProbe(".function main\nload imm int 100000\ncall 0 1 \"down\"\nreturn 0\n"
                          ".function down\nenter \"down\" int \"n\"\n"
                          "load stack name \"n\"\nload imm int 0\ncompare ==\njumpif true @bottom\n"
                          "load stack name \"n\"\nload imm int 1\nbinary -\ncall 0 1 \"down\"\nreturn 2\n"
                          "bottom:\nload global name \"probe\"\ncall 2 1 \"Depth\"\nreturn 0\n"),
            "");
  EXPECT_EQ(Call(u"main"), "");
  // At the bottom: the return address, n and the probe's argument removed.
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 2");
  EXPECT_EQ(context.GetStackCount(), 0u);
}

TEST_F(ContextTest, DumpStateShowsStackGlobalsAndData) {
  const AssembledUnit unit = Assemble(
      ".function main\nenter \"main\"\nnew stack int \"a\"\nload stack name \"a\"\nload imm int 5\nstore :=\npop\n"
      "load stack name \"missing\"\n");
  ASSERT_TRUE(LoadIntoImage(unit, image)) << unit.error;
  image.GetGlobalDefinitions().AddGlobal(u"g", new EVSString(u"text"));
  image.GetDataObjects().AddGlobal(u"d", new EVSInteger(1));
  ASSERT_EQ(context.AttachImage(&image, true), nullptr);
  EXPECT_NE(Call(u"main"), "");
  // A failed run leaves its stack for the dump.
  EStreamBuffer stream;
  context.DumpState(stream);
  std::string bytes(stream.GetLength(), '\0');
  stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const std::string dump = Message(bytes.c_str());
  const size_t stack = dump.find("\n[stack]\n" + U8(u8"要素数 = 1\r\n名前空間 : main\r\n\t[0] \"a\" = Integer"));
  const size_t globals = dump.find("\n[global]\n");
  const size_t data = dump.find("\n[data]\n");
  EXPECT_EQ(stack, 0u) << dump;
  EXPECT_NE(globals, std::string::npos) << dump;
  EXPECT_NE(dump.find("\"g\" = String", globals), std::string::npos) << dump;
  EXPECT_GT(data, globals) << dump;
  EXPECT_NE(dump.find("\"d\" = Integer", data), std::string::npos) << dump;
}

class EFakeThread : public EVSContextThreadLink {
 public:
  explicit EFakeThread(bool alive) : alive_(alive) {}
  bool IsThreadAlive() const override { return alive_; }
  void SuspendThread() override { ++suspended; }
  void ResumeThread() override { ++resumed; }
  int suspended = 0;
  int resumed = 0;

 private:
  bool alive_;
};

TEST_F(ContextTest, ThreadListLinksMovesAndCutsLoose) {
  EFakeThread first(true);
  EFakeThread second(false);
  EFakeThread third(true);
  context.LinkObject(&first);
  context.LinkObject(&second);
  context.LinkObject(&third);
  EXPECT_EQ(context.GetFirstThread(), &third);
  context.UnlinkObject(&second);
  EXPECT_EQ(second.GetParentContext(), nullptr);
  context.LinkObject(&second);
  context.SuspendAllThreads();
  context.ResumeAllThreads();
  EXPECT_EQ(first.suspended, 1);
  EXPECT_EQ(third.resumed, 1);
  EXPECT_EQ(second.suspended, 0);  // its OS thread is not alive
  {
    auto other = std::make_unique<EVSContext>();
    other->LinkObject(&first);  // moves it off this context's list
    EXPECT_EQ(first.GetParentContext(), other.get());
  }
  // The destroyed context cut its threads loose.
  EXPECT_EQ(first.GetParentContext(), nullptr);
  context.SuspendAllThreads();
  EXPECT_EQ(first.suspended, 1);
  EXPECT_EQ(third.suspended, 2);
  context.UnlinkObject(&second);
  context.UnlinkObject(&third);
  EXPECT_EQ(context.GetFirstThread(), nullptr);
}

// The File class tells the truth test how its objects read; other values
// stay undecidable.
TEST_F(ContextTest, ConditionalJumpAsksTheFileTestAboutObjects) {
  script::SetFileConditionTest([](EVSObject* value) -> int32_t {
    return std::u16string_view(value->GetTypeName()) == u"Probe" ? 1 : -1;
  });
  const char* kSource =
      ".function main\nload %s\njumpif true @yes\nload imm int 1\nreturn 0\nyes:\nload imm int 2\nreturn 0\n";
  const std::pair<const char*, std::string> cases[] = {
      {"global name \"probe\"", "Integer 2"},
      {"imm array", "error: " + U8(u8"条件判定命令に判定フラグが指定されていません。")},
  };
  for (const auto& [operand, expected] : cases) {
    char source[512];
    std::snprintf(source, sizeof source, kSource, operand);
    ASSERT_EQ(LoadWithProbe(source), "");
    const std::string error = Call(u"main");
    EXPECT_EQ(error.empty() ? Describe(context.GetResultValue()) : "error: " + error, expected) << operand;
    context.Reset(true);
    image.Clear();
  }
  script::SetFileConditionTest(nullptr);
}

TEST_F(ContextTest, OpenFileWithoutEnvironmentOpensRawFiles) {
  EXPECT_EQ(context.OpenFile(u"/nonexistent/brisel-vm-test", 2), nullptr);
  std::unique_ptr<TNLFileObject> file(context.OpenFile(u"/proc/self/status", 2));
  EXPECT_NE(file, nullptr);
}

}  // namespace
}  // namespace vmtest
