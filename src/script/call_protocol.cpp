#include "script/call_protocol.h"

#include "base/ansi.h"
#include "base/ewide_string.h"
#include "script/context.h"
#include "script/structure.h"

namespace script {

// FIXME: the execution image and the run loop are not attached to the
// context yet; until they are, no script function can be found or entered.
int32_t FindFunctionAddress(EVSContext*, const char16_t*) { return -1; }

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
