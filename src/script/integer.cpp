#include "script/integer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/file_object.h"
#include "base/stream_buffer.h"
#include "script/context.h"
#include "script/real.h"
#include "script/str_tag_array.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace script {

int64_t RealToInteger(double value) {
  const double rounded = std::nearbyint(value);
  // -2^63 is exact; 2^63 and above do not fit, nor does NaN.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(rounded);
}

namespace {

// The units of every two-digit decimal number, "00" to "99".
constexpr std::array<char16_t, 200> kDecimalPairs = [] {
  std::array<char16_t, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char16_t>(u'0' + i / 10);
    pairs[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
  }
  return pairs;
}();

// Decimal digits two at a time: half the divisions. Word is the type the
// divisions are made in: a 32-bit one takes a shorter multiplication.
template <class Word>
void WriteDecimalPairs(Word number, char16_t* text, int32_t length) {
  int32_t position = length;
  while (position >= 2) {
    const auto pair = static_cast<size_t>(number % 100);
    number /= 100;
    position -= 2;
    // Both units in one copy (as two stores the loop got split in two).
    std::memcpy(text + position, &kDecimalPairs[2 * pair], 2 * sizeof(char16_t));
  }
  if (position == 1) text[0] = static_cast<char16_t>(u'0' + number % 10);
}

// The decimal digits of number, right-aligned in the length units at text,
// the units before them '0'. Most numbers written (counters, indexes, keys)
// fit in 32 bits.
void WriteDecimalDigits(uint64_t number, char16_t* text, int32_t length) {
  if (number <= UINT32_MAX) {
    WriteDecimalPairs(static_cast<uint32_t>(number), text, length);
  } else {
    WriteDecimalPairs(number, text, length);
  }
}

// The number of digits number has in base (at least one).
int32_t DigitCount(uint64_t number, uint64_t base) {
  int32_t count = 1;
  for (; number >= base; number /= base) ++count;
  return count;
}

// The powers of ten an unsigned 64-bit number can reach, 10^0 to 10^19.
constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& entry : powers) {
    entry = power;
    power *= 10;  // wraps after the last, unused
  }
  return powers;
}();

// No division: the bit width gives the count or one less (1233 / 4096 is
// just above the logarithm of 2 to base 10), a power of ten tells which.
// The low bit set makes 0 count as 1 and moves no number past a power.
int32_t DecimalDigitCount(uint64_t number) {
  const uint64_t odd = number | 1;
  const int guess = (std::bit_width(odd) * 1233) >> 12;
  return guess + (odd >= kPowersOfTen[static_cast<size_t>(guess)] ? 1 : 0);
}

}  // namespace

int32_t FormatIntegerUnits(int64_t value, int32_t radix, int32_t width, char16_t* text) {
  bool minus = false;
  auto number = static_cast<uint64_t>(value);
  if (radix <= 1) {
    if (value < 0) {
      minus = true;
      number = 0 - number;
    }
    radix = -radix <= 1 ? 10 : -radix;
  }
  const auto base = static_cast<uint64_t>(radix);
  int32_t length = 0;
  if (width >= 1 && width <= 256) {
    length = width;
  } else {
    length = (base == 10 ? DecimalDigitCount(number) : DigitCount(number, base)) + (minus ? 1 : 0);
  }
  if (base == 10) {
    WriteDecimalDigits(number, text, length);
  } else {
    // Letters serve radixes up to 16; a larger radix shows every digit from
    // 10 up as "?" (10 in radix 40 is "?").
    uint64_t rest = number;
    for (int32_t position = length - 1; position >= 0; --position) {
      const uint64_t digit = rest % base;
      rest /= base;
      text[position] = digit < 10                   ? static_cast<char16_t>(u'0' + digit)
                       : (digit < 16 && base <= 16) ? static_cast<char16_t>(u'A' + digit - 10)
                                                    : u'?';
    }
  }
  if (minus) text[0] = u'-';
  return length;
}

EWideString FormatInteger(int64_t value, int32_t radix, int32_t width) {
  char16_t text[kFormatIntegerUnits];
  return EWideString(text, FormatIntegerUnits(value, radix, width, text));
}

}  // namespace script

namespace {

enum class ConvertUse { Move, Operate, Compare };

const char* ConvertError(ConvertUse use) {
  switch (use) {
    case ConvertUse::Move: return base::AnsiLiteral(u8"定義されていない Integer 型への代入操作です。");
    case ConvertUse::Operate: return base::AnsiLiteral(u8"定義されていない Integer 型への変換操作です。");
    default: return base::AnsiLiteral(u8"定義されていない Integer 型への変換です。");
  }
}

// The integer an operand stands for.
const char* ToInteger(EVSObject* operand, ConvertUse use, int64_t* out) {
  if (operand == nullptr) {
    return use == ConvertUse::Compare ? ConvertError(use) : base::AnsiLiteral(u8"代入元オブジェクトが存在しません。");
  }
  switch (operand->GetTypeCode()) {
    case kVSTypeInteger: *out = static_cast<EVSInteger*>(operand)->GetValue(); return nullptr;
    case kVSTypeString: *out = static_cast<EVSString*>(operand)->ReadInteger64(); return nullptr;
    case kVSTypeReal: *out = script::RealToInteger(static_cast<EVSReal*>(operand)->GetValue()); return nullptr;
    default: break;
  }
  if (operand->DynamicCast("EVSFile") != nullptr && use != ConvertUse::Compare) {
    // FIXME: a File converts to its position once the File class is there.
    return script::NotAvailableText();
  }
  return ConvertError(use);
}

// Shifts with the counts the methods take: the low 8 bits, 64 and more
// shifting every bit out.
int64_t ShiftLeft(int64_t value, uint32_t count) {
  return count >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(value) << count);
}
int64_t ShiftRightArithmetic(int64_t value, uint32_t count) { return count >= 64 ? (value < 0 ? -1 : 0) : value >> count; }
int64_t RotateLeft(int64_t value, uint32_t count) {
  const auto bits = static_cast<uint64_t>(value);
  const uint32_t n = count % 64;
  return static_cast<int64_t>(n == 0 ? bits : (bits << n) | (bits >> (64 - n)));
}

uint32_t CountBits(int64_t count) { return static_cast<uint32_t>(count) & 0xFF; }

}  // namespace

EVSObject* EVSInteger::Duplicate() { return new EVSInteger(m_value, kAllOnes); }

const char* EVSInteger::Move(EVSContext* context, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  int64_t value = 0;
  if (const char* error = ToInteger(operand, ConvertUse::Move, &value)) return error;
  SetValue(value);
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSInteger::UnaryOperate(EVSContext*, int32_t code) {
  const auto bits = static_cast<uint64_t>(m_value);
  switch (code) {
    case kVSUnaryPlus: return nullptr;
    case kVSUnaryMinus: SetValue(static_cast<int64_t>(0 - bits)); return nullptr;
    case kVSUnaryNot: SetValue(static_cast<int64_t>(~bits)); return nullptr;
    case kVSUnaryLogicalNot: SetValue(m_value == 0 ? -1 : 0); return nullptr;
    default: return base::AnsiLiteral(u8"Integer 型に未定義の単項演算子です。");
  }
}

const char* EVSInteger::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand != nullptr && operand->GetTypeCode() == kVSTypeReal) {
    // Integer with real is done in reals: the real takes over.
    EVSReal* real = context != nullptr ? context->NewReal(static_cast<double>(m_value))
                                       : new EVSReal(static_cast<double>(m_value));
    if (real == nullptr) return script::NotAvailableText();
    const char* error = real->Operate(context, code, source);
    if (error != nullptr) {
      script::ReleaseValue(context, real);
      return error;
    }
    SetResultObject(real);
    return nullptr;
  }
  if (code < kVSOperatorAdd || code > kVSOperatorLogicalOr) return base::AnsiLiteral(u8"未定義の二項演算子です。");
  int64_t other = 0;
  if (const char* error = ToInteger(operand, ConvertUse::Operate, &other)) return error;
  int64_t result = 0;
  if (code == kVSOperatorLogicalAnd || code == kVSOperatorLogicalOr) {
    // A string is true when it holds text, whatever number it reads as.
    const bool source_true = operand->GetTypeCode() == kVSTypeString
                                 ? !static_cast<EVSString*>(operand)->GetStream().IsEmpty()
                                 : other != 0;
    const bool this_true = m_value != 0;
    const bool truth = code == kVSOperatorLogicalAnd ? (this_true && source_true) : (this_true || source_true);
    result = truth ? -1 : 0;
  } else if (!Calculate(code, m_value, other, &result)) {
    return base::AnsiLiteral(u8"零除算エラー。\n");
  }
  SetValue(result);
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSInteger::Compare(EVSContext*, int32_t* result, int32_t code, EVSObject* other) {
  if (other != nullptr && other->GetTypeCode() == kVSTypeReal) {
    const double a = static_cast<double>(m_value);
    const double b = static_cast<EVSReal*>(other)->GetValue();
    script::CompareNumbers(code, a, b, result);
    return nullptr;
  }
  if (other == nullptr || (other->GetTypeCode() != kVSTypeInteger && other->GetTypeCode() != kVSTypeString)) {
    return ConvertError(ConvertUse::Compare);
  }
  int64_t b = 0;
  if (const char* error = ToInteger(other, ConvertUse::Compare, &b)) return error;
  const int64_t a = m_value;
  script::CompareNumbers(code, a, b, result);
  return nullptr;
}

const char* EVSInteger::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  const int32_t found = script::FindMethod(EVSMethodTable::Integer, name);
  if (found < 0) return base::AnsiLiteral(u8"定義されていないメンバ関数を呼び出しています。");
  *index = found;
  return nullptr;
}

const char* EVSInteger::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  if (index < 0 || index > 9) return base::AnsiLiteral(u8"不正なメンバ関数を呼び出そうとしました。");
  return CallMethod(context, index, arguments);
}

void EVSInteger::PushFormatted(EVSContext* context, int32_t radix, int32_t width) const {
  // Straight into the new string: no text of its own in between.
  char16_t text[script::kFormatIntegerUnits];
  context->PushStack(context->NewString(text, script::FormatIntegerUnits(m_value, radix, width, text)));
}

const char* EVSInteger::CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // Counts below include the object at position 0.
  static constexpr int32_t kMinimum[] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 2};
  static constexpr int32_t kMaximum[] = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  if (const char* error = context->VerifyArgumentCount(arguments, kMinimum[index], kMaximum[index])) return error;
  switch (index) {
    case 0: {  // Char
      const auto unit = static_cast<char16_t>(static_cast<uint64_t>(m_value) & 0xFFFF);
      EVSString* text = context->NewString(nullptr, 0);
      if (text != nullptr) text->GetStream() = EWideString(unit);  // one unit, also for 0
      context->PushStack(text);
      return nullptr;
    }
    case 1: {  // Format
      int32_t radix = 0;
      int32_t width = 0;
      // Absent arguments read as their defaults: no lookup for them.
      if (arguments.GetCount() > 1) {
        if (const char* error = context->GetIntegerArgument(radix, arguments, 1, 0)) return error;
        if (const char* error = context->GetIntegerArgument(width, arguments, 2, 0)) return error;
      }
      PushFormatted(context, radix, width);
      return nullptr;
    }
    case 2:  // Abs
      context->PushStack(context->NewInteger(m_value < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(m_value))
                                                         : m_value));
      return nullptr;
    default: break;
  }
  int64_t count = 0;
  if (const char* error = context->GetInteger64Argument(count, arguments, 1, 0)) return error;
  const uint32_t n = CountBits(count);
  const auto bit = n < 64 ? static_cast<int64_t>(uint64_t{1} << n) : 0;
  switch (index) {
    case 3: context->PushStack(context->NewInteger((m_value & bit) != 0 ? -1 : 0)); return nullptr;
    case 4: SetValue(m_value | bit); break;
    case 5: SetValue(m_value & ~bit); break;
    case 6: SetValue(RotateLeft(m_value, n)); break;
    case 7: SetValue(RotateLeft(m_value, 64 - n % 64)); break;
    case 8: SetValue(ShiftLeft(m_value, n)); break;
    default: SetValue(ShiftRightArithmetic(m_value, n)); break;
  }
  context->PushStack(context->NewInteger(m_value));
  return nullptr;
}

const char* EVSInteger::Save(TNLFileObject& file, EVSContext*) {
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(m_value) >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(m_mask) >> (8 * i));
  }
  if (file.Write(bytes, sizeof bytes) != sizeof bytes) return base::AnsiLiteral(u8"整数値の保存に失敗しました。");
  return nullptr;
}

const char* EVSInteger::Load(TNLFileObject& file, EVSContext*) {
  uint8_t bytes[16];
  if (file.Read(bytes, sizeof bytes) != sizeof bytes) return base::AnsiLiteral(u8"整数値の読み込みに失敗しました。");
  uint64_t value = 0;
  uint64_t mask = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | bytes[i];
    mask = (mask << 8) | bytes[8 + i];
  }
  m_mask = static_cast<int64_t>(mask);
  SetValue(static_cast<int64_t>(value));
  return nullptr;
}

int32_t EVSInteger::DumpObject(EStreamBuffer& buffer, int32_t, EVSContext*) {
  char text[24];
  int length = 0;
  if (m_value >= -65536 && m_value <= 65536) {
    length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(m_value));
  } else {
    length = std::snprintf(text, sizeof text, "0%llXH", static_cast<unsigned long long>(m_value));
  }
  buffer.Write(text, static_cast<uint32_t>(length));
  return 0;
}

void* EVSInteger::QueryInterface(const char16_t* name) {
  if (vsEqualNoCase(name, u"EVS_INTEGER_INTERFACE")) {
    m_interface_back = this;
    m_integer_interface.GetInteger = [](EVS_INTEGER_INTERFACE* self) {
      return static_cast<int32_t>(reinterpret_cast<EVSInteger* const*>(self)[-1]->m_value);
    };
    m_integer_interface.SetInteger = [](EVS_INTEGER_INTERFACE* self, int32_t value) {
      reinterpret_cast<EVSInteger* const*>(self)[-1]->SetValue(value);
    };
    m_integer_interface.GetInteger64 = [](EVS_INTEGER_INTERFACE* self) {
      return reinterpret_cast<EVSInteger* const*>(self)[-1]->m_value;
    };
    m_integer_interface.SetInteger64 = [](EVS_INTEGER_INTERFACE* self, int64_t value) {
      reinterpret_cast<EVSInteger* const*>(self)[-1]->SetValue(value);
    };
    return &m_integer_interface;
  }
  return EVSObject::QueryInterface(name);
}
