#pragma once
// The adaptive frequency model that the arithmetic coder and the dictionary
// code share. Encoder and decoder update it by the same rules after every
// coded entry, so every rule here is part of the stored format.
//
// Invariants:
//   - entries[0 .. count) are in order of non-increasing frequency;
//   - total is the sum of their frequencies and stays below 0x2000 + 257
//     (a rescale halves it at 0x2000; appends add at most 257 before the
//     next increase), so R x f / T never reaches zero for R >= 0x8000;
//   - symbol -1 is the escape.

#include <cstdint>

struct KAVROModelEntry {
  uint16_t frequency;
  int16_t symbol;
};

// The child table is used by the dictionary code only: entry k counts the
// bytes seen under key k and names the child model made for it (-1 = none).
struct KAVROModelChild {
  uint16_t count;
  int16_t child;
};

struct KAVROFrequencyModel {
  uint32_t total;
  uint32_t count;
  uint32_t reserved[2];
  KAVROModelEntry entries[257];
  KAVROModelChild children[128];
};

inline constexpr int32_t KAVRO_ESCAPE_SYMBOL = -1;
// A model whose total reaches this is rescaled to about half.
inline constexpr uint32_t KAVRO_MODEL_RESCALE_TOTAL = 0x2000;

// Symbols 0..255 in order, then the escape, each with frequency 1; every
// child entry {0, -1}.
void kavroInitFrequencyModel(KAVROFrequencyModel* model);
// Adds 1 to the entry's frequency, moves it toward the front past every entry
// whose frequency is now strictly smaller, and rescales at a total of 0x2000.
void kavroIncreaseSymbolFrequency(KAVROFrequencyModel* model, uint32_t index);
// Appends the symbol with frequency 1 (no rescale test). The caller makes sure
// the model does not hold it yet, so count stays at most 257.
void kavroAddModelSymbol(KAVROFrequencyModel* model, int32_t symbol);
// The entry index of a symbol, -1 when absent.
int32_t kavroFindModelSymbol(const KAVROFrequencyModel* model, int32_t symbol);
// The number of doublings of the entry's frequency needed to reach the
// total: an estimate of its code length in whole bits.
uint32_t kavroEstimateCodeBits(const KAVROFrequencyModel* model, uint32_t index);

namespace base {

// The model table of the arithmetic procedures: model k codes what follows
// byte (or symbol) k, model 256 what follows an escaped 16-bit value.
struct ArithmeticModels {
  KAVROFrequencyModel table[257];

  void Reset();
};

// The three further models of a context: the low-byte, high-byte and
// zero-run models, which the dictionary code uses as its copy-length,
// distance-code and run-length models.
struct RunModels {
  KAVROFrequencyModel low;
  KAVROFrequencyModel high;
  KAVROFrequencyModel zero_run;

  void Reset();
};

// Counts the zeros that follow position at in values, at most 255.
template <class T>
uint32_t CountFollowingZeros(const T* values, uint32_t at, uint32_t count) {
  uint32_t zeros = 0;
  while (at + 1 + zeros < count && values[at + 1 + zeros] == 0 && zeros < 255) ++zeros;
  return zeros;
}

}  // namespace base
