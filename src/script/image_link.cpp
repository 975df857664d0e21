// Building an image's code, and linking unit images into a program image.
#include "script/image.h"

#include <algorithm>
#include <string_view>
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
  // Names are matched exactly, one at a time. A name new to the program is added. A known one is
  // replaced when replace is set, and is otherwise an error. Null means success.
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    const EWideString* name = from.GetNames().GetAt(i);
    EVSObject* value = from.GetAt(i);
    if (name == nullptr || value == nullptr) return base::AnsiLiteral(u8"不正な大域変数を発見しました。");
    const int32_t existing = into.GetNames().Find(name->GetText());
    if (existing >= 0 && !replace) {
      // The text returned lives inside message, which is why the caller supplies that string and
      // must keep it until the error has been handled.
      message = EString(base::AnsiLiteral(u8"変数 '")) + Narrow(name->GetText()) +
                base::AnsiLiteral(u8"' が異なるモジュールで二重に定義されています。");
      return message.GetText();
    }
    // The program gets its own duplicate, so the unit's global space keeps its value and stays
    // complete after the merge.
    EVSObject* copy = value->Duplicate();
    if (copy == nullptr) return InternalErrorText();
    if (existing >= 0) {
      // A refused store leaves the duplicate with this function, which must delete it before
      // giving up.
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

// Zero in m_code_stamp means that no stamp has been drawn, so the counter starts at 1.
uint64_t EVSExecutionImage::DrawCodeStamp() {
  // One counter for every image: a stamp is never handed out twice.
  static std::atomic<uint64_t> next_stamp{1};
  const uint64_t fresh = next_stamp.fetch_add(1, std::memory_order_relaxed);
  uint64_t expected = 0;
  // Another thread may have drawn one meanwhile: the first one stays.
  if (m_code_stamp.compare_exchange_strong(expected, fresh, std::memory_order_relaxed)) return fresh;
  // The failed exchange has loaded the winner's stamp into expected. If two threads draw 7 and 8
  // and 7 is stored first, both return 7 and 8 is used by no image.
  return expected;
}

// Gives a writable pointer into the code, or null when there is none. The offset is not checked
// here, so callers test it with OperandFits first.
uint8_t* EVSExecutionImage::CodeAt(uint32_t offset) {
  TouchCode();
  GetCode();
  return m_code != nullptr ? m_code + offset : nullptr;
}

// Writes the unit count as four little-endian bytes, then each unit as two, without a terminator.
// "AB" becomes 02 00 00 00 41 00 42 00.
bool EVSExecutionImage::WriteString(const EWideString& text) {
  uint8_t head[4];
  base::StoreUint32LE(head, text.GetLength());
  std::vector<uint8_t> units(size_t{text.GetLength()} * 2);
  for (uint32_t i = 0; i < text.GetLength(); ++i) base::StoreUint16LE(units.data() + 2 * i, text.GetAt(i));
  return WriteCode(head, 4) && WriteCode(units.data(), static_cast<uint32_t>(units.size()));
}

// Writes the marker and then the string's number, and notes where the number stands so that
// ResolveReferences can rewrite it. With 100 bytes in the buffer, the marker takes 100 to 103 and
// offset 104 is noted.
bool EVSExecutionImage::WriteConstString(const char16_t* text) {
  uint8_t bytes[4];
  base::StoreUint32LE(bytes, kConstStringMarker);
  if (!WriteCode(bytes, 4)) return false;
  const int32_t number = FindOrAddConstString(text);
  if (number < 0) return false;
  EVSOffsetList* list = OffsetListAt(m_const_string_references, static_cast<uint32_t>(number));
  // This must come after the marker and before the number: only then is the buffer's length the
  // offset of the number operand.
  if (list == nullptr || !list->AddOffset(m_code_buffer.GetLength())) return false;
  base::StoreUint32LE(bytes, static_cast<uint32_t>(number));
  return WriteCode(bytes, 4);
}

// Makes everything written to the buffer so far the image's code. Offset checks compare with
// m_code_length, so bytes written later stay out of range until the next commit.
void EVSExecutionImage::CommitCode() {
  TouchCode();
  m_code_length = m_code_buffer.GetLength();
  m_code = m_code_length != 0 ? m_code_buffer.GetBuffer(0).pointer : nullptr;
}

// Returns the position of text in the reference table, or -1 on failure; null counts as the empty
// text. The position holds only until the table is sorted or, in the unpaired case, until another
// text is inserted before it.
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
      // The reference was already inserted, so it is taken out again; otherwise a text without its
      // string would remain.
      delete string;
      m_const_string_references.DeleteAt(static_cast<uint32_t>(position));
      return -1;
    }
    return position;
  }
  // The hash positions are built on the first call that needs them. Sorting comes first, because
  // the loop records each text under the index it has at that moment.
  if (!m_const_string_positions_complete) {
    SortConstStrings();
    m_const_string_positions.Release();
    for (uint32_t i = 0; i < m_const_string_references.GetCount(); ++i) {
      const ETagRecord* record = m_const_string_references.GetAt(i);
      uint32_t length = 0;
      const uint32_t hash = TextPositions::Hash(record->GetText(), length);
      m_const_string_positions.Add(*record, hash, i);
    }
    m_const_string_positions_complete = true;
  }
  uint32_t length = 0;
  const uint32_t hash = TextPositions::Hash(text, length);
  const int32_t remembered = m_const_string_positions.Find(text, length, hash);
  if (remembered >= 0) return remembered;
  // A new text goes at the end; the number written for it now is rewritten
  // by ResolveReferences once the table is sorted.
  const uint32_t position = m_const_string_references.GetCount();
  auto* record = new ETagRecord(text, nullptr);
  if (record == nullptr || record->GetData() == nullptr || m_const_string_references.Add(record) < 0) {
    delete record;
    return -1;
  }
  auto* string = new EVSString(text, static_cast<int32_t>(length));
  auto* list = new EVSOffsetList;
  // Adding the string is the last test, so on any failure here only the reference record has to be
  // removed. Both tables then have equal counts again, which the fast path above depends on.
  if (string == nullptr || list == nullptr || m_const_strings.Add(string) < 0) {
    delete string;
    delete list;
    m_const_string_references.DeleteAt(position);
    return -1;
  }
  // The list is attached only once nothing can fail any more. Until then the record holds null, so
  // the error path deletes the list exactly once.
  record->SetObject(list);
  m_const_string_positions.Add(*record, hash, position);
  // Only the first text added after a sort sets the mark. Everything before it is sorted, and
  // everything from it on is in order of arrival.
  if (m_unsorted_const_strings == kNoUnsortedRecords) m_unsorted_const_strings = position;
  return static_cast<int32_t>(position);
}

namespace {

// Sorts the records of table from from on and merges them into the sorted
// records before, the strings of parallel (when given) moving with them.
// moved_to (when given) receives the new position of each old one.
void MergeUnsortedRecords(ETagRecordArray& table, uint32_t from, EObjArray<EVSString>* parallel,
                          std::vector<uint32_t>* moved_to) {
  const uint32_t count = table.GetCount();
  // With nothing to merge, moved_to is left as the caller passed it; MergeUnsortedConstStrings
  // takes an empty one to mean that no position changed.
  if (from >= count) return;
  // Sorted as keys, small to move, that name their record.
  struct Key {
    // The first eight units, the first in the top bits of head[0], a
    // shorter text padded with zeros: heads that differ order as their
    // texts do (a text with a unit 0 among its first eight still ties only
    // when the full comparison decides).
    uint64_t head[2];
    // The index before sorting. It finds the record and its parallel string, and also serves as
    // the index into moved_to.
    uint32_t position;
  };
  // Sorts n keys in the order before gives: a stable radix sort on head[0]
  // first, a byte a pass (a byte every key shares takes no pass), then
  // before on each run of keys alike there; a few keys go to before alone.
  const auto SortKeys = [](Key* keys, size_t n, const auto& before) {
    if (n < 64) {
      std::sort(keys, keys + n, before);
      return;
    }
    std::vector<Key> scratch(n);
    Key* source = keys;
    Key* target = scratch.data();
    // The passes go from the lowest byte to the highest. Each keeps the order of equal bytes, so
    // after the last pass the keys are ordered by the whole of head[0].
    for (uint32_t shift = 0; shift < 64; shift += 8) {
      size_t counts[256] = {};
      for (size_t i = 0; i < n; ++i) ++counts[source[i].head[0] >> shift & 0xFF];
      // All keys fall into one bucket, so the pass would change nothing. For texts in plain ASCII
      // the upper byte of each unit is zero, which saves at least four of the eight passes.
      if (counts[source[0].head[0] >> shift & 0xFF] == n) continue;
      size_t sum = 0;
      // Turns the counts into the first target index of each bucket: counts of 3, 0, 2 become 0,
      // 3, 3.
      for (size_t& bucket : counts) sum += std::exchange(bucket, sum);
      for (size_t i = 0; i < n; ++i) target[counts[source[i].head[0] >> shift & 0xFF]++] = source[i];
      std::swap(source, target);
    }
    // After an odd number of passes that moved keys, the result lies in scratch and has to be
    // copied back.
    if (source != keys) std::copy(source, source + n, keys);
    for (size_t first = 0; first < n;) {
      size_t last = first + 1;
      while (last < n && keys[last].head[0] == keys[first].head[0]) ++last;
      // Keys in such a run agree in their first four units only; before settles the rest from
      // head[1] and, if need be, the full texts.
      if (last - first > 1) std::sort(keys + first, keys + last, before);
      first = last;
    }
  };
  std::vector<ETagRecord*> records(count);
  std::vector<Key> keys(count);
  for (uint32_t i = 0; i < count; ++i) {
    ETagRecord* record = table.TakeAt(i);
    const char16_t* text = record != nullptr ? record->GetText() : u"";
    const uint32_t length = record != nullptr ? record->GetLength() : 0;
    uint64_t head[2] = {0, 0};
    for (uint32_t unit = 0; unit < 8; ++unit) {
      // Each step pushes the earlier units up by 16 bits. "AB" gives head[0] = 0x0041004200000000
      // and head[1] = 0, so it sorts before "ABC", whose third unit is not zero.
      head[unit / 4] = head[unit / 4] << 16 | (unit < length ? text[unit] : 0u);
    }
    records[i] = record;
    keys[i] = {{head[0], head[1]}, i};
  }
  // The records' own order (units compared unsigned, a prefix first, a
  // missing record first of all), on texts without a zero unit; most pairs
  // differ in their heads.
  auto before = [&records](const Key& a, const Key& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    const ETagRecord* first = records[a.position];
    const ETagRecord* second = records[b.position];
    if (first == nullptr || second == nullptr) return first == nullptr && second != nullptr;
    return std::u16string_view(first->GetText(), first->GetLength()) <
           std::u16string_view(second->GetText(), second->GetLength());
  };
  // Only the new tail is sorted. The merge after it needs the first from keys to be in this same
  // order already, which the caller's unsorted mark stands for.
  SortKeys(keys.data() + from, count - from, before);
  std::inplace_merge(keys.begin(), keys.begin() + from, keys.end(), before);
  std::vector<EVSString*> strings;
  if (parallel != nullptr) {
    strings.resize(count);
    // The strings are all lifted out before any is put back, since a new position may still be
    // occupied by a string that has not moved yet. The parallel array must have as many entries as
    // the table.
    for (uint32_t i = 0; i < count; ++i) strings[i] = parallel->TakeAt(i);
  }
  if (moved_to != nullptr) moved_to->assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t position = keys[i].position;
    // The base class is named to store by index; the table's own SetAt takes a name and looks for
    // its place.
    table.EObjArray<ETagRecord>::SetAt(i, records[position]);
    if (parallel != nullptr) parallel->SetAt(i, strings[position]);
    // Indexed by old position. If "b" and "d" are sorted and "c" was appended, moved_to becomes 0,
    // 2, 1.
    if (moved_to != nullptr) (*moved_to)[position] = i;
  }
}

}  // namespace

// Sorts references and strings together, so a text and its string keep the same index. It is const
// but does change the stored order, so numbers obtained earlier are stale afterwards.
void EVSExecutionImage::MergeUnsortedConstStrings() const {
  const uint32_t from = m_unsorted_const_strings;
  m_unsorted_const_strings = kNoUnsortedRecords;
  if (m_const_string_positions.IsEmpty()) {
    MergeUnsortedRecords(m_const_string_references, from, &m_const_strings, nullptr);
    return;
  }
  std::vector<uint32_t> moved_to;
  MergeUnsortedRecords(m_const_string_references, from, &m_const_strings, &moved_to);
  // The hash positions survive the sort: only their indexes are translated, which spares hashing
  // every text again.
  if (!moved_to.empty()) m_const_string_positions.Renumber(moved_to);
}

void EVSExecutionImage::MergeUnsortedFunctions() const {
  const uint32_t from = m_unsorted_functions;
  m_unsorted_functions = kNoUnsortedRecords;
  // These positions cover only the unsorted tail. After the merge there is no tail, and
  // AddFunction finds every name by searching the sorted table.
  m_unsorted_function_positions.Release();
  MergeUnsortedRecords(m_functions, from, nullptr, nullptr);
}

void EVSExecutionImage::ForgetConstStringPositions() {
  SortConstStrings();
  SortFunctions();
  m_const_string_positions.Release();
  // An empty set of positions is complete only for an empty table. In any other case the next
  // FindOrAddConstString has to rebuild it.
  m_const_string_positions_complete = m_const_string_references.GetCount() == 0;
}

// Returns the hash and, through length, the number of units before the terminator. Find needs both
// values from this same function, since its comparison runs up to that length.
uint32_t EVSExecutionImage::TextPositions::Hash(const char16_t* text, uint32_t& length) {
  // FNV-1a over the units.
  uint32_t hash = 2166136261u;
  uint32_t count = 0;
  for (; text[count] != 0; ++count) hash = (hash ^ text[count]) * 16777619u;
  length = count;
  return hash;
}

// Looks from the home slot onwards, wrapping at the end, until it meets the text or an empty slot.
// The search ends because Add keeps at least half of the slots empty.
int32_t EVSExecutionImage::TextPositions::Find(const char16_t* text, uint32_t length, uint32_t hash) const {
  if (m_slots.empty()) return -1;
  // The slot count starts at 64 and doubles, so it is a power of two and the mask can replace a
  // division.
  const auto mask = static_cast<uint32_t>(m_slots.size() - 1);
  for (uint32_t index = Home(hash, mask);; index = (index + 1) & mask) {
    const Slot& slot = m_slots[index];
    if (slot.position == kEmpty) return -1;
    if (slot.hash != hash) continue;
    // The units up to the terminator of text: equal lengths as well.
    uint32_t unit = 0;
    while (unit <= length && slot.text[unit] == text[unit]) ++unit;
    if (unit > length) return static_cast<int32_t>(slot.position);
  }
}

void EVSExecutionImage::TextPositions::Add(const ETagRecord& record, uint32_t hash, uint32_t position) {
  // Grows before more than half of the slots would be used: 64 slots take 32 texts, and the 33rd
  // raises them to 128.
  if ((size_t{m_count} + 1) * 2 > m_slots.size()) Grow();
  // The slot points at the record's own text and does not copy it, so the record must outlive the
  // slot. Sorting moves records between positions but leaves their texts in place.
  m_slots[FreeSlot(hash)] = {record.GetText(), hash, position};
  ++m_count;
}

// The table must hold at least one empty slot, or the probe would never end; Add and Grow see to
// that.
uint32_t EVSExecutionImage::TextPositions::FreeSlot(uint32_t hash) const {
  const auto mask = static_cast<uint32_t>(m_slots.size() - 1);
  uint32_t index = Home(hash, mask);
  while (m_slots[index].position != kEmpty) index = (index + 1) & mask;
  return index;
}

void EVSExecutionImage::TextPositions::Grow() {
  std::vector<Slot> old(std::max<size_t>(64, m_slots.size() * 2), Slot{nullptr, 0, kEmpty});
  old.swap(m_slots);
  for (const Slot& slot : old) {
    // A larger mask changes the home slots, so each entry is placed anew. The stored hash is
    // enough for that, and m_count stays the same.
    if (slot.position != kEmpty) m_slots[FreeSlot(slot.hash)] = slot;
  }
}

// Hashes and texts do not change when the table is sorted, so every entry stays in its slot and
// only its position is translated.
void EVSExecutionImage::TextPositions::Renumber(const std::vector<uint32_t>& moved_to) {
  for (Slot& slot : m_slots) {
    if (slot.position != kEmpty && slot.position < moved_to.size()) slot.position = moved_to[slot.position];
  }
}

// Returns the offset list stored under name, creating it if needed, or null when it cannot be
// added. The list belongs to the table; callers only add to it.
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
  if (block == nullptr) return Fail(InternalErrorText());
  if (name == nullptr) name = u"";
  // A name already in the table keeps its address; a record declared
  // without a body takes this one. A new name goes at the end, found by
  // its hash until the table is next sorted.
  const uint32_t sorted = m_unsorted_functions != kNoUnsortedRecords ? m_unsorted_functions : m_functions.GetCount();
  int32_t index = m_functions.FindKeyBefore(name, sorted);
  uint32_t length = 0;
  const uint32_t hash = TextPositions::Hash(name, length);
  if (index < 0 && sorted < m_functions.GetCount()) {
    index = m_unsorted_function_positions.Find(name, length, hash);
  }
  if (index >= 0) {
    ETagRecord* record = m_functions.GetAt(static_cast<uint32_t>(index));
    if (record->GetObject() != nullptr) {
      delete block;
      return base::AnsiLiteral(u8"既に定義されている関数を追加しようとしました。");
    }
    // Fills in a name that was only declared. The record keeps its position, so neither the sorted
    // order nor the hash positions are affected.
    record->SetObject(block);
    return nullptr;
  }
  const uint32_t position = m_functions.GetCount();
  auto* record = new ETagRecord(name, nullptr);
  if (record == nullptr || record->GetData() == nullptr || m_functions.Add(record) < 0) {
    delete record;
    delete block;
    return Fail(InternalErrorText());
  }
  record->SetObject(block);
  m_unsorted_function_positions.Add(*record, hash, position);
  if (m_unsorted_functions == kNoUnsortedRecords) m_unsorted_functions = position;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Linking and resolution

const char* EVSExecutionImage::Link(EVSExecutionImage& unit, uint32_t flags) {
  // The unit's code is copied from its own buffer, which must not be this
  // one's.
  if (&unit == this) return Fail(InternalErrorText());
  TouchCode();
  SortFunctions();
  unit.SortFunctions();
  const bool replace = (flags & kLinkReplaceDefinitions) != 0;
  // The unit's code lands after every byte of this buffer.
  const uint32_t base_offset = m_code_buffer.GetLength();
  // These counts must be taken before the merge, because they become the shift for the unit's
  // variable indexes. With five globals here, the unit's index 2 becomes 7.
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
  // The range checks below use m_code_length, so the unit's bytes have to be committed before any
  // address or operand is examined.
  CommitCode();
  if (m_code_length != 0 && GetCode() == nullptr) return Fail(InternalErrorText());

  // When definitions are replaced, the entry points gathered so far are dropped and only those of
  // this unit remain.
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
    // A name that is known here but has no body is no conflict: the unit's function supplies it.
    if ((flags & kLinkReplaceFunctions) == 0 && existing >= 0 &&
        m_functions.GetObjectAt(static_cast<uint32_t>(existing)) != nullptr) {
      return Fail(EString(base::AnsiLiteral(u8"関数 '")) + Narrow(name) +
                  base::AnsiLiteral(u8"' が異なるモジュールで二重に定義されています。"));
    }
    // Added in 64 bits so that a large address cannot wrap round into the valid range: 0xFFFFFFF0
    // plus 0x20 would be 0x10 in 32 bits and pass the check.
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
      // Without replacement a unit index only needs the shift. With replacement a variable may
      // already stand at some other index here, so it is looked up by name.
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
      // The operand is noted as resolved at its new offset, so that it is adjusted again if this
      // image is itself linked into another.
      if (!merge.into.AddOffset(static_cast<uint32_t>(offset))) return Fail(InternalErrorText());
    }
  }

  // References still waiting for a variable are carried over by name. Their operands are not
  // touched; ResolveReferences fills them in once the name is defined.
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
    // Equal texts of both images share one entry. The copied operands still hold the unit's own
    // numbers, so ResolveReferences must run before the code can use them.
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

// Writes final indexes into the code for variables and constant strings. A variable that is not
// defined yet is no error: its entry stays pending, and the call can be repeated after further
// linking.
const char* EVSExecutionImage::ResolveReferences() {
  TouchCode();
  // Sorting must come first: the numbers written below are positions in the sorted table.
  SortConstStrings();
  SortFunctions();
  struct PendingTable {
    ETagRecordArray& pending;
    EVSOffsetList& resolved;
    EVSGlobal& space;
  };
  for (const PendingTable& table : {PendingTable{m_pending_globals, m_resolved_globals, m_global_definitions},
                                    PendingTable{m_pending_data, m_resolved_data, m_data_objects}}) {
    // Runs backwards because DeleteAt moves the later entries down; going forwards would skip the
    // entry after each one deleted.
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
      // The offsets now stand in the resolved list, so the pending entry can go, and
      // GetUnresolvedCount drops by one.
      table.pending.DeleteAt(k);
    }
  }
  for (uint32_t k = 0; k < m_const_string_references.GetCount(); ++k) {
    const char16_t* text = m_const_string_references.GetAt(k)->GetText();
    auto same_text = [text](const EVSString* string) {
      return string != nullptr && tnlCompareWideString(string->GetStream().GetText(), text) == 0;
    };
    // Text and string normally share an index. If the string at k differs, the first string with
    // the same text is used: a text at 3 whose string stands at 5 gets 5.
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
      // Unlike pending variables, constant-string references keep their offsets, so a later call
      // can renumber them after more texts have been added and sorted in.
      base::StoreUint32LE(operand, number);
    }
  }
  return nullptr;
}

// Counts names, not places in the code: a variable used ten times counts once, but a name pending
// as both a global and a data object counts twice.
uint32_t EVSExecutionImage::GetUnresolvedCount() const {
  return m_pending_globals.GetCount() + m_pending_data.GetCount();
}

// Indexes run through the globals first and then the data objects. With two pending globals, index
// 3 is the second data name; an index past both gives the empty text.
const char16_t* EVSExecutionImage::GetUnresolvedName(uint32_t index) const {
  if (index < m_pending_globals.GetCount()) return m_pending_globals.GetAt(index)->GetText();
  index -= m_pending_globals.GetCount();
  if (index < m_pending_data.GetCount()) return m_pending_data.GetAt(index)->GetText();
  return u"";
}

// Forgets only where the resolved operands are; their values stay in the code. Link adjusts the
// operands listed here, so an image cleared this way keeps its old variable indexes if it is later
// linked as a unit.
void EVSExecutionImage::ClearResolvedReferences() {
  m_resolved_globals.RemoveAll();
  m_resolved_data.RemoveAll();
}
