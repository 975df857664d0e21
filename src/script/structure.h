#pragma once
// EVSStructure (type code 0): an instance of a script class. Its members are
// named values held in the records of the hash it derives from (sorted by
// name, case-sensitive); a member's slot is its rank in that order. On top
// of the hash it keeps the class name (its type name), the member names in
// the order they were added, and the base-class part: the value of the
// member named "parent", which a class with a base class declares first.
//
// Invariants:
//   - every member name that was added stands in the member order once per
//     addition, so a name added twice is listed twice while the member
//     exists once;
//   - the parent part is the value of the member "parent" (null without
//     one); the member record owns it, the structure only points at it;
//   - slots at or above the structure's own member count address the parent
//     part's members (the slot minus the count), so GetElementReference and
//     GetElementAt agree along the whole chain of parent parts.
//
// Assignment, the unary and binary operators and comparison run the class's
// overload functions when the program defines them (the class name followed
// by "::@Move", "::@UnaryOperate", "::@Operate" or "::@Compare"); member
// functions are the program's functions named by the class name, "::" and
// the method name.

#include <cstdint>

#include "base/ewide_string.h"
#include "script/hash.h"
#include "script/str_tag_array.h"

class EVSStructure : public EVSHash {
  TNL_DECLARE_CLASS("EVSStructure", EVSHash)

 public:
  explicit EVSStructure(const char16_t* class_name = u"");
  ~EVSStructure() override;

  const char16_t* GetTypeName() const override { return m_class_name.GetText(); }
  EVSObject* IsTypeOf(const char16_t* name) override;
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
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
  void* QueryInterface(const char16_t* name) override;

  // Stores value (owned from now on) as the member name, replacing and
  // deleting a value the member held, and appends name to the member order
  // in every case; the member "parent" becomes the parent part. Null, or an
  // error text when memory ran out (the value then stays the caller's).
  const char* AddMember(const char16_t* name, EVSObject* value);

  const EWideString& GetStructureName() const { return m_class_name; }
  const EVSStrTagArray& GetMemberOrder() const { return m_member_order; }
  EVSObject* GetParentPart() const { return m_parent_part; }

 private:
  // The parent part taken again from the member "parent".
  void RefreshParentPart();
  // The value in slot (null for a negative slot, an empty slot or no value).
  EVSObject* SlotValue(int32_t slot) const;
  // Own member count as a slot offset.
  int32_t MemberCount() const { return static_cast<int32_t>(GetLength()); }

  EWideString m_class_name;
  EVSStrTagArray m_member_order;
  EVSObject* m_parent_part = nullptr;
};
