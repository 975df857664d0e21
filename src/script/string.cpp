#include "script/string.h"

#include "base/ansi.h"
#include "script/context.h"

EVSString::EVSString(const char16_t* text, int32_t length) : EVSObject(kVSTypeString) {
  m_text = EWideString(text, length);
}

int64_t EVSString::ReadInteger64() const {
  auto& stream = const_cast<EStreamWideString&>(m_text);
  const uint32_t position = stream.GetPosition();
  const int64_t value = stream.GetInteger64(0);
  stream.SetPosition(position);
  return value;
}

double EVSString::ReadReal() const {
  auto& stream = const_cast<EStreamWideString&>(m_text);
  const uint32_t position = stream.GetPosition();
  const double value = stream.GetRealNumber(0);
  stream.SetPosition(position);
  return value;
}

EVSObject* EVSString::Duplicate() {
  auto* copy = new EVSString;
  if (copy != nullptr) copy->m_text = m_text;
  return copy;
}

const char* EVSString::Move(EVSContext* context, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr || operand->GetTypeCode() != kVSTypeString) return script::NotAvailableText();
  m_text = static_cast<EVSString*>(operand)->m_text;
  script::ReleaseValue(context, source);
  return nullptr;
}

// FIXME: the string operators come with the String class's own methods.
const char* EVSString::UnaryOperate(EVSContext*, int32_t) { return script::NotAvailableText(); }
const char* EVSString::Operate(EVSContext*, int32_t, EVSObject*) { return script::NotAvailableText(); }
const char* EVSString::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) { return script::NotAvailableText(); }
