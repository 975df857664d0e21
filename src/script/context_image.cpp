// The context and its execution image: attaching (run-time globals, data
// objects, unit entry points), resetting, and the image lookups the
// instructions use.

#include "base/ansi.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "script/context.h"
#include "script/environment.h"
#include "script/global.h"
#include "script/image.h"
#include "script/plugin_module.h"
#include "script/reference.h"

namespace {

// For the values a constructor runs on: a reference to the new object.
const char* RunConstructor(EVSContext& context, int32_t constructor, EVSObject* object) {
  // The reference belongs to this function until Add accepts it, so a failed Add deletes it here.
  EVSArgumentArray arguments;
  auto* self = new EVSReference;
  self->SetReference(object, nullptr);
  if (arguments.Add(self) < 0) {
    delete self;
    return script::NotAvailableText();
  }
  return context.CallAddress(constructor, &arguments);
}

void MarkByReference(EVSObject* value) {
  if (value != nullptr && value->GetTypeCode() == kVSTypeReference) {
    static_cast<EVSReference*>(value)->SetByReference(true);
  }
}

}  // namespace

// Works in a fixed order: clear the old run state, attach modules, build data objects, build
// globals, run unit entry points. Null means no error text, not that everything ran: a constructor
// or entry point that leaves the state other than kStateStopped ends the attach early, even when
// its error is null.
const char* EVSContext::AttachImage(EVSExecutionImage* image, bool initialise) {
  m_image = image;
  m_stack.ClearAll();
  DeleteArguments();
  m_instruction_pointer = 0;
  SetState(kStateStopped);
  m_error_text = "";
  // exchange returns the old flag, so only the first attach resets the event; later ones leave it
  // alone until Reset(true) clears the flag.
  if (!m_break_created.exchange(true)) m_break_event->Reset();
  if (!initialise || image == nullptr) return nullptr;
  m_clock_reading = platform::TimeGetTime();
  // Modules attach before any script code runs, so the constructors and entry points below find
  // them attached.
  if (EVSPlugInModuleList* modules = script::FindPlugInModules(*this)) modules->AttachAll(*this);

  // Data objects: templates of classes become real objects.
  EVSGlobal& data = image->GetDataObjects();
  for (uint32_t k = 0; k < data.GetLength(); ++k) {
    EVSObject* element = data.GetAt(k);
    if (element == nullptr || element->GetTypeCode() != kVSTypeObject) continue;
    if (element->DynamicCast("EVSGlobal") != nullptr) continue;
    int32_t constructor = -1;
    EVSObject* object = CreateObject(kVSTypeObject, element->GetTypeName(), &constructor);
    if (object == nullptr) continue;  // the class is unknown: the template stays
    // The object takes its place in the list before its constructor runs, so script code that
    // reaches this index gets the new object and not the template.
    data.SetElementAt(static_cast<int32_t>(k), object);
    MarkByReference(object);
    if (constructor != -1) {
      const char* error = RunConstructor(*this, constructor, object);
      if (error != nullptr || m_state.load() != kStateStopped) return error;
    }
  }

  // Run-time globals: one value per definition, in order, so that global
  // indexes in the code stay right.
  EVSGlobal& globals = image->GetRunTimeGlobals();
  globals.DetachElementsFromList(this);
  globals.ClearAll();
  EVSGlobal& definitions = image->GetGlobalDefinitions();
  // Each completed pass adds one global, even for a null definition, so definition 3 becomes
  // global 3 in the list just emptied.
  for (uint32_t i = 0; i < definitions.GetLength(); ++i) {
    EVSObject* initial = definitions.GetAt(i);
    const EWideString* name = definitions.GetNames().GetAt(i);
    int32_t constructor = -1;
    EVSObject* value = nullptr;
    if (initial != nullptr && initial->GetTypeCode() == kVSTypeObject) {
      value = CreateObject(kVSTypeObject, initial->GetTypeName(), &constructor);
    }
    // Plain values, and objects whose class cannot be created, are duplicated, so the run changes
    // its own value and the definition stays as it was for the next attach.
    if (value == nullptr && initial != nullptr) value = initial->Duplicate();
    globals.AddGlobal(name != nullptr ? name->GetText() : u"", value);
    MarkByReference(value);
    if (constructor != -1 && value != nullptr) {
      const char* error = RunConstructor(*this, constructor, value);
      if (error != nullptr || m_state.load() != kStateStopped) return error;
    }
  }

  EVSOffsetList& entries = image->GetUnitEntryPoints();
  // Entry points run last and in list order, when all data objects and globals are in place.
  for (uint32_t i = 0; i < entries.GetCount(); ++i) {
    const char* error = CallAddress(static_cast<int32_t>(entries.GetOffset(i)), nullptr);
    if (error != nullptr || m_state.load() != kStateStopped) return error;
  }
  return nullptr;
}

// Without detach only the run state is cleared and the image's globals keep their values. With it
// both lists are emptied too, but m_image stays set, so the lookups below still answer from the
// same image.
void EVSContext::Reset(bool detach) {
  m_stack.ClearAll();
  DeleteArguments();
  m_instruction_pointer = 0;
  SetState(kStateStopped);
  m_error_text = "";
  if (!detach || m_image == nullptr) return;
  EVSGlobal& globals = m_image->GetRunTimeGlobals();
  globals.DetachFromList(this);
  globals.ClearAll();
  EVSGlobal& data = m_image->GetDataObjects();
  data.DetachFromList(this);
  data.ClearAll();
  m_break_created = false;
  m_break_event->Reset();
  if (EVSPlugInModuleList* modules = script::FindPlugInModules(*this)) modules->DetachAll(*this);
}

const uint8_t* EVSContext::GetCode() const { return m_image != nullptr ? m_image->GetCode() : nullptr; }

uint32_t EVSContext::GetCodeLength() const {
  if (m_image == nullptr || m_image->GetCode() == nullptr) return 0;
  return m_image->GetCodeLength();
}

const EVSString* EVSContext::GetConstantString(int32_t number) const {
  // Negative numbers are refused before the cast, which would turn -1 into 4294967295.
  if (m_image == nullptr || number < 0) return nullptr;
  return m_image->GetConstString(static_cast<uint32_t>(number));
}

int32_t EVSContext::FindFunctionAddress(const char16_t* name) const {
  if (m_image == nullptr || name == nullptr) return -1;
  const uint32_t* address = m_image->FindFunction(name);
  // An address above 2147483647 does not fit the signed result, where negative values are kept for
  // "not found". Address 0 is a valid answer.
  if (address == nullptr || *address > static_cast<uint32_t>(INT32_MAX)) return -1;
  return static_cast<int32_t>(*address);
}

EVSGlobal* EVSContext::GetImageGlobals() const { return m_image != nullptr ? &m_image->GetRunTimeGlobals() : nullptr; }

EVSGlobal* EVSContext::GetImageData() const { return m_image != nullptr ? &m_image->GetDataObjects() : nullptr; }
