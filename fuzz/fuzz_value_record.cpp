// Reads the input as one value record, binds the references it holds to a
// small global space, dumps it, writes it again and reads that back: what
// was read once must write and read again the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/memory_file.h"
#include "base/stream_buffer.h"
#include "script/context.h"
#include "script/global.h"
#include "script/integer.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

struct Library {
  Library() { EVormulaScript::Initialize(0, nullptr); }
  ~Library() { EVormulaScript::Release(); }
};

// The record written, or null when writing fails (a reference to nothing
// in the storage cannot be written).
std::unique_ptr<EMemoryFile> Written(EVSContext& context, EVSObject* value) {
  auto file = std::make_unique<EMemoryFile>();
  if (file->Create(256) != 0 || context.SaveObject(*file, value) != nullptr) return nullptr;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static Library library;
  EVSContext context;
  EVSGlobal globals;
  globals.AddGlobal(u"number", new EVSInteger(1));
  globals.AddGlobal(u"text", new EVSString(u"text"));
  context.SetStorageRoot(3, &globals);

  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  EVSObject* read = nullptr;
  if (context.LoadObject(input, read) != nullptr) return 0;
  std::unique_ptr<EVSObject> value(read);
  if (value != nullptr) {
    value->CommitAllReference(&context);
    EStreamBuffer dump;
    value->DumpObject(dump, 0, &context);
  }
  std::unique_ptr<EMemoryFile> first = Written(context, value.get());
  if (first == nullptr) return 0;
  EMemoryFile again;
  again.Open(first->GetData(), first->GetLength());
  EVSObject* reread = nullptr;
  if (context.LoadObject(again, reread) != nullptr) __builtin_trap();
  std::unique_ptr<EVSObject> second_value(reread);
  if (second_value != nullptr) second_value->CommitAllReference(&context);
  std::unique_ptr<EMemoryFile> second = Written(context, second_value.get());
  if (second == nullptr || second->GetLength() != first->GetLength() ||
      std::memcmp(second->GetData(), first->GetData(), first->GetLength()) != 0) {
    __builtin_trap();
  }
  return 0;
}
