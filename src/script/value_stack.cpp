#include "script/value_stack.h"

#include "base/ansi.h"
#include "base/stream_buffer.h"
#include "script/integer.h"
#include "script/string.h"

EVSStack::~EVSStack() {
  m_namespaces.DeleteAll();
  DeleteAllElements();
}

// ---- operations of the virtual machine ------------------------------------

void EVSStack::Push(EVSObject* value) {
  if (Append(value) < 0) delete value;  // out of memory: the value cannot be kept
}

EVSObject* EVSStack::Pop() {
  if (GetLength() == 0) return nullptr;
  if (const ENamespace* top = GetTopNamespace()) {
    if (top->base >= static_cast<int32_t>(GetLength())) return nullptr;
  }
  return DetachElement(GetLength() - 1);
}

const char* EVSStack::PushNamespace(const char16_t* name) {
  auto* space = new ENamespace;
  space->name = name != nullptr ? name : u"";
  space->base = static_cast<int32_t>(GetLength());
  if (m_namespaces.Add(space) < 0) {
    delete space;
    return script::NotAvailableText();
  }
  return nullptr;
}

const char* EVSStack::AddNamedVariable(const char16_t* name, EVSObject* value) {
  ENamespace* top = GetTopNamespace();
  if (top == nullptr) return base::AnsiLiteral(u8"スタック上に名前空間が存在しません。");
  // Unnamed slots pushed since keep their positions in the name list.
  while (top->base + static_cast<int32_t>(top->GetCount()) < static_cast<int32_t>(GetLength())) top->Add(nullptr);
  Push(value);
  top->Add(new EWideString(name != nullptr ? name : u""));
  top->namedEnd = static_cast<int32_t>(GetLength()) - top->base;
  return nullptr;
}

void EVSStack::CutTo(uint32_t end, EVSContext* context) {
  for (uint32_t i = GetLength(); i > end; --i) {
    if (EVSObject* value = GetAt(i - 1)) value->DetachFromList(context);
  }
  while (GetLength() > end) DeleteElements(GetLength() - 1, 1);
}

const char* EVSStack::PopNamespace(EWideString& name, EVSContext* context) {
  ENamespace* top = GetTopNamespace();
  if (top == nullptr) return base::AnsiLiteral(u8"解放する名前空間が存在しません。");
  m_namespaces.RemoveAt(m_namespaces.GetCount() - 1);
  CutTo(top->base < 0 ? 0u : static_cast<uint32_t>(top->base), context);
  name = top->name;
  delete top;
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

uint32_t EVSStack::FrameBottom() const {
  const uint32_t count = m_namespaces.GetCount();
  // The innermost namespace's own call flag does not end its frame.
  for (uint32_t i = count >= 2 ? count - 1 : 0; i > 0; --i) {
    const ENamespace* space = m_namespaces.GetAt(i - 1);
    if (space != nullptr && (space->flags & kCallBoundary) != 0) return i;
  }
  return 0;
}

const char* EVSStack::GetElementReference(int32_t* index, EVSObject* key) {
  const uint32_t bottom = FrameBottom();
  if (key != nullptr && key->GetTypeCode() == kVSTypeInteger) {
    const auto number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue()));
    const ENamespace* space = m_namespaces.GetAt(bottom);
    *index = space != nullptr ? number + space->base : number;
    return nullptr;
  }
  if (key == nullptr || key->GetTypeCode() != kVSTypeString) {
    return base::AnsiLiteral(u8"スタックに対する不正な型の指標が指定されました。");
  }
  const EWideString name(static_cast<EVSString*>(key)->GetStream().GetText());
  for (uint32_t i = m_namespaces.GetCount(); i > bottom; --i) {
    const ENamespace* space = m_namespaces.GetAt(i - 1);
    if (space == nullptr) return base::AnsiLiteral(u8"スタックに名前空間が存在しません。");
    const int32_t position = space->Find(name.GetText());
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
