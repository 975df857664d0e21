/*
 * Drives the script array by method name and number, by element references, operators and
 * assignment, through the function table for plugins, and through the object pools. A call first
 * turns the name into a number with GetMemberFunction; CallMemberFunction then gets an argument
 * list whose entry 0 is the array itself, leaves a result on the context's stack and returns an
 * error as text. Much of the checking concerns ownership: whether an object ends up with the
 * array, a reference or the caller, and what happens to references when elements move.
 */
#include <memory>
#include <optional>
#include <vector>

#include "container_fixture.h"
#include "script/global.h"
#include "script/hash.h"
#include "script/value_stack.h"

namespace script_test {
namespace {

using ArrayTest = LibraryTest;
using Values = std::vector<int64_t>;

TEST_F(ArrayTest, MethodsThroughTheMethodIndex) {
  const std::string count_error = Ansi(u8"関数の引数の数が一致しません。");
  // Arguments are made only when a case runs, so each case gets objects of its own.
  const Maker two_more = [] { return MakeArray({1, 2}); };
  const Maker nothing = [] { return nullptr; };
  // Out-of-range arguments are treated differently by method. Swap reports an error. Insert moves
  // a negative index to 0 and fills the gap before a large one with holes: index 5 in three
  // elements gives holes at 3 and 4. Remove cuts its count at the end, so (1, 9) leaves only the
  // 10, and does nothing from index 7. IsEmpty answers -1 for true, which includes an index
  // outside the array.
  struct Case {
    const char16_t* name;
    std::vector<Maker> arguments;
    std::optional<int64_t> result;  // an Integer result; none: no result
    Values contents;                // of [10, 20, 30] afterwards
    std::string error;              // empty: success
  } cases[] = {
      {u"GetLength", {}, 3, {10, 20, 30}, ""},
      {u"GetLength", {Int(1)}, {}, {10, 20, 30}, count_error},
      {u"IsEmpty", {Int(1)}, 0, {10, 20, 30}, ""},
      {u"IsEmpty", {Int(3)}, -1, {10, 20, 30}, ""},
      {u"IsEmpty", {Int(-1)}, -1, {10, 20, 30}, ""},
      {u"Find", {Int(20)}, 1, {10, 20, 30}, ""},
      {u"Find", {Int(20), Int(2)}, -1, {10, 20, 30}, ""},
      {u"Find", {Int(99)}, -1, {10, 20, 30}, ""},
      {u"Find", {nothing}, -1, {10, 20, 30}, ""},
      {u"Swap", {Int(0), Int(2)}, 0, {30, 20, 10}, ""},
      {u"Swap", {Int(0), Int(3)}, {}, {10, 20, 30}, Ansi(u8"Array 型の指標が範囲外です。")},
      {u"Swap", {Int(-1), Int(0)}, {}, {10, 20, 30}, Ansi(u8"Array 型の指標が範囲外です。")},
      {u"Swap", {Int(1)}, {}, {10, 20, 30}, count_error},
      {u"Push", {Int(40)}, 3, {10, 20, 30, 40}, ""},
      {u"Push", {nothing}, {}, {10, 20, 30}, Ansi(u8"第1引数が指定されていません。")},
      {u"Insert", {Int(1), Int(15)}, 0, {10, 15, 20, 30}, ""},
      {u"Insert", {Int(-5), Int(5)}, 0, {5, 10, 20, 30}, ""},
      {u"Insert", {Int(5), Int(7)}, 0, {10, 20, 30, kHole, kHole, 7}, ""},
      {u"Insert", {Int(1), nothing}, {}, {10, 20, 30}, Ansi(u8"第2引数が指定されていません。")},
      {u"Remove", {}, 0, {}, ""},
      {u"Remove", {Int(1)}, 0, {10}, ""},
      {u"Remove", {Int(0), Int(2)}, 0, {30}, ""},
      {u"Remove", {Int(-3), Int(1)}, 0, {20, 30}, ""},
      {u"Remove", {Int(1), Int(9)}, 0, {10}, ""},
      {u"Remove", {Int(7)}, 0, {10, 20, 30}, ""},
      {u"Detach", {Int(1)}, 20, {10, 30}, ""},
      {u"Merge", {two_more}, 0, {10, 20, 30, 1, 2}, ""},
      {u"Merge", {Int(5)}, {}, {10, 20, 30}, Ansi(u8"引数が指定されていません。")},
  };
  for (const Case& c : cases) {
    std::unique_ptr<EVSArray> array(MakeArray({10, 20, 30}));
    EVSArgumentArray arguments;
    arguments.Add(array.get());
    for (const Maker& make : c.arguments) arguments.Add(make());
    int32_t index = -1;
    ASSERT_EQ(Text(array->GetMemberFunction(&context, &index, c.name)), "<null>");
    // A method may push no result, so only growth of the stack shows that there is one to pop.
    const uint32_t before = context.GetStackCount();
    const std::string error = Text(array->CallMemberFunction(&context, index, arguments));
    // The unique_ptr owns the array, so it has to leave the list before the list is destroyed.
    arguments.RemoveAt(0);
    std::unique_ptr<EVSObject> result(context.GetStackCount() > before ? context.PopStack() : nullptr);
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(error, c.error.empty() ? "<null>" : c.error);
    if (c.result) {
      EXPECT_EQ(IntegerOf(result.get()), *c.result);
    } else {
      EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(Contents(*array), c.contents);
  }
}

TEST_F(ArrayTest, UnknownMethodsAndNumbers) {
  EVSArray array;
  int32_t index = -1;
  // Method names are matched with case: GetLength exists, getlength does not.
  EXPECT_EQ(Text(array.GetMemberFunction(&context, &index, u"getlength")),
            Ansi(u8"定義されていない関数を呼び出しています。"));
  EVSArgumentArray arguments;
  arguments.Add(&array);
  for (int32_t number : {-1, 10}) {
    EXPECT_EQ(Text(array.CallMemberFunction(&context, number, arguments)), Ansi(u8"不正な関数を呼び出そうとしました。"));
  }
  arguments.RemoveAt(0);
  EXPECT_EQ(context.GetStackCount(), 0u);
}

TEST_F(ArrayTest, ElementAccessGrowsAndChecksItsKey) {
  EVSArray array;
  // Assigning through a reference waiting for element 5 of an empty array.
  EVSReference element;
  // The element does not exist yet. The assignment stores the value at index 5, leaves 0 to 4 as
  // holes, and binds the reference to the new element.
  element.SetPendingElement(&array, 5);
  ASSERT_EQ(Text(element.Move(&context, new EVSInteger(7))), "<null>");
  EXPECT_EQ(Contents(array), (Values{kHole, kHole, kHole, kHole, kHole, 7}));
  EXPECT_EQ(element.GetTarget(), array.GetAt(5));
  EXPECT_EQ(IntegerOf(CallMethod(context, &array, u"IsEmpty", {new EVSInteger(2)}).result), -1);
  EXPECT_EQ(IntegerOf(CallMethod(context, &array, u"GetLength").result), 6);
  while (context.GetStackCount() != 0) delete context.PopStack();

  EVSInteger stored(1);
  EXPECT_EQ(array.SetElementAt(-1, &stored), nullptr);
  EXPECT_EQ(array.GetLength(), 6u);
  EXPECT_EQ(array.GetElementAt(-1), nullptr);
  EXPECT_EQ(array.GetElementAt(6), nullptr);

  const std::string key_error = Ansi(u8"Array 型の指標は整数型でなければなりません。");
  // -9 marks an index the call left alone, as it must on error. Only the low 32 bits of a key
  // count: 0x100000002 gives 2. The check is on the type, so the real 1.0 and the string "1" are
  // refused though both look like an index.
  struct Case {
    Maker key;
    std::string error;
    int32_t index;
  } cases[] = {
      {Int(3), "<null>", 3},
      {Int(0x100000002LL), "<null>", 2},
      {Real(1.0), key_error, -9},
      {Str(u"1"), key_error, -9},
      {[] {
         // A reference is refused even when it holds an Integer: the key must already be the plain
         // value.
         auto* reference = new EVSReference;
         reference->Move(nullptr, new EVSInteger(1));
         return reference;
       },
       key_error, -9},
  };
  for (const Case& c : cases) {
    std::unique_ptr<EVSObject> key(c.key());
    int32_t index = -9;
    EXPECT_EQ(Text(array.GetElementReference(&index, key.get())), c.error);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(ArrayTest, OperatorsAndAssignment) {
  EVSArray array;
  ASSERT_EQ(Text(array.Operate(&context, kVSOperatorAdd, new EVSInteger(4))), "<null>");
  // The reference points at a local object, which the array must not take over; hence it appends a
  // copy.
  EVSInteger target(8);
  auto* reference = new EVSReference;
  reference->SetReference(&target, &context);
  ASSERT_EQ(Text(array.Operate(&context, kVSOperatorAdd, reference)), "<null>");
  EXPECT_EQ(Contents(array), (Values{4, 8}));
  EXPECT_NE(array.GetAt(1), &target);  // a copy of the reference's target
  EXPECT_EQ(target.GetReferenceList(), nullptr);  // the reference went to the pool unbound

  // The refused calls below leave their operand with the caller, so one local object serves for
  // both the operator and the assignment.
  EVSInteger operand(1);
  EXPECT_EQ(Text(array.Operate(&context, kVSOperatorSubtract, &operand)), Ansi(u8"定義されていない Array 型の演算です。"));
  EXPECT_EQ(Text(array.UnaryOperate(&context, kVSUnaryMinus)), Ansi(u8"定義されていない Array 型の単項演算子です。"));
  int32_t result = 5;
  EXPECT_EQ(Text(array.Compare(&context, &result, kVSCompareEqual, &array)),
            Ansi(u8"定義されていない Array 型の比較演算です。"));
  EXPECT_EQ(Text(array.Move(&context, nullptr)), Ansi(u8"代入元オブジェクトが存在しません。"));
  EXPECT_EQ(Text(array.Move(&context, &operand)), Ansi(u8"定義されていない Array 型への変換です。"));
  EXPECT_EQ(Contents(array), (Values{4, 8}));

  ASSERT_EQ(Text(array.Move(&context, MakeArray({1, kHole, 3}))), "<null>");
  EXPECT_EQ(Contents(array), (Values{1, kHole, 3}));

  // The source inside the target: a = a[0] copies before anything is
  // deleted.
  EVSArray outer;
  outer.Append(MakeArray({5, 6}));
  outer.Append(new EVSInteger(7));
  auto* inner = new EVSReference;
  inner->SetReference(outer.GetAt(0), &context);
  ASSERT_EQ(Text(outer.Move(&context, inner)), "<null>");
  EXPECT_EQ(Contents(outer), (Values{5, 6}));
  auto* itself = new EVSReference;
  itself->SetReference(&outer, &context);
  ASSERT_EQ(Text(outer.Move(&context, itself)), "<null>");  // self-assignment keeps the elements
  EXPECT_EQ(Contents(outer), (Values{5, 6}));

  std::unique_ptr<EVSObject> copy(array.Duplicate());
  ASSERT_STREQ(copy->GetClassName(), "EVSArray");
  EXPECT_EQ(Contents(*static_cast<EVSArray*>(copy.get())), (Values{1, kHole, 3}));
  EXPECT_NE(static_cast<EVSArray*>(copy.get())->GetAt(0), array.GetAt(0));
}

TEST_F(ArrayTest, FindSkipsElementsThatCannotCompare) {
  EVSArray array;
  // The string stands first, so a result of 1 shows that it was passed over, neither matched with
  // 3 nor ending the search with an error.
  array.Append(new EVSString(u"3"));
  array.Append(new EVSInteger(3));
  EXPECT_EQ(IntegerOf(CallMethod(context, &array, u"Find", {new EVSInteger(3)}).result), 1);
  delete context.PopStack();
}

TEST_F(ArrayTest, PushPopDetachOwnership) {
  EVSArray array;
  // A reference argument appends a copy of its value.
  EVSInteger target(5);
  auto* reference = new EVSReference;
  reference->SetReference(&target, &context);
  CallResult push = CallMethod(context, &array, u"Push", {reference});
  // Push returns the index of the new element, here 0 in an array that was empty.
  EXPECT_EQ(IntegerOf(push.result), 0);
  delete push.result;
  ASSERT_NE(array.GetAt(0), nullptr);
  EXPECT_NE(array.GetAt(0), &target);
  EXPECT_EQ(array.GetAt(0)->GetOwner(), &array);

  // Pop hands the value to the reference it pushes: the value dies with it.
  CallResult pop = CallMethod(context, &array, u"Pop");
  ASSERT_EQ(pop.error, "<null>");
  ASSERT_NE(pop.result, nullptr);
  ASSERT_EQ(pop.result->GetTypeCode(), kVSTypeReference);
  auto* popped = static_cast<EVSReference*>(pop.result);
  EXPECT_EQ(IntegerOf(popped->GetTarget()), 5);
  EXPECT_EQ(popped->GetOwnedObject(), popped->GetTarget());
  EXPECT_EQ(array.GetLength(), 0u);
  delete pop.result;

  CallResult empty_pop = CallMethod(context, &array, u"Pop");
  ASSERT_NE(empty_pop.result, nullptr);
  ASSERT_EQ(empty_pop.result->GetTypeCode(), kVSTypeReference);
  EXPECT_EQ(static_cast<EVSReference*>(empty_pop.result)->GetTarget(), nullptr);
  delete empty_pop.result;

  // Detaching a hole gives an unbound reference and closes the gap.
  array.SetElementAt(2, new EVSInteger(9));
  // SetElementAt(2) made the array hole, hole, 9; taking out index 1 moves the 9 from 2 to 1,
  // where the next Detach finds it.
  CallResult detached = CallMethod(context, &array, u"Detach", {new EVSInteger(1)});
  ASSERT_NE(detached.result, nullptr);
  ASSERT_EQ(detached.result->GetTypeCode(), kVSTypeReference);
  EXPECT_EQ(static_cast<EVSReference*>(detached.result)->GetTarget(), nullptr);
  EXPECT_EQ(Contents(array), (Values{kHole, 9}));
  delete detached.result;
  CallResult value = CallMethod(context, &array, u"Detach", {new EVSInteger(1)});
  EXPECT_EQ(IntegerOf(value.result), 9);
  EXPECT_EQ(value.result->GetOwner(), nullptr);
  delete value.result;
  EXPECT_EQ(Contents(array), (Values{kHole}));
}

TEST_F(ArrayTest, ReferencesFollowElementsAsTheyMove) {
  EVSGlobal globals;
  // Makes globals the root for storage paths. A path then starts with the global's index, 0 for
  // list, followed by the index in the array.
  context.SetStorageRoot(EVSReference::kStorageGlobal, &globals);
  globals.AddGlobal(u"list", MakeArray({10, 20, 30}));
  auto* array = static_cast<EVSArray*>(globals.GetAt(0));
  EVSObject* thirty = array->GetAt(2);
  EVSReference reference;
  reference.SetReference(thirty, &context);

  // The steps build on each other. 30 starts at index 2; Insert puts 5 in front and moves it to 3;
  // Swap gives 30, 10, 20, 5; Remove takes the 10; Push adds 40 at the end. The last Remove
  // deletes the 30 itself, which unbinds the reference.
  struct Step {
    const char16_t* method;
    std::vector<Maker> arguments;
    std::vector<int32_t> path;  // empty: the reference is unbound
  } steps[] = {
      {u"Insert", {Int(0), Int(5)}, {0, 3}},
      {u"Swap", {Int(3), Int(0)}, {0, 0}},
      {u"Remove", {Int(1), Int(1)}, {0, 0}},
      {u"Push", {Int(40)}, {0, 0}},
      {u"Remove", {Int(0), Int(1)}, {}},
  };
  for (const Step& step : steps) {
    std::vector<EVSObject*> arguments;
    for (const Maker& make : step.arguments) arguments.push_back(make());
    EVSArgumentArray list;
    list.Add(array);
    for (EVSObject* argument : arguments) list.Add(argument);
    int32_t index = -1;
    ASSERT_EQ(Text(array->GetMemberFunction(&context, &index, step.method)), "<null>");
    ASSERT_EQ(Text(array->CallMemberFunction(&context, index, list)), "<null>");
    list.RemoveAt(0);
    // Each of these methods pushed a result that nothing here looks at; left alone, it would pile
    // up on the stack.
    delete context.PopStack();
    if (step.path.empty()) {
      EXPECT_EQ(reference.GetTarget(), nullptr);
      continue;
    }
    // The reference is bound to the object, not to an index, so the target stays the same pointer
    // while the computed path changes.
    ASSERT_EQ(reference.GetTarget(), thirty);
    ASSERT_EQ(Text(reference.ComputeStoragePath(&context)), "<null>");
    EXPECT_EQ(reference.GetStorageKind(), EVSReference::kStorageGlobal);
    EXPECT_EQ(PathOf(reference), step.path);
  }
  // globals is destroyed at the end of this test while the fixture's context lives on, so the root
  // must not keep pointing at it.
  context.SetStorageRoot(EVSReference::kStorageGlobal, nullptr);
}

TEST_F(ArrayTest, DumpAndClassNames) {
  std::unique_ptr<EVSArray> array(MakeArray({1, kHole, 2}));
  // The count covers the hole, but the hole gets no line of its own: [1] is missing between [0]
  // and [2].
  EXPECT_EQ(DumpText(*array, context), Ansi(u8"要素数 = 3\r\n") + "\t[0] = Integer : 1\r\n\t[2] = Integer : 2");
  array->SetElementAt(1, MakeArray({7}));
  // The depth argument 1 puts one more tab before each element line, and a nested array goes one
  // deeper still: two tabs outside, three inside.
  EXPECT_EQ(DumpText(*array, context, 1), Ansi(u8"要素数 = 3\r\n") + "\t\t[0] = Integer : 1\r\n\t\t[1] = Array : " +
                                               Ansi(u8"要素数 = 1\r\n") + "\t\t\t[0] = Integer : 7\r\n" +
                                               "\t\t[2] = Integer : 2");
  EXPECT_STREQ(array->GetClassName(), "EVSArray");
  EXPECT_EQ(std::u16string(array->GetTypeName()), u"Array");
  EXPECT_TRUE(array->IsKindOf("EVSObject"));
  EXPECT_FALSE(array->IsKindOf("EVSStack"));
}

TEST_F(ArrayTest, PluginInterface) {
  std::unique_ptr<EVSArray> array(MakeArray({1, kHole, 3}));
  EXPECT_EQ(array->QueryInterface(u"evs_array_interface"), nullptr);  // compared exactly
  auto* table = static_cast<EVSArray::EVS_ARRAY_INTERFACE*>(array->QueryInterface(u"EVS_ARRAY_INTERFACE"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetLength(table), 3);
  // True is 1 in this table, while the script method of the same name answers -1.
  EXPECT_EQ(table->IsEmpty(table, 1), 1);
  EXPECT_EQ(table->IsEmpty(table, 0), 0);
  EXPECT_EQ(table->IsEmpty(table, -1), 1);
  table->Swap(table, 0, 7);  // a bad index changes nothing
  EXPECT_EQ(Contents(*array), (Values{1, kHole, 3}));
  table->Swap(table, 0, 2);
  EXPECT_EQ(Contents(*array), (Values{3, kHole, 1}));
  auto* inserted = new EVSInteger(8);
  table->Insert(table, 1, script::TableOfValue(inserted));
  EXPECT_EQ(array->GetAt(1), inserted);
  EXPECT_EQ(table->Detach(table, 9), nullptr);
  EXPECT_EQ(table->Detach(table, -1), nullptr);
  // Detach passes ownership to the caller, so the value goes into a unique_ptr; 8, a hole and 1
  // remain.
  EVS_OBJECT* detached = table->Detach(table, 0);
  std::unique_ptr<EVSObject> value(script::ValueOfTable(detached));
  EXPECT_EQ(IntegerOf(value.get()), 3);
  // A count of -1 removes everything up to the end.
  table->Remove(table, 1, -1);
  EXPECT_EQ(Contents(*array), (Values{8}));
}

TEST_F(ArrayTest, PoolsRecycleOnlyTheirOwnClass) {
  // A stack and a global space share type code 2 with arrays but never
  // come back out of the array pool.
  for (EVSObject* value : std::initializer_list<EVSObject*>{new EVSGlobal, new EVSStack}) {
    context.ReleaseObject(value);
    EXPECT_EQ(context.GetPoolBits(kVSTypeArray), 0u) << value;
  }
  EVSArray* array = MakeArray({1, 2});
  EVSInteger target(3);
  context.ReleaseObject(array);
  EXPECT_EQ(context.GetPoolBits(kVSTypeArray), 1u);
  EVSObject* reused = context.AllocateObject(kVSTypeArray);
  EXPECT_EQ(reused, array);
  ASSERT_STREQ(reused->GetClassName(), "EVSArray");
  EXPECT_EQ(static_cast<EVSArray*>(reused)->GetLength(), 0u);
  // Deleted instead of released, so the pool stays empty and the next allocation has to make a new
  // object.
  delete reused;
  std::unique_ptr<EVSObject> fresh(context.AllocateObject(kVSTypeArray));
  ASSERT_STREQ(fresh->GetClassName(), "EVSArray");

  auto* hash = new EVSHash;
  hash->SetInteger(u"a", 1);
  hash->SetDefaultElement(new EVSInteger(2));
  // Releasing must clear both the entries and the default element, or the next user of the pooled
  // hash would see them.
  context.ReleaseObject(hash);
  EXPECT_EQ(context.GetPoolBits(kVSTypeHash), 1u);
  std::unique_ptr<EVSObject> again(context.AllocateObject(kVSTypeHash));
  ASSERT_EQ(again.get(), hash);
  EXPECT_EQ(hash->GetLength(), 0u);
  EXPECT_EQ(hash->GetDefaultElement(), nullptr);
}

}  // namespace
}  // namespace script_test
