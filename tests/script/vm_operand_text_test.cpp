// Names in string operands of every length and form reach the same
// variable: inline or constant, short or longer than the buffer the
// decoder keeps on the stack.

#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmOperandTextTest = VmTest;

// Declares a local under one spelling of name and reads it back under
// another: new, store 5, then load and return it.
std::string Program(const std::string& declared, const std::string& loaded, const std::string& constant) {
  return ".const \"" + constant + "\"\n" +
         ".function main\n"
         "enter \"main\"\n"
         "new stack int " + declared + "\n" +
         "load stack name " + declared + "\n" +
         "load imm int 5\n"
         "store :=\n"
         "pop\n"
         "load stack name " + loaded + "\n" +
         "return 0\n";
}

TEST_F(VmOperandTextTest, EveryLengthAndFormNamesTheSameVariable) {
  const std::string missing = "error: " + U8(u8"変数参照：") + std::string(65, 'b') + "\n" +
                              U8(u8"スタック上に変数が見つかりませんでした。");
  struct Case {
    size_t length;
    const char* form;  // "inline" or "constant" for the load
    std::string expected;
  };
  const Case cases[] = {
      {1, "inline", "Integer 5"},     {63, "inline", "Integer 5"},   {64, "inline", "Integer 5"},
      {65, "inline", "Integer 5"},    {300, "inline", "Integer 5"},  {1, "constant", "Integer 5"},
      {64, "constant", "Integer 5"},  {300, "constant", "Integer 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.form);
    const std::string name(c.length, 'a');
    const std::string quoted = "\"" + name + "\"";
    const std::string loaded = std::string(c.form) == "inline" ? quoted : "#0";
    EXPECT_EQ(Run(Program(quoted, loaded, name)), c.expected);
    context.Reset(true);
    image.Clear();
  }
  // A long name that differs from every declared one is not found, and the
  // message carries the whole name.
  EXPECT_EQ(Run(Program("\"" + std::string(65, 'a') + "\"", "\"" + std::string(65, 'b') + "\"", "x")), missing);
}

}  // namespace
}  // namespace vmtest
