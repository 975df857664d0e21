// Assignments of an integer local to a hash element by a string key (the
// load of the hash, the key, the indirect element access, the load of the
// local, the assignment and the pop of the element) and method calls on an
// integer local that only read it (Char, Format, Abs): whether the machine
// works them out at once or one instruction at a time, and whatever the
// element held before, the hash ends with the same tags, values and masks,
// and every result and error text is the same.

#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmHashStoreTest = VmTest;

// The hash's records in slot order: "tag=value", an integer with its mask
// when that is not all ones; "empty" for a record with no value.
std::string DescribeHash(EVSObject* value) {
  if (value == nullptr || value->GetTypeCode() != kVSTypeHash) return Describe(value);
  const auto* hash = static_cast<EVSHash*>(value);
  std::string text = "{";
  for (uint32_t i = 0; i < hash->GetLength(); ++i) {
    const EVSStrTag* record = hash->GetRecord(i);
    text += (i != 0 ? " " : "") + Utf8(record->GetText(), record->GetLength()) + "=";
    EVSObject* element = record->GetValue();
    text += element != nullptr ? Describe(element) : "empty";
    if (element != nullptr && element->GetTypeCode() == kVSTypeInteger &&
        static_cast<EVSInteger*>(element)->GetMask() != EVSInteger::kAllOnes) {
      text += "/" + std::to_string(static_cast<EVSInteger*>(element)->GetMask());
    }
  }
  return text + "}";
}

// main's locals: slot 0 the hash "h", slot 1 "i" (300), slot 2 the string
// "t" ("xy"). RESULT returns a copy of h (made by an assignment to a new
// hash, so the original's values are left as the stores made them).
#define LOCALS                                                                             \
  "enter {main}\nnew stack hash {h}\nnew stack int {i}\nnew stack string {t}\n"            \
  "load stack int 1\nload imm int 300\nstore :=\npop\n"                                   \
  "load stack int 2\nload imm string \"xy\"\nstore :=\npop\n"
#define STORE(key) "load stack int 0\nload imm string \"" key "\"\nindirect\nload stack int 1\nstore :=\npop\n"
#define RESULT "load imm hash\nload stack int 0\nstore :=\nreturn 0\n"

TEST_F(VmHashStoreTest, LocalStoredIntoAHashElementGivesWhatSingleStepsGive) {
  const auto run = [this](std::string_view source) {
    const std::string loaded = Load(source);
    if (!loaded.empty()) return "load: " + loaded;
    const std::string error = Call(u"main");
    return error.empty() ? DescribeHash(context.GetResultValue()) : "error: " + error;
  };
  const SteppedProgram programs[] = {
      {"new tags, out of order, each a duplicate of the local",
       ".function main\n" LOCALS STORE("b") "load stack int 1\nload imm int 2\nstore :=\npop\n" STORE(
           "a") "load stack int 1\nload imm int -7\nstore :=\npop\n" STORE("c") RESULT,
       "{a=Integer 2 b=Integer 300 c=Integer -7}"},
      {"a tag stored twice and the local changed after",
       ".function main\n" LOCALS STORE("k") STORE("k") "load stack int 1\nload imm int 9\nstore :=\npop\n" RESULT,
       "{k=Integer 300}"},
      {"an integer element overwritten",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"a\"\nindirect\nload imm int 5\nstore :=\npop\n" STORE("a") RESULT,
       "{a=Integer 300}"},
      // (The copy RESULT gives has all-ones masks: the number shows it.)
      {"a masked element keeps its mask",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"m\"\nindirect\nload imm object \"Uint8\"\nstore :=\npop\n" STORE(
           "m") RESULT,
       "{m=Integer 44}"},
      {"a string element takes the number as text",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"s\"\nindirect\nload imm string \"ab\"\nstore :=\npop\n" STORE(
           "s") RESULT,
       "{s=String 300}"},
      {"a real element takes the number",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"r\"\nindirect\nload imm real 2.5\nstore :=\npop\n" STORE("r") RESULT,
       "{r=Real 300}"},
      {"a default integer element made first",
       ".function main\n" LOCALS "load stack int 0\nload imm int 4\ncall 2 2 {SetDefaultElement}\npop\n" STORE(
           "n") RESULT,
       "{n=Integer 300}"},
      {"a default string element made first",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"d\"\ncall 2 2 {SetDefaultElement}\npop\n" STORE("n") RESULT,
       "{n=String 300}"},
      {"a string local",
       ".function main\n" LOCALS "load stack int 0\nload imm string \"k\"\nindirect\nload stack int 2\nstore :=\npop\n"
           RESULT,
       "{k=String xy}"},
      {"the stored elements read back",
       ".function main\n" LOCALS STORE("a") STORE("b")
       "load stack int 0\nload imm string \"a\"\nindirect\nload stack int 0\nload imm string \"b\"\nindirect\n"
       "binary +\nreturn 0\n",
       "Integer 600"},
      {"the element's reference used after the assignment",
       ".function main\n" LOCALS
       "load stack int 0\nload imm string \"k\"\nindirect\nload stack int 1\nstore :=\nload imm int 1\nstore +\n"
       "pop\n" RESULT,
       "{k=Integer 301}"},
      {"a local past the frame",
       ".function main\n" LOCALS "load stack int 0\nload imm string \"k\"\nindirect\nload stack int 9\nstore :=\npop\n"
           RESULT,
       "error: " + U8(u8"変数が見つかりません。")},
  };
  for (const SteppedProgram& program : programs) {
    SCOPED_TRACE(program.name);
    ExpectSameStepped(WithConstants(program.source), program.expected, run);
  }
}

#undef STORE
#undef RESULT

// The methods are called three times from one call site, so the site has
// found its method before the last calls. Written inline, the call's name
// is read anew on every call; as a constant the call is decoded once and
// the receiver may be a copy of the local: both give the same.
TEST_F(VmHashStoreTest, MethodsOfAnIntegerLocalGiveTheSameThroughADecodedCall) {
  struct Case {
    const char* name;
    std::string method;  // called on i, which holds 64, 65, 66 in turn; gives a string
    std::string expected;
  };
  const Case cases[] = {
      {"Format", "call 2 1 {Format}\n", "String 646566"},
      {"Char", "call 2 1 {Char}\n", "String @AB"},
      {"Abs", "call 2 1 {Abs}\ncall 2 1 {Format}\n", "String 646566"},
      // A method of the reference the load gives, before the integer's.
      {"the reference's own Duplicate", "call 2 1 {Duplicate}\ncall 2 1 {Format}\n", "String 646566"},
      {"the reference's own GetType", "call 2 1 {GetType}\n", "String IntegerIntegerInteger"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string source =
        std::string(".function main\n" LOCALS) +
        "load stack int 2\nload imm string \"\"\nstore :=\npop\n"
        "load stack int 1\nload imm int 64\nstore :=\npop\n"
        "loop:\nload stack int 1\nload imm int 67\ncompare <\njumpif false @done\n" +
        "load stack int 2\nload stack int 1\n" + test.method + "store +\npop\n"
        "load stack int 1\nload imm int 1\nstore +\npop\njump @loop\n"
        "done:\nload stack int 2\nload imm string \"\"\nbinary +\nreturn 0\n";
    ExpectSameStepped(Inline(source), test.expected);
    ExpectSameStepped(WithConstants(source), test.expected);
  }
}

// A tail call leaves the frame before the method runs, which the local's
// reference survives: its copy gives the same.
TEST_F(VmHashStoreTest, TailCallOfAMethodOnALocalIsTheSameDecodedOrNot) {
  const std::string source =
      ".function main\nenter {main}\nnew stack string {t}\nnew stack int {n}\n"
      "loop:\nload stack int 1\nload imm int 3\ncompare <\njumpif false @done\n"
      "load stack int 0\ncall 0 0 {f}\nstore +\npop\n"
      "load stack int 1\nload imm int 1\nstore +\npop\njump @loop\n"
      "done:\nload stack int 0\nload imm string \"\"\nbinary +\nreturn 0\n"
      ".function f\nenter {f}\nnew stack int {k}\nload stack int 0\nload imm int 5\nstore :=\npop\n"
      "load stack int 0\ncall 2 1 {Format}\nreturn 2\n";
  ExpectSameStepped(Inline(source), "String 555");
  ExpectSameStepped(WithConstants(source), "String 555");
}

#undef LOCALS

}  // namespace
}  // namespace vmtest
