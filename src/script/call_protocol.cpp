/*
 * Finds script functions by name in the context's image and enters them, either by letting the run
 * loop go on at the new address or by a nested run that ends before the call returns. FindOverload
 * turns a class name and an operator kind into an address, which CallOverload then runs.
 * CallOverload borrows the context's argument array and value stack, so it records both before the
 * call and puts them back afterwards. Errors travel as text pointers, with null for success.
 */
#include "script/call_protocol.h"

#include "base/ansi.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "script/context.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/reference.h"
#include "script/string.h"
#include "script/structure.h"

namespace {

// The namespace-entry opcode every compiled function starts with.
constexpr uint8_t kEnterOpcode = 4;

const char* BadEntryText() { return base::AnsiLiteral(u8"不正な関数エントリです。"); }


const char* OverloadErrorText(script::OverloadKind kind) {
  switch (kind) {
    case script::OverloadKind::Move:
      return base::AnsiLiteral(u8"@Move オーバーロード関数がエラーを返しました。");
    case script::OverloadKind::UnaryOperate:
      return base::AnsiLiteral(u8"@UnaryOperate オーバーロード関数がエラーを返しました。");
    case script::OverloadKind::Operate:
      return base::AnsiLiteral(u8"@Operate オーバーロード関数がエラーを返しました。");
    case script::OverloadKind::Compare:
      return base::AnsiLiteral(u8"@Compare オーバーロード関数がエラーを返しました。");
  }
  return nullptr;
}

}  // namespace

namespace script {

int32_t FindFunctionAddress(EVSContext* context, const char16_t* name) {
  EVSExecutionImage* image = context != nullptr ? context->GetExecutionImage() : nullptr;
  if (image == nullptr || name == nullptr) return -1;
  const uint32_t* address = image->FindFunction(name);
  // An address above 0x7FFFFFFF would turn negative in the cast, 0xFFFFFFFF becoming exactly -1,
  // so the whole upper half is folded into the one failure value.
  if (address == nullptr || *address > 0x7FFFFFFF) return -1;
  return static_cast<int32_t>(*address);
}

int32_t FindClassFunction(EVSContext* context, const EWideString& class_name, const char16_t* name) {
  EWideString full = class_name + u"::";
  full.Append(EWideString(name != nullptr ? name : u""));
  return FindFunctionAddress(context, full.GetText());
}

const char* EnterScriptFunction(EVSContext* context, int32_t address) {
  if (context == nullptr) return BadEntryText();
  const uint8_t* code = context->GetCode();
  // The sign and length tests must come before code[address] is read, which needs an index inside
  // the code.
  if (address < 0 || code == nullptr || static_cast<uint32_t>(address) >= context->GetCodeLength() ||
      code[address] != kEnterOpcode) {
    return BadEntryText();
  }
  context->EnterFunction(address);
  return nullptr;
}

int32_t FindOverload(EVSContext* context, const EWideString& class_name, OverloadKind kind) {
  // Indexed by the enumerator's value, so the names must stay in the order of OverloadKind:
  // Operate is 2 and picks "@Operate".
  static constexpr const char16_t* kNames[] = {u"@Move", u"@UnaryOperate", u"@Operate", u"@Compare"};
  return FindClassFunction(context, class_name, kNames[static_cast<int>(kind)]);
}

const char* CallOverload(EVSContext* context, int32_t address, OverloadKind kind, EVSStructure* self, int32_t code,
                         EVSObject* operand, int32_t* compare_result) {
  EVSArgumentArray arguments;
  arguments.Add(context->NewReference(self));
  const uint32_t before_holder = context->GetStackCount();
  switch (kind) {
    case OverloadKind::Move:
      arguments.Add(context->NewReference(operand));
      break;
    case OverloadKind::UnaryOperate:
      arguments.Add(context->NewInteger(code));
      break;
    case OverloadKind::Operate:
      arguments.Add(context->NewInteger(code));
      arguments.Add(context->NewReference(operand));
      break;
    case OverloadKind::Compare: {
      // The overload writes its answer through a reference to this Integer. The holder itself goes
      // on the value stack, where it can be popped and read after the nested run.
      EVSInteger* holder = context->NewInteger(0);
      arguments.Add(context->NewReference(holder));
      arguments.Add(context->NewInteger(code));
      arguments.Add(context->NewReference(operand));
      context->PushStack(holder);
      break;
    }
  }
  // The instruction that reached the overload may be using the argument
  // array (a parameter's assignment while a namespace is entered); the
  // nested call must not take it away.
  EVSArgumentArray saved;
  EVSArgumentArray& current = context->GetArguments();
  for (uint32_t i = 0; i < current.GetCount(); ++i) saved.Add(current.GetAt(i));
  // The pointers now belong to saved. The array forgets them because CallAddress deletes whatever
  // arguments the context still holds.
  current.RemoveAll();

  const int32_t state_before = context->GetState();
  const uint32_t namespaces_before = context->GetStack().GetNamespaceCount();
  // If a Compare starts at depth 10, the holder lies at 10 and the marker at 11, so before_holder
  // is 10 and before_marker 11. The return pops the marker, and a returned value takes its place
  // at 11.
  const uint32_t before_marker = context->GetStackCount();
  context->PushStack(context->NewInteger(ReturnMarker(context->GetInstructionPointer())));
  const char* error = context->CallAddress(address, &arguments);

  context->DeleteArguments();
  for (uint32_t i = 0; i < saved.GetCount(); ++i) current.Add(saved.GetAt(i));
  saved.RemoveAll();
  // CallAddress worked on copies, so the values built above still belong to this function.
  for (uint32_t i = 0; i < arguments.GetCount(); ++i) context->ReleaseObject(arguments.GetAt(i));
  arguments.RemoveAll();
  if (error != nullptr) {
    // A call that failed may leave the overload's namespaces, the marker
    // and the result holder; the stack goes back to where it was.
    EWideString name;
    while (context->GetStack().GetNamespaceCount() > namespaces_before) {
      if (context->GetStack().PopNamespace(name, context) != nullptr) break;
    }
    while (context->GetStackCount() > before_holder) {
      EVSObject* left = context->PopStack();
      if (left == nullptr) break;
      context->ReleaseObject(left);
    }
    return error;
  }

  // A return without a value pushes nothing: only what lies above the
  // marker's place is the overload's.
  EVSObject* returned = context->GetStackCount() > before_marker ? context->PopStack() : nullptr;
  if (kind == OverloadKind::Compare && context->GetStackCount() > before_holder) {
    EVSObject* holder = context->PopStack();
    EVSObject* number = EVSObject::GetReferredObject(holder);
    // If the holder no longer yields an Integer, compare_result keeps what it had. Otherwise the
    // low half is stored: 0x100000005 gives 5.
    if (number != nullptr && number->GetTypeCode() == kVSTypeInteger && compare_result != nullptr) {
      *compare_result = static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(number)->GetValue()));
    }
    context->ReleaseObject(holder);
  }
  EVSObject* verdict = EVSObject::GetReferredObject(returned);
  if (verdict != nullptr && verdict->GetTypeCode() == kVSTypeInteger &&
      static_cast<EVSInteger*>(verdict)->GetValue() != 0) {
    context->ReleaseObject(returned);
    return OverloadErrorText(kind);
  }
  if (verdict != nullptr && verdict->GetTypeCode() == kVSTypeString &&
      static_cast<EVSString*>(verdict)->GetStream().GetLength() != 0) {
    const EVSSourceStream& text = static_cast<EVSString*>(verdict)->GetStream();
    // The text is copied out before returned is released, because it lies inside that String.
    // SetErrorText then keeps it in the context, so the pointer outlives this call.
    const EString narrow(text.GetText(), static_cast<int32_t>(text.GetLength()));
    context->ReleaseObject(returned);
    return context->SetErrorText(narrow);
  }
  context->ReleaseObject(returned);
  // The nested run's return stopped the context; the outer run goes on.
  context->SetState(state_before);
  // Reached only on success: after the error returns above, the operand still belongs to the
  // caller.
  if (kind == OverloadKind::Move || kind == OverloadKind::Operate) script::ReleaseValue(context, operand);
  return nullptr;
}

// At 0 the negation would read as the return address 0, so the marker
// carries the 0 in its low word below a negative high word.
int64_t ReturnMarker(int32_t instruction_pointer) {
  if (instruction_pointer == 0) return -(int64_t{1} << 32);
  // An instruction pointer of 25 gives -25; the marker is negative in both branches.
  return -static_cast<int64_t>(static_cast<uint32_t>(instruction_pointer));
}

}  // namespace script
