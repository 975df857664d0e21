// What the machine keeps per code address (decoded integer expressions, the
// function a call names) never outlives the code it came from: a patched
// operand, another image, a reattached one, a reloaded image and a changed
// function table are all seen by the next run.

#include <algorithm>
#include <array>
#include <cstring>

#include "script/image.h"
#include "script/opcodes.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

class VmCodeCacheTest : public VmTest {
 protected:
  // main of the loaded image called again: its result described, or the
  // error.
  std::string MainResult() {
    const std::string error = Call(u"main");
    return error.empty() ? Describe(context.GetResultValue()) : "error: " + error;
  }
};

// main stores N into its only local and returns it; the store is one
// integer expression.
std::string StoreProgram(int value) {
  return ".function main\nenter \"main\"\nnew stack int \"s\"\n"
         "load stack int 0\nload imm int " +
         std::to_string(value) + "\nstore :=\npop\nload stack int 0\nreturn 0\n";
}

// The code offset of the operand of "load imm int value", -1 without one.
int64_t ImmediateOffset(EVSExecutionImage& image, int32_t value) {
  const uint8_t* code = image.GetCode();
  const uint8_t pattern[] = {kVSOpLoad, kVSStorageImmediate, kVSTypeInteger, static_cast<uint8_t>(value), 0, 0, 0};
  const uint8_t* end = code + image.GetCodeLength();
  const uint8_t* found = std::search(code, end, std::begin(pattern), std::end(pattern));
  return found == end ? -1 : found - code + 3;
}

// Patches the low byte of the operand of "load imm int from" to to, in
// place: the image's code stamp changes as it would for any patch.
void PatchImmediate(EVSExecutionImage& image, int32_t from, uint8_t to) {
  const int64_t offset = ImmediateOffset(image, from);
  ASSERT_GE(offset, 0);
  uint8_t* operand = image.GetCodeBuffer().GetRange(static_cast<uint32_t>(offset), 4);
  ASSERT_NE(operand, nullptr);
  operand[0] = to;
}

TEST_F(VmCodeCacheTest, IntegerExpressionsFollowTheCode) {
  ASSERT_EQ(Load(StoreProgram(5)), "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 5");

  // An operand patched in place.
  PatchImmediate(image, 5, 9);
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 9");

  // Another image with the same layout, then the first one again.
  EVSExecutionImage other;
  ASSERT_TRUE(LoadIntoImage(Assemble(StoreProgram(7)), other));
  context.Reset(true);
  ASSERT_EQ(Message(context.AttachImage(&other, true)), "");
  const uint32_t* other_main = other.FindFunction(u"main");
  ASSERT_NE(other_main, nullptr);
  ASSERT_EQ(Message(context.CallAddress(static_cast<int32_t>(*other_main), nullptr)), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 7");
  context.Reset(true);
  ASSERT_EQ(Message(context.AttachImage(&image, true)), "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer 9");

  // The same image object read again with other code.
  context.Reset(true);
  image.Clear();
  EXPECT_EQ(Run(StoreProgram(11)), "Integer 11");
  // And code that no longer is an integer expression at that address.
  context.Reset(true);
  image.Clear();
  EXPECT_EQ(Run(".function main\nenter \"main\"\nnew stack string \"s\"\n"
                "load stack int 0\nload imm string \"ab\"\nstore :=\npop\nload stack int 0\nreturn 0\n"),
            "String ab");
}

// A loop of integer expressions, where a run goes from each expression to
// the next it found there before: patched operands of the later ones and
// of the loop's test are seen by the next run.
TEST_F(VmCodeCacheTest, ExpressionsAfterExpressionsFollowTheCode) {
  ASSERT_EQ(Load(".function main\nenter \"main\"\nnew stack int \"i\"\nnew stack int \"s\"\n"
                 "loop:\nload stack int 0\nload imm int 10\ncompare <\njumpif false @done\n"
                 "load stack int 1\nload stack int 1\nload imm int 3\nbinary +\nstore :=\npop\n"
                 "load stack int 0\nload stack int 0\nload imm int 1\nbinary +\nstore :=\npop\njump @loop\n"
                 "done:\nload stack int 1\nreturn 0\n"),
            "");
  EXPECT_EQ(MainResult(), "Integer 30");
  PatchImmediate(image, 3, 4);
  EXPECT_EQ(MainResult(), "Integer 40");
  PatchImmediate(image, 10, 5);
  EXPECT_EQ(MainResult(), "Integer 20");
}

// An element store whose source and key are patched: the store the next run
// makes is the patched one, whether it runs fused or one step at a time.
TEST_F(VmCodeCacheTest, ElementStoresFollowTheCode) {
  for (const int64_t limit : {int64_t{-1}, int64_t{1'000'000}}) {
    SCOPED_TRACE(limit);
    context.SetStepLimit(limit);
    ASSERT_EQ(Load(".function main\nenter \"main\"\nnew stack array \"a\"\n"
                   "load stack int 0\nload imm int 1\ncall 2 2 \"Push\"\npop\n"
                   "load stack int 0\nload imm int 1\ncall 2 2 \"Push\"\npop\n"
                   "load stack int 0\nload imm int 1\ncall 2 2 \"Push\"\npop\n"
                   "load stack int 0\nload imm int 1\ncall 2 2 \"Push\"\npop\n"
                   "load stack int 0\nload imm int 3\nindirect\nload imm int 5\nstore :=\npop\n"
                   "load stack int 0\nreturn 0\n"),
              "");
    EXPECT_EQ(MainResult(), "Array[Integer 1, Integer 1, Integer 1, Integer 5]");
    PatchImmediate(image, 5, 9);
    EXPECT_EQ(MainResult(), "Array[Integer 1, Integer 1, Integer 1, Integer 9]");
    PatchImmediate(image, 3, 0);
    EXPECT_EQ(MainResult(), "Array[Integer 9, Integer 1, Integer 1, Integer 1]");
    context.SetStepLimit(-1);
    context.Reset(true);
    image.Clear();
  }
}

TEST_F(VmCodeCacheTest, CallsFollowTheFunctionTable) {
  // A plain call, and a call through "this" made where there is none; the
  // names inline and as constants (a decoded call keeps the record it
  // found).
  for (const auto form : {&Inline, &WithConstants}) {
    for (const std::string kind : {"0", "5"}) {
      SCOPED_TRACE(kind + (form == &Inline ? " inline" : " constants"));
      context.Reset(true);
      image.Clear();
      const std::string call = "call " + kind + " 0 ";
      EXPECT_EQ(Run(form(".function main\n" + call + "{f}\nreturn 0\n"
                         ".function other\n" + call + "{h}\nreturn 0\n"
                         ".function f\nenter {f}\nload imm int 1\nreturn 0\n"
                         ".function g\nenter {g}\nload imm int 2\nreturn 0\n")),
                "Integer 1");
      uint32_t* f = image.FindFunction(u"f");
      const uint32_t* g = image.FindFunction(u"g");
      ASSERT_NE(f, nullptr);
      ASSERT_NE(g, nullptr);

      // The function record changed in place.
      const uint32_t f_address = *f;
      *f = *g;
      ASSERT_EQ(Call(u"main"), "");
      EXPECT_EQ(Describe(context.GetResultValue()), "Integer 2");
      *f = f_address;
      ASSERT_EQ(Call(u"main"), "");
      EXPECT_EQ(Describe(context.GetResultValue()), "Integer 1");

      // A name that had no function gets one.
      EXPECT_EQ(Call(u"other"), U8(u8"関数 'h' が見つかりません。"));
      ASSERT_EQ(Message(image.AddFunction(u"h", *g)), "");
      ASSERT_EQ(Call(u"other"), "");
      EXPECT_EQ(Describe(context.GetResultValue()), "Integer 2");

      // The image read again, f now elsewhere and giving something else.
      context.Reset(true);
      image.Clear();
      EXPECT_EQ(Run(form(".function main\n" + call + "{f}\nreturn 0\n"
                         ".function g\nenter {g}\nload imm int 2\nreturn 0\n"
                         ".function f\nenter {f}\nload imm int 3\nreturn 0\n")),
                "Integer 3");
    }
  }
}

TEST_F(VmCodeCacheTest, ManyCallSitesEachFindTheirOwnFunction) {
  // More call sites than the machine keeps at hand, spaced so that many
  // share a place there; each must still call the function it names.
  constexpr int kSites = 150;
  const int values[] = {1, 10, 100};
  std::string source = ".function main\nenter \"main\"\nnew stack int \"s\"\n";
  int64_t expected = 0;
  for (int site = 0; site < kSites; ++site) {
    const int function = (site * 7) % 3;
    source += "load stack int 0\ncall 0 0 \"f" + std::to_string(function) + "\"\nstore +\npop\n";
    expected += values[function];
  }
  source += "load stack int 0\nreturn 0\n";
  for (int function = 0; function < 3; ++function) {
    source += ".function f" + std::to_string(function) + "\nenter \"f\"\nload imm int " +
              std::to_string(values[function]) + "\nreturn 0\n";
  }
  EXPECT_EQ(Run(source), "Integer " + std::to_string(expected));
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer " + std::to_string(expected));

  // f0 now runs f2's body: every site naming f0 follows.
  uint32_t* f0 = image.FindFunction(u"f0");
  const uint32_t* f2 = image.FindFunction(u"f2");
  ASSERT_NE(f0, nullptr);
  ASSERT_NE(f2, nullptr);
  int64_t changed = 0;
  for (int site = 0; site < kSites; ++site) changed += values[(site * 7) % 3 == 0 ? 2 : (site * 7) % 3];
  *f0 = *f2;
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "Integer " + std::to_string(changed));
}

}  // namespace
}  // namespace vmtest
