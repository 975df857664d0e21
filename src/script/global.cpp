/*
 * Keeps global variables as an array of values plus a list of names, where entry k of the list
 * names slot k. The inherited array stores the values, and the code here keeps the list in step
 * with it when variables are added, cleared, copied, saved and loaded. Scripts reach a variable by
 * number or by name through GetElementReference, which only yields a slot number for a later
 * element access. Operators on the whole space are refused with an error text.
 */
#include "script/global.h"

#include <string_view>

#include "base/ansi.h"
#include "base/stream_buffer.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/string.h"

namespace {

const char* UndefinedCallText() { return base::AnsiLiteral(u8"定義されていない関数の呼び出しです。"); }

}  // namespace

EVSGlobal::~EVSGlobal() {
  m_names.DeleteAll();
  DeleteAllElements();
}

int32_t EVSGlobal::AddGlobal(const char16_t* name, EVSObject* value) {
  if (Append(value) < 0) {
    // Ownership passed with the call, so a value the array could not take is deleted here and not
    // left to the caller.
    delete value;
    return 0;
  }
  // Names and slots stay parallel: holes added by element stores are
  // unnamed.
  while (m_names.GetCount() + 1 < GetLength()) m_names.Add(nullptr);
  // Append has already lengthened the array, so the padding stops one entry short of its length:
  // with 5 slots and 2 names it adds two nulls, and this name becomes entry 4.
  m_names.Add(new EWideString(name != nullptr ? name : u""));
  return 0;
}

void EVSGlobal::ClearAll() {
  DeleteAllElements();
  m_names.DeleteAll();
}

EVSObject* EVSGlobal::Duplicate() {
  auto* copy = new EVSGlobal;
  if (copy == nullptr) return nullptr;
  copy->AppendCopies(*this);
  for (uint32_t i = 0; i < m_names.GetCount(); ++i) {
    const EWideString* name = m_names.GetAt(i);
    // Null entries are copied as nulls, since leaving one out would move the later names to the
    // wrong slots.
    copy->m_names.Add(name != nullptr ? new EWideString(*name) : nullptr);
  }
  return copy;
}

const char* EVSGlobal::Move(EVSContext*, EVSObject*) { return base::AnsiLiteral(u8"定義されていない代入操作です。"); }
const char* EVSGlobal::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない単項演算子です。");
}
const char* EVSGlobal::Operate(EVSContext*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない演算操作です。");
}
const char* EVSGlobal::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない比較操作です。");
}

const char* EVSGlobal::GetElementReference(int32_t* index, EVSObject* key) {
  if (key != nullptr && key->GetTypeCode() == kVSTypeInteger) {
    // Unchecked: the element access deals with slots out of range.
    *index = static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue()));
    return nullptr;
  }
  if (key != nullptr && key->GetTypeCode() == kVSTypeString) {
    // The position in the name list is the slot number itself. An unknown name is an error here
    // and adds no variable, unlike a string key on a hash.
    const int32_t position = m_names.Find(static_cast<EVSString*>(key)->GetStream().GetText());
    if (position < 0) return base::AnsiLiteral(u8"指標が範囲外です。");
    *index = position;
    return nullptr;
  }
  return base::AnsiLiteral(u8"定義されていないグローバル空間への要素参照です。");
}

const char* EVSGlobal::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  const std::u16string_view text = name != nullptr ? name : u"";
  if (text == u"GetLength") {
    *index = 0;
  } else if (text == u"GetTagName") {
    *index = 1;
  } else {
    return UndefinedCallText();
  }
  return nullptr;
}

const char* EVSGlobal::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  if (index == 0) return EVSArray::CallMemberFunction(context, 0, arguments);
  if (index != 1) return UndefinedCallText();
  if (const char* error = context->VerifyArgumentCount(arguments, 2, 0)) return error;
  int32_t position = 0;
  if (const char* error = context->GetIntegerArgument(position, arguments, 1, 0)) return error;
  // A null entry is a slot without a name and gives the script an empty string, not an error.
  const EWideString* name = m_names.GetAt(static_cast<uint32_t>(position));
  context->PushStack(name != nullptr ? context->NewString(name->GetText(), static_cast<int32_t>(name->GetLength()))
                                     : context->NewString(u""));
  return nullptr;
}

int32_t EVSGlobal::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"要素数 = "));
  script::WriteDecimal(buffer, GetLength());
  buffer.Write("\r\n", 2);
  for (uint32_t i = 0; i < GetLength(); ++i) DumpNamedSlot(buffer, indentation, i, m_names.GetAt(i), context);
  return 0;
}

// ---- saving -----------------------------------------------------------------

const char* EVSGlobal::Save(TNLFileObject& file, EVSContext* context) {
  // Names go before the values; Load reads them back in the same order.
  m_names.Write(file);
  return EVSArray::Save(file, context);
}

const char* EVSGlobal::Load(TNLFileObject& file, EVSContext* context) {
  m_names.DeleteAll();
  m_names.Read(file);
  return EVSArray::Load(file, context);
}
