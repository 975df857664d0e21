#include "base/kavro_code.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "base/arithmetic_reader.h"
#include "base/decode_context.h"
#include "base/encode_context.h"

// ---------------------------------------------------------------------------
// Shared state

namespace base {

void DictionaryModels::Reset() {
  kavroInitFrequencyModel(&root);
  child_count = 0;
  for (int16_t& link : root_links) link = -1;
  std::memset(walk_pairs, 0, sizeof(walk_pairs));
  std::memset(walk_rows, 0, walk_row_count * sizeof(walk_rows[0]));
  walk_row_count = 1;
  recent = 0;
  if (stored >= sizeof(window)) {
    std::memset(window, 0, sizeof(window));
    std::memset(occurrences, 0, sizeof(occurrences));
  } else {
    // Each byte's ring was written from its start, wrapping after 256. The
    // positions written are non-zero but for the first byte's, which its
    // ring holds first, so a ring whose last entry is non-zero has wrapped
    // and any other holds nothing past its next entry.
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t written = occurrences[byte][255] != 0 ? 256 : occurrence_next[byte];
      std::memset(occurrences[byte], 0, written * sizeof(occurrences[byte][0]));
    }
    std::memset(window, 0, stored);
  }
  stored = 0;
  position = 0;
  std::memset(occurrence_next, 0, sizeof(occurrence_next));
}

void DictionaryModels::IndexWalk(uint32_t level, uint32_t history) {
  // The child just made (the last) is on the history's path at depth
  // level + 1, and nothing deeper is on any path through it yet.
  const uint32_t made = child_count | (level + 1) << 12;
  uint32_t& pair = walk_pairs[PairKey(history)];
  switch (level) {
    case 0: {
      // Every pair under the first key, which all stopped at the root.
      uint32_t* pairs = &walk_pairs[PairKey(history) & ~(kDictionaryChildKeys - 1)];
      for (uint32_t k = 0; k < kDictionaryChildKeys; ++k) pairs[k] = made;
      break;
    }
    case 1: pair = made; break;
    case 2: {
      // The model at depth 2 gets its row with its first child.
      if (pair >> 16 == 0) {
        assert(walk_row_count < kDictionaryWalkRows);
        pair |= walk_row_count++ << 16;
      }
      uint16_t* row = &walk_rows[pair >> 16][RowKey(history) & ~7u];
      for (uint32_t k = 0; k < 8; ++k) row[k] = static_cast<uint16_t>(made);
      break;
    }
    default: walk_rows[pair >> 16][RowKey(history)] = static_cast<uint16_t>(made); break;
  }
}

void DictionaryModels::MakeChild(const KAVROFrequencyModel* model, uint32_t depth, uint32_t history) {
  int16_t* links = root_links;
  for (uint32_t level = 0; level <= depth; ++level) {
    int16_t& slot = links[static_cast<uint8_t>(history >> (8 * level)) >> kDictionaryShift[level]];
    if (slot >= 0) {
      links = child_links[slot];
      continue;
    }
    // Seeded with the source model's well-established bytes, scaled down,
    // and an escape for everything else. The entries run from the most
    // frequent down, so those of 16 and more come first.
    KAVROFrequencyModel& made = children[child_count];
    uint32_t count = 0;
    uint32_t total = 0;
    for (uint32_t k = 0; k < model->count && model->frequencies[k] >= 16; ++k) {
      if (model->symbols[k] == KAVRO_ESCAPE_SYMBOL) continue;
      made.frequencies[count] = static_cast<uint16_t>(model->frequencies[k] / 16);
      made.symbols[count++] = model->symbols[k];
      total += model->frequencies[k] / 16u;
    }
    made.frequencies[count] = 1;
    made.symbols[count++] = static_cast<int16_t>(KAVRO_ESCAPE_SYMBOL);
    made.count = count;
    made.total = total + 1;
    for (uint16_t& child : made.child_counts) child = 0;
    IndexModel(&made);
    for (int16_t& link : child_links[child_count]) link = -1;
    slot = static_cast<int16_t>(child_count++);
    IndexWalk(level, history);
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

namespace {

// Emits a copy of count bytes from the window at source (or, with source -1,
// the last byte again), storing each as a literal would be stored. The
// history and the window position live in the caller's registers.
int32_t EmitCopy(base::DictionaryModels& state, uint8_t* out, uint32_t count, int32_t source, uint32_t& history,
                 uint32_t& position) {
  uint8_t* window = state.window;
  if (source < 0) {
    const auto byte = static_cast<uint8_t>(history);
    std::memset(out, byte, count);
    uint16_t* ring = state.occurrences[byte];
    uint8_t next = state.occurrence_next[byte];
    for (uint32_t k = 0; k < count; ++k) {
      ring[next++] = static_cast<uint16_t>(position);
      window[position] = byte;
      position = (position + 1) & 0xFFFF;
    }
    state.occurrence_next[byte] = next;
    history = count >= 4 ? byte * 0x01010101u : history << (8 * count) | (byte * 0x01010101u & ((1u << (8 * count)) - 1));
    return source;
  }
  auto from = static_cast<uint32_t>(source);
  if (from + count <= 65536 && position + count <= 65536 && (from + count <= position || position + count <= from)) {
    // Apart and unwrapped: the bytes copy as a block.
    std::memcpy(window + position, window + from, count);
    std::memcpy(out, window + from, count);
    state.EnterRings(out, count, position);
    position = (position + count) & 0xFFFF;
    from = (from + count) & 0xFFFF;
  } else {
    // A source that runs into the bytes being stored repeats them, byte by
    // byte, as the window fills.
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t byte = window[from];
      from = (from + 1) & 0xFFFF;
      out[k] = byte;
      state.occurrences[byte][state.occurrence_next[byte]++] = static_cast<uint16_t>(position);
      window[position] = byte;
      position = (position + 1) & 0xFFFF;
    }
  }
  if (count >= 4) {
    history = uint32_t{out[count - 4]} << 24 | uint32_t{out[count - 3]} << 16 | uint32_t{out[count - 2]} << 8 |
              out[count - 1];
  } else {
    for (uint32_t k = 0; k < count; ++k) history = history << 8 | out[k];
  }
  return static_cast<int32_t>(from);
}

}  // namespace

// Aligned for the same reason as the encoder's step below.
[[gnu::aligned(64)]] uint32_t KAVRODecodeContext::DecodeDictionaryCode(uint8_t* buffer, uint32_t count) {
  if (!m_dictionary || m_end_of_stream) return 0;
  base::DictionaryModels& state = *m_dictionary;
  KAVROFrequencyModel* const root = &state.root;
  base::ArithmeticReader reader(*this);
  // The state the loop changes most is kept in locals and stored at the end.
  uint32_t history = state.recent;
  uint32_t position = state.position;
  uint32_t copy_length = m_copy_length;
  int32_t copy_source = m_copy_source;
  uint32_t produced = 0;
  while (produced < count) {
    if (copy_length > 0) {
      uint32_t take = std::min(copy_length, count - produced);
      copy_source = EmitCopy(state, buffer + produced, take, copy_source, history, position);
      produced += take;
      copy_length -= take;
      continue;
    }
    uint32_t depth;
    KAVROFrequencyModel* model = state.Walk(history, &depth);
    int32_t symbol;
    if (!reader.Decode(model, &symbol)) break;
    if (symbol == KAVRO_ESCAPE_SYMBOL && model != root) {
      if (!reader.Decode(root, &symbol)) break;
      if (symbol != KAVRO_ESCAPE_SYMBOL) {
        // An escape promises a byte the model lacks; one it holds is invalid
        // data (and would overfill the model).
        if (kavroFindModelSymbol(model, symbol) >= 0) {
          reader.Fail();
          break;
        }
        kavroAddModelSymbol(model, symbol);
      }
    }
    if (symbol != KAVRO_ESCAPE_SYMBOL) {
      auto byte = static_cast<uint8_t>(symbol);
      history = history << 8 | byte;
      state.occurrences[byte][state.occurrence_next[byte]++] = static_cast<uint16_t>(position);
      state.window[position] = byte;
      position = (position + 1) & 0xFFFF;
      buffer[produced++] = byte;
      state.Grow(model, depth, byte, history);
      continue;
    }
    uint32_t distance;
    int32_t distance_symbol;
    if (!reader.Decode(&m_run_models.high, &distance_symbol)) break;
    if (distance_symbol == KAVRO_ESCAPE_SYMBOL) {
      m_end_of_stream = true;
      break;
    }
    distance = static_cast<uint32_t>(distance_symbol);
    uint32_t length;
    if (!reader.DecodeValue(distance != 0 ? &m_run_models.low : &m_run_models.zero_run, &length)) break;
    if (distance == 0) {
      copy_source = -1;
    } else {
      auto last = static_cast<uint8_t>(history);
      uint16_t occurrence = state.occurrences[last][static_cast<uint8_t>(state.occurrence_next[last] - distance)];
      copy_source = static_cast<int32_t>((occurrence + 1u) & 0xFFFF);
    }
    copy_length = length;
  }
  state.recent = history;
  state.position = static_cast<uint16_t>(position);
  state.stored += produced;
  m_copy_length = copy_length;
  m_copy_source = copy_source;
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

// The number of leading bytes of data (at most bound) equal to the window's
// bytes from source on, eight at a time where the window does not wrap.
uint32_t MatchLength(const uint8_t* window, uint16_t source, const uint8_t* data, uint32_t bound) {
  uint32_t length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (source + bound <= 65536) {
      for (; length + 8 <= bound; length += 8) {
        uint64_t ours, theirs;
        std::memcpy(&ours, data + length, 8);
        std::memcpy(&theirs, window + source + length, 8);
        if (uint64_t differ = ours ^ theirs; differ != 0)
          return length + static_cast<uint32_t>(__builtin_ctzll(differ)) / 8;
      }
    }
  }
  while (length < bound && data[length] == window[static_cast<uint16_t>(source + length)]) ++length;
  return length;
}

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

// The candidate search's loops run at very different speeds as their place
// in the fetch windows moves with the code before them, so the step starts
// on a boundary of its own.
[[gnu::aligned(64)]] void KAVROEncodeContext::EncodeDictionaryStep(const uint8_t* data, uint32_t available,
                                                                   uint32_t* consumed) {
  base::DictionaryModels& state = *m_dictionary;
  KAVROFrequencyModel* root = &state.root;
  uint32_t depth;
  KAVROFrequencyModel* model = state.Walk(&depth);
  const uint8_t last = state.LastByte();
  const uint32_t limit = std::min(available, base::kDictionaryMaxCopy);

  uint32_t run = 0;
  if ((m_search_flags & base::kDictionarySearchRuns) != 0)
    while (run < limit && data[run] == last) ++run;

  // Matches shorter than 2 are never coded and decide nothing, so the
  // search only looks for longer ones.
  uint32_t match = 1;
  uint32_t match_distance = 0;
  if ((m_search_flags & base::kDictionarySearchCopies) != 0 && limit >= 2) {
    const uint16_t* ring = state.occurrences[last];
    const uint8_t next = state.occurrence_next[last];
    const uint8_t* window = state.window;
    const uint16_t position = state.position;
    for (uint32_t distance = 1; distance <= 255; ++distance) {
      uint16_t occurrence = ring[static_cast<uint8_t>(next - distance)];
      if (window[occurrence] != last) break;  // overwritten since
      auto source = static_cast<uint16_t>(occurrence + 1);
      // Only a longer match wins, so the byte at the best length must agree
      // (and the match must have room to be longer).
      if (data[match] != window[static_cast<uint16_t>(source + match)]) continue;
      uint32_t bound = std::min<uint32_t>(limit, static_cast<uint16_t>(position - source));
      if (bound <= match) continue;
      uint32_t length = MatchLength(window, source, data, bound);
      if (length > match) {
        match = length;
        match_distance = distance;
        if (match == limit) break;  // nothing later can be longer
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
  uint32_t history = state.recent;
  uint32_t literal_cost = 0;
  for (uint32_t k = 0; k < length && literal_cost < copy_cost; ++k) {
    uint32_t reached_depth;
    const KAVROFrequencyModel* reached = state.Walk(history, &reached_depth);
    uint32_t bits = SymbolBits(reached, data[k]);
    if (bits == kUnbounded) bits = EscapeBits(reached) + SymbolBits(root, data[k]);
    literal_cost += bits;
    history = history << 8 | data[k];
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
  state.StoreBytes(data, length);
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
