/*
 * Checks the class-name queries of a TNLObject hierarchy: kind tests, casts by name, class
 * comparison and the reported name. The shapes form a small tree, with the triangle below the
 * polygon and the circle on a sibling branch, so that both ancestors and strangers can be asked
 * for. The reporter classes log names through g_seen from their destructors, so it must point at a
 * live vector before such an object is destroyed.
 */
#include "base/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class EShape : public TNLObject {
  TNL_DECLARE_CLASS("EShape", TNLObject)
};
class EPolygonShape : public EShape {
  TNL_DECLARE_CLASS("EPolygonShape", EShape)
};
class ETriangleShape : public EPolygonShape {
  TNL_DECLARE_CLASS("ETriangleShape", EPolygonShape)
};
class ECircleShape : public EShape {
  TNL_DECLARE_CLASS("ECircleShape", EShape)
};
// Declares no name of its own and so answers with the inherited one.
class EGenericBase : public TNLObject {};

// Records the class name seen by a virtual call made from the destructor.
std::vector<std::string>* g_seen = nullptr;
class EReporter : public TNLObject {
 public:
  void Report() const { g_seen->push_back(GetClassName()); }
};
class ELoudReporter : public EReporter {
  // EReporter declares no name, so the parent named here is TNLObject, the nearest ancestor that
  // has one.
  TNL_DECLARE_CLASS("ELoudReporter", TNLObject)
 public:
  ~ELoudReporter() override { Report(); }
};
class ELoudestReporter : public ELoudReporter {
  TNL_DECLARE_CLASS("ELoudestReporter", ELoudReporter)
 public:
  ~ELoudestReporter() override { Report(); }
};

TEST(Object, IsKindOfAnswersForOwnNameAncestorsAndRoot) {
  ETriangleShape triangle;
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"ETriangleShape", 1}, {"EPolygonShape", 1}, {"EShape", 1},   {"TNLObject", 1},
      {"ECircleShape", 0},   {"etriangleshape", 0}, {"", 0},        {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(triangle.IsKindOf(c.name), c.expected) << (c.name ? c.name : "(null)");
}

TEST(Object, DynamicCastReturnsObjectOrNull) {
  ETriangleShape triangle;
  TNLObject* object = &triangle;
  EXPECT_EQ(object->DynamicCast("EPolygonShape"), static_cast<void*>(&triangle));
  EXPECT_EQ(object->DynamicCast("TNLObject"), static_cast<void*>(&triangle));
  EXPECT_EQ(object->DynamicCast("ECircleShape"), nullptr);
  EXPECT_EQ(object->DynamicCast(nullptr), nullptr);
  EXPECT_EQ(tnlTypedCast<EShape>(object, "EShape"), &triangle);
  EXPECT_EQ(tnlTypedCast<EShape>(nullptr, "EShape"), nullptr);
}

TEST(Object, GenericBaseReportsRootName) {
  EGenericBase generic;
  EXPECT_STREQ(generic.GetClassName(), "TNLObject");
  ECircleShape circle;
  ETriangleShape triangle;
  ETriangleShape other;
  EXPECT_EQ(triangle.IsSameClass(other), 1);
  EXPECT_EQ(triangle.IsSameClass(circle), 0);
}

TEST(Object, VirtualCallDuringDestructionSeesEachLevel) {
  std::vector<std::string> seen;
  g_seen = &seen;
  TNLObject* object = new ELoudestReporter;
  ASSERT_NE(object, nullptr);
  // While a destructor body runs, virtual calls resolve to that destructor's class, so a single
  // delete logs the derived name first and then its base's.
  delete object;
  g_seen = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{"ELoudestReporter", "ELoudReporter"}));
}

}  // namespace
