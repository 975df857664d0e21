/*
 * Implements the script value that stands for another value, and forwards operations to it. A
 * reference is either bound to a target, which it may also own, or pending on a container element
 * that does not exist yet, or empty; Move on an unbound reference decides which of these it
 * becomes. Bound and pending references sit in the reference list of the object they depend on,
 * and changes to those links are made under EVSObjectLinkLock. For storage, Save writes an owned
 * value itself and otherwise a path of indexes from a storage root; Load only reads the path back,
 * and CommitAllReference must run afterwards to bind it.
 */
#include "script/reference.h"

#include <cstring>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/ewide_string.h"
#include "base/stream_buffer.h"
#include "script/array.h"
#include "script/context.h"
#include "script/hash.h"
#include "script/integer.h"
#include "script/plugin_native.h"
#include "script/str_tag_array.h"
#include "script/string.h"
#include "script/value_record.h"
#include "script/vormula_script.h"

namespace {

const char* NoTargetText(const char8_t* text) { return base::AnsiLiteral(text); }

// The pointer array holds the numbers themselves in its pointer slots, so nothing here is ever
// dereferenced or freed. Going through intptr_t keeps the sign, and -1 comes back as -1.
int32_t PathEntry(const EPtrArray& path, uint32_t index) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(path.GetAt(index)));
}

void* PathValue(int32_t entry) { return reinterpret_cast<void*>(static_cast<intptr_t>(entry)); }

}  // namespace

// ---- links ------------------------------------------------------------------

EVSObject* EVSReference::ChainEnd(EVSObject* value) {
  // Returns the last reference of a chain and not the value behind it: for A -> B -> 5 the result
  // is B. A by-reference link ends the walk early, and a value that is no reference is returned as
  // it is. There is no guard against loops, so the binding code has to refuse them.
  while (value != nullptr && value->m_type_code == kVSTypeReference) {
    auto* reference = static_cast<EVSReference*>(value);
    if (reference->m_by_reference || reference->m_target == nullptr ||
        reference->m_target->m_type_code != kVSTypeReference) {
      break;
    }
    value = reference->m_target;
  }
  return value;
}

// Follows by-reference links too, which ChainEnd does not, so a loop hidden behind such a link is
// still found.
bool EVSReference::ChainReaches(EVSObject* value) const {
  while (value != nullptr) {
    if (value == this) return true;
    if (value->m_type_code != kVSTypeReference) return false;
    value = static_cast<EVSReference*>(value)->m_target;
  }
  return false;
}

void EVSReference::ReleaseOwnedObject(EVSContext* context) {
  EVSObject* owned = m_owned;
  // Cleared first, so that this reference no longer counts as the owner while the object is handed
  // over or destroyed.
  m_owned = nullptr;
  if (owned == nullptr) return;
  // Another reference still bound to the object takes it over.
  for (EVSReference* other = owned->m_reference_list; other != nullptr; other = other->m_next) {
    // The m_target test skips pending references, which sit in the same list with a null target
    // and cannot own the object.
    if (other != this && other->m_target == owned) {
      other->m_owned = owned;
      owned->SetOwner(other, -1);
      return;
    }
  }
  if (context != nullptr) owned->DetachFromList(context);
  delete owned;
}

// The caller holds the link lock. Unlinking comes before the release, so this reference is out of
// the object's list by the time the object may be deleted.
void EVSReference::UnbindLocked(EVSContext* context) {
  if (m_owned != nullptr) {
    Unlink();
    ReleaseOwnedObject(context);
  } else {
    Unlink();
  }
  m_container = nullptr;
  m_element_index = 0;
}

// The old binding is dropped before the new target is examined, so a false return leaves the
// reference empty and not bound as before. A null target simply unbinds and counts as success.
bool EVSReference::SetReference(EVSObject* target, EVSContext* context) {
  EVSObjectLinkLock lock;
  if (m_list_host != nullptr || m_owned != nullptr) {
    UnbindLocked(context);
  } else {
    // In no list and owning nothing (a reference fresh from a pool): only
    // the pending element is left to forget.
    m_container = nullptr;
    m_element_index = 0;
  }
  if (target == nullptr) return true;
  if (target->m_type_code != kVSTypeReference) {
    // The chain ends at once and cannot lead back here.
    LinkTo(target);
    return true;
  }
  EVSObject* end = ChainEnd(target);
  // With B -> A already in place, A.SetReference(B) arrives here with A unbound. ChainEnd yields A
  // itself, or B if B is by reference, and from either one the walk reaches A, so the link is
  // refused.
  if (ChainReaches(end)) return false;  // the chain would lead back here
  LinkTo(end);
  return true;
}

void EVSReference::SetPendingElement(EVSObject* container, int32_t index) {
  EVSObjectLinkLock lock;
  // SetReference takes the link lock again while it is held here, so the lock has to be
  // re-entrant.
  SetReference(nullptr, nullptr);
  if (container == nullptr) return;
  // Linked into the container's list so that a container that dies first
  // takes the pending element with it.
  LinkTo(container);
  // A null target marks the element as pending: operations report a missing target, while Move
  // sees m_container and creates the element.
  m_target = nullptr;
  m_container = container;
  m_element_index = index;
}

// Only records where the target lies. The present binding stays until CommitAllReference resolves
// the path.
void EVSReference::SetStoragePath(int32_t kind, const int32_t* entries, uint32_t count) {
  m_storage_kind = kind;
  m_path.RemoveAll();
  for (uint32_t i = 0; i < count; ++i) m_path.Add(PathValue(entries[i]));
}

EVSReference::~EVSReference() {
  {
    EVSObjectLinkLock lock;
    // References bound to this one are passed on to its target first, since the next line clears
    // m_target. If this reference owned that target, ReleaseOwnedObject can then find one of them
    // in the target's list and make it the new owner.
    if (m_reference_list != nullptr) RetargetReferences(m_target);
    SetReference(nullptr, nullptr);
  }
}

// ---- value operations -------------------------------------------------------

EVSObject* EVSReference::Duplicate() {
  // A plain reference copies as the value it stands for, whereas a by-reference one copies as a
  // second reference to the same target. Without a target, the copy is pending on the same
  // element, or empty.
  if (m_target != nullptr) {
    if (!m_by_reference) return m_target->Duplicate();
    auto* copy = new EVSReference;
    if (copy != nullptr) copy->SetReference(m_target, nullptr);
    return copy;
  }
  auto* copy = new EVSReference;
  if (copy != nullptr && m_container != nullptr) copy->SetPendingElement(m_container, m_element_index);
  return copy;
}

const char* EVSReference::Move(EVSContext* context, EVSObject* source) {
  // A bound reference is never rebound by assignment; the value it refers to is changed instead.
  if (m_target != nullptr) return m_target->Move(context, source);
  if (source == nullptr) return base::AnsiLiteral(u8"代入元オブジェクトが存在しません。");
  auto release = [context](EVSObject* value) { script::ReleaseValue(context, value); };
  if (m_container == nullptr) {
    // A plain value is adopted without a copy: this reference becomes its owner, so the source
    // must not be released here. Index -1 marks an object held by a reference and not by a
    // numbered element.
    if (source->m_type_code != kVSTypeReference) {
      EVSObjectLinkLock lock;
      LinkTo(source);
      m_owned = source;
      source->SetOwner(this, -1);
      return nullptr;
    }
    auto* from = static_cast<EVSReference*>(source);
    if (from->m_target != nullptr) {
      // Binds to what the source refers to, not to the source, which is released below. If the
      // source owned the value, this link is already in the value's list by then, so ownership
      // passes here and the value survives.
      if (!SetReference(from->m_target, context)) {
        return base::AnsiLiteral(u8"循環する参照は設定できません。");
      }
    } else if (from->m_container != nullptr) {
      SetPendingElement(from->m_container, from->m_element_index);
    }
    release(source);
    return nullptr;
  }
  // A pending element: bind to it when it exists meanwhile, else create it.
  EVSObject* container = m_container;
  const int32_t index = m_element_index;
  // Another assignment may have created the element since this reference became pending. It is
  // then assigned to like any existing value.
  if (EVSObject* element = container->GetElementAt(index)) {
    SetReference(element, context);
    return m_target != nullptr ? m_target->Move(context, source) : nullptr;
  }
  EVSObject* stored = source;
  EVSReference* previous_owner = nullptr;
  bool duplicated = false;
  if (source->m_type_code == kVSTypeReference && static_cast<EVSReference*>(source)->m_target != nullptr) {
    // Take the value from the reference that owns the end of the chain, so
    // the element holds the value itself and not a copy.
    EVSObject* current = source;
    while (current != nullptr && current->m_type_code == kVSTypeReference) {
      auto* reference = static_cast<EVSReference*>(current);
      if (reference->m_owned != nullptr) {
        previous_owner = reference;
        break;
      }
      current = reference->m_target;
    }
    // No reference along the chain owns the value, but one outside it may. For S -> v with O
    // owning v, the walk ends at v and O turns up in v's own list.
    if (previous_owner == nullptr && current != nullptr) {
      for (EVSReference* other = current->m_reference_list; other != nullptr; other = other->m_next) {
        if (other->m_owned == current) {
          previous_owner = other;
          break;
        }
      }
    }
    if (previous_owner != nullptr) {
      stored = previous_owner->m_owned;
      // Ownership is given up before the container receives the value, so two holders never both
      // count as its owner. The former owner keeps its link and still refers to the value.
      previous_owner->m_owned = nullptr;
    } else {
      // With no owning reference found, the value belongs elsewhere, for example to another
      // container, so it is copied and not taken away.
      stored = static_cast<EVSReference*>(source)->m_target->Duplicate();
      duplicated = true;
      if (stored == nullptr) return base::AnsiLiteral(u8"定義されていない要素参照です。");
    }
  }
  EVSObject* element = container->SetElementAt(index, stored);
  if (element == nullptr) {
    // The container refused the value: everything goes back as it was.
    if (previous_owner != nullptr) previous_owner->m_owned = stored;
    if (duplicated) delete stored;
    return base::AnsiLiteral(u8"定義されていない要素参照です。");
  }
  // When stored is the source itself, the container now holds it and it must stay alive. Otherwise
  // only the wrapper reference is released.
  if (stored != source) release(source);
  SetReference(element, context);
  return nullptr;
}

const char* EVSReference::UnaryOperate(EVSContext* context, int32_t code) {
  if (m_target == nullptr) {
    return NoTargetText(u8"参照先のないオブジェクトに対して単項演算子を実行しようとしています。");
  }
  const char* error = m_target->UnaryOperate(context, code);
  // A result object left on the target is moved up to this reference, because the caller operated
  // on the reference and looks for the result there.
  if (error == nullptr && m_target->m_result_object != nullptr) SetResultObject(m_target->TakeResultObject());
  return error;
}

const char* EVSReference::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  if (m_target == nullptr) {
    return NoTargetText(u8"参照先のないオブジェクトに対して二項演算子を実行しようとしています。");
  }
  const char* error = m_target->Operate(context, code, source);
  if (error == nullptr && m_target->m_result_object != nullptr) SetResultObject(m_target->TakeResultObject());
  return error;
}

const char* EVSReference::Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) {
  if (m_target == nullptr) {
    return NoTargetText(u8"参照先のないオブジェクトに対して比較演算子を実行しようとしています。");
  }
  return m_target->Compare(context, result, code, other);
}

const char* EVSReference::GetElementReference(int32_t* index, EVSObject* key) {
  if (m_target == nullptr) {
    return NoTargetText(u8"参照先のないオブジェクトに対してメンバ変数を参照しようとしています。");
  }
  return m_target->GetElementReference(index, key);
}

EVSObject* EVSReference::GetElementAt(int32_t index) {
  return m_target != nullptr ? m_target->GetElementAt(index) : nullptr;
}

EVSObject* EVSReference::SetElementAt(int32_t index, EVSObject* value) {
  return m_target != nullptr ? m_target->SetElementAt(index, value) : nullptr;
}

const char* EVSReference::GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) {
  // Own methods come first, so they hide methods of the same name on the target and also work with
  // no target at all.
  const int32_t own = script::FindMethod(EVSMethodTable::Reference, name);
  if (own >= 0) {
    *index = own;
    return nullptr;
  }
  if (m_target == nullptr) {
    return NoTargetText(u8"参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。");
  }
  int32_t target_index = 0;
  const char* error = m_target->GetMemberFunction(context, &target_index, name);
  // Target methods are numbered after the own ones: the target's method 2 is reported as 2 +
  // kVSReferenceMethodCount, and CallMemberFunction subtracts the count again before forwarding.
  // Both places must use the same offset.
  if (error == nullptr) *index = target_index + kVSReferenceMethodCount;
  return error;
}

const char* EVSReference::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  if (index >= 0 && index < kVSReferenceMethodCount) return CallOwnMethod(context, index, arguments);
  if (m_target == nullptr) {
    return NoTargetText(u8"参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。");
  }
  return m_target->CallMemberFunction(context, index - kVSReferenceMethodCount, arguments);
}

void EVSReference::SetElementOwner() {
  if (m_owned == nullptr) return;
  m_owned->SetElementOwner();
  // Set after the owned object has dealt with its own elements; -1 again marks it as held by this
  // reference.
  m_owned->SetOwner(this, -1);
}

void EVSReference::DetachFromList(EVSContext* context) {
  EVSObjectLinkLock lock;
  // As in the destructor, references to this one are passed on while m_target is still known; the
  // Unlink below ends that.
  if (m_reference_list != nullptr) RetargetReferences(m_target);
  if (m_owned != nullptr) {
    Unlink();
    ReleaseOwnedObject(context);
  } else {
    Unlink();
  }
  m_container = nullptr;
  m_element_index = 0;
  ReleaseReferenceList();
}

void EVSReference::ReleaseReferenceLink(EVSObject* target) {
  // Walks the list iteratively: a long list must not cost stack depth.
  EVSReference* reference = this;
  while (reference != nullptr && reference->m_list_host == target) {
    // The successor is fetched before Unlink takes this reference out of the list.
    EVSReference* next = reference->m_next;
    reference->Unlink();
    reference->m_container = nullptr;
    reference->m_element_index = 0;
    reference = next;
  }
}

// ---- storage paths ----------------------------------------------------------

const char* EVSReference::ComputeStoragePath(EVSContext* context) {
  m_path.RemoveAll();
  m_storage_kind = kStorageNothing;
  // An owned value is saved together with the reference, so it needs no path, and the kind stays
  // at nothing.
  if (m_owned != nullptr) return nullptr;
  EVSObject* current = m_target;
  if (current == nullptr) {
    if (m_container == nullptr) return nullptr;
    current = m_container;
    // A pending element has no object to start from, so its index is entered by hand and the walk
    // goes on from its container.
    m_path.InsertAt(0, PathValue(m_element_index));
  }
  while (EVSObject* owner = current->GetOwner()) {
    // A hash numbers its values again only when asked.
    if (auto* hash = static_cast<EVSHash*>(owner->DynamicCast("EVSHash"))) hash->RefreshSlotIndexes();
    // The walk runs from the target upwards, so each index goes in front. For element 2 of an
    // array that is element 5 of the global root, 2 is entered first and then 5, giving [5, 2]. An
    // object owned by a reference contributes -1.
    m_path.InsertAt(0, PathValue(current->GetIndexInOwner()));
    current = owner;
  }
  // The topmost object must be one of the three storage roots. A value outside them could not be
  // found again after loading, so it is an error and the path is dropped.
  for (int32_t kind : {kStorageStack, kStorageGlobal, kStorageData}) {
    if (context != nullptr && current == context->GetStorageRoot(kind)) {
      m_storage_kind = kind;
      return nullptr;
    }
  }
  m_path.RemoveAll();
  return base::AnsiLiteral(u8"記憶クラスにないオブジェクトを参照しています。");
}

// Turns loaded paths into links. It has to run once the storage roots are filled, because a path
// may lead to an object that is loaded later than this reference.
const char* EVSReference::CommitAllReference(EVSContext* context) {
  if (m_owned != nullptr) {
    EVSObjectLinkLock lock;
    if (m_list_host != m_owned) LinkTo(m_owned);
    return m_owned->CommitAllReference(context);
  }
  const int32_t kind = m_storage_kind;
  SetReference(nullptr, context);
  if (kind == kStorageNothing) return nullptr;
  if (kind != kStorageStack && kind != kStorageGlobal && kind != kStorageData) {
    m_path.RemoveAll();
    return base::AnsiLiteral(u8"不正な記憶クラスです。");
  }
  EVSObject* current = context != nullptr ? context->GetStorageRoot(kind) : nullptr;
  EVSObject* container = nullptr;
  int32_t index = 0;
  const uint32_t count = m_path.GetCount();
  for (uint32_t i = 0; i < count && current != nullptr; ++i) {
    container = current;
    index = PathEntry(m_path, i);
    EVSObject* next = nullptr;
    // An entry of -1 on a reference means the object it owns. Asking GetElementAt instead would
    // forward the index to the target.
    if (current->m_type_code == kVSTypeReference && index == -1) {
      next = static_cast<EVSReference*>(current)->m_owned;
    } else {
      next = current->GetElementAt(index);
    }
    if (next == nullptr) {
      m_path.RemoveAll();
      // Only the last step may be missing: for [5, 2], an absent element 2 becomes pending on the
      // array, while an absent element 5 is an error.
      if (i + 1 == count) {
        SetPendingElement(container, index);
        return nullptr;
      }
      return base::AnsiLiteral(u8"参照先オブジェクトが見つかりません。");
    }
    current = next;
  }
  m_path.RemoveAll();
  if (current == nullptr) return base::AnsiLiteral(u8"参照先オブジェクトが見つかりません。");
  EVSObjectLinkLock lock;
  // The link goes to exactly the object the path names, even if that is itself a reference, so the
  // loop check SetReference would make is done here.
  if (ChainReaches(current)) return base::AnsiLiteral(u8"循環する参照は設定できません。");
  LinkTo(current);
  m_container = container;
  m_element_index = index;
  return nullptr;
}

const char* EVSReference::Save(TNLFileObject& file, EVSContext* context) {
  if (const char* error = ComputeStoragePath(context)) return error;
  bool written = script::WriteUint32(file, static_cast<uint32_t>(m_storage_kind)) &&
                 script::WriteUint32(file, m_path.GetCount());
  for (uint32_t i = 0; written && i < m_path.GetCount(); ++i) {
    // The cast keeps the bits: -1 is written as 0xFFFFFFFF and turns into -1 again in Load.
    written = script::WriteUint32(file, static_cast<uint32_t>(PathEntry(m_path, i)));
  }
  m_path.RemoveAll();
  if (!written) return base::AnsiLiteral(u8"オブジェクトの保存に失敗しました。");
  // Called for a null m_owned as well, because Load reads an object after every path.
  return context->SaveObject(file, m_owned);
}

const char* EVSReference::Load(TNLFileObject& file, EVSContext* context) {
  // Kind and count are taken as they come; CommitAllReference judges them.
  uint32_t kind = 0;
  uint32_t count = 0;
  script::ReadUint32(file, &kind);
  script::ReadUint32(file, &count);
  m_path.RemoveAll();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = 0;
    if (!script::ReadUint32(file, &entry) || m_path.Add(PathValue(static_cast<int32_t>(entry))) < 0) {
      m_path.RemoveAll();
      return base::AnsiLiteral(u8"データの読み込みに失敗しました。");
    }
  }
  m_storage_kind = static_cast<int32_t>(kind);
  // Drops whatever the reference held before the load. The path stays in m_path until
  // CommitAllReference uses it.
  SetReference(nullptr, context);
  EVSObject* owned = nullptr;
  if (const char* error = context->LoadObject(file, owned)) return error;
  if (owned != nullptr) {
    EVSObjectLinkLock lock;
    LinkTo(owned);
    m_owned = owned;
    owned->SetOwner(this, -1);
  }
  return nullptr;
}

int32_t EVSReference::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  if (m_target == nullptr) {
    buffer.Write("<null>", 6);
    return 0;
  }
  EString text("Type = ");
  text.Append(EString(m_target->GetTypeName()).GetText());
  // An owned value is printed in full. Any other target is shown by its place only, which also
  // keeps values that refer to each other from being dumped without end.
  if (m_owned != nullptr && m_owned == m_target) {
    text.Append(" : ");
    buffer.Write(text.GetText(), text.GetLength());
    m_owned->DumpObject(buffer, indentation, context);
    return 0;
  }
  if (ComputeStoragePath(context) == nullptr) {
    // Indexed by the storage kind, with no name at position 2. A real at path [5, 2] below the
    // global root prints as "Type = Real[global][5][2]"; if no path can be found, only the type is
    // printed.
    static constexpr const char* kKinds[] = {"[nothing]", "[stack]", "", "[global]", "[data]"};
    text.Append(kKinds[m_storage_kind]);
    for (uint32_t i = 0; i < m_path.GetCount(); ++i) {
      text.Append("[");
      text.Append(EString(PathEntry(m_path, i), 0).GetText());
      text.Append("]");
    }
    m_path.RemoveAll();
  }
  buffer.Write(text.GetText(), text.GetLength());
  return 0;
}

void* EVSReference::QueryInterface(const char16_t* name) {
  if (vsEqualNoCase(name, u"EVS_REFERENCE_INTERFACE")) {
    // The callbacks read this pointer from the slot directly before the interface they are given,
    // so the two members must stay next to each other in that order.
    m_interface_back = this;
    m_reference_interface.GetReferredObject = [](EVS_REFERENCE_INTERFACE* self) -> EVS_OBJECT* {
      auto* reference = reinterpret_cast<EVSReference* const*>(self)[-1];
      EVSObject* value = EVSObject::GetReferredObject(reference);
      if (value == nullptr) return nullptr;
      EVSObject::InterfaceBlock* block = value->CreateInterface();
      return block != nullptr ? &block->table : nullptr;
    };
    m_reference_interface.SetReference = [](EVS_REFERENCE_INTERFACE* self, EVS_OBJECT* target, void* context) {
      auto* reference = reinterpret_cast<EVSReference* const*>(self)[-1];
      // A null target unbinds.
      reference->SetReference(script::ValueOfTable(target),
                              script::ContextOfHandle(static_cast<EVS_NATIVE_INTERFACE*>(context)));
    };
    return &m_reference_interface;
  }
  return EVSObject::QueryInterface(name);
}

// ---- script methods ---------------------------------------------------------

EVSReference* EVSReference::MethodTarget() {
  // Script methods that rebind act on the last reference of the chain: for A -> B -> v, calling
  // SetReference on A changes B. A by-reference link stops the walk, so such a reference is
  // changed itself.
  EVSReference* reference = this;
  while (!reference->m_by_reference && reference->m_target != nullptr &&
         reference->m_target->m_type_code == kVSTypeReference) {
    reference = static_cast<EVSReference*>(reference->m_target);
  }
  return reference;
}

const char* EVSReference::CallOwnMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  switch (index) {
    case 0: {  // GetType
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      EVSObject* end = GetReferredObject(this);
      context->PushStack(context->NewString(end != nullptr ? end->GetTypeName() : u""));
      return nullptr;
    }
    case 1: {  // SetReference
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 2)) return error;
      // Without an argument the target is null, and the call just unbinds.
      EVSObject* target = arguments.GetCount() > 1 ? arguments.GetAt(1) : nullptr;
      if (!MethodTarget()->SetReference(target, context)) {
        return base::AnsiLiteral(u8"循環する参照は設定できません。");
      }
      context->PushStack(context->NewInteger(0));
      return nullptr;
    }
    case 2: {  // DetachReference
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      EVSReference* reference = MethodTarget();
      EVSObject* owned = nullptr;
      {
        EVSObjectLinkLock lock;
        owned = reference->m_owned;
        // Ownership is taken away before unlinking, so the object is not destroyed and can go onto
        // the stack. Its other references stay bound to it.
        reference->m_owned = nullptr;
        reference->Unlink();
        reference->m_container = nullptr;
        reference->m_element_index = 0;
      }
      if (owned != nullptr) owned->SetOwner(nullptr, 0);
      // If nothing was owned, only the binding is dropped and the script receives a new, empty
      // reference.
      context->PushStack(owned != nullptr ? owned : context->AllocateObject(kVSTypeReference));
      return nullptr;
    }
    case 3: {  // IsIdentity
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 2)) return error;
      EVSObject* other = arguments.GetCount() > 1 ? GetReferredObject(arguments.GetAt(1)) : nullptr;
      // Compares objects and not contents: two separate reals that both hold 1 give 0, two
      // references to the same real give -1. Null on both sides also gives -1.
      context->PushStack(context->NewInteger(GetReferredObject(this) == other ? -1 : 0));
      return nullptr;
    }
    default: {  // Duplicate
      if (const char* error = context->VerifyArgumentCount(arguments, 1, 0)) return error;
      EVSObject* end = GetReferredObject(this);
      // Copies the value at the end of the chain, so a by-reference link yields a separate value
      // here, unlike Duplicate on the reference itself.
      context->PushStack(end != nullptr ? end->Duplicate() : context->AllocateObject(kVSTypeReference));
      return nullptr;
    }
  }
}
