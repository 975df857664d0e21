// Reads the input as an execution image and, when it reads, runs it:
// attaches it to a context (data objects, globals, unit entry points), then
// calls each function of its function table with the argument main gets, a
// bounded number of instructions each, with bounded memory; the context is
// reset and destroyed after. Every run must end with a result or an error text, never a crash.
#include <cstddef>
#include <cstdint>

#include "base/memory_file.h"
#include "script/array.h"
#include "script/context.h"
#include "script/image.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

// Instructions each run may take: enough for loops and nested calls, few
// enough that an endless loop ends quickly.
constexpr int64_t kStepsPerRun = 20000;
// Functions called per input.
constexpr uint32_t kMaxCalls = 16;
// Bytes the values of the runs may hold in growable storage: far more
// than a sound image needs, far less than the fuzzer's memory limit.
constexpr int64_t kMemoryLimit = 256 << 20;

// Sleep waits real time; an input that may call it by name is only read.
bool NamesSleep(const uint8_t* data, size_t size) {
  static constexpr char kName[] = "sleep";
  for (size_t i = 0; i + 10 <= size; ++i) {
    size_t k = 0;
    while (k < 5 && (data[i + 2 * k] | 0x20) == kName[k] && data[i + 2 * k + 1] == 0) ++k;
    if (k == 5) return true;
  }
  return false;
}

// Reads whatever a run left behind, so that a value a run corrupted shows.
uint32_t Touch(EVSContext& context) {
  uint32_t sum = context.GetStackCount() + context.GetArguments().GetCount();
  if (EVSObject* result = context.GetResultValue()) {
    sum += static_cast<uint32_t>(result->GetTypeCode());
    if (EVSObject* target = EVSObject::GetReferredObject(result)) sum += static_cast<uint32_t>(target->GetTypeCode());
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static const bool started = [] {
    EVormulaScript::Initialize(0, nullptr);
    return true;
  }();
  (void)started;
  if (NamesSleep(data, size)) return 0;
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  EVSExecutionImage image;
  if (image.ReadImage(input) != 0) return 0;

  volatile uint32_t sum = 0;
  {
    EVSContext context;
    context.SetStepLimit(kStepsPerRun);
    context.SetMemoryLimit(kMemoryLimit);
    const char* attached = context.AttachImage(&image, true);
    sum = sum + (attached != nullptr ? 1u : 0u) + Touch(context);
    const ETagRecordArray& functions = image.GetFunctionTable();
    for (uint32_t i = 0; i < functions.GetCount() && i < kMaxCalls; ++i) {
      const int32_t address = context.FindFunctionAddress(functions.GetAt(i)->GetText());
      if (address < 0) continue;
      // As the application calls main: one array of argument strings.
      EVSArgumentArray arguments;
      auto* list = new EVSArray;
      auto* word = new EVSString;
      word->GetStream() = u"fuzz";
      if (list->Append(word) < 0) delete word;
      if (arguments.Add(list) < 0) delete list;
      context.Reset(false);
      context.SetStepLimit(kStepsPerRun);
      sum = sum + (context.CallAddress(address, &arguments) != nullptr ? 1u : 0u) + Touch(context);
      arguments.DeleteAll();
    }
    context.Reset(true);
  }
  (void)sum;
  return 0;
}
