// Stand-ins for the object factory and for calls by name until those are
// built: values of the built-in type codes from the pools, and functions of
// the image by name. Class names, built-in classes, structures and native
// functions are not known here yet. This file goes when the factory comes.

#include "base/ansi.h"
#include "base/estring.h"
#include "script/context.h"
#include "script/integer.h"

EVSObject* EVSContext::CreateObject(int32_t type_code, const char16_t*, int32_t* constructor) {
  if (constructor != nullptr) *constructor = -1;
  switch (type_code) {
    case kVSTypeReference:
    case kVSTypeArray:
    case kVSTypeHash:
    case kVSTypeReal:
    case kVSTypeString:
    case kVSTypeFunction: return AllocateObject(type_code);
    case kVSTypeInteger: return NewInteger(0);
    default: return nullptr;
  }
}

EVSObject* EVSContext::CreateExtendedObject(int32_t, const char16_t*, int32_t*) { return nullptr; }

const char* EVSContext::CallFunction(const char16_t* name) {
  const int32_t address = FindFunctionAddress(name);
  if (address >= 0) {
    EnterFunction(address);
    return nullptr;
  }
  EString text(base::AnsiLiteral(u8"関数 '"));
  text.Append(EString(name != nullptr ? name : u"").GetText());
  text.Append(base::AnsiLiteral(u8"' が見つかりません。"));
  return SetErrorText(text);
}

const char* script::AddStructureMember(EVSObject*, const char16_t*, EVSObject*) {
  return base::AnsiLiteral(u8"this オブジェクトが見つかりません。");
}
