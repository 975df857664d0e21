#pragma once
// EVSStrTagArray: the script engine's name table. The tags (wide strings,
// owned) stay in the order they were added, so a tag's index is a stable
// number: a method, variable or built-in function number. A second array
// holds the positions of the non-null tags sorted by text, for lookup by
// binary search.
//
// Invariants:
//   - every non-null tag's position appears exactly once in the sorted
//     array; null tags (unnamed positions) never appear there;
//   - texts compare unit by unit as unsigned numbers, a prefix first, a
//     null text equal to the empty one; equal texts keep insertion order.
//
// Stored form (Write and Read), little-endian: a uint32 count, then per
// position a uint32 length (0 for a null tag) and that many UTF-16 units.

#include <cstdint>

#include "base/ewide_string.h"
#include "base/ptr_array.h"

class TNLFileObject;

class EVSStrTagArray : public EObjArray<EWideString> {
  TNL_DECLARE_CLASS("EVSStrTagArray", EPtrArray)

 public:
  EVSStrTagArray() = default;
  ~EVSStrTagArray() override = default;

  // Appends tag (owned from now on, may be null) and returns its position;
  // -1 when memory ran out, the tag then deleted.
  int32_t Add(EWideString* tag);
  // The position of a tag with that text, or -1; among equal texts the one
  // the binary search meets first.
  int32_t Find(const char16_t* text) const;
  // The same for the length units at text.
  int32_t Find(const char16_t* text, uint32_t length) const;
  // Deletes every tag, the last first, and empties both arrays.
  void DeleteAll();
  // Deletes every tag, the last first, but keeps the room of both arrays
  // for the next tags.
  void Clear() {
    m_sorted.SetLength(0);
    m_first_units = 0;
    while (GetCount() != 0) {
      EWideString* tag = TakeAt(GetCount() - 1);
      EPtrArray::RemoveAt(GetCount() - 1);
      delete tag;
    }
  }

  // Positions in text order: as many as there are non-null tags.
  uint32_t GetSortedCount() const { return m_sorted.GetCount(); }
  int32_t GetSortedPosition(uint32_t index) const;

  // Writes the table; write failures are not reported. Returns 0.
  int32_t Write(TNLFileObject& file) const;
  // Adds the entries stored in file after the tags already held. Reading
  // stops at the first entry that is not all there, keeping those before
  // it. Returns 0.
  int32_t Read(TNLFileObject& file);

 private:
  // The order of the tag at position against length units of text: < 0,
  // 0 or > 0.
  int CompareAt(int32_t position, const char16_t* text, uint32_t length) const;

  EPtrArray m_sorted;  // positions, each stored as a pointer-sized integer
  // Bit u % 64 set for every first unit u of a tag held (bit 0 for the
  // empty tag): a text whose first unit has no bit is no tag, and asking a
  // table for a name it lacks (a method of another class) costs no search.
  uint64_t m_first_units = 0;
};
