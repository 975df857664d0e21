#pragma once
// The dictionary code's state, the same in the decode and the encode context
// and updated identically on both sides: a tree of context models of order 0
// to 4 over the last bytes, a 64 KiB window and, per byte value, a ring of the
// 256 most recent window positions that held it.
//
// A model at depth d (the root is depth 0) selects its child with the byte
// produced d + 1 steps ago shifted right by kDictionaryShift[d]. A literal
// coded in a model at depth d adds one to the count of its own key in that
// model; once the count reaches kDictionaryThreshold[d], the first missing
// model on the path of the new history gets made, filled from that model.

#include <cstdint>

#include "base/arithmetic_model.h"

namespace base {

inline constexpr uint32_t kDictionaryMaxChildren = 2048;
inline constexpr uint32_t kDictionaryMaxDepth = 4;
inline constexpr uint8_t kDictionaryShift[4] = {1, 3, 4, 5};
inline constexpr uint16_t kDictionaryThreshold[4] = {1, 8, 16, 32};
// Copies and runs are 2 to 255 bytes long.
inline constexpr uint32_t kDictionaryMaxCopy = 255;
// Encoder search flags.
inline constexpr uint32_t kDictionarySearchCopies = 1;
inline constexpr uint32_t kDictionarySearchRuns = 2;

// Keys of a model at depth d run to 256 >> kDictionaryShift[d]: 128 at the
// root, 32 below it.
inline constexpr uint32_t kDictionaryRootKeys = 128;
inline constexpr uint32_t kDictionaryChildKeys = 32;
// The keys of depths 2 and 3 together: 16 x 8.
inline constexpr uint32_t kDictionaryRowKeys = 128;
// Each walk row but the first belongs to a model at depth 2 with a child of
// its own, so it takes at least two of the children: 1023 at most, and the
// row that stays 0.
inline constexpr uint32_t kDictionaryWalkRows = 1 + (kDictionaryMaxChildren - 1) / 2;

struct DictionaryModels {
  KAVROFrequencyModel root;
  KAVROFrequencyModel children[kDictionaryMaxChildren];
  uint32_t child_count;
  // The models made under each key (-1 none), for making children.
  int16_t root_links[kDictionaryRootKeys];
  int16_t child_links[kDictionaryMaxChildren][kDictionaryChildKeys];
  // The same tree indexed two levels at a time, so that a walk is two
  // dependent loads without a branch on where it ends. A walk entry holds
  // the model reached (0 the root, k + 1 child k) in its low 12 bits and its
  // depth in the next 3. walk_pairs, by the keys of the first two levels,
  // holds the deepest model of depth 2 or less on that path and, in its top
  // 16 bits, the row of walk_rows that the model at depth 2 owns once it has
  // children (0 none); a row, by the keys of the next two levels, holds the
  // deeper model reached from there, 0 where the walk stays. Row 0 stays 0.
  uint32_t walk_pairs[kDictionaryRootKeys * kDictionaryChildKeys];
  uint16_t walk_rows[kDictionaryWalkRows][kDictionaryRowKeys];
  uint32_t walk_row_count;
  // The last four bytes produced, the last one in the low byte. They are
  // always the window's last four bytes, which start out zero as well.
  uint32_t recent;
  uint8_t window[65536];
  uint16_t position;
  uint16_t occurrences[256][256];
  uint8_t occurrence_next[256];
  // Bytes stored since the last Reset. Until the window wraps, the window
  // and the rings hold nothing else beyond their zeros, so that a Reset
  // after a short stream clears only what it wrote.
  uint64_t stored;

  // Zeros the window, the rings and the history, and starts the tree again.
  // The table must be zeroed when new.
  void Reset();

  // The byte produced steps_back steps ago (1 = the last one).
  uint8_t HistoryByte(uint32_t steps_back) const { return static_cast<uint8_t>(recent >> (8 * (steps_back - 1))); }
  uint8_t LastByte() const { return static_cast<uint8_t>(recent); }

  // Walks from the root along a history (the last byte in the low byte);
  // stores the depth reached.
  KAVROFrequencyModel* Walk(uint32_t history, uint32_t* depth) {
    static_assert(kDictionaryShift[0] == 1 && kDictionaryShift[1] == 3 && kDictionaryShift[2] == 4 &&
                  kDictionaryShift[3] == 5);
    uint32_t entry = walk_pairs[PairKey(history)];
    const uint32_t further = walk_rows[entry >> 16][RowKey(history)];
    entry = further != 0 ? further : entry;
    *depth = (entry >> 12) & 7;
    const uint32_t index = entry & 0xFFF;
    return index == 0 ? &root : &children[index - 1];
  }
  // The walk_pairs index of a history: its first two levels' keys.
  static uint32_t PairKey(uint32_t history) { return (history & 0xFE) << 4 | ((history >> 11) & 0x1F); }
  // The index in a walk row: the keys of the third and fourth levels.
  static uint32_t RowKey(uint32_t history) { return ((history >> 20) & 0xF) << 3 | history >> 29; }
  // The model made under a key of a model (-1 none).
  int16_t ChildOf(const KAVROFrequencyModel* model, uint32_t key) const {
    return model == &root ? root_links[key] : child_links[model - children][key];
  }
  KAVROFrequencyModel* Walk(uint32_t* depth) { return Walk(recent, depth); }

  // A literal or copied byte enters the history, the occurrence ring of its
  // value and the window.
  void StoreByte(uint8_t byte) {
    ++stored;
    recent = recent << 8 | byte;
    occurrences[byte][occurrence_next[byte]++] = position;
    window[position++] = byte;
  }

  // Bytes stored at window positions from at on (wrapping) enter the rings
  // of their values. A run of equal bytes keeps its ring's next index in a
  // register: byte by byte, the index of each would wait for the store of
  // the one before, and copies are full of such runs.
  void EnterRings(const uint8_t* bytes, uint32_t count, uint32_t at) {
    for (uint32_t k = 0; k < count;) {
      const uint8_t byte = bytes[k];
      uint16_t* ring = occurrences[byte];
      uint8_t next = occurrence_next[byte];
      do {
        ring[next++] = static_cast<uint16_t>(at + k);
      } while (++k < count && bytes[k] == byte);
      occurrence_next[byte] = next;
    }
  }
  // Bytes stored one after another, as by StoreByte.
  void StoreBytes(const uint8_t* bytes, uint32_t count) {
    EnterRings(bytes, count, position);
    uint32_t history = recent;
    uint16_t at = position;
    for (uint32_t k = 0; k < count; ++k) {
      history = history << 8 | bytes[k];
      window[at++] = bytes[k];
    }
    recent = history;
    position = at;
    stored += count;
  }

  // After a literal coded in (or escaped from) model at depth; history is
  // the history with the literal, which has been stored already.
  void Grow(KAVROFrequencyModel* model, uint32_t depth, uint8_t byte, uint32_t history) {
    if (child_count >= kDictionaryMaxChildren || depth >= kDictionaryMaxDepth) return;
    uint16_t& count = model->child_counts[byte >> kDictionaryShift[depth]];
    if (++count >= kDictionaryThreshold[depth]) MakeChild(model, depth, history);
  }
  void Grow(KAVROFrequencyModel* model, uint32_t depth, uint8_t byte) { Grow(model, depth, byte, recent); }

 private:
  // The first level on the history's path without a child gets one, seeded
  // from model.
  void MakeChild(const KAVROFrequencyModel* model, uint32_t depth, uint32_t history);
  // Enters the child just made at level's slot on the history's path in the
  // walk index.
  void IndexWalk(uint32_t level, uint32_t history);
};

}  // namespace base
