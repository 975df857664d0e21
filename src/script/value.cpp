/*
 * Base behaviour shared by script values: default answers for operations a class does not
 * override, plus the bookkeeping of the references bound to a value. Defaults for element
 * references, member functions, saving and loading return an error text, while a null text means
 * success. Each object heads a list of references through m_reference_list, which destruction and
 * DetachFromList release under the link lock. An object also owns its result object and a lazily
 * made interface block, and both go with it.
 */
#include "script/value.h"

#include "base/ansi.h"
#include "base/heap.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/plugin_object.h"
#include "script/reference.h"
#include "script/vormula_script.h"

namespace script {

const char* NotAvailableText() { return base::AnsiLiteral(u8"この操作はまだ使用できません。"); }

}  // namespace script

EVSFile* CastToEVSFile(EVSObject* value) { return tnlTypedCast<EVSFile>(value, "EVSFile"); }
EVSArray* CastToEVSArray(EVSObject* value) { return tnlTypedCast<EVSArray>(value, "EVSArray"); }

// Folds only a to z, so other letters must match exactly. Null equals only null, not an empty
// string. "ab" against "ABC" leaves the loop at the first terminator and then compares 0 with 'C',
// giving false.
bool vsEqualNoCase(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; };
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

namespace {

bool EqualExact(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

}  // namespace

EVSObject::~EVSObject() {
  ReleaseReferenceList();
  delete m_result_object;
  m_result_object = nullptr;
  if (m_interface != nullptr) {
    // The back pointer is cleared before Release runs, so the block no longer leads to the object
    // being destroyed.
    m_interface->owner = nullptr;
    if (m_interface->table.Release != nullptr) m_interface->table.Release(&m_interface->table);
    tnlHeapFree(nullptr, m_interface, 0);
    m_interface = nullptr;
  }
  m_type_code = -1;
}

// Matches the object's own type name only, case included; a class that also answers to a base's
// name has to override this.
EVSObject* EVSObject::IsTypeOf(const char16_t* name) { return EqualExact(GetTypeName(), name) ? this : nullptr; }

const char* EVSObject::GetElementReference(int32_t*, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない要素参照です。");
}

EVSObject* EVSObject::GetElementAt(int32_t) { return nullptr; }
EVSObject* EVSObject::SetElementAt(int32_t, EVSObject*) { return nullptr; }

const char* EVSObject::GetMemberFunction(EVSContext*, int32_t*, const char16_t*) {
  return base::AnsiLiteral(u8"定義されていないメンバ関数の呼び出しです。");
}

const char* EVSObject::CallMemberFunction(EVSContext* context, int32_t, EVSArgumentArray&) {
  // A result is pushed even though the call fails, so the stack still holds a value for it.
  if (context != nullptr) context->PushStack(context->NewInteger(0));
  return base::AnsiLiteral(u8"定義されていないメンバ関数の呼び出しです。");
}

void EVSObject::DetachFromList(EVSContext*) { ReleaseReferenceList(); }

void EVSObject::ReleaseReferenceList() {
  if (m_reference_list == nullptr) return;
  EVSObjectLinkLock lock;
  // Tested again because another thread may have emptied the list before the lock was obtained.
  if (m_reference_list != nullptr) m_reference_list->ReleaseReferenceLink(this);
  m_reference_list = nullptr;
}

const char* EVSObject::CommitAllReference(EVSContext*) { return nullptr; }

const char* EVSObject::Save(TNLFileObject&, EVSContext*) {
  return base::AnsiLiteral(u8"オブジェクトのシリアル化処理が定義されていません。");
}

const char* EVSObject::Load(TNLFileObject&, EVSContext*) {
  return base::AnsiLiteral(u8"オブジェクトの再構成処理が定義されていません。");
}

int32_t EVSObject::DumpObject(EStreamBuffer&, int32_t, EVSContext*) { return 0; }

void EVSObject::ReleaseReferenceLink(EVSObject* target) {
  if (m_reference_list != nullptr) m_reference_list->ReleaseReferenceLink(target);
  m_reference_list = nullptr;
}

EVSObject::InterfaceBlock* EVSObject::CreateInterface() {
  if (m_interface == nullptr) {
    auto* block = static_cast<InterfaceBlock*>(tnlHeapAllocate(nullptr, sizeof(InterfaceBlock), 0));
    if (block == nullptr) return nullptr;
    *block = InterfaceBlock{};
    block->owner = this;
    script::FillForwardingTable(block->table);
    m_interface = block;
  }
  return m_interface;
}

void* EVSObject::QueryInterface(const char16_t* name) {
  if (vsEqualNoCase(name, u"EVS_OBJECT")) {
    InterfaceBlock* block = CreateInterface();
    return block != nullptr ? &block->table : nullptr;
  }
  if (vsEqualNoCase(name, u"EVSObject")) return this;
  return nullptr;
}

EVSObject* EVSObject::GetReferredObject(EVSObject* value) {
  // Bindings never close a cycle (EVSReference::SetReference refuses one),
  // so the walk ends.
  while (value != nullptr && value->m_type_code == kVSTypeReference) {
    value = static_cast<EVSReference*>(value)->GetTarget();
  }
  return value;
}

// Takes ownership of result. Setting the same pointer again keeps it alive, and null just drops
// the old one.
void EVSObject::SetResultObject(EVSObject* result) {
  if (m_result_object != nullptr && m_result_object != result) delete m_result_object;
  m_result_object = result;
}

// The target must be a different object, since linking back here would refill the list being
// emptied. With a null target the references end up unbound.
void EVSObject::RetargetReferences(EVSObject* target) {
  while (EVSReference* reference = m_reference_list) {
    // Read before Unlink, which may change the binding; entries listed here but bound elsewhere
    // are only unlinked.
    const bool bound_here = reference->m_target == this;
    reference->Unlink();
    reference->m_container = nullptr;
    reference->m_element_index = 0;
    if (bound_here && target != nullptr) reference->LinkTo(target);
  }
}
