/*
 * Checks the space of global variables, an array of values whose slots can also have names.
 * AddGlobal appends a slot, and the name table leads from a name to its slot number; slots may
 * lack a name, share one or hold no value. The tests reach the space as scripts do, by method
 * index with the result on the context's stack, and also directly through element references,
 * storage paths, copies and dumps.
 */
#include <memory>
#include <vector>

#include "container_fixture.h"
#include "script/global.h"

namespace script_test {
namespace {

using GlobalTest = LibraryTest;

TEST_F(GlobalTest, NamesSlotsAndMethods) {
  EVSGlobal globals;
  // The return value 0 reports success and is not the slot number, as the later calls, which fill
  // slots 1 to 3, return 0 too.
  EXPECT_EQ(globals.AddGlobal(u"score", new EVSInteger(1)), 0);
  EXPECT_EQ(globals.AddGlobal(u"name", new EVSString(u"a")), 0);
  EXPECT_EQ(globals.AddGlobal(u"score", new EVSInteger(2)), 0);  // a second slot of the same name
  EXPECT_EQ(globals.AddGlobal(nullptr, new EVSInteger(3)), 0);
  EXPECT_EQ(globals.GetLength(), 4u);

  // GetTagName gives an empty text both for the unnamed slot 3 and for the numbers 4 and -1
  // outside the space, so a caller can't tell them apart. A null argument counts as slot 0, hence
  // "score".
  struct Case {
    const char16_t* method;
    std::vector<Maker> arguments;
    int64_t integer;   // for GetLength
    std::u16string text;  // for GetTagName
    std::string error;
  } cases[] = {
      {u"GetLength", {}, 4, u"", "<null>"},
      {u"GetTagName", {Int(1)}, 0, u"name", "<null>"},
      {u"GetTagName", {Int(3)}, 0, u"", "<null>"},
      {u"GetTagName", {Int(4)}, 0, u"", "<null>"},
      {u"GetTagName", {Int(-1)}, 0, u"", "<null>"},
      {u"GetTagName", {[] { return nullptr; }}, 0, u"score", "<null>"},
      {u"GetTagName", {}, 0, u"", Ansi(u8"関数の引数の数が一致しません。")},
  };
  for (const Case& c : cases) {
    EVSArgumentArray arguments;
    // Argument 0 is the object the method is called on; the case's own arguments follow it.
    arguments.Add(&globals);
    for (const Maker& make : c.arguments) arguments.Add(make());
    int32_t index = -1;
    ASSERT_EQ(Text(globals.GetMemberFunction(&context, &index, c.method)), "<null>");
    const uint32_t before = context.GetStackCount();
    EXPECT_EQ(Text(globals.CallMemberFunction(&context, index, arguments)), c.error);
    // The space is a local variable, so it is taken out before the argument array is destroyed.
    arguments.RemoveAt(0);
    // A result is popped only if the call pushed one. A failed call must push nothing, which
    // leaves this pointer null.
    std::unique_ptr<EVSObject> result(context.GetStackCount() > before ? context.PopStack() : nullptr);
    if (c.error != "<null>") {
      EXPECT_EQ(result, nullptr);
    } else if (std::u16string_view(c.method) == u"GetLength") {
      EXPECT_EQ(IntegerOf(result.get()), c.integer);
    } else {
      EXPECT_EQ(StringOf(result.get()), c.text);
    }
  }
  const std::string call_error = Ansi(u8"定義されていない関数の呼び出しです。");
  int32_t index = -1;
  // Method names must match exactly: other case or a trailing space is enough to fail.
  for (const char16_t* name : {u"getlength", u"Push", u"GetTagName "}) {
    EXPECT_EQ(Text(globals.GetMemberFunction(&context, &index, name)), call_error);
  }
  EVSArgumentArray arguments;
  // The bad index is reported even though the argument array is empty, so it comes ahead of a
  // complaint about the argument count.
  EXPECT_EQ(Text(globals.CallMemberFunction(&context, 2, arguments)), call_error);
}

TEST_F(GlobalTest, ElementReferences) {
  EVSGlobal globals;
  globals.AddGlobal(u"b", new EVSInteger(1));
  globals.AddGlobal(u"a", new EVSInteger(2));
  globals.AddGlobal(u"b", new EVSInteger(3));
  struct Case {
    Maker key;
    std::string error;
    // With two slots named "b", either 0 or 2 is accepted, so code must not rely on which one is
    // found. The -9 marks failures, where the slot variable has to keep its starting value.
    std::vector<int32_t> slots;  // any of them
  } cases[] = {
      {Str(u"a"), "<null>", {1}},
      {Str(u"b"), "<null>", {0, 2}},
      {Str(u"c"), Ansi(u8"指標が範囲外です。"), {-9}},
      {Int(99), "<null>", {99}},  // never refused here
      {Int(-1), "<null>", {-1}},
      {Real(1.0), Ansi(u8"定義されていないグローバル空間への要素参照です。"), {-9}},
  };
  for (const Case& c : cases) {
    // The lookup does not consume its key, so the test frees it.
    std::unique_ptr<EVSObject> key(c.key());
    int32_t slot = -9;
    EXPECT_EQ(Text(globals.GetElementReference(&slot, key.get())), c.error);
    EXPECT_NE(std::find(c.slots.begin(), c.slots.end(), slot), c.slots.end()) << slot;
  }
  // A number past the end passes the lookup above and yields null only when it is read.
  EXPECT_EQ(globals.GetElementAt(99), nullptr);

  // A reference into the space names its slot; a value stored beyond the
  // end leaves unnamed slots that later globals skip.
  context.SetStorageRoot(EVSReference::kStorageGlobal, &globals);
  // The space has slots 0 to 2, so storing at 4 also creates the empty slot 3, and "late" lands in
  // slot 5.
  globals.SetElementAt(4, new EVSInteger(5));
  globals.AddGlobal(u"late", new EVSInteger(6));
  EXPECT_EQ(globals.GetNames().Find(u"late"), 5);
  EVSReference reference;
  reference.SetReference(globals.GetAt(4), &context);
  ASSERT_EQ(Text(reference.ComputeStoragePath(&context)), "<null>");
  EXPECT_EQ(reference.GetStorageKind(), EVSReference::kStorageGlobal);
  EXPECT_EQ(PathOf(reference), (std::vector<int32_t>{4}));
  // The context holds a plain pointer to the local space, so it is cleared before the space is
  // destroyed.
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
}

TEST_F(GlobalTest, DuplicateClearAndRefusedOperations) {
  EVSGlobal globals;
  globals.AddGlobal(u"x", new EVSInteger(1));
  globals.AddGlobal(u"y", nullptr);
  std::unique_ptr<EVSObject> copy(globals.Duplicate());
  // Stops the test before the cast below if the copy has another class.
  ASSERT_STREQ(copy->GetClassName(), "EVSGlobal");
  auto* duplicate = static_cast<EVSGlobal*>(copy.get());
  // The slot without a value is copied as a hole, which keeps the slot numbers valid for the
  // copied names. The values themselves are new objects.
  EXPECT_EQ(Contents(*duplicate), (std::vector<int64_t>{1, kHole}));
  EXPECT_NE(duplicate->GetAt(0), globals.GetAt(0));
  EXPECT_EQ(duplicate->GetNames().Find(u"x"), 0);
  EXPECT_EQ(duplicate->GetNames().Find(u"y"), 1);

  EVSInteger operand(1);
  int32_t result = 0;
  EXPECT_EQ(Text(globals.Move(&context, &operand)), Ansi(u8"定義されていない代入操作です。"));
  EXPECT_EQ(Text(globals.UnaryOperate(&context, 0)), Ansi(u8"定義されていない単項演算子です。"));
  EXPECT_EQ(Text(globals.Operate(&context, 0, &operand)), Ansi(u8"定義されていない演算操作です。"));
  EXPECT_EQ(Text(globals.Compare(&context, &result, 1, &operand)), Ansi(u8"定義されていない比較操作です。"));
  EXPECT_EQ(std::u16string(globals.GetTypeName()), u"Global");
  for (const char* name : {"EVSGlobal", "EVSArray", "EVSObject"}) EXPECT_TRUE(globals.IsKindOf(name)) << name;
  EXPECT_FALSE(globals.IsKindOf("EVSStack"));

  globals.ClearAll();
  EXPECT_EQ(globals.GetLength(), 0u);
  // Names must go together with the values, or "x" would still lead to a slot that no longer
  // exists.
  EXPECT_EQ(globals.GetNames().GetCount(), 0u);
  EXPECT_EQ(globals.GetNames().Find(u"x"), -1);
}

TEST_F(GlobalTest, Dump) {
  EVSGlobal globals;
  globals.AddGlobal(u"x", new EVSInteger(1));
  globals.AddGlobal(u"y", nullptr);
  // Storing at 3 leaves slot 2 with neither name nor value. Its line therefore has no quoted name,
  // while "y" keeps its name and shows only that the value is absent.
  globals.SetElementAt(3, new EVSInteger(2));
  EXPECT_EQ(DumpText(globals, context), Ansi(u8"要素数 = 4\r\n") +
                                            "\t[0] \"x\" = Integer : 1\r\n\t[1] \"y\" = <nothing>\r\n"
                                            "\t[2] = <nothing>\r\n\t[3] = Integer : 2\r\n");
}

}  // namespace
}  // namespace script_test
