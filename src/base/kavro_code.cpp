#include "base/kavro_code.h"

#include <algorithm>
#include <cstring>

#include "base/decode_context.h"
#include "base/encode_context.h"

// ---------------------------------------------------------------------------
// Shared state

namespace base {

void DictionaryModels::Reset() {
  kavroInitFrequencyModel(&root);
  child_count = 0;
  std::memset(history, 0, sizeof(history));
  history_index = 0;
  std::memset(window, 0, sizeof(window));
  position = 0;
  std::memset(occurrences, 0, sizeof(occurrences));
  std::memset(occurrence_next, 0, sizeof(occurrence_next));
}

KAVROFrequencyModel* DictionaryModels::Walk(uint32_t* depth) {
  KAVROFrequencyModel* model = &root;
  uint32_t level = 0;
  for (; level < kDictionaryMaxDepth; ++level) {
    int32_t child = model->children[HistoryByte(level + 1) >> kDictionaryShift[level]].child;
    if (child < 0) break;
    model = &children[child];
  }
  *depth = level;
  return model;
}

const KAVROFrequencyModel* DictionaryModels::WalkHistory(const uint8_t newest_first[4]) const {
  const KAVROFrequencyModel* model = &root;
  for (uint32_t level = 0; level < kDictionaryMaxDepth; ++level) {
    int32_t child = model->children[newest_first[level] >> kDictionaryShift[level]].child;
    if (child < 0) break;
    model = &children[child];
  }
  return model;
}

void DictionaryModels::Grow(KAVROFrequencyModel* model, uint32_t depth, uint8_t byte) {
  if (child_count >= kDictionaryMaxChildren || depth >= kDictionaryMaxDepth) return;
  KAVROModelChild& entry = model->children[byte >> kDictionaryShift[depth]];
  if (++entry.count < kDictionaryThreshold[depth]) return;
  // The first level on the new history's path without a child gets one.
  KAVROFrequencyModel* level_model = &root;
  for (uint32_t level = 0; level <= depth; ++level) {
    KAVROModelChild& slot = level_model->children[HistoryByte(level + 1) >> kDictionaryShift[level]];
    if (slot.child >= 0) {
      level_model = &children[slot.child];
      continue;
    }
    // Seeded with the source model's well-established bytes, scaled down,
    // and an escape for everything else.
    KAVROFrequencyModel& made = children[child_count];
    uint32_t count = 0;
    uint32_t total = 0;
    for (uint32_t k = 0; k < model->count; ++k) {
      const KAVROModelEntry& source = model->entries[k];
      if (source.symbol == KAVRO_ESCAPE_SYMBOL || source.frequency < 16) continue;
      made.entries[count++] = {static_cast<uint16_t>(source.frequency / 16), source.symbol};
      total += source.frequency / 16u;
    }
    made.entries[count++] = {1, static_cast<int16_t>(KAVRO_ESCAPE_SYMBOL)};
    made.count = count;
    made.total = total + 1;
    made.reserved[0] = made.reserved[1] = 0;
    for (KAVROModelChild& child : made.children) child = {0, -1};
    slot.child = static_cast<int16_t>(child_count++);
    return;
  }
}

}  // namespace base

// ---------------------------------------------------------------------------
// Decoder

int32_t KAVRODecodeContext::PrepareDictionaryCode() {
  if (!base::EnsureCoderTable(m_dictionary)) return 1;
  m_dictionary->Reset();
  m_run_models.Reset();
  InitializeArithmeticCode();
  m_copy_length = 0;
  m_copy_source = -1;
  m_end_of_stream = false;
  m_procedure = Procedure::Dictionary;
  return 0;
}

uint32_t KAVRODecodeContext::DecodeDictionaryCode(uint8_t* buffer, uint32_t count) {
  if (!m_dictionary || m_end_of_stream) return 0;
  base::DictionaryModels& state = *m_dictionary;
  KAVROFrequencyModel* root = &state.root;
  uint32_t produced = 0;
  while (produced < count) {
    if (m_copy_length > 0) {
      uint32_t take = std::min(m_copy_length, count - produced);
      if (m_copy_source >= 0) {
        uint32_t source = static_cast<uint32_t>(m_copy_source);
        for (uint32_t k = 0; k < take; ++k) {
          uint8_t byte = state.window[source];
          source = (source + 1) & 0xFFFF;
          state.StoreByte(byte);
          buffer[produced++] = byte;
        }
        m_copy_source = static_cast<int32_t>(source);
      } else {
        uint8_t byte = state.LastByte();
        for (uint32_t k = 0; k < take; ++k) state.StoreByte(byte);
        std::memset(buffer + produced, byte, take);
        produced += take;
      }
      m_copy_length -= take;
      continue;
    }
    uint32_t depth;
    KAVROFrequencyModel* model = state.Walk(&depth);
    int32_t symbol;
    if (!kavroDecodeArithmeticSymbol(model, &symbol)) break;
    if (symbol == KAVRO_ESCAPE_SYMBOL && model != root) {
      if (!kavroDecodeArithmeticSymbol(root, &symbol)) break;
      if (symbol != KAVRO_ESCAPE_SYMBOL) {
        // An escape promises a byte the model lacks; one it holds is invalid
        // data (and would overfill the model).
        if (kavroFindModelSymbol(model, symbol) >= 0) {
          m_arithmetic_failed = true;
          break;
        }
        kavroAddModelSymbol(model, symbol);
      }
    }
    if (symbol != KAVRO_ESCAPE_SYMBOL) {
      auto byte = static_cast<uint8_t>(symbol);
      state.StoreByte(byte);
      buffer[produced++] = byte;
      state.Grow(model, depth, byte);
      continue;
    }
    int32_t distance;
    if (!kavroDecodeArithmeticSymbol(&m_run_models.high, &distance)) break;
    if (distance == KAVRO_ESCAPE_SYMBOL) {
      m_end_of_stream = true;
      break;
    }
    uint32_t length;
    if (!DecodeArithmeticValue(distance != 0 ? &m_run_models.low : &m_run_models.zero_run, &length)) break;
    if (distance == 0) {
      m_copy_source = -1;
    } else {
      uint8_t last = state.LastByte();
      uint16_t occurrence = state.occurrences[last][static_cast<uint8_t>(state.occurrence_next[last] - distance)];
      m_copy_source = static_cast<int32_t>((occurrence + 1u) & 0xFFFF);
    }
    m_copy_length = length;
  }
  return produced;
}

// ---------------------------------------------------------------------------
// Encoder

int32_t KAVROEncodeContext::PrepareToEncodeKAVROCode(uint32_t search_flags) {
  if (!base::EnsureCoderTable(m_dictionary)) return 1;
  m_dictionary->Reset();
  m_run_models.Reset();
  m_low = 0;
  m_range = 0xFFFF;
  m_carry = 0;
  m_pending_bits = -1;
  m_search_flags = search_flags;
  m_lookahead_begin = 0;
  m_lookahead_end = 0;
  m_procedure = Procedure::Dictionary;
  return 0;
}

namespace {

constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

uint32_t EscapeBits(const KAVROFrequencyModel* model) {
  return kavroEstimateCodeBits(model, static_cast<uint32_t>(kavroFindModelSymbol(model, KAVRO_ESCAPE_SYMBOL)));
}

uint32_t SymbolBits(const KAVROFrequencyModel* model, int32_t symbol) {
  int32_t index = kavroFindModelSymbol(model, symbol);
  return index < 0 ? kUnbounded : kavroEstimateCodeBits(model, static_cast<uint32_t>(index));
}

}  // namespace

void KAVROEncodeContext::EncodeDictionaryLiteral(uint8_t byte, KAVROFrequencyModel* model, uint32_t depth) {
  base::DictionaryModels& state = *m_dictionary;
  state.StoreByte(byte);
  int32_t index = kavroFindModelSymbol(model, byte);
  if (index >= 0) {
    EncodeArithmeticIndex(model, static_cast<uint32_t>(index));
  } else {
    EncodeArithmeticSymbol(model, KAVRO_ESCAPE_SYMBOL);
    EncodeArithmeticSymbol(&state.root, byte);
    kavroAddModelSymbol(model, byte);
  }
  state.Grow(model, depth, byte);
}

void KAVROEncodeContext::EncodeDictionaryStep(const uint8_t* data, uint32_t available, uint32_t* consumed) {
  base::DictionaryModels& state = *m_dictionary;
  KAVROFrequencyModel* root = &state.root;
  uint32_t depth;
  KAVROFrequencyModel* model = state.Walk(&depth);
  const uint8_t last = state.LastByte();
  const uint32_t limit = std::min(available, base::kDictionaryMaxCopy);

  uint32_t run = 0;
  if ((m_search_flags & base::kDictionarySearchRuns) != 0)
    while (run < limit && data[run] == last) ++run;

  uint32_t match = 0;
  uint32_t match_distance = 0;
  if ((m_search_flags & base::kDictionarySearchCopies) != 0) {
    const uint16_t* ring = state.occurrences[last];
    const uint8_t next = state.occurrence_next[last];
    for (uint32_t distance = 1; distance <= 255; ++distance) {
      uint16_t occurrence = ring[static_cast<uint8_t>(next - distance)];
      if (state.window[occurrence] != last) break;  // overwritten since
      uint16_t source = static_cast<uint16_t>(occurrence + 1);
      uint32_t bound = std::min<uint32_t>(limit, static_cast<uint16_t>(state.position - source));
      if (bound <= match) continue;
      uint32_t length = 0;
      while (length < bound && data[length] == state.window[static_cast<uint16_t>(source + length)]) ++length;
      if (length > match) {
        match = length;
        match_distance = distance;
      }
    }
  }

  if (match < 2 && run < 2) {
    EncodeDictionaryLiteral(data[0], model, depth);
    *consumed = 1;
    return;
  }

  uint32_t escape = EscapeBits(model) + (model != root ? EscapeBits(root) : 0);
  uint32_t match_cost = kUnbounded;
  if (match >= 2)
    match_cost = escape + SymbolBits(&m_run_models.high, static_cast<int32_t>(match_distance)) +
                 SymbolBits(&m_run_models.low, static_cast<int32_t>(match));
  uint32_t run_cost = kUnbounded;
  if (run >= 2) run_cost = escape + SymbolBits(&m_run_models.high, 0) + SymbolBits(&m_run_models.zero_run, static_cast<int32_t>(run));
  bool use_run = run_cost <= match_cost;
  uint32_t length = use_run ? run : match;
  uint32_t copy_cost = use_run ? run_cost : match_cost;

  // What the same bytes would cost as literals in the models the walk would
  // reach, the tree itself unchanged.
  uint8_t history[4] = {state.HistoryByte(1), state.HistoryByte(2), state.HistoryByte(3), state.HistoryByte(4)};
  uint32_t literal_cost = 0;
  for (uint32_t k = 0; k < length && literal_cost < copy_cost; ++k) {
    const KAVROFrequencyModel* reached = state.WalkHistory(history);
    uint32_t bits = SymbolBits(reached, data[k]);
    if (bits == kUnbounded) bits = EscapeBits(reached) + SymbolBits(root, data[k]);
    literal_cost += bits;
    history[3] = history[2];
    history[2] = history[1];
    history[1] = history[0];
    history[0] = data[k];
  }
  if (literal_cost < copy_cost) {
    EncodeDictionaryLiteral(data[0], model, depth);
    *consumed = 1;
    return;
  }

  EncodeArithmeticSymbol(model, KAVRO_ESCAPE_SYMBOL);
  if (model != root) EncodeArithmeticSymbol(root, KAVRO_ESCAPE_SYMBOL);
  if (use_run) {
    EncodeArithmeticSymbol(&m_run_models.high, 0);
    EncodeArithmeticSymbol(&m_run_models.zero_run, static_cast<int32_t>(length));
  } else {
    EncodeArithmeticSymbol(&m_run_models.high, static_cast<int32_t>(match_distance));
    EncodeArithmeticSymbol(&m_run_models.low, static_cast<int32_t>(length));
  }
  for (uint32_t k = 0; k < length; ++k) state.StoreByte(data[k]);
  *consumed = length;
}

void KAVROEncodeContext::DrainLookahead(uint32_t keep) {
  while (m_lookahead_end - m_lookahead_begin > keep && !m_write_failed) {
    uint32_t consumed = 0;
    EncodeDictionaryStep(m_lookahead + m_lookahead_begin, m_lookahead_end - m_lookahead_begin, &consumed);
    m_lookahead_begin += consumed;
  }
  if (m_lookahead_begin == m_lookahead_end) m_lookahead_begin = m_lookahead_end = 0;
}

uint32_t KAVROEncodeContext::EncodeKAVROCodeBytes(const uint8_t* data, uint32_t count) {
  if (!m_dictionary || m_write_failed) return 0;
  uint32_t consumed = 0;
  while (consumed < count) {
    if (m_lookahead_end == sizeof(m_lookahead)) {
      uint32_t held = m_lookahead_end - m_lookahead_begin;
      std::memmove(m_lookahead, m_lookahead + m_lookahead_begin, held);
      m_lookahead_begin = 0;
      m_lookahead_end = held;
    }
    uint32_t take = std::min<uint32_t>(count - consumed, sizeof(m_lookahead) - m_lookahead_end);
    std::memcpy(m_lookahead + m_lookahead_end, data + consumed, take);
    m_lookahead_end += take;
    // Steps run only while a full look-ahead is held, so the choices never
    // depend on where a call ends.
    DrainLookahead(base::kDictionaryMaxCopy - 1);
    if (m_write_failed) return consumed;
    consumed += take;
  }
  return consumed;
}

int32_t KAVROEncodeContext::EncodeKAVROCodeEnd() {
  if (!m_dictionary) return 1;
  DrainLookahead(0);
  if (m_write_failed) return 1;
  base::DictionaryModels& state = *m_dictionary;
  uint32_t depth;
  KAVROFrequencyModel* model = state.Walk(&depth);
  EncodeArithmeticSymbol(model, KAVRO_ESCAPE_SYMBOL);
  if (model != &state.root) EncodeArithmeticSymbol(&state.root, KAVRO_ESCAPE_SYMBOL);
  EncodeArithmeticSymbol(&m_run_models.high, KAVRO_ESCAPE_SYMBOL);
  return m_write_failed ? 1 : 0;
}
