/*
 * Holds a script value that denotes a function by entry address, by name or by both. Move is where
 * the pair changes at run time: a number gives an address alone, a string is looked up in the
 * context's execution image, and another function value hands over both parts. An address of -1
 * beside a name means the lookup found nothing, which is the state the header's IsCalledAsMember
 * tests for. Operators, comparison and member calls only return an error text. Save and Load carry
 * the pair in one fixed order, address first.
 */
#include "script/function.h"

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/file_object.h"
#include "base/stream_buffer.h"
#include "script/array.h"
#include "script/context.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/string.h"

void EVSFunction::SetAddress(int32_t address) {
  entryAddress = address;
  // Emptied so that an address of -1 set here cannot pair with a leftover name and pass for a call
  // by name in IsCalledAsMember.
  functionName = u"";
}

EVSObject* EVSFunction::Duplicate() {
  auto* copy = new EVSFunction;
  if (copy == nullptr) return nullptr;
  copy->entryAddress = entryAddress;
  copy->functionName = functionName;
  return copy;
}

const char* EVSFunction::Move(EVSContext* context, EVSObject* source) {
  EVSObject* value = GetReferredObject(source);
  if (value == nullptr) return base::AnsiLiteral(u8"代入元オブジェクトが存在しません。");
  switch (value->GetTypeCode()) {
    case kVSTypeInteger:
      // Keeps the low 32 bits: 0x100000005 becomes address 5, and 0xFFFFFFFF becomes -1.
      SetAddress(static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(value)->GetValue())));
      break;
    case kVSTypeString: {
      const EVSSourceStream& text = static_cast<EVSString*>(value)->GetStream();
      functionName = EWideString(text.GetText(), static_cast<int32_t>(text.GetLength()));
      EVSExecutionImage* image = context != nullptr ? context->GetExecutionImage() : nullptr;
      // Without a context or an image there is no lookup: the name is kept and the address becomes
      // -1, so the name can still be resolved on argument 0 when called.
      const uint32_t* address = image != nullptr ? image->FindFunction(functionName.GetText()) : nullptr;
      entryAddress = address != nullptr ? static_cast<int32_t>(*address) : -1;
      break;
    }
    case kVSTypeFunction: {
      auto* function = static_cast<EVSFunction*>(value);
      if (function != this) {
        entryAddress = function->entryAddress;
        functionName = function->functionName;
      }
      break;
    }
    default: break;
  }
  // Comes last because value may be source itself and is read up to here; types that changed
  // nothing are released too.
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSFunction::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない Function 型の単項演算子です。");
}

const char* EVSFunction::Operate(EVSContext*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Function 型の演算です。");
}

const char* EVSFunction::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Function 型の比較です。");
}

const char* EVSFunction::GetMemberFunction(EVSContext*, int32_t*, const char16_t*) {
  return base::AnsiLiteral(u8"定義されていないメンバ関数を呼び出しています。");
}

const char* EVSFunction::CallMemberFunction(EVSContext*, int32_t, EVSArgumentArray&) {
  return base::AnsiLiteral(u8"不正なメンバ関数を呼び出そうとしました。");
}

const char* EVSFunction::Save(TNLFileObject& file, EVSContext*) {
  uint8_t address[4];
  base::StoreUint32LE(address, static_cast<uint32_t>(entryAddress));
  if (file.Write(address, 4) != 4 ||
      EVSExecutionImage::WriteFileString(file, functionName.GetText(), functionName.GetLength()) != 0) {
    return base::AnsiLiteral(u8"関数の書き出しに失敗しました。");
  }
  return nullptr;
}

const char* EVSFunction::Load(TNLFileObject& file, EVSContext*) {
  uint8_t address[4];
  EWideString name;
  // A name count past what a string can hold (a negative length) fails the
  // read like a short one; the value is then unchanged.
  if (file.Read(address, 4) != 4 || EVSExecutionImage::ReadFileString(file, name) != 0) {
    return base::AnsiLiteral(u8"関数の読み込みに失敗しました。");
  }
  entryAddress = static_cast<int32_t>(base::LoadUint32LE(address));
  functionName = name;
  return nullptr;
}

int32_t EVSFunction::DumpObject(EStreamBuffer& buffer, int32_t, EVSContext*) {
  script::WriteWide(buffer, functionName.GetText(), static_cast<int32_t>(functionName.GetLength()));
  buffer.Write("(", 1);
  script::WriteDecimal(buffer, entryAddress);
  buffer.Write(")", 1);
  return 0;
}
