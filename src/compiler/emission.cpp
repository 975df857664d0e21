// Writing instructions into the current image.

#include <cstring>

#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "compiler/image_access.h"
#include "script/image.h"
#include "script/real.h"

void EVSCompiler::WriteDouble(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  WriteInt64(bits);
}

void EVSCompiler::WriteString(const char16_t* text) { m_current_image->WriteString(EWideString(text)); }

uint32_t EVSCompiler::WriteForwardJump(uint8_t opcode, int32_t flag) {
  WriteByte(opcode);
  if (flag >= 0) WriteByte(static_cast<uint8_t>(flag));
  const uint32_t operand = CodePosition();
  WriteInt32(0);
  return operand;
}

void EVSCompiler::WriteBackwardJump(uint8_t opcode, uint32_t target, int32_t flag) {
  WriteByte(opcode);
  if (flag >= 0) WriteByte(static_cast<uint8_t>(flag));
  const int64_t displacement = static_cast<int64_t>(target) - CodePosition() - 4;
  WriteInt32(static_cast<int32_t>(displacement));
}

bool EVSCompiler::PatchInt32(uint32_t position, int32_t value) {
  // A jump recorded in another image (after a mismatched block) must not
  // be written here: the position is checked against this code's length.
  if (position > CodePosition() || CodePosition() - position < 4) return false;
  uint8_t* bytes = compiler::CodeRange(*m_current_image, position);
  if (bytes == nullptr) return false;
  for (int index = 0; index < 4; ++index) bytes[index] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * index));
  return true;
}

void EVSCompiler::WriteEnterEmpty() {
  WriteByte(kVSOpEnter);
  WriteString(u"");
  WriteInt32(0);
}

void EVSCompiler::WriteTypeDescriptor(int32_t type_index, const char16_t* type_name) {
  if (type_index > 0 && type_index < 9) {
    WriteByte(static_cast<uint8_t>(type_index));
  } else {
    WriteByte(0);
    WriteConstString(type_name);
  }
}

bool EVSCompiler::WriteValueLoad(EVSObject* value, bool integer_always_wide) {
  EVSObject* target = EVSObject::GetReferredObject(value);
  if (target == nullptr) return false;
  switch (target->GetTypeCode()) {
    case kVSTypeInteger: {
      const int64_t number = static_cast<EVSInteger*>(target)->GetValue();
      WriteBytes(kVSOpLoad, kVSStorageImmediate);
      if (!integer_always_wide && number >= -2147483647 && number <= 2147483647) {
        WriteByte(compiler::kLoadInt32);
        WriteInt32(static_cast<int32_t>(number));
      } else {
        WriteByte(compiler::kLoadInt64);
        WriteInt64(number);
      }
      return true;
    }
    case kVSTypeReal:
      WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadReal);
      WriteDouble(static_cast<EVSReal*>(target)->GetValue());
      return true;
    case kVSTypeString:
      WriteBytes(kVSOpLoad, kVSStorageImmediate, compiler::kLoadString);
      WriteString(static_cast<EVSString*>(target)->GetStream().GetText());
      return true;
    default: return false;
  }
}

namespace compiler {

EVSObject* MakeStructureValue(const char16_t* class_name) {
  const EWideString name(class_name);
  return script::NewImageClassValue(name.GetText(), name.GetLength());
}

}  // namespace compiler
