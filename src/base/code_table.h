#pragma once
// A map from 16-bit keys to 16-bit values in 256 pages of 256 entries, the
// page chosen by the key's high byte: the shape of the encoding tables. The
// tables are built while compiling from the listed data, so they cost nothing
// at start-up, can be used from any static initialiser, and a fault in the
// data (a key given twice, a zero value) stops the build.
//
// Pages without entries share one page of zeros, so a lookup is two indexed
// reads and 0 means "no entry".

#include <array>
#include <cstddef>
#include <cstdint>

namespace base {

template <size_t kUsedPages>
struct CodePages {
  // pages[0] stays empty; page_of maps a high byte to its page.
  std::array<std::array<uint16_t, 256>, kUsedPages + 1> pages{};
  std::array<uint8_t, 256> page_of{};
};

// The number of distinct high bytes among the keys that entries(add) passes
// to add(key, value).
template <class Entries>
constexpr size_t CountCodePages(Entries entries) {
  std::array<bool, 256> used{};
  entries([&](uint16_t key, uint16_t) { used[key >> 8] = true; });
  size_t count = 0;
  for (bool page : used) count += page ? 1 : 0;
  return count;
}

// Not a constant expression: reaching it while building a table stops the
// build with this function's name in the diagnostic.
inline void CodeTableDataIsInconsistent() {}

template <size_t kUsedPages, class Entries>
constexpr CodePages<kUsedPages> BuildCodePages(Entries entries) {
  CodePages<kUsedPages> table;
  size_t next_page = 1;
  entries([&](uint16_t key, uint16_t value) {
    uint8_t& page = table.page_of[key >> 8];
    if (page == 0) {
      if (next_page > kUsedPages) CodeTableDataIsInconsistent();
      page = static_cast<uint8_t>(next_page++);
    }
    uint16_t& entry = table.pages[page][key & 0xFF];
    if (value == 0 || entry != 0) CodeTableDataIsInconsistent();
    entry = value;
  });
  return table;
}

// One page pointer per high byte, for lookups as pointers[key >> 8][key & 0xFF].
template <size_t kUsedPages>
constexpr std::array<const uint16_t*, 256> CodePagePointers(const CodePages<kUsedPages>& table) {
  std::array<const uint16_t*, 256> pointers{};
  for (size_t high = 0; high < 256; ++high) pointers[high] = table.pages[table.page_of[high]].data();
  return pointers;
}

}  // namespace base
