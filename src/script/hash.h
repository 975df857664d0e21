#pragma once
// EVSHash (type code 3): the script's associative array. Values are held
// under string tags in records kept sorted by tag (code units compared as
// unsigned numbers, a prefix first, case-sensitive), so a record's position
// (its slot) is its rank in tag order; every search is a binary search.
//
// Invariants:
//   - no two records carry the same tag;
//   - a record may hold no value: indexing by a new tag creates its slot
//     before anything is stored in it;
//   - every value held by a record, and the default element, belongs to the
//     hash; each value's owner is the hash and its index in owner its slot
//     once RefreshSlotIndexes or SetElementOwner has run (new tags move the
//     slots behind them, which are numbered again only then).
//
// Reading an empty slot while a default element is set stores a duplicate
// of the default element there and gives it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "base/ewide_string.h"
#include "base/ptr_array.h"
#include "script/memory_limit.h"
#include "script/value.h"

// The memory of one hash's records: slots of kSlotBytes carved from blocks
// the hash keeps, so the records of a hash lie together and a new record
// costs no heap call. Blocks grow from kFirstBlockSlots to kLastBlockSlots
// slots; a freed slot is reused by the next record; the blocks go back to
// the heap once no record is left in them, and with the slab.
class EVSTagRecordSlab {
 public:
  static constexpr size_t kSlotBytes = 80;
  static constexpr uint32_t kFirstBlockSlots = 8;
  static constexpr uint32_t kLastBlockSlots = 512;

  EVSTagRecordSlab() = default;
  EVSTagRecordSlab(const EVSTagRecordSlab&) = delete;
  EVSTagRecordSlab& operator=(const EVSTagRecordSlab&) = delete;
  ~EVSTagRecordSlab() { ReleaseBlocks(); }

  // kSlotBytes of room, aligned for any record; null when out of memory.
  void* Allocate();
  // A slot this slab gave; the blocks go once the last slot is back.
  void Free(void* slot);

 private:
  struct BlockHeader {
    BlockHeader* next;
    uint32_t slots;
  };
  static constexpr size_t kHeaderBytes = 16;
  static_assert(sizeof(BlockHeader) <= kHeaderBytes);
  static_assert(kSlotBytes % 16 == 0);
  void ReleaseBlocks();

  BlockHeader* m_blocks = nullptr;
  void* m_free = nullptr;  // freed slots, linked through their first word
  unsigned char* m_fresh = nullptr;  // the untouched room of the newest block
  unsigned char* m_fresh_end = nullptr;
  uint32_t m_live = 0;
  uint32_t m_next_block_slots = kFirstBlockSlots;
};

// A tag record: the tag, and the value it owns (may be null).
class EVSStrTag final : public EWideString {
 public:
  EVSStrTag(const char16_t* tag, uint32_t length, EVSObject* value)
      : EWideString(tag, static_cast<int32_t>(length)), m_value(value) {}
  EVSStrTag(const EVSStrTag&) = delete;
  EVSStrTag& operator=(const EVSStrTag&) = delete;
  ~EVSStrTag() override;

  // A record whose tag lies in the same heap block, just behind it: one
  // allocation instead of two. Null when out of memory.
  // With a slab, a tag short enough for a slot puts the record in one of
  // its slots; deleting the record gives the slot back.
  static EVSStrTag* Create(const char16_t* tag, uint32_t length, EVSObject* value, EVSTagRecordSlab* slab = nullptr);
  // A tag that outgrows the text behind the record moves to a buffer of
  // its own.
  bool SetBufferSize(uint32_t n) override;
  void FreeString() override;

  EVSObject* GetValue() const { return m_value; }
  // Stores value; the previous one is deleted unless it is the same.
  void SetValue(EVSObject* value);
  // Gives the value up to the caller.
  EVSObject* TakeValue();

 private:
  struct TextBehind {
    size_t bytes;
  };
  static void* operator new(size_t size, TextBehind text) noexcept { return TNLObject::operator new(size + text.bytes); }
  static void operator delete(void* address, TextBehind) noexcept { TNLObject::operator delete(address); }

 public:
  static void* operator new(size_t size) noexcept { return TNLObject::operator new(size); }
  static void operator delete(void* address) noexcept { TNLObject::operator delete(address); }
  // Destroys the record and gives its memory back where it came from: the
  // slab's slot or the heap.
  static void operator delete(EVSStrTag* record, std::destroying_delete_t) noexcept;

 private:
  EVSStrTag(uint32_t capacity, const char16_t* tag, uint32_t length, EVSObject* value);
  char16_t* TextBehindRecord() { return reinterpret_cast<char16_t*>(this + 1); }

  EVSObject* m_value;
  EVSTagRecordSlab* m_slab = nullptr;  // the slab of the record's slot; null: the heap
  uint32_t m_behind_capacity = 0;      // units behind the record, 0 for none
};

// The records of a hash in slot order. They sit in blocks of at most
// kBlockLimit, the slot each starts at kept side by side in one array, so a
// new tag costs a move inside one block and a count up of the starts behind
// it instead of a move of every slot behind it. Records may be null (the
// empty slots of a loaded hash) and are owned: deleting removes a record
// before deleting it.
class EVSHashSlots {
 public:
  static constexpr uint32_t kBlockLimit = 512;

  EVSHashSlots() = default;
  EVSHashSlots(const EVSHashSlots&) = delete;
  EVSHashSlots& operator=(const EVSHashSlots&) = delete;
  ~EVSHashSlots() { DeleteAll(); }

  uint32_t GetCount() const { return m_count; }
  // The memory for this hash's records (see EVSStrTag::Create).
  EVSTagRecordSlab* GetSlab() { return &m_slab; }
  // The record at slot; null out of range.
  EVSStrTag* GetAt(uint32_t slot) const {
    if (slot >= m_count) return nullptr;
    const uint32_t index = BlockOf(slot);
    return m_blocks.GetAt(index)->records.GetAt(slot - m_starts[index]);
  }
  // slot at most the count; false, changing nothing, when out of memory.
  bool InsertAt(uint32_t slot, EVSStrTag* record);
  bool Add(EVSStrTag* record) { return InsertAt(m_count, record); }
  // Removes the record at slot, then deletes it.
  void DeleteAt(uint32_t slot);
  // Deletes every record, the last first, and frees the blocks.
  void DeleteAll();
  // The first slot whose record does not sort before text (a null record
  // sorts as the empty tag); found tells whether that record's tag is text.
  uint32_t LowerBound(std::u16string_view text, bool* found) const;

 private:
  // Beside each record a block keeps its order key: the four units that
  // follow the prefix all tags of the block share, packed high unit first
  // and padded with 0. Keys that differ order their records as the tags
  // do, so a search reads the records only where keys are equal.
  struct Block : public TNLObject {
    ~Block() override;
    uint32_t prefix = 0;  // units every tag of the block begins with alike
    uint32_t key_capacity = 0;
    uint64_t* keys = nullptr;
    ETypedPtrArray<EVSStrTag> records;
  };
  static size_t RecordBytes(const EVSStrTag* record);
  bool InsertRecord(uint32_t slot, EVSStrTag* record);
  // Room for n keys; false when out of memory.
  static bool ReserveKeys(Block* block, uint32_t n);
  // The prefix and every key of the block, anew. kept: the keys its
  // records had under kept_prefix, in order (may be the block's own), taken
  // as they are when the prefix stays kept_prefix.
  static void RebuildKeys(Block* block, const uint64_t* kept = nullptr, uint32_t kept_prefix = 0);
  // The block holding slot (slot below the count). The block found last
  // is tried first: a slot is mostly read right after its tag was searched
  // or its neighbour read.
  uint32_t BlockOf(uint32_t slot) const {
    const uint32_t guess = m_last_block.load(std::memory_order_relaxed);
    if (guess < m_blocks.GetCount() && m_starts[guess] <= slot &&
        slot - m_starts[guess] < m_blocks.GetAt(guess)->records.GetCount()) {
      return guess;
    }
    return SearchBlockOf(slot);
  }
  // BlockOf when the guess missed: a search of the starts.
  uint32_t SearchBlockOf(uint32_t slot) const;
  // The starts of the blocks from index on, and the last keys of the
  // blocks at index and behind it (the two a change or a split touched).
  void Restart(uint32_t index);
  // After one record came (+1) or went (-1) in the block at index, which
  // stays: the starts behind it moved by one; its last key is made anew
  // when last_changed (the record came or went at the block's end).
  void Shift(uint32_t index, uint32_t delta, bool last_changed);
  // Room in m_starts for n blocks; false when out of memory.
  bool ReserveStarts(uint32_t n);

  // First, so it goes last: the records in it are deleted before.
  EVSTagRecordSlab m_slab;
  EObjArray<Block> m_blocks;
  // The order key of each block's last record from its first unit on (see
  // Block), side by side as pointer-sized integers, so the search among the
  // blocks reads one array and a record only where keys are equal.
  EPtrArray m_last_keys;
  // The first slot of each block, as many as there are blocks.
  uint32_t* m_starts = nullptr;
  uint32_t m_starts_capacity = 0;
  uint32_t m_count = 0;
  // The index of the block BlockOf or LowerBound found last; only a guess,
  // checked before use (it may be past the blocks left).
  mutable std::atomic<uint32_t> m_last_block{0};
  // The place in its block LowerBound found last, a hint of the same kind.
  mutable std::atomic<uint32_t> m_last_place{0};
  // The records' bytes, counted against a memory limit.
  script::MemoryCharge m_charge;
};


class EVSHash : public EVSObject {
  TNL_DECLARE_CLASS("EVSHash", EVSObject)

 public:
  struct EVS_HASH_INTERFACE {
    int32_t (*GetLength)(EVS_HASH_INTERFACE* self);
    EVS_OBJECT* (*FindTag)(EVS_HASH_INTERFACE* self, const char16_t* tag);
    EVS_OBJECT* (*GetTagName)(EVS_HASH_INTERFACE* self, int32_t slot);
    void (*Remove)(EVS_HASH_INTERFACE* self, const char16_t* tag);
    void (*RemoveAll)(EVS_HASH_INTERFACE* self);
    void (*SetDefaultElement)(EVS_HASH_INTERFACE* self, EVS_OBJECT* value);
  };

  EVSHash() : EVSObject(kVSTypeHash) {}
  ~EVSHash() override;

  const char16_t* GetTypeName() const override { return u"Hash"; }
  EVSObject* Duplicate() override;
  const char* Move(EVSContext* context, EVSObject* source) override;
  const char* UnaryOperate(EVSContext* context, int32_t code) override;
  const char* Operate(EVSContext* context, int32_t code, EVSObject* source) override;
  const char* Compare(EVSContext* context, int32_t* result, int32_t code, EVSObject* other) override;
  const char* GetElementReference(int32_t* index, EVSObject* key) override;
  EVSObject* GetElementAt(int32_t index) override;
  EVSObject* SetElementAt(int32_t index, EVSObject* value) override;
  const char* GetMemberFunction(EVSContext* context, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(EVSContext* context, int32_t index, EVSArgumentArray& arguments) override;
  void SetElementOwner() override;
  void DetachFromList(EVSContext* context) override;
  const char* CommitAllReference(EVSContext* context) override;
  const char* Save(TNLFileObject& file, EVSContext* context) override;
  const char* Load(TNLFileObject& file, EVSContext* context) override;
  int32_t DumpObject(EStreamBuffer& buffer, int32_t indentation, EVSContext* context) override;
  void* QueryInterface(const char16_t* name) override;

  // ---- storage ----------------------------------------------------------------
  uint32_t GetLength() const { return m_entries.GetCount(); }
  const EVSStrTag* GetRecord(uint32_t slot) const { return m_entries.GetAt(slot); }
  // The slot of tag, or -1.
  int32_t FindTag(const char16_t* tag) const;
  // The slot of tag when present, else where it would be inserted.
  int32_t OrderIndex(const char16_t* tag) const;
  // The slot of tag, creating an empty record for it when absent; -1 when
  // memory ran out.
  int32_t ProvideSlot(const char16_t* tag, uint32_t length);
  // Stores value (owned from now on) under tag; the old value is deleted.
  bool SetValue(const char16_t* tag, EVSObject* value);
  // Removes tag's record and deletes its value; false when absent.
  bool RemoveTag(const char16_t* tag);
  // Deletes every record; the default element stays.
  void RemoveAll();
  EVSObject* GetDefaultElement() const { return m_default_element; }
  // Gives every value its slot as index in owner again, after tags came and
  // went (storage paths read the indexes).
  void RefreshSlotIndexes();
  // Replaces the default element (owned from now on; null: none).
  void SetDefaultElement(EVSObject* value);
  // Every record of source that holds a value: a duplicate of the value
  // replaces this hash's value under the same tag, or goes in a new record.
  void MergeFrom(const EVSHash& source);

  // ---- typed accessors of parameter structures ------------------------------
  int32_t GetInteger(const char16_t* tag, int32_t default_value) const;
  double GetReal(const char16_t* tag, double default_value) const;
  EWideString GetString(const char16_t* tag, const char16_t* default_text = nullptr) const;
  void SetInteger(const char16_t* tag, int32_t value);
  void SetReal(const char16_t* tag, double value);
  void SetString(const char16_t* tag, const char16_t* text);

 protected:
  explicit EVSHash(int32_t type_code) : EVSObject(type_code) {}

 private:
  // Binary search over the records: the slot of tag, or the insertion
  // position with found false.
  uint32_t Search(const char16_t* tag, uint32_t length, bool* found) const;
  // The value under tag, null when absent or empty.
  EVSObject* ValueOf(const char16_t* tag) const;
  void RenumberFrom(uint32_t start);
  void MarkStaleFrom(uint32_t slot) { m_stale_from = slot < m_stale_from ? slot : m_stale_from; }
  const char* CallMethod(EVSContext* context, int32_t index, EVSArgumentArray& arguments);

  EVSHashSlots m_entries;
  // Values from this slot on may carry an old index in owner: inserting and
  // removing tags moves slots without renumbering what lies behind them.
  uint32_t m_stale_from = UINT32_MAX;
  EVSObject* m_default_element = nullptr;
  EVSHash* m_interface_back = nullptr;
  EVS_HASH_INTERFACE m_hash_interface = {};
};
