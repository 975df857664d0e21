#include "script/value_stack.h"

#include <algorithm>
#include <string_view>

#include "base/ansi.h"
#include "base/stream_buffer.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/string.h"
#include "script/value_record.h"

EVSStack::~EVSStack() {
  m_namespaces.DeleteAll();
  DeleteAllElements();
}

// ---- operations of the virtual machine ------------------------------------

namespace {

// Whether two texts read up to their terminators are the same, in one pass.
bool SameUnits(const char16_t* units, const char16_t* name) {
  while (*units != 0 && *units == *name) {
    ++units;
    ++name;
  }
  return *units == *name;
}

// Whether a name kept for reuse has the text of name (a null text reads as
// the empty one).
bool SameText(const EWideString& kept, const char16_t* name) {
  return SameUnits(kept.GetText() != nullptr ? kept.GetText() : u"", name);
}

// How many left namespaces a stack keeps for reuse.
constexpr uint32_t kSpareNamespaces = 8;
// How many names a shared table holds at most, and how many tables a stack
// shares: namespaces that name more slots, or come after, keep their own.
constexpr uint32_t kSharedNames = 32;
constexpr size_t kSharedTables = 2048;

// Adds a copy of each of from's names to to, in their order: the adds that
// built from.
void AddCopies(const EVSStrTagArray& from, EVSStrTagArray& to) {
  for (uint32_t i = 0; i < from.GetCount(); ++i) {
    const EWideString* tag = from.GetAt(i);
    to.Add(tag != nullptr ? new EWideString(tag->GetText() != nullptr ? tag->GetText() : u"") : nullptr);
  }
}

}  // namespace

EVSStack::ENameTable* EVSStack::MakeEmptyNameTable() {
  m_name_tables.push_back(std::make_unique<ENameTable>());
  m_empty_names = m_name_tables.back().get();
  return m_empty_names;
}

const char* EVSStack::PushNamespace(const char16_t* name) {
  ENamespace* space = nullptr;
  if (const uint32_t spare = m_spare_namespaces.GetCount(); spare != 0) {
    space = m_spare_namespaces.TakeAt(spare - 1);
    m_spare_namespaces.RemoveAt(spare - 1);
  } else {
    space = new ENamespace;
    space->m_shared = EmptyNameTable();
  }
  space->flags = 0;
  // A reused namespace mostly serves the same function again.
  const char16_t* text = name != nullptr ? name : u"";
  if (!SameText(space->name, text)) space->name = text;
  space->base = static_cast<int32_t>(GetLength());
  space->namedEnd = 0;
  space->tryHandler = 0;
  if (m_namespaces.Add(space) < 0) {
    delete space;
    return script::NotAvailableText();
  }
  return nullptr;
}

void EVSStack::Recycle(ENamespace* space) {
  // A namespace on a shared table has nothing of its own to clear (and an
  // empty table's clearing would allocate).
  if (space->m_shared == nullptr) space->m_own.Clear();
  space->m_shared = EmptyNameTable();
  if (m_spare_namespaces.GetCount() >= kSpareNamespaces || m_spare_namespaces.Add(space) < 0) delete space;
}

EVSStack::ENameTable* EVSStack::FindLonger(ENameTable* table, const char16_t* name) {
  const auto takes = [name](const ENameTable* longer) {
    return longer->named == (name != nullptr) && (name == nullptr || SameUnits(longer->lastText, name));
  };
  if (table->recent != nullptr && takes(table->recent)) return table->recent;
  for (ENameTable* longer : table->longer) {
    if (takes(longer)) {
      table->recent = longer;
      return longer;
    }
  }
  return nullptr;
}

void EVSStack::AddName(ENamespace* space, const char16_t* name) {
  if (ENameTable* table = space->m_shared) {
    if (ENameTable* longer = FindLonger(table, name)) {
      space->m_shared = longer;
      return;
    }
    const uint32_t count = table->names.GetCount();
    if (count < kSharedNames && m_name_tables.size() < kSharedTables) {
      // The same adds as the namespace's own table would have had, so the
      // sorted order (and which of equal names a search meets) is the same.
      auto made = std::make_unique<ENameTable>();
      AddCopies(table->names, made->names);
      made->names.Add(name != nullptr ? new EWideString(name) : nullptr);
      if (made->names.GetCount() == count + 1) {
        made->named = name != nullptr;
        if (const EWideString* last = made->names.GetAt(count); last != nullptr && last->GetText() != nullptr) {
          made->lastText = last->GetText();
        }
        made->thisPosition = made->names.Find(u"this", 4);
        table->longer.push_back(made.get());
        space->m_shared = made.get();
        m_name_tables.push_back(std::move(made));
        return;
      }
    }
    // From here on the namespace's own table, beginning with the names so far.
    space->m_shared = nullptr;
    AddCopies(table->names, space->m_own);
  }
  space->m_own.Add(name != nullptr ? new EWideString(name) : nullptr);
}

const char* EVSStack::AddNamedVariable(const char16_t* name, EVSObject* value) {
  ENamespace* top = GetTopNamespace();
  if (top == nullptr) return base::AnsiLiteral(u8"スタック上に名前空間が存在しません。");
  const char16_t* text = name != nullptr ? name : u"";
  // A name right after the names of a shared table: the table AddName
  // would find, without its other steps.
  if (ENameTable* table = top->m_shared;
      table != nullptr &&
      top->base + static_cast<int32_t>(table->names.GetCount()) == static_cast<int32_t>(GetLength())) {
    ENameTable* recent = table->recent;
    if (ENameTable* found = recent != nullptr && recent->named && SameUnits(recent->lastText, text)
                                ? recent
                                : FindLonger(table, text)) {
      Push(value);
      top->m_shared = found;
      top->namedEnd = static_cast<int32_t>(GetLength()) - top->base;
      return nullptr;
    }
  }
  // Unnamed slots pushed since keep their positions in the name list.
  while (top->base + static_cast<int32_t>(top->GetCount()) < static_cast<int32_t>(GetLength())) AddName(top, nullptr);
  Push(value);
  AddName(top, text);
  top->namedEnd = static_cast<int32_t>(GetLength()) - top->base;
  return nullptr;
}

void EVSStack::CutTo(uint32_t end, EVSContext* context) {
  for (uint32_t i = GetLength(); i > end; --i) {
    if (EVSObject* value = GetAt(i - 1)) value->DetachFromList(context);
  }
  while (GetLength() > end) {
    // The last slot is taken out, then its value goes: numbers (nothing
    // refers to them any more) back to the pool, anything else deleted.
    const uint32_t last = GetLength() - 1;
    EVSObject* value = m_elements.TakeAt(last);
    m_elements.RemoveAt(last);
    if (value == nullptr) continue;
    const int32_t code = value->GetTypeCode();
    if (context != nullptr && (code == kVSTypeInteger || code == kVSTypeReal)) {
      value->SetOwner(nullptr, 0);
      context->ReleaseObject(value);
    } else {
      delete value;
    }
  }
}

const char* EVSStack::PopNamespace(EWideString& name, EVSContext* context) {
  return PopNamespace(context, &name);
}

const char* EVSStack::PopNamespace(EVSContext* context, EWideString* name) {
  ENamespace* top = GetTopNamespace();
  if (top == nullptr) return base::AnsiLiteral(u8"解放する名前空間が存在しません。");
  m_namespaces.RemoveAt(m_namespaces.GetCount() - 1);
  CutTo(top->base < 0 ? 0u : static_cast<uint32_t>(top->base), context);
  if (name != nullptr) *name = top->name;
  Recycle(top);
  return nullptr;
}

const char* EVSStack::ClearNamespaceValues(EVSContext* context) {
  ENamespace* top = GetTopNamespace();
  if (top == nullptr) return base::AnsiLiteral(u8"名前空間が存在しません。");
  const int64_t end = static_cast<int64_t>(top->base) + top->namedEnd;
  if (end >= 0 && end < GetLength()) CutTo(static_cast<uint32_t>(end), context);
  return nullptr;
}

void EVSStack::ClearAll() {
  DeleteAllElements();
  m_namespaces.DeleteAll();
}

// ---- virtual operations -----------------------------------------------------

const char* EVSStack::Move(EVSContext*, EVSObject*) { return base::AnsiLiteral(u8"定義されていない代入操作です。"); }
const char* EVSStack::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない単項演算子です。");
}
const char* EVSStack::Operate(EVSContext*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない演算操作です。");
}
const char* EVSStack::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない比較操作です。");
}
const char* EVSStack::GetMemberFunction(EVSContext*, int32_t*, const char16_t*) {
  return base::AnsiLiteral(u8"定義されていない関数の呼び出しです。");
}
const char* EVSStack::CallMemberFunction(EVSContext*, int32_t, EVSArgumentArray&) {
  return base::AnsiLiteral(u8"定義されていない関数の呼び出しです。");
}

const char* EVSStack::GetElementReference(int32_t* index, EVSObject* key) {
  if (key != nullptr && key->GetTypeCode() == kVSTypeInteger) {
    const uint32_t bottom = FrameBottom();
    const auto number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue()));
    const ENamespace* space = m_namespaces.GetAt(bottom);
    *index = space != nullptr ? number + space->base : number;
    return nullptr;
  }
  if (key == nullptr || key->GetTypeCode() != kVSTypeString) {
    return base::AnsiLiteral(u8"スタックに対する不正な型の指標が指定されました。");
  }
  return FindVariable(index, static_cast<EVSString*>(key)->GetStream().GetText());
}

const char* EVSStack::FindVariable(int32_t* index, const char16_t* name) const {
  const uint32_t bottom = FrameBottom();
  for (uint32_t i = m_namespaces.GetCount(); i > bottom; --i) {
    const ENamespace* space = m_namespaces.GetAt(i - 1);
    if (space == nullptr) return base::AnsiLiteral(u8"スタックに名前空間が存在しません。");
    const int32_t position = space->Find(name);
    if (position >= 0) {
      *index = position + space->base;
      return nullptr;
    }
  }
  return base::AnsiLiteral(u8"スタック上に変数が見つかりませんでした。");
}

int32_t EVSStack::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"要素数 = "));
  script::WriteDecimal(buffer, GetLength());
  buffer.Write("\r\n", 2);
  uint32_t next_namespace = 0;
  const ENamespace* current = nullptr;
  for (uint32_t i = 0; i < GetLength(); ++i) {
    while (next_namespace < m_namespaces.GetCount()) {
      const ENamespace* space = m_namespaces.GetAt(next_namespace);
      if (next_namespace != 0 && (space == nullptr || space->base > static_cast<int32_t>(i))) break;
      ++next_namespace;
      if (space == nullptr) continue;
      script::WriteNarrow(buffer, base::AnsiLiteral(u8"名前空間 : "));
      script::WriteWide(buffer, space->name.GetText(), static_cast<int32_t>(space->name.GetLength()));
      buffer.Write("\r\n", 2);
      current = space;
    }
    const EWideString* name = nullptr;
    if (current != nullptr && static_cast<int64_t>(i) >= current->base) {
      name = current->GetAt(i - static_cast<uint32_t>(current->base));
    }
    DumpNamedSlot(buffer, indentation, i, name, context);
  }
  return 0;
}

// ---- saving -----------------------------------------------------------------

namespace {

const char* StackLoadFailedText() { return base::AnsiLiteral(u8"スタックの読み込みに失敗しました。"); }

}  // namespace

const char* EVSStack::Save(TNLFileObject& file, EVSContext* context) {
  if (const char* error = EVSArray::Save(file, context)) return error;
  const char* failed = base::AnsiLiteral(u8"オブジェクトの保存に失敗しました。");
  uint32_t count = 0;
  for (uint32_t i = 0; i < m_namespaces.GetCount(); ++i) count += m_namespaces.GetAt(i) != nullptr ? 1 : 0;
  if (!script::WriteUint32(file, count)) return failed;
  for (uint32_t i = 0; i < m_namespaces.GetCount(); ++i) {
    const ENamespace* space = m_namespaces.GetAt(i);
    if (space == nullptr) continue;
    if (!script::WriteUint32(file, space->flags) ||
        !script::WriteWideText(file, space->name.GetText(), space->name.GetLength()) ||
        !script::WriteUint32(file, static_cast<uint32_t>(space->base)) ||
        !script::WriteUint32(file, static_cast<uint32_t>(space->namedEnd)) ||
        !script::WriteUint32(file, static_cast<uint32_t>(space->tryHandler))) {
      return failed;
    }
    space->GetNames().Write(file);
  }
  return nullptr;
}

const char* EVSStack::Load(TNLFileObject& file, EVSContext* context) {
  m_namespaces.DeleteAll();
  if (const char* error = EVSArray::Load(file, context)) return error;
  uint32_t count = 0;
  if (!script::ReadUint32(file, &count)) return StackLoadFailedText();
  const auto slots = static_cast<int64_t>(GetLength());
  int64_t previous_base = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t flags = 0;
    uint32_t name_length = 0;
    // A namespace whose name cannot begin ends the stack there, keeping the
    // namespaces read before it.
    if (!script::ReadUint32(file, &flags) || !script::ReadUint32(file, &name_length)) return nullptr;
    std::u16string name;
    uint32_t base = 0;
    uint32_t named_end = 0;
    uint32_t try_handler = 0;
    if (!script::ReadUnits(file, name_length, &name) || !script::ReadUint32(file, &base) ||
        !script::ReadUint32(file, &named_end) || !script::ReadUint32(file, &try_handler)) {
      return StackLoadFailedText();
    }
    // The namespaces must lie over the values read, in order: the stack
    // operations index the values by them.
    const auto first = static_cast<int64_t>(static_cast<int32_t>(base));
    const auto named = static_cast<int64_t>(static_cast<int32_t>(named_end));
    if (first < previous_base || first > slots || named < 0 || first + named > slots) return StackLoadFailedText();
    previous_base = first;
    auto* space = new ENamespace;
    if (space == nullptr) return StackLoadFailedText();
    space->flags = flags;
    space->name = EWideString(name.data(), static_cast<int32_t>(name.size()));
    space->base = static_cast<int32_t>(first);
    space->namedEnd = static_cast<int32_t>(named);
    space->tryHandler = static_cast<int32_t>(try_handler);
    space->m_own.Read(file);
    if (m_namespaces.Add(space) < 0) {
      delete space;
      return StackLoadFailedText();
    }
  }
  return nullptr;
}
