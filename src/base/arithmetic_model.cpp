#include "base/arithmetic_model.h"

#include <cstddef>
#include <cstring>

void kavroInitFrequencyModel(KAVROFrequencyModel* model) {
  // Every context starts several models afresh (archives once per entry), so
  // they are copied from one made the long way once.
  static const KAVROFrequencyModel initial = [] {
    KAVROFrequencyModel made{};
    for (int32_t symbol = 0; symbol < 256; ++symbol) {
      made.frequencies[symbol] = 1;
      made.symbols[symbol] = static_cast<int16_t>(symbol);
    }
    made.frequencies[256] = 1;
    made.symbols[256] = static_cast<int16_t>(KAVRO_ESCAPE_SYMBOL);
    made.total = 257;
    made.count = 257;
    base::IndexModel(&made);
    return made;
  }();
  std::memcpy(model, &initial, sizeof(initial));
}

void kavroAddModelSymbol(KAVROFrequencyModel* model, int32_t symbol) {
  if (model->count >= 257) return;  // cannot happen for a symbol the model lacks
  model->frequencies[model->count] = 1;
  model->symbols[model->count] = static_cast<int16_t>(symbol);
  ++model->block_sums[model->count / KAVRO_MODEL_BLOCK];
  // A frequency of 1 at the end leaves every run start of 1 and more.
  ++model->count;
  if (model->run_starts[0] == model->count - 1) model->run_starts[0] = static_cast<uint16_t>(model->count);
  ++model->total;
  model->reciprocal = base::TotalReciprocal(model->total);
}

int32_t kavroFindModelSymbol(const KAVROFrequencyModel* model, int32_t symbol) {
  const uint32_t count = model->count;
#if defined(__SSE2__)
  // Eight symbols a vector. Lanes past the entries in use (still inside the
  // array) may hold stale symbols, so a first match there means none.
  static_assert(KAVRO_MODEL_LANES >= 257 + 7);
  const __m128i wanted = _mm_set1_epi16(static_cast<int16_t>(symbol));
  for (uint32_t k = 0; k < count; k += 8) {
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(model->symbols + k));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(lanes, wanted)));
    if (mask != 0) {
      uint32_t index = k + static_cast<uint32_t>(__builtin_ctz(mask)) / 2;
      return index < count ? static_cast<int32_t>(index) : -1;
    }
  }
  return -1;
#else
  for (uint32_t k = 0; k < count; ++k)
    if (model->symbols[k] == symbol) return static_cast<int32_t>(k);
  return -1;
#endif
}

uint32_t kavroEstimateCodeBits(const KAVROFrequencyModel* model, uint32_t index) {
  // The doublings of f that reach the total: the gap between their top bits,
  // one more when f shifted by it still falls short.
  uint32_t frequency = model->frequencies[index];
  uint32_t total = model->total;
  if (frequency >= total) return 0;
  if (frequency == 0) return 32;
  auto bits = static_cast<uint32_t>(__builtin_clz(frequency) - __builtin_clz(total));
  return (frequency << bits) < total ? bits + 1 : bits;
}

namespace base {

void RescaleModel(KAVROFrequencyModel* model) {
  uint16_t* frequencies = model->frequencies;
  uint32_t total = 0;
  for (uint32_t k = 0; k < model->count; ++k) {
    frequencies[k] = static_cast<uint16_t>((frequencies[k] + 1u) / 2u);
    total += frequencies[k];
  }
  model->total = total;
  for (uint16_t& count : model->child_counts) count = static_cast<uint16_t>(count / 2u);
  IndexModel(model);
}

void IndexModel(KAVROFrequencyModel* model) {
  for (uint16_t& sum : model->block_sums) sum = 0;
  for (uint32_t k = 0; k < model->count; ++k) model->block_sums[k / KAVRO_MODEL_BLOCK] += model->frequencies[k];
  uint32_t k = model->count;
  for (uint32_t frequency = 0; frequency < KAVRO_MODEL_RUN_STARTS; ++frequency) {
    while (k > 0 && model->frequencies[k - 1] <= frequency) --k;
    model->run_starts[frequency] = static_cast<uint16_t>(k);
  }
  model->reciprocal = TotalReciprocal(model->total);
}

void ArithmeticModels::Reset() {
  for (KAVROFrequencyModel& model : table) kavroInitFrequencyModel(&model);
}

void RunModels::Reset() {
  kavroInitFrequencyModel(&low);
  kavroInitFrequencyModel(&high);
  kavroInitFrequencyModel(&zero_run);
}

}  // namespace base
