#pragma once
// EVSExecutionImage: a compiled Vormula program. It holds the code, the
// function table, the global variable definitions with their initial values,
// the data objects, the constant strings and the reference records that let
// separately compiled units be linked into one program.
//
// Code offsets are u32 byte offsets from the start of the code. An operand
// that names a global definition, a data object or a constant string is a
// 4-byte little-endian integer at a recorded offset; every recorded offset o
// is patched only when o + 4 fits in the code.
//
// Invariants:
//   - the constant strings and the constant-string reference table are
//     parallel: entry i of the table and string i carry the same text, both
//     in text order (UTF-16 code units compared as unsigned numbers);
//   - the function table and the pending-reference tables are sorted by name
//     in the same order, names unique (the names AddFunction appends are
//     sorted in before the function table is next looked at);
//   - the code view (GetCode, GetCodeLength) covers the first committed
//     bytes of the code buffer, which CommitCode makes one block; operands
//     are patched through the view, so a pointer taken from GetCode stays
//     valid until code is appended again. Once an image is read, linked or
//     resolved, GetCode only reads, so contexts on several threads may
//     share the image.
//
// Stored form: a TCX record file with identifier 0xFFFFFFFF and description
// "Vormula Image file"; records in this order when written (a reader takes
// them in any order, skips unknown ones, and lets a later record add to or
// replace what an earlier one gave). A string is a u32 count n and n UTF-16
// units; an offset list is a u32 count n and n u32 offsets.
//
//   "header  "  u32 1, u32 integer width (64: 8-byte integers, else 4)
//   "image   "  the code bytes
//   "function"  offsets(unit entry points), offsets(second entry list),
//               u32 n, n x {u32 address, string name}
//   "global  "  u32 n, n x {string name, value}
//   "data    "  u32 n, n x {string name, i32 m, m < 0: value,
//                                               m >= 0: m x {string name, value}}
//   "conststr"  u32 n, n x {string text, offsets}
//   "linkinf "  offsets(resolved global refs), offsets(resolved data refs),
//               u32 n, n x {string name, offsets} (pending global refs),
//               u32 n, n x {string name, offsets} (pending data refs)
//
//   value: u32 type code, then 0 string class name | 1 nothing | 2 u32 n and
//          n values | 3 nothing | 4 i64 or i32 by the width | 5 f64 | 6 string
//
// Not thread-safe while it is built or read; once attached, contexts only
// read it (the run-time globals belong to the context that attached it).

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/ptr_array.h"
#include "base/stream_buffer.h"
#include "base/tag_record_array.h"
#include "script/global.h"

class EVSObject;
class EVSString;
class TNLFileObject;

// A list of u32 code offsets, each held in a pointer-sized slot.
class EVSOffsetList : public EPtrArray {
 public:
  uint32_t GetOffset(uint32_t index) const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(EPtrArray::GetAt(index)));
  }
  // Appends offset; false when memory ran out.
  bool AddOffset(uint32_t offset) { return Add(reinterpret_cast<void*>(static_cast<uintptr_t>(offset))) >= 0; }
};

// The object of a function-table record: the function's code address.
class EVSFunctionAddress : public TNLObject {
  TNL_DECLARE_CLASS("EVSFunctionAddress", TNLObject)

 public:
  explicit EVSFunctionAddress(uint32_t code_address) : address(code_address) {}
  uint32_t address;
};

class EVSExecutionImage : public TNLObject {
  TNL_DECLARE_CLASS("EVSExecutionImage", TNLObject)

 public:
  // Flag bits of Link.
  enum : uint32_t {
    // Definitions of the unit replace those of this image; the unit's
    // resolved references are taken as indexes into its run-time globals.
    kLinkReplaceDefinitions = 1,
    // Functions of the unit replace functions of this image.
    kLinkReplaceFunctions = 2,
  };

  // The deepest array nesting a stored value may have.
  static constexpr int32_t kValueDepthLimit = 256;

  EVSExecutionImage();
  EVSExecutionImage(const EVSExecutionImage&) = delete;
  EVSExecutionImage& operator=(const EVSExecutionImage&) = delete;
  ~EVSExecutionImage() override;

  // Deletes everything the image owns except the last error text, forgets
  // the code and sets the header words to 1 and 64.
  void Clear();

  // ---- stored form ----------------------------------------------------------

  // 0 on success, 1 when the file is no readable image. On failure what was
  // read until then stays; the caller clears the image.
  int32_t ReadImage(TNLFileObject& file);
  // 0 on success, 1 on a short write.
  int32_t WriteImage(TNLFileObject& file);
  // One value in the image's encoding. ReadObject gives a new value (owned
  // by the caller) through value; 0 or 1.
  int32_t ReadObject(TNLFileObject& file, EVSObject*& value);
  int32_t WriteObject(TNLFileObject& file, EVSObject* value);

  static int32_t WriteOffsetList(TNLFileObject& file, const EVSOffsetList& list);
  // A stored count of 0 leaves list as it is; otherwise list becomes the
  // stored offsets (unchanged when they are not all there).
  static int32_t ReadOffsetList(TNLFileObject& file, EVSOffsetList& list);
  static int32_t WriteFileString(TNLFileObject& file, const char16_t* text, uint32_t length);
  static int32_t ReadFileString(TNLFileObject& file, EWideString& text);

  // ---- lookups --------------------------------------------------------------

  // The function's code address, or null (also for a declared function
  // without a body). Binary search in code-unit order.
  uint32_t* FindFunction(const char16_t* name) const;
  // The value of that name among the run-time globals, else among the data
  // objects, else null. The image keeps it.
  EVSObject* FindObject(const char16_t* name);

  // ---- code building (everything appends to the code buffer) ---------------

  // Each gives false when the code buffer could not take the bytes.
  // Appending may move the buffer's bytes: the code view is taken again on
  // use. Bytes that fit the last chunk go in here, without a call.
  bool WriteByte(uint8_t value) {
    m_code = nullptr;
    TouchCode();
    return m_code_buffer.Write(&value, 1) == 1;
  }
  bool WriteCode(const void* bytes, uint32_t count) {
    if (count == 0) return true;
    m_code = nullptr;
    TouchCode();
    return m_code_buffer.Write(bytes, count) == count;
  }
  // u32 unit count, then the UTF-16 units.
  bool WriteString(const EWideString& text);
  // u32 0x80000000, then the text's constant number, recorded for
  // ResolveReferences (which writes the final number).
  bool WriteConstString(const EWideString& text) { return WriteConstString(text.GetText()); }
  bool WriteConstString(const char16_t* text);
  // Makes the code view cover the whole code buffer.
  void CommitCode();
  // Null, or the duplicate-function text when name already has an address
  // (which it keeps).
  const char* AddFunction(const char16_t* name, uint32_t address);

  // ---- linking and resolution ----------------------------------------------

  // Merges unit into this image (the program). Null, or the message (held
  // in the last error text); a failure leaves this image partly merged.
  const char* Link(EVSExecutionImage& unit, uint32_t flags);
  // Lets go of the positions remembered beside the constant-string table
  // (a cache for writing code), sorting the table first; the functions
  // added since the function table was last sorted are sorted in too.
  void ForgetConstStringPositions();
  // Writes the index of every pending name that is now defined and every
  // constant number. Null or a message; names still undefined stay pending.
  const char* ResolveReferences();
  // Pending global names plus pending data names.
  uint32_t GetUnresolvedCount() const;
  // The pending global names in order, then the pending data names; "" past
  // the end.
  const char16_t* GetUnresolvedName(uint32_t index) const;
  void ClearResolvedReferences();

  // ---- members --------------------------------------------------------------

  // The committed code; null when there is none (or when a contiguous view
  // could not be had, the length then reading 0).
  const uint8_t* GetCode() {
    if (m_code == nullptr && m_code_length != 0) TakeCodeView();
    return m_code;
  }
  uint32_t GetCodeLength() const { return m_code_length; }
  // The code buffer itself, for patching operands while a unit is built;
  // its length is the current code position.
  EStreamBuffer& GetCodeBuffer() {
    TouchCode();
    return m_code_buffer;
  }
  // A number that stays the same while neither the code nor the function
  // table changes, and that no other image and no other state of this one
  // ever had: what a context derives from them holds while it stays.
  uint64_t GetCodeStamp() {
    const uint64_t stamp = m_code_stamp.load(std::memory_order_relaxed);
    return stamp != 0 ? stamp : DrawCodeStamp();
  }
  // Marks the code or the function table as changed.
  void TouchCode() { m_code_stamp.store(0, std::memory_order_relaxed); }
  uint32_t GetCodeBufferLength() const { return m_code_buffer.GetLength(); }

  // Word 0 is 1 in every image this system makes; word 1 is the integer
  // width of stored values (64: 8 bytes, anything else 4).
  uint32_t GetHeaderWord(uint32_t index) const { return index < 2 ? m_header[index] : 0; }
  void SetHeaderWord(uint32_t index, uint32_t value) {
    if (index < 2) m_header[index] = value;
  }

  // Filled by the context that attaches the image, one value per global
  // definition; never stored.
  EVSGlobal& GetRunTimeGlobals() { return m_run_time_globals; }
  EVSGlobal& GetDataObjects() { return m_data_objects; }
  EVSGlobal& GetGlobalDefinitions() { return m_global_definitions; }

  uint32_t GetConstStringCount() const { return m_const_strings.GetCount(); }
  // Constant k, or null past the end.
  EVSString* GetConstString(uint32_t index) const {
    SortConstStrings();
    return m_const_strings.GetAt(index);
  }

  // Where each linked unit's top-level code begins, in link order.
  EVSOffsetList& GetUnitEntryPoints() { return m_unit_entry_points; }
  EVSOffsetList& GetSecondEntryList() { return m_second_entry_list; }

  // Records name -> EVSFunctionAddress; a record without one is a function
  // declared without a body, which AddFunction and Link complete.
  // Handing the table out for changes counts as a change.
  ETagRecordArray& GetFunctionTable() {
    TouchCode();
    SortFunctions();
    return m_functions;
  }

  // Offsets of operands that hold a global definition's (data object's)
  // index already.
  EVSOffsetList& GetResolvedGlobalReferences() { return m_resolved_globals; }
  EVSOffsetList& GetResolvedDataReferences() { return m_resolved_data; }
  // Records name -> EVSOffsetList of operands waiting for that name's index;
  // a record may hold no list yet.
  ETagRecordArray& GetPendingGlobalReferences() { return m_pending_globals; }
  ETagRecordArray& GetPendingDataReferences() { return m_pending_data; }
  // Records text -> EVSOffsetList of constant-number operands.
  const ETagRecordArray& GetConstStringReferences() const {
    SortConstStrings();
    return m_const_string_references;
  }

  // The list of name in a name -> offset-list table, made (empty, at its
  // sorted place) when the name has none; null when memory ran out.
  static EVSOffsetList* FindOrAddOffsetList(ETagRecordArray& table, const char16_t* name);

  const EString& GetLastErrorText() const { return m_last_error; }

 private:
  void TakeCodeView();
  uint64_t DrawCodeStamp();
  // The constant number of text, adding the text (and its string, at the
  // same position) when it is new; -1 when memory ran out.
  int32_t FindOrAddConstString(const char16_t* text);
  // Puts the texts added since the last sort in their places in the
  // table's order, their strings moving with them.
  void SortConstStrings() const {
    if (m_unsorted_const_strings != kNoUnsortedRecords) MergeUnsortedConstStrings();
  }
  void MergeUnsortedConstStrings() const;
  // Puts the functions AddFunction appended in their places by name.
  void SortFunctions() const {
    if (m_unsorted_functions != kNoUnsortedRecords) MergeUnsortedFunctions();
  }
  void MergeUnsortedFunctions() const;
  // Composes the message in the last error text and returns it.
  const char* Fail(const EString& message);
  // Reads and writes of the records; 0 or 1.
  int32_t ReadRecord(TNLFileObject& file, const uint8_t id[8]);
  // count entries of {string name, value}, appended to space.
  int32_t ReadNamedValues(TNLFileObject& file, EVSGlobal& space, uint32_t count);
  int32_t ReadValue(TNLFileObject& file, EVSObject*& value, int32_t depth);
  int32_t WriteValue(TNLFileObject& file, EVSObject* value, int32_t depth);
  // The committed code at offset, for patching an operand the caller has
  // checked to fit; null without a view.
  uint8_t* CodeAt(uint32_t offset);
  // The offset list a record of a name -> list table holds, or null.
  static EVSOffsetList* OffsetListAt(const ETagRecordArray& table, uint32_t index) {
    return static_cast<EVSOffsetList*>(table.GetObjectAt(index));
  }
  // An operand of 4 bytes at offset fits in length bytes of code.
  static bool OperandFits(uint64_t offset, uint32_t length) { return offset + 4 <= length; }
  // Every address and offset read lies in the code.
  bool OffsetsFitCode() const;

  uint8_t* m_code = nullptr;
  uint32_t m_code_length = 0;
  // 0 after any change of the code or of the function table: a new stamp
  // is drawn when one is asked for next. Atomic: contexts on several
  // threads may ask at once.
  std::atomic<uint64_t> m_code_stamp{0};
  uint32_t m_header[2] = {1, 64};
  EVSGlobal m_run_time_globals;
  EVSGlobal m_data_objects;
  mutable EObjArray<EVSString> m_const_strings;
  EStreamBuffer m_code_buffer;
  EVSOffsetList m_unit_entry_points;
  EVSOffsetList m_second_entry_list;
  EVSGlobal m_global_definitions;
  // Sorted by name, but for the functions AddFunction appends from
  // m_unsorted_functions on (found meanwhile through
  // m_unsorted_function_positions): they are sorted into place the first
  // time the table is looked at otherwise, so no insert moves the records
  // after it.
  mutable ETagRecordArray m_functions;
  EVSOffsetList m_resolved_globals;
  EVSOffsetList m_resolved_data;
  ETagRecordArray m_pending_globals;
  ETagRecordArray m_pending_data;
  // Sorted by text, but for the texts added while code is written: those
  // are appended (with their strings) from m_unsorted_const_strings on, and
  // sorted into place the first time the table is looked at, so no insert
  // moves the texts after it.
  mutable ETagRecordArray m_const_string_references;
  static constexpr uint32_t kNoUnsortedRecords = UINT32_MAX;
  mutable uint32_t m_unsorted_const_strings = kNoUnsortedRecords;
  mutable uint32_t m_unsorted_functions = kNoUnsortedRecords;

  // Positions of the texts of a name -> object table: open addressing on a
  // hash of the units, the slots at most half full, each holding the text
  // of its record (records keep their texts, and stay while they are
  // remembered here), so a lookup reads a slot or two and one text.
  class TextPositions {
   public:
    // The hash of text, and its length in units.
    static uint32_t Hash(const char16_t* text, uint32_t& length);
    // The position of text (of that length and hash), or -1.
    int32_t Find(const char16_t* text, uint32_t length, uint32_t hash) const;
    // Records the position of a record's text that is not there yet.
    void Add(const ETagRecord& record, uint32_t hash, uint32_t position);
    // Every position p becomes moved_to[p].
    void Renumber(const std::vector<uint32_t>& moved_to);
    bool IsEmpty() const { return m_count == 0; }
    // Empties the table and lets go of its memory.
    void Release() {
      std::vector<Slot>().swap(m_slots);
      m_count = 0;
    }

   private:
    struct Slot {
      const char16_t* text;  // the record's, terminated
      uint32_t hash;
      uint32_t position;  // kEmpty for a free slot
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;
    // The slot a text of hash is looked for first, in a table of mask + 1.
    static uint32_t Home(uint32_t hash, uint32_t mask) { return (hash ^ hash >> 15) & mask; }
    // The first free slot from hash's home on (the table has one).
    uint32_t FreeSlot(uint32_t hash) const;
    void Grow();
    std::vector<Slot> m_slots;
    uint32_t m_count = 0;
  };
  // Beside the constant-string table while it is written: the position of
  // every text in it (m_const_string_positions_complete) or of none.
  mutable TextPositions m_const_string_positions;
  bool m_const_string_positions_complete = true;
  // The functions from m_unsorted_functions on, while they are unsorted.
  mutable TextPositions m_unsorted_function_positions;
  EString m_last_error;
};

namespace script {

// The value an image stores with type code 0: an object of the named class
// without members, owned by the caller; null when memory ran out. The
// context that attaches the image makes the real object from its type name.
EVSObject* NewImageClassValue(const char16_t* class_name, uint32_t length);

}  // namespace script
