#include "script/str_tag_array.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_object.h"

namespace {

void* PositionElement(int32_t position) { return reinterpret_cast<void*>(static_cast<intptr_t>(position)); }

int32_t ElementPosition(const void* element) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(element)); }

void WriteUint32LE(TNLFileObject& file, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  file.Write(bytes, sizeof bytes);
}

bool ReadUint32LE(TNLFileObject& file, uint32_t* value) {
  uint8_t bytes[4];
  if (file.Read(bytes, sizeof bytes) != sizeof bytes) return false;
  *value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return true;
}

// Reads length UTF-16LE units in pieces, so a damaged length costs no more
// memory than the bytes that are really there. False on a short read.
bool ReadUnits(TNLFileObject& file, uint32_t length, std::u16string* text) {
  constexpr uint32_t kPieceUnits = 4096;
  uint8_t bytes[kPieceUnits * 2];
  while (length > 0) {
    uint32_t units = length < kPieceUnits ? length : kPieceUnits;
    if (file.Read(bytes, units * 2) != units * 2) return false;
    for (uint32_t i = 0; i < units; ++i) {
      text->push_back(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    length -= units;
  }
  return true;
}

std::u16string_view TagText(const EWideString* tag) {
  return tag != nullptr ? std::u16string_view(tag->GetText(), tag->GetLength()) : std::u16string_view();
}

}  // namespace

// char16_t compares unsigned, and a view orders a prefix first.
namespace {

// The order of a tag's text against length units of text, as views order
// (units unsigned, a prefix first), compared unit by unit: most names asked
// about differ from a tag in the first unit, and the searches inline this.
inline int CompareTag(const EWideString* tag, const char16_t* text, uint32_t length) {
  const std::u16string_view units = TagText(tag);
  const size_t common = std::min<size_t>(units.size(), length);
  for (size_t index = 0; index < common; ++index) {
    if (units[index] != text[index]) return units[index] < text[index] ? -1 : 1;
  }
  return units.size() < length ? -1 : (units.size() > length ? 1 : 0);
}

// The bit of the first-unit filter for a text (unit 0 for an empty one).
uint64_t FirstUnitBit(const char16_t* text, uint32_t length) {
  return uint64_t{1} << ((length != 0 ? text[0] : 0) % 64);
}

}  // namespace

int EVSStrTagArray::CompareAt(int32_t position, const char16_t* text, uint32_t length) const {
  return CompareTag(GetAt(static_cast<uint32_t>(position)), text, length);
}

int32_t EVSStrTagArray::GetSortedPosition(uint32_t index) const {
  return index < m_sorted.GetCount() ? ElementPosition(m_sorted.GetAt(index)) : -1;
}

int32_t EVSStrTagArray::Add(EWideString* tag) {
  int32_t position = EPtrArray::Add(tag);
  if (position < 0) {
    delete tag;
    return -1;
  }
  if (tag == nullptr) return position;
  // After every tag whose text is less than or equal to the new one, so
  // equal texts keep their insertion order.
  const char16_t* text = tag->GetText();
  uint32_t length = tag->GetLength();
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(m_sorted.GetCount()) - 1;
  while (low <= high) {
    int64_t middle = (low + high) / 2;
    if (CompareAt(GetSortedPosition(static_cast<uint32_t>(middle)), text, length) > 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  if (!m_sorted.InsertAt(static_cast<uint32_t>(low), PositionElement(position))) {
    EPtrArray::RemoveAt(static_cast<uint32_t>(position));
    delete tag;
    return -1;
  }
  m_first_units |= FirstUnitBit(text, length);
  return position;
}

int32_t EVSStrTagArray::Find(const char16_t* text) const {
  const std::u16string_view key = text != nullptr ? std::u16string_view(text) : std::u16string_view();
  return Find(key.data(), static_cast<uint32_t>(key.size()));
}

int32_t EVSStrTagArray::Find(const char16_t* text, uint32_t length) const {
  if ((m_first_units & FirstUnitBit(text, length)) == 0) return -1;
  const std::u16string_view key(text, length);
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(m_sorted.GetCount()) - 1;
  while (low <= high) {
    int64_t middle = (low + high) / 2;
    // middle is within the sorted array, whose positions are the tags'.
    int32_t position = ElementPosition(m_sorted.GetAt(static_cast<uint32_t>(middle)));
    int order = CompareTag(GetAt(static_cast<uint32_t>(position)), key.data(), static_cast<uint32_t>(key.size()));
    if (order == 0) return position;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

void EVSStrTagArray::DeleteAll() {
  m_sorted.RemoveAll();
  m_first_units = 0;
  EObjArray<EWideString>::DeleteAll();
}

int32_t EVSStrTagArray::Write(TNLFileObject& file) const {
  WriteUint32LE(file, GetCount());
  for (uint32_t position = 0; position < GetCount(); ++position) {
    std::u16string_view text = TagText(GetAt(position));
    WriteUint32LE(file, static_cast<uint32_t>(text.size()));
    uint8_t bytes[512];
    size_t filled = 0;
    for (char16_t unit : text) {
      bytes[filled++] = static_cast<uint8_t>(unit);
      bytes[filled++] = static_cast<uint8_t>(unit >> 8);
      if (filled == sizeof bytes) {
        file.Write(bytes, sizeof bytes);
        filled = 0;
      }
    }
    if (filled != 0) file.Write(bytes, static_cast<uint32_t>(filled));
  }
  return 0;
}

int32_t EVSStrTagArray::Read(TNLFileObject& file) {
  uint32_t count;
  if (!ReadUint32LE(file, &count)) return 0;
  for (uint32_t entry = 0; entry < count; ++entry) {
    uint32_t length;
    if (!ReadUint32LE(file, &length)) return 0;
    if (length == 0) {
      Add(nullptr);
      continue;
    }
    std::u16string text;
    if (length > base::kStringCapacityLimit || !ReadUnits(file, length, &text)) return 0;
    auto* tag = new EWideString(text.data(), static_cast<int32_t>(text.size()));
    if (tag == nullptr || tag->GetData() == nullptr) {
      delete tag;
      return 0;
    }
    Add(tag);
  }
  return 0;
}
