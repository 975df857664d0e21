#include "script/call_protocol.h"

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "script/context.h"
#include "script/image.h"
#include "script/structure.h"

namespace script {

int32_t FindFunctionAddress(EVSContext* context, const char16_t* name) {
  EVSExecutionImage* image = context != nullptr ? context->GetExecutionImage() : nullptr;
  if (image == nullptr || name == nullptr) return -1;
  const uint32_t* address = image->FindFunction(name);
  if (address == nullptr || *address > 0x7FFFFFFF) return -1;
  return static_cast<int32_t>(*address);
}

// FIXME: entering and running script functions needs the run loop, which
// is not attached to the context yet.

int32_t FindClassFunction(EVSContext* context, const EWideString& class_name, const char16_t* name) {
  EWideString full = class_name + u"::";
  full.Append(EWideString(name != nullptr ? name : u""));
  return FindFunctionAddress(context, full.GetText());
}

const char* EnterScriptFunction(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"不正な関数エントリです。");
}

int32_t FindOverload(EVSContext* context, const EWideString& class_name, OverloadKind kind) {
  static constexpr const char16_t* kNames[] = {u"@Move", u"@UnaryOperate", u"@Operate", u"@Compare"};
  return FindClassFunction(context, class_name, kNames[static_cast<int>(kind)]);
}

const char* CallOverload(EVSContext*, int32_t, OverloadKind, EVSStructure*, int32_t, EVSObject*, int32_t*) {
  return NotAvailableText();
}

}  // namespace script
