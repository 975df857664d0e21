// What a function gives back when it returns one of its own variables: a
// copy of an integer local (the frame it lives in is gone after the
// return), whether it is read by slot or by name, used by the caller or
// stored into one of its variables; a reference parameter gives what its
// target holds.

#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmReturnValueTest = VmTest;

struct Program {
  const char* name;
  const char* source;
  const char* expected;
};

TEST_F(VmReturnValueTest, LocalsComeBackAsCopies) {
  const Program programs[] = {
      {"a local by slot", ".function main\nenter \"main\"\nnew stack int \"x\"\nload stack int 0\nload imm int 5\n"
                          "store :=\npop\nload stack int 0\nreturn 0\n",
       "Integer 5"},
      {"a local by name", ".function main\nenter \"main\"\nnew stack int \"x\"\nload stack name \"x\"\nload imm int 5\n"
                          "store :=\npop\nload stack name \"x\"\nreturn 0\n",
       "Integer 5"},
      {"a parameter used by the caller",
       ".function main\nload imm int 6\ncall 0 1 \"f\"\nload imm int 1\nbinary +\nreturn 0\n"
       ".function f\nenter \"f\" int \"n\"\nload stack int 0\nreturn 0\n",
       "Integer 7"},
      {"a parameter stored into the caller's variable and changed there",
       ".function main\nenter \"main\"\nnew stack int \"x\"\n"
       "load stack int 0\nload imm int 6\ncall 0 1 \"f\"\nstore :=\npop\n"
       "load stack int 0\nload imm int 2\nstore *\npop\nload stack int 0\nreturn 0\n"
       ".function f\nenter \"f\" int \"n\"\nload stack int 0\nreturn 0\n",
       "Integer 12"},
      {"a returned local taken as the caller's own value",
       ".function main\ncall 0 0 \"f\"\nload imm int 3\nstore +\nreturn 0\n"
       ".function f\nenter \"f\"\nnew stack int \"y\"\nload stack int 0\nload imm int 4\nstore :=\npop\n"
       "load stack int 0\nreturn 0\n",
       "Integer 7"},
      {"a reference parameter",
       ".function main\nenter \"main\"\nnew stack int \"x\"\nload stack int 0\nload imm int 9\nstore :=\npop\n"
       "load stack name \"x\"\ncall 0 1 \"f\"\nreturn 0\n"
       ".function f\nenter \"f\" ref \"r\"\nload stack name \"r\"\nreturn 0\n",
       "Integer 9"},
  };
  for (const Program& program : programs) {
    EXPECT_EQ(Run(program.source), program.expected) << program.name;
    context.Reset(true);
    image.Clear();
  }
}

}  // namespace
}  // namespace vmtest
