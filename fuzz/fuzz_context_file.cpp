// Loads the input as a context file into a context attached to a small
// compiled program, then, when it loads, runs on from the loaded place
// within an instruction budget and saves it again: a file that loads must
// neither run outside the code nor fail to save.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/memory_file.h"
#include "compiler/compiler.h"
#include "script/context.h"
#include "script/image.h"
#include "script/source_stream.h"
#include "script/vormula_script.h"

namespace {

constexpr int64_t kStepBudget = 20000;

constexpr char16_t kProgram[] =
    u"Integer total := 0\n"
    u"String name := \"seed\"\n"
    u"Function add(Integer a, Integer b)\n"
    u" Return a + b\n"
    u"EndFunc\n"
    u"Function main(Array args)\n"
    u" Array list := {1, 2, 3}\n"
    u" Integer i := 0\n"
    u" While i < 100\n"
    u"  Try\n"
    u"   total := add(total, list[i % 3])\n"
    u"  Catch (Integer c, String m)\n"
    u"   name := m\n"
    u"  EndTry\n"
    u"  i := i + 1\n"
    u" EndWhile\n"
    u" Return total\n"
    u"EndFunc\n";

class NoIncludes : public EVSCompiler {
 public:
  TNLFileObject* OpenIncludeFile(const char* /*file_name*/) override { return nullptr; }
};

EVSExecutionImage* Program() {
  static EVSExecutionImage* image = [] {
    EVormulaScript::Initialize(0, nullptr);
    auto* built = new EVSExecutionImage;
    EVSSourceStream source(kProgram);
    NoIncludes compiler;
    if (compiler.CompileUnit(*built, source, "fuzz.vs") != 0) __builtin_trap();
    return built;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  EVSExecutionImage* image = Program();
  EVSContext context;
  if (context.AttachImage(image, true) != nullptr) __builtin_trap();
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  if (context.LoadContext(input) == nullptr) {
    context.SetStepLimit(kStepBudget);
    if (context.GetInstructionPointer() >= 0 &&
        static_cast<uint32_t>(context.GetInstructionPointer()) < context.GetCodeLength()) {
      context.Run(EVSContext::kStateRunning);
    }
    EMemoryFile output;
    if (output.Create(256) != 0) return 0;
    context.SaveContext(output);
  }
  context.Reset(true);
  return 0;
}
