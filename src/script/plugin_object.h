#pragma once
// Script values as plug-ins see them, and the value a plug-in implements.
//
// Every value's interface block carries an EVS_OBJECT table whose entries
// forward to the value's own virtual operations (FillForwardingTable), so a
// plug-in can work on any value it is handed.
//
// EVSPlugInObject is the other direction: a script value whose operations
// are the entries of its own table. It starts with defaults that refuse
// every operation; the plug-in that made it (through the native interface's
// CreatePlainObject) overwrites the entries it implements. Each operation
// calls the entry under a fault guard: a plug-in that faults makes the
// operation fail with a text saying so, and the value stays usable. It has
// no class name of its own ("EVSObject") and type code 0.

#include <cstdint>

#include "script/plugin_interface.h"
#include "script/value.h"

class EVSPlugInObject : public EVSObject {
 public:
  EVSPlugInObject();
  ~EVSPlugInObject() override = default;

  // The table the plug-in fills in; null when the block could not be made.
  EVS_OBJECT* GetTable() { return m_interface != nullptr ? &m_interface->table : nullptr; }

  const char16_t* GetTypeName() const override;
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
  void SetElementOwner() override;
  void DetachFromList(EVSContext* context) override;
  const char* CommitAllReference(EVSContext* context) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
};

namespace script {

// Entries 1 to 20 of an ordinary value's table: each performs the value's
// operation of the same name.
void FillForwardingTable(EVS_OBJECT& table);
// Entries 1 to 20 of a new plug-in value: the defaults.
void FillPlugInDefaultTable(EVS_OBJECT& table);

}  // namespace script
