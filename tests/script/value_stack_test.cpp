#include <memory>
#include <vector>

#include "container_fixture.h"
#include "script/value_stack.h"

namespace script_test {
namespace {

using ValueStackTest = LibraryTest;

// An integer that counts the DetachFromList calls it receives.
class ECountingValue : public EVSInteger {
 public:
  explicit ECountingValue(int64_t value, int* detached) : EVSInteger(value), m_detached(detached) {}
  void DetachFromList(EVSContext* context) override {
    ++*m_detached;
    EVSInteger::DetachFromList(context);
  }

 private:
  int* m_detached;
};

int32_t Lookup(EVSStack& stack, EVSObject* key, std::string* error = nullptr) { return ResolveKey(stack, key, error); }

TEST_F(ValueStackTest, PopStopsAtTheTopNamespace) {
  EVSStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  stack.Push(new EVSInteger(1));
  stack.Push(new EVSInteger(2));
  ASSERT_EQ(Text(stack.PushNamespace(u"inner")), "<null>");
  EXPECT_EQ(stack.Pop(), nullptr);  // the namespace has no slots of its own
  EXPECT_EQ(stack.GetLength(), 2u);
  stack.Push(new EVSInteger(3));
  std::unique_ptr<EVSObject> popped(stack.Pop());
  EXPECT_EQ(IntegerOf(popped.get()), 3);
  EXPECT_EQ(popped->GetOwner(), nullptr);
  EXPECT_EQ(stack.Pop(), nullptr);
  EWideString name;
  ASSERT_EQ(Text(stack.PopNamespace(name, &context)), "<null>");
  EXPECT_EQ(std::u16string(name.GetText()), u"inner");
  popped.reset(stack.Pop());
  EXPECT_EQ(IntegerOf(popped.get()), 2);
}

TEST_F(ValueStackTest, NamesResolveWithinTheCurrentFrame) {
  EVSStack stack;
  stack.Push(new EVSInteger(100));  // below every namespace
  stack.PushNamespace(u"main");
  stack.AddNamedVariable(u"x", new EVSInteger(1));
  stack.AddNamedVariable(u"z", new EVSInteger(2));
  stack.Push(new EVSInteger(3));  // a temporary
  stack.PushNamespace(u"block");
  stack.AddNamedVariable(u"w", new EVSInteger(4));
  // slots: 0 temp, 1 x, 2 z, 3 temp, 4 w
  const std::string not_found = Ansi(u8"スタック上に変数が見つかりませんでした。");
  struct Case {
    Maker key;
    int32_t slot;  // -1: fails
    std::string error;
  } before_call[] = {
      {Str(u"x"), 1, "<null>"}, {Str(u"w"), 4, "<null>"}, {Str(u"q"), -1, not_found},
      {Int(0), 1, "<null>"},    {Int(3), 4, "<null>"},    {Real(1.0), -1, Ansi(u8"スタックに対する不正な型の指標が指定されました。")},
  };
  for (const Case& c : before_call) {
    std::string error;
    EXPECT_EQ(Lookup(stack, c.key(), &error), c.slot);
    EXPECT_EQ(error, c.error);
  }

  // A call from the block: the callee enters its namespace with parameters.
  stack.GetTopNamespace()->flags |= EVSStack::kCallBoundary;
  stack.Push(new EVSInteger(-1));  // the return address
  stack.PushNamespace(u"f");
  stack.AddNamedVariable(u"x", new EVSInteger(10));  // slot 6, after the padding
  stack.AddNamedVariable(u"y", new EVSInteger(11));
  // The innermost namespace's own call flag does not end the frame.
  stack.GetTopNamespace()->flags |= EVSStack::kCallBoundary;
  const Case in_call[] = {
      {Str(u"x"), 6, "<null>"}, {Str(u"y"), 7, "<null>"}, {Str(u"z"), -1, not_found}, {Str(u"w"), -1, not_found},
      {Int(0), 6, "<null>"},    {Int(1), 7, "<null>"},
  };
  for (const Case& c : in_call) {
    std::string error;
    EXPECT_EQ(Lookup(stack, c.key(), &error), c.slot);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(IntegerOf(stack.GetElementAt(6)), 10);

  // A namespace entered inside the callee is part of its frame (once the
  // callee's own call has returned and cleared its flag).
  stack.GetTopNamespace()->flags &= ~EVSStack::kCallBoundary;
  stack.PushNamespace(u"loop");
  stack.Push(new EVSInteger(12));
  stack.AddNamedVariable(u"i", new EVSInteger(13));
  EXPECT_EQ(Lookup(stack, new EVSString(u"i")), 9);
  EXPECT_EQ(stack.GetTopNamespace()->GetCount(), 2u);  // the temporary's slot stays unnamed
  EXPECT_EQ(stack.GetTopNamespace()->namedEnd, 2);
  EXPECT_EQ(Lookup(stack, new EVSString(u"x")), 6);

  EVSStack empty;
  std::string error;
  EXPECT_EQ(Lookup(empty, new EVSInteger(2), &error), 2);
  EXPECT_EQ(Lookup(empty, new EVSString(u"x"), &error), -1);
  EXPECT_EQ(error, not_found);
}

TEST_F(ValueStackTest, TryFrameKeepsItsVariablesWhenUnwound) {
  int detached = 0;
  EVSStack stack;
  stack.PushNamespace(u"main");
  stack.PushNamespace(u"try");
  stack.GetTopNamespace()->flags |= EVSStack::kTryFrame;
  stack.GetTopNamespace()->tryHandler = 0x40;
  stack.AddNamedVariable(u"a", new ECountingValue(1, &detached));
  stack.AddNamedVariable(u"b", new ECountingValue(2, &detached));
  for (int i = 0; i < 3; ++i) stack.Push(new ECountingValue(10 + i, &detached));
  stack.PushNamespace(u"inner");
  stack.AddNamedVariable(u"c", new ECountingValue(3, &detached));

  // The unwinding: namespaces above the try frame go, then its temporaries.
  EWideString name;
  ASSERT_EQ(Text(stack.PopNamespace(name, &context)), "<null>");
  EXPECT_EQ(detached, 1);
  ASSERT_EQ(Text(stack.ClearNamespaceValues(&context)), "<null>");
  EXPECT_EQ(detached, 4);
  EXPECT_EQ(Contents(stack), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(stack.GetNamespaceCount(), 2u);
  EXPECT_EQ(Lookup(stack, new EVSString(u"b")), 1);

  // Clearing everything deletes without detaching.
  stack.ClearAll();
  EXPECT_EQ(detached, 4);
  EXPECT_EQ(stack.GetLength(), 0u);
  EXPECT_EQ(stack.GetNamespaceCount(), 0u);
}

TEST_F(ValueStackTest, LeavingANamespaceUnbindsReferencesToItsValues) {
  EVSStack stack;
  context.SetStorageRoot(EVSReference::kStorageStack, &stack);
  stack.PushNamespace(u"main");
  stack.AddNamedVariable(u"kept", new EVSInteger(1));
  stack.PushNamespace(u"block");
  stack.AddNamedVariable(u"local", new EVSInteger(2));
  EVSReference to_kept;
  to_kept.SetReference(stack.GetAt(0), &context);
  EVSReference to_local;
  to_local.SetReference(stack.GetAt(1), &context);
  ASSERT_EQ(Text(to_local.ComputeStoragePath(&context)), "<null>");
  EXPECT_EQ(to_local.GetStorageKind(), EVSReference::kStorageStack);
  EXPECT_EQ(PathOf(to_local), (std::vector<int32_t>{1}));
  EWideString name;
  stack.PopNamespace(name, &context);
  EXPECT_EQ(to_local.GetTarget(), nullptr);
  EXPECT_EQ(IntegerOf(to_kept.GetTarget()), 1);
  context.SetStorageRoot(EVSReference::kStorageStack, nullptr);
}

TEST_F(ValueStackTest, ErrorsAndRefusedOperations) {
  EVSStack stack;
  EWideString name;
  EXPECT_EQ(Text(stack.AddNamedVariable(u"x", nullptr)), Ansi(u8"スタック上に名前空間が存在しません。"));
  EXPECT_EQ(Text(stack.PopNamespace(name, &context)), Ansi(u8"解放する名前空間が存在しません。"));
  EXPECT_EQ(Text(stack.ClearNamespaceValues(&context)), Ansi(u8"名前空間が存在しません。"));
  EVSInteger operand(1);
  int32_t result = 0;
  int32_t index = 0;
  EVSArgumentArray arguments;
  const std::string call_error = Ansi(u8"定義されていない関数の呼び出しです。");
  EXPECT_EQ(Text(stack.Move(&context, &operand)), Ansi(u8"定義されていない代入操作です。"));
  EXPECT_EQ(Text(stack.UnaryOperate(&context, 0)), Ansi(u8"定義されていない単項演算子です。"));
  EXPECT_EQ(Text(stack.Operate(&context, 0, &operand)), Ansi(u8"定義されていない演算操作です。"));
  EXPECT_EQ(Text(stack.Compare(&context, &result, 1, &operand)), Ansi(u8"定義されていない比較操作です。"));
  EXPECT_EQ(Text(stack.GetMemberFunction(&context, &index, u"GetLength")), call_error);
  EXPECT_EQ(Text(stack.CallMemberFunction(&context, 0, arguments)), call_error);
  EXPECT_EQ(context.GetStackCount(), 0u);
}

TEST_F(ValueStackTest, DuplicateIsAnArrayAndClassNames) {
  EVSStack stack;
  stack.PushNamespace(u"main");
  stack.AddNamedVariable(u"x", new EVSInteger(5));
  std::unique_ptr<EVSObject> copy(stack.Duplicate());
  ASSERT_STREQ(copy->GetClassName(), "EVSArray");
  EXPECT_EQ(Contents(*static_cast<EVSArray*>(copy.get())), (std::vector<int64_t>{5}));
  EXPECT_NE(static_cast<EVSArray*>(copy.get())->GetAt(0), stack.GetAt(0));
  EXPECT_EQ(std::u16string(stack.GetTypeName()), u"Stack");
  EXPECT_EQ(stack.GetTypeCode(), kVSTypeArray);
  for (const char* name : {"EVSStack", "EVSArray", "EVSObject"}) {
    EXPECT_TRUE(stack.IsKindOf(name)) << name;
    EXPECT_EQ(stack.DynamicCast(name), static_cast<void*>(&stack)) << name;
  }
  EXPECT_FALSE(stack.IsKindOf("EVSGlobal"));
}

// The names a namespace shows, as text ("-" for an unnamed slot), with the
// sorted order and the lookups: what a table built by Add alone gives.
std::string NameTableText(const EVSStrTagArray& names, const std::vector<std::u16string>& asked) {
  std::string text;
  for (uint32_t i = 0; i < names.GetCount(); ++i) {
    const EWideString* tag = names.GetAt(i);
    text += tag != nullptr ? "'" + std::string(EString(tag->GetText()).GetText()) + "' " : "- ";
  }
  text += "| sorted";
  for (uint32_t i = 0; i < names.GetSortedCount(); ++i) text += " " + std::to_string(names.GetSortedPosition(i));
  text += " | found";
  for (const std::u16string& name : asked) text += " " + std::to_string(names.Find(name.c_str()));
  return text;
}

TEST_F(ValueStackTest, SharedNameTablesMatchTablesBuiltByAdd) {
  // Each step: a name, or "-" for an unnamed slot pushed before the next
  // name. The sequences share prefixes, diverge, repeat a name, name
  // "this" (first, later, twice), use the empty name, and run past what
  // the stack shares. The next name after a table it was last extended by
  // may differ only past its first unit, be longer, or follow an unnamed
  // slot: none of them takes the table the last one did.
  std::vector<std::vector<std::u16string>> sequences = {
      {u"n"},
      {u"n", u"a"},
      {u"n", u"b"},
      {u"n", u"ab"},
      {u"n", u"ac"},
      {u"n", u"ab"},
      {u"n", u"-", u"ab"},
      {u"n", u"ab"},
      {u"this", u"n"},
      {u"n", u"this"},
      {u"x", u"x", u"x"},
      {u"-", u"i", u"-", u"-", u"j"},
      {u"i", u"j", u"-"},
      {u""},
      {u"this", u"x", u"this", u"", u"a"},
      {},
  };
  std::vector<std::u16string> longest;
  for (int i = 0; i < 40; ++i) longest.push_back(i % 7 == 3 ? u"-" : u"v" + std::u16string(1, u'a' + i % 26));
  sequences.push_back(longest);
  // Enough different sequences to use up the shared tables: the later ones
  // keep their own.
  for (int i = 0; i < 2100; ++i) sequences.push_back({u"p", u"q" + std::u16string(EWideString(i, 0).GetText())});
  const std::vector<std::u16string> asked = {u"n", u"a", u"b", u"x", u"i", u"j", u"", u"this", u"missing", u"q7"};

  EVSStack stack;
  stack.PushNamespace(u"main");
  stack.AddNamedVariable(u"outer", new EVSInteger(-1));
  // Twice over: the second round meets the tables the first one made.
  for (int round = 0; round < 2; ++round) {
    for (size_t s = 0; s < sequences.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "round " << round << " sequence " << s);
      EVSStrTagArray plain;
      const uint32_t base = stack.GetLength();
      stack.PushNamespace(u"f");
      // Checked after every name: each table on the way is one a function
      // may stop at.
      for (const std::u16string& step : sequences[s]) {
        if (step == u"-") {
          stack.Push(new EVSInteger(0));
          continue;
        }
        while (plain.GetCount() < stack.GetLength() - base) plain.Add(nullptr);
        plain.Add(new EWideString(step.c_str()));
        ASSERT_EQ(Text(stack.AddNamedVariable(step.c_str(), new EVSInteger(1))), "<null>");
        const EVSStack::ENamespace* space = stack.GetTopNamespace();
        ASSERT_EQ(NameTableText(space->GetNames(), asked), NameTableText(plain, asked));
        EXPECT_EQ(space->FindThis(), plain.Find(u"this"));
        for (const std::u16string& name : asked) {
          int32_t slot = -1;
          const char* error = stack.FindVariable(&slot, name.c_str());
          const int32_t position = plain.Find(name.c_str());
          EXPECT_EQ(error == nullptr, position >= 0);
          if (position >= 0) {
            EXPECT_EQ(slot, static_cast<int32_t>(base) + position);
          }
        }
      }
      ASSERT_EQ(Text(stack.PopNamespace(&context)), "<null>");
    }
  }
  // The caller's namespace is untouched by its callees' names.
  int32_t slot = -1;
  EXPECT_EQ(stack.FindVariable(&slot, u"outer"), nullptr);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(stack.GetTopNamespace()->GetCount(), 1u);
}

TEST_F(ValueStackTest, DumpAnnouncesEachNamespace) {
  EVSStack stack;
  EXPECT_EQ(DumpText(stack, context), Ansi(u8"要素数 = 0\r\n"));
  stack.PushNamespace(u"main");
  stack.AddNamedVariable(u"x", new EVSInteger(1));
  stack.Push(nullptr);
  stack.PushNamespace(u"f");
  stack.PushNamespace(u"g");
  stack.Push(new EVSInteger(2));
  stack.AddNamedVariable(u"y", new EVSInteger(3));
  stack.PushNamespace(u"never");  // begins after the last slot
  EXPECT_EQ(DumpText(stack, context), Ansi(u8"要素数 = 4\r\n名前空間 : main\r\n") +
                                          "\t[0] \"x\" = Integer : 1\r\n\t[1] = <nothing>\r\n" +
                                          Ansi(u8"名前空間 : f\r\n名前空間 : g\r\n") +
                                          "\t[2] = Integer : 2\r\n\t[3] \"y\" = Integer : 3\r\n");
}

}  // namespace
}  // namespace script_test
