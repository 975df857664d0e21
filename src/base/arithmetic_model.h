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
//   - symbol -1 is the escape;
//   - block_sums[b] is the sum of the frequencies of entries[16b .. 16b + 15]
//     that are in use, so that a cumulative frequency is found by skipping
//     whole blocks. An increase changes one frequency only: the entry moves
//     to the front of its run of equals, which all share its old frequency,
//     so only the frequency at the run's first index grows;
//   - run_starts[f] is the first index whose frequency is f or less (count
//     when there is none), so an increase finds the front of its run at
//     once: the run of f then starts one later, and no other start moves.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr uint32_t KAVRO_MODEL_BLOCK = 16;
inline constexpr uint32_t KAVRO_MODEL_BLOCKS = (257 + KAVRO_MODEL_BLOCK - 1) / KAVRO_MODEL_BLOCK;
// Frequencies below this have their run starts kept; the long runs of equal
// frequencies are those of rare symbols. The copy-length and distance models
// of the dictionary code hold many runs of a few dozen, which would
// otherwise each need a search for their front.
inline constexpr uint32_t KAVRO_MODEL_RUN_STARTS = 64;
// The vector searches read whole groups of lanes past the last entry in use;
// both arrays are long enough for the last group of 8 to stay inside them.
inline constexpr uint32_t KAVRO_MODEL_LANES = 264;

// The header, the block sums and the first frequencies share a cache line.
// Frequencies and symbols are kept apart so that a search reads sixteen
// frequencies with two vector loads and a step touches one symbol.
struct KAVROFrequencyModel {
  uint32_t total;
  uint32_t count;
  // The total's entry of base::kTotalReciprocals, kept beside it so that a
  // step's divisions need no load from the table (which outgrows the first
  // cache level).
  uint64_t reciprocal;
  uint16_t block_sums[KAVRO_MODEL_BLOCKS];
  uint16_t frequencies[KAVRO_MODEL_LANES];
  int16_t symbols[KAVRO_MODEL_LANES];
  uint16_t run_starts[KAVRO_MODEL_RUN_STARTS];
  // Used by the dictionary code only: entry k counts the literals seen under
  // key k (the models made for the keys are in the dictionary's own table).
  uint16_t child_counts[128];
};

inline constexpr int32_t KAVRO_ESCAPE_SYMBOL = -1;
// A model whose total reaches this is rescaled to about half.
inline constexpr uint32_t KAVRO_MODEL_RESCALE_TOTAL = 0x2000;

// Symbols 0..255 in order, then the escape, each with frequency 1; every
// child count 0.
void kavroInitFrequencyModel(KAVROFrequencyModel* model);
// Adds 1 to the entry's frequency, moves it toward the front past every entry
// whose frequency is now strictly smaller, and rescales at a total of 0x2000.
inline void kavroIncreaseSymbolFrequency(KAVROFrequencyModel* model, uint32_t index);
// Appends the symbol with frequency 1 (no rescale test). The caller makes sure
// the model does not hold it yet, so count stays at most 257.
void kavroAddModelSymbol(KAVROFrequencyModel* model, int32_t symbol);
// The entry index of a symbol, -1 when absent.
int32_t kavroFindModelSymbol(const KAVROFrequencyModel* model, int32_t symbol);
// The number of doublings of the entry's frequency needed to reach the
// total: an estimate of its code length in whole bits.
uint32_t kavroEstimateCodeBits(const KAVROFrequencyModel* model, uint32_t index);

namespace base {

// Halves every frequency (rounding up) and every child count.
void RescaleModel(KAVROFrequencyModel* model);
// Recomputes the block sums, run starts and reciprocal after entries, count
// or total were set directly.
void IndexModel(KAVROFrequencyModel* model);

// The sum of the frequencies of the entries before index.
inline uint32_t CumulativeFrequencyPortable(const KAVROFrequencyModel* model, uint32_t index) {
  uint32_t cumulative = 0;
  uint32_t block = index / KAVRO_MODEL_BLOCK;
  for (uint32_t b = 0; b < block; ++b) cumulative += model->block_sums[b];
  for (uint32_t k = block * KAVRO_MODEL_BLOCK; k < index; ++k) cumulative += model->frequencies[k];
  return cumulative;
}

// Division by a model total through its reciprocal: q = n x m >> 45 with
// m = ceil(2^45 / T) is exact while n x (m x T - 2^45) < 2^45, and the
// coders' numerators (R x f and R x c + T - 1, with R < 2^16 and c, f <= T)
// stay below 2^16 x T, so the error term stays below 2^16 x T^2 < 2^45 for
// every total a model reaches; the product stays below 2^62.
inline constexpr uint32_t kReciprocalTotals = 0x2000 + 257;
inline constexpr uint32_t kReciprocalShift = 45;

struct TotalReciprocals {
  uint64_t values[kReciprocalTotals];
};

constexpr TotalReciprocals MakeTotalReciprocals() {
  TotalReciprocals table{};
  for (uint64_t total = 1; total < kReciprocalTotals; ++total)
    table.values[total] = ((uint64_t{1} << kReciprocalShift) + total - 1) / total;
  return table;
}

inline constexpr TotalReciprocals kTotalReciprocals = MakeTotalReciprocals();

// The reciprocal a model keeps for its total; a total past the table (which
// a model never reaches) gets 0: no step divides by such a total.
inline uint64_t TotalReciprocal(uint32_t total) {
  return total - 1 < kReciprocalTotals - 1 ? kTotalReciprocals.values[total] : 0;
}

// n / model->total for a numerator below 2^16 x total, through the model's
// own reciprocal.
inline uint32_t DivideByModelTotal(uint32_t n, const KAVROFrequencyModel* model) {
  return static_cast<uint32_t>((uint64_t{n} * model->reciprocal) >> kReciprocalShift);
}

// The entry whose cumulative range holds target (below the total): its index
// and the frequencies before it. False when the entries end first, which a
// model that keeps its invariants never does. The entries run from the most
// frequent down; whole blocks are skipped by their sums.
inline bool FindModelTargetPortable(const KAVROFrequencyModel* model, uint32_t target, uint32_t* index,
                                    uint32_t* cumulative) {
  const uint16_t* frequencies = model->frequencies;
  uint32_t k = 0;
  uint32_t before = 0;
  if (target >= model->block_sums[0]) {
    uint32_t block = 0;
    do {
      target -= model->block_sums[block];
      before += model->block_sums[block];
      if (++block == KAVRO_MODEL_BLOCKS) return false;
    } while (target >= model->block_sums[block]);
    k = block * KAVRO_MODEL_BLOCK;
  }
  const uint32_t count = model->count;
  for (;;) {
    if (k >= count) return false;
    uint32_t frequency = frequencies[k];
    if (target < frequency) break;
    target -= frequency;
    before += frequency;
    ++k;
  }
  *index = k;
  *cumulative = before;
  return true;
}

#if defined(__SSE2__)
namespace sse2 {

// Running sums of 16 counts in two vectors of 16-bit lanes.
inline __m128i RunningSums(__m128i sums) {
  sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
  sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
  return _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
}
inline void RunningSums(__m128i* low, __m128i* high) {
  *low = RunningSums(*low);
  __m128i last = _mm_shufflehi_epi16(*low, 0xFF);
  *high = _mm_add_epi16(RunningSums(*high), _mm_unpackhi_epi64(last, last));
}

// The first of the 16 running sums above target, 16 when none is; the sums
// before that lane stay below 0x8000.
inline uint32_t FirstAbove(__m128i low, __m128i high, uint32_t target) {
  const __m128i bound = _mm_set1_epi16(static_cast<int16_t>(target));
  auto mask = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(low, bound), _mm_cmpgt_epi16(high, bound))));
  return mask == 0 ? 16 : static_cast<uint32_t>(__builtin_ctz(mask));
}

// The 16-bit lane k (0 to 15) of a pair of vectors.
inline uint32_t Lane(__m128i low, __m128i high, uint32_t k) {
  alignas(16) uint16_t lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), high);
  return lanes[k];
}

}  // namespace sse2
#endif

// The same search, sixteen lanes a step where vector instructions serve.
[[gnu::always_inline]] inline bool FindModelTarget(const KAVROFrequencyModel* model, uint32_t target, uint32_t* index,
                                                   uint32_t* cumulative) {
#if defined(__SSE2__)
  const uint16_t* frequencies = model->frequencies;
  // Most symbols are the first entry of their model.
  if (target < frequencies[0]) {
    *index = 0;
    *cumulative = 0;
    return true;
  }
  uint32_t block = 0;
  uint32_t before = 0;
  if (target >= model->block_sums[0]) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(model->block_sums));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(model->block_sums + 8));
    sse2::RunningSums(&low, &high);
    block = sse2::FirstAbove(low, high, target);
    if (block == 16) {
      before = sse2::Lane(low, high, 15);
      if (target - before >= model->block_sums[16]) return false;
      // The last block holds entry 256 alone.
      if (model->count <= 256) return false;
      *index = 256;
      *cumulative = before;
      return true;
    }
    before = sse2::Lane(low, high, block) - model->block_sums[block];
  }
  // Lanes past the entries in use hold stale counts, but they come after
  // the lane that the block's own sum puts above the target.
  const auto* lanes = reinterpret_cast<const __m128i*>(frequencies + block * KAVRO_MODEL_BLOCK);
  __m128i low = _mm_loadu_si128(lanes);
  __m128i high = _mm_loadu_si128(lanes + 1);
  sse2::RunningSums(&low, &high);
  const uint32_t rest = target - before;
  const uint32_t lane = sse2::FirstAbove(low, high, rest);
  const uint32_t k = block * KAVRO_MODEL_BLOCK + lane;
  if (lane == 16 || k >= model->count) return false;
  *index = k;
  *cumulative = before + sse2::Lane(low, high, lane) - frequencies[k];
  return true;
#else
  return FindModelTargetPortable(model, target, index, cumulative);
#endif
}

// The same sum, the blocks and the entries before index in vector lanes.
inline uint32_t CumulativeFrequency(const KAVROFrequencyModel* model, uint32_t index) {
#if defined(__SSE2__)
  const uint32_t block = index / KAVRO_MODEL_BLOCK;
  const uint32_t lane = index % KAVRO_MODEL_BLOCK;
  const __m128i ones = _mm_set1_epi16(1);
  // Block sums below block: 16-bit lanes 0 to 15 against the block number.
  const __m128i blocks = _mm_set1_epi16(static_cast<int16_t>(block));
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(model->block_sums));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(model->block_sums + 8));
  low = _mm_and_si128(low, _mm_cmpgt_epi16(blocks, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
  high = _mm_and_si128(high, _mm_cmpgt_epi16(blocks, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)));
  // Each sum stays below 0x2000 + 257, so pairs of them fit 32-bit lanes.
  __m128i sums = _mm_add_epi32(_mm_madd_epi16(low, ones), _mm_madd_epi16(high, ones));
  if (lane != 0) {
    // The frequencies before index in its block, paired into 32-bit lanes.
    const __m128i lanes = _mm_set1_epi16(static_cast<int16_t>(lane));
    const auto* block_lanes = reinterpret_cast<const __m128i*>(model->frequencies + block * KAVRO_MODEL_BLOCK);
    __m128i first = _mm_and_si128(_mm_loadu_si128(block_lanes),
                                  _mm_cmpgt_epi16(lanes, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
    __m128i second = _mm_and_si128(_mm_loadu_si128(block_lanes + 1),
                                   _mm_cmpgt_epi16(lanes, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)));
    sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_madd_epi16(first, ones), _mm_madd_epi16(second, ones)));
  }
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4E));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
#else
  return CumulativeFrequencyPortable(model, index);
#endif
}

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

// Moves symbols[first .. index) up by one place, for first < index <= 256.
// Moves are short (most of them pass a few entries of equal frequency), so
// they go eight lanes a vector without a call or a loop for up to 16, every
// vector loaded before the stores that could overwrite it.
inline void ShiftSymbolsUp(int16_t* symbols, uint32_t first, uint32_t index) {
#if defined(__SSE2__)
  static_assert(KAVRO_MODEL_LANES >= 256 + 8);
  auto load = [symbols](uint32_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + at)); };
  auto store = [symbols](uint32_t at, __m128i lanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(symbols + at), lanes);
  };
  const uint32_t count = index - first;
  if (count <= 8) {
    // One vector from first + 1 on: its first count lanes take the symbols
    // below them, the others keep theirs (the array has room for all 8).
    const __m128i moved = load(first);
    const __m128i kept = load(first + 1);
    const __m128i take =
        _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    store(first + 1, _mm_or_si128(_mm_and_si128(take, moved), _mm_andnot_si128(take, kept)));
    return;
  }
  // Whole vectors from the top down while more than 16 are left: each load
  // lies below every store made before it.
  uint32_t top = index;
  while (top - first > 16) {
    store(top - 7, load(top - 8));
    top -= 8;
  }
  // The last 9 to 16 as two overlapping vectors, both loaded first.
  const __m128i low = load(first);
  const __m128i high = load(top - 8);
  store(top - 7, high);
  store(first + 1, low);
#else
  std::memmove(symbols + first + 1, symbols + first, (index - first) * sizeof(int16_t));
#endif
}

// Counts the zeros that follow position at in values, at most 255.
template <class T>
uint32_t CountFollowingZeros(const T* values, uint32_t at, uint32_t count) {
  uint32_t zeros = 0;
  while (at + 1 + zeros < count && values[at + 1 + zeros] == 0 && zeros < 255) ++zeros;
  return zeros;
}

}  // namespace base

inline void kavroIncreaseSymbolFrequency(KAVROFrequencyModel* model, uint32_t index) {
  uint16_t* frequencies = model->frequencies;
  const uint32_t frequency = frequencies[index];
  // Every entry passed has the old frequency (the order is non-increasing),
  // so the entry lands in front of its run of equals and the others keep
  // their relative order; only the frequency at that first index changes.
  uint32_t first = index;
  if (frequency < KAVRO_MODEL_RUN_STARTS) {
    first = model->run_starts[frequency]++;
  } else if (index > 0 && frequencies[index - 1] == frequency) {
    uint32_t low = 0;
    uint32_t high = index - 1;  // frequencies[high] is passed; find the first passed
    if (high >= 4 && frequencies[high - 4] != frequency) low = high - 3;
    while (low < high) {
      uint32_t middle = (low + high) / 2;
      if (frequencies[middle] == frequency) high = middle;
      else low = middle + 1;
    }
    first = low;
  }
  if (first != index) {
    // The frequencies passed are all the same, so only the symbols move.
    int16_t* symbols = model->symbols;
    const int16_t moved = symbols[index];
    base::ShiftSymbolsUp(symbols, first, index);
    symbols[first] = moved;
  }
  ++frequencies[first];
  ++model->block_sums[first / KAVRO_MODEL_BLOCK];
  if (++model->total >= KAVRO_MODEL_RESCALE_TOTAL) base::RescaleModel(model);
  else model->reciprocal = base::kTotalReciprocals.values[model->total];
}
