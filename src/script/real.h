#pragma once
// EVSReal (type code 5): an IEEE double. Arithmetic with a real is done in
// doubles (an integer combined with a real hands the operation to a real);
// division by zero gives an infinity or NaN, never an error.

#include "script/value.h"

class EVSReal : public EVSObject {
  TNL_DECLARE_CLASS("EVSReal", EVSObject)

 public:
  struct EVS_REAL_INTERFACE {
    double (*GetReal)(EVS_REAL_INTERFACE* self);
    void (*SetReal)(EVS_REAL_INTERFACE* self, double value);
  };

  explicit EVSReal(double value = 0.0) : EVSObject(kVSTypeReal), m_value(value) {}

  const char16_t* GetTypeName() const override { return u"Real"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
  void* QueryInterface(const char16_t* name) override;

  double GetValue() const { return m_value; }
  void SetValue(double value) { m_value = value; }

 private:
  const char* CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);

  double m_value = 0.0;
  EVSReal* m_interface_back = nullptr;
  EVS_REAL_INTERFACE m_real_interface = {};
};
