/*
 * Gives instances of script classes their behaviour on top of a hash of named values. Assignment,
 * operators and comparison first look for an overload function of the class; without one,
 * assignment copies member by member and the others are passed to the parent part. Element access
 * takes two steps: GetElementReference turns a name or position into a slot, and GetElementAt
 * turns that slot into the value. The parent part is a bare pointer to a value the hash owns, so
 * code that replaces or removes that value must call RefreshParentPart afterwards.
 */
#include "script/structure.h"

#include <string_view>

#include "base/ansi.h"
#include "base/stream_buffer.h"
#include "script/array.h"
#include "script/call_protocol.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/reference.h"
#include "script/string.h"

namespace {

const char* UndefinedMemberText() { return base::AnsiLiteral(u8"未定義のメンバ変数を参照しています。"); }

// Exact and case-sensitive, as member names are: "Parent" is an ordinary member, and a null name
// is no match.
bool IsParentName(const char16_t* name) { return name != nullptr && std::u16string_view(name) == u"parent"; }

// The hash table of a structure finds its value through the pointer stored
// just before it, as every typed table of a hash does.
EVSStructure* StructureOfTable(EVSHash::EVS_HASH_INTERFACE* table) {
  // Index -1 steps back by one pointer from the table's address. This works just for the table
  // inside the object; a copy of it elsewhere has no such pointer in front.
  auto* hash = reinterpret_cast<EVSHash* const*>(table)[-1];
  return static_cast<EVSStructure*>(hash->DynamicCast("EVSStructure"));
}

}  // namespace

EVSStructure::EVSStructure(const char16_t* class_name)
    : EVSHash(kVSTypeObject), m_class_name(class_name != nullptr ? class_name : u"") {}

// The parent part belongs to its member record, so the pointer is dropped here without deleting
// anything; the order list owns its name strings.
EVSStructure::~EVSStructure() {
  m_parent_part = nullptr;
  m_member_order.DeleteAll();
}

// ---- members ----------------------------------------------------------------

const char* EVSStructure::AddMember(const char16_t* name, EVSObject* value) {
  // The hash is changed first, so a failure leaves the member order untouched.
  if (!SetValue(name, value)) return base::AnsiLiteral(u8"変数の作成に失敗しました。");
  // Adding "b", "a" and "b" again gives the order b, a, b, while the hash holds two slots: a is 0
  // and b is 1. A null name is listed as empty text.
  m_member_order.Add(new EWideString(name != nullptr ? name : u""));
  // A former "parent" value was deleted by SetValue, so the old pointer must not be used again.
  if (IsParentName(name)) RefreshParentPart();
  return nullptr;
}

EVSObject* EVSStructure::SlotValue(int32_t slot) const {
  // A slot can be empty (a loaded record may hold one): no record, no value.
  const EVSStrTag* record = slot >= 0 ? GetRecord(static_cast<uint32_t>(slot)) : nullptr;
  return record != nullptr ? record->GetValue() : nullptr;
}

void EVSStructure::RefreshParentPart() {
  const int32_t slot = FindTag(u"parent");
  const EVSStrTag* record = slot >= 0 ? GetRecord(static_cast<uint32_t>(slot)) : nullptr;
  m_parent_part = record != nullptr ? record->GetValue() : nullptr;
}

EVSObject* EVSStructure::IsTypeOf(const char16_t* name) {
  // The result is the part that matches, not necessarily this object: asking an instance of C with
  // the parent part B for "B" gives the B part inside it.
  if (name != nullptr &&
      std::u16string_view(name) == std::u16string_view(m_class_name.GetText(), m_class_name.GetLength())) {
    return this;
  }
  return m_parent_part != nullptr ? m_parent_part->IsTypeOf(name) : nullptr;
}

EVSObject* EVSStructure::Duplicate() {
  auto* copy = new EVSStructure(m_class_name.GetText());
  if (copy == nullptr) return nullptr;
  // Values are copied deeply. A record without a value takes no slot in the copy, so slots of the
  // copy can differ from those here, while the order list below keeps its name.
  for (uint32_t slot = 0; slot < GetLength(); ++slot) {
    const EVSStrTag* record = GetRecord(slot);
    if (record == nullptr || record->GetValue() == nullptr) continue;
    EVSObject* value = record->GetValue()->Duplicate();
    // A value the hash did not take still belongs to this method.
    if (value != nullptr && !copy->SetValue(record->GetText(), value)) delete value;
  }
  for (uint32_t i = 0; i < m_member_order.GetCount(); ++i) {
    const EWideString* name = m_member_order.GetAt(i);
    copy->m_member_order.Add(name != nullptr ? new EWideString(*name) : nullptr);
  }
  // Points the copy at its own duplicated parent, not at the one of this object.
  copy->RefreshParentPart();
  return copy;
}

// ---- assignment and operators -------------------------------------------------

const char* EVSStructure::Move(EVSContext* context, EVSObject* source) {
  // An overload takes over the whole assignment and gets source as it came, before its type is
  // looked at.
  const int32_t overload = script::FindOverload(context, m_class_name, script::OverloadKind::Move);
  if (overload >= 0) {
    return script::CallOverload(context, overload, script::OverloadKind::Move, this, 0, source, nullptr);
  }
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return base::AnsiLiteral(u8"代入元のオブジェクトが存在しません。");
  auto* other = static_cast<EVSStructure*>(operand->DynamicCast("EVSStructure"));
  // The class names must be equal, so an instance of a derived class is refused as well.
  if (other == nullptr || other->m_class_name.Compare(m_class_name.GetText()) != 0) {
    return base::AnsiLiteral(u8"構造体への定義されていない代入操作です。");
  }
  for (uint32_t slot = 0; slot < other->GetLength(); ++slot) {
    const EVSStrTag* record = other->GetRecord(slot);
    if (record == nullptr || record->GetValue() == nullptr) continue;
    // Looked up by name, because the same member can have another rank in the other object.
    // Members that just one side has are passed over and keep their values.
    const int32_t own = FindTag(record->GetText());
    EVSObject* target = SlotValue(own);
    if (target == nullptr) continue;
    auto* reference =
        static_cast<EVSReference*>(context != nullptr ? context->AllocateObject(kVSTypeReference) : new EVSReference);
    if (reference == nullptr) return base::AnsiLiteral(u8"変数の作成に失敗しました。");
    // Move releases its source when it succeeds, as this method does at its end. The temporary
    // reference is what gets released, and the other object keeps its member. Values are assigned
    // in place, so m_parent_part stays valid.
    reference->SetReference(record->GetValue(), context);
    if (const char* error = target->Move(context, reference)) {
      // A failed Move leaves its source to the caller. Members copied before the error keep their
      // new values.
      script::ReleaseValue(context, reference);
      return error;
    }
  }
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSStructure::UnaryOperate(EVSContext* context, int32_t code) {
  const int32_t overload = script::FindOverload(context, m_class_name, script::OverloadKind::UnaryOperate);
  if (overload >= 0) {
    return script::CallOverload(context, overload, script::OverloadKind::UnaryOperate, this, code, nullptr, nullptr);
  }
  // The parent part acts as the object itself: an overload of the base class receives that part,
  // not the derived structure.
  if (m_parent_part != nullptr) return m_parent_part->UnaryOperate(context, code);
  return base::AnsiLiteral(u8"構造体への定義されていない演算操作です。");
}

const char* EVSStructure::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  const int32_t overload = script::FindOverload(context, m_class_name, script::OverloadKind::Operate);
  if (overload >= 0) {
    return script::CallOverload(context, overload, script::OverloadKind::Operate, this, code, source, nullptr);
  }
  if (m_parent_part != nullptr) return m_parent_part->Operate(context, code, source);
  return base::AnsiLiteral(u8"構造体への定義されていない演算操作です。");
}

const char* EVSStructure::Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) {
  const int32_t overload = script::FindOverload(context, m_class_name, script::OverloadKind::Compare);
  if (overload >= 0) {
    return script::CallOverload(context, overload, script::OverloadKind::Compare, this, code, other, result);
  }
  if (m_parent_part != nullptr) return m_parent_part->Compare(context, result, code, other);
  return base::AnsiLiteral(u8"構造体への定義されていない比較操作です。");
}

// ---- member access --------------------------------------------------------------

const char* EVSStructure::GetElementReference(int32_t* index, EVSObject* key) {
  // What the parent part resolves lies above this structure's own slots.
  auto from_parent = [this, index](EVSObject* parent_key, const char* missing) -> const char* {
    if (m_parent_part == nullptr) return missing;
    const char* error = m_parent_part->GetElementReference(index, parent_key);
    // With 3 members here and 2 in the parent part, slot 1 of the grandparent part becomes 1 + 2 =
    // 3 in the parent and 3 + 3 = 6 here. GetElementAt takes the same steps back: 6 - 3 = 3, then
    // 3 - 2 = 1.
    if (error == nullptr) *index += MemberCount();
    return error;
  };
  if (key != nullptr && key->GetTypeCode() == kVSTypeString) {
    const int32_t slot = FindTag(static_cast<EVSString*>(key)->GetStream().GetText());
    // An own member hides one of the same name in the parent part; a member without a value does
    // not, and the search goes on there.
    if (SlotValue(slot) != nullptr) {
      *index = slot;
      return nullptr;
    }
    return from_parent(key, UndefinedMemberText());
  }
  if (key != nullptr && key->GetTypeCode() == kVSTypeInteger) {
    // A negative position becomes a huge unsigned number and so falls beyond the own members: -1
    // turns into 4294967295.
    const auto position = static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue());
    // Integer positions run over the member order without the "parent"
    // entry, which a derived class declares first.
    const uint32_t skipped = m_parent_part != nullptr ? 1 : 0;
    const uint32_t count = m_member_order.GetCount();
    // For the order parent, x, y this gives 3 - 1 = 2 own positions: 0 is x, 1 is y, and 2 goes to
    // the parent part as its position 0. The test keeps an empty order from wrapping below zero.
    const uint32_t own = count > skipped ? count - skipped : 0;
    if (position < own) {
      const EWideString* name = m_member_order.GetAt(position + skipped);
      const int32_t slot = name != nullptr ? FindTag(name->GetText()) : -1;
      // A name can stay listed after its member was removed from the hash; such a position is an
      // error and is not passed to the parent part.
      if (SlotValue(slot) == nullptr) {
        return base::AnsiLiteral(u8"指標でポイントされる構造体メンバが不正です。");
      }
      *index = slot;
      return nullptr;
    }
    EVSInteger rest(static_cast<int64_t>(position - own));
    return from_parent(&rest, base::AnsiLiteral(u8"構造体メンバへの指標が不正です。"));
  }
  return from_parent(key, UndefinedMemberText());
}

EVSObject* EVSStructure::GetElementAt(int32_t index) {
  if (index < 0) return nullptr;
  if (index < MemberCount()) return SlotValue(index);
  return m_parent_part != nullptr ? m_parent_part->GetElementAt(index - MemberCount()) : nullptr;
}

// Slots cannot be replaced this way: neither argument is used, and the value stays the caller's.
EVSObject* EVSStructure::SetElementAt(int32_t, EVSObject*) { return nullptr; }

// ---- member functions -------------------------------------------------------------

const char* EVSStructure::GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) {
  // The index given out is the function's code address, which CallMemberFunction hands to
  // EnterScriptFunction; on an error it is left unset.
  const int32_t address = script::FindClassFunction(context, m_class_name, name);
  if (address < 0) return base::AnsiLiteral(u8"構造体の定義されていない関数を呼び出しています。");
  *index = address;
  return nullptr;
}

const char* EVSStructure::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray&) {
  return script::EnterScriptFunction(context, index);
}

// ---- storage and dump -------------------------------------------------------------

const char* EVSStructure::Save(TNLFileObject& file, EVSContext* context) {
  if (const char* error = EVSHash::Save(file, context)) return error;
  m_member_order.Write(file);
  return nullptr;
}

const char* EVSStructure::Load(TNLFileObject& file, EVSContext* context) {
  // Cleared before the hash reads its records, so that an early return on failure leaves null
  // instead of a pointer to a value that may be gone.
  m_parent_part = nullptr;
  if (const char* error = EVSHash::Load(file, context)) return error;
  m_member_order.DeleteAll();
  m_member_order.Read(file);
  RefreshParentPart();
  return nullptr;
}

int32_t EVSStructure::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"要素数 = "));
  script::WriteDecimal(buffer, m_member_order.GetCount());
  buffer.Write("\r\n", 2);
  for (uint32_t i = 0; i < m_member_order.GetCount(); ++i) {
    const EWideString* name = m_member_order.GetAt(i);
    const char16_t* text = name != nullptr ? name->GetText() : u"";
    const int32_t slot = FindTag(text);
    for (int32_t level = 0; level < indentation; ++level) buffer.Write("\t", 1);
    buffer.Write("\t[", 2);
    // The number is the slot, not the position in the order; a listed name without a member shows
    // a negative one.
    script::WriteDecimal(buffer, slot);
    buffer.Write("] \"", 3);
    script::WriteWide(buffer, text);
    buffer.Write("\" : ", 4);
    EVSObject* value = SlotValue(slot);
    if (value != nullptr) {
      script::WriteWide(buffer, value->GetTypeName());
      buffer.Write(" : ", 3);
      if (const int32_t result = value->DumpObject(buffer, indentation + 1, context)) return result;
    } else {
      script::WriteNarrow(buffer, "<nothing>");
    }
    if (i + 1 < m_member_order.GetCount()) buffer.Write("\r\n", 2);
  }
  return 0;
}

void* EVSStructure::QueryInterface(const char16_t* name) {
  void* table = EVSHash::QueryInterface(name);
  if (table == nullptr || name == nullptr || std::u16string_view(name) != u"EVS_HASH_INTERFACE") return table;
  // A plug-in that removes the member "parent" through the hash's table
  // must not leave the parent part pointing at the deleted value.
  auto* hash_table = static_cast<EVS_HASH_INTERFACE*>(table);
  hash_table->Remove = [](EVS_HASH_INTERFACE* self, const char16_t* tag) {
    EVSStructure* structure = StructureOfTable(self);
    // The member order is not touched, so the removed name still takes up its integer position.
    structure->RemoveTag(tag);
    structure->RefreshParentPart();
  };
  hash_table->RemoveAll = [](EVS_HASH_INTERFACE* self) {
    EVSStructure* structure = StructureOfTable(self);
    structure->RemoveAll();
    structure->RefreshParentPart();
  };
  return table;
}

const char* script::AddStructureMember(EVSObject* this_object, const char16_t* name, EVSObject* value) {
  auto* structure =
      this_object != nullptr ? static_cast<EVSStructure*>(this_object->DynamicCast("EVSStructure")) : nullptr;
  if (structure == nullptr) return base::AnsiLiteral(u8"this オブジェクトが見つかりません。");
  return structure->AddMember(name, value);
}
