/*
 * Implements the script's floating-point value: assignment, arithmetic, comparison, methods,
 * storage and the plug-in interface all work on the one double in m_value. Move, Operate and
 * Compare turn their operand into a double through ToReal, so integers and strings take part as
 * well as reals. Failures come back as a text and success as a null pointer. A method call takes
 * two steps: GetMemberFunction turns a name into an index, and CallMemberFunction checks that
 * index before CallMethod computes a result and pushes it on the context's stack.
 */
#include "script/real.h"

#include <cmath>
#include <cstring>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/file_object.h"
#include "base/stream_buffer.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/str_tag_array.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

const char* MissingSourceText() { return base::AnsiLiteral(u8"代入元のオブジェクトが存在しません。"); }

// The double an operand stands for; false for an operand of another type.
bool ToReal(EVSObject* operand, double* out) {
  // A reference is not followed here, so Move and Operate resolve theirs first. For a type not
  // listed, *out keeps the caller's value.
  switch (operand->GetTypeCode()) {
    case kVSTypeReal: *out = static_cast<EVSReal*>(operand)->GetValue(); return true;
    case kVSTypeInteger: *out = static_cast<double>(static_cast<EVSInteger*>(operand)->GetValue()); return true;
    case kVSTypeString: *out = static_cast<EVSString*>(operand)->ReadReal(); return true;
    default: return false;
  }
}

}  // namespace

EVSObject* EVSReal::Duplicate() { return new EVSReal(m_value); }

const char* EVSReal::Move(EVSContext* context, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return MissingSourceText();
  double value = 0;
  if (!ToReal(operand, &value)) return base::AnsiLiteral(u8"定義されていない Real 型への代入操作です。");
  // The number is read before the source is released, because the operand may be reachable only
  // through that source. On the error returns above, the source is not released and m_value keeps
  // its old number.
  m_value = value;
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSReal::UnaryOperate(EVSContext*, int32_t code) {
  switch (code) {
    case kVSUnaryPlus: return nullptr;
    case kVSUnaryMinus: m_value = -m_value; return nullptr;
    default: return base::AnsiLiteral(u8"定義されていない Real 型の単項演算子です。");
  }
}

const char* EVSReal::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  // This range check is what lets the switch below end in a default that divides without looking
  // at the code again. An operator added to the range needs its own case there.
  if (code < kVSOperatorAdd || code > kVSOperatorDivide) return base::AnsiLiteral(u8"定義されていない Real 型の演算です。");
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return MissingSourceText();
  double other = 0;
  if (!ToReal(operand, &other)) return base::AnsiLiteral(u8"定義されていない Real 型への変換操作です。");
  switch (code) {
    case kVSOperatorAdd: m_value += other; break;
    case kVSOperatorSubtract: m_value -= other; break;
    case kVSOperatorMultiply: m_value *= other; break;
    default: m_value /= other; break;
  }
  script::ReleaseValue(context, source);
  return nullptr;
}

// Unlike Move and Operate, this takes the operand as handed in, without resolving a reference, and
// does not release it.
const char* EVSReal::Compare(EVSContext*, int32_t* result, int32_t code, EVSObject* other) {
  double b = 0;
  if (other == nullptr || !ToReal(other, &b)) return base::AnsiLiteral(u8"定義されていない Real 型への変換操作です。");
  const double a = m_value;
  script::CompareNumbers(code, a, b, result);
  return nullptr;
}

const char* EVSReal::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  const int32_t found = script::FindMethod(EVSMethodTable::Real, name);
  if (found < 0) return base::AnsiLiteral(u8"定義されていないメンバ関数を呼び出しています。");
  *index = found;
  return nullptr;
}

const char* EVSReal::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // CallMethod treats whatever is not 0 to 9 as ATan, so only indexes up to 10 may pass. A new
  // method needs this bound raised and a case of its own.
  if (index < 0 || index > 10) return base::AnsiLiteral(u8"不正なメンバ関数を呼び出そうとしています。");
  return CallMethod(context, index, arguments);
}

const char* EVSReal::CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // Counts include the object at position 0; Log and ATan take one optional
  // argument, Power one required.
  const int32_t minimum = index == 3 ? 2 : 1;
  const int32_t maximum = (index == 2 || index == 10) ? 2 : 0;
  if (const char* error = context->VerifyArgumentCount(arguments, minimum, maximum)) return error;
  const double x = m_value;
  double result = 0;
  switch (index) {
    case 0: result = x * 3.14159265359; break;
    case 1: result = std::fabs(x); break;
    case 2:
      if (arguments.GetCount() > 1) {
        double base_value = 0;
        if (const char* error = context->GetRealArgument(base_value, arguments, 1, 0.0)) return error;
        // Change of base: 8 with base 2 gives 2.0794 / 0.6931 = 3. Nothing is checked beforehand,
        // so a negative x yields NaN and not an error text.
        result = std::log(x) / std::log(base_value);
      } else {
        result = std::log(x);
      }
      break;
    case 3: {
      double exponent = 1.0;
      if (const char* error = context->GetRealArgument(exponent, arguments, 1, 1.0)) return error;
      result = std::pow(x, exponent);
      break;
    }
    case 4: result = std::sqrt(x); break;
    case 5: result = std::sin(x); break;
    case 6: result = std::cos(x); break;
    case 7: result = std::tan(x); break;
    case 8: result = std::asin(x); break;
    case 9: result = std::acos(x); break;
    default:
      if (arguments.GetCount() > 1) {
        double along = 1.0;
        if (const char* error = context->GetRealArgument(along, arguments, 1, 1.0)) return error;
        // The value is the y side and the argument the x side, which keeps the quadrant: 1 with
        // argument -1 gives about 2.356, where atan(1 / -1) would give -0.785.
        result = std::atan2(x, along);
      } else {
        result = std::atan(x);
      }
      break;
  }
  // The result is a new value; m_value itself is left as it was by every method.
  context->PushStack(context->NewReal(result));
  return nullptr;
}

const char* EVSReal::Save(TNLFileObject& file, EVSContext*) {
  uint64_t bits = 0;
  std::memcpy(&bits, &m_value, sizeof bits);
  uint8_t bytes[8];
  // Shifting fixes the order as lowest byte first on any host: 1.0 is stored as 00 00 00 00 00 00
  // F0 3F. Load rebuilds the number from byte 7 down, so the two loops must change together.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  if (file.Write(bytes, sizeof bytes) != sizeof bytes) return base::AnsiLiteral(u8"実数値の書き出しに失敗しました。");
  return nullptr;
}

const char* EVSReal::Load(TNLFileObject& file, EVSContext*) {
  uint8_t bytes[8];
  if (file.Read(bytes, sizeof bytes) != sizeof bytes) return base::AnsiLiteral(u8"実数値の読み込みに失敗しました。");
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
  std::memcpy(&m_value, &bits, sizeof bits);
  return nullptr;
}

int32_t EVSReal::DumpObject(EStreamBuffer& buffer, int32_t, EVSContext*) {
  const EString text(m_value, 0);
  buffer.Write(text.GetText(), text.GetLength());
  return 0;
}

void* EVSReal::QueryInterface(const char16_t* name) {
  if (vsEqualNoCase(name, u"EVS_REAL_INTERFACE")) {
    // The callbacks receive only the interface's address and find the value in the pointer slot
    // just before it. m_interface_back must therefore stay declared directly before
    // m_real_interface, and be set before the interface is handed out. The returned pointer points
    // into this value and dies with it.
    m_interface_back = this;
    m_real_interface.GetReal = [](EVS_REAL_INTERFACE* self) {
      return reinterpret_cast<EVSReal* const*>(self)[-1]->m_value;
    };
    m_real_interface.SetReal = [](EVS_REAL_INTERFACE* self, double value) {
      reinterpret_cast<EVSReal* const*>(self)[-1]->m_value = value;
    };
    return &m_real_interface;
  }
  return EVSObject::QueryInterface(name);
}
