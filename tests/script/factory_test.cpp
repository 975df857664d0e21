/*
 * Checks how a script context makes objects from type codes and names, and how it runs built-in
 * functions, plug-in exports and calls by name. The first part works on the context directly: a
 * test packs arguments into an array, invokes one function and pops the result from the context's
 * stack. The second part loads small programs as text, so that name lookup and the run loop take
 * part, and then sleeps on the test thread while another thread changes the context. Constructors,
 * the object creator, exports and the virtual clock are registered outside the context, so the
 * tests that set them clear them again at their end.
 */
#include "script/factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "base/processor.h"
#include "platform/clock.h"
#include "script/array.h"
#include "script/function.h"
#include "script/hash.h"
#include "script/image.h"
#include "script/structure.h"
#include "script/value_fixture.h"
#include "vm_fixture.h"

namespace {

using script_test::Ansi;
using script_test::Text;

// Adds two ways to call a built-in: CallBuiltIn returns the error text and hands over the raw
// result, IntegerResult builds on it for the many checks that need just a number.
class FactoryTest : public script_test::LibraryTest {
 protected:
  // Runs a built-in on the given arguments (taken over) and takes its result.
  std::string CallBuiltIn(const char* (EVSContext::*function)(EVSArgumentArray&),
                          std::initializer_list<EVSObject*> values, EVSObject** result) {
    EVSArgumentArray arguments;
    for (EVSObject* value : values) arguments.Add(value);
    // The depth is noted before the call because a failed built-in pushes nothing. Popping without
    // this check could take an object that was on the stack before; with it, the result is null
    // instead.
    const uint32_t before = context.GetStackCount();
    const char* error = (context.*function)(arguments);
    *result = context.GetStackCount() > before ? context.PopStack() : nullptr;
    // The array still holds the argument objects after the call, so they are freed here, after the
    // result has been popped.
    arguments.DeleteAll();
    return Text(error);
  }
  // A built-in's integer result, or -999 when it failed or pushed something else.
  int64_t IntegerResult(const char* (EVSContext::*function)(EVSArgumentArray&),
                        std::initializer_list<EVSObject*> values) {
    EVSObject* result = nullptr;
    const std::string error = CallBuiltIn(function, values, &result);
    int64_t value = -999;
    // Text turns a null error into "<null>", so this condition means success with an integer on
    // the stack. A real result of -999 could not be told from a failure, so expected values must
    // avoid that number.
    if (error == "<null>" && result != nullptr && result->GetTypeCode() == kVSTypeInteger) {
      value = static_cast<EVSInteger*>(result)->GetValue();
    }
    // Also frees a result of the wrong type; deleting null after a failure does nothing.
    delete result;
    return value;
  }
};

// Reads an integer member by name, with -999 for a missing member or one of another type. The cast
// to a structure is unchecked, so callers have to pass an object they know to be one.
int64_t Member(EVSObject* structure, const char16_t* name) {
  auto* record = static_cast<EVSStructure*>(structure);
  const int32_t slot = record->FindTag(name);
  EVSObject* value = slot >= 0 ? record->GetElementAt(slot) : nullptr;
  return value != nullptr && value->GetTypeCode() == kVSTypeInteger ? static_cast<EVSInteger*>(value)->GetValue()
                                                                    : -999;
}

// ---- type names ----------------------------------------------------------------

TEST_F(FactoryTest, TypeNamesMakeTheirValuesWhateverTheLetterCase) {
  struct Case {
    const char16_t* name;
    int32_t type_code;
    const char* class_name;
    int64_t stored_200;  // integers: what storing 200, then -1, leaves
    int64_t stored_minus_1;
  };
  // An Int8 keeps the low seven bits of a positive number: 200 is 128 + 72, so 72 is read back,
  // not the -56 of a C cast to int8_t, while -1 stays -1. The unsigned types cut to their width,
  // so -1 becomes 255 in a uint8. Rows that are not integers carry zeros in the last two columns,
  // which the loop does not read.
  const Case cases[] = {
      {u"Int8", kVSTypeInteger, "EVSInteger", 72, -1},
      {u"int8", kVSTypeInteger, "EVSInteger", 72, -1},
      {u"INT8", kVSTypeInteger, "EVSInteger", 72, -1},
      {u"uint8", kVSTypeInteger, "EVSInteger", 200, 0xFF},
      {u"Int16", kVSTypeInteger, "EVSInteger", 200, -1},
      {u"Uint16", kVSTypeInteger, "EVSInteger", 200, 0xFFFF},
      {u"Int32", kVSTypeInteger, "EVSInteger", 200, -1},
      {u"UINT32", kVSTypeInteger, "EVSInteger", 200, 0xFFFFFFFF},
      {u"Int64", kVSTypeInteger, "EVSInteger", 200, -1},
      {u"Integer", kVSTypeInteger, "EVSInteger", 200, -1},  // not a zero mask that reads every value as 0
      {u"Real", kVSTypeReal, "EVSReal", 0, 0},
      {u"string", kVSTypeString, "EVSString", 0, 0},
      {u"Array", kVSTypeArray, "EVSArray", 0, 0},
      {u"HASH", kVSTypeHash, "EVSHash", 0, 0},
      {u"Reference", kVSTypeReference, "EVSReference", 0, 0},
      {u"var", kVSTypeReference, "EVSReference", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EString(c.name).GetText()));
    // Starts at a value CreateObject must overwrite: -1 tells the caller that there is no script
    // constructor to run, and an untouched 5 would show that the output was forgotten.
    int32_t constructor = 5;
    EVSObject* value = context.CreateObject(kVSTypeObject, c.name, &constructor);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(constructor, -1);
    EXPECT_EQ(value->GetTypeCode(), c.type_code);
    EXPECT_STREQ(value->GetClassName(), c.class_name);
    if (c.type_code == kVSTypeInteger) {
      auto* integer = static_cast<EVSInteger*>(value);
      // Holds for reused objects too: whatever number an integer had when it was released must be
      // gone.
      EXPECT_EQ(integer->GetValue(), 0);
      integer->SetValue(200);
      EXPECT_EQ(integer->GetValue(), c.stored_200);
      integer->SetValue(-1);
      EXPECT_EQ(integer->GetValue(), c.stored_minus_1);
    }
    // Released integers go back to the pool, so the next row may receive the same object. That
    // makes the order of rows useful: a uint8 that kept the mask of the Int8 before it would read
    // 72 and not 200.
    context.ReleaseObject(value);
  }
}

TEST_F(FactoryTest, TypeCodesMakeFreshValuesAndPooledIntegersTakeTheRightMask) {
  // An Int8 goes back to the pool; an integer made by type code comes out
  // of it with the all-ones mask, whatever name comes with the code.
  context.ReleaseObject(context.CreateObject(kVSTypeObject, u"Int8", nullptr));
  auto* integer = static_cast<EVSInteger*>(context.CreateObject(kVSTypeInteger, u"Int8", nullptr));
  ASSERT_NE(integer, nullptr);
  // 1000 needs more than the seven bits an Int8 keeps. With the old mask still in place it would
  // read 1000 - 7 * 128 = 104.
  integer->SetValue(1000);
  EXPECT_EQ(integer->GetValue(), 1000);
  context.ReleaseObject(integer);

  auto* text = static_cast<EVSString*>(context.AllocateObject(kVSTypeString));
  text->GetStream() = u"left over";
  context.ReleaseObject(text);
  // Whether this is the string just released or a new one, its text has to be empty; otherwise one
  // script value would leak into the next.
  auto* fresh = static_cast<EVSString*>(context.CreateObject(kVSTypeString, nullptr, nullptr));
  EXPECT_EQ(fresh->GetStream().GetLength(), 0u);
  delete fresh;

  auto* real = static_cast<EVSReal*>(context.CreateObject(kVSTypeReal, nullptr, nullptr));
  EXPECT_EQ(real->GetValue(), 0.0);
  delete real;

  EVSObject* function = context.CreateObject(kVSTypeFunction, nullptr, nullptr);
  ASSERT_NE(function, nullptr);
  EXPECT_STREQ(function->GetClassName(), "EVSFunction");
  // The address has to be set to -1 and not left at 0, because 0 is a valid position in an image's
  // code.
  EXPECT_EQ(static_cast<EVSFunction*>(function)->GetEntryAddress(), -1);
  delete function;
}

TEST_F(FactoryTest, NamesNoOneKnowsMakeNothing) {
  // "Int9" and "Int8 " show that the whole name is compared: a match by prefix or after trimming
  // would accept them. The empty and the null name must be turned down without a crash.
  const char16_t* names[] = {u"Nothing", u"", nullptr, u"Int9", u"Int8 "};
  for (const char16_t* name : names) {
    int32_t constructor = 5;
    EXPECT_EQ(context.CreateObject(kVSTypeObject, name, &constructor), nullptr);
    EXPECT_EQ(constructor, -1);
  }
  // Codes without a value of their own go to the extended factory.
  EXPECT_EQ(context.CreateObject(7, u"Nothing", nullptr), nullptr);
  // A built-in class whose library registered nothing cannot be made.
  EXPECT_EQ(context.CreateObject(kVSTypeObject, u"Window", nullptr), nullptr);
  // The name is still known as a built-in class, in any letter case, even though nothing can make
  // an object of it yet.
  EXPECT_TRUE(script::IsBuiltInClassName(u"window"));
}

TEST_F(FactoryTest, AClassOfTheProgramIsAStructureWhenTheImageHoldsItsConstructor) {
  EVSExecutionImage image;
  // Six bytes are enough for the entry addresses 4 and 2 used below to lie inside the code.
  const uint8_t code[] = {9, 1, 9, 1, 9, 1};
  ASSERT_TRUE(image.WriteCode(code, sizeof(code)));
  image.CommitCode();
  // A class of the program is recognised by a function called Class::Class, whose address is what
  // CreateObject reports as the constructor. Line gets only a Draw function, so it has none and
  // cannot be made.
  ASSERT_EQ(image.AddFunction(u"Point::Point", 4), nullptr);
  ASSERT_EQ(image.AddFunction(u"Line::Draw", 2), nullptr);
  ASSERT_EQ(context.AttachImage(&image, false), nullptr);
  // Differs from both possible answers, the address 4 and the -1 for no constructor.
  int32_t constructor = -5;
  EVSObject* point = context.CreateObject(kVSTypeObject, u"Point", &constructor);
  ASSERT_NE(point, nullptr);
  EXPECT_STREQ(point->GetClassName(), "EVSStructure");
  EXPECT_EQ(std::u16string(point->GetTypeName()), u"Point");
  EXPECT_EQ(constructor, 4);
  context.ReleaseObject(point);  // structures are never pooled: this deletes it
  EXPECT_EQ(context.GetPoolBits(kVSTypeObject), 0u);
  // Class names of the program are matched exactly, and a class needs its
  // constructor to be made.
  EXPECT_EQ(context.CreateObject(kVSTypeObject, u"point", &constructor), nullptr);
  EXPECT_EQ(constructor, -1);
  EXPECT_EQ(context.CreateObject(kVSTypeObject, u"Line", &constructor), nullptr);
  // The image is a local object, while the context belongs to the fixture and outlives it. The
  // context is therefore reset and the image detached before this function returns; after that the
  // name Point means nothing.
  context.Reset(false);
  ASSERT_EQ(context.AttachImage(nullptr, false), nullptr);
  EXPECT_EQ(context.CreateObject(kVSTypeObject, u"Point", &constructor), nullptr);
}

// A stand-in for a class of a library above, which records its context.
class ETestWindow : public EVSStructure {
 public:
  // Keeps the context it was made for so that the test can compare it with its own; the pointer is
  // not owned.
  explicit ETestWindow(EVSContext* owner) : EVSStructure(u"Window"), context(owner) {}
  EVSContext* context;
};

// Follows the two ways to objects above the core types: a constructor registered for a built-in
// class name, and one creator function that is asked about names which are not built-in.
TEST_F(FactoryTest, RegisteredBuiltInClassesAndTheProgramsCreatorMakeObjects) {
  ASSERT_TRUE(script::RegisterClassConstructor(u"WINDOW",
                                               [](EVSContext* owner) -> EVSObject* { return new ETestWindow(owner); }));
  // Gadget is not among the built-in class names, so the registration is refused; such names are
  // left to the creator below.
  EXPECT_FALSE(script::RegisterClassConstructor(u"Gadget", [](EVSContext*) -> EVSObject* { return nullptr; }));
  // Static because a lambda that converts to a plain function pointer cannot capture a local
  // variable. It records the last name the creator was asked for, and stays null as long as nobody
  // asks.
  static const char16_t* asked = nullptr;
  script::RegisterObjectCreatorExport([](EVSContext*, const char16_t* name) -> EVSObject* {
    asked = name;
    return std::u16string(name) == u"Gadget" ? new EVSStructure(u"Gadget") : nullptr;
  });

  int32_t constructor = 5;
  EVSObject* window = context.CreateObject(kVSTypeObject, u"window", &constructor);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(static_cast<ETestWindow*>(window)->context, &context);
  EXPECT_EQ(constructor, -1);
  delete window;
  EXPECT_EQ(asked, nullptr) << "a built-in class is made without asking the program";

  EVSObject* gadget = context.CreateObject(kVSTypeObject, u"Gadget", &constructor);
  ASSERT_NE(gadget, nullptr);
  EXPECT_EQ(std::u16string(gadget->GetTypeName()), u"Gadget");
  EXPECT_EQ(constructor, -1);
  delete gadget;
  // The creator answers null for Widget. The name it recorded proves that the null came from
  // asking it and not from skipping it.
  EXPECT_EQ(context.CreateObject(kVSTypeObject, u"Widget", nullptr), nullptr);
  EXPECT_EQ(std::u16string(asked), u"Widget");

  // Both registrations outlast the context. If they stayed, the test above that expects no object
  // for an unregistered Window would depend on the order in which tests run.
  script::RegisterObjectCreatorExport(nullptr);
  script::RegisterClassConstructor(u"Window", nullptr);
  EXPECT_EQ(context.CreateObject(kVSTypeObject, u"Window", nullptr), nullptr);
}

// ---- built-in functions --------------------------------------------------------

TEST_F(FactoryTest, BuiltInsCheckTheirArgumentCounts) {
  const std::string wrong_count = Ansi(u8"関数の引数の数が一致しません。");
  struct Case {
    const char* what;
    const char* (EVSContext::*function)(EVSArgumentArray&);
    int arguments;
  };
  // The counts lie just outside what each function accepts. SetSystemPerformance takes exactly two
  // arguments, so it is tried with one and three; GetSystemPerformance takes none or one, so it is
  // tried with two.
  const Case cases[] = {
      {"GetSystemPerformance", &EVSContext::GetSystemPerformance, 2},
      {"SetSystemPerformance", &EVSContext::SetSystemPerformance, 1},
      {"SetSystemPerformance", &EVSContext::SetSystemPerformance, 3},
      {"GetCurrentTime", &EVSContext::GetCurrentTime, 1},
      {"GetLocalTime", &EVSContext::GetLocalTime, 1},
      {"GetMemoryStatus", &EVSContext::GetMemoryStatus, 1},
      {"AddModule", &EVSContext::AddModule, 0},
      {"OpenToAddArchiveFile", &EVSContext::OpenToAddArchiveFile, 3},
      {"Sleep", &EVSContext::Sleep, 0},
      {"Exit", &EVSContext::Exit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSArgumentArray arguments;
    // Integers are used even for OpenToAddArchiveFile, which wants strings. The expected error is
    // still the one about the count, so the count has to be checked before the types.
    for (int i = 0; i < c.arguments; ++i) arguments.Add(new EVSInteger(i));
    // The member c.function is read first and then bound to the context. The parentheses around
    // context.*c.function are needed because a call binds more tightly than the pointer-to-member
    // operator.
    EXPECT_EQ(Text((context.*c.function)(arguments)), wrong_count);
    EXPECT_EQ(context.GetStackCount(), 0u) << "a failed built-in pushes nothing";
    arguments.DeleteAll();
  }
}

TEST_F(FactoryTest, SystemPerformanceReadsAndSetsTheProcessorWordAndTheGlyphSwitch) {
  // Detects the processor's features anew and returns them. What this machine has is not known in
  // advance, so the expectations below are formed from this word.
  const uint32_t detected = krwSetupProcessorType(0);
  EXPECT_EQ(IntegerResult(&EVSContext::GetSystemPerformance, {}), detected);
  EXPECT_EQ(IntegerResult(&EVSContext::GetSystemPerformance, {new EVSInteger(0)}), detected);

  // Kind 0 enables what was detected and asked for; nothing asked disables all.
  const uint32_t asked = KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2 | 0x1000;
  EXPECT_EQ(IntegerResult(&EVSContext::SetSystemPerformance, {new EVSInteger(0), new EVSInteger(asked)}),
            detected & asked);
  EXPECT_EQ(krwGetProcessorType(), detected & asked);
  EXPECT_EQ(IntegerResult(&EVSContext::SetSystemPerformance, {new EVSInteger(0), new EVSInteger(0)}), 0);
  EXPECT_EQ(krwGetProcessorType(), 0u);
  // The test has just switched all features off for the whole process, so detection runs once more
  // to bring them back for what follows.
  krwSetupProcessorType(0);

  EXPECT_EQ(IntegerResult(&EVSContext::SetSystemPerformance, {new EVSInteger(1), new EVSInteger(0)}), 0);
  EXPECT_EQ(IntegerResult(&EVSContext::GetSystemPerformance, {new EVSInteger(1)}), 0);
  EXPECT_FALSE(script::IsSmoothGlyphEnabled());
  // The setter pushes back the number it was given, here 7, while the getter reports the state of
  // the switch, -1 for on and 0 for off. A script therefore cannot read back the exact number it
  // set.
  EXPECT_EQ(IntegerResult(&EVSContext::SetSystemPerformance, {new EVSInteger(1), new EVSInteger(7)}), 7);
  EXPECT_EQ(IntegerResult(&EVSContext::GetSystemPerformance, {new EVSInteger(1)}), -1);
  EXPECT_TRUE(script::IsSmoothGlyphEnabled());

  // Without an environment kind 2 reads 0 and setting it changes nothing;
  // unknown kinds read 0 and push back the value given.
  EXPECT_EQ(IntegerResult(&EVSContext::SetSystemPerformance, {new EVSInteger(2), new EVSInteger(1)}), 1);
  EXPECT_EQ(IntegerResult(&EVSContext::GetSystemPerformance, {new EVSInteger(2)}), 0);
  EXPECT_EQ(IntegerResult(&EVSContext::SetSystemPerformance, {new EVSInteger(9), new EVSInteger(-4)}), -4);
  EXPECT_EQ(IntegerResult(&EVSContext::GetSystemPerformance, {new EVSInteger(9)}), 0);
  // Calls CallBuiltIn itself because IntegerResult would reduce the failure to -999 and lose the
  // error text, which is the point of this check.
  EVSObject* result = nullptr;
  EXPECT_EQ(CallBuiltIn(&EVSContext::GetSystemPerformance, {new EVSHash}, &result),
            Ansi(u8"整数型引数に不正な型のオブジェクトが渡されました。"));
  EXPECT_EQ(result, nullptr);
}

TEST_F(FactoryTest, CurrentTimeAddsUpTheClockAcrossItsWrap) {
  // Starts 0x100 milliseconds before the 32-bit reading wraps to zero.
  platform::EnableVirtualClock(0xFFFFFF00u);
  // The script clock is a sum, and the clock reading is the point from which the next difference
  // is taken. Both are set so that the first call finds a difference of 0 and returns exactly
  // 1000.
  context.SetClockReading(0xFFFFFF00u);
  context.SetScriptClock(1000);
  EXPECT_EQ(IntegerResult(&EVSContext::GetCurrentTime, {}), 1000);
  platform::AdvanceVirtualClock(0x180);  // the reading wraps to 0x80
  // The difference has to be taken in unsigned 32-bit arithmetic: 0x80 - 0xFFFFFF00 gives 0x180,
  // the time that really passed, instead of a large negative step.
  EXPECT_EQ(IntegerResult(&EVSContext::GetCurrentTime, {}), 1000 + 0x180);
  EXPECT_EQ(context.GetClockReading(), 0x80u);
  // A second step shows that the reading moved along with the first one. If it had stayed at the
  // start, the first 0x180 would be added twice.
  platform::AdvanceVirtualClock(5);
  EXPECT_EQ(IntegerResult(&EVSContext::GetCurrentTime, {}), 1000 + 0x180 + 5);
  // The virtual clock belongs to the platform and not to this context, so it is switched off for
  // the tests that follow.
  platform::DisableVirtualClock();
}

TEST_F(FactoryTest, LocalTimeIsATimeStructureOfTheLocalClock) {
  // Read until the C library's clock and the built-in's agree on the minute.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    EVSObject* result = nullptr;
    ASSERT_EQ(CallBuiltIn(&EVSContext::GetLocalTime, {}, &result), "<null>");
    const std::time_t after = std::time(nullptr);
    ASSERT_NE(result, nullptr);
    // Copied at once, because localtime returns a pointer to storage that a later call may
    // overwrite.
    std::tm local = *std::localtime(&before);
    // If the readings on both sides of the call lie in different minutes, the built-in may have
    // seen either one. The result is dropped and the attempt repeated; within one minute the
    // fields from the minute up to the year must agree.
    if (before / 60 != after / 60) {
      delete result;
      continue;
    }
    EXPECT_EQ(std::u16string(result->GetTypeName()), u"Time");
    // The C library counts years from 1900 and months from 0, whereas scripts get calendar
    // numbers.
    EXPECT_EQ(Member(result, u"nYear"), local.tm_year + 1900);
    EXPECT_EQ(Member(result, u"nMonth"), local.tm_mon + 1);
    EXPECT_EQ(Member(result, u"nDay"), local.tm_mday);
    EXPECT_EQ(Member(result, u"nWeek"), local.tm_wday);
    EXPECT_EQ(Member(result, u"nHour"), local.tm_hour);
    EXPECT_EQ(Member(result, u"nMinute"), local.tm_min);
    // The second may have moved on between the first reading and the built-in's own, but inside
    // the same minute it can only grow, so equality would be too strict.
    EXPECT_GE(Member(result, u"nSecond"), local.tm_sec);
    // Members stand in the order scripts index them.
    const auto& order = static_cast<EVSStructure*>(result)->GetMemberOrder();
    // The checks by name pass in any order, so the order is tested separately: seven members, with
    // the day of the week at index 3.
    ASSERT_EQ(order.GetCount(), 7u);
    EXPECT_EQ(std::u16string(order.GetAt(3)->GetText()), u"nWeek");
    delete result;
    return;
  }
  FAIL() << "the minute changed during every attempt";
}

TEST_F(FactoryTest, MemoryStatusReportsSizesAs32BitProgramsReadThem) {
  EVSObject* result = nullptr;
  ASSERT_EQ(CallBuiltIn(&EVSContext::GetMemoryStatus, {}, &result), "<null>");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::u16string(result->GetTypeName()), u"MemoryStatus");
  const int64_t total_physical = Member(result, u"nTotalPhys");
  const int64_t available_physical = Member(result, u"nAvailPhys");
  const int64_t total_virtual = Member(result, u"nTotalVirtual");
  const int64_t available_virtual = Member(result, u"nAvailVirtual");
  // A floor of 16 MiB, low enough for any machine that runs the tests. It also catches a missing
  // member, for which Member returns -999.
  EXPECT_GT(total_physical, 16 << 20);
  // A 64-bit machine can have more memory than 32 bits can express. The sizes must then still fit
  // into 32 bits, read as positive numbers, and keep the available amount no larger than the
  // total.
  EXPECT_LE(total_physical, 0xFFFFFFFF);
  EXPECT_GT(available_physical, 0);
  EXPECT_LE(available_physical, total_physical);
  EXPECT_GT(total_virtual, 0);
  EXPECT_LE(total_virtual, 0xFFFFFFFF);
  EXPECT_GT(available_virtual, 0);
  EXPECT_LE(available_virtual, total_virtual);
  delete result;
}

// These answers are not unique to this case: 0 is also what AddModule gives for a module it
// loaded, and 1 is what OpenToAddArchiveFile gives for an archive it could not find.
TEST_F(FactoryTest, ModulesAndArchivesWithoutAnEnvironment) {
  // Nothing is loaded or added: AddModule answers 0, OpenToAddArchiveFile 1.
  EXPECT_EQ(IntegerResult(&EVSContext::AddModule, {new EVSString(u"plugin.dll")}), 0);
  EXPECT_EQ(IntegerResult(&EVSContext::OpenToAddArchiveFile, {new EVSString(u"data.kav"), new EVSString(u"key")}),
            1);
}

// ---- plug-in exports ---------------------------------------------------------------

// What the native functions below saw.
struct Seen {
  int32_t count = 0;
  int32_t int_by_value = 0;
  int64_t int_by_reference = 0;
  double real_by_value = 0;
  double real_by_reference = 0;
  std::string text;
  int32_t after_array = 0;
};
// Global because a native function receives just its marshalled arguments and has no other way to
// report to the test. TestPlugInMixed replaces the whole record.
Seen g_seen;

// The parameter list is what the marshalling has to match: integers by value as 32 bits, integers
// by reference as a pointer to 64 bits, reals as double or a pointer to one, strings as a writable
// buffer. The negative return value shows that the sign survives the way into a script integer.
extern "C" int32_t TestPlugInMixed(int32_t a, int64_t* b, double c, double* d, char* e, int32_t f) {
  g_seen = {6, a, *b, c, *d, e, f};
  *b = 300;
  *d = *d * 2;
  // Twelve characters go into a buffer that came in holding five, so the buffer must be larger
  // than the text passed.
  std::strcpy(e, "written back");
  return -5;
}

// Uses the buffer to its last byte: kPlugInStringCapacity characters and then the terminating zero
// at that index, so the caller has to provide one byte more than the capacity.
extern "C" int32_t TestPlugInFill(char* text) {
  std::memset(text, 'x', script::kPlugInStringCapacity);
  text[script::kPlugInStringCapacity] = 0;
  return static_cast<int32_t>(std::strlen(text));
}

// Volatile, so that the compiler cannot work out the division in advance and it really happens at
// run time.
volatile int32_t g_zero = 0;
// Kept out of line and away from the undefined-behaviour sanitizer, so that the processor itself
// raises the fault. This relies on a processor that traps an integer division by zero, as x86
// does.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) int32_t TestPlugInFault(int32_t a) { return a / g_zero; }

// Wraps a value in a new reference, as a script does for an argument passed by reference. The
// reference is freed with the argument array; the value stays the caller's and must live until
// then.
EVSReference* Through(EVSObject* value, EVSContext& context) {
  auto* reference = new EVSReference;
  reference->SetReference(value, &context);
  return reference;
}

TEST_F(FactoryTest, PlugInExportsReceiveMarshalledArgumentsAndWriteBack) {
  struct Case {
    const char* what;
    int64_t integer;  // the integer passed through a reference
    int64_t mask;
    int64_t written_back;  // what it holds after the function stored 300
  };
  // The written 300 goes through the integer's own mask: a Uint8 keeps 300 - 256 = 44, while the
  // full mask keeps 300.
  const Case cases[] = {
      {"a 64-bit integer", 0x1234567890, EVSInteger::kAllOnes, 300},
      {"a Uint8 keeps its width", 7, 0xFF, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSInteger integer(c.integer, c.mask);
    EVSReal real(1.25);
    EVSString text(u"input");
    EVSArgumentArray arguments;
    arguments.Add(new EVSInteger(0x100000007));  // by value: the low 32 bits
    arguments.Add(Through(&integer, context));
    arguments.Add(new EVSReal(2.5));
    arguments.Add(Through(&real, context));
    arguments.Add(Through(&text, context));
    arguments.Add(new EVSArray);  // passes nothing: the next argument moves up
    arguments.Add(new EVSInteger(-3));
    // The address is passed as void*, so the call gets no signature to go by. How each argument is
    // passed follows from the type of its object alone.
    ASSERT_EQ(Text(script::CallPlugInExport(context, reinterpret_cast<void*>(&TestPlugInMixed), u"Mixed", arguments)),
              "<null>");
    EXPECT_EQ(g_seen.int_by_value, 7);
    EXPECT_EQ(g_seen.int_by_reference, c.integer);
    EXPECT_EQ(g_seen.real_by_value, 2.5);
    EXPECT_EQ(g_seen.real_by_reference, 1.25);
    EXPECT_EQ(g_seen.text, "input");
    EXPECT_EQ(g_seen.after_array, -3);
    // From here on the checks concern the script's side: the three values behind the references
    // must hold what the function stored, the real being 1.25 doubled.
    EXPECT_EQ(integer.GetValue(), c.written_back);
    EXPECT_EQ(real.GetValue(), 2.5);
    EXPECT_EQ(std::u16string(text.GetStream().GetText()), u"written back");
    EXPECT_EQ(arguments.GetCount(), 7u) << "the arguments are left as they are";
    EVSObject* result = context.PopStack();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(static_cast<EVSInteger*>(result)->GetValue(), -5);
    delete result;
    arguments.DeleteAll();
  }
}

TEST_F(FactoryTest, PlugInExportsMayFillTheWholeStringBuffer) {
  EVSString text(u"short");
  EVSArgumentArray arguments;
  arguments.Add(&text);  // a string by value is read back too
  ASSERT_EQ(Text(script::CallPlugInExport(context, reinterpret_cast<void*>(&TestPlugInFill), u"Fill", arguments)),
            "<null>");
  // The text is a local variable, so the array only forgets it. DeleteAll would delete an object
  // that was not made with new.
  arguments.RemoveAll();
  EXPECT_EQ(text.GetStream().GetLength(), script::kPlugInStringCapacity);
  EVSObject* result = context.PopStack();
  EXPECT_EQ(static_cast<EVSInteger*>(result)->GetValue(), static_cast<int64_t>(script::kPlugInStringCapacity));
  delete result;
}

TEST_F(FactoryTest, AFaultInAPlugInExportIsReportedAsSuchNotAsAMissingFunction) {
  EVSInteger value(3);
  EVSArgumentArray arguments;
  arguments.Add(&value);
  // The fault has to be caught inside the call and turned into an error text, with control coming
  // back here. The text carries the name passed in, Divide, and not that of the C function.
  EXPECT_EQ(Text(script::CallPlugInExport(context, reinterpret_cast<void*>(&TestPlugInFault), u"Divide", arguments)),
            Ansi(u8"関数 'Divide' の実行中に例外が発生しました。"));
  arguments.RemoveAll();
  // A call that ended in a fault leaves no half-finished result on the stack.
  EXPECT_EQ(context.GetStackCount(), 0u);
}

TEST_F(FactoryTest, ExportTableFindsWhatWasRegistered) {
  // Only the address matters here; the function is never called. Without captures the lambda
  // converts to the function pointer the table stores.
  EVSExportedFunction print = [](EVSContext* owner, EVSArgumentArray&) -> const char* {
    owner->PushStack(owner->NewInteger(1));
    return nullptr;
  };
  EXPECT_EQ(script::FindExport("evs_Print"), nullptr);
  script::RegisterExport("evs_Print", print);
  EXPECT_EQ(script::FindExport("evs_Print"), print);
  EXPECT_EQ(script::FindExport("evs_print"), nullptr) << "export names are case-sensitive";
  // Registering null under a name takes the export out of the table, which the fixture below also
  // uses to clean up.
  script::RegisterExport("evs_Print", nullptr);
  EXPECT_EQ(script::FindExport("evs_Print"), nullptr);
}

}  // namespace

// ---- calls by name and the built-ins that need the run loop ------------------------

namespace {

using vmtest::Message;
using vmtest::U8;

// Counts the calls that reach evs_Marker, so that a test can tell whether the code after an
// instruction still ran.
std::atomic<int> g_marker_calls{0};

class CallByNameTest : public vmtest::VmTest {
 protected:
  // Registers the two exports with the prefix evs_, which the programs leave out when they call
  // them.
  void SetUp() override {
    VmTest::SetUp();
    script::RegisterExport("evs_Twice", [](EVSContext* owner, EVSArgumentArray& arguments) -> const char* {
      if (const char* error = owner->VerifyArgumentCount(arguments, 1, 0)) return error;
      int64_t value = 0;
      // Both checks return their error text before anything is pushed, so value is used only after
      // it was read.
      if (const char* error = owner->GetInteger64Argument(value, arguments, 0, 0)) return error;
      owner->PushStack(owner->NewInteger(value * 2));
      return nullptr;
    });
    script::RegisterExport("evs_Marker", [](EVSContext* owner, EVSArgumentArray&) -> const char* {
      ++g_marker_calls;
      owner->PushStack(owner->NewInteger(0));
      return nullptr;
    });
    g_marker_calls = 0;
  }
  void TearDown() override {
    script::RegisterExport("evs_Twice", nullptr);
    script::RegisterExport("evs_Marker", nullptr);
    VmTest::TearDown();
  }
};

// Twice exists both in the image and as an export, with different arithmetic: for 4 the image
// gives 104 and the export would give 8. The number itself therefore tells which one answered.
TEST_F(CallByNameTest, NamesGoToTheImageThenTheBuiltInsThenTheExports) {
  struct Case {
    const char* what;
    const char* body;
    std::string result;
  };
  const Case cases[] = {
      {"an image function", "load imm int 4\ncall 0 1 \"Twice\"\nreturn 0", "Integer 104"},
      {"an export", "load imm int 21\ncall 0 1 \"Twice2\"\nreturn 0",
       "error: " + U8(u8"関数 'Twice2' が見つかりません。")},
      {"a built-in", "load imm int 9\ncall 0 1 \"GetSystemPerformance\"\nreturn 0", "Integer 0"},
      {"a built-in's argument count", "call 0 0 \"SetSystemPerformance\"\nreturn 0",
       "error: " + U8(u8"関数の引数の数が一致しません。")},
      {"built-in names are case-sensitive", "call 0 0 \"getCurrentTime\"\nreturn 0",
       "error: " + U8(u8"関数 'getCurrentTime' が見つかりません。")},
      {"no such function", "call 0 0 \"Nope\"\nreturn 0", "error: " + U8(u8"関数 'Nope' が見つかりません。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row loads a program of its own, so what the previous one left in the context, including
    // after an error, is dropped first.
    context.Reset(true);
    // Every program contains the image's Twice, which adds 100 to its argument, followed by a main
    // whose body comes from the row.
    const std::string source = std::string(
                                   ".function Twice\nenter \"Twice\" int \"n\"\nload stack name \"n\"\n"
                                   "load imm int 100\nbinary +\nreturn 0\n.function main\nenter \"main\"\n") +
                               c.body;
    EXPECT_EQ(Run(source), c.result);
  }
  // Without an image function of that name the export answers.
  context.Reset(true);
  EXPECT_EQ(Run(".function main\nenter \"main\"\nload imm int 21\ncall 0 1 \"Twice\"\nreturn 0"), "Integer 42");
  EXPECT_EQ(context.GetArguments().GetCount(), 0u) << "a native call empties the arguments";
}

TEST_F(CallByNameTest, ExitEndsTheRunAfterItsInstruction) {
  // The call of Exit is followed by a pop and a call of Marker. The instruction that calls Exit is
  // finished, then the loop stops, so Marker must not be reached.
  ASSERT_EQ(Load(".function main\nenter \"main\"\ncall 0 0 \"Exit\"\npop\ncall 0 0 \"Marker\"\nreturn 0"), "");
  // An empty text means no error: leaving through Exit is a normal end of the run.
  EXPECT_EQ(Call(u"main"), "");
  EXPECT_EQ(g_marker_calls.load(), 0);
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
}

// Sleeping runs on the test thread while another thread changes the context.
class SleepTest : public vmtest::VmTest {
 protected:
  // The program is loaded but never run, since these tests call Sleep on the context themselves.
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(Load(".function main\nenter \"main\"\nreturn 1"), "");
  }
  // Milliseconds Sleep(milliseconds) took.
  uint32_t TimedSleep(int32_t milliseconds) {
    EVSArgumentArray arguments;
    arguments.Add(new EVSInteger(milliseconds));
    // Both readings are unsigned, so the difference below stays right even if the clock wraps
    // during the sleep.
    const uint32_t start = platform::TimeGetTime();
    EXPECT_EQ(Message(context.Sleep(arguments)), "");
    const uint32_t took = platform::TimeGetTime() - start;
    EVSObject* result = context.PopStack();
    // Sleep pushes 0 whether it lasted its full time or was ended early, so the elapsed time is
    // what tells the two apart.
    EXPECT_TRUE(result != nullptr && result->GetTypeCode() == kVSTypeInteger &&
                static_cast<EVSInteger*>(result)->GetValue() == 0);
    delete result;
    arguments.DeleteAll();
    return took;
  }
};

// Runs action on another thread 50 ms after the sleeping thread has begun
// to wait (polling without a wait of the platform's, which would count).
std::thread AfterTheSleepWaits(std::function<void()> action) {
  // The caller must join the returned thread before the test ends, because the action refers to
  // the test object, and destroying a std::thread that was not joined ends the program.
  return std::thread([action = std::move(action)] {
    while (platform::GetBlockedThreadCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    action();
  });
}

TEST_F(SleepTest, SleepWaitEndsEarlyWhenAnotherThreadStopsTheContext) {
  // Without this the long sleep would not wait at all, and there would be nothing for the other
  // thread to end.
  context.SetState(EVSContext::kStateRunning);
  std::thread stopper = AfterTheSleepWaits([this] { context.SetState(EVSContext::kStateStopped); });
  const uint32_t took = TimedSleep(5000);
  stopper.join();
  // The lower limit, a little under the 50 ms delay, shows that the sleep really waited; the upper
  // one is generous for a busy machine yet far below the 5000 ms asked for.
  EXPECT_GE(took, 45u);
  EXPECT_LT(took, 1500u);
  // A stopped context does not wait at all for a long sleep.
  EXPECT_LT(TimedSleep(3000), 500u);
}

TEST_F(SleepTest, SleepWaitEndsAtTheBreakEvent) {
  std::thread breaker = AfterTheSleepWaits([this] { context.SetBreak(); });
  // 900 ms counts as a short sleep, the kind that ends at the break event. The 1000 ms slept in
  // the next test are not cut short by it, so these two lengths cannot be changed freely.
  const uint32_t took = TimedSleep(900);
  breaker.join();
  EXPECT_GE(took, 45u);
  EXPECT_LT(took, 800u);
  // Until the break is reset every short sleep returns at once; 0 and less
  // do not wait.
  EXPECT_LT(TimedSleep(900), 300u);
  // The break stays set after it has ended a sleep, so it must be reset before the 150 ms sleep
  // below can last its time.
  context.ResetBreak();
  EXPECT_LT(TimedSleep(0), 50u);
  EXPECT_LT(TimedSleep(-5), 50u);
  EXPECT_GE(TimedSleep(150), 140u);
}

TEST_F(SleepTest, SleepWaitWithTheBreakSetLastsItsTimeWithoutSpinning) {
  context.SetState(EVSContext::kStateRunning);
  context.SetBreak();
  // std::clock measures processor time and not elapsed time. A loop that kept polling the event,
  // which is already set, would use close to the full 1000 ms, while a real wait uses almost none.
  const std::clock_t cpu_before = std::clock();
  const uint32_t took = TimedSleep(1000);
  const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
  EXPECT_GE(took, 990u);
  EXPECT_LT(cpu_ms, 300.0) << "the sleep spun on the set break event";
  context.ResetBreak();
  context.SetState(EVSContext::kStateStopped);
}

}  // namespace
