#include "base/arithmetic_model.h"

#include <cstring>

void kavroInitFrequencyModel(KAVROFrequencyModel* model) {
  for (int32_t symbol = 0; symbol < 256; ++symbol) model->entries[symbol] = {1, static_cast<int16_t>(symbol)};
  model->entries[256] = {1, static_cast<int16_t>(KAVRO_ESCAPE_SYMBOL)};
  model->total = 257;
  model->count = 257;
  model->reserved[0] = model->reserved[1] = 0;
  for (KAVROModelChild& child : model->children) child = {0, -1};
}

void kavroIncreaseSymbolFrequency(KAVROFrequencyModel* model, uint32_t index) {
  KAVROModelEntry* entries = model->entries;
  KAVROModelEntry moved = entries[index];
  ++moved.frequency;
  // Every entry passed has the old frequency (the order is non-increasing),
  // so the entry lands in front of its run of equals, found by bisection;
  // the others keep their relative order.
  if (index > 0 && entries[index - 1].frequency < moved.frequency) {
    uint32_t first = 0;
    uint32_t last = index - 1;  // entries[last] is passed; find the first passed
    while (first < last) {
      uint32_t middle = (first + last) / 2;
      if (entries[middle].frequency < moved.frequency) last = middle;
      else first = middle + 1;
    }
    std::memmove(entries + first + 1, entries + first, (index - first) * sizeof(KAVROModelEntry));
    index = first;
  }
  entries[index] = moved;
  if (++model->total < KAVRO_MODEL_RESCALE_TOTAL) return;
  uint32_t total = 0;
  for (uint32_t k = 0; k < model->count; ++k) {
    entries[k].frequency = static_cast<uint16_t>((entries[k].frequency + 1u) / 2u);
    total += entries[k].frequency;
  }
  model->total = total;
  for (KAVROModelChild& child : model->children) child.count = static_cast<uint16_t>(child.count / 2u);
}

void kavroAddModelSymbol(KAVROFrequencyModel* model, int32_t symbol) {
  if (model->count >= 257) return;  // cannot happen for a symbol the model lacks
  model->entries[model->count] = {1, static_cast<int16_t>(symbol)};
  ++model->count;
  ++model->total;
}

int32_t kavroFindModelSymbol(const KAVROFrequencyModel* model, int32_t symbol) {
  for (uint32_t k = 0; k < model->count; ++k)
    if (model->entries[k].symbol == symbol) return static_cast<int32_t>(k);
  return -1;
}

uint32_t kavroEstimateCodeBits(const KAVROFrequencyModel* model, uint32_t index) {
  uint32_t frequency = model->entries[index].frequency;
  uint32_t bits = 0;
  while (frequency < model->total) {
    frequency <<= 1;
    ++bits;
  }
  return bits;
}

namespace base {

void ArithmeticModels::Reset() {
  for (KAVROFrequencyModel& model : table) kavroInitFrequencyModel(&model);
}

void RunModels::Reset() {
  kavroInitFrequencyModel(&low);
  kavroInitFrequencyModel(&high);
  kavroInitFrequencyModel(&zero_run);
}

}  // namespace base
