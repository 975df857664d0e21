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

// Whether a name kept for reuse has the text of name, both read up to their
// terminators (a null text reads as the empty one), in one pass.
bool SameText(const EWideString& kept, const char16_t* name) {
  const char16_t* units = kept.GetText() != nullptr ? kept.GetText() : u"";
  while (*units != 0 && *units == *name) {
    ++units;
    ++name;
  }
  return *units == *name;
}

// How many left namespaces a stack keeps for reuse.
constexpr uint32_t kSpareNamespaces = 8;
// And how many variable names each of them keeps.
constexpr uint32_t kSpareNamesPerNamespace = 32;

}  // namespace

const char* EVSStack::PushNamespace(const char16_t* name) {
  ENamespace* space = nullptr;
  if (const uint32_t spare = m_spare_namespaces.GetCount(); spare != 0) {
    space = m_spare_namespaces.TakeAt(spare - 1);
    m_spare_namespaces.RemoveAt(spare - 1);
  } else {
    space = new ENamespace;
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
  // The names are kept for the next entry, a limited number of them. The
  // spare list keeps its room: it is filled again right below.
  while (const uint32_t left = space->spareNames.GetCount()) {
    EWideString* tag = space->spareNames.TakeAt(left - 1);
    space->spareNames.RemoveAt(left - 1);
    delete tag;
  }
  for (uint32_t i = std::min(space->GetCount(), kSpareNamesPerNamespace); i > 0; --i) {
    EWideString* tag = space->TakeAt(i - 1);
    if (tag != nullptr && space->spareNames.Add(tag) < 0) {
      delete tag;
      break;
    }
  }
  space->Clear();
  if (m_spare_namespaces.GetCount() >= kSpareNamespaces || m_spare_namespaces.Add(space) < 0) delete space;
}

const char* EVSStack::AddNamedVariable(const char16_t* name, EVSObject* value) {
  ENamespace* top = GetTopNamespace();
  if (top == nullptr) return base::AnsiLiteral(u8"スタック上に名前空間が存在しません。");
  // Unnamed slots pushed since keep their positions in the name list.
  while (top->base + static_cast<int32_t>(top->GetCount()) < static_cast<int32_t>(GetLength())) top->Add(nullptr);
  Push(value);
  const char16_t* text = name != nullptr ? name : u"";
  EWideString* tag = nullptr;
  if (const uint32_t spare = top->spareNames.GetCount(); spare != 0) {
    tag = top->spareNames.TakeAt(spare - 1);
    top->spareNames.RemoveAt(spare - 1);
    if (tag != nullptr && !SameText(*tag, text)) {
      delete tag;
      tag = nullptr;
    }
  }
  top->Add(tag != nullptr ? tag : new EWideString(text));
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
    space->Write(file);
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
    space->Read(file);
    if (m_namespaces.Add(space) < 0) {
      delete space;
      return StackLoadFailedText();
    }
  }
  return nullptr;
}
