/*
 * Checks the script library from its counted start-up to its value classes. The first tests call
 * Initialize and Release themselves, because the start count, method tables, mixer and heap are
 * state shared beyond one test, and a start left unreleased would upset what runs later. The later
 * tests use a fixture's context to convert arguments, make results and recycle objects through
 * small pools. Checked calls report failure as a message and success as null. An object taken from
 * the stack or a pool belongs to the test, which deletes it or releases it again.
 */
#include <cmath>
#include <thread>
#include <vector>

#include "script/global.h"
#include "script/hash.h"
#include "script/str_tag_array.h"
#include "script/value_stack.h"
#include "value_fixture.h"

namespace script_test {
namespace {

// ---- library start-up --------------------------------------------------------

TEST(VormulaScriptTest, StartCountAndTables) {
  // Needs a library that nobody has started yet: an unpaired Initialize in an earlier test of the
  // same process would stop this one here, before it can draw false conclusions about the tables.
  ASSERT_EQ(EVormulaScript::GetStartCount(), 0);
  EXPECT_EQ(EVormulaScript::GetMethodNames(EVSMethodTable::Integer), nullptr);
  EXPECT_EQ(EVormulaScript::GetPlayingList(), nullptr);
  EVormulaScript::Initialize(0, nullptr);
  const EVSStrTagArray* integer_names = EVormulaScript::GetMethodNames(EVSMethodTable::Integer);
  ASSERT_NE(integer_names, nullptr);
  EVormulaScript::Initialize(0, nullptr);  // counts only: the same tables stay
  EXPECT_EQ(EVormulaScript::GetMethodNames(EVSMethodTable::Integer), integer_names);
  // Two starts are outstanding, so this release only lowers the count from 2 to 1. The tables and
  // the playing list go with the release that reaches 0.
  EVormulaScript::Release();
  EXPECT_EQ(EVormulaScript::GetMethodNames(EVSMethodTable::Integer), integer_names);
  EXPECT_NE(EVormulaScript::GetPlayingList(), nullptr);
  EVormulaScript::Release();
  EXPECT_EQ(EVormulaScript::GetStartCount(), 0);
  EXPECT_EQ(EVormulaScript::GetMethodNames(EVSMethodTable::Integer), nullptr);
  EXPECT_EQ(EVormulaScript::GetPlayingList(), nullptr);
  EVormulaScript::Release();  // one too many changes nothing
  EXPECT_EQ(EVormulaScript::GetStartCount(), 0);
}

// Pins each method's number to its name. In every row but Sprite and Setup the probe is the last
// name (index count - 1), so a name inserted or removed anywhere before it shifts the index and
// fails the row. The sum over all rows, 418, guards the counts once more.
TEST(VormulaScriptTest, EveryRowHasItsNamesInMethodOrder) {
  struct Row {
    EVSMethodTable row;
    uint32_t count;
    const char16_t* first;
    const char16_t* probe;  // a later name and its number
    int32_t probe_index;
  } rows[] = {
      {EVSMethodTable::BuiltInFunctions, 9, u"GetSystemPerformance", u"Exit", 8},
      {EVSMethodTable::Reference, 5, u"GetType", u"Duplicate", 4},
      {EVSMethodTable::Integer, 10, u"Char", u"ShiftRight", 9},
      {EVSMethodTable::Real, 11, u"Pi", u"ATan", 10},
      {EVSMethodTable::String, 37, u"GetLength", u"Call", 36},
      {EVSMethodTable::Array, 10, u"GetLength", u"Merge", 9},
      {EVSMethodTable::Hash, 8, u"GetLength", u"SetDefaultElement", 7},
      {EVSMethodTable::Resource, 23, u"LoadImage", u"GetPixel", 22},
      {EVSMethodTable::ResourceManager, 3, u"LoadResource", u"CreateFormPage", 2},
      {EVSMethodTable::ToneFilter, 3, u"LoadFilterFile", u"MorphingFilter", 2},
      {EVSMethodTable::Sprite, 80, u"GetInfo", u"GetParent", 16},
      {EVSMethodTable::Window, 24, u"CreateDisplay", u"IsShowCursor", 23},
      {EVSMethodTable::MessageSprite, 14, u"CreateMessage", u"GetCharacterCount", 13},
      {EVSMethodTable::MovieSprite, 9, u"OpenMovie", u"GetTotalTime", 8},
      {EVSMethodTable::SuperSprite, 2, u"SetEffectParameter", u"SetMeshWarpEffect", 1},
      {EVSMethodTable::ParticleSprite, 7, u"SetParticleImageLimit", u"SetParticleGenerator", 6},
      {EVSMethodTable::InputFilter, 16, u"LoadInputFilter", u"GetFilter", 15},
      {EVSMethodTable::File, 29, u"Open", u"FindFile", 28},
      {EVSMethodTable::PolygonModel, 7, u"LoadModel", u"FindBoneAs", 6},
      {EVSMethodTable::ModelJoint, 22, u"Position", u"IsActivation", 21},
      {EVSMethodTable::ParticleModel, 7, u"SetParticleImageLimit", u"AddModelToRenderer", 6},
      {EVSMethodTable::RenderSprite, 19, u"Initialize", u"UpdateRendering", 18},
      {EVSMethodTable::Thread, 4, u"BeginThread", u"SetExceptionHandler", 3},
      {EVSMethodTable::ThreadEventAndMutex, 6, u"Create", u"Value", 5},
      {EVSMethodTable::Setup, 53, u"CreateInstallationDialog", u"CloseInstallationDialog", 1},
  };
  EVormulaScript::Initialize(0, nullptr);
  uint32_t total = 0;
  for (const Row& row : rows) {
    const EVSStrTagArray* names = EVormulaScript::GetMethodNames(row.row);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->GetCount(), row.count) << static_cast<int>(row.row);
    // The sorted view drops repeated names, so it equals the plain count just when each name is
    // unique and Find has a single number to answer with.
    EXPECT_EQ(names->GetSortedCount(), row.count) << "a name appears twice in row " << static_cast<int>(row.row);
    EXPECT_EQ(names->Find(row.first), 0) << static_cast<int>(row.row);
    EXPECT_EQ(names->Find(row.probe), row.probe_index) << static_cast<int>(row.row);
    total += names->GetCount();
  }
  EXPECT_EQ(total, 418u);
  EVormulaScript::Release();
}

// Stands in for the media side: it counts starts and closes, logs each output tried and remembers
// what was published last. A published null overwrites the pointer, which lets the test see that
// the library withdrew its object.
class EFakeServices : public EVSMediaServices {
 public:
  void InitializeMediaLibrary() override { ++media_starts; }
  void CloseMediaLibrary() override { ++media_closes; }
  // The fake keeps no pointer to the new object, and CloseMixer merely counts, so ownership passes
  // to the caller. The display is handled the same way.
  TNLObject* CreateMixer() override { return new TNLObject; }
  int32_t OpenMixer(TNLObject*, MixerOutput output, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    tried.push_back(output);
    // Nonzero means refused. With the default setting WaveOut gives 1 and every other output 0;
    // NoDevice is accepted even if it is the value set to be refused, so a fallback that ends
    // there cannot fail.
    return output == refuse_until_no_device && output != MixerOutput::NoDevice ? 1 : 0;
  }
  void PublishMixer(TNLObject* mixer) override { published_mixer = mixer; }
  void CloseMixer(TNLObject*) override { ++mixer_closes; }
  TNLObject* CreateDisplay() override { return new TNLObject; }
  void PublishDisplay(TNLObject* display) override { published_display = display; }
  void CloseDisplay(TNLObject*) override { ++display_closes; }

  int media_starts = 0, media_closes = 0, mixer_closes = 0, display_closes = 0;
  MixerOutput refuse_until_no_device = MixerOutput::WaveOut;
  std::vector<MixerOutput> tried;
  TNLObject* published_mixer = nullptr;
  TNLObject* published_display = nullptr;
};

TEST(VormulaScriptTest, MixerAndDisplayGoThroughTheRegisteredServices) {
  EFakeServices services;
  // Registered ahead of Initialize, since the media library must already have been started once
  // when Initialize returns.
  EVormulaScript::SetMediaServices(&services);
  EVormulaScript::Initialize(0, nullptr);
  EXPECT_EQ(services.media_starts, 1);
  EVormulaScript::CreateWaveOutMixer(500, 33, 44100, 2, 16);
  using Output = EVSMediaServices::MixerOutput;
  // WaveOut is refused and NoDevice is tried next, so the caller still gets a mixer, though one
  // without a device. The order of the log matters: the wanted output comes first.
  EXPECT_EQ(services.tried, (std::vector<Output>{Output::WaveOut, Output::NoDevice}));
  ASSERT_NE(EVormulaScript::GetMixer(), nullptr);
  EXPECT_EQ(services.published_mixer, EVormulaScript::GetMixer());
  // Asking again while a mixer exists yields the current one, even with another kind of output and
  // a different first argument. The single close counted after Release fits this: there was one
  // mixer in all.
  EXPECT_EQ(EVormulaScript::CreateDirectSoundMixer(200, 33, 44100, 2, 16), EVormulaScript::GetMixer());
  EVormulaScript::CreateDirectDraw();
  EXPECT_NE(EVormulaScript::GetDirectDraw(), nullptr);
  EXPECT_EQ(services.published_display, EVormulaScript::GetDirectDraw());
  EVormulaScript::Release();
  EXPECT_EQ(services.mixer_closes, 1);
  EXPECT_EQ(services.display_closes, 1);
  // Release publishes null for both objects, so the service side is not left holding pointers to a
  // closed mixer and display.
  EXPECT_EQ(services.published_mixer, nullptr);
  EXPECT_EQ(services.published_display, nullptr);
  EXPECT_EQ(EVormulaScript::GetMixer(), nullptr);
  EXPECT_EQ(services.media_closes, 1);
  // The fake lives on this test's stack. Left registered, it would be a dangling pointer for the
  // next Initialize.
  EVormulaScript::SetMediaServices(nullptr);
  // Without services there is simply no mixer.
  EVormulaScript::Initialize(0, nullptr);
  EXPECT_EQ(EVormulaScript::CreateDirectSoundMixer(200, 33, 44100, 2, 16), nullptr);
  EVormulaScript::Release();
}

TEST(VormulaScriptTest, ThreadObjectIsPerThread) {
  EVormulaScript::Initialize(0, nullptr);
  EXPECT_EQ(EVormulaScript::GetThreadObject(), nullptr);
  int marker = 0;
  EVormulaScript::SetThreadObject(&marker);
  EXPECT_EQ(EVormulaScript::GetThreadObject(), &marker);
  // Starts out non-null, so the null found later must have been written by the other thread and is
  // not just an untouched initial value. The join orders that write before the read.
  void* seen_elsewhere = &marker;
  std::thread([&] { seen_elsewhere = EVormulaScript::GetThreadObject(); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EVormulaScript::Release();
  // Release also clears the calling thread's slot. Otherwise it would go on pointing to marker, a
  // local that ends with this test.
  EXPECT_EQ(EVormulaScript::GetThreadObject(), nullptr);
}

TEST(VormulaScriptTest, HeapGivenOrMade) {
  EVormulaScript::Initialize(0, nullptr);  // the default heap: nothing to destroy
  void* block = ScriptHeapAllocate(32);
  ASSERT_NE(block, nullptr);
  ScriptHeapFree(block);
  EVormulaScript::Release();
  EVormulaScript::Initialize(1, nullptr);  // a heap of its own, destroyed at release
  block = ScriptHeapAllocate(32);
  ASSERT_NE(block, nullptr);
  // Freed ahead of Release, because the block lies in the heap that Release destroys; afterwards
  // the pointer would belong to no heap.
  ScriptHeapFree(block);
  EVormulaScript::Release();
}

// ---- value base ---------------------------------------------------------------

using ValueTest = LibraryTest;

// Covers the three ways to ask a value what it is. QueryInterface finds the interface name in any
// letter case and returns a table, while the class name returns the object itself; a name cut
// short by one letter matches nothing. IsTypeOf takes the script type name and does mind the case.
// DynamicCast takes narrow class names and accepts a base class.
TEST_F(ValueTest, InterfacesAndTypeNames) {
  EVSInteger value(1);
  void* table = value.QueryInterface(u"EVS_OBJECT");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(value.QueryInterface(u"evs_object"), table);
  EXPECT_EQ(value.QueryInterface(u"Evs_Object"), table);
  // The returned pointer lies inside an InterfaceBlock, two pointer widths past its start (16
  // bytes in a 64-bit build). Stepping back by that much reaches the block and its owner, so a
  // change to the fields ahead of the table breaks this distance.
  auto* block = reinterpret_cast<EVSObject::InterfaceBlock*>(static_cast<char*>(table) - 2 * sizeof(void*));
  EXPECT_EQ(block->owner, &value);
  EXPECT_EQ(value.QueryInterface(u"EVSObject"), &value);
  EXPECT_EQ(value.QueryInterface(u"EVSObjec"), nullptr);
  EXPECT_EQ(value.IsTypeOf(u"Integer"), &value);
  EXPECT_EQ(value.IsTypeOf(u"integer"), nullptr);
  EXPECT_NE(value.DynamicCast("EVSObject"), nullptr);
  EXPECT_EQ(value.DynamicCast("EVSReal"), nullptr);
}

TEST_F(ValueTest, DefaultsOfTheBase) {
  ETestContainer value;
  EVSArgumentArray arguments;
  EXPECT_EQ(Text(value.CallMemberFunction(&context, 3, arguments)), Ansi(u8"定義されていないメンバ関数の呼び出しです。"));
  // Even the refused call leaves one value on the stack, an Integer 0, so the stack has the same
  // depth as after a call that returned something.
  ASSERT_EQ(context.GetStackCount(), 1u);
  EVSObject* pushed = context.PopStack();
  EXPECT_EQ(IntegerOf(pushed), 0);
  delete pushed;
  int32_t index = 0;
  EXPECT_EQ(Text(value.GetMemberFunction(&context, &index, u"X")), Ansi(u8"定義されていないメンバ関数の呼び出しです。"));
  EXPECT_EQ(Text(value.GetElementReference(&index, nullptr)), Ansi(u8"定義されていない要素参照です。"));
  EXPECT_EQ(Text(value.CommitAllReference(&context)), "<null>");
}

TEST_F(ValueTest, GetReferredObjectFollowsChains) {
  // Declared before the references, so it is destroyed after them and they never outlive what they
  // point to.
  EVSInteger value(1);
  EVSReference inner, outer;
  inner.SetByReference(true);
  inner.SetReference(&value, &context);
  outer.SetReference(&inner, &context);
  EXPECT_EQ(EVSObject::GetReferredObject(&outer), &value);
  EXPECT_EQ(EVSObject::GetReferredObject(&value), &value);
  EXPECT_EQ(EVSObject::GetReferredObject(nullptr), nullptr);
  EVSReference unbound;
  // A chain that ends nowhere gives null just as a null argument does, so callers have to check
  // the result before using it.
  EXPECT_EQ(EVSObject::GetReferredObject(&unbound), nullptr);
}

// ---- argument accessors ---------------------------------------------------------

TEST_F(ValueTest, ArgumentCounts) {
  // A maximum of 0 below the minimum means exactly the minimum: with 1 and 0, one argument passes
  // and two fail. Otherwise both bounds are inclusive, so 0..2 accepts 0 and 2 but not 3.
  struct Case {
    uint32_t count;
    int32_t minimum, maximum;
    bool accepted;
  } cases[] = {{1, 1, 0, true}, {2, 1, 0, false}, {0, 0, 2, true}, {2, 0, 2, true}, {3, 0, 2, false}, {0, 1, 3, false}};
  for (const Case& c : cases) {
    EVSArgumentArray arguments;
    for (uint32_t i = 0; i < c.count; ++i) arguments.Add(new EVSInteger(0));
    EXPECT_EQ(context.VerifyArgumentCount(arguments, c.minimum, c.maximum) == nullptr, c.accepted)
        << c.count << " in " << c.minimum << ".." << c.maximum;
  }
}

TEST_F(ValueTest, TypedAccessorsConvertAndDefault) {
  // The reference at index 5 will point here, so target is declared ahead of the argument array
  // and outlives it.
  EVSInteger target(9);
  auto* broken = new EVSReference;
  auto* to_integer = new EVSReference;
  to_integer->SetReference(&target, &context);
  EVSArgumentArray arguments;
  for (EVSObject* value : std::initializer_list<EVSObject*>{
           new EVSReal(2.5), new EVSReal(3.5), new EVSReal(-2.5), new EVSInteger(0x100000005), broken, to_integer,
           new EVSString(u"text"), nullptr, new EVSReal(NAN)}) {
    arguments.Add(value);
  }
  // Reals are rounded to the nearest integer with halves going to the even one: 2.5 gives 2, 3.5
  // gives 4, -2.5 gives -2. NaN has no integer value and comes out as INT64_MIN. The default 77
  // replaces the unbound reference (4), the null entry (7) and an index past the nine arguments
  // (20), while the bound reference (5) is followed to 9. Index 6, the string, is left out because
  // it is a type error, checked below.
  struct IntegerCase {
    int32_t index;
    int64_t expected;
  } integers[] = {{0, 2}, {1, 4}, {2, -2}, {3, 0x100000005}, {4, 77}, {5, 9}, {7, 77}, {8, INT64_MIN}, {20, 77}};
  for (const IntegerCase& c : integers) {
    // Cleared for each case, so a call that reports success without writing anything cannot pass
    // on the value of the case before.
    int64_t value = 0;
    EXPECT_EQ(Text(context.GetInteger64Argument(value, arguments, c.index, 77)), "<null>");
    EXPECT_EQ(value, c.expected) << c.index;
  }
  int32_t narrow = 0;
  ASSERT_EQ(Text(context.GetIntegerArgument(narrow, arguments, 3, 0)), "<null>");
  EXPECT_EQ(narrow, 5);  // the low 32 bits
  EXPECT_EQ(Text(context.GetIntegerArgument(narrow, arguments, 6, 0)),
            Ansi(u8"整数型引数に不正な型のオブジェクトが渡されました。"));

  double real = 0;
  ASSERT_EQ(Text(context.GetRealArgument(real, arguments, 3, 0)), "<null>");
  // 0x100000005 is 4294967296 + 5. The real accessor keeps the whole value, which a double holds
  // exactly, where the 32-bit accessor above keeps just the 5.
  EXPECT_EQ(real, 4294967301.0);
  ASSERT_EQ(Text(context.GetRealArgument(real, arguments, 4, 1.5)), "<null>");
  EXPECT_EQ(real, 1.5);
  EXPECT_EQ(Text(context.GetRealArgument(real, arguments, 6, 0)), Ansi(u8"実数型引数に不正な型のオブジェクトが渡されました。"));

  EWideString text;
  ASSERT_EQ(Text(context.GetStringArgument(text, arguments, 6, nullptr)), "<null>");
  EXPECT_EQ(std::u16string(text.GetText()), u"text");
  // A missing argument with a null default must empty the output; without that, "text" from the
  // call before would remain in it.
  ASSERT_EQ(Text(context.GetStringArgument(text, arguments, 4, nullptr)), "<null>");
  EXPECT_EQ(text.GetLength(), 0u);
  ASSERT_EQ(Text(context.GetStringArgument(text, arguments, 30, u"def")), "<null>");
  EXPECT_EQ(std::u16string(text.GetText()), u"def");
  // Strings are not made from numbers here: an integer is refused as a wrong type, as the string
  // was by the number accessors.
  EXPECT_EQ(Text(context.GetStringArgument(text, arguments, 3, nullptr)),
            Ansi(u8"文字列型引数に不正な型のオブジェクトが渡されました。"));

  // The argument is a reference, yet the answer is the object behind it. A mismatched class gives
  // plain null with no message, so the caller has to report the error.
  EXPECT_EQ(context.GetObjectArgument(arguments, 5, u"Integer"), &target);
  EXPECT_EQ(context.GetObjectArgument(arguments, 5, u"Real"), nullptr);
}

// ---- pools ----------------------------------------------------------------------

TEST_F(ValueTest, PoolsRecycleLowestSlotFirstAndHoldEight) {
  EVSObject* first = context.AllocateObject(kVSTypeInteger);
  EVSObject* second = context.AllocateObject(kVSTypeInteger);
  context.ReleaseObject(first);
  context.ReleaseObject(second);
  // One bit for each occupied slot: the first release fills slot 0 and the second slot 1, giving
  // binary 11. Allocation takes the lowest set bit, hence first comes back before second.
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0x3u);
  EXPECT_EQ(context.AllocateObject(kVSTypeInteger), first);
  EXPECT_EQ(context.AllocateObject(kVSTypeInteger), second);
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0u);
  delete first;
  delete second;

  for (int i = 0; i < 9; ++i) context.ReleaseObject(new EVSReal(i));  // the ninth is deleted (ASan would see a leak)
  EXPECT_EQ(context.GetPoolBits(kVSTypeReal), 0xFFu);
  EVSReal* reused = static_cast<EVSReal*>(context.AllocateObject(kVSTypeReal));
  EXPECT_EQ(reused->GetValue(), 0.0);  // reset on release
  delete reused;

  // Type codes the context cannot make, including a negative one, must give null and not index
  // outside the pools.
  EXPECT_EQ(context.AllocateObject(0), nullptr);
  EXPECT_EQ(context.AllocateObject(7), nullptr);
  EXPECT_EQ(context.AllocateObject(-1), nullptr);
  EXPECT_EQ(context.AllocateObject(9), nullptr);
  // Releasing null has to be harmless, so callers may pass on an empty result unchecked.
  context.ReleaseObject(nullptr);
}

TEST_F(ValueTest, PoolsTakeBackOnlyTheirOwnClass) {
  // A value of another class with the same type code is deleted, not handed
  // out later as a plain value of that code.
  class EDerivedInteger : public EVSInteger {
    // Gives the class a name of its own while the type code stays inherited, so a pool that looked
    // at the code alone would wrongly keep it.
    TNL_DECLARE_CLASS("EDerivedInteger", EVSInteger)
  };
  context.ReleaseObject(new EDerivedInteger);
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0u);
  context.ReleaseObject(new ETestContainer);  // type code 0: never kept
  EXPECT_EQ(context.GetPoolBits(kVSTypeObject), 0u);
  // A kept integer keeps its mask; a reference comes back unbound and plain.
  context.ReleaseObject(new EVSInteger(5, 0xFF));
  auto* integer = static_cast<EVSInteger*>(context.AllocateObject(kVSTypeInteger));
  EXPECT_EQ(integer->GetValue(), 0);
  EXPECT_EQ(integer->GetMask(), 0xFF);
  delete integer;
  EVSInteger target(1);
  auto* reference = new EVSReference;
  reference->SetByReference(true);
  reference->SetReference(&target, &context);
  auto* pointing = new EVSReference;
  pointing->SetReference(reference, &context);
  // This reference is bound on both sides: it points to target, and pointing points to it. Release
  // has to cut both links, or target's list and pointing would still lead to a pooled object.
  context.ReleaseObject(reference);
  EXPECT_EQ(pointing->GetTarget(), nullptr);  // nothing points into the pool
  EXPECT_EQ(target.GetReferenceList(), nullptr);
  auto* reused = static_cast<EVSReference*>(context.AllocateObject(kVSTypeReference));
  EXPECT_EQ(reused, reference);
  EXPECT_FALSE(reused->IsByReference());
  EXPECT_EQ(reused->GetTarget(), nullptr);
  delete reused;
  delete pointing;
}

TEST_F(ValueTest, PooledStringsComeBackEmptyUnboundAndWithASmallBuffer) {
  // Copies by the stream's length and not up to a terminator, so leftover units counted in the
  // length would show up in the comparison.
  const auto units = [](const EVSString* string) {
    return std::u16string(string->GetStream().GetText(), string->GetStream().GetLength());
  };
  EVSInteger owner(0);
  auto* string = new EVSString(u"some text");
  // Position, owner, result object and incoming reference are all given values first, so that each
  // reset checked below is a real change.
  string->GetStream().SetPosition(4);
  string->SetOwner(&owner, 3);
  string->SetResultObject(new EVSInteger(1));  // deleted on release (ASan would see a leak)
  auto* pointing = new EVSReference;
  pointing->SetReference(string, &context);
  context.ReleaseObject(string);
  EXPECT_EQ(context.GetPoolBits(kVSTypeString), 0x1u);
  EXPECT_EQ(pointing->GetTarget(), nullptr);  // nothing points into the pool

  // A text that fits the kept buffer is written into it.
  EVSString* reused = context.NewString(u"xy", 2);
  ASSERT_EQ(reused, string);
  EXPECT_EQ(context.GetPoolBits(kVSTypeString), 0u);
  EXPECT_EQ(units(reused), u"xy");
  // units goes by length and would miss a lost terminator. The old text "some text" has an m at
  // this index, so the zero must have been written anew.
  EXPECT_EQ(reused->GetStream().GetText()[2], u'\0');
  EXPECT_EQ(reused->GetStream().GetPosition(), 0u);
  EXPECT_EQ(reused->GetOwner(), nullptr);
  EXPECT_EQ(reused->GetIndexInOwner(), 0);
  EXPECT_EQ(reused->GetResultObject(), nullptr);
  EXPECT_EQ(reused->GetReferenceList(), nullptr);

  // A buffer of more than 1024 units is not kept; a longer text than the
  // kept buffer holds still comes from the pool.
  const std::u16string long_text(3000, u'x');
  reused->GetStream() = long_text.c_str();
  context.ReleaseObject(reused);
  auto* emptied = static_cast<EVSString*>(context.AllocateObject(kVSTypeString));
  ASSERT_EQ(emptied, string);
  EXPECT_EQ(emptied->GetStream().GetLength(), 0u);
  // 3000 units exceed the 1024 that may be kept, so the string object returns to the pool but its
  // large buffer does not stay with it.
  EXPECT_LE(emptied->GetStream().GetCapacity(), 1024u);
  context.ReleaseObject(emptied);
  EVSString* grown = context.NewString(long_text.data(), static_cast<int32_t>(long_text.size()));
  ASSERT_EQ(grown, string);
  EXPECT_EQ(units(grown), long_text);
  EXPECT_EQ(grown->GetStream().GetPosition(), 0u);
  context.ReleaseObject(grown);
  // No text or a null one: an empty string.
  EVSString* empty = context.NewString(nullptr, 5);
  ASSERT_EQ(empty, string);
  EXPECT_EQ(empty->GetStream().GetLength(), 0u);
  delete empty;

  // A string of another class is deleted; the pool holds eight.
  class EDerivedString : public EVSString {
    TNL_DECLARE_CLASS("EDerivedString", EVSString)
  };
  context.ReleaseObject(new EDerivedString);
  EXPECT_EQ(context.GetPoolBits(kVSTypeString), 0u);
  for (int i = 0; i < 9; ++i) context.ReleaseObject(new EVSString(u"piece"));  // the ninth is deleted
  EXPECT_EQ(context.GetPoolBits(kVSTypeString), 0xFFu);
  // Eight results clear all eight bits, so each came from the pool; a string made afresh would
  // have left a bit set.
  for (int i = 0; i < 8; ++i) delete context.NewString(u"again", 5);
  EXPECT_EQ(context.GetPoolBits(kVSTypeString), 0u);
  delete pointing;
}

TEST_F(ValueTest, PooledNumbersComeBackZeroUnboundAndOwnerless) {
  EVSInteger owner(0);
  // An integer with a narrow mask, an owner, a result object and a
  // reference bound to it.
  auto* integer = new EVSInteger(0x7F, 0xFF);
  integer->SetOwner(&owner, 2);
  integer->SetResultObject(new EVSString(u"result"));  // deleted on release (ASan would see a leak)
  auto* pointing = new EVSReference;
  pointing->SetReference(integer, &context);
  context.ReleaseObject(integer);
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0x1u);
  EXPECT_EQ(pointing->GetTarget(), nullptr);  // nothing points into the pool
  auto* kept = static_cast<EVSInteger*>(context.AllocateObject(kVSTypeInteger));
  ASSERT_EQ(kept, integer);
  EXPECT_EQ(kept->GetValue(), 0);
  EXPECT_EQ(kept->GetMask(), 0xFF);  // the pool keeps the mask
  EXPECT_EQ(kept->GetOwner(), nullptr);
  EXPECT_EQ(kept->GetIndexInOwner(), 0);
  EXPECT_EQ(kept->GetResultObject(), nullptr);
  EXPECT_EQ(kept->GetReferenceList(), nullptr);
  // A result taken through NewInteger has the all-ones mask again: the
  // value is not cut to the old width.
  context.ReleaseObject(kept);
  // 0x1234 does not fit the mask 0xFF that the pooled object still carries. Were the mask not
  // restored before the value is stored, the result would be cut to 0x34.
  EVSInteger* result = context.NewInteger(0x1234);
  ASSERT_EQ(result, integer);
  EXPECT_EQ(result->GetMask(), EVSInteger::kAllOnes);
  EXPECT_EQ(result->GetValue(), 0x1234);
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0u);
  // An empty pool makes new numbers.
  EVSInteger* fresh = context.NewInteger(-5);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, integer);
  EXPECT_EQ(fresh->GetValue(), -5);
  EXPECT_EQ(fresh->GetMask(), EVSInteger::kAllOnes);
  delete fresh;
  delete result;

  auto* real = new EVSReal(2.5);
  real->SetOwner(&owner, 1);
  real->SetResultObject(new EVSInteger(3));
  pointing->SetReference(real, &context);
  context.ReleaseObject(real);
  EXPECT_EQ(context.GetPoolBits(kVSTypeReal), 0x1u);
  EXPECT_EQ(pointing->GetTarget(), nullptr);
  // The object is read while it sits in the pool, which shows that the reset happens on release
  // and does not wait for the next allocation. Owned objects and links are thus let go at once.
  EXPECT_EQ(real->GetValue(), 0.0);
  EXPECT_EQ(real->GetOwner(), nullptr);
  EXPECT_EQ(real->GetResultObject(), nullptr);
  EXPECT_EQ(real->GetReferenceList(), nullptr);
  EVSReal* real_result = context.NewReal(-1.25);
  ASSERT_EQ(real_result, real);
  EXPECT_EQ(real_result->GetValue(), -1.25);
  EXPECT_EQ(context.GetPoolBits(kVSTypeReal), 0u);
  delete real_result;
  delete pointing;

  // Either pool holds eight, the lowest free slot first; the ninth is
  // deleted, and a number of a derived class is never kept.
  class EDerivedReal : public EVSReal {
    TNL_DECLARE_CLASS("EDerivedReal", EVSReal)
  };
  context.ReleaseObject(new EDerivedReal);
  EXPECT_EQ(context.GetPoolBits(kVSTypeReal), 0u);
  std::vector<EVSObject*> numbers;
  // All nine exist before the first is released, so their addresses differ, and number i lands in
  // slot i.
  for (int i = 0; i < 9; ++i) numbers.push_back(new EVSInteger(i));
  for (EVSObject* number : numbers) context.ReleaseObject(number);
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0xFFu);
  for (int i = 0; i < 8; ++i) {
    EVSInteger* again = context.NewInteger(i);
    // The comparison goes before the delete and the loop stops at eight, because the ninth pointer
    // in the list names an object the full pool has already deleted.
    EXPECT_EQ(again, numbers[static_cast<size_t>(i)]);
    delete again;
  }
  EXPECT_EQ(context.GetPoolBits(kVSTypeInteger), 0u);
}

}  // namespace
}  // namespace script_test

namespace script_test {
namespace {

// Stands for the script File class, known to the casts by its name alone.
class ETestFile : public EVSInteger {
  TNL_DECLARE_CLASS("EVSFile", EVSInteger)
};

// The array cast accepts a stack and a global as well as a plain array, but not a hash, and both
// casts pass null through as null.
TEST_F(ValueTest, CastsAnswerByClassName) {
  EVSArray array;
  EVSStack stack;
  EVSGlobal global;
  EVSHash hash;
  ETestFile file;
  EXPECT_EQ(CastToEVSArray(&array), &array);
  EXPECT_EQ(CastToEVSArray(&stack), &stack);
  EXPECT_EQ(CastToEVSArray(&global), &global);
  EXPECT_EQ(CastToEVSArray(&hash), nullptr);
  EXPECT_EQ(CastToEVSArray(nullptr), nullptr);
  // Compared as bare addresses, since the cast returns a pointer to a class unrelated to
  // ETestFile. The object merely carries the name, so the result must not be used as a real file.
  EXPECT_EQ(static_cast<void*>(CastToEVSFile(&file)), static_cast<void*>(&file));
  EXPECT_EQ(CastToEVSFile(&array), nullptr);
  EXPECT_EQ(CastToEVSFile(nullptr), nullptr);
}

}  // namespace
}  // namespace script_test
