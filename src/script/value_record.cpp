#include "script/value_record.h"

#include <atomic>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/file_object.h"
#include "base/generic_string.h"
#include "script/array.h"
#include "script/context.h"

namespace script {

bool WriteUint32(TNLFileObject& file, uint32_t value) {
  uint8_t bytes[4];
  base::StoreUint32LE(bytes, value);
  return file.Write(bytes, sizeof bytes) == sizeof bytes;
}

bool ReadUint32(TNLFileObject& file, uint32_t* value) {
  uint8_t bytes[4];
  if (file.Read(bytes, sizeof bytes) != sizeof bytes) return false;
  *value = base::LoadUint32LE(bytes);
  return true;
}

bool WriteWideText(TNLFileObject& file, const char16_t* text, uint32_t count) {
  if (!WriteUint32(file, count)) return false;
  // In pieces, so a long text needs no second copy of itself.
  constexpr uint32_t kPieceUnits = 0x1000;
  uint8_t piece[2 * kPieceUnits];
  for (uint32_t done = 0; done < count;) {
    const uint32_t take = count - done < kPieceUnits ? count - done : kPieceUnits;
    for (uint32_t i = 0; i < take; ++i) base::StoreUint16LE(piece + 2 * i, static_cast<uint16_t>(text[done + i]));
    if (file.Write(piece, take * 2) != take * 2) return false;
    done += take;
  }
  return true;
}

bool ReadUnits(TNLFileObject& file, uint32_t length, std::u16string* text) {
  text->clear();
  if (length > base::kStringCapacityLimit) return false;
  // In pieces: the length comes from the file, so memory grows only with
  // the bytes that really arrive.
  constexpr uint32_t kPieceUnits = 0x1000;
  uint8_t piece[2 * kPieceUnits];
  for (uint32_t done = 0; done < length;) {
    const uint32_t take = length - done < kPieceUnits ? length - done : kPieceUnits;
    if (file.Read(piece, take * 2) != take * 2) {
      text->clear();
      return false;
    }
    for (uint32_t i = 0; i < take; ++i) text->push_back(static_cast<char16_t>(base::LoadUint16LE(piece + 2 * i)));
    done += take;
  }
  return true;
}

bool ReadWideText(TNLFileObject& file, std::u16string* text) {
  uint32_t length = 0;
  if (!ReadUint32(file, &length)) {
    text->clear();
    return false;
  }
  return ReadUnits(file, length, text);
}

uint32_t ElementsAhead(TNLFileObject& file, uint32_t count) {
  const uint64_t length = file.GetLargeLength();
  const uint64_t position = file.GetLargePosition();
  const uint64_t ahead = length > position ? length - position : 0;
  return ahead < count ? static_cast<uint32_t>(ahead) : count;
}

}  // namespace script

namespace {

constexpr uint8_t kNoValue = 0xFF;

std::atomic<EVSContext::ObjectFactory> g_object_factory{nullptr};

// Nesting of value records on this thread, while one is written or read.
thread_local int32_t t_record_depth = 0;

class RecordNesting {
 public:
  RecordNesting() { ++t_record_depth; }
  ~RecordNesting() { --t_record_depth; }
  RecordNesting(const RecordNesting&) = delete;
  RecordNesting& operator=(const RecordNesting&) = delete;
  bool TooDeep() const { return t_record_depth > script::kMaxRecordNesting; }
};

const char* SaveFailedText() { return base::AnsiLiteral(u8"オブジェクトの保存に失敗しました。"); }
const char* LoadFailedText() { return base::AnsiLiteral(u8"オブジェクトの読み込みに失敗しました。"); }

}  // namespace

void EVSContext::SetObjectFactory(ObjectFactory factory) { g_object_factory.store(factory); }

const char* EVSContext::SaveObject(TNLFileObject& file, EVSObject* value) {
  if (value == nullptr) return file.Write(&kNoValue, 1) == 1 ? nullptr : SaveFailedText();
  const RecordNesting nesting;
  if (nesting.TooDeep()) return SaveFailedText();
  value->SetElementOwner();
  const auto type_code = static_cast<uint8_t>(value->GetTypeCode());
  if (file.Write(&type_code, 1) != 1) return SaveFailedText();
  if (type_code == kVSTypeObject) {
    const char16_t* name = value->GetTypeName();
    if (name == nullptr) name = u"";
    if (!script::WriteWideText(file, name, static_cast<uint32_t>(base::TextLength(name)))) return SaveFailedText();
  }
  // A record of type code 2 always reads back as an array, so a stack or
  // a global space held as an element is written as one; their own
  // contents, with namespaces and names, belong to the context file.
  if (type_code == kVSTypeArray && !tnlIsClassName(value->GetClassName(), "EVSArray")) {
    if (auto* array = static_cast<EVSArray*>(value->DynamicCast("EVSArray"))) return array->EVSArray::Save(file, this);
  }
  return value->Save(file, this);
}

const char* EVSContext::LoadObject(TNLFileObject& file, EVSObject*& value) {
  value = nullptr;
  uint8_t type_code = 0;
  if (file.Read(&type_code, 1) != 1) return LoadFailedText();
  if (type_code == kNoValue) return nullptr;
  const RecordNesting nesting;
  if (nesting.TooDeep()) return LoadFailedText();
  EVSObject* loaded = nullptr;
  if (type_code == kVSTypeObject) {
    std::u16string name;
    if (!script::ReadWideText(file, &name)) return LoadFailedText();
    const ObjectFactory factory = g_object_factory.load();
    if (factory != nullptr) loaded = factory(this, kVSTypeObject, name.c_str(), nullptr);
  } else if ((type_code >= kVSTypeReference && type_code <= kVSTypeString) || type_code == kVSTypeFunction) {
    // A value from the pool is reset as a new one would be (an unbound,
    // unflagged reference, empty containers and text), and every Load sets
    // all it reads, the integer's mask included. Function values are written
    // like any other, so they are read back too: a save made while a
    // variable held one stays loadable.
    loaded = AllocateObject(type_code);
  } else {
    return base::AnsiLiteral(u8"オブジェクトの型が不正です。");
  }
  if (loaded == nullptr) return base::AnsiLiteral(u8"オブジェクトを生成できませんでした。");
  if (const char* error = loaded->Load(file, this)) {
    delete loaded;
    return error;
  }
  value = loaded;
  return nullptr;
}
