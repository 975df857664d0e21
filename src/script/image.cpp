#include "script/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/file_object.h"
#include "base/tcx_file.h"
#include "script/array.h"
#include "script/hash.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"

namespace {

constexpr uint32_t kImageFileId = 0xFFFFFFFF;
constexpr const char* kImageDescription = "Vormula Image file";
constexpr uint32_t kConstStringMarker = 0x80000000;
constexpr uint32_t kSingleDataValue = 0x80000000;

// Record identifiers, 8 bytes each.
constexpr char kHeaderRecord[] = "header  ";
constexpr char kCodeRecord[] = "image   ";
constexpr char kFunctionRecord[] = "function";
constexpr char kGlobalRecord[] = "global  ";
constexpr char kDataRecord[] = "data    ";
constexpr char kConstStringRecord[] = "conststr";
constexpr char kLinkRecord[] = "linkinf ";

bool IsRecord(const uint8_t id[8], const char* name) { return std::memcmp(id, name, 8) == 0; }

// Units read at a time, so that memory grows only with bytes that arrive.
constexpr uint32_t kPieceUnits = 0x2000;

// Reads little-endian fields from a file. A bounded reader also refuses any
// count that the bytes left in the file (the current record, for a record
// file) cannot hold, before it reads or allocates anything.
class FieldReader {
 public:
  FieldReader(TNLFileObject& file, bool bounded) : m_file(file), m_bounded(bounded) {}

  // Bytes left in the file from its position; without a bound, as many as
  // a count can name.
  uint64_t Left() const {
    if (!m_bounded) return UINT64_MAX;
    const uint64_t length = m_file.GetLargeLength();
    const uint64_t position = m_file.GetLargePosition();
    return length > position ? length - position : 0;
  }

  bool Bytes(void* destination, uint32_t count) {
    return (!m_bounded || count <= Left()) && m_file.Read(destination, count) == count;
  }
  bool Uint32(uint32_t& value) {
    uint8_t bytes[4];
    if (!Bytes(bytes, 4)) return false;
    value = base::LoadUint32LE(bytes);
    return true;
  }
  bool Uint64(uint64_t& value) {
    uint8_t bytes[8];
    if (!Bytes(bytes, 8)) return false;
    value = base::LoadUint64LE(bytes);
    return true;
  }
  // True when count entries of at least entry_size bytes each can follow.
  bool CanHold(uint64_t count, uint32_t entry_size) const { return count <= Left() / entry_size; }

  bool String(EWideString& text) {
    uint32_t count = 0;
    if (!Uint32(count) || count > base::kStringCapacityLimit || !CanHold(count, 2)) return false;
    std::u16string units;
    uint8_t piece[2 * kPieceUnits];
    for (uint32_t done = 0; done < count;) {
      const uint32_t take = std::min(count - done, kPieceUnits);
      if (!Bytes(piece, take * 2)) return false;
      for (uint32_t i = 0; i < take; ++i) units.push_back(static_cast<char16_t>(base::LoadUint16LE(piece + 2 * i)));
      done += take;
    }
    text = EWideString(units.data(), static_cast<int32_t>(units.size()));
    return true;
  }

  // A count of 0 leaves list as it is; otherwise list becomes the stored
  // offsets. On failure list is unchanged.
  bool Offsets(EVSOffsetList& list) {
    uint32_t count = 0;
    if (!Uint32(count)) return false;
    if (count == 0) return true;
    if (!CanHold(count, 4)) return false;
    std::vector<uint32_t> offsets;
    uint8_t piece[4 * kPieceUnits];
    for (uint32_t done = 0; done < count;) {
      const uint32_t take = std::min(count - done, kPieceUnits);
      if (!Bytes(piece, take * 4)) return false;
      for (uint32_t i = 0; i < take; ++i) offsets.push_back(base::LoadUint32LE(piece + 4 * i));
      done += take;
    }
    list.RemoveAll();
    if (!list.SetLimit(count)) return false;
    for (uint32_t offset : offsets) {
      if (!list.AddOffset(offset)) return false;
    }
    return true;
  }

 private:
  TNLFileObject& m_file;
  bool m_bounded;
};

// Collects the bytes of a record (or a value) before they are written.
class FieldWriter {
 public:
  void Uint32(uint32_t value) {
    uint8_t bytes[4];
    base::StoreUint32LE(bytes, value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
  }
  void Uint64(uint64_t value) {
    uint8_t bytes[8];
    base::StoreUint64LE(bytes, value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + 8);
  }
  void String(const char16_t* text, uint32_t length) {
    Uint32(length);
    for (uint32_t i = 0; i < length; ++i) {
      m_bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
      m_bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
  }
  void String(const EWideString* text) {
    if (text == nullptr) {
      Uint32(0);
    } else {
      String(text->GetText(), text->GetLength());
    }
  }
  void Offsets(const EVSOffsetList* list) {
    const uint32_t count = list != nullptr ? list->GetCount() : 0;
    Uint32(count);
    for (uint32_t i = 0; i < count; ++i) Uint32(list->GetOffset(i));
  }
  // 0 when the file took every byte.
  int32_t FlushTo(TNLFileObject& file) {
    const auto size = static_cast<uint32_t>(m_bytes.size());
    if (size != m_bytes.size()) return 1;
    const int32_t result = size == 0 || file.Write(m_bytes.data(), size) == size ? 0 : 1;
    m_bytes.clear();
    return result;
  }

 private:
  std::vector<uint8_t> m_bytes;
};

const char* InternalErrorText() { return base::AnsiLiteral(u8"内部エラーが発生しました。"); }
const char* BadVariablePointerText() { return base::AnsiLiteral(u8"不正な変数ポインタがあります"); }
const char* BadConstStringText() { return base::AnsiLiteral(u8"不正な固定文字列参照があります。"); }

// The narrow form of a name for the messages.
EString Narrow(const char16_t* name) { return EString(name != nullptr ? name : u"", -1); }

// The offset list a record holds, or null.
EVSOffsetList* ListOf(const ETagRecordArray& table, uint32_t index) {
  return static_cast<EVSOffsetList*>(table.GetObjectAt(index));
}

// o + 4 bytes fit in length bytes of code.
bool OperandFits(uint64_t offset, uint32_t length) { return offset + 4 <= length; }

bool IsGlobalSpace(EVSObject* value) { return value != nullptr && value->IsKindOf("EVSGlobal") != 0; }

// The values of two global spaces, merged by name (link steps 2 and 3).
const char* MergeDefinitions(EVSGlobal& into, EVSGlobal& from, bool replace, EString& message) {
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const EWideString* name = from.GetNames().GetAt(i);
    EVSObject* value = from.GetAt(i);
    if (name == nullptr || value == nullptr) return base::AnsiLiteral(u8"不正な大域変数を発見しました。");
    const int32_t existing = into.GetNames().Find(name->GetText());
    if (existing >= 0 && !replace) {
      message = EString(base::AnsiLiteral(u8"変数 '")) + Narrow(name->GetText()) +
                base::AnsiLiteral(u8"' が異なるモジュールで二重に定義されています。");
      return message.GetText();
    }
    EVSObject* copy = value->Duplicate();
    if (copy == nullptr) return InternalErrorText();
    if (existing >= 0) {
      if (into.SetElementAt(existing, copy) == nullptr) {
        delete copy;
        return InternalErrorText();
      }
    } else {
      into.AddGlobal(name->GetText(), copy);
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

EVSExecutionImage::EVSExecutionImage() = default;

EVSExecutionImage::~EVSExecutionImage() { Clear(); }

void EVSExecutionImage::Clear() {
  m_run_time_globals.ClearAll();
  m_data_objects.ClearAll();
  m_const_strings.DeleteAll();
  m_code = nullptr;
  m_code_length = 0;
  m_code_buffer.Delete();
  m_unit_entry_points.RemoveAll();
  m_second_entry_list.RemoveAll();
  m_global_definitions.ClearAll();
  m_functions.DeleteAll();
  m_resolved_globals.RemoveAll();
  m_resolved_data.RemoveAll();
  m_pending_globals.DeleteAll();
  m_pending_data.DeleteAll();
  m_const_string_references.DeleteAll();
  m_header[0] = 1;
  m_header[1] = 64;
}

const char* EVSExecutionImage::Fail(const EString& message) {
  m_last_error = message;
  return m_last_error.GetText();
}

// ---------------------------------------------------------------------------
// Offset lists and strings

int32_t EVSExecutionImage::WriteOffsetList(TNLFileObject& file, const EVSOffsetList& list) {
  FieldWriter writer;
  writer.Offsets(&list);
  return writer.FlushTo(file);
}

int32_t EVSExecutionImage::ReadOffsetList(TNLFileObject& file, EVSOffsetList& list) {
  FieldReader reader(file, false);
  return reader.Offsets(list) ? 0 : 1;
}

int32_t EVSExecutionImage::WriteFileString(TNLFileObject& file, const char16_t* text, uint32_t length) {
  FieldWriter writer;
  writer.String(text, length);
  return writer.FlushTo(file);
}

int32_t EVSExecutionImage::ReadFileString(TNLFileObject& file, EWideString& text) {
  FieldReader reader(file, false);
  return reader.String(text) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Values

int32_t EVSExecutionImage::ReadObject(TNLFileObject& file, EVSObject*& value) {
  value = nullptr;
  return ReadValue(file, value, 0);
}

int32_t EVSExecutionImage::ReadValue(TNLFileObject& file, EVSObject*& value, int32_t depth) {
  FieldReader reader(file, true);
  uint32_t type_code = 0;
  if (!reader.Uint32(type_code)) return 1;
  switch (type_code) {
    case kVSTypeObject: {
      EWideString name;
      if (!reader.String(name)) return 1;
      value = script::NewImageClassValue(name.GetText(), name.GetLength());
      break;
    }
    case kVSTypeReference: value = new EVSReference; break;
    case kVSTypeArray: {
      uint32_t stored = 0;
      if (!reader.Uint32(stored)) return 1;
      const auto count = static_cast<int32_t>(stored);
      // Every element takes at least its type code; nesting is bounded so
      // that a crafted file cannot exhaust the machine stack.
      if (count > 0 && (!reader.CanHold(static_cast<uint32_t>(count), 4) || depth >= kValueDepthLimit)) return 1;
      auto* array = new EVSArray;
      if (array == nullptr) return 1;
      for (int32_t i = 0; i < count; ++i) {
        EVSObject* element = nullptr;
        if (ReadValue(file, element, depth + 1) != 0 || array->Append(element) < 0) {
          delete element;
          delete array;
          return 1;
        }
      }
      value = array;
      break;
    }
    case kVSTypeHash: value = new EVSHash; break;
    case kVSTypeInteger: {
      int64_t number = 0;
      if (m_header[1] == 64) {
        uint64_t bits = 0;
        if (!reader.Uint64(bits)) return 1;
        number = static_cast<int64_t>(bits);
      } else {
        uint32_t bits = 0;
        if (!reader.Uint32(bits)) return 1;
        number = static_cast<int32_t>(bits);
      }
      value = new EVSInteger(number, EVSInteger::kAllOnes);
      break;
    }
    case kVSTypeReal: {
      uint64_t bits = 0;
      if (!reader.Uint64(bits)) return 1;
      double number = 0.0;
      std::memcpy(&number, &bits, sizeof number);
      value = new EVSReal(number);
      break;
    }
    case kVSTypeString: {
      EWideString text;
      if (!reader.String(text)) return 1;
      value = new EVSString(text.GetText(), static_cast<int32_t>(text.GetLength()));
      break;
    }
    default: return 1;
  }
  return value != nullptr ? 0 : 1;
}

int32_t EVSExecutionImage::WriteObject(TNLFileObject& file, EVSObject* value) { return WriteValue(file, value, 0); }

int32_t EVSExecutionImage::WriteValue(TNLFileObject& file, EVSObject* value, int32_t depth) {
  FieldWriter writer;
  // A hole of an array has no encoding of its own: it is stored as what
  // reads back as nothing, an empty reference.
  const int32_t type_code = value != nullptr ? value->GetTypeCode() : kVSTypeReference;
  writer.Uint32(static_cast<uint32_t>(type_code));
  switch (type_code) {
    case kVSTypeObject: {
      const char16_t* name = value->GetTypeName();
      writer.String(name != nullptr ? name : u"", static_cast<uint32_t>(base::TextLength(name)));
      break;
    }
    case kVSTypeArray: {
      // A value nested deeper than a reader accepts would make the image
      // unreadable.
      if (depth >= kValueDepthLimit) return 1;
      auto* array = static_cast<EVSArray*>(value);
      writer.Uint32(array->GetLength());
      if (writer.FlushTo(file) != 0) return 1;
      for (uint32_t i = 0; i < array->GetLength(); ++i) {
        if (WriteValue(file, array->GetAt(i), depth + 1) != 0) return 1;
      }
      return 0;
    }
    case kVSTypeInteger: {
      const int64_t number = static_cast<EVSInteger*>(value)->GetValue();
      if (m_header[1] == 64) {
        writer.Uint64(static_cast<uint64_t>(number));
      } else {
        writer.Uint32(static_cast<uint32_t>(number));
      }
      break;
    }
    case kVSTypeReal: {
      const double number = static_cast<EVSReal*>(value)->GetValue();
      uint64_t bits = 0;
      std::memcpy(&bits, &number, sizeof bits);
      writer.Uint64(bits);
      break;
    }
    case kVSTypeString: writer.String(&static_cast<EVSString*>(value)->GetStream()); break;
    default: break;  // references, hashes and anything else: the type code only
  }
  return writer.FlushTo(file);
}

// ---------------------------------------------------------------------------
// Reading and writing the record file

int32_t EVSExecutionImage::ReadImage(TNLFileObject& file) {
  Clear();
  TCXFile container;
  if (container.Open(&file, nullptr) != 0) return 1;
  m_header[0] = 0;
  m_header[1] = 0;
  while (container.DescendRecord(nullptr) == 0) {
    uint8_t id[8];
    std::memcpy(id, container.GetRecordHeader()->id, 8);
    const int32_t failed = ReadRecord(container, id);
    container.AscendRecord();
    if (failed != 0) {
      container.Close();
      return 1;
    }
  }
  container.Close();
  // Addresses and offsets are used to jump and to patch code: an image
  // whose records point outside its code is no image.
  return OffsetsFitCode() ? 0 : 1;
}

int32_t EVSExecutionImage::ReadRecord(TNLFileObject& file, const uint8_t id[8]) {
  FieldReader reader(file, true);
  if (IsRecord(id, kHeaderRecord)) {
    uint32_t words[2];
    if (!reader.Uint32(words[0]) || !reader.Uint32(words[1])) return 1;
    m_header[0] = words[0];
    m_header[1] = words[1];
    return 0;
  }
  if (IsRecord(id, kCodeRecord)) {
    const uint64_t length = file.GetLargeLength();
    if (length > UINT32_MAX - m_code_buffer.GetLength()) return 1;
    const auto count = static_cast<uint32_t>(length);
    if (count != 0) {
      uint8_t* room = m_code_buffer.PutBuffer(count);
      if (room == nullptr) return 1;
      const uint32_t read = file.Read(room, count);
      m_code_buffer.Flush(read);
      CommitCode();
      if (read != count) return 1;
    }
    return 0;
  }
  if (IsRecord(id, kFunctionRecord)) {
    uint32_t count = 0;
    if (!reader.Offsets(m_unit_entry_points) || !reader.Offsets(m_second_entry_list) || !reader.Uint32(count) ||
        !reader.CanHold(count, 8)) {
      return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t address = 0;
      EWideString name;
      if (!reader.Uint32(address) || !reader.String(name)) return 1;
      auto* block = new EVSFunctionAddress(address);
      if (block == nullptr) return 1;
      if (m_functions.SetAt(name.GetText(), block) < 0) {
        delete block;
        return 1;
      }
    }
    return 0;
  }
  if (IsRecord(id, kGlobalRecord)) {
    uint32_t count = 0;
    if (!reader.Uint32(count) || !reader.CanHold(count, 8)) return 1;
    for (uint32_t i = 0; i < count; ++i) {
      EWideString name;
      EVSObject* value = nullptr;
      if (!reader.String(name) || ReadValue(file, value, 0) != 0) return 1;
      m_global_definitions.AddGlobal(name.GetText(), value);
    }
    return 0;
  }
  if (IsRecord(id, kDataRecord)) {
    uint32_t count = 0;
    if (!reader.Uint32(count) || !reader.CanHold(count, 8)) return 1;
    for (uint32_t i = 0; i < count; ++i) {
      EWideString name;
      uint32_t members = 0;
      if (!reader.String(name) || !reader.Uint32(members)) return 1;
      EVSObject* value = nullptr;
      if (static_cast<int32_t>(members) < 0) {
        if (ReadValue(file, value, 0) != 0) return 1;
      } else {
        FieldReader group_reader(file, true);
        if (!group_reader.CanHold(members, 8)) return 1;
        auto* group = new EVSGlobal;
        if (group == nullptr) return 1;
        for (uint32_t k = 0; k < members; ++k) {
          EWideString member_name;
          EVSObject* member = nullptr;
          FieldReader member_reader(file, true);
          if (!member_reader.String(member_name) || ReadValue(file, member, 0) != 0) {
            delete group;
            return 1;
          }
          group->AddGlobal(member_name.GetText(), member);
        }
        value = group;
      }
      m_data_objects.AddGlobal(name.GetText(), value);
    }
    return 0;
  }
  if (IsRecord(id, kConstStringRecord)) {
    uint32_t count = 0;
    if (!reader.Uint32(count) || !reader.CanHold(count, 8)) return 1;
    for (uint32_t i = 0; i < count; ++i) {
      EWideString text;
      auto* list = new EVSOffsetList;
      if (list == nullptr || !reader.String(text) || !reader.Offsets(*list)) {
        delete list;
        return 1;
      }
      auto* string = new EVSString(text.GetText(), static_cast<int32_t>(text.GetLength()));
      if (string == nullptr || m_const_strings.Add(string) < 0) {
        delete string;
        delete list;
        return 1;
      }
      if (m_const_string_references.SetAt(text.GetText(), list) < 0) {
        delete list;
        return 1;
      }
    }
    return 0;
  }
  if (IsRecord(id, kLinkRecord)) {
    if (!reader.Offsets(m_resolved_globals) || !reader.Offsets(m_resolved_data)) return 1;
    for (ETagRecordArray* table : {&m_pending_globals, &m_pending_data}) {
      uint32_t count = 0;
      if (!reader.Uint32(count) || !reader.CanHold(count, 8)) return 1;
      for (uint32_t i = 0; i < count; ++i) {
        EWideString name;
        auto* list = new EVSOffsetList;
        if (list == nullptr || !reader.String(name) || !reader.Offsets(*list) ||
            table->SetAt(name.GetText(), list) < 0) {
          delete list;
          return 1;
        }
      }
    }
    return 0;
  }
  return 0;
}

bool EVSExecutionImage::OffsetsFitCode() const {
  const uint32_t length = m_code_length;
  auto all_below = [length](const EVSOffsetList& list) {
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      if (list.GetOffset(i) >= length) return false;
    }
    return true;
  };
  auto all_operands_fit = [length](const EVSOffsetList* list) {
    if (list == nullptr) return true;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      if (!OperandFits(list->GetOffset(i), length)) return false;
    }
    return true;
  };
  if (!all_below(m_unit_entry_points) || !all_below(m_second_entry_list)) return false;
  for (uint32_t i = 0; i < m_functions.GetCount(); ++i) {
    auto* block = static_cast<EVSFunctionAddress*>(m_functions.GetObjectAt(i));
    if (block != nullptr && block->address >= length) return false;
  }
  if (!all_operands_fit(&m_resolved_globals) || !all_operands_fit(&m_resolved_data)) return false;
  for (const ETagRecordArray* table : {&m_pending_globals, &m_pending_data, &m_const_string_references}) {
    for (uint32_t i = 0; i < table->GetCount(); ++i) {
      if (!all_operands_fit(ListOf(*table, i))) return false;
    }
  }
  return true;
}

int32_t EVSExecutionImage::WriteImage(TNLFileObject& file) {
  TCX_FILE_HEADER header;
  TCXFile::SetFileHeader(&header, kImageFileId, kImageDescription);
  TCXFile container;
  if (container.Open(&file, &header) != 0) return 1;
  FieldWriter writer;
  // Each record: descend, write the body, ascend; the first short write
  // ends the image.
  auto record = [&](const char* id, auto&& body) {
    if (container.DescendRecord(id) != 0) return false;
    const bool written = body();
    container.AscendRecord();
    return written && container.GetWriteError() == 0;
  };
  auto flushed = [&] { return writer.FlushTo(container) == 0; };

  const bool complete =
      record(kHeaderRecord,
             [&] {
               writer.Uint32(m_header[0]);
               writer.Uint32(m_header[1]);
               return flushed();
             }) &&
      record(kCodeRecord,
             [&] {
               const uint8_t* code = GetCode();
               return m_code_length == 0 || (code != nullptr && container.Write(code, m_code_length) == m_code_length);
             }) &&
      record(kFunctionRecord,
             [&] {
               writer.Offsets(&m_unit_entry_points);
               writer.Offsets(&m_second_entry_list);
               // Declared functions without a body have no address to store.
               uint32_t count = 0;
               for (uint32_t i = 0; i < m_functions.GetCount(); ++i) count += m_functions.GetObjectAt(i) != nullptr;
               writer.Uint32(count);
               for (uint32_t i = 0; i < m_functions.GetCount(); ++i) {
                 auto* block = static_cast<EVSFunctionAddress*>(m_functions.GetObjectAt(i));
                 if (block == nullptr) continue;
                 writer.Uint32(block->address);
                 writer.String(m_functions.GetAt(i));
               }
               return flushed();
             }) &&
      record(kGlobalRecord,
             [&] {
               writer.Uint32(m_global_definitions.GetLength());
               for (uint32_t i = 0; i < m_global_definitions.GetLength(); ++i) {
                 writer.String(m_global_definitions.GetNames().GetAt(i));
                 if (!flushed() || WriteValue(container, m_global_definitions.GetAt(i), 0) != 0) return false;
               }
               return flushed();
             }) &&
      record(kDataRecord,
             [&] {
               writer.Uint32(m_data_objects.GetLength());
               for (uint32_t i = 0; i < m_data_objects.GetLength(); ++i) {
                 writer.String(m_data_objects.GetNames().GetAt(i));
                 EVSObject* value = m_data_objects.GetAt(i);
                 if (!IsGlobalSpace(value)) {
                   writer.Uint32(kSingleDataValue);
                   if (!flushed() || WriteValue(container, value, 0) != 0) return false;
                   continue;
                 }
                 auto* group = static_cast<EVSGlobal*>(value);
                 writer.Uint32(group->GetLength());
                 for (uint32_t k = 0; k < group->GetLength(); ++k) {
                   writer.String(group->GetNames().GetAt(k));
                   if (!flushed() || WriteValue(container, group->GetAt(k), 0) != 0) return false;
                 }
               }
               return flushed();
             }) &&
      record(kConstStringRecord,
             [&] {
               writer.Uint32(m_const_string_references.GetCount());
               for (uint32_t i = 0; i < m_const_string_references.GetCount(); ++i) {
                 writer.String(m_const_string_references.GetAt(i));
                 writer.Offsets(ListOf(m_const_string_references, i));
               }
               return flushed();
             }) &&
      record(kLinkRecord, [&] {
        writer.Offsets(&m_resolved_globals);
        writer.Offsets(&m_resolved_data);
        for (const ETagRecordArray* table : {&m_pending_globals, &m_pending_data}) {
          writer.Uint32(table->GetCount());
          for (uint32_t i = 0; i < table->GetCount(); ++i) {
            writer.String(table->GetAt(i));
            writer.Offsets(ListOf(*table, i));
          }
        }
        return flushed();
      });
  const int32_t close_error = container.Close();
  return complete && close_error == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Lookups

uint32_t* EVSExecutionImage::FindFunction(const char16_t* name) const {
  const int32_t index = m_functions.FindKey(name);
  if (index < 0) return nullptr;
  auto* block = static_cast<EVSFunctionAddress*>(m_functions.GetObjectAt(static_cast<uint32_t>(index)));
  return block != nullptr ? &block->address : nullptr;
}

EVSObject* EVSExecutionImage::FindObject(const char16_t* name) {
  EVSString key(name != nullptr ? name : u"");
  for (EVSGlobal* space : {&m_run_time_globals, &m_data_objects}) {
    int32_t index = 0;
    if (space->GetElementReference(&index, &key) != nullptr) continue;
    if (EVSObject* value = space->GetElementAt(index)) return value;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Code building

const uint8_t* EVSExecutionImage::GetCode() {
  if (m_code == nullptr && m_code_length != 0) m_code = m_code_buffer.GetRange(0, m_code_length);
  return m_code;
}

bool EVSExecutionImage::WriteByte(uint8_t value) { return WriteCode(&value, 1); }

bool EVSExecutionImage::WriteCode(const void* bytes, uint32_t count) {
  if (count == 0) return true;
  // Appending may move the buffer's bytes: the view is taken again on use.
  m_code = nullptr;
  return m_code_buffer.Write(bytes, count) == count;
}

bool EVSExecutionImage::WriteString(const EWideString& text) {
  uint8_t head[4];
  base::StoreUint32LE(head, text.GetLength());
  std::vector<uint8_t> units(size_t{text.GetLength()} * 2);
  for (uint32_t i = 0; i < text.GetLength(); ++i) base::StoreUint16LE(units.data() + 2 * i, text.GetAt(i));
  return WriteCode(head, 4) && WriteCode(units.data(), static_cast<uint32_t>(units.size()));
}

bool EVSExecutionImage::WriteConstString(const EWideString& text) {
  uint8_t bytes[4];
  base::StoreUint32LE(bytes, kConstStringMarker);
  if (!WriteCode(bytes, 4)) return false;
  const int32_t number = FindOrAddConstString(text.GetText());
  if (number < 0) return false;
  EVSOffsetList* list = ListOf(m_const_string_references, static_cast<uint32_t>(number));
  if (list == nullptr || !list->AddOffset(m_code_buffer.GetLength())) return false;
  base::StoreUint32LE(bytes, static_cast<uint32_t>(number));
  return WriteCode(bytes, 4);
}

void EVSExecutionImage::CommitCode() {
  m_code_length = m_code_buffer.GetLength();
  m_code = m_code_length != 0 ? m_code_buffer.GetBuffer(0).pointer : nullptr;
}

int32_t EVSExecutionImage::FindOrAddConstString(const char16_t* text) {
  const int32_t found = m_const_string_references.FindKey(text);
  if (found >= 0) return found;
  auto* list = new EVSOffsetList;
  if (list == nullptr) return -1;
  const int32_t position = m_const_string_references.SetAt(text, list);
  if (position < 0) {
    delete list;
    return -1;
  }
  auto* string = new EVSString(text != nullptr ? text : u"");
  if (string == nullptr || !m_const_strings.InsertAt(static_cast<uint32_t>(position), string)) {
    delete string;
    m_const_string_references.DeleteAt(static_cast<uint32_t>(position));
    return -1;
  }
  return position;
}

EVSOffsetList* EVSExecutionImage::FindOrAddOffsetList(ETagRecordArray& table, const char16_t* name) {
  const int32_t found = table.FindKey(name);
  if (found >= 0) {
    ETagRecord* record = table.GetAt(static_cast<uint32_t>(found));
    if (record->GetObject() == nullptr) record->SetObject(new EVSOffsetList);
    return static_cast<EVSOffsetList*>(record->GetObject());
  }
  auto* list = new EVSOffsetList;
  if (list == nullptr) return nullptr;
  if (table.SetAt(name, list) < 0) {
    delete list;
    return nullptr;
  }
  return list;
}

const char* EVSExecutionImage::AddFunction(const char16_t* name, uint32_t address) {
  const int32_t found = m_functions.FindKey(name);
  if (found >= 0 && m_functions.GetObjectAt(static_cast<uint32_t>(found)) != nullptr) {
    return base::AnsiLiteral(u8"既に定義されている関数を追加しようとしました。");
  }
  auto* block = new EVSFunctionAddress(address);
  if (block == nullptr || m_functions.SetAt(name, block) < 0) {
    delete block;
    return Fail(InternalErrorText());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Linking and resolution

const char* EVSExecutionImage::Link(EVSExecutionImage& unit, uint32_t flags) {
  const bool replace = (flags & kLinkReplaceDefinitions) != 0;
  // The unit's code lands after every byte of this buffer.
  const uint32_t base_offset = m_code_buffer.GetLength();
  const uint32_t global_count = m_global_definitions.GetLength();
  const uint32_t data_count = m_data_objects.GetLength();
  EString message;

  if (const char* error = MergeDefinitions(m_global_definitions, unit.m_global_definitions, replace, message)) {
    return Fail(error);
  }
  if (const char* error = MergeDefinitions(m_data_objects, unit.m_data_objects, replace, message)) {
    return Fail(error);
  }

  const uint8_t* unit_code = unit.GetCode();
  const uint32_t unit_length = unit.GetCodeLength();
  if (unit_length != 0 && (unit_code == nullptr || !WriteCode(unit_code, unit_length))) {
    return Fail(InternalErrorText());
  }
  CommitCode();
  if (m_code_length != 0 && GetCode() == nullptr) return Fail(InternalErrorText());

  if (replace) {
    m_unit_entry_points.RemoveAll();
    m_second_entry_list.RemoveAll();
  }
  for (auto [into, from] : {std::pair{&m_unit_entry_points, &unit.m_unit_entry_points},
                            std::pair{&m_second_entry_list, &unit.m_second_entry_list}}) {
    for (uint32_t i = 0; i < from->GetCount(); ++i) {
      if (!into->AddOffset(from->GetOffset(i) + base_offset)) return Fail(InternalErrorText());
    }
  }

  for (uint32_t i = 0; i < unit.m_functions.GetCount(); ++i) {
    const ETagRecord* record = unit.m_functions.GetAt(i);
    const char16_t* name = record->GetText();
    auto* unit_block = static_cast<EVSFunctionAddress*>(record->GetObject());
    const int32_t existing = m_functions.FindKey(name);
    if (unit_block == nullptr) {
      // A declaration without a body adds only its name.
      if (existing < 0 && m_functions.SetAt(name, nullptr) < 0) return Fail(InternalErrorText());
      continue;
    }
    if ((flags & kLinkReplaceFunctions) == 0 && existing >= 0 &&
        m_functions.GetObjectAt(static_cast<uint32_t>(existing)) != nullptr) {
      return Fail(EString(base::AnsiLiteral(u8"関数 '")) + Narrow(name) +
                  base::AnsiLiteral(u8"' が異なるモジュールで二重に定義されています。"));
    }
    const uint64_t address = uint64_t{unit_block->address} + base_offset;
    if (address >= m_code_length) {
      return Fail(Narrow(name) + base::AnsiLiteral(u8" : 不正な関数アドレスが指定されています。"));
    }
    auto* block = new EVSFunctionAddress(static_cast<uint32_t>(address));
    if (block == nullptr || m_functions.SetAt(name, block) < 0) {
      delete block;
      return Fail(InternalErrorText());
    }
  }

  struct ResolvedMerge {
    EVSOffsetList& into;
    const EVSOffsetList& from;
    uint32_t shift;
    EVSGlobal& own_space;
    EVSGlobal& unit_space;
  };
  for (const ResolvedMerge& merge :
       {ResolvedMerge{m_resolved_globals, unit.m_resolved_globals, global_count, m_run_time_globals,
                      unit.m_run_time_globals},
        ResolvedMerge{m_resolved_data, unit.m_resolved_data, data_count, m_data_objects, unit.m_data_objects}}) {
    for (uint32_t i = 0; i < merge.from.GetCount(); ++i) {
      const uint64_t offset = uint64_t{merge.from.GetOffset(i)} + base_offset;
      if (!OperandFits(offset, m_code_length)) return Fail(BadVariablePointerText());
      uint8_t* operand = m_code_buffer.GetRange(static_cast<uint32_t>(offset), 4);
      if (operand == nullptr) return Fail(InternalErrorText());
      const uint32_t index = base::LoadUint32LE(operand);
      if (!replace) {
        base::StoreUint32LE(operand, index + merge.shift);
      } else {
        const EWideString* name = merge.unit_space.GetNames().GetAt(index);
        if (index >= merge.unit_space.GetNames().GetCount() || name == nullptr) {
          return Fail(base::AnsiLiteral(u8"不正な変数参照があります"));
        }
        const int32_t found = merge.own_space.GetNames().Find(name->GetText());
        if (found < 0) {
          return Fail(EString(base::AnsiLiteral(u8"変数 \"")) + Narrow(name->GetText()) +
                      base::AnsiLiteral(u8"\" が見つかりません。"));
        }
        base::StoreUint32LE(operand, static_cast<uint32_t>(found));
      }
      if (!merge.into.AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
    }
  }
  m_code = nullptr;  // GetRange may have merged blocks

  for (auto [into, from] : {std::pair{&m_pending_globals, &unit.m_pending_globals},
                            std::pair{&m_pending_data, &unit.m_pending_data}}) {
    for (uint32_t i = 0; i < from->GetCount(); ++i) {
      EVSOffsetList* list = FindOrAddOffsetList(*into, from->GetAt(i)->GetText());
      if (list == nullptr) return Fail(InternalErrorText());
      const EVSOffsetList* offsets = ListOf(*from, i);
      for (uint32_t k = 0; offsets != nullptr && k < offsets->GetCount(); ++k) {
        const uint64_t offset = uint64_t{offsets->GetOffset(k)} + base_offset;
        if (!OperandFits(offset, m_code_length)) return Fail(BadVariablePointerText());
        if (!list->AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
      }
    }
  }

  for (uint32_t i = 0; i < unit.m_const_string_references.GetCount(); ++i) {
    const int32_t number = FindOrAddConstString(unit.m_const_string_references.GetAt(i)->GetText());
    if (number < 0) return Fail(InternalErrorText());
    EVSOffsetList* list = ListOf(m_const_string_references, static_cast<uint32_t>(number));
    const EVSOffsetList* offsets = ListOf(unit.m_const_string_references, i);
    for (uint32_t k = 0; offsets != nullptr && k < offsets->GetCount(); ++k) {
      const uint64_t offset = uint64_t{offsets->GetOffset(k)} + base_offset;
      if (!OperandFits(offset, m_code_length)) return Fail(BadConstStringText());
      if (!list->AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
    }
  }
  return nullptr;
}

const char* EVSExecutionImage::ResolveReferences() {
  struct PendingTable {
    ETagRecordArray& pending;
    EVSOffsetList& resolved;
    EVSGlobal& space;
  };
  for (const PendingTable& table : {PendingTable{m_pending_globals, m_resolved_globals, m_global_definitions},
                                    PendingTable{m_pending_data, m_resolved_data, m_data_objects}}) {
    for (uint32_t k = table.pending.GetCount(); k-- > 0;) {
      const int32_t index = table.space.GetNames().Find(table.pending.GetAt(k)->GetText());
      if (index < 0) continue;
      const EVSOffsetList* offsets = ListOf(table.pending, k);
      for (uint32_t i = 0; offsets != nullptr && i < offsets->GetCount(); ++i) {
        const uint32_t offset = offsets->GetOffset(i);
        if (!OperandFits(offset, m_code_length)) return Fail(BadVariablePointerText());
        uint8_t* operand = m_code_buffer.GetRange(offset, 4);
        if (operand == nullptr || !table.resolved.AddOffset(offset)) return Fail(InternalErrorText());
        base::StoreUint32LE(operand, static_cast<uint32_t>(index));
      }
      table.pending.DeleteAt(k);
    }
  }
  for (uint32_t k = 0; k < m_const_string_references.GetCount(); ++k) {
    const char16_t* text = m_const_string_references.GetAt(k)->GetText();
    auto same_text = [text](const EVSString* string) {
      return string != nullptr && tnlCompareWideString(string->GetStream().GetText(), text) == 0;
    };
    uint32_t number = k;
    if (!same_text(m_const_strings.GetAt(k))) {
      for (uint32_t j = 0; j < m_const_strings.GetCount(); ++j) {
        if (same_text(m_const_strings.GetAt(j))) {
          number = j;
          break;
        }
      }
    }
    const EVSOffsetList* offsets = ListOf(m_const_string_references, k);
    for (uint32_t i = 0; offsets != nullptr && i < offsets->GetCount(); ++i) {
      const uint32_t offset = offsets->GetOffset(i);
      if (!OperandFits(offset, m_code_length)) return Fail(BadConstStringText());
      uint8_t* operand = m_code_buffer.GetRange(offset, 4);
      if (operand == nullptr) return Fail(InternalErrorText());
      base::StoreUint32LE(operand, number);
    }
  }
  m_code = nullptr;  // GetRange may have merged blocks
  return nullptr;
}

uint32_t EVSExecutionImage::GetUnresolvedCount() const {
  return m_pending_globals.GetCount() + m_pending_data.GetCount();
}

const char16_t* EVSExecutionImage::GetUnresolvedName(uint32_t index) const {
  if (index < m_pending_globals.GetCount()) return m_pending_globals.GetAt(index)->GetText();
  index -= m_pending_globals.GetCount();
  if (index < m_pending_data.GetCount()) return m_pending_data.GetAt(index)->GetText();
  return u"";
}

void EVSExecutionImage::ClearResolvedReferences() {
  m_resolved_globals.RemoveAll();
  m_resolved_data.RemoveAll();
}
