#pragma once
// EVSGlobal: a space of global variables (type code 2, type name "Global"):
// an array of values, slot k being global variable number k, with a
// parallel name list (entry k names slot k, may be null) sorted for lookup
// by name. Names are not checked for repeats: a second variable of the same
// name gets its own slot.

#include <cstdint>

#include "script/array.h"
#include "script/str_tag_array.h"

class EVSGlobal : public EVSArray {
  TNL_DECLARE_CLASS("EVSGlobal", EVSArray)

 public:
  EVSGlobal() = default;
  ~EVSGlobal() override;

  // Appends value (owned from now on) and a copy of name (empty for none).
  int32_t AddGlobal(const char16_t* name, EVSObject* value);
  // Deletes every value, the last first, and every name.
  void ClearAll();
  const EVSStrTagArray& GetNames() const { return m_names; }

  const char16_t* GetTypeName() const override { return u"Global"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;

 private:
  EVSStrTagArray m_names;
};
