/*
 * Stores an associative array as records sorted by tag and lets scripts and native callers reach
 * them by slot number or by tag. The records sit in blocks: a lookup picks a block by its last
 * tag, then searches that block's 64-bit order keys, and reads the records themselves only where
 * keys tie. Block starts, last-tag keys and order keys are all derived from the records, so code
 * that changes a block has to bring them up to date. Inserting or deleting shifts the slots
 * behind, and the values there learn their new index later, from the first stale slot on. Short
 * tags lie with their record in slab slots, longer ones in a heap allocation.
 */
#include "script/hash.h"

#include <cstring>
#include <string_view>

#include "base/ansi.h"
#include "base/estring.h"
#include "base/stream_buffer.h"
#include "script/array.h"
#include "script/context.h"
#include "script/integer.h"
#include "script/real.h"
#include "script/string.h"
#include "script/value_record.h"
#include "script/vormula_script.h"

namespace {

const char* NoSourceText() { return base::AnsiLiteral(u8"代入元オブジェクトが存在しません。"); }

std::u16string_view View(const char16_t* text) { return text != nullptr ? std::u16string_view(text) : u""; }

// Code units compared as unsigned numbers, a prefix first: below 0, 0 or
// above 0 as a sorts before, with or after b.
int CompareUnits(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int CompareTags(const EWideString& tag, std::u16string_view text) {
  return CompareUnits(std::u16string_view(tag.GetText(), tag.GetLength()), text);
}

// Steps back one pointer from the interface table to m_interface_back, which QueryInterface fills.
// The two members must therefore stay adjacent in the class, the back pointer first.
EVSHash* HashOf(EVSHash::EVS_HASH_INTERFACE* self) { return reinterpret_cast<EVSHash* const*>(self)[-1]; }

// A record's tag; a null record (an empty slot) sorts as the empty tag.
std::u16string_view TagOf(const EVSStrTag* record) {
  return record != nullptr ? std::u16string_view(record->GetText(), record->GetLength()) : std::u16string_view();
}

// The record against text: below 0, 0 or above 0 as it sorts before, with
// or after it.
int CompareRecord(const EVSStrTag* record, std::u16string_view text) {
  return record != nullptr ? CompareTags(*record, text) : (text.empty() ? 0 : -1);
}

// The first of first..last whose order (below 0: it sorts before the text
// searched) is not below 0, or last; the orders rise along the range.
template <class Order>
uint32_t FirstNotBefore(uint32_t first, uint32_t last, const Order& order) {
  // For orders -1, -1, 0, 1 over 0..4, the middle 2 is not below 0 and becomes last, the middle 1
  // is below 0 and moves first to 2, and 2 is returned.
  while (first < last) {
    const uint32_t middle = first + (last - first) / 2;
    if (order(middle) < 0) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

uint32_t CommonPrefix(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<uint32_t>(i);
}

// The four units of text from offset, high unit first, 0 past its end: for
// texts that share the units before offset, a smaller key is a smaller
// text (equal keys tell nothing).
uint64_t OrderKey(std::u16string_view text, uint32_t offset) {
  const size_t left = text.size() > offset ? text.size() - offset : 0;
  if (left >= 4) {
    // The common case, four units there: no test on each.
    const char16_t* units = text.data() + offset;
    return uint64_t{units[0]} << 48 | uint64_t{units[1]} << 32 | uint64_t{units[2]} << 16 | uint64_t{units[3]};
  }
  // The text "ab" gives 0x0061006200000000 from offset 0 and 0x0062000000000000 from offset 1. The
  // zero padding looks just like real zero units, one reason why equal keys prove nothing.
  uint64_t key = 0;
  for (size_t i = 0; i < 4; ++i) key = (key << 16) | (i < left ? uint64_t{text[offset + i]} : 0);
  return key;
}

static_assert(sizeof(void*) >= sizeof(uint64_t), "a pointer-sized integer holds an order key");

// The list of last-tag keys holds pointers, so a key travels in one as a plain number. Such an
// element must never be dereferenced; ElementKey turns it back.
void* KeyElement(uint64_t key) { return reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

uint64_t ElementKey(const void* element) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(element)); }

// How many keys past the place found last are tried before a search.
constexpr uint32_t kPlaceSteps = 4;

// The first of the count keys not below key. A key below it at hint (any
// number serves as a hint) puts the answer behind hint, mostly a step or
// two when texts are searched near each other: those steps are tried
// first, each test apart from the one before. The rest is searched with no
// branch on the keys.
uint32_t FirstKeyNotBelow(const uint64_t* keys, uint32_t count, uint64_t key, uint32_t hint) {
  uint32_t first = 0;
  if (hint < count && keys[hint] < key) {
    first = hint + 1;
    const uint32_t end = count - first < kPlaceSteps ? count : first + kPlaceSteps;
    while (first < end && keys[first] < key) ++first;
    // Either a step met a key that is not below, or the keys ran out. Otherwise all the steps were
    // used up and the search goes on from first, with everything before it ruled out.
    if (first < end || first == count) return first;
  }
  for (uint32_t left = count - first; left > 1;) {
    // With keys 2, 4, 6, 8, key 5 and no usable hint, half is 2 and keys[1] = 4 moves first to 2;
    // then half is 1 and keys[2] = 6 leaves it there, with one key left.
    const uint32_t half = left / 2;
    first = keys[first + half - 1] < key ? first + half : first;
    left -= half;
  }
  // The loop leaves one key untested. For key 9 over 2, 4, 6, 8 it ends at 3, and this step gives
  // 4, the count, meaning that no key qualifies.
  if (first < count && keys[first] < key) ++first;
  return first;
}

}  // namespace

// The memory behind the object must have room for capacity + 1 units, since the text and its
// terminator are written there and the base string is pointed at them. m_behind_capacity records
// that room, so that SetBufferSize and FreeString can tell it from a heap buffer.
EVSStrTag::EVSStrTag(uint32_t capacity, const char16_t* tag, uint32_t length, EVSObject* value)
    : m_value(value), m_behind_capacity(capacity) {
  m_buffer = TextBehindRecord();
  m_capacity = capacity;
  if (length != 0) std::memcpy(m_buffer, tag, length * sizeof(char16_t));
  m_buffer[length] = 0;
  m_length = length;
}

// ---- record slabs ---------------------------------------------------------------

void* EVSTagRecordSlab::Allocate() {
  // Returned slots are used first. The first bytes of a free slot hold the address of the next
  // free one, so the list needs no memory of its own.
  void* slot = m_free;
  if (slot != nullptr) {
    m_free = *static_cast<void**>(slot);
  } else {
    if (m_fresh == m_fresh_end) {
      const uint32_t slots = m_next_block_slots;
      auto* block = static_cast<BlockHeader*>(TNLObject::operator new(kHeaderBytes + slots * kSlotBytes));
      if (block == nullptr) return nullptr;
      block->next = m_blocks;
      block->slots = slots;
      m_blocks = block;
      m_fresh = reinterpret_cast<unsigned char*>(block) + kHeaderBytes;
      m_fresh_end = m_fresh + slots * kSlotBytes;
      // Doubles the next block until the size has reached kLastBlockSlots, so a small hash holds
      // little memory and a large one needs few blocks.
      if (slots < kLastBlockSlots) m_next_block_slots = slots * 2;
    }
    slot = m_fresh;
    m_fresh += kSlotBytes;
  }
  ++m_live;
  return slot;
}

// The object in the slot must be destroyed already, because its first bytes are overwritten with
// the free-list link. Returning the last live slot gives all blocks back at once.
void EVSTagRecordSlab::Free(void* slot) {
  *static_cast<void**>(slot) = m_free;
  m_free = slot;
  if (--m_live == 0) ReleaseBlocks();
}

// Frees the memory without running destructors, so no record may be alive in it. The free list and
// the fresh range pointed into these blocks and are reset with them, and growth starts again at
// the first block size.
void EVSTagRecordSlab::ReleaseBlocks() {
  while (m_blocks != nullptr) {
    BlockHeader* block = m_blocks;
    m_blocks = block->next;
    TNLObject::operator delete(block);
  }
  m_free = nullptr;
  m_fresh = nullptr;
  m_fresh_end = nullptr;
  m_live = 0;
  m_next_block_slots = kFirstBlockSlots;
}

// ---- records ----------------------------------------------------------------------

EVSStrTag* EVSStrTag::Create(const char16_t* tag, uint32_t length, EVSObject* value, EVSTagRecordSlab* slab) {
  // A null result from Create leaves value with the caller, which MergeFrom and Load rely on; a
  // record that was made owns it.
  if (tag == nullptr || length == 0) return new EVSStrTag(u"", 0, value);
  static_assert(sizeof(EVSStrTag) % alignof(char16_t) == 0);
  constexpr size_t kSlotUnits = (EVSTagRecordSlab::kSlotBytes - sizeof(EVSStrTag)) / sizeof(char16_t);
  static_assert(sizeof(EVSStrTag) < EVSTagRecordSlab::kSlotBytes && kSlotUnits >= 12);
  // The comparison is strict to leave a unit for the terminator: with 12 units behind the record,
  // a tag of up to 11 units fits.
  if (slab != nullptr && length < kSlotUnits) {
    void* slot = slab->Allocate();
    if (slot == nullptr) return nullptr;
    // The text lies behind the record, as in a record of the heap.
    auto* record = ::new (slot) EVSStrTag(length, tag, length, value);
    record->m_slab = slab;
    return record;
  }
  if (length > base::kStringCapacityLimit - 1) return nullptr;
  // The length is widened before 1 is added, so the byte count is worked out in size_t and not in
  // 32 bits.
  return new (TextBehind{(size_t{length} + 1) * sizeof(char16_t)}) EVSStrTag(length, tag, length, value);
}

// A destroying delete is called in place of the destructor, so it has to run the destructor
// itself. The slab pointer is read first because the record may not be read after its destruction.
void EVSStrTag::operator delete(EVSStrTag* record, std::destroying_delete_t) noexcept {
  EVSTagRecordSlab* slab = record->m_slab;
  record->~EVSStrTag();
  if (slab != nullptr) {
    slab->Free(record);
  } else {
    TNLObject::operator delete(record);
  }
}

EVSStrTag::~EVSStrTag() {
  delete m_value;
  m_value = nullptr;
  FreeString();  // the string's own destructor must not free the text behind the record
}

bool EVSStrTag::SetBufferSize(uint32_t n) {
  // Only text still lying behind the record is handled here. Once it has moved to a buffer of its
  // own, the base class manages it as usual.
  if (m_behind_capacity == 0 || m_buffer != TextBehindRecord()) return EWideString::SetBufferSize(n);
  if (n <= m_behind_capacity) {
    // Room enough where it is.
    if (m_length > n) m_length = n;
    m_buffer[m_length] = 0;
    return true;
  }
  // The fields are cleared so that the base class sees an empty string and allocates afresh; with
  // the old pointer in place it could treat memory inside the record as a buffer of its own.
  char16_t* text = m_buffer;
  const uint32_t length = m_length;
  m_buffer = nullptr;
  m_length = 0;
  m_capacity = 0;
  if (!EWideString::SetBufferSize(n)) {
    // The old text was not touched, so putting the three fields back restores the string
    // completely.
    m_buffer = text;
    m_length = length;
    m_capacity = m_behind_capacity;
    return false;
  }
  std::memcpy(m_buffer, text, length * sizeof(char16_t));
  m_length = length;
  m_buffer[length] = 0;
  return true;
}

void EVSStrTag::FreeString() {
  // Text behind the record is forgotten, not freed, as it goes with the record's own memory.
  if (m_behind_capacity != 0 && m_buffer == TextBehindRecord()) {
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
    return;
  }
  EWideString::FreeString();
}

void EVSStrTag::SetValue(EVSObject* value) {
  // Setting the value already held must not delete it, or the record would keep a dangling
  // pointer.
  if (m_value != value) delete m_value;
  m_value = value;
}

// Hands ownership to the caller and leaves the record without a value. EVSHash::Move uses this to
// carry values from its temporary hash into the target.
EVSObject* EVSStrTag::TakeValue() {
  EVSObject* value = m_value;
  m_value = nullptr;
  return value;
}

// ---- slots ----------------------------------------------------------------------

EVSHashSlots::Block::~Block() { TNLObject::operator delete(keys); }

// Grows to at least twice the capacity, starting at 8: from 8, a need of 9 gives 16 and a need of
// 20 gives 20. It copies one key for each record present, so it has to run before a record is
// added. On failure the block is unchanged.
bool EVSHashSlots::ReserveKeys(Block* block, uint32_t n) {
  if (n <= block->key_capacity) return true;
  uint32_t capacity = block->key_capacity < 8 ? 8 : block->key_capacity * 2;
  if (capacity < n) capacity = n;
  auto* keys = static_cast<uint64_t*>(TNLObject::operator new(size_t{capacity} * sizeof(uint64_t)));
  if (keys == nullptr) return false;
  if (block->keys != nullptr) std::memcpy(keys, block->keys, size_t{block->records.GetCount()} * sizeof(uint64_t));
  TNLObject::operator delete(block->keys);
  block->keys = keys;
  block->key_capacity = capacity;
  return true;
}

// Works out the prefix shared by all tags of the block and the keys that follow from it; there
// must already be room for one key per record. kept, if given, holds keys for these same records
// in this order, made with kept_prefix.
void EVSHashSlots::RebuildKeys(Block* block, const uint64_t* kept, uint32_t kept_prefix) {
  const uint32_t count = block->records.GetCount();
  if (count == 0) {
    block->prefix = 0;
    return;
  }
  const std::u16string_view first = TagOf(block->records.GetAt(0));
  // Comparing each tag with the first is enough, as what each shares with the first is shared by
  // all. Tags item10, item11 and item20 give prefix 4 and keys starting at "10", "11" and "20". A
  // lone record has its whole tag as prefix and the key 0.
  uint32_t prefix = static_cast<uint32_t>(first.size());
  for (uint32_t i = 1; i < count && prefix != 0; ++i) {
    const uint32_t common = CommonPrefix(first, TagOf(block->records.GetAt(i)));
    if (common < prefix) prefix = common;
  }
  // Keys depend only on tag and prefix, so with an unchanged prefix the old ones still hold and no
  // tag has to be read again.
  const bool same_prefix = kept != nullptr && prefix == kept_prefix;
  block->prefix = prefix;
  if (same_prefix) {
    if (kept != block->keys) std::memcpy(block->keys, kept, size_t{count} * sizeof(uint64_t));
    return;
  }
  for (uint32_t i = 0; i < count; ++i) block->keys[i] = OrderKey(TagOf(block->records.GetAt(i)), prefix);
}

// Returns the slot of the first record that does not sort before text, which is also where a
// record for text belongs, or m_count if there is none. It narrows down from block to prefix to
// keys, and found is set only when a record's whole tag equals text.
uint32_t EVSHashSlots::LowerBound(std::u16string_view text, bool* found) const {
  *found = false;
  const uint64_t lead = OrderKey(text, 0);
  // Settles the order by the first four units of the block's last tag where they differ, and reads
  // the tag itself only on a tie.
  const auto last_order = [&](uint32_t index) {
    const uint64_t own = ElementKey(m_last_keys.GetAt(index));
    if (own != lead) return own < lead ? -1 : 1;
    const Block* block = m_blocks.GetAt(index);
    return CompareRecord(block->records.GetAt(block->records.GetCount() - 1), text);
  };
  // The block found last first: texts searched one after another mostly
  // lie near each other. It is the one when text sorts after the block
  // before it and not after its own last tag.
  uint32_t low = m_last_block.load(std::memory_order_relaxed);
  // The remembered number may be out of date after insertions or deletions, so it is checked
  // against the block count before it is used as an index, and then against both ends of the
  // block.
  if (low >= m_blocks.GetCount() || last_order(low) < 0 || (low != 0 && last_order(low - 1) >= 0)) {
    low = FirstNotBefore(0, m_blocks.GetCount(), last_order);
    if (low == m_blocks.GetCount()) return m_count;
    m_last_block.store(low, std::memory_order_relaxed);
  }
  const Block* block = m_blocks.GetAt(low);
  const uint32_t count = block->records.GetCount();
  if (block->prefix != 0) {
    // Text without the block's prefix sorts before or after all its tags.
    const std::u16string_view shared = TagOf(block->records.GetAt(0)).substr(0, block->prefix);
    // The keys leave the prefix out, so they mean something only for texts that have it. In a
    // block of item10 and item20, "apple" and the short "it" both sort before every tag and get
    // the block's first slot.
    const int order = CompareUnits(text.substr(0, block->prefix), shared);
    if (order != 0) return m_starts[low] + (order < 0 ? 0 : count);
  }
  const uint64_t key = OrderKey(text, block->prefix);
  const uint64_t* const keys = block->keys;
  uint32_t first = FirstKeyNotBelow(keys, count, key, m_last_place.load(std::memory_order_relaxed));
  // The two remembered positions are mere hints that are tested on use, so relaxed order is
  // enough: an old number costs time but cannot change the result.
  m_last_place.store(first, std::memory_order_relaxed);
  // No tag has the key of text, so the keys alone fix the place and no record is read.
  if (first == count || keys[first] != key) return m_starts[low] + first;
  if (first + 1 == count || keys[first + 1] != key) {
    // The one tag with text's key.
    const int order = CompareRecord(block->records.GetAt(first), text);
    *found = order == 0;
    // With prefix "item" and the tag item20005, both item20001 and item20009 share its key "2000".
    // The record sorts after the first text, which gets this slot, and before the second, which
    // gets the next one.
    return m_starts[low] + first + (order < 0 ? 1 : 0);
  }
  // Tags alike in these units: their records tell.
  const auto order_of = [&](uint32_t i) {
    const uint64_t own = keys[i];
    if (own != key) return own < key ? -1 : 1;
    return CompareRecord(block->records.GetAt(i), text);
  };
  // Begins at the first equal key and runs to the end of the block; records behind the tied ones
  // count as later by their key alone.
  first = FirstNotBefore(first, count, order_of);
  *found = first < count && order_of(first) == 0;
  return m_starts[low] + first;
}

uint32_t EVSHashSlots::SearchBlockOf(uint32_t slot) const {
  // The last block starting at or before slot.
  uint32_t low = 0;
  uint32_t high = m_blocks.GetCount();
  // With starts 0, 100 and 180, slot 150 first tries block 1, whose 100 is not past it, then block
  // 2, whose 180 is, and ends at block 1. There must be at least one block.
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (m_starts[middle] <= slot) {
      low = middle;
    } else {
      high = middle;
    }
  }
  m_last_block.store(low, std::memory_order_relaxed);
  return low;
}

// Recomputes the starts from this block to the end, as needed when a block was added or removed. A
// change inside one block goes through the cheaper Shift.
void EVSHashSlots::Restart(uint32_t index) {
  uint32_t start = index == 0 ? 0 : m_starts[index - 1] + m_blocks.GetAt(index - 1)->records.GetCount();
  for (uint32_t i = index; i < m_blocks.GetCount(); ++i) {
    m_starts[i] = start;
    start += m_blocks.GetAt(i)->records.GetCount();
  }
  // A split gives new last tags to these two blocks only. The keys of later blocks moved along
  // with their entries in m_last_keys.
  for (uint32_t i = index; i < index + 2 && i < m_blocks.GetCount(); ++i) {
    const Block* block = m_blocks.GetAt(i);
    m_last_keys.SetAt(i, KeyElement(OrderKey(TagOf(block->records.GetAt(block->records.GetCount() - 1)), 0)));
  }
}

// Follows up one record added to or taken from the block: later starts move by delta, while its
// own start stays. last_changed asks for a new last-tag key, for which the block must still hold a
// record.
void EVSHashSlots::Shift(uint32_t index, uint32_t delta, bool last_changed) {
  // Unsigned: adding UINT32_MAX takes one away.
  uint32_t* const starts = m_starts;
  const uint32_t blocks = m_blocks.GetCount();
  for (uint32_t i = index + 1; i < blocks; ++i) starts[i] += delta;
  if (!last_changed) return;
  const Block* block = m_blocks.GetAt(index);
  m_last_keys.SetAt(index, KeyElement(OrderKey(TagOf(block->records.GetAt(block->records.GetCount() - 1)), 0)));
}

// Grows like ReserveKeys and copies one start per present block, so it has to be called before the
// block list grows.
bool EVSHashSlots::ReserveStarts(uint32_t n) {
  if (n <= m_starts_capacity) return true;
  uint32_t capacity = m_starts_capacity < 8 ? 8 : m_starts_capacity * 2;
  if (capacity < n) capacity = n;
  auto* starts = static_cast<uint32_t*>(TNLObject::operator new(size_t{capacity} * sizeof(uint32_t)));
  if (starts == nullptr) return false;
  if (m_starts != nullptr) std::memcpy(starts, m_starts, size_t{m_blocks.GetCount()} * sizeof(uint32_t));
  TNLObject::operator delete(m_starts);
  m_starts = starts;
  m_starts_capacity = capacity;
  return true;
}

// What a record costs against a memory limit: itself, its tag, its slot and
// the smallest value record it may hold.
size_t EVSHashSlots::RecordBytes(const EVSStrTag* record) {
  // DeleteAt works this sum out again to return the charge, so the two cancel only if the tag has
  // the same length at both times.
  const size_t tag = record != nullptr ? record->GetLength() : 0;
  return sizeof(EVSStrTag) + (tag + 1) * sizeof(char16_t) + sizeof(void*) + sizeof(EVSInteger);
}

bool EVSHashSlots::InsertAt(uint32_t slot, EVSStrTag* record) {
  const size_t bytes = RecordBytes(record);
  // Charged before anything is changed, so a refused charge needs no undoing. On false the record
  // still belongs to the caller; ProvideSlot, MergeFrom and Load each delete it.
  if (!m_charge.Add(bytes)) return false;
  if (InsertRecord(slot, record)) return true;
  m_charge.Remove(bytes);
  script::NoteMemoryShortage();
  return false;
}

bool EVSHashSlots::InsertRecord(uint32_t slot, EVSStrTag* record) {
  if (slot > m_count || m_count == UINT32_MAX) return false;
  if (m_blocks.GetCount() == 0) {
    auto* block = new Block;
    // Adding to the list is the last step. Once it succeeds the list owns the block, and after a
    // failure before that the block can simply be deleted here.
    if (block == nullptr || !ReserveStarts(1) || !m_last_keys.SetLength(1) || m_blocks.Add(block) < 0) {
      delete block;
      return false;
    }
    m_starts[0] = 0;
  }
  // At the end of a block rather than the start of the next, so appending
  // in order fills the last block.
  const uint32_t index = slot == m_count ? m_blocks.GetCount() - 1 : BlockOf(slot);
  Block* block = m_blocks.GetAt(index);
  if (block->records.GetCount() >= kBlockLimit) {
    // Full: its upper half becomes a block of its own behind it.
    auto* upper = new Block;
    const uint32_t half = block->records.GetCount() / 2;
    // Everything that can fail is done while the full block is still whole, so a failed split
    // loses no records. The new entry in m_last_keys is the one thing to take back if the block
    // itself cannot be added.
    if (upper == nullptr || !ReserveStarts(m_blocks.GetCount() + 1) ||
        !ReserveKeys(upper, block->records.GetCount() - half) ||
        !upper->records.Merge(0, block->records, half) || !m_last_keys.InsertAt(index + 1, nullptr)) {
      delete upper;
      return false;
    }
    if (!m_blocks.InsertAt(index + 1, upper)) {
      m_last_keys.RemoveAt(index + 1);
      delete upper;
      return false;
    }
    // Removed and not deleted, as the upper block now holds these same records.
    block->records.RemoveAt(half, block->records.GetCount() - half);
    // The halves keep their keys unless their prefix grew.
    RebuildKeys(upper, block->keys + half, block->prefix);
    // Must follow the call for the upper half, which reads the old keys and prefix that this one
    // may overwrite.
    RebuildKeys(block, block->keys, block->prefix);
    Restart(index);
    // With a start of 0 and a half of 4, slot 4 is appended to the lower block and slot 5 becomes
    // the second place of the upper one. The repeated call finds the block anew, since the starts
    // have changed.
    if (slot - m_starts[index] > half) return InsertRecord(slot, record);
  }
  const uint32_t count = block->records.GetCount();
  const uint32_t at = slot - m_starts[index];
  if (!ReserveKeys(block, count + 1) || !block->records.InsertAt(at, record)) return false;
  const std::u16string_view tag = TagOf(record);
  // The shared prefix holds as long as the new tag begins with it too.
  const uint32_t common = count == 0 ? static_cast<uint32_t>(tag.size())
                                     : CommonPrefix(tag, TagOf(block->records.GetAt(at == 0 ? 1 : 0)));
  // One older record stands for all, as they share the prefix. With prefix "item", adding item30
  // keeps the other keys, while adding "ice" cuts the prefix to "i" and all keys are made again.
  if (count == 0 || common < block->prefix) {
    RebuildKeys(block);
  } else {
    std::memmove(block->keys + at + 1, block->keys + at, size_t{count - at} * sizeof(uint64_t));
    block->keys[at] = OrderKey(tag, block->prefix);
  }
  ++m_count;
  // The last tag changed only if the record went in behind all the others.
  Shift(index, 1, at == count);
  return true;
}

void EVSHashSlots::DeleteAt(uint32_t slot) {
  if (slot >= m_count) return;
  const uint32_t index = BlockOf(slot);
  Block* block = m_blocks.GetAt(index);
  const uint32_t at = slot - m_starts[index];
  EVSStrTag* record = block->records.GetAt(at);
  block->records.RemoveAt(at);
  // The tags left still share the prefix.
  std::memmove(block->keys + at, block->keys + at + 1, size_t{block->records.GetCount() - at} * sizeof(uint64_t));
  --m_count;
  // An empty block has to go, because LowerBound and Shift read the last record of the block they
  // look at.
  if (block->records.GetCount() == 0) {
    m_blocks.DeleteAt(index);
    m_last_keys.RemoveAt(index);
    Restart(index);
  } else {
    Shift(index, UINT32_MAX, at == block->records.GetCount());
  }
  // The charge is read from the tag, so this comes before the delete, by which time no list refers
  // to the record.
  m_charge.Remove(RecordBytes(record));
  delete record;
}

void EVSHashSlots::DeleteAll() {
  while (m_count != 0) {
    Block* block = m_blocks.GetAt(m_blocks.GetCount() - 1);
    EVSStrTag* record = block->records.GetAt(block->records.GetCount() - 1);
    // Taken out before it is deleted, so the list never holds a freed record. Going from the back
    // means nothing has to move up, and the starts and last-tag keys are dropped together after
    // the loop.
    block->records.RemoveAt(block->records.GetCount() - 1);
    --m_count;
    if (block->records.GetCount() == 0) m_blocks.DeleteAt(m_blocks.GetCount() - 1);
    delete record;
  }
  m_blocks.DeleteAll();
  m_last_keys.RemoveAll();
  TNLObject::operator delete(m_starts);
  m_starts = nullptr;
  m_starts_capacity = 0;
  m_charge.Resize(0);
}

EVSHash::~EVSHash() {
  delete m_default_element;
  m_default_element = nullptr;
  m_entries.DeleteAll();
}

// ---- storage ------------------------------------------------------------------

uint32_t EVSHash::Search(const char16_t* tag, uint32_t length, bool* found) const {
  // An empty slot (only a loaded hash has one) sorts as the empty tag.
  const std::u16string_view text(tag != nullptr ? tag : u"", tag != nullptr ? length : 0);
  return m_entries.LowerBound(text, found);
}

void EVSHash::RenumberFrom(uint32_t start) {
  for (uint32_t i = start; i < m_entries.GetCount(); ++i) {
    const EVSStrTag* record = m_entries.GetAt(i);
    if (record != nullptr && record->GetValue() != nullptr) record->GetValue()->SetOwner(this, static_cast<int32_t>(i));
  }
  // The mark is cleared only if this pass covered it. With slots stale from 3, a pass from 5
  // leaves 3 and 4 outdated, so the mark stays.
  if (start <= m_stale_from) m_stale_from = UINT32_MAX;
}

// Changes only mark the first slot whose value may have an old index, so many insertions in a row
// are paid for with one pass here. UINT32_MAX means nothing is stale.
void EVSHash::RefreshSlotIndexes() {
  if (m_stale_from < m_entries.GetCount()) RenumberFrom(m_stale_from);
  m_stale_from = UINT32_MAX;
}

int32_t EVSHash::FindTag(const char16_t* tag) const {
  bool found = false;
  const uint32_t slot = Search(tag, static_cast<uint32_t>(View(tag).size()), &found);
  return found ? static_cast<int32_t>(slot) : -1;
}

// The same search as FindTag, but a missing tag gives the slot it would take, not -1.
int32_t EVSHash::OrderIndex(const char16_t* tag) const {
  bool found = false;
  return static_cast<int32_t>(Search(tag, static_cast<uint32_t>(View(tag).size()), &found));
}

// Finds the tag or adds a record without a value, so merely referring to an element creates its
// slot. The result is -1 if the record could not be made or stored.
int32_t EVSHash::ProvideSlot(const char16_t* tag, uint32_t length) {
  bool found = false;
  const uint32_t slot = Search(tag, length, &found);
  if (found) return static_cast<int32_t>(slot);
  auto* record = EVSStrTag::Create(tag, tag != nullptr ? length : 0, nullptr, m_entries.GetSlab());
  if (record == nullptr) return -1;
  if (!m_entries.InsertAt(slot, record)) {
    delete record;
    return -1;
  }
  // The new record has no value to renumber, and the values behind it have moved up by one.
  MarkStaleFrom(slot + 1);
  return static_cast<int32_t>(slot);
}

// On false the value was not taken over, and callers such as SetInteger delete it themselves.
bool EVSHash::SetValue(const char16_t* tag, EVSObject* value) {
  const int32_t slot = ProvideSlot(tag, static_cast<uint32_t>(View(tag).size()));
  if (slot < 0) return false;
  m_entries.GetAt(static_cast<uint32_t>(slot))->SetValue(value);
  if (value != nullptr) value->SetOwner(this, slot);
  return true;
}

bool EVSHash::RemoveTag(const char16_t* tag) {
  const int32_t slot = FindTag(tag);
  if (slot < 0) return false;
  m_entries.DeleteAt(static_cast<uint32_t>(slot));
  // Starts at slot and not behind it, since the next record has moved into the place of the
  // deleted one.
  MarkStaleFrom(static_cast<uint32_t>(slot));
  return true;
}

void EVSHash::RemoveAll() {
  m_entries.DeleteAll();
  m_stale_from = UINT32_MAX;
}

void EVSHash::SetDefaultElement(EVSObject* value) {
  if (m_default_element != value) delete m_default_element;
  m_default_element = value;
}

// Copies values under their tags, replacing the value where the tag exists already. Slots without
// a value and the source's default element are passed over, so Duplicate and Move do not carry
// them either.
void EVSHash::MergeFrom(const EVSHash& source) {
  for (uint32_t i = 0; i < source.GetLength(); ++i) {
    const EVSStrTag* record = source.GetRecord(i);
    if (record == nullptr || record->GetValue() == nullptr) continue;
    EVSObject* copy = record->GetValue()->Duplicate();
    bool found = false;
    const uint32_t slot = Search(record->GetText(), record->GetLength(), &found);
    if (found) {
      m_entries.GetAt(slot)->SetValue(copy);
      if (copy != nullptr) copy->SetOwner(this, static_cast<int32_t>(slot));
      continue;
    }
    auto* added = EVSStrTag::Create(record->GetText(), record->GetLength(), copy, m_entries.GetSlab());
    if (added == nullptr || !m_entries.InsertAt(slot, added)) {
      // A record that was made but not stored owns the copy and takes it along when deleted. Only
      // when no record was made does the copy need a delete of its own.
      if (added == nullptr) delete copy;
      delete added;
      continue;
    }
    if (copy != nullptr) copy->SetOwner(this, static_cast<int32_t>(slot));
    MarkStaleFrom(slot + 1);
  }
}

EVSObject* EVSHash::ValueOf(const char16_t* tag) const {
  const int32_t slot = FindTag(tag);
  const EVSStrTag* record = slot >= 0 ? m_entries.GetAt(static_cast<uint32_t>(slot)) : nullptr;
  return record != nullptr ? record->GetValue() : nullptr;
}

// ---- typed accessors ------------------------------------------------------------

int32_t EVSHash::GetInteger(const char16_t* tag, int32_t default_value) const {
  EVSObject* value = ValueOf(tag);
  if (value == nullptr) return default_value;
  int64_t number = 0;
  switch (value->GetTypeCode()) {
    case kVSTypeInteger: number = static_cast<EVSInteger*>(value)->GetValue(); break;
    // Rounded in the current rounding mode, as the processor converts.
    case kVSTypeReal: number = script::RealToInteger(static_cast<EVSReal*>(value)->GetValue()); break;
    case kVSTypeString: number = static_cast<EVSString*>(value)->ReadInteger64(); break;
    default: return default_value;
  }
  // Keeps the low 32 bits without a range check: 4294967297 comes back as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number)));
}

double EVSHash::GetReal(const char16_t* tag, double default_value) const {
  EVSObject* value = ValueOf(tag);
  if (value == nullptr) return default_value;
  switch (value->GetTypeCode()) {
    case kVSTypeInteger: return static_cast<double>(static_cast<EVSInteger*>(value)->GetValue());
    case kVSTypeReal: return static_cast<EVSReal*>(value)->GetValue();
    case kVSTypeString: return static_cast<EVSString*>(value)->ReadReal();
    default: return default_value;
  }
}

EWideString EVSHash::GetString(const char16_t* tag, const char16_t* default_text) const {
  EVSObject* value = ValueOf(tag);
  if (value != nullptr) {
    switch (value->GetTypeCode()) {
      case kVSTypeInteger: {
        const EWideString text = script::FormatInteger(static_cast<EVSInteger*>(value)->GetValue(), 10, 0);
        return text;
      }
      case kVSTypeReal: return EWideString(static_cast<EVSReal*>(value)->GetValue(), 0);
      case kVSTypeString: {
        const EStreamWideString& text = static_cast<EVSString*>(value)->GetStream();
        return EWideString(text.GetText(), static_cast<int32_t>(text.GetLength()));
      }
      default: break;
    }
  }
  return EWideString(default_text != nullptr ? default_text : u"");
}

void EVSHash::SetInteger(const char16_t* tag, int32_t value) {
  EVSObject* old = ValueOf(tag);
  // A value that is an integer already is changed in place, so the object and its slot stay the
  // same. A value of another type, or a missing one, is replaced by a new object; SetReal and
  // SetString work alike.
  if (old != nullptr && old->GetTypeCode() == kVSTypeInteger) {
    static_cast<EVSInteger*>(old)->SetValue(value);  // through the integer's own width mask
    return;
  }
  auto* integer = new EVSInteger(value);
  if (!SetValue(tag, integer)) delete integer;
}

void EVSHash::SetReal(const char16_t* tag, double value) {
  EVSObject* old = ValueOf(tag);
  if (old != nullptr && old->GetTypeCode() == kVSTypeReal) {
    static_cast<EVSReal*>(old)->SetValue(value);
    return;
  }
  auto* real = new EVSReal(value);
  if (!SetValue(tag, real)) delete real;
}

void EVSHash::SetString(const char16_t* tag, const char16_t* text) {
  EVSObject* old = ValueOf(tag);
  if (old != nullptr && old->GetTypeCode() == kVSTypeString) {
    static_cast<EVSString*>(old)->GetStream() = text != nullptr ? text : u"";
    return;
  }
  auto* string = new EVSString(text != nullptr ? text : u"");
  if (!SetValue(tag, string)) delete string;
}

// ---- value operations -------------------------------------------------------

EVSObject* EVSHash::Duplicate() {
  auto* copy = new EVSHash;
  if (copy == nullptr) {
    script::NoteMemoryShortage();
    return nullptr;
  }
  copy->MergeFrom(*this);
  return copy;
}

const char* EVSHash::Move(EVSContext* context, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return NoSourceText();
  if (operand->GetTypeCode() != kVSTypeHash) return base::AnsiLiteral(u8"定義されていない Hash 型への代入です。");
  // Copied before this hash's records go: the source may be this hash or
  // lie inside it.
  EVSHash copies;
  copies.MergeFrom(*static_cast<EVSHash*>(operand));
  RemoveAll();
  for (uint32_t i = 0; i < copies.GetLength(); ++i) {
    EVSStrTag* record = copies.m_entries.GetAt(i);
    // Taken out of the temporary hash, which would otherwise delete it at the end of this method.
    // MergeFrom adds no empty slots, so record is not null here.
    EVSObject* value = record->TakeValue();
    if (!SetValue(record->GetText(), value)) delete value;
  }
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSHash::UnaryOperate(EVSContext*, int32_t) {
  return base::AnsiLiteral(u8"定義されていない Hash 型の単項演算子です。");
}

const char* EVSHash::Operate(EVSContext* context, int32_t code, EVSObject* source) {
  EVSObject* operand = GetReferredObject(source);
  if (operand == nullptr) return NoSourceText();
  // Adding another hash is the only operation: {a:1, b:2} plus {b:3, c:4} gives a=1, b=3, c=4, the
  // operand winning where both have a tag.
  if (operand->GetTypeCode() != kVSTypeHash || code != kVSOperatorAdd) {
    return base::AnsiLiteral(u8"定義されていない Hash 型への演算です。");
  }
  if (operand == this) {
    EVSHash copy;
    copy.MergeFrom(*this);
    MergeFrom(copy);
  } else {
    MergeFrom(*static_cast<EVSHash*>(operand));
  }
  script::ReleaseValue(context, source);
  return nullptr;
}

const char* EVSHash::Compare(EVSContext*, int32_t*, int32_t, EVSObject*) {
  return base::AnsiLiteral(u8"定義されていない Hash 型の比較です。");
}

// Turns a key into a slot number. An integer selects a slot that must exist, while a string or a
// real number is a tag whose slot is created if missing.
const char* EVSHash::GetElementReference(int32_t* index, EVSObject* key) {
  if (key != nullptr && key->GetTypeCode() == kVSTypeInteger) {
    const auto slot = static_cast<int32_t>(static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue()));
    *index = slot;
    if (slot < 0 || static_cast<uint32_t>(slot) >= GetLength()) return base::AnsiLiteral(u8"Hash 型の指標が範囲外です。");
    return nullptr;
  }
  if (key != nullptr && key->GetTypeCode() == kVSTypeString) {
    // Looked up in place: the text is copied only into a new record.
    const EStreamWideString& text = static_cast<EVSString*>(key)->GetStream();
    const int32_t slot = ProvideSlot(text.GetText(), text.GetLength());
    if (slot < 0) return script::NotAvailableText();
    *index = slot;
    return nullptr;
  }
  if (key == nullptr || key->GetTypeCode() != kVSTypeReal) {
    return base::AnsiLiteral(u8"Hash 型への指標を文字列に変換できません。");
  }
  // The number is turned into text and used as a tag, so a real key never selects a slot by
  // position as an integer does.
  const EWideString tag(static_cast<EVSReal*>(key)->GetValue(), 0);
  const int32_t slot = ProvideSlot(tag.GetText(), tag.GetLength());
  if (slot < 0) return script::NotAvailableText();
  *index = slot;
  return nullptr;
}

EVSObject* EVSHash::GetElementAt(int32_t index) {
  EVSStrTag* record = m_entries.GetAt(static_cast<uint32_t>(index));
  if (record == nullptr) return nullptr;
  // The default element is applied on first access: the record gets a duplicate of its own, so
  // later changes to this element do not reach the default or other slots.
  if (record->GetValue() == nullptr && m_default_element != nullptr) {
    EVSObject* copy = m_default_element->Duplicate();
    record->SetValue(copy);
    if (copy != nullptr) copy->SetOwner(this, index);
  }
  return record->GetValue();
}

EVSObject* EVSHash::SetElementAt(int32_t index, EVSObject* value) {
  EVSStrTag* record = m_entries.GetAt(static_cast<uint32_t>(index));
  // Without a record nothing is stored, and value is not taken over.
  if (record == nullptr) return nullptr;
  record->SetValue(value);
  if (value != nullptr) value->SetOwner(this, index);
  return value;
}

const char* EVSHash::GetMemberFunction(EVSContext*, int32_t* index, const char16_t* name) {
  const int32_t found = script::FindMethod(EVSMethodTable::Hash, name);
  *index = found;
  if (found < 0) return base::AnsiLiteral(u8"定義されていない関数を呼び出しています。");
  return nullptr;
}

const char* EVSHash::CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // CallMethod indexes its eight-entry count tables with this number unchecked, so the limit has
  // to grow with them.
  if (index < 0 || index >= 8) return base::AnsiLiteral(u8"不正な関数を呼び出そうとしました。");
  return CallMethod(context, index, arguments);
}

const char* EVSHash::CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments) {
  // Counts include the object at position 0; a maximum of 0: exactly.
  static constexpr int32_t kMinimum[] = {1, 2, 2, 2, 2, 2, 1, 1};
  static constexpr int32_t kMaximum[] = {0, 0, 0, 0, 0, 0, 0, 2};
  // Method 0 thus takes the object alone, and method 7 the object with or without one argument.
  if (const char* error = context->VerifyArgumentCount(arguments, kMinimum[index], kMaximum[index])) return error;
  // Returns the null that stands for success, so a case can push its result and leave in one
  // statement.
  auto push_integer = [context](int64_t value) {
    context->PushStack(context->NewInteger(value));
    return nullptr;
  };
  switch (index) {
    case 0: return push_integer(GetLength());  // GetLength
    case 1: {  // IsEmpty
      EVSObject* key = GetReferredObject(arguments.GetAt(1));
      if (key == nullptr) return base::AnsiLiteral(u8"指標が指定されていません。");
      if (key->GetTypeCode() == kVSTypeInteger) {
        const auto slot = static_cast<uint32_t>(static_cast<EVSInteger*>(key)->GetValue());
        return push_integer(m_entries.GetAt(slot) == nullptr ? -1 : 0);
      }
      if (key->GetTypeCode() == kVSTypeString) {
        // A tag whose record has no value counts as empty too, so a slot made by a reference alone
        // still gives -1.
        return push_integer(ValueOf(static_cast<EVSString*>(key)->GetStream().GetText()) == nullptr ? -1 : 0);
      }
      return base::AnsiLiteral(u8"指標は整数、または文字列でなければなりません。");
    }
    case 2: {  // GetTagName
      int32_t slot = 0;
      if (const char* error = context->GetIntegerArgument(slot, arguments, 1, 0)) return error;
      const EVSStrTag* record = m_entries.GetAt(static_cast<uint32_t>(slot));
      context->PushStack(record != nullptr
                             ? context->NewString(record->GetText(), static_cast<int32_t>(record->GetLength()))
                             : context->NewString(u""));
      return nullptr;
    }
    case 6:  // RemoveAll
      RemoveAll();
      return push_integer(0);
    case 7: {  // SetDefaultElement
      EVSObject* value = arguments.GetCount() > 1 ? GetReferredObject(arguments.GetAt(1)) : nullptr;
      // The hash keeps a duplicate, independent of the script's own value. Called without an
      // argument, the method clears the default.
      SetDefaultElement(value != nullptr ? value->Duplicate() : nullptr);
      return push_integer(0);
    }
    default: break;
  }
  // The methods still left, 3 to 5, all take a tag as argument 1, so it is read once for them.
  EWideString tag;
  if (const char* error = context->GetStringArgument(tag, arguments, 1, u"")) return error;
  switch (index) {
    case 3: {  // FindTagIndex
      const int32_t slot = FindTag(tag.GetText());
      return push_integer(slot >= 0 && m_entries.GetAt(static_cast<uint32_t>(slot))->GetValue() != nullptr ? slot : -1);
    }
    case 4: return push_integer(OrderIndex(tag.GetText()));  // OrderIndex
    default:                                                 // Remove
      RemoveTag(tag.GetText());
      return push_integer(0);
  }
}

// ---- links, references, storage ------------------------------------------

void EVSHash::SetElementOwner() {
  for (uint32_t i = 0; i < GetLength(); ++i) {
    const EVSStrTag* record = m_entries.GetAt(i);
    if (record == nullptr || record->GetValue() == nullptr) continue;
    record->GetValue()->SetOwner(this, static_cast<int32_t>(i));
    record->GetValue()->SetElementOwner();
  }
  // The loop has just given each value its current index, so no slot is stale any more.
  m_stale_from = UINT32_MAX;
}

void EVSHash::DetachFromList(EVSContext* context) {
  for (uint32_t i = 0; i < GetLength(); ++i) {
    const EVSStrTag* record = m_entries.GetAt(i);
    if (record != nullptr && record->GetValue() != nullptr) record->GetValue()->DetachFromList(context);
  }
  ReleaseReferenceList();
}

const char* EVSHash::CommitAllReference(EVSContext* context) {
  for (uint32_t i = 0; i < GetLength(); ++i) {
    const EVSStrTag* record = m_entries.GetAt(i);
    if (record != nullptr && record->GetValue() != nullptr) record->GetValue()->CommitAllReference(context);
  }
  return nullptr;
}

namespace {
// The slot header of an empty slot; any other header is a tag's length.
constexpr uint32_t kEmptySlot = 0xFFFFFFFF;
}  // namespace

// Writes the slot count, then for each slot its tag and value, and the default element last. An
// empty slot is its marker alone, with no value behind it, and Load has to skip the value
// likewise.
const char* EVSHash::Save(TNLFileObject& file, EVSContext* context) {
  const char* failed = base::AnsiLiteral(u8"オブジェクトの保存に失敗しました。");
  if (!script::WriteUint32(file, GetLength())) return failed;
  for (uint32_t i = 0; i < GetLength(); ++i) {
    const EVSStrTag* record = m_entries.GetAt(i);
    if (record == nullptr) {
      if (!script::WriteUint32(file, kEmptySlot)) return failed;
      continue;
    }
    if (!script::WriteWideText(file, record->GetText(), record->GetLength())) return failed;
    if (const char* error = context->SaveObject(file, record->GetValue())) return error;
  }
  return context->SaveObject(file, m_default_element);
}

const char* EVSHash::Load(TNLFileObject& file, EVSContext* context) {
  const char* failed = base::AnsiLiteral(u8"連想配列の読み込みに失敗しました。");
  uint32_t count = 0;
  if (!script::ReadUint32(file, &count)) return failed;
  // Done only once the count is read, so a failure before this leaves the old contents. A later
  // failure leaves the records read so far.
  RemoveAll();
  // Each slot takes four bytes at least.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t header = 0;
    if (!script::ReadUint32(file, &header)) return failed;
    if (header == kEmptySlot) {
      if (!m_entries.Add(nullptr)) return failed;
      continue;
    }
    // A length with the sign bit set names no tag (only -1, the empty
    // slot, is written so).
    std::u16string tag;
    if (!script::ReadUnits(file, header, &tag)) return failed;
    EVSObject* value = nullptr;
    if (const char* error = context->LoadObject(file, value)) return error;
    // The records come in the order they were written, already sorted.
    auto* record = EVSStrTag::Create(tag.data(), static_cast<uint32_t>(tag.size()), value, m_entries.GetSlab());
    if (record == nullptr || !m_entries.Add(record)) {
      if (record != nullptr) {
        // The record owns the value by now, so deleting both would free the value twice.
        delete record;
      } else {
        delete value;
      }
      return failed;
    }
    // The hash was emptied first and each pass adds one slot, so i is the slot number.
    if (value != nullptr) value->SetOwner(this, static_cast<int32_t>(i));
  }
  EVSObject* default_element = nullptr;
  if (const char* error = context->LoadObject(file, default_element)) return error;
  SetDefaultElement(default_element);
  return nullptr;
}

int32_t EVSHash::DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) {
  script::WriteNarrow(buffer, base::AnsiLiteral(u8"要素数 = "));
  script::WriteDecimal(buffer, GetLength());
  buffer.Write("\r\n", 2);
  for (uint32_t i = 0; i < GetLength(); ++i) {
    for (int32_t level = 0; level < indentation; ++level) buffer.Write("\t", 1);
    buffer.Write("\t[", 2);
    script::WriteDecimal(buffer, i);
    buffer.Write("] ", 2);
    const EVSStrTag* record = m_entries.GetAt(i);
    if (record == nullptr) {
      script::WriteNarrow(buffer, ": <nothing>");
    } else {
      buffer.Write("\"", 1);
      script::WriteWide(buffer, record->GetText(), static_cast<int32_t>(record->GetLength()));
      buffer.Write("\" : ", 4);
      if (EVSObject* value = record->GetValue()) {
        script::WriteWide(buffer, value->GetTypeName());
        buffer.Write(" : ", 3);
        // A result other than 0 from a nested value ends the whole dump and is passed up.
        if (const int32_t result = value->DumpObject(buffer, indentation + 1, context)) return result;
      } else {
        script::WriteNarrow(buffer, "<nothing>");
      }
    }
    // No line break follows the last slot, so the caller of a nested dump decides what comes next.
    if (i + 1 < GetLength()) buffer.Write("\r\n", 2);
  }
  return 0;
}

// Fills the table on each call and returns a pointer into this hash, which is valid only as long
// as the hash lives. The entries are plain functions that capture nothing, so each finds its hash
// again through HashOf.
void* EVSHash::QueryInterface(const char16_t* name) {
  if (View(name) != u"EVS_HASH_INTERFACE") return EVSObject::QueryInterface(name);
  m_interface_back = this;
  m_hash_interface.GetLength = [](EVS_HASH_INTERFACE* self) { return static_cast<int32_t>(HashOf(self)->GetLength()); };
  m_hash_interface.FindTag = [](EVS_HASH_INTERFACE* self, const char16_t* tag) -> EVS_OBJECT* {
    return script::TableOfValue(HashOf(self)->ValueOf(tag));
  };
  m_hash_interface.GetTagName = [](EVS_HASH_INTERFACE* self, int32_t slot) -> EVS_OBJECT* {
    const EVSStrTag* record = HashOf(self)->GetRecord(static_cast<uint32_t>(slot));
    if (record == nullptr) return nullptr;
    return script::TableOfValue(new EVSString(record->GetText(), static_cast<int32_t>(record->GetLength())));
  };
  m_hash_interface.Remove = [](EVS_HASH_INTERFACE* self, const char16_t* tag) { HashOf(self)->RemoveTag(tag); };
  m_hash_interface.RemoveAll = [](EVS_HASH_INTERFACE* self) { HashOf(self)->RemoveAll(); };
  m_hash_interface.SetDefaultElement = [](EVS_HASH_INTERFACE* self, EVS_OBJECT* table) {
    // Takes over the value itself, whereas the script method of this name stores a duplicate.
    HashOf(self)->SetDefaultElement(script::ValueOfTable(table));
  };
  return &m_hash_interface;
}
