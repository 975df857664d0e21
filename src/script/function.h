#pragma once
// EVSFunction (type code 8, type name "Function"): a value that denotes a
// function of the execution image, by its entry address or, while that is
// unresolved (-1), by its name. Function values exist only at run time:
// execution images never store them.
//
// Calling one is the call-through-value instruction's work, which needs the
// run loop: with call kind 2, a value without an entry address and with a
// name is called as the method of that name on argument 0
// (IsCalledAsMember); any other value jumps to its entry address.

#include <cstdint>

#include "base/ewide_string.h"
#include "script/value.h"

class EVSFunction : public EVSObject {
  TNL_DECLARE_CLASS("EVSFunction", EVSObject)

 public:
  EVSFunction() : EVSObject(kVSTypeFunction) {}
  ~EVSFunction() override = default;

  // The entry address; the name is emptied. The load instruction's
  // function-address immediate makes its value this way.
  void SetAddress(int32_t address);
  int32_t GetEntryAddress() const { return entryAddress; }
  const EWideString& GetFunctionName() const { return functionName; }
  // True when a call of this kind goes to the method of that name on
  // argument 0 instead of to an entry address.
  bool IsCalledAsMember(int32_t call_kind) const {
    return call_kind == 2 && entryAddress == -1 && functionName.GetLength() != 0;
  }

  const char16_t* GetTypeName() const override { return u"Function"; }
  EVSObject* Duplicate() override;
  // Integer: that address, no name. String: that name and the address of
  // the function so named in the context's image (-1 without one).
  // Function: its name and address. Anything else: no change, no error.
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  // Pushes nothing.
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  // The reference list goes only with the value itself.
  void DetachFromList(EVSContext*) override {}
  // u32 entry address, then the name as a u32 count and UTF-16 units.
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  // name "(" address ")", the name in the narrow code page.
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;

 private:
  int32_t entryAddress = -1;
  EWideString functionName;
};
