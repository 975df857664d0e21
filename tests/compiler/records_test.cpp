// Name-sorted tables and jump patching within and across the code
// buffer's blocks.

#include "compiler_fixture.h"

namespace compiler_test {
namespace {

TEST_F(CompilerTest, TaggedTablesFindEachNameAndNothingBetween) {
  ETagRecordArray table;
  EXPECT_EQ(FindTaggedElement(table, u"a", nullptr), nullptr);
  auto* b = new EVSInteger(2);
  auto* a = new EVSInteger(0);
  auto* ab = new EVSInteger(1);
  // Inserted out of order; the table keeps them sorted, a prefix first.
  EXPECT_GE(SetTaggedElement(table, u"b", b), 0);
  EXPECT_GE(SetTaggedElement(table, u"a", a), 0);
  EXPECT_GE(SetTaggedElement(table, u"ab", ab), 0);
  struct Case {
    const char16_t* name;
    TNLObject* object;
    int32_t index;
  } cases[] = {{u"a", a, 0}, {u"ab", ab, 1}, {u"b", b, 2}, {u"aa", nullptr, -1}, {u"", nullptr, -1}, {u"B", nullptr, -1}};
  for (const Case& c : cases) {
    int32_t index = -1;
    EXPECT_EQ(FindTaggedElement(table, c.name, &index), c.object);
    EXPECT_EQ(index, c.index);
  }
  // Replacing keeps one record and the new object.
  auto* again = new EVSInteger(9);
  EXPECT_EQ(SetTaggedElement(table, u"ab", again), 1);
  EXPECT_EQ(table.GetCount(), 3u);
  EXPECT_EQ(FindTaggedElement(table, u"ab", nullptr), again);
}

// The emission routines, reached from a test.
class EmissionProbe : public TestCompiler {
 public:
  using EVSCompiler::CodePosition;
  using EVSCompiler::PatchInt32;
  using EVSCompiler::WriteByte;
};

int32_t OperandAt(EVSExecutionImage& image, uint32_t position) {
  const uint8_t* bytes = image.GetCodeBuffer().GetRange(position, 4);
  uint32_t value = 0;
  for (int index = 0; index < 4; ++index) value |= static_cast<uint32_t>(bytes[index]) << (8 * index);
  return static_cast<int32_t>(value);
}

TEST_F(CompilerTest, JumpsArePatchedRelativeToTheirOperandsEnd) {
  EmissionProbe probe;
  probe.Initialize(&image, "p");
  EVSExecutionImage& unit = *probe.GetUnitImage();
  // Past one 4096-byte block of the code buffer, so that one operand
  // straddles two blocks.
  while (probe.CodePosition() < 5000) probe.WriteByte(0xEE);
  struct Case {
    uint32_t operand;
    uint32_t target;
    int32_t stored;
  } cases[] = {{100, 140, 36}, {200, 204, 0}, {300, 100, -204}, {4094, 4200, 102}};
  for (const Case& c : cases) {
    EXPECT_EQ(probe.PatchJumps({c.operand}, c.target), 1u);
    EXPECT_EQ(OperandAt(unit, c.operand), c.stored) << c.operand;
  }
  // An operand that does not lie within this image's code is refused and
  // nothing is written.
  EXPECT_EQ(probe.PatchJumps({4998, 6000, 0xFFFFFFFE}, 10), 0u);
  EXPECT_EQ(probe.CodePosition(), 5000u);
  EXPECT_FALSE(probe.PatchInt32(4997, 1));
  EXPECT_TRUE(probe.PatchInt32(4996, 1));
}

}  // namespace
}  // namespace compiler_test
