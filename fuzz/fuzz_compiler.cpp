// Compiles the input as Vormula source (UTF-8) the way the application
// does; when it compiles without error, attaches the image and runs main,
// both within an instruction budget and a memory limit, then resets and
// detaches. Includes
// find no files, and compile-time repetition is capped, so every input
// ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "compiler/compiler.h"
#include "script/array.h"
#include "script/context.h"
#include "script/image.h"
#include "script/vormula_script.h"

namespace {

constexpr size_t kMaxSource = 64 * 1024;
constexpr uint64_t kRepetitionLimit = 2000;
constexpr uint64_t kStepBudget = 200000;
// Bytes the values of the runs may hold in growable storage.
constexpr int64_t kMemoryLimit = 256 << 20;

class FuzzCompiler : public EVSCompiler {
 public:
  TNLFileObject* OpenIncludeFile(const char* /*file_name*/) override { return nullptr; }
};

// A context that stops every run once its instructions are spent: the step
// that finds the budget gone fails, which ends an outermost run and fails a
// nested one (the outer run then finds the budget gone as well).
class BudgetContext : public EVSContext {
 public:
  // Sleep returns at once: waits are time, not work, and would stall the
  // fuzzer.
  const char* CallFunction(const char16_t* name) override {
    static const int32_t sleep = script::FindMethod(EVSMethodTable::BuiltInFunctions, u"Sleep");
    if (FindFunctionAddress(name) < 0 && script::FindMethod(EVSMethodTable::BuiltInFunctions, name) == sleep) {
      DeleteArguments();
      PushStack(NewInteger(0));
      return nullptr;
    }
    return EVSContext::CallFunction(name);
  }

  const char* Step() override {
    if (GetState() == kStateRunning && m_steps >= kStepBudget) {
      SetState(kStateStopped);
      return "step budget spent";
    }
    ++m_steps;
    return EVSContext::Step();
  }

 private:
  uint64_t m_steps = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxSource) return 0;
  static const bool started = [] {
    EVormulaScript::Initialize(0, nullptr);
    return true;
  }();
  (void)started;
  const std::u16string wide = base::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  EVSSourceStream source(wide.c_str());
  EVSExecutionImage image;
  FuzzCompiler compiler;
  compiler.SetRepetitionLimit(kRepetitionLimit);
  if (compiler.CompileUnit(image, source, "fuzz.vs") != 0) return 0;

  BudgetContext context;
  context.SetMemoryLimit(kMemoryLimit);
  if (context.AttachImage(&image, true) == nullptr) {
    if (const uint32_t* address = image.FindFunction(u"main")) {
      EVSArgumentArray arguments;
      arguments.Add(new EVSArray());
      context.CallAddress(static_cast<int32_t>(*address), &arguments);
    }
  }
  context.Reset(true);
  return 0;
}
