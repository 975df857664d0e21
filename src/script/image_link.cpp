// Building an image's code, and linking unit images into a program image.
#include "script/image.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "script/string.h"

namespace {

// The first operand of a constant-string reference; its number follows.
constexpr uint32_t kConstStringMarker = 0x80000000;

const char* InternalErrorText() { return base::AnsiLiteral(u8"内部エラーが発生しました。"); }
const char* BadVariablePointerText() { return base::AnsiLiteral(u8"不正な変数ポインタがあります"); }
const char* BadConstStringText() { return base::AnsiLiteral(u8"不正な固定文字列参照があります。"); }

// The narrow form of a name for the messages.
EString Narrow(const char16_t* name) { return EString(name != nullptr ? name : u"", -1); }

// Merges the values of a unit's global space into the program's by name.
const char* MergeDefinitions(EVSGlobal& into, EVSGlobal& from, bool replace, EString& message) {
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const EWideString* name = from.GetNames().GetAt(i);
    EVSObject* value = from.GetAt(i);
    if (name == nullptr || value == nullptr) return base::AnsiLiteral(u8"不正な大域変数を発見しました。");
    const int32_t existing = into.GetNames().Find(name->GetText());
    if (existing >= 0 && !replace) {
      message = EString(base::AnsiLiteral(u8"変数 '")) + Narrow(name->GetText()) +
                base::AnsiLiteral(u8"' が異なるモジュールで二重に定義されています。");
      return message.GetText();
    }
    EVSObject* copy = value->Duplicate();
    if (copy == nullptr) return InternalErrorText();
    if (existing >= 0) {
      if (into.SetElementAt(existing, copy) == nullptr) {
        delete copy;
        return InternalErrorText();
      }
    } else {
      into.AddGlobal(name->GetText(), copy);
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Code building

void EVSExecutionImage::TakeCodeView() { m_code = m_code_buffer.GetRange(0, m_code_length); }

uint64_t EVSExecutionImage::DrawCodeStamp() {
  // One counter for every image: a stamp is never handed out twice.
  static std::atomic<uint64_t> next_stamp{1};
  const uint64_t fresh = next_stamp.fetch_add(1, std::memory_order_relaxed);
  uint64_t expected = 0;
  // Another thread may have drawn one meanwhile: the first one stays.
  if (m_code_stamp.compare_exchange_strong(expected, fresh, std::memory_order_relaxed)) return fresh;
  return expected;
}

uint8_t* EVSExecutionImage::CodeAt(uint32_t offset) {
  TouchCode();
  GetCode();
  return m_code != nullptr ? m_code + offset : nullptr;
}

bool EVSExecutionImage::WriteString(const EWideString& text) {
  uint8_t head[4];
  base::StoreUint32LE(head, text.GetLength());
  std::vector<uint8_t> units(size_t{text.GetLength()} * 2);
  for (uint32_t i = 0; i < text.GetLength(); ++i) base::StoreUint16LE(units.data() + 2 * i, text.GetAt(i));
  return WriteCode(head, 4) && WriteCode(units.data(), static_cast<uint32_t>(units.size()));
}

bool EVSExecutionImage::WriteConstString(const char16_t* text) {
  uint8_t bytes[4];
  base::StoreUint32LE(bytes, kConstStringMarker);
  if (!WriteCode(bytes, 4)) return false;
  const int32_t number = FindOrAddConstString(text);
  if (number < 0) return false;
  EVSOffsetList* list = OffsetListAt(m_const_string_references, static_cast<uint32_t>(number));
  if (list == nullptr || !list->AddOffset(m_code_buffer.GetLength())) return false;
  base::StoreUint32LE(bytes, static_cast<uint32_t>(number));
  return WriteCode(bytes, 4);
}

void EVSExecutionImage::CommitCode() {
  TouchCode();
  m_code_length = m_code_buffer.GetLength();
  m_code = m_code_length != 0 ? m_code_buffer.GetBuffer(0).pointer : nullptr;
}

int32_t EVSExecutionImage::FindOrAddConstString(const char16_t* text) {
  TouchCode();
  if (text == nullptr) text = u"";
  // A table whose strings do not pair with its texts one to one (an image
  // read from a file can hold such) takes each new text at its sorted place
  // at once, the string at the same position.
  if (m_const_strings.GetCount() != m_const_string_references.GetCount()) {
    const int32_t found = m_const_string_references.FindKey(text);
    if (found >= 0) return found;
    auto* list = new EVSOffsetList;
    if (list == nullptr) return -1;
    const int32_t position = m_const_string_references.SetAt(text, list);
    if (position < 0) {
      delete list;
      return -1;
    }
    auto* string = new EVSString(text);
    if (string == nullptr || !m_const_strings.InsertAt(static_cast<uint32_t>(position), string)) {
      delete string;
      m_const_string_references.DeleteAt(static_cast<uint32_t>(position));
      return -1;
    }
    return position;
  }
  if (!m_const_string_positions_complete) {
    SortConstStrings();
    m_const_string_positions.clear();
    for (uint32_t i = 0; i < m_const_string_references.GetCount(); ++i) {
      const ETagRecord* record = m_const_string_references.GetAt(i);
      m_const_string_positions.insert_or_assign(std::u16string(record->GetText(), record->GetLength()), i);
    }
    m_const_string_positions_complete = true;
  }
  const std::u16string_view key(text);
  if (auto remembered = m_const_string_positions.find(key); remembered != m_const_string_positions.end()) {
    return static_cast<int32_t>(remembered->second);
  }
  // A new text goes at the end; the number written for it now is rewritten
  // by ResolveReferences once the table is sorted.
  const uint32_t position = m_const_string_references.GetCount();
  auto* record = new ETagRecord(text, nullptr);
  if (record == nullptr || record->GetData() == nullptr || m_const_string_references.Add(record) < 0) {
    delete record;
    return -1;
  }
  auto* string = new EVSString(text);
  auto* list = new EVSOffsetList;
  if (string == nullptr || list == nullptr || m_const_strings.Add(string) < 0) {
    delete string;
    delete list;
    m_const_string_references.DeleteAt(position);
    return -1;
  }
  record->SetObject(list);
  m_const_string_positions.emplace(key, position);
  if (m_unsorted_const_strings == kNoUnsortedConstStrings) m_unsorted_const_strings = position;
  return static_cast<int32_t>(position);
}

void EVSExecutionImage::MergeUnsortedConstStrings() const {
  const uint32_t from = m_unsorted_const_strings;
  m_unsorted_const_strings = kNoUnsortedConstStrings;
  const uint32_t count = m_const_string_references.GetCount();
  if (from >= count) return;
  struct Entry {
    ETagRecord* record;
    EVSString* string;
    std::u16string_view text;
    // The first four units, the first in the top bits, a shorter text
    // padded with zeros: heads that differ order as their texts do (a
    // text with a unit 0 among its first four still ties only when the
    // full comparison decides).
    uint64_t head;
  };
  // The records' own order (units compared unsigned, a prefix first), on
  // texts without a zero unit; most pairs differ in their heads.
  auto before = [](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    return a.text < b.text;
  };
  std::vector<Entry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    ETagRecord* record = m_const_string_references.TakeAt(i);
    const std::u16string_view text(record->GetText(), record->GetLength());
    uint64_t head = 0;
    for (size_t unit = 0; unit < 4; ++unit) head = head << 16 | (unit < text.size() ? text[unit] : 0u);
    entries[i] = {record, m_const_strings.TakeAt(i), text, head};
  }
  std::sort(entries.begin() + from, entries.end(), before);
  std::inplace_merge(entries.begin(), entries.begin() + from, entries.end(), before);
  const bool remembered = !m_const_string_positions.empty();
  for (uint32_t i = 0; i < count; ++i) {
    m_const_string_references.EObjArray<ETagRecord>::SetAt(i, entries[i].record);
    m_const_strings.SetAt(i, entries[i].string);
    if (remembered) {
      auto position = m_const_string_positions.find(entries[i].text);
      if (position != m_const_string_positions.end()) position->second = i;
    }
  }
}

void EVSExecutionImage::ForgetConstStringPositions() {
  SortConstStrings();
  decltype(m_const_string_positions)().swap(m_const_string_positions);
  m_const_string_positions_complete = m_const_string_references.GetCount() == 0;
}

EVSOffsetList* EVSExecutionImage::FindOrAddOffsetList(ETagRecordArray& table, const char16_t* name) {
  const int32_t found = table.FindKey(name);
  if (found >= 0) {
    ETagRecord* record = table.GetAt(static_cast<uint32_t>(found));
    if (record->GetObject() == nullptr) record->SetObject(new EVSOffsetList);
    return static_cast<EVSOffsetList*>(record->GetObject());
  }
  auto* list = new EVSOffsetList;
  if (list == nullptr) return nullptr;
  if (table.SetAt(name, list) < 0) {
    delete list;
    return nullptr;
  }
  return list;
}

const char* EVSExecutionImage::AddFunction(const char16_t* name, uint32_t address) {
  TouchCode();
  auto* block = new EVSFunctionAddress(address);
  const int32_t index = block != nullptr ? m_functions.SetIfEmpty(name, block) : -1;
  if (index == ETagRecordArray::kTaken) {
    delete block;
    return base::AnsiLiteral(u8"既に定義されている関数を追加しようとしました。");
  }
  if (index < 0) {
    delete block;
    return Fail(InternalErrorText());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Linking and resolution

const char* EVSExecutionImage::Link(EVSExecutionImage& unit, uint32_t flags) {
  // The unit's code is copied from its own buffer, which must not be this
  // one's.
  if (&unit == this) return Fail(InternalErrorText());
  TouchCode();
  const bool replace = (flags & kLinkReplaceDefinitions) != 0;
  // The unit's code lands after every byte of this buffer.
  const uint32_t base_offset = m_code_buffer.GetLength();
  const uint32_t global_count = m_global_definitions.GetLength();
  const uint32_t data_count = m_data_objects.GetLength();
  EString message;

  if (const char* error = MergeDefinitions(m_global_definitions, unit.m_global_definitions, replace, message)) {
    return Fail(error);
  }
  if (const char* error = MergeDefinitions(m_data_objects, unit.m_data_objects, replace, message)) {
    return Fail(error);
  }

  const uint8_t* unit_code = unit.GetCode();
  const uint32_t unit_length = unit.GetCodeLength();
  if (unit_length != 0 && (unit_code == nullptr || !WriteCode(unit_code, unit_length))) {
    return Fail(InternalErrorText());
  }
  CommitCode();
  if (m_code_length != 0 && GetCode() == nullptr) return Fail(InternalErrorText());

  if (replace) {
    m_unit_entry_points.RemoveAll();
    m_second_entry_list.RemoveAll();
  }
  for (auto [into, from] : {std::pair{&m_unit_entry_points, &unit.m_unit_entry_points},
                            std::pair{&m_second_entry_list, &unit.m_second_entry_list}}) {
    for (uint32_t i = 0; i < from->GetCount(); ++i) {
      if (!into->AddOffset(from->GetOffset(i) + base_offset)) return Fail(InternalErrorText());
    }
  }

  for (uint32_t i = 0; i < unit.m_functions.GetCount(); ++i) {
    const ETagRecord* record = unit.m_functions.GetAt(i);
    const char16_t* name = record->GetText();
    auto* unit_block = static_cast<EVSFunctionAddress*>(record->GetObject());
    const int32_t existing = m_functions.FindKey(name);
    if (unit_block == nullptr) {
      // A declaration without a body adds only its name.
      if (existing < 0 && m_functions.SetAt(name, nullptr) < 0) return Fail(InternalErrorText());
      continue;
    }
    if ((flags & kLinkReplaceFunctions) == 0 && existing >= 0 &&
        m_functions.GetObjectAt(static_cast<uint32_t>(existing)) != nullptr) {
      return Fail(EString(base::AnsiLiteral(u8"関数 '")) + Narrow(name) +
                  base::AnsiLiteral(u8"' が異なるモジュールで二重に定義されています。"));
    }
    const uint64_t address = uint64_t{unit_block->address} + base_offset;
    if (address >= m_code_length) {
      return Fail(Narrow(name) + base::AnsiLiteral(u8" : 不正な関数アドレスが指定されています。"));
    }
    auto* block = new EVSFunctionAddress(static_cast<uint32_t>(address));
    if (block == nullptr || m_functions.SetAt(name, block) < 0) {
      delete block;
      return Fail(InternalErrorText());
    }
  }

  struct ResolvedMerge {
    EVSOffsetList& into;
    const EVSOffsetList& from;
    uint32_t shift;
    EVSGlobal& own_space;
    EVSGlobal& unit_space;
  };
  for (const ResolvedMerge& merge :
       {ResolvedMerge{m_resolved_globals, unit.m_resolved_globals, global_count, m_run_time_globals,
                      unit.m_run_time_globals},
        ResolvedMerge{m_resolved_data, unit.m_resolved_data, data_count, m_data_objects, unit.m_data_objects}}) {
    for (uint32_t i = 0; i < merge.from.GetCount(); ++i) {
      const uint64_t offset = uint64_t{merge.from.GetOffset(i)} + base_offset;
      if (!OperandFits(offset, m_code_length)) return Fail(BadVariablePointerText());
      uint8_t* operand = CodeAt(static_cast<uint32_t>(offset));
      if (operand == nullptr) return Fail(InternalErrorText());
      const uint32_t index = base::LoadUint32LE(operand);
      if (!replace) {
        base::StoreUint32LE(operand, index + merge.shift);
      } else {
        const EWideString* name = merge.unit_space.GetNames().GetAt(index);
        if (index >= merge.unit_space.GetNames().GetCount() || name == nullptr) {
          return Fail(base::AnsiLiteral(u8"不正な変数参照があります"));
        }
        const int32_t found = merge.own_space.GetNames().Find(name->GetText());
        if (found < 0) {
          return Fail(EString(base::AnsiLiteral(u8"変数 \"")) + Narrow(name->GetText()) +
                      base::AnsiLiteral(u8"\" が見つかりません。"));
        }
        base::StoreUint32LE(operand, static_cast<uint32_t>(found));
      }
      if (!merge.into.AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
    }
  }

  for (auto [into, from] : {std::pair{&m_pending_globals, &unit.m_pending_globals},
                            std::pair{&m_pending_data, &unit.m_pending_data}}) {
    for (uint32_t i = 0; i < from->GetCount(); ++i) {
      EVSOffsetList* list = FindOrAddOffsetList(*into, from->GetAt(i)->GetText());
      if (list == nullptr) return Fail(InternalErrorText());
      const EVSOffsetList* offsets = OffsetListAt(*from, i);
      for (uint32_t k = 0; offsets != nullptr && k < offsets->GetCount(); ++k) {
        const uint64_t offset = uint64_t{offsets->GetOffset(k)} + base_offset;
        if (!OperandFits(offset, m_code_length)) return Fail(BadVariablePointerText());
        if (!list->AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
      }
    }
  }

  unit.SortConstStrings();
  for (uint32_t i = 0; i < unit.m_const_string_references.GetCount(); ++i) {
    const int32_t number = FindOrAddConstString(unit.m_const_string_references.GetAt(i)->GetText());
    if (number < 0) return Fail(InternalErrorText());
    EVSOffsetList* list = OffsetListAt(m_const_string_references, static_cast<uint32_t>(number));
    const EVSOffsetList* offsets = OffsetListAt(unit.m_const_string_references, i);
    for (uint32_t k = 0; offsets != nullptr && k < offsets->GetCount(); ++k) {
      const uint64_t offset = uint64_t{offsets->GetOffset(k)} + base_offset;
      if (!OperandFits(offset, m_code_length)) return Fail(BadConstStringText());
      if (!list->AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
    }
  }
  return nullptr;
}

const char* EVSExecutionImage::ResolveReferences() {
  TouchCode();
  SortConstStrings();
  struct PendingTable {
    ETagRecordArray& pending;
    EVSOffsetList& resolved;
    EVSGlobal& space;
  };
  for (const PendingTable& table : {PendingTable{m_pending_globals, m_resolved_globals, m_global_definitions},
                                    PendingTable{m_pending_data, m_resolved_data, m_data_objects}}) {
    for (uint32_t k = table.pending.GetCount(); k-- > 0;) {
      const int32_t index = table.space.GetNames().Find(table.pending.GetAt(k)->GetText());
      if (index < 0) continue;
      const EVSOffsetList* offsets = OffsetListAt(table.pending, k);
      for (uint32_t i = 0; offsets != nullptr && i < offsets->GetCount(); ++i) {
        const uint32_t offset = offsets->GetOffset(i);
        if (!OperandFits(offset, m_code_length)) return Fail(BadVariablePointerText());
        uint8_t* operand = CodeAt(offset);
        if (operand == nullptr || !table.resolved.AddOffset(offset)) return Fail(InternalErrorText());
        base::StoreUint32LE(operand, static_cast<uint32_t>(index));
      }
      table.pending.DeleteAt(k);
    }
  }
  for (uint32_t k = 0; k < m_const_string_references.GetCount(); ++k) {
    const char16_t* text = m_const_string_references.GetAt(k)->GetText();
    auto same_text = [text](const EVSString* string) {
      return string != nullptr && tnlCompareWideString(string->GetStream().GetText(), text) == 0;
    };
    uint32_t number = k;
    if (!same_text(m_const_strings.GetAt(k))) {
      for (uint32_t j = 0; j < m_const_strings.GetCount(); ++j) {
        if (same_text(m_const_strings.GetAt(j))) {
          number = j;
          break;
        }
      }
    }
    const EVSOffsetList* offsets = OffsetListAt(m_const_string_references, k);
    for (uint32_t i = 0; offsets != nullptr && i < offsets->GetCount(); ++i) {
      const uint32_t offset = offsets->GetOffset(i);
      if (!OperandFits(offset, m_code_length)) return Fail(BadConstStringText());
      uint8_t* operand = CodeAt(offset);
      if (operand == nullptr) return Fail(InternalErrorText());
      base::StoreUint32LE(operand, number);
    }
  }
  return nullptr;
}

uint32_t EVSExecutionImage::GetUnresolvedCount() const {
  return m_pending_globals.GetCount() + m_pending_data.GetCount();
}

const char16_t* EVSExecutionImage::GetUnresolvedName(uint32_t index) const {
  if (index < m_pending_globals.GetCount()) return m_pending_globals.GetAt(index)->GetText();
  index -= m_pending_globals.GetCount();
  if (index < m_pending_data.GetCount()) return m_pending_data.GetAt(index)->GetText();
  return u"";
}

void EVSExecutionImage::ClearResolvedReferences() {
  m_resolved_globals.RemoveAll();
  m_resolved_data.RemoveAll();
}
