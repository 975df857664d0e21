// A large generated program compiles to the same bytes, and a generated
// program full of mistakes to the same reports, as the code whose figures
// are recorded here: work on the compiler's speed must not change one byte
// of either. The sources mix what real scripts hold: functions that call
// each other, one-line and block Ifs, loops, many distinct strings and
// names, structures with methods, globals, Try, comments and continued
// lines.

#include <cstdio>
#include <string>
#include <vector>

#include "compiler_fixture.h"

namespace compiler_test {
namespace {

// The unit count of the generated program (about 27 lines each).
constexpr int kUnits = 300;

std::string LargeSource() {
  std::string text;
  for (int n = 0; n < kUnits; ++n) {
    const std::string f = std::to_string(n);
    if (n % 20 == 0) {
      text += "Structure S" + f + "\n Integer x" + f + " := " + f + "\n String label := 'S" + f +
              "'\nEndStruct\n"
              "Function S" + f + "::Get(Integer k)\n Return THIS.x" + f + " * k + THIS.label.GetLength()\nEndFunc\n";
    }
    if (n % 7 == 0) text += "Integer g" + f + " := " + std::to_string(n * 3) + ", h" + f + "\n";
    text += "Function f" + f + "(Integer a, Integer b) ; unit " + f + "\n";
    text += " Integer c := a * 3 + b - " + f + "\n";
    text += " String s := 'item' + \"k" + std::to_string(n % 37) + "\"\n";
    text += " Hash table\n table['key" + std::to_string(n % 50) + "'] := c\n";
    text += " While c > 0\n  c := c - (a + 1) * 2\n  If c == 7\n   b := b + f" + std::to_string(n / 2) +
            "(c, 1)\n  ElseIf c < " + f + "\n   Break\n  Else\n   s += 'x" + f + "'\n  EndIf\n EndWhile\n";
    text += " If (c > 3) Then c := c - 1 Else c := c + 2\n";
    text += " If (b) Then b := b + s.GetLength()\n";
    text += " For i := 1 To 3\n  c := c + i\n Next\n";
    if (n % 20 == 0) text += " S" + f + " v\n c := c + v.Get(2)\n";
    if (n % 7 == 0) text += " g" + f + " := g" + f + " + c\n";
    if (n % 11 == 0) {
      text += " Try\n  c := c / (b - b)\n Catch (Integer code, String m)\n  c := code + m.GetLength()\n EndTry\n";
    }
    text += " Return c + b +\\\n  table['key" + std::to_string(n % 50) + "'] +\n  0FFH\nEndFunc\n";
  }
  text += "Function main(Array args)\n Return f" + std::to_string(kUnits - 1) + "(2, 3)\nEndFunc\n";
  return text;
}

// A program whose statements fail in many ways, each reported with its
// line.
std::string FaultySource() {
  std::string text;
  for (int n = 0; n < 120; ++n) {
    const std::string f = std::to_string(n);
    text += "Function e" + f + "(Integer a)\n";
    switch (n % 8) {
      case 0: text += " zz" + f + " := 1\n"; break;
      case 1: text += " a :=- " + f + "\n"; break;
      case 2: text += " EndWhile\n"; break;
      case 3: text += " If (a) Then\n"; break;
      case 4: text += " Integer a" + f + " := \n"; break;
      case 5: text += " Return a +\n"; break;
      case 6: text += " a := 'open\n"; break;
      default: text += " a := e" + f + "(a,\n  a\n"; break;
    }
    text += " Return a\nEndFunc\n";
  }
  text += "Function broken(\n";
  return text;
}

uint64_t Digest(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037ULL;
  for (size_t index = 0; index < size; ++index) hash = (hash ^ data[index]) * 1099511628211ULL;
  return hash;
}

class LargeSourceTest : public CompilerTest {};

TEST_F(LargeSourceTest, TheWrittenImageOfALargeProgramKeepsItsBytes) {
  const std::string source = LargeSource();
  ASSERT_TRUE(Compile(source)) << Joined(compiler.Errors());
  EXPECT_TRUE(compiler.Warnings().empty()) << Joined(compiler.Warnings());
  // The generator makes what it says it makes.
  EXPECT_NE(image.FindFunction(u"f0"), nullptr);
  EXPECT_NE(image.FindFunction(u"S280::Get"), nullptr);
  EXPECT_NE(image.FindFunction(u"main"), nullptr);

  EMemoryFile file;
  ASSERT_EQ(file.Create(1 << 20), 0);
  ASSERT_EQ(image.WriteImage(file), 0);
  const uint64_t digest = Digest(file.GetData(), file.GetLength());
  char text[40];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  EXPECT_EQ(file.GetLength(), 237410u);
  EXPECT_EQ(std::string(text), "4f17d41738774fc9");
}

TEST_F(LargeSourceTest, TheReportsOfAFaultyProgramKeepTheirTextsAndLines) {
  Compile(FaultySource());
  std::string reports;
  for (const Report& report : compiler.reports) {
    reports += (report.warning ? "warning " : "error ") + std::to_string(report.line) + ": " + report.message + "\n";
  }
  const uint64_t digest = Digest(reinterpret_cast<const uint8_t*>(reports.data()), reports.size());
  char text[40];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  EXPECT_EQ(compiler.reports.size(), 223u);
  EXPECT_EQ(std::string(text), "a1586942e4daffca") << reports.substr(0, 3000);
}

}  // namespace
}  // namespace compiler_test
