/*
 * Checks the script language's function value, which holds a code address and a name and may carry
 * either, both or neither. Assigning a text stores the name and looks it up in the context's
 * execution image, while setting an address drops the name. An address of -1 means no code was
 * found. The fixture with an image covers the lookups; the other tests assign names that stay
 * unresolved, and they cover copying, refused operations, dumping, the saved record and reuse
 * through the pool. Move takes over the operand it accepts, so operands are made with new and not
 * deleted afterwards.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "script/array.h"
#include "script/function.h"
#include "script/hash.h"
#include "script/image.h"
#include "value_fixture.h"

namespace script_test {
namespace {

using FunctionTest = LibraryTest;

// The bytes are copied out by their size before the local buffer, which the view points into, is
// destroyed.
std::string Dump(EVSObject& value) {
  EStreamBuffer buffer;
  EXPECT_EQ(value.DumpObject(buffer, 0, nullptr), 0);
  const EStreamBuffer::View view = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(view.pointer), view.size);
}

std::u16string NameOf(const EVSFunction& function) {
  return std::u16string(function.GetFunctionName().GetText(), function.GetFunctionName().GetLength());
}

// An image whose code holds three functions, for name lookups.
class FunctionImageTest : public LibraryTest {
 protected:
  // The addresses 0, 7 and 12 lie inside the 16 code bytes, and the assignment cases below expect
  // exactly these numbers. Only "Draw@Sprite" is registered, so plain "Draw" can serve as a name
  // that is not found.
  void SetUp() override {
    LibraryTest::SetUp();
    const uint8_t code[16] = {9, 1, 9, 1, 9, 1, 9, 1, 9, 1, 9, 1, 9, 1, 9, 1};
    ASSERT_TRUE(image.WriteCode(code, sizeof code));
    image.CommitCode();
    ASSERT_EQ(image.AddFunction(u"main", 0), nullptr);
    ASSERT_EQ(image.AddFunction(u"keep", 7), nullptr);
    ASSERT_EQ(image.AddFunction(u"Draw@Sprite", 12), nullptr);
    context.SetExecutionImage(&image);
  }
  // The context keeps a plain pointer to the image member, so it is withdrawn here, before the
  // fixture and its image are destroyed.
  void TearDown() override {
    context.SetExecutionImage(nullptr);
    LibraryTest::TearDown();
  }
  EVSExecutionImage image;
};

TEST_F(FunctionTest, NewValueAndItsClass) {
  EVSFunction function;
  EXPECT_EQ(function.GetTypeCode(), kVSTypeFunction);
  EXPECT_EQ(function.GetEntryAddress(), -1);
  EXPECT_EQ(NameOf(function), u"");
  EXPECT_EQ(std::u16string(function.GetTypeName()), u"Function");
  EXPECT_EQ(std::string(function.GetClassName()), "EVSFunction");
  EXPECT_EQ(function.IsKindOf("EVSFunction"), 1);
  EXPECT_EQ(function.IsKindOf("EVSObject"), 1);
  EXPECT_EQ(function.IsKindOf("EVSInteger"), 0);
  // DynamicCast gives an untyped pointer, so the expected value is first converted to the base
  // class; comparing with the address of the derived object would rely on both being equal.
  EXPECT_EQ(function.DynamicCast("EVSObject"), static_cast<void*>(static_cast<EVSObject*>(&function)));
  EXPECT_EQ(function.DynamicCast("EVSString"), nullptr);
  // Type names are compared with their case: "Function" matches and "function" does not.
  EXPECT_EQ(function.IsTypeOf(u"Function"), &function);
  EXPECT_EQ(function.IsTypeOf(u"function"), nullptr);
  EXPECT_EQ(function.QueryInterface(u"evsobject"), &function);
}

// Each case assigns one kind of source to a value that starts as "keep" at address 7. An integer
// sets the address and clears the name: 0x100000010 loses its upper half and becomes 0x10. A text
// sets the name and takes the address from the image, or -1. A function hands over both fields,
// and a reference is followed to its target.
TEST_F(FunctionImageTest, AssignmentBySourceType) {
  EVSFunction with_address;
  with_address.SetAddress(40);
  EVSFunction with_name;
  ASSERT_EQ(with_name.Move(&context, new EVSString(u"Draw")), nullptr);
  EVSInteger target(99);

  struct Case {
    const char* what;
    // A maker instead of a ready object, because Move consumes its operand.
    std::function<EVSObject*()> source;
    bool use_image;
    int32_t address;
    std::u16string name;
  } cases[] = {
      {"integer: its low 32 bits", Int(0x100000010LL), true, 0x10, u""},
      {"negative integer", Int(-5), true, -5, u""},
      {"name of a function of the image", Str(u"main"), true, 0, u"main"},
      {"name with a mark", Str(u"Draw@Sprite"), true, 12, u"Draw@Sprite"},
      {"name the image lacks", Str(u"Draw"), true, -1, u"Draw"},
      {"name without an image", Str(u"main"), false, -1, u"main"},
      {"function with an address", [&] { return with_address.Duplicate(); }, true, 40, u""},
      {"function with a name", [&] { return with_name.Duplicate(); }, true, -1, u"Draw"},
      {"reference to an integer",
       [&] {
         auto* reference = new EVSReference;
         reference->SetReference(&target, nullptr);
         return static_cast<EVSObject*>(reference);
       },
       true, 99, u""},
      // Values of other types change nothing and are no error.
      {"real", Real(2.5), true, 7, u"keep"},
      {"array", [] { return new EVSArray; }, true, 7, u"keep"},
      {"hash", [] { return new EVSHash; }, true, 7, u"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from a value with both a name and an address, so that every
    // field a case should change is seen to change.
    EVSFunction subject;
    // "keep" resolves to 7 only while the image is set, so this must come before the case may take
    // the image away.
    ASSERT_EQ(subject.Move(&context, new EVSString(u"keep")), nullptr);
    ASSERT_EQ(subject.GetEntryAddress(), 7);
    context.SetExecutionImage(c.use_image ? &image : nullptr);
    EVSObject* source = c.source();
    // The type code is read while the operand still belongs to the test. Emptying that type's pool
    // first means that a value found there afterwards can only be the operand.
    const int32_t pool = source->GetTypeCode();
    while (context.GetPoolBits(pool) != 0) delete context.AllocateObject(pool);
    EXPECT_EQ(Text(subject.Move(&context, source)), "<null>");
    // The source operand was consumed: it is in its pool now.
    EXPECT_EQ(context.GetPoolBits(pool), 1u);
    // Allocating takes the same object back out of the pool, so that deleting it leaves no
    // dangling pointer there.
    EXPECT_EQ(context.AllocateObject(pool), source);
    delete source;
    EXPECT_EQ(subject.GetEntryAddress(), c.address);
    EXPECT_EQ(NameOf(subject), c.name);
    // Puts the image back for the next round; after the case without an image, "keep" would
    // otherwise get -1 and stop the test.
    context.SetExecutionImage(&image);
  }

  // Without a source there is nothing to assign, and nothing is consumed.
  EVSFunction subject;
  // Address 3 must survive both failures. The unbound reference is still the test's own after the
  // refused Move, so it is deleted below.
  subject.SetAddress(3);
  auto* unbound = new EVSReference;
  EXPECT_EQ(Text(subject.Move(&context, unbound)), Ansi(u8"代入元オブジェクトが存在しません。"));
  EXPECT_EQ(Text(subject.Move(&context, nullptr)), Ansi(u8"代入元オブジェクトが存在しません。"));
  EXPECT_EQ(subject.GetEntryAddress(), 3);
  delete unbound;
}

TEST_F(FunctionTest, DuplicateAndAddress) {
  EVSFunction function;
  ASSERT_EQ(function.Move(&context, new EVSString(u"Run")), nullptr);
  // Duplicate returns a new object that the caller owns.
  std::unique_ptr<EVSObject> copy(function.Duplicate());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetTypeCode(), kVSTypeFunction);
  EXPECT_EQ(NameOf(*static_cast<EVSFunction*>(copy.get())), u"Run");
  EXPECT_EQ(static_cast<EVSFunction*>(copy.get())->GetEntryAddress(), -1);

  // SetAddress forgets the name: an address-made value has none.
  function.SetAddress(1234);
  EXPECT_EQ(function.GetEntryAddress(), 1234);
  EXPECT_EQ(NameOf(function), u"");
  // The copy is a value of its own.
  EXPECT_EQ(NameOf(*static_cast<EVSFunction*>(copy.get())), u"Run");
}

TEST_F(FunctionTest, OperationsAFunctionDoesNotHave) {
  EVSFunction function;
  int32_t index = 0;
  int32_t result = 5;
  EVSInteger other(1);
  EVSArgumentArray arguments;
  // Taken before the case table, since the calls run while the table is being filled and the loop
  // only compares their texts.
  const uint32_t stack_before = context.GetStackCount();
  struct Case {
    std::string error;
    std::string expected;
  } cases[] = {
      {Text(function.UnaryOperate(&context, kVSUnaryMinus)), Ansi(u8"定義されていない Function 型の単項演算子です。")},
      {Text(function.Operate(&context, kVSOperatorAdd, &other)), Ansi(u8"定義されていない Function 型の演算です。")},
      {Text(function.Compare(&context, &result, kVSCompareEqual, &other)),
       Ansi(u8"定義されていない Function 型の比較です。")},
      {Text(function.GetMemberFunction(&context, &index, u"Call")),
       Ansi(u8"定義されていないメンバ関数を呼び出しています。")},
      {Text(function.CallMemberFunction(&context, 0, arguments)), Ansi(u8"不正なメンバ関数を呼び出そうとしました。")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected);
  // The 5 set at the start shows that a refused comparison leaves the result variable alone.
  EXPECT_EQ(result, 5);
  // Unlike the base, a failed method call pushes nothing.
  EXPECT_EQ(context.GetStackCount(), stack_before);
  EXPECT_EQ(function.GetElementAt(0), nullptr);
  EXPECT_EQ(Text(function.CommitAllReference(&context)), "<null>");
}

// DetachFromList leaves a reference to a function bound; the destructor is what sets the
// reference's target to null, so no reference is left pointing at freed memory.
TEST_F(FunctionTest, ReferencesStayUntilTheValueDies) {
  auto* function = new EVSFunction;
  EVSReference reference;
  ASSERT_TRUE(reference.SetReference(function, nullptr));
  function->DetachFromList(&context);
  EXPECT_EQ(reference.GetTarget(), function);
  delete function;
  EXPECT_EQ(reference.GetTarget(), nullptr);
}

// A value is called as a member only if it has a name but no address and the kind is 2. The same
// name with kind 0 or 5 is not, nor is a value with an address or an empty one.
TEST_F(FunctionTest, CallRoute) {
  EVSFunction by_address;
  by_address.SetAddress(0);
  EVSFunction by_name;
  ASSERT_EQ(by_name.Move(&context, new EVSString(u"Draw")), nullptr);
  EVSFunction empty;
  struct Case {
    // Held by reference, so the three values must outlive the table.
    const EVSFunction& value;
    int32_t kind;
    bool member;
  } cases[] = {
      {by_name, 2, true}, {by_name, 0, false}, {by_name, 5, false},
      {by_address, 2, false}, {empty, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.IsCalledAsMember(c.kind), c.member) << c.kind;
}

TEST_F(FunctionTest, Dump) {
  EVSFunction main_function;
  ASSERT_EQ(main_function.Move(&context, new EVSString(u"main")), nullptr);
  main_function.SetAddress(0);
  // SetAddress forgets the name; a loaded record carries both.
  EMemoryFile record;
  ASSERT_EQ(record.Create(64), 0);
  // A record is the address in four bytes, the name's length in units in four bytes, low byte
  // first, then two bytes for each unit: here 0, 4 and "main", 16 bytes in all.
  const uint8_t bytes[] = {0, 0, 0, 0, 4, 0, 0, 0, 'm', 0, 'a', 0, 'i', 0, 'n', 0};
  ASSERT_EQ(record.Write(bytes, sizeof bytes), sizeof bytes);
  // Writing left the position at the end, and Load reads from the current position.
  record.Seek(0, TNL_SEEK_BEGIN);
  ASSERT_EQ(main_function.Load(record, &context), nullptr);
  EXPECT_EQ(Dump(main_function), "main(0)");

  EVSFunction draw;
  ASSERT_EQ(draw.Move(&context, new EVSString(u"Draw")), nullptr);
  EXPECT_EQ(Dump(draw), "Draw(-1)");

  EVSFunction japanese;
  ASSERT_EQ(japanese.Move(&context, new EVSString(u"開始")), nullptr);
  // The dump is narrow text, so the wide name is expected in the encoding that Ansi produces.
  EXPECT_EQ(Dump(japanese), Ansi(u8"開始(-1)"));
}

TEST_F(FunctionTest, SaveAndLoad) {
  EVSFunction function;
  ASSERT_EQ(function.Move(&context, new EVSString(u"Go")), nullptr);
  EMemoryFile file;
  ASSERT_EQ(file.Create(16), 0);
  ASSERT_EQ(function.Save(file, &context), nullptr);
  // Address -1 is four bytes of 0xFF, the count is 2, and "Go" takes four bytes: 12 in total.
  const uint8_t expected[] = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'G', 0, 'o', 0};
  ASSERT_EQ(file.GetLength(), sizeof expected);
  EXPECT_EQ(std::memcmp(file.GetData(), expected, sizeof expected), 0);

  file.Seek(0, TNL_SEEK_BEGIN);
  EVSFunction loaded;
  ASSERT_EQ(loaded.Load(file, &context), nullptr);
  EXPECT_EQ(loaded.GetEntryAddress(), -1);
  EXPECT_EQ(NameOf(loaded), u"Go");

  // Records cut anywhere, or with a name count no string can hold, fail
  // and leave the value as it was.
  const uint8_t huge_count[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x', 0};
  // The cuts fall before the address (0), inside it (3), inside the count (7), and in the middle
  // of the first and the second unit (9 and 11). In the last record the count 0xFFFFFFFF, doubled
  // to bytes, no longer fits in 32 bits.
  struct Case {
    const uint8_t* bytes;
    uint32_t size;
  } cases[] = {
      {expected, 0}, {expected, 3}, {expected, 7}, {expected, 9}, {expected, 11}, {huge_count, sizeof huge_count},
  };
  for (const Case& c : cases) {
    EMemoryFile cut;
    ASSERT_EQ(cut.Open(c.bytes, c.size), 0);
    EVSFunction subject;
    // The records hold address -1 or 1, so a Load that stored the address before it had read the
    // whole name would be seen to change this 5.
    subject.SetAddress(5);
    EXPECT_EQ(Text(subject.Load(cut, &context)), Ansi(u8"関数の読み込みに失敗しました。")) << c.size;
    EXPECT_EQ(subject.GetEntryAddress(), 5);
    EXPECT_EQ(NameOf(subject), u"");
  }
}

TEST_F(FunctionTest, PoolGivesFunctionsAndResetsThem) {
  EVSObject* value = context.AllocateObject(kVSTypeFunction);
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(std::string(value->GetClassName()), "EVSFunction");
  auto* function = static_cast<EVSFunction*>(value);
  ASSERT_EQ(function->Move(&context, new EVSString(u"Tick")), nullptr);
  function->SetAddress(8);
  ASSERT_EQ(function->Move(&context, new EVSString(u"Tick")), nullptr);
  // From here the pool owns the object. The next allocation must return the same object, with its
  // name emptied and its address at -1, so nothing of the earlier use reaches the new one.
  context.ReleaseObject(function);
  EXPECT_EQ(context.GetPoolBits(kVSTypeFunction), 1u);
  EVSObject* again = context.AllocateObject(kVSTypeFunction);
  ASSERT_EQ(again, value);
  EXPECT_EQ(static_cast<EVSFunction*>(again)->GetEntryAddress(), -1);
  EXPECT_EQ(NameOf(*static_cast<EVSFunction*>(again)), u"");
  // Given back rather than deleted, since the object came from the pool.
  context.ReleaseObject(again);
}

}  // namespace
}  // namespace script_test
