// Plug-ins: the test module (tests/script/plugin/test_plugin.c) loaded as a
// shared object, attached to a context, its functions called by name from
// programs and its values made by the object factory; the native interface
// table and the value tables as a plug-in sees them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/memory_file.h"
#include "base/raw_file.h"
#include "base/stream_buffer.h"
#include "script/plugin_module.h"
#include "script/plugin_native.h"
#include "script/plugin_object.h"
#include "vm_fixture.h"

namespace {

using ::testing::HasSubstr;
using vmtest::Message;
using vmtest::U8;

// The module source is a lambda without captures, so it can't hold the fixture and finds the
// running test's list through this pointer. SetUp sets it and TearDown clears it.
EVSPlugInModuleList* g_modules = nullptr;

class PlugInTest : public vmtest::VmTest {
 protected:
  // Loads the module with no context, so it is present but not yet attached. Tests that count
  // attachments start from there, and the attach comes with the first image they load.
  void SetUp() override {
    VmTest::SetUp();
    std::string error;
    ASSERT_EQ(modules.LoadModule(BRISEL_TEST_PLUGIN, nullptr, &error), 0) << error;
    g_modules = &modules;
    script::SetPlugInModuleSource([](EVSContext&) { return g_modules; });
  }
  // The order matters. A counter's Release entry is code of the module, so values must end while
  // the list still holds it; the source is withdrawn before the pointer it returns is cleared.
  void TearDown() override {
    // Plug-in values go before the module that answers for them.
    context.SetResultValue(nullptr);
    VmTest::TearDown();
    script::SetPlugInModuleSource(nullptr);
    g_modules = nullptr;
    modules.RemoveAll();
  }

  // A function of the module, called directly.
  int32_t Count(const char* name) {
    auto function = reinterpret_cast<int32_t (*)()>(modules.FindExport(name));
    // With a missing export a test gets -1 before and after. It then expects -1 + 1 = 0, sees -1
    // and fails, so a misspelt name can't pass for an unchanged count.
    return function != nullptr ? function() : -1;
  }

  // The value belongs to the caller, who deletes it, releases it through its table or gives it to
  // something that takes it over. This has to happen before TearDown removes the modules.
  EVSObject* Make(const char16_t* class_name) { return context.CreateObject(kVSTypeObject, class_name, nullptr); }

  // A list for each test, so what one test loads isn't found in the list of the next.
  EVSPlugInModuleList modules;
};

// A plug-in's stream over a byte vector, as a plug-in would supply one.
struct VectorStream {
  // Must stay the first member: the functions below are handed a pointer to this record and cast
  // it straight back to the whole VectorStream.
  EVSNativeFile functions;
  std::vector<uint8_t> bytes;
  uint32_t position = 0;

  VectorStream() {
    // Frees nothing, as the stream is a local variable of the test that uses it.
    functions.Release = [](EVSNativeFile*) {};
    functions.Read = [](EVSNativeFile* self, void* buffer, uint32_t count) -> uint32_t {
      auto* stream = reinterpret_cast<VectorStream*>(self);
      // Unsigned, so the position must not lie beyond the end at a read. At the end itself left is
      // 0 and the read returns 0.
      const uint32_t left = static_cast<uint32_t>(stream->bytes.size()) - stream->position;
      const uint32_t n = count < left ? count : left;
      std::memcpy(buffer, stream->bytes.data() + stream->position, n);
      stream->position += n;
      return n;
    };
    functions.Write = [](EVSNativeFile* self, const void* buffer, uint32_t count) -> uint32_t {
      auto* stream = reinterpret_cast<VectorStream*>(self);
      const auto* data = static_cast<const uint8_t*>(buffer);
      // Grows the vector when the write passes the end and otherwise overwrites in place. With 10
      // bytes held, 4 bytes at position 8 make it 12, while 4 bytes at position 2 leave it at 10.
      stream->bytes.resize(std::max<size_t>(stream->bytes.size(), stream->position + count));
      std::memcpy(stream->bytes.data() + stream->position, data, count);
      stream->position += count;
      return count;
    };
    functions.GetLength = [](EVSNativeFile* self) -> uint32_t {
      return static_cast<uint32_t>(reinterpret_cast<VectorStream*>(self)->bytes.size());
    };
    functions.Seek = [](EVSNativeFile* self, int32_t offset, int32_t origin) -> uint32_t {
      auto* stream = reinterpret_cast<VectorStream*>(self);
      // Origin 0 counts from the start, 1 from the current position and any other from the end.
      // The sum is made in 64 bits so that a negative offset works: -3 from the end of 10 bytes
      // gives 7.
      const int64_t base = origin == 0   ? 0
                           : origin == 1 ? stream->position
                                         : static_cast<int64_t>(stream->bytes.size());
      stream->position = static_cast<uint32_t>(base + offset);
      return stream->position;
    };
    functions.GetPosition = [](EVSNativeFile* self) { return reinterpret_cast<VectorStream*>(self)->position; };
    functions.SetEndOfFile = [](EVSNativeFile* self) -> int32_t {
      auto* stream = reinterpret_cast<VectorStream*>(self);
      // Cuts the vector at the position, or fills it up to there with zero bytes when the position
      // lies past the end.
      stream->bytes.resize(stream->position);
      return 0;
    };
    // There is no descriptor behind a vector, and -1 says so.
    functions.GetHandle = [](EVSNativeFile*) -> intptr_t { return -1; };
  }
  // The record is part of this object, so the pointer is good for as long as the stream lives and
  // must not be kept longer.
  EVSNativeFile* Record() { return &functions; }
};

// ---- modules and contexts ------------------------------------------------------

TEST_F(PlugInTest, AModuleAttachesWhenAnImageIsAttachedAndDetachesAtTheResetThatDetaches) {
  EVSPlugInModule* module = modules.GetAt(0);
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module->GetEntryTable(), nullptr);
  // The module's counts run on over several attachments, so the test takes both as they stand and
  // checks the difference.
  const int32_t attached = Count("PlugAttachCount");
  const int32_t detached = Count("PlugDetachCount");
  EXPECT_FALSE(module->IsAttached()) << "loaded without a context";

  // Loading an image into the context is what attaches the module; the fixture had merely put it
  // in the list.
  ASSERT_EQ(Load(".function main\nenter \"main\"\nreturn 1"), "");
  EXPECT_TRUE(module->IsAttached());
  EXPECT_EQ(Count("PlugAttachCount"), attached + 1);
  // A second attach of an image does not attach again.
  image.Clear();
  ASSERT_EQ(Load(".function main\nenter \"main\"\nreturn 1"), "");
  EXPECT_EQ(Count("PlugAttachCount"), attached + 1);

  // The two kinds of reset are told apart here: with false the image and the module stay, with
  // true both are detached.
  context.Reset(false);
  EXPECT_TRUE(module->IsAttached()) << "a reset that keeps the image keeps the module";
  context.Reset(true);
  EXPECT_FALSE(module->IsAttached());
  EXPECT_EQ(Count("PlugDetachCount"), detached + 1);
  // Repeated on a context that has nothing attached any more. A second Detach would raise the
  // count to detached + 2.
  context.Reset(true);
  EXPECT_EQ(Count("PlugDetachCount"), detached + 1) << "detached once";
}

TEST_F(PlugInTest, LoadingTheSameModuleAgainLoadsItOnceAndAMissingOneFails) {
  // Swaps the case of each ASCII letter in the path, 'a' (61 hex) to 'A' (41 hex) and back, and
  // leaves digits and separators alone.
  std::string other_case = BRISEL_TEST_PLUGIN;
  for (char& c : other_case) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 0x20);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
  }
  EXPECT_EQ(modules.LoadModule(BRISEL_TEST_PLUGIN, nullptr), 0);
  // The count stays at 1 after this too, so a module is recognised by its name without regard to
  // ASCII case.
  EXPECT_EQ(modules.LoadModule(other_case.c_str(), nullptr), 0);
  EXPECT_EQ(modules.GetCount(), 1u);
  std::string error;
  // A failed load returns 1, names the module in the error text and adds no entry to the list,
  // even when a context is given.
  EXPECT_EQ(modules.LoadModule("no_such_plugin.dll", &context, &error), 1);
  EXPECT_THAT(error, HasSubstr("no_such_plugin"));
  EXPECT_EQ(modules.GetCount(), 1u);
}

TEST_F(PlugInTest, AModuleLoadedForARunningContextAttachesAtOnce) {
  // A second list beside the fixture's. Its module is loaded with a context, so no image has to be
  // attached first.
  EVSPlugInModuleList own;
  const int32_t attached = Count("PlugAttachCount");
  ASSERT_EQ(own.LoadModule(BRISEL_TEST_PLUGIN, &context), 0);
  EXPECT_TRUE(own.GetAt(0)->IsAttached());
  // Count looks the export up in the fixture's list, though own did the loading. Both refer to one
  // shared object with one set of counters, so the attachment shows there as well.
  EXPECT_EQ(Count("PlugAttachCount"), attached + 1);
  // Detaches while own still exists, so the module hears of the end of the context before the list
  // goes.
  own.DetachAll(context);
  EXPECT_FALSE(own.GetAt(0)->IsAttached());
}

// ---- functions called by name ------------------------------------------------------

TEST_F(PlugInTest, ScriptsCallTheModulesFunctionsWithValuesAndReferences) {
  // A template with two gaps: the declared type of "i", and the variable whose value is returned
  // after the call. The variables start at 1, 1.5 and "hi", and PlugBump's own result is popped so
  // that the returned value is what it left behind.
  const char* kByReference =
      ".function main\nenter \"main\"\n"
      "new stack %s \"i\"\nload stack name \"i\"\nload imm int 1\nstore :=\npop\n"
      "new stack real \"r\"\nload stack name \"r\"\nload imm real 1.5\nstore :=\npop\n"
      "new stack string \"s\"\nload stack name \"s\"\nload imm string \"hi\"\nstore :=\npop\n"
      "load stack name \"i\"\nload stack name \"r\"\nload stack name \"s\"\ncall 0 3 \"PlugBump\"\npop\n"
      "load stack name \"%s\"\nreturn 0";
  struct Case {
    const char* what;
    std::string source;
    std::string result;
  };
  // Fills the template, so one program can look at each of the three references and at different
  // integer types.
  auto by_reference = [&](const char* type, const char* variable) {
    char source[1024];
    std::snprintf(source, sizeof source, kByReference, type, variable);
    return std::string(source);
  };
  // PlugBump turns 1 into 5000000001. For the Uint8 the same sum is cut to a byte: 5000000000 is
  // 12A05F200 hex, whose low byte is 00, so 1 stays 1. The real becomes 3 and the string "hi!". In
  // the by-value case 3000 + 25 + 4 makes 3029.
  const Case cases[] = {
      {"by value",
       ".function main\nenter \"main\"\nload imm int 3\nload imm real 2.5\nload imm string \"abcd\"\n"
       "call 0 3 \"PlugMix\"\nreturn 0",
       "Integer 3029"},
      {"an integer through a reference keeps 64 bits", by_reference("int", "i"), "Integer 5000000001"},
      {"an integer through a reference keeps its width", by_reference("object \"Uint8\"", "i"), "Integer 1"},
      {"a real through a reference", by_reference("int", "r"), "Real 3"},
      {"a string through a reference", by_reference("int", "s"), "String hi!"},
      {"the function's result",
       ".function main\nenter \"main\"\nnew stack int \"i\"\nnew stack real \"r\"\n"
       "new stack string \"s\"\nload stack name \"i\"\nload stack name \"r\"\n"
       "load stack name \"s\"\ncall 0 3 \"PlugBump\"\nreturn 0",
       "Integer 7"},
      {"a faulting function is reported as such",
       ".function main\nenter \"main\"\nload imm int 1\ncall 0 1 \"PlugDivide\"\nreturn 0",
       "error: " + U8(u8"関数 'PlugDivide' の実行中に例外が発生しました。")},
      {"names no module exports", ".function main\nenter \"main\"\ncall 0 0 \"PlugNothing\"\nreturn 0",
       "error: " + U8(u8"関数 'PlugNothing' が見つかりません。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with a detached image and an empty one to assemble into, so the functions
    // called "main" don't meet.
    context.Reset(true);
    image.Clear();
    EXPECT_EQ(Run(c.source), c.result);
  }
}

// ---- plug-in values -----------------------------------------------------------------

TEST_F(PlugInTest, ModuleValuesAnswerTheVirtualMachinesOperations) {
  struct Case {
    const char* what;
    const char* body;  // after "c" is declared as a PlugCounter
    std::string result;
  };
  // In "call 2 n" the count includes the object itself, so Get takes 1 and Add takes 2. The
  // counter starts at 0: assigning 5 and adding 3 gives 8, and Add 4 gives 4. A comparison that
  // holds is -1. "store *" brings a code other than 0, which CounterOperate refuses; "binary +"
  // works on a copy, made by CounterDuplicate, that becomes 6.
  const Case cases[] = {
      {"assignment, addition and a method",
       "load stack name \"c\"\nload imm int 5\nstore :=\npop\nload stack name \"c\"\nload imm int 3\nstore +\npop\n"
       "load stack name \"c\"\ncall 2 1 \"Get\"\nreturn 0",
       "Integer 8"},
      {"a method with an argument", "load stack name \"c\"\nload imm int 4\ncall 2 2 \"Add\"\nreturn 0", "Integer 4"},
      {"comparison holds", "load stack name \"c\"\nload imm int 0\ncompare ==\nreturn 0", "Integer -1"},
      {"comparison fails", "load stack name \"c\"\nload imm int 1\ncompare >=\nreturn 0", "Integer 0"},
      {"the plug-in's own refusal", "load stack name \"c\"\nload imm int 2\nstore *\nreturn 0",
       "error: PlugCounter: only addition"},
      {"a copy takes the operation", "load stack name \"c\"\nload imm int 6\nbinary +\ncall 2 1 \"Get\"\nreturn 0",
       "Integer 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context.Reset(true);
    image.Clear();
    // The shared opening declares "c", so a case body holds just the operation it is about.
    EXPECT_EQ(Run(std::string(".function main\nenter \"main\"\nnew stack object \"PlugCounter\" \"c\"\n") + c.body),
              c.result);
  }
}

TEST_F(PlugInTest, FaultsInsideAPlugInValueBecomeExceptionsTheScriptCatches) {
  // The operation runs inside a try frame. An exception jumps to the handler, which returns the
  // message; if nothing is thrown the program returns "not reached", which has none of the
  // expected texts in it.
  const char* kSource =
      ".function main\nenter \"main\"\nnew stack object \"%s\" \"v\"\n"
      "try @handler\n%s"
      "load imm string \"not reached\"\nreturn 0\n"
      "handler:\nenter \"@CATCH\" int \"code\" string \"message\"\n"
      "load stack name \"message\"\nload imm string \"\"\nbinary +\nreturn 0\n";
  struct Case {
    const char* what;
    const char* class_name;
    const char* body;
    std::string message;
  };
  // Two cases fault inside the module and get the engine's text for that kind of operation. The
  // two with PlugNamed don't fault at all: they reach entries the class left as they were created,
  // which answer with ordinary errors, and these are catchable in the same way.
  const Case cases[] = {
      {"an addition that reads through null", "PlugFaulty", "load stack name \"v\"\nload imm int 1\nstore +\n",
       U8(u8"二項演算子実行中にプラグインでエラーが発生しました。")},
      {"a method that reads through null", "PlugCounter", "load stack name \"v\"\ncall 2 1 \"Crash\"\n",
       U8(u8"メンバ関数呼び出し中にプラグインでエラーが発生しました。")},
      {"an entry left at its default", "PlugNamed", "load stack name \"v\"\nload imm int 1\nstore +\n",
       U8(u8"定義されていない二項演算子です。")},
      {"a default method lookup", "PlugNamed", "load stack name \"v\"\ncall 2 1 \"Get\"\n",
       U8(u8"PlugNamed::Get 関数が見つかりません。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context.Reset(true);
    image.Clear();
    char source[2048];
    std::snprintf(source, sizeof source, kSource, c.class_name, c.body);
    const std::string result = Run(source);
    EXPECT_THAT(result, HasSubstr(c.message));
    // Run gives an uncaught error as "error: ...". A result that begins with "String " is
    // therefore the handler's return value, which proves the script caught it.
    EXPECT_EQ(result.rfind("String ", 0), 0u) << "caught by the script: " << result;
  }
  // The value stays usable after its plug-in faulted.
  EVSObject* counter = Make(u"PlugCounter");
  ASSERT_NE(counter, nullptr);
  // CounterGetMember replaces this with 2, the number CounterCall uses for Crash. Asking for the
  // number must work, as the fault belongs to the call alone.
  int32_t crash = -1;
  ASSERT_EQ(Message(counter->GetMemberFunction(&context, &crash, u"Crash")), "");
  EVSArgumentArray arguments;
  // Argument 0 is the object itself, as for a call from a script. The array now holds the counter,
  // which decides how it is deleted at the end.
  arguments.Add(counter);
  EXPECT_EQ(Message(counter->CallMemberFunction(&context, crash, arguments)),
            U8(u8"メンバ関数呼び出し中にプラグインでエラーが発生しました。"));
  EVSInteger five(5);
  // Allocated, because CounterOperate consumes its operand on success. The stack variable five
  // serves for Compare, which leaves its operand alone. The counter was 0, so it now equals 5.
  EXPECT_EQ(Message(counter->Operate(&context, kVSOperatorAdd, new EVSInteger(5))), "");
  int32_t equal = 0;
  EXPECT_EQ(Message(counter->Compare(&context, &equal, kVSCompareEqual, &five)), "");
  EXPECT_EQ(equal, -1);
  // Deletes the counter along with the array's contents, so there is no separate delete for it.
  arguments.DeleteAll();
}

// Every guarded operation of a plug-in value answers a fault in its plug-in
// with its own text, or with nothing where it has no text to give.
TEST_F(PlugInTest, EachOperationReportsAFaultOfItsPlugInInItsOwnWords) {
  EVSObject* faulty = Make(u"PlugFaulty");
  ASSERT_NE(faulty, nullptr);
  // May live on the stack although Move and Operate usually consume their operand: the faulty
  // entries fault before they touch it.
  EVSInteger operand(1);
  EMemoryFile file;
  ASSERT_EQ(file.Create(64), 0);
  int32_t number = 0;
  struct Case {
    const char* what;
    const char* error;
    const char8_t* expected;
  };
  // The calls are made while this table is being filled, from top to bottom, so the operations
  // have already run when the loop compares their texts. Save comes before Load, and both use the
  // same file.
  const Case cases[] = {
      {"Move", faulty->Move(&context, &operand), u8"代入操作中にプラグインでエラーが発生しました。"},
      {"UnaryOperate", faulty->UnaryOperate(&context, kVSUnaryMinus),
       u8"単項演算子実行中にプラグインでエラーが発生しました。"},
      {"Operate", faulty->Operate(&context, kVSOperatorAdd, &operand),
       u8"二項演算子実行中にプラグインでエラーが発生しました。"},
      {"Compare", faulty->Compare(&context, &number, kVSCompareEqual, &operand),
       u8"比較演算子実行中にプラグインでエラーが発生しました。"},
      {"GetElementReference", faulty->GetElementReference(&number, &operand),
       u8"メンバ変数参照中にプラグインでエラーが発生しました。"},
      {"GetMemberFunction", faulty->GetMemberFunction(&context, &number, u"Get"),
       u8"メンバ関数照会中にプラグインでエラーが発生しました。"},
      {"CommitAllReference", faulty->CommitAllReference(&context),
       u8"CommitAllReference 関数呼び出し中にプラグインでエラーが発生しました。"},
      {"Save", faulty->Save(file, &context), u8"Save 関数呼び出し中にプラグインでエラーが発生しました。"},
      {"Load", faulty->Load(file, &context), u8"Load 関数呼び出し中にプラグインでエラーが発生しました。"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.error), U8(c.expected)) << c.what;
  // These two return a name and a value and have no way to give an error text, so a fault shows as
  // null.
  EXPECT_EQ(faulty->GetTypeName(), nullptr);
  EXPECT_EQ(faulty->GetElementAt(0), nullptr);
  // Save and Load each wrote through the record before their faults.
  EXPECT_EQ(file.GetLength(), 12u);
  EStreamBuffer dump;
  // The dump reports no failure through its result; the fault is told in the dumped text.
  EXPECT_EQ(faulty->DumpObject(dump, 0, &context), 0);
  std::string text(dump.GetLength(), '\0');
  dump.Read(text.data(), static_cast<uint32_t>(text.size()));
  // What the plug-in wrote before the fault is kept and the message follows directly. The dump
  // holds raw bytes, so the expectation is built with AnsiLiteral and not with U8.
  EXPECT_EQ(
      text,
      "partial " + std::string(base::AnsiLiteral(u8"DumpObject 関数呼び出し中にプラグインでエラーが発生しました。")));
  // Works on this class because NewFaulty leaves the Release entry as the engine made it.
  delete faulty;
}

// Script code a plug-in runs through the native interface is a run of its
// own: an exception in it is not caught by a try frame of the script that
// called the plug-in while the plug-in still waits, but ends the nested run;
// the plug-in passes the text on and the caller's try frame catches it then.
TEST_F(PlugInTest, AnExceptionInCodeAPlugInRunsReturnsToThePlugInFirst) {
  // The thrower must come first: main passes the literal 0 to Run as the address of the code. The
  // gap takes the body of the thrower, and the handler puts "caught: " in front of the message.
  const char* kSource =
      ".function thrower\nenter \"thrower\"\n%s"  // at address 0
      ".function main\nenter \"main\"\nnew stack object \"PlugCounter\" \"c\"\n"
      "try @handler\nload stack name \"c\"\nload imm int 0\ncall 2 2 \"Run\"\nreturn 0\n"
      "handler:\nenter \"@CATCH\" int \"code\" string \"message\"\n"
      "load imm string \"caught: \"\nload stack name \"message\"\nbinary +\nreturn 0\n";
  struct Case {
    const char* what;
    const char* thrower;
    std::string starts;
    std::string holds;
  };
  // In the first case 1 / 0 throws in the nested run, CallAddress returns the text, CounterCall
  // hands it on and main's try frame catches it. In the second the nested code returns 5, yet the
  // result is 1, the value Run pushes itself on success.
  const Case cases[] = {
      {"the nested code throws", "load imm int 1\nload imm int 0\nbinary /\nreturn 0\n",
       "String caught: ", U8(u8"零除算エラー。")},
      {"the nested code returns", "load imm int 5\nreturn 0\n", "Integer 1", "Integer 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context.Reset(true);
    image.Clear();
    char source[2048];
    std::snprintf(source, sizeof source, kSource, c.thrower);
    // Assembled once more on its own to look at the layout. If the thrower moved from address 0,
    // the test would stop here and not run other code by mistake.
    const vmtest::AssembledUnit unit = vmtest::Assemble(source);
    ASSERT_EQ(unit.functions.at(0).second, 0) << "the thrower lies at address 0";
    const std::string result = Run(source);
    // Checks the beginning, which shows who produced the value; the next line then looks for the
    // error text inside it, as the message may hold more than that.
    EXPECT_EQ(result.rfind(c.starts, 0), 0u) << result;
    EXPECT_THAT(result, HasSubstr(c.holds));
    // Neither the failed nested run nor the successful one may leave a value behind on the shared
    // stack.
    EXPECT_EQ(context.GetStackCount(), 0u);
  }
}

TEST_F(PlugInTest, AValueThatSetsOnlyItsTypeNameIsAnEVSObjectThatSavesNothing) {
  // CreateObject replaced just the type name in the table, so each answer below other than the
  // name is a default of a plain object.
  EVSObject* named = Make(u"PlugNamed");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(std::u16string(named->GetTypeName()), u"PlugNamed");
  EXPECT_EQ(named->GetTypeCode(), kVSTypeObject);
  EXPECT_NE(named->DynamicCast("EVSObject"), nullptr);
  EXPECT_EQ(std::string(named->GetClassName()), "EVSObject");
  EVSInteger one(1);
  // The operand is on the stack and survives, as a refused operation does not consume it.
  EXPECT_EQ(Message(named->Operate(&context, kVSOperatorAdd, &one)), U8(u8"定義されていない二項演算子です。"));
  EXPECT_EQ(named->Duplicate(), nullptr);
  EXPECT_EQ(named->GetElementAt(0), nullptr);
  // Two names that differ in an underscore: "evs_object" gives the table a plug-in works with,
  // "evsobject" the engine's C++ object.
  EXPECT_EQ(named->QueryInterface(u"evs_object"), static_cast<EVSPlugInObject*>(named)->GetTable());
  EXPECT_EQ(named->QueryInterface(u"evsobject"), named);

  EMemoryFile file;
  ASSERT_EQ(file.Create(64), 0);
  ASSERT_EQ(Message(context.SaveObject(file, named)), "");
  // Type code 0, the class name, and no content.
  const uint8_t expected[] = {0, 9, 0, 0, 0, 'P', 0, 'l', 0, 'u', 0, 'g', 0, 'N', 0, 'a', 0, 'm', 0, 'e', 0, 'd', 0};
  // 1 byte of type code, 4 of length, lowest byte first, and 9 characters of 2 bytes make 23. The
  // name has no terminator in the file, and nothing follows it.
  ASSERT_EQ(file.GetLength(), sizeof expected);
  EXPECT_EQ(std::memcmp(file.GetData(), expected, sizeof expected), 0);
  delete named;
}

TEST_F(PlugInTest, ModuleValuesRoundTripThroughValueRecordsAndDump) {
  EVSObject* counter = Make(u"PlugCounter");
  ASSERT_NE(counter, nullptr);
  // The number needs more than 32 bits, so each stage below would show a cut to an int. The new
  // integer is consumed by the successful assignment and not deleted here.
  ASSERT_EQ(Message(counter->Move(&context, new EVSInteger(1234567890123))), "");

  EMemoryFile file;
  ASSERT_EQ(file.Create(64), 0);
  ASSERT_EQ(Message(context.SaveObject(file, counter)), "");
  // Saving left the position at the end of the record, and loading reads from the current one.
  file.Seek(0, TNL_SEEK_BEGIN);
  EVSObject* loaded = nullptr;
  ASSERT_EQ(Message(context.LoadObject(file, loaded)), "");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::u16string(loaded->GetTypeName()), u"PlugCounter");
  EVSInteger expected(1234567890123);
  int32_t equal = 0;
  EXPECT_EQ(Message(loaded->Compare(&context, &equal, kVSCompareEqual, &expected)), "");
  EXPECT_EQ(equal, -1);
  // NumberOf takes another way here: it knows the counter by its type name and reads the state
  // directly, where the integer above went through its interface.
  EXPECT_EQ(Message(loaded->Compare(&context, &equal, kVSCompareEqual, counter)), "");
  EXPECT_EQ(equal, -1) << "a counter compares with a counter";

  EStreamBuffer dump;
  // The level is passed through to the plug-in, which prints it in brackets; hence the 2 in the
  // expected text.
  EXPECT_EQ(loaded->DumpObject(dump, 2, &context), 0);
  std::string text(dump.GetLength(), '\0');
  dump.Read(text.data(), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(text, "PlugCounter(2) = 1234567890123");

  // A record cut short fails in the plug-in's own words.
  EMemoryFile cut;
  // The record is 5 + 2 * 11 + 8 = 35 bytes long. Without the last 3 the type and name are still
  // whole, so the object is created, and CounterLoad then gets 5 of its 8 bytes.
  ASSERT_EQ(cut.Open(file.GetData(), file.GetLength() - 3), 0);
  EVSObject* none = nullptr;
  EXPECT_EQ(Message(context.LoadObject(cut, none)), "PlugCounter: short read");
  // A failed load must not hand out the half-made value, so there is nothing to delete for it.
  EXPECT_EQ(none, nullptr);
  delete loaded;
  delete counter;
}

// ---- the native interface ---------------------------------------------------------

TEST_F(PlugInTest, TheHandleLiesTwoPointersIntoTheTableAndFindsItsContext) {
  EVS_NATIVE_INTERFACE* native = context.GetNativeInterface();
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(context.GetNativeInterface(), native) << "made once";
  // Steps back from the handle to the two pointers in front of it: the owning context and an empty
  // one. The handle itself points at the first entry a plug-in may use.
  auto* words = reinterpret_cast<void**>(native) - 2;
  EXPECT_EQ(words[0], &context);
  EXPECT_EQ(words[1], nullptr);
  EXPECT_EQ(script::ContextOfHandle(native), &context);

  EXPECT_EQ(native->GetState(native), EVSContext::kStateStopped);
  // SetState returns the state that was replaced, not the new one.
  EXPECT_EQ(native->SetState(native, EVSContext::kStateRunning), EVSContext::kStateStopped);
  EXPECT_EQ(native->GetState(native), EVSContext::kStateRunning);
  // Puts the context back to stopped, since the next call is about suspending one that isn't
  // running.
  native->SetState(native, EVSContext::kStateStopped);
  EXPECT_EQ(native->Suspend(native, 10), EVSContext::kSuspendNotRunning);
  EXPECT_EQ(context.GetSuspensionCount(), 0) << "a stopped context is not suspended";
  // Lock and Unlock come as a pair, so the context is left unlocked for the calls that follow.
  EXPECT_EQ(native->Lock(native, 10), 0u);
  EXPECT_EQ(native->Unlock(native), 0u);
  native->SetInstructionPointer(native, 17);
  EXPECT_EQ(native->GetInstructionPointer(native), 17);
  EXPECT_EQ(native->GetGlobalHeap(native), tnlGetGlobalHeap());
}

TEST_F(PlugInTest, NativeEntriesMakePushAndPopValues) {
  EVS_NATIVE_INTERFACE* native = context.GetNativeInterface();
  // An empty stack is answered with null and not with a fault, so a plug-in can pop until nothing
  // is left.
  EXPECT_EQ(native->PopValue(native), nullptr) << "nothing to pop";

  struct Case {
    const char* what;
    EVS_OBJECT* handle;
    std::string described;
  };
  // Made ahead of the table because two cases share it: the plain integer, and the reference that
  // points to it.
  EVS_OBJECT* integer = native->CreateInteger(native, -7);
  const Case cases[] = {
      {"integer", integer, "Integer -7"},
      {"real", native->CreateReal(native, 0.25), "Real 0.25"},
      {"string", native->CreateString(native, u"text"), "String text"},
      {"reference", native->CreateReference(native, integer), "Reference -> Integer -7"},
      {"unbound reference", native->CreateReference(native, nullptr), "Reference"},
      {"by type name", native->CreateObject(native, 0, u"int8", nullptr), "Integer 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.handle, nullptr);
    // Goes from the plug-in's handle back to the engine's value, so the check doesn't depend on
    // the table entries themselves.
    EXPECT_EQ(vmtest::Describe(script::ValueOfTable(c.handle)), c.described);
  }
  // The stack takes a value over; a popped value is the plug-in's again.
  EVS_OBJECT* text = cases[2].handle;
  // From here to the pop the stack owns the string. The same handle comes back, so the value was
  // moved and not copied, and the test has to release it again.
  EXPECT_EQ(native->PushValue(native, text), 0);
  EXPECT_EQ(context.GetStackCount(), 1u);
  EXPECT_EQ(native->PopValue(native), text);
  EXPECT_EQ(context.GetStackCount(), 0u);
  // Int8 by name keeps its width.
  auto* int8 = static_cast<EVSInteger*>(script::ValueOfTable(cases[5].handle));
  // 200 is C8 hex and reads back as 72, 48 hex: the low seven bits remain, where a plain cast to
  // int8_t would give -56.
  int8->SetValue(200);
  EXPECT_EQ(int8->GetValue(), 72);
  // Starts at 0 so that the -1 written for an unknown class can be seen.
  int32_t constructor = 0;
  EXPECT_EQ(native->CreateObject(native, 0, u"NoSuchClass", &constructor), nullptr);
  EXPECT_EQ(constructor, -1);
  // Ending each through its table; the reference goes before its target.
  for (int i : {3, 4, 0, 1, 2, 5}) cases[i].handle->Release(cases[i].handle);

  // This table and those of the image's values belong to the context; the test looks at them and
  // releases none.
  EVS_OBJECT* stack = native->GetStack(native);
  EXPECT_EQ(script::ValueOfTable(stack), &context.GetStack());
  // The test has loaded no image so far. After the Load below the same call gives a table.
  EXPECT_EQ(native->GetImageValues(native), nullptr) << "no image";
  ASSERT_EQ(Load(".function main\nenter \"main\"\nreturn 1"), "");
  EXPECT_EQ(script::ValueOfTable(native->GetImageValues(native)), context.GetImageGlobals());
  EXPECT_EQ(script::ValueOfTable(native->GetImageData(native)), context.GetImageData());
}

TEST_F(PlugInTest, CallAddressRunsCodeWithCopiesOfThePlugInsValues) {
  ASSERT_EQ(Load(".function add\nenter \"add\" int \"a\" int \"b\"\nload stack name \"a\"\nload stack name \"b\"\n"
                 "binary +\nreturn 0"),
            "");
  EVS_NATIVE_INTERFACE* native = context.GetNativeInterface();
  // Both values stay the test's throughout the call, unlike a value given to PushValue, and are
  // released at the end.
  EVS_OBJECT* values[] = {native->CreateInteger(native, 40), native->CreateInteger(native, 2)};
  const uint32_t* address = image.FindFunction(u"add");
  // FindFunction returns a pointer to the address, null for an unknown name, so it has to be
  // checked before it is read through.
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(Message(native->CallAddress(native, static_cast<int32_t>(*address), values, 2)), "");
  // The copies of 40 and 2 became the parameters "a" and "b". The sum is left as the context's
  // result and not on the stack.
  EXPECT_EQ(vmtest::Describe(context.GetResultValue()), "Integer 42");
  // The values are still the plug-in's and unchanged.
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(values[0])), "Integer 40");
  for (EVS_OBJECT* value : values) value->Release(value);
}

TEST_F(PlugInTest, ValuesAndContextsTravelThroughAPlugInsStream) {
  EVS_NATIVE_INTERFACE* native = context.GetNativeInterface();
  VectorStream stream;
  // Makes the value through the engine but handles it from here on by its table, as a plug-in
  // would.
  EVS_OBJECT* counter = script::TableOfValue(Make(u"PlugCounter"));
  ASSERT_NE(counter, nullptr);
  // The integer is created in the call and consumed by the successful Move, so it needs no
  // release.
  ASSERT_EQ(Message(counter->Move(counter, native, native->CreateInteger(native, 99))), "");
  ASSERT_EQ(Message(native->SaveObject(native, stream.Record(), counter)), "");
  ASSERT_EQ(Message(native->SaveObject(native, stream.Record(), nullptr)), "");
  // The counter takes 1 byte of type code, 4 of name length, 22 of name and 8 of content; the
  // value that is null takes a single byte. Together 36.
  EXPECT_EQ(stream.bytes.size(), 1u + 4u + 2u * 11u + 8u + 1u);
  stream.position = 0;
  EVS_OBJECT* loaded = nullptr;
  ASSERT_EQ(Message(native->LoadObject(native, stream.Record(), &loaded)), "");
  ASSERT_NE(loaded, nullptr);
  int32_t equal = 0;
  EXPECT_EQ(Message(loaded->Compare(loaded, native, &equal, kVSCompareEqual, counter)), "");
  EXPECT_EQ(equal, -1);
  // Starts out non-null so that the change to null can be seen. The counter itself is still
  // reached through its own variable and released below.
  EVS_OBJECT* null_value = counter;
  // Reads on from where the first load stopped, so it also proves that the counter's record was
  // read to its exact end.
  ASSERT_EQ(Message(native->LoadObject(native, stream.Record(), &null_value)), "");
  EXPECT_EQ(null_value, nullptr) << "the record of no value";
  loaded->Release(loaded);
  counter->Release(counter);

  // Whole contexts go through the operations the context file code
  // registers, and read and write only through the plug-in's stream.
  EXPECT_EQ(Message(native->SaveContext(native, stream.Record())), Message(script::NotAvailableText()));
  script::SetContextFileOperations(
      [](EVSContext& owner, TNLFileObject& file) -> const char* {
        const int32_t ip = owner.GetInstructionPointer();
        return file.Write(&ip, 4) == 4 ? nullptr : "short";
      },
      [](EVSContext& owner, TNLFileObject& file) -> const char* {
        int32_t ip = 0;
        if (file.Read(&ip, 4) != 4) return "short";
        owner.SetInstructionPointer(ip);
        return nullptr;
      });
  VectorStream saved;
  context.SetInstructionPointer(1234);
  EXPECT_EQ(Message(native->SaveContext(native, saved.Record())), "");
  // Overwrites the pointer, so the 1234 found after loading can come from the stream alone.
  context.SetInstructionPointer(0);
  saved.position = 0;
  EXPECT_EQ(Message(native->LoadContext(native, saved.Record())), "");
  EXPECT_EQ(context.GetInstructionPointer(), 1234);
  script::SetContextFileOperations(nullptr, nullptr);
}

TEST_F(PlugInTest, FilesTheEngineOpensReachThePlugInAsOwningRecords) {
  EVS_NATIVE_INTERFACE* native = context.GetNativeInterface();
  // A file that can't be opened gives null, with no record to release.
  EXPECT_EQ(native->OpenFile(native, u"/no/such/dir/file.bin", TNL_FILE_READ), nullptr);

  const std::string path = ::testing::TempDir() + "plugin_native_file.bin";
  const std::u16string wide = vmtest::Utf16(path);
  EVSNativeFile* file = native->OpenFile(native, wide.c_str(), TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write(file, "abcdef", 6), 6u);
  EXPECT_EQ(file->GetLength(file), 6u);
  // From position 2 the 3 bytes "cde" are read, which moves the position to 5. Going back to 3 and
  // ending the file there leaves 3 of its 6 bytes.
  EXPECT_EQ(file->Seek(file, 2, TNL_SEEK_BEGIN), 2u);
  // One byte more than is read, and zeroed, so that the text is terminated for the comparison.
  char read[4] = {};
  EXPECT_EQ(file->Read(file, read, 3), 3u);
  EXPECT_EQ(std::string(read), "cde");
  EXPECT_EQ(file->GetPosition(file), 5u);
  EXPECT_EQ(file->Seek(file, 3, TNL_SEEK_BEGIN), 3u);
  EXPECT_EQ(file->SetEndOfFile(file), 0);
  EXPECT_EQ(file->GetLength(file), 3u);
  EXPECT_GE(file->GetHandle(file), 0) << "a file on disk has a descriptor";
  file->Release(file);  // closes and frees; ASan sees a leak otherwise

  EMemoryFile memory;
  ASSERT_EQ(memory.Create(16), 0);
  // A record over a file that someone else owns. It lives on the stack beside the file and must
  // not outlast it.
  script::EngineNativeFile borrowed = script::BorrowedNativeFile(&memory);
  EXPECT_EQ(borrowed.functions.GetHandle(&borrowed.functions), -1);
  // Released before it is used again: the write on the next line succeeds, so neither the record
  // nor the file was ended.
  borrowed.functions.Release(&borrowed.functions);  // a borrowed record frees nothing
  EXPECT_EQ(borrowed.functions.Write(&borrowed.functions, "xy", 2), 2u);
  EXPECT_EQ(memory.GetLength(), 2u);
}

// The adapter believes a stream's counts only up to what was asked.
TEST_F(PlugInTest, TheAdapterFileClampsAStreamsCounts) {
  VectorStream stream;
  // Claims 1000 bytes whatever was asked. Unclamped, a caller with a 4-byte buffer would take 1000
  // for the amount it holds.
  stream.functions.Read = [](EVSNativeFile*, void*, uint32_t) -> uint32_t { return 1000; };
  stream.functions.Write = [](EVSNativeFile*, const void*, uint32_t) -> uint32_t { return 1000; };
  EVSPlugInFile file(stream.Record());
  // The record carries no open flags of its own, so the adapter gives both reading and writing.
  EXPECT_EQ(file.GetOpenFlags(), uint32_t{TNL_FILE_READ | TNL_FILE_WRITE});
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 4u);
  EXPECT_EQ(file.Write(buffer, 4), 4u);
  TNLFileObject* copy = file.Duplicate();
  ASSERT_NE(copy, nullptr);
  // The copy is a second adapter over the same record, so the two share one position and one
  // content.
  EXPECT_EQ(static_cast<EVSPlugInFile*>(copy)->GetRecord(), stream.Record());
  delete copy;  // the record stays the plug-in's
  // With no record behind it the adapter reads nothing and reports failure, 1, for SetEndOfFile;
  // it doesn't reach through the null pointer.
  EVSPlugInFile empty(nullptr);
  EXPECT_EQ(empty.Read(buffer, 4), 0u);
  EXPECT_EQ(empty.SetEndOfFile(), 1);
}

// ---- tables of ordinary values ----------------------------------------------------

TEST_F(PlugInTest, TheTablesOfOrdinaryValuesPerformTheirOperations) {
  EVS_NATIVE_INTERFACE* native = context.GetNativeInterface();
  // An engine value and not a plug-in one: here the table's entries lead to the engine's own
  // operations, the opposite direction to the tests above.
  EVS_OBJECT* array = script::TableOfValue(context.CreateObject(kVSTypeArray, nullptr, nullptr));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(std::u16string(array->GetTypeName(array)), u"Array");
  // A value asked for its table interface answers with the very table it was asked through.
  EXPECT_EQ(array->QueryInterface(array, u"evs_object"), array);
  EXPECT_EQ(array->IsTypeOf(array, u"Array"), array);

  // Methods through the table: the arguments are lent and stay alive; one
  // that a method keeps (Push) is the container's from then on.
  int32_t push = -1;
  int32_t find = -1;
  ASSERT_EQ(Message(array->GetMemberFunction(array, native, &push, u"Push")), "");
  ASSERT_EQ(Message(array->GetMemberFunction(array, native, &find, u"Find")), "");
  // Kept by the array after Push, as the identical handle at index 0 shows. It is therefore
  // missing from the releases at the end.
  EVS_OBJECT* pushed = native->CreateInteger(native, 11);
  EVS_OBJECT* push_arguments[] = {array, pushed};
  ASSERT_EQ(Message(array->CallMemberFunction(array, native, push, push_arguments, 2)), "");
  // The call leaves a result on the context's stack. It is thrown away here so that the next pop
  // finds the result of Find.
  delete context.PopStack();
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(array)), "Array[Integer 11]");
  EXPECT_EQ(array->GetElementAt(array, 0), pushed);
  // A second integer with the same number. Find still answers index 0, so it compares by value and
  // not by handle.
  EVS_OBJECT* element = native->CreateInteger(native, 11);
  EVS_OBJECT* find_arguments[] = {array, element};
  ASSERT_EQ(Message(array->CallMemberFunction(array, native, find, find_arguments, 2)), "");
  EVSObject* found = context.PopStack();
  EXPECT_EQ(vmtest::Describe(found), "Integer 0");
  delete found;
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(element)), "Integer 11") << "the argument stays the plug-in's";

  // Operations on an integer through its table; the dump arrives in one
  // write.
  VectorStream dump;
  EXPECT_EQ(element->DumpObject(element, dump.Record(), 0, native), 0);
  EXPECT_EQ(std::string(dump.bytes.begin(), dump.bytes.end()), "11");
  // On the stack and lent through its table; Compare leaves its operand with the caller.
  EVSInteger twelve(12);
  int32_t less = 0;
  EXPECT_EQ(Message(element->Compare(element, native, &less, kVSCompareLess, script::TableOfValue(&twelve))), "");
  EXPECT_EQ(less, -1);
  // Changes the integer in place, from 11 to -11, so the copy made next starts from -11.
  EXPECT_EQ(Message(element->UnaryOperate(element, native, kVSUnaryMinus)), "");
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(element)), "Integer -11");
  EVS_OBJECT* copy = element->Duplicate(element);
  ASSERT_NE(copy, nullptr);
  // -11 * 3 = -33. The factor is made in the call and consumed by the successful operation.
  EXPECT_EQ(Message(copy->Operate(copy, native, kVSOperatorMultiply, native->CreateInteger(native, 3))), "");
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(copy)), "Integer -33");

  // Save and Load through the tables carry the content through the stream.
  VectorStream stream;
  EXPECT_EQ(Message(copy->Save(copy, stream.Record(), native)), "");
  EXPECT_FALSE(stream.bytes.empty());
  stream.position = 0;
  // Loads into a value that holds -11, so the -33 found afterwards shows that the content was
  // replaced from the stream.
  EXPECT_EQ(Message(element->Load(element, stream.Record(), native)), "");
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(element)), "Integer -33");

  // A reference's own table binds with the plug-in's context and unbinds
  // for a null target.
  EVS_OBJECT* reference = native->CreateReference(native, nullptr);
  // An interface beyond the common table, asked for by name. The pointer belongs to the reference
  // and is used just while that lives.
  auto* bind = static_cast<EVSReference::EVS_REFERENCE_INTERFACE*>(
      reference->QueryInterface(reference, u"EVS_REFERENCE_INTERFACE"));
  ASSERT_NE(bind, nullptr);
  bind->SetReference(bind, element, native);
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(reference)), "Reference -> Integer -33");
  // Gives back the handle it was bound to, not a copy, so the element keeps its single owner.
  EXPECT_EQ(bind->GetReferredObject(bind), element);
  bind->SetReference(bind, nullptr, native);
  EXPECT_EQ(vmtest::Describe(script::ValueOfTable(reference)), "Reference");

  // Ended before the element it once referred to, the same order as for the reference in the test
  // of native entries.
  reference->Release(reference);
  copy->Release(copy);
  element->Release(element);
  // Ends the integer that was pushed into it as well.
  array->Release(array);
}

}  // namespace
