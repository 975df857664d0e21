/*
 * Turns a compiled program into a file of tagged records and back, and finds functions and named
 * values in it. Reading empties the image, hands each record body to a branch chosen by its
 * eight-byte identifier, and checks addresses and offsets against the code only after the last
 * record, since records may come in any order. Writing first sorts in the names and texts that
 * were appended unsorted, then emits seven records in a fixed order. The value reader and writer
 * mirror each other and call themselves for arrays. Both take the integer width from the second
 * header word, so a header record has to be read before the integers it governs.
 */
#include "script/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
// The top bit makes the member count negative when it is read as a signed number, and that sign is
// how ReadRecord tells a single value from a group of named values.
constexpr uint32_t kSingleDataValue = 0x80000000;

// Record identifiers, 8 bytes each.
constexpr char kHeaderRecord[] = "header  ";
constexpr char kCodeRecord[] = "image   ";
constexpr char kFunctionRecord[] = "function";
constexpr char kGlobalRecord[] = "global  ";
constexpr char kDataRecord[] = "data    ";
constexpr char kConstStringRecord[] = "conststr";
constexpr char kLinkRecord[] = "linkinf ";

// Compares exactly eight bytes and no terminator, so name must be padded with spaces to that
// width.
bool IsRecord(const uint8_t id[8], const char* name) { return std::memcmp(id, name, 8) == 0; }

// Units read at a time, so that memory grows only with bytes that arrive.
constexpr uint32_t kPieceUnits = 0x2000;

// Reads little-endian fields from a file. A bounded reader also refuses any
// count that the bytes left in the file (the current record, for a record
// file) cannot hold, before it reads or allocates anything.
class FieldReader {
 public:
  // With bounded false, an excessive count is noticed only when a read comes up short; the static
  // list and string readers use this form.
  FieldReader(TNLFileObject& file, bool bounded) : m_file(file), m_bounded(bounded) {}

  // Bytes left in the file from its position; without a bound, as many as
  // a count can name.
  uint64_t Left() const {
    // Large enough that CanHold accepts any 32-bit count: even divided by an entry size of 8 it
    // exceeds UINT32_MAX.
    if (!m_bounded) return UINT64_MAX;
    const uint64_t length = m_file.GetLargeLength();
    const uint64_t position = m_file.GetLargePosition();
    // A position at or past the end gives 0; a plain subtraction would wrap to a huge number and
    // let every count through.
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
    // The count is in UTF-16 units, hence the entry size of 2. A count of 0 passes, skips the loop
    // and gives an empty text.
    if (!Uint32(count) || count > base::kStringCapacityLimit || !CanHold(count, 2)) return false;
    std::u16string units;
    uint8_t piece[2 * kPieceUnits];
    for (uint32_t done = 0; done < count;) {
      // A text of 20000 units arrives as pieces of 8192, 8192 and 3616 units.
      const uint32_t take = std::min(count - done, kPieceUnits);
      if (!Bytes(piece, take * 2)) return false;
      for (uint32_t i = 0; i < take; ++i) units.push_back(static_cast<char16_t>(base::LoadUint16LE(piece + 2 * i)));
      done += take;
    }
    // Assigned only after all units have arrived, so a failed read leaves the caller's text as it
    // was.
    text = EWideString(units.data(), static_cast<int32_t>(units.size()));
    return true;
  }

  // A count of 0 leaves list as it is; otherwise list becomes the stored
  // offsets. A list that is not all there leaves list unchanged.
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
    // The old contents go only now that every offset has been read. If memory runs out from here
    // on, the result is false and list is left empty or partly filled.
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
  // Stores the number of units, not bytes, then each unit with its low byte first: u"A" with
  // length 1 becomes 01 00 00 00 41 00.
  void String(const char16_t* text, uint32_t length) {
    Uint32(length);
    for (uint32_t i = 0; i < length; ++i) {
      m_bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
      m_bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
  }
  void String(const EWideString* text) {
    // A null text is stored like an empty one, so the two cannot be told apart after reading.
    if (text == nullptr) {
      Uint32(0);
    } else {
      String(text->GetText(), text->GetLength());
    }
  }
  void Offsets(const EVSOffsetList* list) {
    // A table record may hold no list yet. It is stored as a count of 0, and ReadRecord gives such
    // a record an empty list instead of none.
    const uint32_t count = list != nullptr ? list->GetCount() : 0;
    Uint32(count);
    for (uint32_t i = 0; i < count; ++i) Uint32(list->GetOffset(i));
  }
  // 0 when the file took every byte.
  int32_t FlushTo(TNLFileObject& file) {
    const auto size = static_cast<uint32_t>(m_bytes.size());
    // The narrowed size differs from the real one when 4 GiB or more were collected; then nothing
    // is written and the call fails.
    if (size != m_bytes.size()) return 1;
    const int32_t result = size == 0 || file.Write(m_bytes.data(), size) == size ? 0 : 1;
    // Emptied after a failed write as well, so one writer can serve record after record without
    // repeating bytes.
    m_bytes.clear();
    return result;
  }

 private:
  std::vector<uint8_t> m_bytes;
};

// The data objects mix single values with groups of named values; this test must pass before an
// entry is cast to EVSGlobal.
bool IsGlobalSpace(EVSObject* value) { return value != nullptr && value->IsKindOf("EVSGlobal") != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

EVSExecutionImage::EVSExecutionImage() = default;

EVSExecutionImage::~EVSExecutionImage() { Clear(); }

void EVSExecutionImage::Clear() {
  TouchCode();
  m_run_time_globals.ClearAll();
  m_data_objects.ClearAll();
  m_const_strings.DeleteAll();
  // The view points into the code buffer, so pointer and length are reset together with the
  // buffer's bytes.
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
  // The slots point at the texts of the records just deleted, so they must go before the next
  // lookup. An empty map beside an empty table counts as complete, because it lacks no text.
  m_const_string_positions.Release();
  m_const_string_positions_complete = true;
  m_unsorted_const_strings = kNoUnsortedRecords;
  m_unsorted_functions = kNoUnsortedRecords;
  m_unsorted_function_positions.Release();
  // The words of an image built in memory; ReadImage sets both to 0 after calling Clear, so that
  // they come from the file.
  m_header[0] = 1;
  m_header[1] = 64;
}

// The message is kept in a member so that the returned pointer outlives the argument; the next
// message replaces the text behind it.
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
  // ReadValue leaves value alone on most failures, so it is set to null here to keep the caller
  // from seeing an old pointer.
  value = nullptr;
  return ReadValue(file, value, 0);
}

// Every level makes its own FieldReader, but all of them advance the same file position, so nested
// elements are consumed in stored order. depth is the number of arrays around this value. An array
// is handed out only when all its elements have been read.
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
        // An element that did not get into the array is not freed with it, so it is deleted
        // separately; after a failed read it is still null and the delete does nothing.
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
      // Any width other than 64 means four bytes, including the 0 that ReadImage sets before a
      // header record has been read.
      if (m_header[1] == 64) {
        uint64_t bits = 0;
        if (!reader.Uint64(bits)) return 1;
        number = static_cast<int64_t>(bits);
      } else {
        uint32_t bits = 0;
        if (!reader.Uint32(bits)) return 1;
        // The cast through int32_t extends the sign: stored bits 0xFFFFFFFF become -1, not
        // 4294967295.
        number = static_cast<int32_t>(bits);
      }
      value = new EVSInteger(number, EVSInteger::kAllOnes);
      break;
    }
    case kVSTypeReal: {
      uint64_t bits = 0;
      if (!reader.Uint64(bits)) return 1;
      double number = 0.0;
      // Copies the bit pattern instead of converting the number, so the stored double comes back
      // bit for bit.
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
    // Unlike an unknown record, an unknown value carries no length by which it could be skipped,
    // so reading cannot go on.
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
  // A null value was given the reference code above, so none of the cases that use value is
  // reached with null.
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
      // The type code and count must reach the file before the elements, because each nested call
      // writes through a FieldWriter of its own.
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
        // Keeps the low 32 bits only: 4294967301, which is 2^32 + 5, is stored as 5. Numbers
        // within the int32_t range read back unchanged.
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
  // Replaces the defaults set by Clear, so a file without a header record leaves both words at 0
  // and its integers are read as four bytes.
  m_header[0] = 0;
  m_header[1] = 0;
  while (container.DescendRecord(nullptr) == 0) {
    uint8_t id[8];
    std::memcpy(id, container.GetRecordHeader()->id, 8);
    const int32_t failed = ReadRecord(container, id);
    // Done before the result is looked at, so a record is left on both paths. It also passes over
    // whatever ReadRecord did not consume, such as the body of an unknown record.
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

// Here file is the open container, so lengths and bounds are those of the current record. An
// object not yet taken by a table is deleted on each failing path, while entries already taken
// stay in the image.
int32_t EVSExecutionImage::ReadRecord(TNLFileObject& file, const uint8_t id[8]) {
  TouchCode();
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
    // A second code record is appended to the first, so the sum has to fit in 32 bits. With 16
    // bytes present, the new record may have at most 0xFFFFFFEF.
    if (length > UINT32_MAX - m_code_buffer.GetLength()) return 1;
    const auto count = static_cast<uint32_t>(length);
    if (count != 0) {
      uint8_t* room = m_code_buffer.PutBuffer(count);
      if (room == nullptr) return 1;
      const uint32_t read = file.Read(room, count);
      m_code_buffer.Flush(read);
      // Committed before the short read is reported, so the view covers the bytes that did arrive.
      CommitCode();
      if (read != count) return 1;
    }
    return 0;
  }
  if (IsRecord(id, kFunctionRecord)) {
    // SetAt works on a table in name order, so functions still waiting at the end are sorted in
    // first.
    SortFunctions();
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
    return reader.Uint32(count) ? ReadNamedValues(file, m_global_definitions, count) : 1;
  }
  if (IsRecord(id, kDataRecord)) {
    uint32_t count = 0;
    // The smallest entry is 8 bytes: an empty name's count and the member count.
    if (!reader.Uint32(count) || !reader.CanHold(count, 8)) return 1;
    for (uint32_t i = 0; i < count; ++i) {
      EWideString name;
      uint32_t members = 0;
      if (!reader.String(name) || !reader.Uint32(members)) return 1;
      EVSObject* value = nullptr;
      // Any negative number marks a single value; the writer uses 0x80000000, which reads as
      // -2147483648. Zero or more is the number of named values in a group, so an empty group
      // stays a group.
      if (static_cast<int32_t>(members) < 0) {
        if (ReadValue(file, value, 0) != 0) return 1;
      } else {
        auto* group = new EVSGlobal;
        if (group == nullptr || ReadNamedValues(file, *group, members) != 0) {
          delete group;
          return 1;
        }
        value = group;
      }
      m_data_objects.AddGlobal(name.GetText(), value);
    }
    return 0;
  }
  if (IsRecord(id, kConstStringRecord)) {
    // The texts read go to their sorted places, and the positions are
    // looked up anew when code is written next.
    ForgetConstStringPositions();
    // The map now holds no positions. Calling it complete would make texts already in the table
    // look new when code is written next.
    m_const_string_positions_complete = false;
    uint32_t count = 0;
    if (!reader.Uint32(count) || !reader.CanHold(count, 8)) return 1;
    for (uint32_t i = 0; i < count; ++i) {
      EWideString text;
      // Made before the text and offsets are read, so one failure branch can free it whichever
      // step failed.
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
      // The string already belongs to m_const_strings here, so only the list is deleted on
      // failure.
      if (m_const_string_references.SetAt(text.GetText(), list) < 0) {
        delete list;
        return 1;
      }
    }
    return 0;
  }
  if (IsRecord(id, kLinkRecord)) {
    if (!reader.Offsets(m_resolved_globals) || !reader.Offsets(m_resolved_data)) return 1;
    // The two tables have no tag of their own and are told apart only by order; WriteImage must
    // write them in this same order.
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
  // An unknown record counts as success, so images with additional records remain readable.
  return 0;
}

// Shared by the global definitions and the groups of data objects. Entries added before a failure
// stay in space, and its owner has to dispose of them.
int32_t EVSExecutionImage::ReadNamedValues(TNLFileObject& file, EVSGlobal& space, uint32_t count) {
  FieldReader reader(file, true);
  // Each entry takes at least a name count and a type code.
  if (!reader.CanHold(count, 8)) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    EWideString name;
    EVSObject* value = nullptr;
    if (!reader.String(name) || ReadValue(file, value, 0) != 0) return 1;
    space.AddGlobal(name.GetText(), value);
  }
  return 0;
}

// Two rules apply: an address needs one byte of code at its place, an operand needs four. With 100
// bytes of code, address 99 passes; operand offset 96 passes because 96 + 4 is 100, and 97 fails.
// Without code, any address or offset at all makes the check fail.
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
    // A function declared without a body has no block and therefore nothing to check.
    if (block != nullptr && block->address >= length) return false;
  }
  if (!all_operands_fit(&m_resolved_globals) || !all_operands_fit(&m_resolved_data)) return false;
  // The cast is needed because the last table is mutable and so not const even in this const
  // method; a braced list in a range loop needs elements of one type.
  for (const ETagRecordArray* table : {&m_pending_globals, &m_pending_data, static_cast<const ETagRecordArray*>(&m_const_string_references)}) {
    for (uint32_t i = 0; i < table->GetCount(); ++i) {
      if (!all_operands_fit(OffsetListAt(*table, i))) return false;
    }
  }
  return true;
}

int32_t EVSExecutionImage::WriteImage(TNLFileObject& file) {
  // Sorting comes before any counting or writing, so that the stored tables are in order and the
  // strings and their references still match by position.
  SortConstStrings();
  SortFunctions();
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
    // Ascends even when the body failed, so that each record entered is also left. The write error
    // is asked for afterwards and so covers errors from closing the record too.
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
               // The count precedes the entries in the file, so it is taken in a pass of its own,
               // which must skip the same records as the loop below. Three records of which one
               // lacks an address give a count of 2.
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
                 // WriteValue goes straight to the container, so the name, and before the first
                 // entry the count, must be flushed ahead of it.
                 if (!flushed() || WriteValue(container, m_global_definitions.GetAt(i), 0) != 0) return false;
               }
               // Without definitions the count is still waiting in the writer; otherwise the
               // writer is empty and this writes nothing.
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
                 // The count of an empty group stays in the writer and goes out with the next
                 // flush, at the latest the one that ends this record.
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
               // Only the reference table is stored. Its texts equal those of the constant
               // strings, and ReadRecord makes a string and a list from each entry.
               writer.Uint32(m_const_string_references.GetCount());
               for (uint32_t i = 0; i < m_const_string_references.GetCount(); ++i) {
                 writer.String(m_const_string_references.GetAt(i));
                 writer.Offsets(OffsetListAt(m_const_string_references, i));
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
            writer.Offsets(OffsetListAt(*table, i));
          }
        }
        return flushed();
      });
  // Closes the container even after a failed record, and an error from closing also makes the
  // whole write fail.
  const int32_t close_error = container.Close();
  return complete && close_error == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Lookups

uint32_t* EVSExecutionImage::FindFunction(const char16_t* name) const {
  SortFunctions();
  const int32_t index = m_functions.FindKey(name);
  if (index < 0) return nullptr;
  auto* block = static_cast<EVSFunctionAddress*>(m_functions.GetObjectAt(static_cast<uint32_t>(index)));
  return block != nullptr ? &block->address : nullptr;
}

EVSObject* EVSExecutionImage::FindObject(const char16_t* name) {
  // A null name is looked up as the empty text.
  EVSString key(name != nullptr ? name : u"");
  for (EVSGlobal* space : {&m_run_time_globals, &m_data_objects}) {
    int32_t index = 0;
    // A result other than null means the name is not in this space, and the search goes on to the
    // next one.
    if (space->GetElementReference(&index, &key) != nullptr) continue;
    // A name whose value is null does not end the search: a run-time global without a value lets a
    // data object of the same name be found.
    if (EVSObject* value = space->GetElementAt(index)) return value;
  }
  return nullptr;
}
