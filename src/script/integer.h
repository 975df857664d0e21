#pragma once
// EVSInteger (type code 4): a signed 64-bit number with a width mask that
// emulates the narrower declared types. Every stored value is already
// masked: with the result r and the mask m, the sign is bit 63 of r AND m,
// and the stored value is (r AND m), with NOT m added when the sign is set.
// Intermediate results (operators, copies, method results) carry the
// all-ones mask.
//
// Arithmetic is defined for every operand: sums, differences and products
// wrap; the most negative value divided by -1 is itself and its remainder
// 0; shift counts use their low 8 bits, a count of 64 or more shifting
// every bit out; rotations are logical, by the count modulo 64.

#include <cstdint>

#include "base/ewide_string.h"
#include "script/value.h"

class EVSInteger : public EVSObject {
  TNL_DECLARE_CLASS("EVSInteger", EVSObject)

 public:
  static constexpr int64_t kAllOnes = -1;

  struct EVS_INTEGER_INTERFACE {
    int32_t (*GetInteger)(EVS_INTEGER_INTERFACE* self);
    void (*SetInteger)(EVS_INTEGER_INTERFACE* self, int32_t value);
    int64_t (*GetInteger64)(EVS_INTEGER_INTERFACE* self);
    void (*SetInteger64)(EVS_INTEGER_INTERFACE* self, int64_t value);
  };

  explicit EVSInteger(int64_t value = 0, int64_t mask = kAllOnes) : EVSObject(kVSTypeInteger), m_mask(mask) {
    SetValue(value);
  }

  const char16_t* GetTypeName() const override { return u"Integer"; }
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

  int64_t GetValue() const { return m_value; }
  int64_t GetMask() const { return m_mask; }
  // Pushes the String that the Format method gives for radix and width
  // onto context's stack.
  void PushFormatted(EVSContext* context, int32_t radix, int32_t width) const;
  // Stores value through the mask.
  void SetValue(int64_t value) { m_value = ApplyMask(value, m_mask); }
  // A new mask; the value is masked again.
  void SetMask(int64_t mask) {
    m_mask = mask;
    SetValue(m_value);
  }
  static int64_t ApplyMask(int64_t value, int64_t mask) {
    const int64_t kept = value & mask;
    return kept < 0 ? (kept | ~mask) : kept;
  }
  // A binary operator (add to logical or) on two integers, wrapping at 64
  // bits: false, with result untouched, for any other code and for a
  // division or remainder by zero. The logical operators give -1 or 0.
  static bool Calculate(int32_t code, int64_t a, int64_t b, int64_t* result) {
    const auto x = static_cast<uint64_t>(a);
    const auto y = static_cast<uint64_t>(b);
    switch (code) {
      case kVSOperatorAdd:
        *result = static_cast<int64_t>(x + y);
        return true;
      case kVSOperatorSubtract:
        *result = static_cast<int64_t>(x - y);
        return true;
      case kVSOperatorMultiply:
        *result = static_cast<int64_t>(x * y);
        return true;
      case kVSOperatorDivide:
      case kVSOperatorModulo:
        if (b == 0) return false;
        if (b == -1) {
          // Defined for the most negative value too: it wraps to itself.
          *result = code == kVSOperatorDivide ? static_cast<int64_t>(0 - x) : 0;
        } else {
          *result = code == kVSOperatorDivide ? a / b : a % b;
        }
        return true;
      case kVSOperatorAnd:
        *result = static_cast<int64_t>(x & y);
        return true;
      case kVSOperatorOr:
        *result = static_cast<int64_t>(x | y);
        return true;
      case kVSOperatorXor:
        *result = static_cast<int64_t>(x ^ y);
        return true;
      case kVSOperatorLogicalAnd:
        *result = a != 0 && b != 0 ? -1 : 0;
        return true;
      case kVSOperatorLogicalOr:
        *result = a != 0 || b != 0 ? -1 : 0;
        return true;
      default:
        return false;
    }
  }

 private:
  const char* CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);

  int64_t m_value = 0;
  int64_t m_mask = kAllOnes;
  EVSInteger* m_interface_back = nullptr;
  EVS_INTEGER_INTERFACE m_integer_interface = {};
};

namespace script {

// A real rounded to the nearest integer, ties to even. NaN and values
// outside the 64-bit range give the most negative value (what the
// processor's conversion gives for them).
int64_t RealToInteger(double value);

// Integer text as "Format" makes it: radix 1 or less signed (the radix then
// -radix, 10 when that is 1 or less), 2 or more unsigned; width 1 to 256
// exactly that many characters.
EWideString FormatInteger(int64_t value, int32_t radix, int32_t width);
// The same text written to text, which has room for kFormatIntegerUnits
// units (no terminator); gives its length.
inline constexpr int32_t kFormatIntegerUnits = 256;
int32_t FormatIntegerUnits(int64_t value, int32_t radix, int32_t width, char16_t* text);

}  // namespace script
