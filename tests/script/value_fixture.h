#pragma once
// Shared helpers of the value tests: the library started for each test, a
// small container value, and calls through the same entry points the
// virtual machine uses (the virtual operations and the method-index road).

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "base/ansi.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/reference.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace script_test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { EVormulaScript::Initialize(0, nullptr); }
  void TearDown() override { EVormulaScript::Release(); }
  EVSContext context;
};

inline std::string Text(const char* text) { return text != nullptr ? text : "<null>"; }
inline std::string Ansi(const char8_t* utf8) { return base::AnsiLiteral(utf8); }

// A container holding values by index, as arrays do.
class ETestContainer : public EVSObject {
 public:
  const char16_t* GetTypeName() const override { return u"TestContainer"; }
  EVSObject* Duplicate() override { return nullptr; }
  const char* Move(EVSContext*, EVSObject*) override { return "move"; }
  const char* UnaryOperate(EVSContext*, int32_t) override { return "unary"; }
  const char* Operate(EVSContext*, int32_t, EVSObject*) override { return "operate"; }
  const char* Compare(EVSContext*, int32_t*, int32_t, EVSObject*) override { return "compare"; }
  EVSObject* GetElementAt(int32_t index) override {
    return index >= 0 ? elements.GetAt(static_cast<uint32_t>(index)) : nullptr;
  }
  EVSObject* SetElementAt(int32_t index, EVSObject* value) override {
    if (index < 0 || refuse) return nullptr;
    elements.SetAt(static_cast<uint32_t>(index), value);  // the old element goes
    value->SetOwner(this, index);
    return value;
  }
  EVSArgumentArray elements;
  bool refuse = false;
};

// Operands made fresh for each case of a table.
using Maker = std::function<EVSObject*()>;
inline Maker Int(int64_t value) { return [value] { return new EVSInteger(value); }; }
inline Maker Real(double value) { return [value] { return new EVSReal(value); }; }
inline Maker Str(const char16_t* text) { return [text] { return new EVSString(text); }; }

struct CallResult {
  std::string error;
  EVSObject* result = nullptr;  // owned by the caller
};

// Looks name up with GetMemberFunction and runs CallMemberFunction with the
// object at position 0 and the given arguments (taken over) after it.
inline CallResult CallMethod(EVSContext& context, EVSObject* self, const char16_t* name,
                             std::initializer_list<EVSObject*> arguments = {}) {
  CallResult call;
  EVSArgumentArray array;
  array.Add(self);
  for (EVSObject* argument : arguments) array.Add(argument);
  int32_t index = -1;
  const char* error = self->GetMemberFunction(&context, &index, name);
  if (error == nullptr) {
    const uint32_t before = context.GetStackCount();
    error = self->CallMemberFunction(&context, index, array);
    if (context.GetStackCount() > before) call.result = context.PopStack();
  }
  array.RemoveAt(0);  // the object is not the array's to delete
  call.error = Text(error);
  return call;
}

inline int64_t IntegerOf(EVSObject* value) {
  EXPECT_NE(value, nullptr);
  EXPECT_EQ(value != nullptr ? value->GetTypeCode() : -2, kVSTypeInteger);
  return value != nullptr && value->GetTypeCode() == kVSTypeInteger ? static_cast<EVSInteger*>(value)->GetValue()
                                                                     : 0;
}
inline double RealOf(EVSObject* value) {
  EXPECT_NE(value, nullptr);
  EXPECT_EQ(value != nullptr ? value->GetTypeCode() : -2, kVSTypeReal);
  return value != nullptr && value->GetTypeCode() == kVSTypeReal ? static_cast<EVSReal*>(value)->GetValue() : 0;
}
inline std::u16string StringOf(EVSObject* value) {
  EXPECT_NE(value, nullptr);
  EXPECT_EQ(value != nullptr ? value->GetTypeCode() : -2, kVSTypeString);
  if (value == nullptr || value->GetTypeCode() != kVSTypeString) return u"<not a string>";
  const EStreamWideString& text = static_cast<EVSString*>(value)->GetStream();
  return std::u16string(text.GetText(), text.GetLength());
}

}  // namespace script_test
