#include "script/structure.h"

#include <gtest/gtest.h>

#include <string>

#include "base/stream_buffer.h"
#include "script/hash.h"
#include "script/image.h"
#include "script/value_fixture.h"

namespace {

using script_test::Ansi;
using script_test::Text;

class StructureTest : public script_test::LibraryTest {
 protected:
  // Base { b, a } and Derived : Base { z, x }, declared in that order.
  void SetUp() override {
    LibraryTest::SetUp();
    base = new EVSStructure(u"Base");
    base->AddMember(u"b", new EVSInteger(2));
    base->AddMember(u"a", new EVSInteger(1));
    derived = new EVSStructure(u"Derived");
    derived->AddMember(u"parent", base);
    derived->AddMember(u"z", new EVSInteger(26));
    derived->AddMember(u"x", new EVSInteger(24));
  }
  void TearDown() override {
    delete derived;
    LibraryTest::TearDown();
  }

  // The slot a key resolves to, or the error text.
  std::string Resolve(EVSStructure* structure, EVSObject* key, int32_t* slot) {
    *slot = -99;
    const char* error = structure->GetElementReference(slot, key);
    delete key;
    return error != nullptr ? Text(error) : std::string();
  }

  EVSStructure* base = nullptr;
  EVSStructure* derived = nullptr;
};

int64_t IntegerAt(EVSObject* structure, int32_t slot) {
  EVSObject* value = structure->GetElementAt(slot);
  if (value == nullptr || value->GetTypeCode() != kVSTypeInteger) return -999;
  return static_cast<EVSInteger*>(value)->GetValue();
}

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
    EVSObject* (*key)();
    int32_t slot;      // -1: the error below
    int64_t value;     // the integer at the slot (-999: the parent part)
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
    if (c.value == -999) {
      EXPECT_EQ(derived->GetElementAt(slot), base);
    } else {
      EXPECT_EQ(IntegerAt(derived, slot), c.value);
    }
  }
  EXPECT_EQ(derived->GetElementAt(5), nullptr);
  EXPECT_EQ(derived->GetElementAt(-1), nullptr);
}

TEST_F(StructureTest, MembersWithoutValueAreNotFoundAndIndexesToThemFail) {
  derived->AddMember(u"empty", nullptr);
  base->AddMember(u"empty", new EVSInteger(7));
  int32_t slot = 0;
  // By name the empty member gives way to the parent's member of that name.
  ASSERT_EQ(Resolve(derived, new EVSString(u"empty"), &slot), "");
  EXPECT_EQ(IntegerAt(derived, slot), 7);
  // Index 2 is "empty" in declaration order.
  EXPECT_EQ(Resolve(derived, new EVSInteger(2), &slot), Ansi(u8"指標でポイントされる構造体メンバが不正です。"));
  EVSStructure lone(u"Lone");
  lone.AddMember(u"gap", nullptr);
  EXPECT_EQ(Resolve(&lone, new EVSString(u"gap"), &slot), Ansi(u8"未定義のメンバ変数を参照しています。"));
  EXPECT_EQ(Resolve(&lone, new EVSInteger(1), &slot), Ansi(u8"構造体メンバへの指標が不正です。"));
}

TEST_F(StructureTest, SetElementAtTakesNothing) {
  EVSInteger value(5);
  EXPECT_EQ(derived->SetElementAt(1, &value), nullptr);
  EXPECT_EQ(IntegerAt(derived, 1), 24);
  EXPECT_EQ(value.GetOwner(), nullptr);
}

TEST_F(StructureTest, AddingANameTwiceReplacesTheValueAndListsTheNameTwice) {
  EVSObject* old = derived->GetElementAt(1);
  EVSReference watcher;
  watcher.SetReference(old, &context);
  derived->AddMember(u"x", new EVSInteger(99));
  EXPECT_EQ(watcher.GetTarget(), nullptr) << "the replaced value died";
  EXPECT_EQ(derived->GetLength(), 3u);
  ASSERT_EQ(derived->GetMemberOrder().GetCount(), 4u);
  EXPECT_EQ(std::u16string(derived->GetMemberOrder().GetAt(3)->GetText()), u"x");
  EXPECT_EQ(IntegerAt(derived, 1), 99);
  // Replacing the parent part moves the parent chain to the new value.
  auto* other = new EVSStructure(u"Other");
  derived->AddMember(u"parent", other);
  EXPECT_EQ(derived->GetParentPart(), other);
  EXPECT_EQ(derived->IsTypeOf(u"Base"), nullptr);
  EXPECT_EQ(derived->IsTypeOf(u"Other"), other);
}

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
  for (const auto& [name, value] : members) point->AddMember(name, value);
  return point;
}

TEST_F(StructureTest, AssignmentOfTheSameClassMovesEachMemberThroughItsOwnAssignment) {
  EVSStructure* target = Point({{u"a", new EVSInteger(0, 0xFF)},  // a Uint8 member
                                {u"b", new EVSString(u"old")},
                                {u"gap", nullptr},
                                {u"mine", new EVSInteger(5)}});
  EVSStructure* source = Point({{u"a", new EVSInteger(300)},
                                {u"b", new EVSInteger(12)},
                                {u"gap", new EVSInteger(1)},
                                {u"theirs", new EVSInteger(9)}});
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
  const Case cases[] = {
      {"no source", []() -> EVSObject* { return new EVSReference; }, u8"代入元のオブジェクトが存在しません。"},
      {"another class", []() -> EVSObject* { return Point({{u"a", new EVSInteger(1)}}, u"Other"); },
       u8"構造体への定義されていない代入操作です。"},
      {"a hash, not a structure", []() -> EVSObject* { return new EVSHash; },
       u8"構造体への定義されていない代入操作です。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EVSObject* source = c.source();
    EXPECT_EQ(Text(target->Move(&context, source)), Ansi(c.error));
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
  EVSInteger five(5);
  EXPECT_EQ(Text(lone->UnaryOperate(&context, kVSUnaryMinus)), Ansi(u8"構造体への定義されていない演算操作です。"));
  EXPECT_EQ(Text(lone->Operate(&context, kVSOperatorAdd, &five)), Ansi(u8"構造体への定義されていない演算操作です。"));
  EXPECT_EQ(Text(lone->Compare(&context, &result, kVSCompareEqual, &five)),
            Ansi(u8"構造体への定義されていない比較操作です。"));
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
  derived->AddMember(u"gap", nullptr);
  derived->AddMember(u"z", new EVSInteger(3));
  EStreamBuffer buffer;
  ASSERT_EQ(derived->DumpObject(buffer, 0, &context), 0);
  std::string text(buffer.GetLength(), '\0');
  buffer.Read(text.data(), static_cast<uint32_t>(text.size()));
  const std::string expected = Ansi(u8"要素数 = 5\r\n") +
                               "\t[1] \"parent\" : Base : " + Ansi(u8"要素数 = 2\r\n") +
                               "\t\t[1] \"b\" : Integer : 2\r\n"
                               "\t\t[0] \"a\" : Integer : 1\r\n"
                               "\t[3] \"z\" : Integer : 3\r\n"
                               "\t[2] \"x\" : Integer : 24\r\n"
                               "\t[0] \"gap\" : <nothing>\r\n"
                               "\t[3] \"z\" : Integer : 3";
  EXPECT_EQ(text, expected);
}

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

TEST_F(StructureTest, MemberFunctionsAreTheClassesOwnFunctionsOfTheImage) {
  EVSExecutionImage image;
  const uint8_t code[] = {9, 1, 9, 1};
  ASSERT_TRUE(image.WriteCode(code, sizeof(code)));
  image.CommitCode();
  ASSERT_EQ(image.AddFunction(u"Derived::Go", 2), nullptr);
  ASSERT_EQ(image.AddFunction(u"Base::Stop", 0), nullptr);
  context.SetExecutionImage(&image);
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
  context.SetExecutionImage(nullptr);
  EXPECT_EQ(Text(derived->GetMemberFunction(&context, &address, u"Go")),
            Ansi(u8"構造体の定義されていない関数を呼び出しています。"));
}

}  // namespace
