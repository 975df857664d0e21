// Reads the input as an execution image; when it reads, touches every
// table, writes it out and reads the copy back, and links it as a unit into
// a program image and resolves that. The input is also read as one stored
// value.
#include <cstddef>
#include <cstdint>

#include "base/memory_file.h"
#include "script/image.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

uint32_t Touch(EVSExecutionImage& image) {
  uint32_t sum = image.GetHeaderWord(0) + image.GetHeaderWord(1);
  if (const uint8_t* code = image.GetCode()) {
    for (uint32_t i = 0; i < image.GetCodeLength(); ++i) sum += code[i];
  }
  const ETagRecordArray& functions = image.GetFunctionTable();
  for (uint32_t i = 0; i < functions.GetCount(); ++i) {
    if (const uint32_t* address = image.FindFunction(functions.GetAt(i)->GetText())) sum += *address;
  }
  for (uint32_t i = 0; i < image.GetConstStringCount(); ++i) sum += image.GetConstString(i)->GetStream().GetLength();
  for (uint32_t i = 0; i < image.GetUnresolvedCount(); ++i) sum += image.GetUnresolvedName(i)[0];
  EVSGlobal& globals = image.GetGlobalDefinitions();
  for (uint32_t i = 0; i < globals.GetLength(); ++i) {
    if (image.FindObject(globals.GetNames().GetAt(i)->GetText()) != nullptr) ++sum;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounded work: code and tables grow with the input.
  if (size > (1u << 20)) return 0;
  static const bool started = [] {
    EVormulaScript::Initialize(0, nullptr);
    return true;
  }();
  (void)started;
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  volatile uint32_t sum = 0;

  EVSExecutionImage image;
  if (image.ReadImage(input) == 0) {
    sum = sum + Touch(image);
    EMemoryFile copy;
    if (copy.Create(static_cast<uint32_t>(size) + 256) == 0 && image.WriteImage(copy) == 0) {
      copy.Seek(0, TNL_SEEK_BEGIN);
      EVSExecutionImage again;
      if (again.ReadImage(copy) == 0) sum = sum + Touch(again);
    }
    EVSExecutionImage program;
    program.WriteByte(9);
    program.WriteByte(1);
    program.CommitCode();
    if (program.Link(image, 0) == nullptr && program.ResolveReferences() == nullptr) sum = sum + Touch(program);
  }

  input.Seek(0, TNL_SEEK_BEGIN);
  EVSObject* value = nullptr;
  if (image.ReadObject(input, value) == 0) {
    sum = sum + static_cast<uint32_t>(value->GetTypeCode());
    delete value;
  }
  (void)sum;
  return 0;
}
