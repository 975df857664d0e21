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

struct DictionaryModels {
  KAVROFrequencyModel root;
  KAVROFrequencyModel children[kDictionaryMaxChildren];
  uint32_t child_count;
  uint8_t history[4];  // history[(history_index - 1) & 3] is the last byte
  uint32_t history_index;
  uint8_t window[65536];
  uint16_t position;
  uint16_t occurrences[256][256];
  uint8_t occurrence_next[256];

  void Reset();

  // The byte produced steps_back steps ago (1 = the last one).
  uint8_t HistoryByte(uint32_t steps_back) const { return history[(history_index - steps_back) & 3]; }
  uint8_t LastByte() const { return window[static_cast<uint16_t>(position - 1)]; }

  // Walks from the root along the history; stores the depth reached.
  KAVROFrequencyModel* Walk(uint32_t* depth);
  // The same walk over an explicit history, newest byte first.
  const KAVROFrequencyModel* WalkHistory(const uint8_t newest_first[4]) const;

  // A literal or copied byte enters the history, the occurrence ring of its
  // value and the window.
  void StoreByte(uint8_t byte) {
    history[history_index] = byte;
    history_index = (history_index + 1) & 3;
    occurrences[byte][occurrence_next[byte]++] = position;
    window[position++] = byte;
  }

  // After a literal coded in (or escaped from) model at depth; the literal
  // has been stored already.
  void Grow(KAVROFrequencyModel* model, uint32_t depth, uint8_t byte);
};

}  // namespace base
