/*
 * Exercises EVSStructure, a script object that stores members by name, remembers their declaration
 * order and treats the member called "parent" as its base-class part. The first tests build
 * structures directly in C++ and check lookup, assignment, copying, dumping and saving; the later
 * ones load a small script program, so that operators on a structure run its class's own functions
 * in the virtual machine. Two numberings meet throughout: slots follow the sorted names, while
 * integer keys follow declaration order. Ownership matters as much as results: a structure owns
 * its members, and a value operand passes to the callee only when an operation succeeds.
 */
#include "script/structure.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "script/hash.h"
#include "script/image.h"
#include "script/value_fixture.h"
#include "vm_fixture.h"

namespace {

using script_test::Ansi;
using script_test::Text;

// Builds a two-level class chain for each test. Sorted by name, Derived holds parent, x, z in
// slots 0 to 2 and Base holds a, b in slots 0 and 1, so from Derived the parent's a is slot 3 and
// b is slot 4. Many literal slot numbers below rest on this layout and shift when a test adds a
// member whose name sorts earlier.
class StructureTest : public script_test::LibraryTest {
 protected:
  // Base { b, a } and Derived : Base { z, x }, declared in that order.
  void SetUp() override {
    LibraryTest::SetUp();
    base = new EVSStructure(u"Base");
    base->AddMember(u"b", new EVSInteger(2));
    base->AddMember(u"a", new EVSInteger(1));
    derived = new EVSStructure(u"Derived");
    // The member name alone makes this value the parent part; no separate call links the two
    // classes. From here derived owns base.
    derived->AddMember(u"parent", base);
    derived->AddMember(u"z", new EVSInteger(26));
    derived->AddMember(u"x", new EVSInteger(24));
  }
  void TearDown() override {
    // Deleting derived also deletes base, its member. A second delete for base would free it
    // twice.
    delete derived;
    LibraryTest::TearDown();
  }

  // The slot a key resolves to, or the error text.
  std::string Resolve(EVSStructure* structure, EVSObject* key, int32_t* slot) {
    *slot = -99;
    // The key is only read and stays with the caller, so it is deleted below on success and
    // failure alike. Callers therefore hand in a fresh heap key each time and must not use it
    // afterwards.
    const char* error = structure->GetElementReference(slot, key);
    delete key;
    return error != nullptr ? Text(error) : std::string();
  }

  // Belongs to derived after SetUp. A test that replaces the "parent" member must not use this
  // pointer again.
  EVSStructure* base = nullptr;
  EVSStructure* derived = nullptr;
};

// Yields -999 both for an empty or out-of-range slot and for a value that is not an Integer. The
// type code is checked before the static_cast, which would not notice a wrong type itself.
int64_t IntegerAt(EVSObject* structure, int32_t slot) {
  EVSObject* value = structure->GetElementAt(slot);
  if (value == nullptr || value->GetTypeCode() != kVSTypeInteger) return -999;
  return static_cast<EVSInteger*>(value)->GetValue();
}

// IsTypeOf returns the matching part of the object, not a flag: asking Derived for "Base" gives
// the base object inside it. Names are compared with case, and the search runs upwards only, so
// Base is not a Derived.
TEST_F(StructureTest, InstanceIsOfItsClassAndOfEveryClassUpItsParentChain) {
  EXPECT_EQ(derived->GetTypeCode(), kVSTypeObject);
  EXPECT_EQ(std::u16string(derived->GetTypeName()), u"Derived");
  EXPECT_EQ(derived->GetParentPart(), base);
  EXPECT_EQ(derived->IsTypeOf(u"Derived"), derived);
  EXPECT_EQ(derived->IsTypeOf(u"Base"), base);
  EXPECT_EQ(derived->IsTypeOf(u"derived"), nullptr);
  EXPECT_EQ(derived->IsTypeOf(u"Other"), nullptr);
  EXPECT_EQ(base->IsTypeOf(u"Derived"), nullptr);
  EXPECT_EQ(derived->DynamicCast("EVSHash"), derived);
  EXPECT_TRUE(derived->IsKindOf("EVSStructure"));
}

TEST_F(StructureTest, KeysResolveToOwnSlotsThenToParentSlotsPastTheOwnCount) {
  // Derived's own members sort as parent, x, z; Base's as a, b.
  struct Case {
    const char* what;
    // A factory instead of a ready object, because Resolve deletes the key it gets. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    EVSObject* (*key)();
    int32_t slot;   // -1: the error below
    int64_t value;  // the integer at the slot (-999: the parent part)
    const char8_t* error;
  };
  const Case cases[] = {
      {"own member by name", []() -> EVSObject* { return new EVSString(u"x"); }, 1, 24, nullptr},
      {"parent member by name", []() -> EVSObject* { return new EVSString(u"a"); }, 3 + 0, 1, nullptr},
      {"the parent part itself", []() -> EVSObject* { return new EVSString(u"parent"); }, 0, -999, nullptr},
      {"index 0 is the first member after parent", []() -> EVSObject* { return new EVSInteger(0); }, 2, 26, nullptr},
      {"index 1", []() -> EVSObject* { return new EVSInteger(1); }, 1, 24, nullptr},
      {"index 2 runs on into Base, in its order", []() -> EVSObject* { return new EVSInteger(2); }, 3 + 1, 2, nullptr},
      {"index 3", []() -> EVSObject* { return new EVSInteger(3); }, 3 + 0, 1, nullptr},
      {"index past the chain", []() -> EVSObject* { return new EVSInteger(4); }, -1, 0,
       u8"構造体メンバへの指標が不正です。"},
      {"negative index reads as a huge one", []() -> EVSObject* { return new EVSInteger(-1); }, -1, 0,
       u8"構造体メンバへの指標が不正です。"},
      {"unknown name", []() -> EVSObject* { return new EVSString(u"nothing"); }, -1, 0,
       u8"未定義のメンバ変数を参照しています。"},
      {"a real key goes to the parent and fails there", []() -> EVSObject* { return new EVSReal(1.0); }, -1, 0,
       u8"未定義のメンバ変数を参照しています。"},
  };
  // Integer keys skip the parent part and count on through the chain: 0 and 1 are z and x, 2 and 3
  // are Base's b and a. Key 4 leaves 2 after Derived's own two members, which is past Base's two
  // as well, so it fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t slot = 0;
    const std::string error = Resolve(derived, c.key(), &slot);
    if (c.error != nullptr) {
      EXPECT_EQ(error, Ansi(c.error));
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(slot, c.slot);
    // The parent part is a structure, so it has no integer to compare; its identity is checked
    // instead.
    if (c.value == -999) {
      EXPECT_EQ(derived->GetElementAt(slot), base);
    } else {
      EXPECT_EQ(IntegerAt(derived, slot), c.value);
    }
  }
  // Derived's three slots and Base's two make 0 to 4 the valid range, so 5 is the first slot past
  // the chain. Bad slots give null, not an error text.
  EXPECT_EQ(derived->GetElementAt(5), nullptr);
  EXPECT_EQ(derived->GetElementAt(-1), nullptr);
}

// A member may be declared with a null value. It still takes a place in the declaration order, so
// an integer key can land on it and then fails instead of moving on to the parent. A lookup by
// name treats it as absent and goes on up the chain.
TEST_F(StructureTest, MembersWithoutValueAreNotFoundAndIndexesToThemFail) {
  derived->AddMember(u"empty", nullptr);
  base->AddMember(u"empty", new EVSInteger(7));
  int32_t slot = 0;
  // By name the empty member gives way to the parent's member of that name.
  ASSERT_EQ(Resolve(derived, new EVSString(u"empty"), &slot), "");
  // The new name takes a slot of its own in Derived, so the parent's slots now start at 4. The
  // value is therefore read through the slot just resolved, not through a literal number.
  EXPECT_EQ(IntegerAt(derived, slot), 7);
  // Index 2 is "empty" in declaration order.
  EXPECT_EQ(Resolve(derived, new EVSInteger(2), &slot), Ansi(u8"指標でポイントされる構造体メンバが不正です。"));
  EVSStructure lone(u"Lone");
  lone.AddMember(u"gap", nullptr);
  // With no parent part to fall back on, a name without a value reports the same error as a name
  // that was never declared.
  EXPECT_EQ(Resolve(&lone, new EVSString(u"gap"), &slot), Ansi(u8"未定義のメンバ変数を参照しています。"));
  EXPECT_EQ(Resolve(&lone, new EVSInteger(1), &slot), Ansi(u8"構造体メンバへの指標が不正です。"));
}

TEST_F(StructureTest, SetElementAtTakesNothing) {
  // The value lives on the stack. Had the structure taken it, deleting derived would delete a
  // stack object, so the null owner checked below matters as much as the unchanged slot.
  EVSInteger value(5);
  EXPECT_EQ(derived->SetElementAt(1, &value), nullptr);
  EXPECT_EQ(IntegerAt(derived, 1), 24);
  EXPECT_EQ(value.GetOwner(), nullptr);
}

TEST_F(StructureTest, AddingANameTwiceReplacesTheValueAndListsTheNameTwice) {
  EVSObject* old = derived->GetElementAt(1);
  // A reference loses its target when that object is destroyed, which lets the test observe the
  // deletion without touching the dead object through the old pointer.
  EVSReference watcher;
  watcher.SetReference(old, &context);
  derived->AddMember(u"x", new EVSInteger(99));
  EXPECT_EQ(watcher.GetTarget(), nullptr) << "the replaced value died";
  // Slots are unique by name, so three remain, but each AddMember call appends to the order list:
  // parent, z, x, x.
  EXPECT_EQ(derived->GetLength(), 3u);
  ASSERT_EQ(derived->GetMemberOrder().GetCount(), 4u);
  EXPECT_EQ(std::u16string(derived->GetMemberOrder().GetAt(3)->GetText()), u"x");
  EXPECT_EQ(IntegerAt(derived, 1), 99);
  // Replacing the parent part moves the parent chain to the new value.
  auto* other = new EVSStructure(u"Other");
  // The old parent part is replaced like any other member, so base is no longer usable from here
  // on. IsTypeOf must follow the new chain at once.
  derived->AddMember(u"parent", other);
  EXPECT_EQ(derived->GetParentPart(), other);
  EXPECT_EQ(derived->IsTypeOf(u"Base"), nullptr);
  EXPECT_EQ(derived->IsTypeOf(u"Other"), other);
}

// The copy loses the slot of the member without a value but keeps its name in the order list, so
// both lists have equal length while the slot counts differ. Its parent part has to be the object
// in its own "parent" slot; pointing at the original's would tie the two lifetimes together.
TEST_F(StructureTest, DuplicateCopiesMembersOrderAndTakesItsOwnParentPart) {
  derived->AddMember(u"empty", nullptr);
  auto* copy = static_cast<EVSStructure*>(derived->Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Derived");
  ASSERT_NE(copy->GetParentPart(), nullptr);
  EXPECT_NE(copy->GetParentPart(), base);
  EXPECT_EQ(copy->GetParentPart(), copy->GetElementAt(copy->FindTag(u"parent")));
  EXPECT_EQ(copy->IsTypeOf(u"Base"), copy->GetParentPart());
  EXPECT_EQ(copy->FindTag(u"empty"), -1) << "members without a value are not copied";
  ASSERT_EQ(copy->GetMemberOrder().GetCount(), derived->GetMemberOrder().GetCount());
  for (uint32_t i = 0; i < copy->GetMemberOrder().GetCount(); ++i) {
    EXPECT_EQ(std::u16string(copy->GetMemberOrder().GetAt(i)->GetText()),
              std::u16string(derived->GetMemberOrder().GetAt(i)->GetText()));
  }
  // The copy is deep: changing it leaves the original alone.
  static_cast<EVSInteger*>(copy->GetElementAt(1))->SetValue(-1);
  int32_t slot = 0;
  // The name is found in the copy's parent part, so this write also shows that the parent was
  // copied deeply and not shared.
  ASSERT_EQ(Resolve(copy, new EVSString(u"a"), &slot), "");
  static_cast<EVSInteger*>(copy->GetElementAt(slot))->SetValue(-2);
  EXPECT_EQ(IntegerAt(derived, derived->FindTag(u"x")), 24);
  EXPECT_EQ(IntegerAt(base, base->FindTag(u"a")), 1);
  delete copy;
}

// A structure of class Point with the given members.
EVSStructure* Point(std::initializer_list<std::pair<const char16_t*, EVSObject*>> members,
                    const char16_t* class_name = u"Point") {
  auto* point = new EVSStructure(class_name);
  // Each value passes to the structure, and null declares a member without a value. The list order
  // becomes the declaration order.
  for (const auto& [name, value] : members) point->AddMember(name, value);
  return point;
}

TEST_F(StructureTest, AssignmentOfTheSameClassMovesEachMemberThroughItsOwnAssignment) {
  // Assignment goes by member name and keeps the target's types. The mask 0xFF cuts 300 to 300 -
  // 256 = 44, and the String member b turns the Integer 12 into the text "12". Members found on
  // one side only are left as they are.
  EVSStructure* target = Point({{u"a", new EVSInteger(0, 0xFF)},  // a Uint8 member
                                {u"b", new EVSString(u"old")},
                                {u"gap", nullptr},
                                {u"mine", new EVSInteger(5)}});
  EVSStructure* source = Point({{u"a", new EVSInteger(300)},
                                {u"b", new EVSInteger(12)},
                                {u"gap", new EVSInteger(1)},
                                {u"theirs", new EVSInteger(9)}});
  // A successful Move consumes its operand. Passing a reference gives it something to consume
  // while source itself survives for the checks below.
  auto* operand = new EVSReference;
  operand->SetReference(source, &context);
  ASSERT_EQ(Text(target->Move(&context, operand)), "<null>");
  EXPECT_EQ(IntegerAt(target, target->FindTag(u"a")), 44) << "300 through the Uint8 member";
  EVSObject* b = target->GetElementAt(target->FindTag(u"b"));
  ASSERT_EQ(b->GetTypeCode(), kVSTypeString);
  EXPECT_EQ(std::u16string(static_cast<EVSString*>(b)->GetStream().GetText()), u"12");
  EXPECT_EQ(target->GetElementAt(target->FindTag(u"gap")), nullptr) << "a member without value is skipped";
  EXPECT_EQ(target->FindTag(u"theirs"), -1) << "members the target lacks are skipped";
  EXPECT_EQ(IntegerAt(target, target->FindTag(u"mine")), 5);
  EXPECT_EQ(IntegerAt(source, source->FindTag(u"a")), 300) << "the source keeps its values";
  delete source;
  delete target;
}

TEST_F(StructureTest, AssignmentFailures) {
  EVSStructure* target = Point({{u"a", new EVSInteger(0)}, {u"b", new EVSHash}, {u"c", new EVSInteger(0)}});
  struct Case {
    const char* what;
    EVSObject* (*source)();
    const char8_t* error;
  };
  // An operand is refused before any member is looked at when it has no target or is not a
  // structure of the same class name. Sharing a member name, as "Other" does with a, is not
  // enough.
  const Case cases[] = {
      {"no source", []() -> EVSObject* { return new EVSReference; }, u8"代入元のオブジェクトが存在しません。"},
      {"another class",
       []() -> EVSObject* {
         return Point({{u"a", new EVSInteger(1)}}, u"Other");
       },
       u8"構造体への定義されていない代入操作です。"},
      {"a hash, not a structure", []() -> EVSObject* { return new EVSHash; },
       u8"構造体への定義されていない代入操作です。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSObject* source = c.source();
    EXPECT_EQ(Text(target->Move(&context, source)), Ansi(c.error));
    // A failed Move does not take its operand, so the caller still has to delete it.
    delete source;
  }
  // A member whose assignment fails stops the assignment; the members
  // before it keep their new values.
  EVSStructure* source = Point({{u"a", new EVSInteger(1)}, {u"b", new EVSInteger(2)}, {u"c", new EVSInteger(3)}});
  EXPECT_EQ(Text(target->Move(&context, source)), Ansi(u8"定義されていない Hash 型への代入です。"));
  EXPECT_EQ(IntegerAt(target, 0), 1);
  EXPECT_EQ(IntegerAt(target, 2), 0);
  delete source;
  delete target;
}

TEST_F(StructureTest, OperatorsWithoutOverloadGoToTheParentPartOrFail) {
  EVSStructure* lone = Point({{u"a", new EVSInteger(1)}});
  int32_t result = 7;
  // Usable as a stack operand only because Operate fails below and so leaves it alone, and because
  // Compare does not take its operand even when it succeeds. The successful Operate further down
  // gets a heap object instead.
  EVSInteger five(5);
  EXPECT_EQ(Text(lone->UnaryOperate(&context, kVSUnaryMinus)), Ansi(u8"構造体への定義されていない演算操作です。"));
  EXPECT_EQ(Text(lone->Operate(&context, kVSOperatorAdd, &five)), Ansi(u8"構造体への定義されていない演算操作です。"));
  EXPECT_EQ(Text(lone->Compare(&context, &result, kVSCompareEqual, &five)),
            Ansi(u8"構造体への定義されていない比較操作です。"));
  // A failed comparison leaves the caller's result variable untouched, so 7 is still there.
  EXPECT_EQ(result, 7);
  // With a parent part the operation is the parent part's.
  EVSStructure* wrapper = Point({{u"parent", new EVSInteger(10)}}, u"Wrapper");
  ASSERT_EQ(Text(wrapper->Operate(&context, kVSOperatorAdd, new EVSInteger(5))), "<null>");
  EXPECT_EQ(IntegerAt(wrapper, 0), 15);
  ASSERT_EQ(Text(wrapper->UnaryOperate(&context, kVSUnaryMinus)), "<null>");
  EXPECT_EQ(IntegerAt(wrapper, 0), -15);
  ASSERT_EQ(Text(wrapper->Compare(&context, &result, kVSCompareLess, &five)), "<null>");
  EXPECT_EQ(result, -1);
  delete wrapper;
  delete lone;
}

TEST_F(StructureTest, DumpListsMembersInDeclarationOrderWithTheirSlots) {
  // Four slots result, sorted as gap, parent, x, z, but five order entries, since z is declared
  // twice. The dump walks the order list: its count is 5, and both z lines show slot 3 with the
  // replacement value 3.
  derived->AddMember(u"gap", nullptr);
  derived->AddMember(u"z", new EVSInteger(3));
  EStreamBuffer buffer;
  ASSERT_EQ(derived->DumpObject(buffer, 0, &context), 0);
  std::string text(buffer.GetLength(), '\0');
  buffer.Read(text.data(), static_cast<uint32_t>(text.size()));
  // A nested structure prints its own count and then its members one tab deeper, with slot numbers
  // local to that part. Lines are joined by CR LF, with none after the last.
  const std::string expected = Ansi(u8"要素数 = 5\r\n") + "\t[1] \"parent\" : Base : " + Ansi(u8"要素数 = 2\r\n") +
                               "\t\t[1] \"b\" : Integer : 2\r\n"
                               "\t\t[0] \"a\" : Integer : 1\r\n"
                               "\t[3] \"z\" : Integer : 3\r\n"
                               "\t[2] \"x\" : Integer : 24\r\n"
                               "\t[0] \"gap\" : <nothing>\r\n"
                               "\t[3] \"z\" : Integer : 3";
  EXPECT_EQ(text, expected);
}

std::vector<uint8_t> SavedBytes(EVSContext& context, EVSObject* value) {
  EMemoryFile file;
  // The 64 given here does not cap the record: what is returned runs to the file's final length.
  // The bytes are copied into the vector because the file ends with this function.
  EXPECT_EQ(file.Create(64), 0);
  EXPECT_EQ(Text(context.SaveObject(file, value)), "<null>");
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

std::string LoadBytes(EVSContext& context, const std::vector<uint8_t>& bytes, EVSObject** value) {
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  *value = nullptr;
  const std::string error = Text(context.LoadObject(file, *value));
  if (error == "<null>") {
    // Checked only on success, as a failed load may stop anywhere. A record that is read short
    // would leave a following record starting at the wrong byte.
    EXPECT_EQ(file.GetPosition(), file.GetLength()) << "the whole record is read";
  }
  return error;
}

// Slots are written in name order, a before b, so the declaration order b, a has to be stored
// separately; without it integer keys would resolve differently after loading. Unlike Duplicate,
// saving keeps the slot of a member that has no value.
TEST_F(StructureTest, SavedStructureIsItsHashContentThenItsMemberOrder) {
  EVSStructure point(u"P");
  point.AddMember(u"b", nullptr);
  point.AddMember(u"a", new EVSInteger(1));
  const std::vector<uint8_t> expected = {
      0x00, 1, 0, 0, 0,   'P', 0,  // type code 0, class name
      2,    0, 0, 0,               // two slots
      1,    0, 0, 0, 'a', 0,       // "a": Integer 1, mask all ones
      4,    1, 0, 0, 0,   0,   0, 0,    0,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 1, 0, 0, 0,   'b', 0, 0xFF,                                              // "b": no value
      0xFF,                                                                          // no default element
      2,    0, 0, 0, 1,   0,   0, 0,    'b', 0,    1,    0,    0,    0,    'a',  0,  // member order b, a
  };
  EXPECT_EQ(SavedBytes(context, &point), expected);
}

TEST_F(StructureTest, LoadedStructureTakesItsParentPartAgain) {
  derived->AddMember(u"gap", nullptr);
  EVSObject* loaded = nullptr;
  // No image constructs Derived: the structure comes back all the same.
  ASSERT_EQ(LoadBytes(context, SavedBytes(context, derived), &loaded), "<null>");
  ASSERT_NE(loaded, nullptr);
  auto* copy = static_cast<EVSStructure*>(loaded->DynamicCast("EVSStructure"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Derived");
  ASSERT_NE(copy->GetParentPart(), nullptr);
  EXPECT_EQ(copy->IsTypeOf(u"Base"), copy->GetParentPart());
  ASSERT_EQ(copy->GetMemberOrder().GetCount(), derived->GetMemberOrder().GetCount());
  // Every index (the empty member's and one past the end included)
  // resolves as it did before saving.
  for (int32_t index = 0; index < 6; ++index) {
    SCOPED_TRACE(index);
    int32_t original_slot = 0;
    int32_t loaded_slot = 0;
    const std::string original = Resolve(derived, new EVSInteger(index), &original_slot);
    EXPECT_EQ(Resolve(copy, new EVSInteger(index), &loaded_slot), original);
    if (!original.empty()) continue;
    EXPECT_EQ(loaded_slot, original_slot);
    EXPECT_EQ(IntegerAt(copy, loaded_slot), IntegerAt(derived, original_slot));
  }
  delete loaded;

  // A built-in class whose library is not there cannot be read back as a
  // structure: its content is its own.
  EVSStructure window(u"Window");
  EXPECT_EQ(LoadBytes(context, SavedBytes(context, &window), &loaded), Ansi(u8"オブジェクトを生成できませんでした。"));
}

// The plug-in table is a second way to change the members, with the table itself passed as first
// argument to each call. The parent part has to follow such changes too, both for a single removal
// and for RemoveAll; otherwise lookups would go on into an object that is no longer a member.
TEST_F(StructureTest, RemovingTheParentThroughThePlugInTableDropsTheParentPart) {
  auto* table = static_cast<EVSHash::EVS_HASH_INTERFACE*>(derived->QueryInterface(u"EVS_HASH_INTERFACE"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetLength(table), 3);
  table->Remove(table, u"parent");
  EXPECT_EQ(derived->GetParentPart(), nullptr);
  EXPECT_EQ(derived->IsTypeOf(u"Base"), nullptr);
  int32_t slot = 0;
  EXPECT_EQ(Resolve(derived, new EVSString(u"a"), &slot), Ansi(u8"未定義のメンバ変数を参照しています。"));
  derived->AddMember(u"parent", new EVSStructure(u"Again"));
  table->RemoveAll(table);
  EXPECT_EQ(derived->GetParentPart(), nullptr);
  EXPECT_EQ(derived->GetLength(), 0u);
}

}  // namespace

namespace {

// A member function is found in the attached image under "Class::Name", with case respected, and
// the result is the address given to AddFunction. The lookup does not walk the parent chain,
// unlike the lookup of member variables.
TEST_F(StructureTest, MemberFunctionsAreTheClassesOwnFunctionsOfTheImage) {
  EVSExecutionImage image;
  const uint8_t code[] = {9, 1, 9, 1};
  ASSERT_TRUE(image.WriteCode(code, sizeof(code)));
  image.CommitCode();
  ASSERT_EQ(image.AddFunction(u"Derived::Go", 2), nullptr);
  ASSERT_EQ(image.AddFunction(u"Base::Stop", 0), nullptr);
  ASSERT_EQ(context.AttachImage(&image, false), nullptr);
  int32_t address = -5;
  ASSERT_EQ(Text(derived->GetMemberFunction(&context, &address, u"Go")), "<null>");
  EXPECT_EQ(address, 2);
  // A function only the base class defines is not the derived class's.
  EXPECT_EQ(Text(derived->GetMemberFunction(&context, &address, u"Stop")),
            Ansi(u8"構造体の定義されていない関数を呼び出しています。"));
  ASSERT_EQ(Text(base->GetMemberFunction(&context, &address, u"Stop")), "<null>");
  EXPECT_EQ(address, 0);
  EXPECT_EQ(Text(derived->GetMemberFunction(&context, &address, u"go")),
            Ansi(u8"構造体の定義されていない関数を呼び出しています。"));
  // The image is a local of this test, so it is detached before it goes out of scope. With no
  // image attached, the lookup fails with the same error as for an unknown name.
  context.Reset(false);
  ASSERT_EQ(context.AttachImage(nullptr, false), nullptr);
  EXPECT_EQ(Text(derived->GetMemberFunction(&context, &address, u"Go")),
            Ansi(u8"構造体の定義されていない関数を呼び出しています。"));
}

}  // namespace

// ---- overloads and member functions, run by the virtual machine -----------------

namespace {

using vmtest::Describe;
using vmtest::Message;
using vmtest::U8;

// Vec has x and moves; every overload of Vec changes x so a test can see it
// ran, and Derived : Vec has no overload of its own.
constexpr std::string_view kVecProgram = R"(
.function Vec::Vec
  enter "Vec::Vec" ref "this"
  new this int "x"
  new this int "moves"
  return 1
.function Vec::@Operate
  enter "Vec::@Operate" ref "this" int "op" ref "other"
  load this name "x"
  load stack name "other"
  element "x"
  store +
  pop
  load imm int 0
  return 0
.function Vec::@UnaryOperate
  enter "Vec::@UnaryOperate" ref "this" int "op"
  load this name "x"
  load stack name "op"
  store :=
  pop
  load imm int 0
  return 0
.function Vec::@Compare
  enter "Vec::@Compare" ref "this" ref "result" int "op" ref "other"
  load stack name "result"
  load stack name "op"
  store :=
  pop
  load imm string ""
  return 0
.function Vec::@Move
  enter "Vec::@Move" ref "this" ref "other"
  load this name "x"
  load stack name "other"
  element "x"
  store :=
  pop
  load this name "moves"
  load imm int 1
  store +
  pop
  return 1
.function Vec::Twice
  enter "Vec::Twice" ref "this"
  load this name "x"
  load imm int 2
  binary *
  return 0
.function Vec::Broken
  return 1
.function Derived::Derived
  enter "Derived::Derived" ref "this"
  new this object "Vec" "parent"
  new this int "y"
  return 1
.function One::@Operate
  enter "One::@Operate" ref "this" int "op" ref "other"
  load imm int 1
  return 0
.function Text::@Operate
  enter "Text::@Operate" ref "this" int "op" ref "other"
  load imm string "text of the overload"
  return 0
.function Zero::@Operate
  enter "Zero::@Operate" ref "this" int "op" ref "other"
  load imm int 0
  return 0
.function Nothing::@Operate
  enter "Nothing::@Operate" ref "this" int "op" ref "other"
  return 1
.function Empty::@Operate
  enter "Empty::@Operate" ref "this" int "op" ref "other"
  load imm string ""
  return 0
.function Missing::@Operate
  enter "Missing::@Operate" ref "this" int "op" ref "other"
  call 0 0 "NoSuchFunction"
  return 0
.function Guarded::@Operate
  enter "Guarded::@Operate" ref "this" int "op" ref "other"
  try @inner
  call 0 0 "NoSuchFunction"
  leave
inner:
  load imm int 0
  return 0
)";

// Loads the shared program before each test, so class names resolve to script functions.
// Structures made here exist outside any running script and must be deleted by the test that made
// them.
class OverloadTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(Load(kVecProgram), "");
  }
  // A structure of the class made as the variable-creation instruction
  // makes it: through the factory, then its constructor.
  EVSStructure* Make(const char16_t* class_name, int64_t x = 0) {
    // Stays negative when the class has no constructor function, and the call below is then
    // skipped.
    int32_t constructor = -1;
    auto* object = static_cast<EVSStructure*>(context.CreateObject(kVSTypeObject, class_name, &constructor));
    if (object == nullptr) return nullptr;
    if (constructor >= 0) {
      EVSArgumentArray arguments;
      // The constructor receives "this" as a reference, so DeleteAll disposes of the reference and
      // not of the new object.
      arguments.Add(context.NewReference(object));
      EXPECT_EQ(Message(context.CallAddress(constructor, &arguments)), "");
      arguments.DeleteAll();
    }
    // Vec gets its x from the constructor, so this has to come after the call. The lookup also
    // reaches parent parts: for a Derived it sets the x of the Vec inside.
    if (EVSObject* member = Member(object, u"x")) static_cast<EVSInteger*>(member)->SetValue(x);
    return object;
  }
  static EVSObject* Member(EVSStructure* object, const char16_t* name) {
    int32_t slot = -1;
    EVSString key(name);
    // Looks the member up as a script would, by name and through the parent chain. The slot may
    // therefore lie past the object's own count, which GetElementAt accepts. The key can live on
    // the stack because the lookup does not take it.
    if (object->GetElementReference(&slot, &key) != nullptr) return nullptr;
    return object->GetElementAt(slot);
  }
  static int64_t X(EVSStructure* object) {
    EVSObject* x = Member(object, u"x");
    return x != nullptr ? static_cast<EVSInteger*>(x)->GetValue() : -999;
  }
};

TEST_F(OverloadTest, EachOverloadRunsTheClassesFunction) {
  EVSStructure* a = Make(u"Vec", 1);
  EVSStructure* b = Make(u"Vec", 10);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const uint32_t stack_before = context.GetStackCount();

  // The operand reference is consumed on success while b itself lives on. The steps share a: 1 +
  // 10 = 11, then x becomes the unary operation code, and finally the assignment copies b's 10 and
  // counts one move.
  ASSERT_EQ(Message(a->Operate(&context, kVSOperatorAdd, context.NewReference(b))), "");
  EXPECT_EQ(X(a), 11);
  ASSERT_EQ(Message(a->UnaryOperate(&context, kVSUnaryNot)), "");
  EXPECT_EQ(X(a), kVSUnaryNot) << "the overload received the operation code";
  int32_t result = 99;
  // Vec::@Compare stores the operation code through its "result" reference and returns an empty
  // text, which means no error. The value seen here thus comes from the reference and not from the
  // function's return value.
  ASSERT_EQ(Message(a->Compare(&context, &result, kVSCompareGreater, b)), "");
  EXPECT_EQ(result, kVSCompareGreater) << "the result holder's value";
  ASSERT_EQ(Message(a->Move(&context, context.NewReference(b))), "");
  EXPECT_EQ(X(a), 10);
  EXPECT_EQ(static_cast<EVSInteger*>(Member(a, u"moves"))->GetValue(), 1);
  EXPECT_EQ(context.GetStackCount(), stack_before) << "nothing is left on the stack";
  EXPECT_EQ(context.GetState(), EVSContext::kStateStopped);
  delete a;
  delete b;
}

// An overload reports failure through its return value. No value, the integer 0 and an empty text
// mean success; the integer 1 yields a general error message, and a text that is not empty becomes
// the error itself. An error raised while the function runs is passed on as it is.
TEST_F(OverloadTest, TheReturnValueDecidesSuccess) {
  struct Case {
    const char16_t* class_name;
    std::string error;
  };
  const Case cases[] = {
      {u"Zero", ""},
      {u"Nothing", ""},  // a return without a value
      {u"Empty", ""},    // an empty text is no error
      {u"One", U8(u8"@Operate オーバーロード関数がエラーを返しました。")},
      {u"Text", "text of the overload"},
      {u"Missing", U8(u8"関数 'NoSuchFunction' が見つかりません。")},
      {u"Guarded", ""},  // its own try frame caught the error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Message(EString(c.class_name).GetText()));
    // Built directly and not through Make, so no constructor runs and the class needs nothing but
    // its @Operate function.
    auto* object = new EVSStructure(c.class_name);
    object->AddMember(u"x", new EVSInteger(1));
    EVSInteger* operand = context.NewInteger(5);
    const uint32_t stack_before = context.GetStackCount();
    const std::string error = Message(object->Operate(&context, kVSOperatorAdd, operand));
    EXPECT_EQ(error, c.error);
    // The stack must be back at its old height even when the overload ended in an error, or each
    // failed operation would leave entries behind.
    EXPECT_EQ(context.GetStackCount(), stack_before);
    if (!error.empty()) delete operand;  // a failed operation leaves it with the caller
    delete object;
  }
}

TEST_F(OverloadTest, ADerivedClassWithoutOverloadUsesItsBaseClassesOnTheParentPart) {
  EVSStructure* derived = Make(u"Derived");
  ASSERT_NE(derived, nullptr);
  auto* parent = static_cast<EVSStructure*>(derived->GetParentPart());
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(derived->IsTypeOf(u"Vec"), parent);
  static_cast<EVSInteger*>(Member(parent, u"x"))->SetValue(3);
  EVSStructure* b = Make(u"Vec", 4);
  ASSERT_EQ(Message(derived->Operate(&context, kVSOperatorAdd, context.NewReference(b))), "");
  // Derived has no x of its own. The inherited overload runs with the parent part as "this", so 3
  // + 4 = 7 ends up in the Vec inside.
  EXPECT_EQ(X(parent), 7);
  // Member functions are not inherited: only Vec defines Twice.
  int32_t address = -1;
  EXPECT_EQ(Message(derived->GetMemberFunction(&context, &address, u"Twice")),
            U8(u8"構造体の定義されていない関数を呼び出しています。"));
  delete b;
  delete derived;
}

TEST_F(OverloadTest, AnExceptionInsideAnOverloadIsCaughtOnlyByTheOverloadsOwnTryFrames) {
  // main: a try frame around "a + b"; the handler returns the message.
  const std::string program = std::string(kVecProgram) + R"(
.function main
  enter "main"
  new stack object "CLASS" "a"
  new stack object "CLASS" "b"
  try @caught
  load stack name "a"
  load stack name "b"
  binary +
  pop
  leave
  load imm string "went on"
  return 0
caught:
  enter "" int "code" string "message"
  load stack name "message"
  return 0
.function Missing::Missing
  enter "Missing::Missing" ref "this"
  return 1
.function Guarded::Guarded
  enter "Guarded::Guarded" ref "this"
  return 1
)";
  struct Case {
    const char* class_name;
    std::string result;
  };
  // Missing fails inside the overload, so main's handler returns the message text. Guarded handles
  // the same failure itself and returns 0, so the addition counts as successful and main goes on,
  // just as with Vec, whose overload raises nothing.
  const Case cases[] = {
      // The nested run ends with the error; the outer try frame catches it
      // as the binary operation's own error.
      {"Missing", "String " + U8(u8"関数 'NoSuchFunction' が見つかりません。")},
      {"Guarded", "String went on"},
      {"Vec", "String went on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    std::string source = program;
    // Replaces each five-letter CLASS in the source. The loop ends because none of the class names
    // put in contains that word.
    for (size_t at; (at = source.find("CLASS")) != std::string::npos;) source.replace(at, 5, c.class_name);
    context.Reset(true);
    EXPECT_EQ(Run(source), c.result);
  }
}

TEST_F(OverloadTest, OverloadsRunInsideTheInstructionsOfARunningScript) {
  // a := b, then (a > b) * 100 + (not a).x * 10 + a.moves: each overload
  // returns into the instruction that reached it and the run goes on.
  const std::string program = std::string(kVecProgram) + R"(
.function main
  enter "main"
  new stack object "Vec" "a"
  new stack object "Vec" "b"
  load stack name "a"
  load stack name "b"
  store :=
  pop
  load stack name "a"
  load stack name "b"
  compare 4
  load imm int 100
  binary *
  load stack name "a"
  unary 2
  element "x"
  load imm int 10
  binary *
  binary +
  load stack name "a"
  element "moves"
  binary +
  return 0
)";
  // The assignment sets a.moves to 1. The comparison yields its operation code 4, giving 400; the
  // unary overload stores its code 2 in x, giving 20; and 400 + 20 + 1 = 421. Each digit belongs
  // to one overload, so a wrong result shows which one failed.
  EXPECT_EQ(Run(program), "Integer 421");
  EXPECT_EQ(context.GetStackCount(), 0u);
}

TEST_F(OverloadTest, GlobalsAndDataObjectsOfAClassAreMadeAndConstructedAtAttach) {
  // Both definitions are registered before the image is attached, because attaching is the step
  // that creates the objects and runs their constructors.
  image.GetGlobalDefinitions().AddGlobal(u"g", script::NewImageClassValue(u"Vec", 3));
  image.GetDataObjects().AddGlobal(u"d", script::NewImageClassValue(u"Derived", 7));
  ASSERT_EQ(Message(context.AttachImage(&image, true)), "");
  for (const char16_t* name : {u"g", u"d"}) {
    EVSObject* object = image.FindObject(name);
    ASSERT_NE(object, nullptr);
    // For g this is the object itself, for d the Vec in its parent part. X would give -999 if no
    // constructor had run, so the 0 below proves more than a default value.
    auto* vec = static_cast<EVSStructure*>(object->IsTypeOf(u"Vec"));
    ASSERT_NE(vec, nullptr) << "the object is a Vec or holds one as its parent part";
    EXPECT_EQ(X(vec), 0) << "the constructor added x";
  }
  auto* derived = static_cast<EVSStructure*>(image.FindObject(u"d"));
  EXPECT_NE(derived->GetParentPart(), nullptr);
  // The member y is added only by Derived's own constructor, so this shows that it ran as well as
  // Vec's.
  EXPECT_NE(Member(derived, u"y"), nullptr);
}

TEST_F(OverloadTest, MemberFunctionsRunAsScriptCalls) {
  const std::string program = std::string(kVecProgram) + R"(
.function main
  enter "main"
  new stack object "Vec" "a"
  load stack name "a"
  element "x"
  load imm int 21
  store :=
  pop
  load stack name "a"
  call 2 1 "Twice"
  return 0
.function broken
  enter "broken"
  new stack object "Vec" "a"
  load stack name "a"
  call 2 1 "Broken"
  return 0
)";
  // The script sets x to 21 and Twice returns 21 * 2 without changing x.
  EXPECT_EQ(Run(program), "Integer 42");
  // Uses the program that Run has just loaded, so the order of these two checks matters.
  // Vec::Broken starts with a return where the other functions start with an enter instruction,
  // and the call is refused with a message that names the function first.
  EXPECT_EQ(Call(u"broken"), U8(u8"Vec::Broken の呼び出し\n不正な関数エントリです。"));
}

}  // namespace
