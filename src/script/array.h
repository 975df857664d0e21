#pragma once
// EVSArray (type code 2): the script array, an ordered list of owned values
// indexed from 0 in which null holes are allowed. The value stack and the
// global variable space derive from it and reuse its element storage.
//
// Invariants:
//   - every non-null element belongs to the array: overwriting or removing
//     it deletes it unless the operation hands it to the caller;
//   - each element's owner is the array and its index in owner its current
//     position (kept up to date as elements move, so the storage paths of
//     references into the array stay right);
//   - references bind to element values, not to positions: an element that
//     moves keeps its references, one that is deleted unbinds them.

#include <cstdint>

#include "base/ptr_array.h"
#include "script/memory_limit.h"
#include "script/value.h"

class EWideString;

// The element slots of an array, counted against a memory limit.
class EVSElementArray : public EObjArray<EVSObject> {
 public:
  EVSElementArray() = default;
  ~EVSElementArray() override;
  bool AllocBuffer(uint32_t n) override;
  void FreeBuffer() override;

 private:
  script::MemoryCharge m_charge;
};

class EVSArray : public EVSObject {
  TNL_DECLARE_CLASS("EVSArray", EVSObject)

 public:
  // The plug-in table; every entry receives the table first.
  struct EVS_ARRAY_INTERFACE {
    int32_t (*GetLength)(EVS_ARRAY_INTERFACE* self);
    int32_t (*IsEmpty)(EVS_ARRAY_INTERFACE* self, int32_t index);
    void (*Swap)(EVS_ARRAY_INTERFACE* self, int32_t first, int32_t second);
    void (*Insert)(EVS_ARRAY_INTERFACE* self, int32_t index, EVS_OBJECT* value);
    void (*Remove)(EVS_ARRAY_INTERFACE* self, int32_t index, int32_t count);
    EVS_OBJECT* (*Detach)(EVS_ARRAY_INTERFACE* self, int32_t index);
  };

  EVSArray() : EVSObject(kVSTypeArray) {}
  ~EVSArray() override;

  const char16_t* GetTypeName() const override { return u"Array"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  EVSObject* GetElementAt(int32_t index) override;
  EVSObject* SetElementAt(int32_t index, EVSObject* value) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  void SetElementOwner() override;
  void DetachFromList(EVSContext* context) override;
  const char* CommitAllReference(EVSContext* context) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
  void* QueryInterface(const char16_t* name) override;

  // DetachFromList of every element; the array's own reference list stays.
  void DetachElementsFromList(EVSContext* context);

  uint32_t GetLength() const { return m_elements.GetCount(); }
  EVSObject* GetAt(uint32_t index) const { return m_elements.GetAt(index); }
  // Appends value (owned from now on); its index, -1 when memory ran out
  // (the value then stays the caller's).
  int32_t Append(EVSObject* value) {
    const int32_t index = m_elements.Add(value);
    if (index >= 0 && value != nullptr) value->SetOwner(this, index);
    return index;
  }
  // Inserts value before index (past the end: the gap becomes holes).
  bool InsertElement(uint32_t index, EVSObject* value);
  // Takes the element at index out, closing the gap; the caller owns it.
  EVSObject* DetachElement(uint32_t index);
  // Deletes count elements from index (clipped to the end), the last first.
  void DeleteElements(uint32_t index, uint32_t count);
  // Deletes every element, the last first.
  void DeleteAllElements();
  // Exchanges two elements; false, changing nothing, when either index is
  // out of range.
  bool SwapElements(uint32_t first, uint32_t second);
  // Appends the Duplicate of every element of source (holes stay holes).
  bool AppendCopies(const EVSArray& source);
  // The element storage as it stands, for RestoreStorage.
  struct StorageMark {
    uint32_t length = 0;
    uint32_t capacity = 0;
    bool buffered = false;
    bool operator==(const StorageMark&) const = default;
  };
  StorageMark MarkStorage() const { return {m_elements.GetCount(), m_elements.GetCapacity(), m_elements.HasBuffer()}; }
  // After appends alone since mark: deletes the elements past its length,
  // the last first, and gives the storage back the capacity (and the
  // memory charge) it had then, as if nothing had been appended.
  void RestoreStorage(const StorageMark& mark);

 protected:
  explicit EVSArray(int32_t type_code) : EVSObject(type_code) {}
  // Owner and index in owner of every element from start on.
  void RenumberFrom(uint32_t start);
  // The element line of the dumps: tabs, "\t[" index "]".
  static void DumpSlotStart(EStreamBuffer& buffer, int32_t indentation, uint32_t index);
  // The whole line of a slot in the stack and global dumps: the start, the
  // quoted name when there is one, " = ", then the value's type name and
  // dump or "<nothing>", and the line end.
  void DumpNamedSlot(EStreamBuffer& buffer, int32_t indentation, uint32_t index, const EWideString* name,
                     EVSContext* context);

  EVSElementArray m_elements;

 private:
  const char* CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);

  EVSArray* m_interface_back = nullptr;
  EVS_ARRAY_INTERFACE m_array_interface = {};
};

namespace script {
// The value behind a plug-in value table (the owner of its interface
// block), null for null.
EVSObject* ValueOfTable(EVS_OBJECT* table);
// The plug-in value table of value, creating its interface block.
EVS_OBJECT* TableOfValue(EVSObject* value);
// The narrow (code page 932) form of wide text, written to buffer.
void WriteWide(EStreamBuffer& buffer, const char16_t* text, int32_t length = -1);
void WriteNarrow(EStreamBuffer& buffer, const char* text);
void WriteDecimal(EStreamBuffer& buffer, int64_t value);
}  // namespace script
