// Compiled code is the same bytes on every compile of the same source: saved
// contexts hold instruction addresses and return addresses, so a game that
// compiles its scripts at start-up resumes old saves only in identical code.
// Each program here is compiled twice, its written images compared with each
// other and with the image stored in golden/ (whose disassembly heads the
// stored file), and run once to show the stored code does what it should.

#include <cstdio>

#include "compiler_fixture.h"
#include "script/array.h"
#include "script/context.h"
#include "script/integer.h"

namespace compiler_test {
namespace {

const uint8_t kLoops[] = {
#include "compiler/golden/loops.inc"
};
const uint8_t kExceptions[] = {
#include "compiler/golden/exceptions.inc"
};
const uint8_t kLabels[] = {
#include "compiler/golden/labels.inc"
};
const uint8_t kStructures[] = {
#include "compiler/golden/structures.inc"
};
const uint8_t kMacros[] = {
#include "compiler/golden/macros.inc"
};

struct Golden {
  const char* name;
  const char* source;
  const uint8_t* bytes;
  size_t size;
  int64_t result;  // what main returns
};

const Golden kPrograms[] = {
    {"loops",
     "Integer total\n"
     "Function main(Array args)\n"
     " Integer n := 0\n"
     " While n < 5\n"
     "  Integer w := n\n"
     "  n := n + 1\n"
     "  If w == 3\n   Continue\n  EndIf\n"
     "  total := total + w\n"
     " EndWhile\n"
     " Repeat\n  n := n - 1\n Until n < 2\n"
     " For i := 1 To 3\n  total := total + i * 10\n Next\n"
     " For k := 0 To 9 Step 3\n  If k > 5\n   Break\n  EndIf\n  total := total + 100\n Next\n"
     " Return total\n"
     "EndFunc\n",
     kLoops, sizeof kLoops, 7 + 60 + 200},
    {"exceptions",
     "Function fail(Integer code)\n Throw (code * 7, 'bad')\nEndFunc\n"
     "Function probe()\n Try\n  fail(1)\n Catch (Integer c)\n  Return c\n EndTry\nEndFunc\n"
     "Function main(Array args)\n"
     " Integer seen\n"
     " Try\n  Integer inner := 4\n  Throw (inner, 'bad')\n"
     " Catch (Integer code, String text)\n  seen := code * 10 + text.GetLength()\n"
     " EndTry\n"
     " Try\n  seen := seen + 1 / 0\n Catch ()\n  seen := seen + 1000\n EndTry\n"
     " Return seen + probe() * 10000\n"
     "EndFunc\n",
     kExceptions, sizeof kExceptions, 71043},
    {"labels",
     "Function Work(Integer n)\n"
     " Integer base := 7\n"
     " Goto Skip\n base := 0\n"
     " Label Skip\n"
     " While n < 100\n  Integer step := 30\n  n := n + step\n  Goto Done\n EndWhile\n"
     " Label Public Resume\n"
     " Label Done\n"
     " Return base * 1000 + n\n"
     "EndFunc\n"
     "Function main(Array args)\n Return Work(1) + Resume@Work(2)\nEndFunc\n",
     kLabels, sizeof kLabels, 7031 + 7002},
    {"structures",
     "Structure Point\n Integer x := 1\n Integer y := 2\nEndStruct\n"
     "Function Point::Sum(Integer k)\n Return (THIS.x + THIS.y) * k\nEndFunc\n"
     "Structure Named : Point\n String name := 'p'\nEndStruct\n"
     "Data Limits\n Constant low := 3\n Constant high := 40\nEndData\n"
     "Function main(Array args)\n"
     " Point p\n p.x := 5\n Named n\n"
     " Return p.Sum(10) + n.parent.Sum(1) + Limits.high + Limits.low\n"
     "EndFunc\n",
     kStructures, sizeof kStructures, 70 + 3 + 43},
    {"macros",
     "@Macro Square(v)\n@ExitMacro v * v\n@EndMacro\n"
     "@Macro Thrice \" thrice (%x)\"\n@For as i := 1 to 3\n@Compile @arg[0]\n@Next\n@EndMacro\n"
     "@Let @macromode := 1\n"
     "@Literal \"LIMIT\" := \"4\"\n"
     "Integer count\n"
     "Function main(Array args)\n"
     " thrice count := count + Square(3)\n"
     "@If LIMIT > 3\n"
     " count := count + LIMIT\n"
     "@Else\n"
     " count := 0\n"
     "@EndIf\n"
     " Return count\n"
     "EndFunc\n",
     kMacros, sizeof kMacros, 31},
};

// The written image of one compile of source; empty when it fails.
std::vector<uint8_t> Written(const char* source, EVSExecutionImage& image, std::string& errors) {
  TestCompiler unit;
  EVSSourceStream stream = Source(source);
  if (unit.CompileUnit(image, stream, "golden.vs") != 0) {
    errors = Joined(unit.Errors());
    return {};
  }
  EMemoryFile file;
  if (file.Create(4096) != 0 || image.WriteImage(file) != 0) {
    errors = "WriteImage failed";
    return {};
  }
  return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

// The form the stored files take: the listing as comments, then the bytes.
std::string StoredForm(EVSExecutionImage& image, const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const Instruction& instruction : Disassemble(image, 0, image.GetCodeLength())) {
    text += "// " + std::to_string(instruction.offset) + ": " + instruction.text + "\n";
  }
  char hex[8];
  for (size_t index = 0; index < bytes.size(); ++index) {
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[index]);
    text += hex;
    text += (index % 16 == 15 || index + 1 == bytes.size()) ? "\n" : " ";
  }
  return text;
}

class GoldenTest : public CompilerTest {};

TEST_F(GoldenTest, ImagesAreTheSameBytesOnEveryCompileAndMatchTheStoredOnes) {
  for (const Golden& program : kPrograms) {
    SCOPED_TRACE(program.name);
    std::string errors;
    EVSExecutionImage first;
    EVSExecutionImage second;
    const std::vector<uint8_t> once = Written(program.source, first, errors);
    ASSERT_FALSE(once.empty()) << errors;
    const std::vector<uint8_t> twice = Written(program.source, second, errors);
    EXPECT_EQ(once, twice);
    const std::vector<uint8_t> stored(program.bytes, program.bytes + program.size);
    EXPECT_EQ(once, stored) << "compiled now:\n" << StoredForm(first, once);

    // The stored code runs and gives the expected result.
    EVSContext context;
    ASSERT_EQ(context.AttachImage(&first, true), nullptr);
    const uint32_t* address = first.FindFunction(u"main");
    ASSERT_NE(address, nullptr);
    EVSArgumentArray arguments;
    arguments.Add(new EVSArray());
    const char* failure = context.CallAddress(static_cast<int32_t>(*address), &arguments);
    EXPECT_EQ(failure, nullptr) << Utf8(failure);
    EVSObject* result = EVSObject::GetReferredObject(context.GetResultValue());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetTypeCode(), kVSTypeInteger);
    EXPECT_EQ(static_cast<EVSInteger*>(result)->GetValue(), program.result);
    context.Reset(true);
  }
}

}  // namespace
}  // namespace compiler_test
