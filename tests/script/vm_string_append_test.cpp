// Appends of string literals to string locals (a load of the local by its
// slot, a load of the literal, "store +", the pop): whether the machine
// appends at once (no step limit set) or runs the instructions one by one
// (a step limit that suffices), the texts and the error texts are the same,
// also for what only looks like such an append.

#include <algorithm>
#include <iterator>
#include <string>

#include "script/opcodes.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

using VmStringAppendTest = VmTest;

// main's locals: slot 0 the string "s", slot 1 the integer "n", slot 2 the
// reference "r", slot 3 the hash "h", slot 4 the string "t".
#define LOCALS                                                                                                   \
  ".function main\nenter \"main\"\nnew stack string \"s\"\nnew stack int \"n\"\nnew stack ref \"r\"\n"            \
  "new stack hash \"h\"\nnew stack string \"t\"\n"

// The loop "While n < count: s += literal; n += 1" around an append.
std::string AppendLoop(const std::string& literal, int count) {
  return "loop:\nload stack int 1\nload imm int " + std::to_string(count) + "\ncompare <\njumpif false @done\n" +
         "load stack int 0\nload imm string " + literal + "\nstore +\npop\n" +
         "load stack int 1\nload imm int 1\nstore +\npop\njump @loop\ndone:\n";
}

TEST_F(VmStringAppendTest, GivesWhatSingleStepsGive) {
  const SteppedProgram programs[] = {
      {"inline and constant literals in turn",
       ".const \"cd\"\n" LOCALS "load stack int 0\nload imm string \"ab\"\nstore +\npop\n"
       "load stack int 0\nload imm string #0\nstore +\npop\n"
       "load stack int 0\nload imm string \"ab\"\nstore +\npop\nload stack int 0\nreturn 0\n",
       "String abcdab"},
      {"a literal appended in a loop",
       LOCALS + AppendLoop("\"xyz\"", 5) + "load stack int 0\nreturn 0\n", "String xyzxyzxyzxyzxyz"},
      {"empty literals, inline and constant, to an empty string",
       ".const \"\"\n" LOCALS "load stack int 0\nload imm string \"\"\nstore +\npop\n"
       "load stack int 0\nload imm string #0\nstore +\npop\nload stack int 0\nreturn 0\n",
       "String "},
      {"non-ASCII text", LOCALS + AppendLoop(reinterpret_cast<const char*>(u8"\"日本語é\""), 3) +
                             "load stack int 0\nreturn 0\n",
       U8(u8"String 日本語é日本語é日本語é")},
      {"a literal with a unit 0 inside, into room and into a new buffer",
       LOCALS "load stack int 0\nload imm string \"xyz\"\nstore +\npop\n"
       "load stack int 0\nbytes 02 00 06 03 00 00 00 61 00 00 00 62 00 03 00 01\n"
       "load stack int 4\nbytes 02 00 06 03 00 00 00 61 00 00 00 62 00 03 00 01\n"
       "load stack int 0\nload stack int 4\nstore +\npop\nload stack int 0\nreturn 0\n",
       "String xyzaa"},
      {"longer literals with a unit 0 in the first, the second and the last four",
       LOCALS "load stack int 0\nload imm string \"" + std::string(60, 'x') + "\"\nstore +\npop\n"
       "load stack int 0\nbytes 02 00 06 06 00 00 00 61 00 62 00 00 00 63 00 64 00 65 00 03 00 01\n"
       "load stack int 0\nbytes 02 00 06 07 00 00 00 61 00 62 00 63 00 64 00 65 00 00 00 66 00 03 00 01\n"
       "load stack int 0\nbytes 02 00 06 09 00 00 00 61 00 62 00 63 00 64 00 65 00 66 00 67 00 68 00 00 00 03 00 01\n"
       "load stack int 0\nbytes 02 00 06 05 00 00 00 00 00 62 00 63 00 64 00 65 00 03 00 01\n"
       "load stack int 0\nreturn 0\n",
       "String " + std::string(60, 'x') + "ababcdeabcdefgh"},
      {"past large sizes", LOCALS + AppendLoop("\"abcdefghijklmnopq\"", 20000) +
                               "load stack int 0\ncall 2 1 \"GetLength\"\nreturn 0\n",
       "Integer 340000"},
      {"long literals, past the short copy",
       LOCALS + AppendLoop("\"" + std::string(100, 'w') + "\"", 300) +
           "load stack int 0\ncall 2 1 \"GetLength\"\nreturn 0\n",
       "Integer 30000"},
      {"a string appended to itself",
       LOCALS "load stack int 0\nload imm string \"ab\"\nstore +\npop\n"
       "load stack int 0\nload stack int 0\nstore +\npop\nload stack int 0\nload stack int 0\nstore +\npop\n"
       "load stack int 0\nreturn 0\n",
       "String abababab"},
      {"appends after the read position moved",
       LOCALS "load stack int 0\nload imm string \"12 34\"\nstore +\npop\n"
       "load stack int 0\ncall 2 1 \"NextToken\"\npop\n"
       "load stack int 0\nload imm string \" 56\"\nstore +\npop\nload stack int 0\ncall 2 1 \"NextToken\"\nreturn 0\n",
       "String 34"},
      {"to a reference to the string",
       LOCALS "load stack int 2\nload stack int 0\nstore :=\npop\n"
       "load stack int 2\nload imm string \"ab\"\nstore +\npop\nload stack int 2\nload imm string \"c\"\nstore +\npop\n"
       "load stack int 0\nreturn 0\n",
       "String abc"},
      {"to a hash member",
       LOCALS "load stack int 3\nload imm string \"k\"\nindirect\nload imm string \"ab\"\nstore :=\npop\n"
       "load stack int 3\nload imm string \"k\"\nindirect\nload imm string \"cd\"\nstore +\npop\n"
       "load stack int 4\nload stack int 3\nload imm string \"k\"\nindirect\nstore :=\npop\n"
       "load stack int 4\nreturn 0\n",
       "String abcd"},
      {"to an integer local", LOCALS "load stack int 1\nload imm string \"12\"\nstore +\npop\nload stack int 1\nreturn 0\n",
       "Integer 12"},
      {"an integer and a real appended",
       LOCALS "load stack int 0\nload imm int 5\nstore +\npop\nload stack int 0\nreturn 0\n",
       "error: " + U8(u8"定義されていない String 型の演算です。")},
      {"a real appended", LOCALS "load stack int 0\nload imm real 1.5\nstore +\npop\nload stack int 0\nreturn 0\n",
       "error: " + U8(u8"定義されていない String 型の演算です。")},
      {"a literal stored with another operator",
       LOCALS "load stack int 0\nload imm string \"ab\"\nstore -\npop\nload stack int 0\nreturn 0\n",
       "error: " + U8(u8"定義されていない String 型の演算です。")},
      {"an append not followed by a pop",
       LOCALS "load stack int 0\nload imm string \"ab\"\nstore +\nload imm string \"c\"\nstore +\npop\n"
       "load stack int 0\nreturn 0\n",
       "String abc"},
      {"a local past the frame",
       LOCALS "load stack int 9\nload imm string \"ab\"\nstore +\npop\nload stack int 0\nreturn 0\n",
       "error: " + U8(u8"変数が見つかりません。")},
      {"a literal cut short by the end of the code", LOCALS "load stack int 0\nbytes 02 00 06 05 00 00 00 61 00\n",
       "error: " + U8(u8"命令ポインタが不正です。")},
  };
  ExpectSameStepped(programs);
}

// Literals of every length around the eight-unit blocks and the four-unit
// words, without a unit 0 and with one at the edges of a block or a word,
// appended into room the string already has: the text up to the unit 0 is
// what the instructions one by one append.
TEST_F(VmStringAppendTest, LiteralsIntoRoomGiveWhatSingleStepsGive) {
  auto hex = [](unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    return std::string{kDigits[(value >> 4) & 15], kDigits[value & 15], ' '};
  };
  // After 200 units and one more, the buffer has room for any of these.
  const std::string start = LOCALS "load stack int 0\nload imm string \"" + std::string(200, 'x') +
                            "\"\nstore +\npop\nload stack int 0\nload imm string \"y\"\nstore +\npop\n";
  for (const unsigned length : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 23u, 24u, 25u, 33u}) {
    for (const unsigned zero : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, length - 1, length}) {
      if (zero > length) continue;
      std::string code = "load stack int 0\nbytes 02 00 06 " + hex(length) + "00 00 00 ";
      std::string text = "String " + std::string(200, 'x') + "y";
      for (unsigned i = 0; i < length; ++i) {
        const unsigned unit = i == zero ? 0 : 'A' + i;
        code += hex(unit) + "00 ";
        if (i < zero) text += static_cast<char>(unit);
      }
      code += "03 00 01\n";
      // Twice: the second append starts after the first's text.
      text += text.substr(std::string("String ").size() + 201);
      SCOPED_TRACE(code);
      ExpectSameStepped(start + code + code + "load stack int 0\nreturn 0\n", text);
    }
  }
}

// The same appends to a run-time global (read by its number): the
// instructions run one by one, as they do when counted.
TEST_F(VmStringAppendTest, GlobalsGiveWhatSingleStepsGive) {
  const SteppedProgram programs[] = {
      {"a global string appended to",
       ".function main\nenter \"main\"\nload global int 0\nload imm string \"ab\"\nstore +\npop\n"
       "load global int 0\nload imm string \"c\"\nstore +\npop\nload global int 0\nreturn 0\n",
       "Reference -> String tabc"},
  };
  ExpectSameStepped(programs, [this](std::string_view source) {
    const AssembledUnit unit = Assemble(source);
    std::string error;
    if (!LoadIntoImage(unit, image, &error)) return "load: " + error;
    image.GetGlobalDefinitions().AddGlobal(u"text", new EVSString(u"t"));
    if (const char* attached = context.AttachImage(&image, true)) return "attach: " + Message(attached);
    const std::string called = Call(u"main");
    return called.empty() ? Describe(context.GetResultValue()) : "error: " + called;
  });
}

// A literal patched in place after a run: the next run appends the new
// text.
TEST_F(VmStringAppendTest, AppendsFollowTheCode) {
  ASSERT_EQ(Load(LOCALS + AppendLoop("\"ab\"", 2) + "load stack int 0\nreturn 0\n"), "");
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "String abab");
  uint8_t* code = image.GetCodeBuffer().GetRange(0, image.GetCodeLength());
  ASSERT_NE(code, nullptr);
  const uint8_t pattern[] = {kVSOpLoad, kVSStorageImmediate, kVSTypeString, 2, 0, 0, 0, 'a', 0};
  uint8_t* found = std::search(code, code + image.GetCodeLength(), std::begin(pattern), std::end(pattern));
  ASSERT_NE(found, code + image.GetCodeLength());
  found[7] = 'q';
  ASSERT_EQ(Call(u"main"), "");
  EXPECT_EQ(Describe(context.GetResultValue()), "String qbqb");
}

#undef LOCALS

}  // namespace
}  // namespace vmtest
