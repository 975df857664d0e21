/*
 * Encodes byte or 16-bit data with the procedure that a Prepare call selects and passes the packed
 * result to a file, another encode context or an override of WriteNextData. EncodeSymbols
 * dispatches to that procedure, whose codes go through OutNBits into a 32-bit accumulator, then
 * through StoreWord into the buffer, which is sent on each time it fills. Trees, models and the
 * current context persist between calls, so one stream can be fed in pieces. Finish must come
 * last, because the final bits and a partly filled buffer are sent only there or by FlushBuffer.
 */
#include "base/encode_context.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/ansi.h"
#include "base/bshf_crypt.h"
#include "base/heap.h"
#include "base/kavro_code.h"
#include "platform/trace.h"

KAVROEncodeContext::KAVROEncodeContext(uint32_t buffer_size) {
  m_buffer = base::AllocateCoderBuffer(buffer_size, &m_buffer_size);
  // Without a buffer nothing can be written.
  m_write_failed = m_buffer == nullptr;
  m_run_models.Reset();
}

// Destruction sends nothing: bits and bytes still held are dropped unless Finish or FlushBuffer
// ran before.
KAVROEncodeContext::~KAVROEncodeContext() {
  delete m_cipher;
  if (m_buffer != nullptr) tnlHeapFree(nullptr, m_buffer, 0);
}

void KAVROEncodeContext::AttachOutputFile(TNLFileObject* file) {
  m_output_file = file;
  m_output_context = nullptr;
}

void KAVROEncodeContext::AttachOutputContext(KAVROEncodeContext* context) {
  m_output_context = context;
  m_output_file = nullptr;
}

uint32_t KAVROEncodeContext::WriteNextData(const void* buffer, uint32_t count) {
  if (m_output_file != nullptr) return m_output_file->Write(buffer, count);
  // The next stage answers with the count it consumed, so its failure arrives here as a short
  // count and makes this stage fail too. A target with no procedure chosen takes 0 bytes and has
  // the same effect.
  if (m_output_context != nullptr) return m_output_context->EncodeSymbols(buffer, count);
  platform::Trace(base::AnsiLiteral(u8"警告：WriteNextData 関数がオーバーライドされていません。\n"));
  return 0;
}

uint32_t KAVROEncodeContext::EncodeSymbols(const void* data, uint32_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  switch (m_procedure) {
    case Procedure::Gamma: return EncodeVariableCodes(bytes, count);
    case Procedure::Huffman: return EncodeHuffmanBytes(bytes, count);
    case Procedure::Arithmetic: return EncodeArithmeticBytes(bytes, count);
    case Procedure::Dictionary: return EncodeKAVROCodeBytes(bytes, count);
    case Procedure::Cipher: return EncodeBSHFCryptBytes(bytes, count);
    case Procedure::None: break;
  }
  return 0;
}

int32_t KAVROEncodeContext::Finish() {
  switch (m_procedure) {
    case Procedure::Arithmetic:
    // Both procedures end in the same arithmetic coder state, so they share a finisher.
    case Procedure::Dictionary: return FinishKAVROCode();
    case Procedure::Cipher: return FinishBSHFCrypt();
    case Procedure::Gamma:
    case Procedure::Huffman:
    case Procedure::None: break;
  }
  // Gamma and Huffman codes are complete after each symbol, so padding the last word is all they
  // need. The flush hands bytes to an attached context without finishing it; in a stack, the upper
  // stage is finished first and then the one below.
  return FlushBuffer();
}

// ---------------------------------------------------------------------------
// Bit writer

void KAVROEncodeContext::StoreWord(uint32_t word) {
  if (m_write_failed) return;
  uint8_t* out = m_buffer + m_write_position;
  out[0] = static_cast<uint8_t>(word >> 24);
  out[1] = static_cast<uint8_t>(word >> 16);
  out[2] = static_cast<uint8_t>(word >> 8);
  out[3] = static_cast<uint8_t>(word);
  m_write_position += 4;
  // The equality test is enough for words because the buffer size is a multiple of 4: a position
  // that starts at 0 and grows by 4 lands exactly on the end.
  if (m_write_position == m_buffer_size) {
    m_write_position = 0;
    if (WriteNextData(m_buffer, m_buffer_size) != m_buffer_size) m_write_failed = true;
  }
}

// Copies in pieces no larger than the room left and sends the buffer whenever it fills. Bits
// waiting in the accumulator would come out after these bytes although they were written earlier,
// hence the need for it to be empty.
int32_t KAVROEncodeContext::PutBytes(const uint8_t* bytes, uint32_t count) {
  while (count > 0 && !m_write_failed) {
    uint32_t take = std::min(count, m_buffer_size - m_write_position);
    std::memcpy(m_buffer + m_write_position, bytes, take);
    m_write_position += take;
    bytes += take;
    count -= take;
    if (m_write_position == m_buffer_size) {
      m_write_position = 0;
      if (WriteNextData(m_buffer, m_buffer_size) != m_buffer_size) m_write_failed = true;
    }
  }
  return m_write_failed ? 1 : 0;
}

int32_t KAVROEncodeContext::OutNBits(uint32_t value, uint32_t count) {
  if (m_write_failed) return 1;
  // Returning early also keeps the shift below from being by 32, which is undefined for a 32-bit
  // value.
  if (count == 0) return 0;
  if (count > 32) count = 32;
  uint64_t bits = value >> (32 - count);
  // Fewer than 32 bits wait here between calls, so at most 31 + 32 = 63 are joined and 64 bits
  // hold them. With 30 waiting and 5 added, the total is 35: the upper 32 go out as a word and the
  // low 3 stay.
  uint64_t wide = (uint64_t{m_bit_accumulator} << count) | bits;
  uint32_t total = m_bit_count + count;
  if (total >= 32) {
    total -= 32;
    StoreWord(static_cast<uint32_t>(wide >> total));
    wide &= (uint64_t{1} << total) - 1;
  }
  m_bit_accumulator = static_cast<uint32_t>(wide);
  m_bit_count = total;
  return m_write_failed ? 1 : 0;
}

int32_t KAVROEncodeContext::OutRepeatedBit(uint32_t bit, uint32_t count) {
  uint32_t pattern = bit != 0 ? 0xFFFFFFFFu : 0;
  for (; count > 32; count -= 32) OutNBits(pattern, 32);
  return OutNBits(pattern, count);
}

// For 5 (binary 101) the bits below the top are 0 and 1, giving the pairs 10 and 11 and the
// closing 0: 10110, 5 bits. The top bit itself is implied by the number of pairs, and 1 is coded
// as a single 0.
int32_t KAVROEncodeContext::OutGammaCode(uint32_t value) {
  assert(value >= 1);
  if (value == 0) return 1;
  uint32_t top = 31u - static_cast<uint32_t>(__builtin_clz(value));
  // For each bit below the top, from the highest down, a 1 and that bit;
  // then a closing 0.
  uint64_t code = 0;
  for (uint32_t k = top; k-- > 0;) code = (code << 2) | 2u | ((value >> k) & 1u);
  code <<= 1;
  uint32_t length = 2 * top + 1;
  // Values from 65536 up need 33 to 63 bits, more than one OutNBits call takes, so the first 32 go
  // out on their own and 1 to 31 remain.
  if (length > 32) {
    OutNBits(static_cast<uint32_t>(code >> (length - 32)), 32);
    length -= 32;
    code &= (uint64_t{1} << length) - 1;
  }
  return OutNBits(static_cast<uint32_t>(code << (32 - length)), length);
}

int32_t KAVROEncodeContext::FlushBuffer() {
  if (m_write_failed) return 1;
  if (m_bit_count > 0) {
    // OutNBits keeps the waiting bits right-aligned, so they move to the top of the word and the
    // zeros fill its low end. Codes written after a flush therefore start on a new word.
    StoreWord(m_bit_accumulator << (32 - m_bit_count));
    m_bit_count = 0;
    m_bit_accumulator = 0;
  }
  if (m_write_position > 0 && !m_write_failed) {
    uint32_t size = m_write_position;
    m_write_position = 0;
    if (WriteNextData(m_buffer, size) != size) m_write_failed = true;
  }
  return m_write_failed ? 1 : 0;
}

uint32_t kavroGammaCodeLength(uint32_t value) {
  assert(value >= 1);
  if (value == 0) return 0;
  return 2 * (31u - static_cast<uint32_t>(__builtin_clz(value))) + 1;
}

// ---------------------------------------------------------------------------
// Gamma procedure

namespace {

// The magnitude and sign of a byte read as a signed value (128 for -128).
inline uint32_t SignedMagnitude(uint8_t byte) { return byte < 0x80 ? byte : 256u - byte; }

}  // namespace

// Adds up what EncodeVariableCodes would write, without writing it. For the bytes 0, 0, 5 that is
// 1 for the opening flag, 3 for the run length 2, 1 for the run length 1, then 1 for the sign and
// 5 for the magnitude: 11 bits.
uint64_t kavroEstimateGammaCodeBits(const uint8_t* bytes, uint32_t count) {
  uint64_t bits = 1;
  uint32_t i = 0;
  while (i < count) {
    uint32_t start = i;
    if (bytes[i] == 0) {
      while (i < count && bytes[i] == 0) ++i;
    } else {
      for (; i < count && bytes[i] != 0; ++i) bits += 1 + kavroGammaCodeLength(SignedMagnitude(bytes[i]));
    }
    bits += kavroGammaCodeLength(i - start);
  }
  return bits;
}

// Only the procedure changes; bits already in the accumulator stay, so the codes continue at the
// current bit position.
void KAVROEncodeContext::PrepareToEncodeGammaCode() { m_procedure = Procedure::Gamma; }

uint32_t KAVROEncodeContext::EncodeVariableCodes(const uint8_t* data, uint32_t count) {
  if (m_write_failed) return 0;
  // Runs of zero and nonzero bytes alternate, so one bit for the kind of the first run settles all
  // the others. Each call writes its own flag and begins a new run, even if the previous call
  // ended in the same kind.
  OutNBits(count > 0 && data[0] != 0 ? 0x80000000u : 0, 1);
  uint32_t i = 0;
  while (i < count && !m_write_failed) {
    uint32_t start = i;
    if (data[i] == 0) {
      while (i < count && data[i] == 0) ++i;
      OutGammaCode(i - start);
      continue;
    }
    while (i < count && data[i] != 0) ++i;
    OutGammaCode(i - start);
    for (uint32_t k = start; k < i; ++k) {
      OutNBits(data[k] >= 0x80 ? 0x80000000u : 0, 1);
      OutGammaCode(SignedMagnitude(data[k]));
    }
  }
  // A failure reports 0 rather than a partial count, even if some runs were already written.
  return m_write_failed ? 0 : count;
}

// ---------------------------------------------------------------------------
// Huffman procedure

int32_t KAVROEncodeContext::PrepareToEncodeHuffmanCode(int32_t per_context) {
  if (!base::EnsureCoderTable(m_trees)) return 1;
  m_per_context = per_context;
  m_trees->Reset(per_context != 0);
  m_current_tree = m_trees->table[0];
  m_procedure = Procedure::Huffman;
  return 0;
}

bool KAVROEncodeContext::ShouldUpdate(const KAVROHuffmanTree* tree) const {
  // With per_context set the trees adapt without limit. Otherwise a tree stops changing once its
  // root weight reaches the freeze weight, and its codes stay fixed from then on.
  return m_per_context != 0 || tree->nodes[KAVRO_HUFFMAN_ROOT].weight < KAVRO_HUFFMAN_FREEZE_WEIGHT;
}

void KAVROEncodeContext::OutHuffmanPath(const KAVROHuffmanTree* tree, uint32_t node) {
  // A tree of 257 leaves is at most 256 levels deep.
  uint32_t words[8] = {};
  uint32_t depth = 0;
  while (node != KAVRO_HUFFMAN_ROOT) {
    uint32_t parent = tree->nodes[node].parent;
    // A step to the child named by the parent's link is a 0, a step to the other child a 1. The
    // climb meets the last bit first, so the bits are kept and then read back from the root down.
    if (node != static_cast<uint32_t>(tree->nodes[parent].link)) words[depth >> 5] |= 1u << (depth & 31);
    ++depth;
    node = parent;
  }
  // Bit k (counted from the leaf) is written at position depth - 1 - k.
  uint32_t word = 0;
  uint32_t filled = 0;
  for (uint32_t k = depth; k-- > 0;) {
    word = (word << 1) | ((words[k >> 5] >> (k & 31)) & 1u);
    if (++filled == 32) {
      OutNBits(word, 32);
      word = 0;
      filled = 0;
    }
  }
  if (filled > 0) OutNBits(word << (32 - filled), filled);
}

void KAVROEncodeContext::OutHuffmanLeaf(KAVROHuffmanTree* tree, uint32_t node) {
  OutHuffmanPath(tree, node);
  // The path has to be written before the weight changes, since the update may reshape the tree
  // and the decoder still walks the old one when it reads this code.
  if (ShouldUpdate(tree)) kavroIncreaseHuffmanFrequency(tree, node);
}

int32_t KAVROEncodeContext::EncodeHuffmanSymbol(KAVROHuffmanTree* tree, uint32_t byte) {
  uint32_t node = tree->map[byte & 0xFF];
  if (node != KAVRO_HUFFMAN_NONE) {
    OutHuffmanLeaf(tree, node);
    return m_write_failed ? 1 : 0;
  }
  // A byte new to this tree is announced by the escape leaf, if the tree has one, and follows as 8
  // plain bits. Adding it afterwards gives it a code of its own for the next time.
  if (tree->escape != KAVRO_HUFFMAN_NONE) OutHuffmanLeaf(tree, tree->escape);
  OutNBits(byte << 24, 8);
  kavroAddHuffmanSymbol(tree, byte & 0xFF);
  return m_write_failed ? 1 : 0;
}

int32_t KAVROEncodeContext::EncodeHuffmanLength(KAVROHuffmanTree* tree, uint32_t length) {
  if (length == 0 || length >= KAVRO_HUFFMAN_SYMBOL_LIMIT) return 1;
  const int32_t leaf = static_cast<int32_t>(0x80000000u | length);
  uint32_t node = tree->map[length & 0xFF];
  // The map has one slot per low byte, so lengths 3 and 259 share one. If the slot is empty or
  // holds another leaf, the nodes are searched for the exact length before it is treated as new.
  if (node == KAVRO_HUFFMAN_NONE || tree->nodes[node].link != leaf) {
    node = KAVRO_HUFFMAN_NONE;
    for (uint32_t k = 511; k + 1 > tree->lowest; --k)
      if (tree->nodes[k].link == leaf) {
        node = k;
        break;
      }
  }
  if (node != KAVRO_HUFFMAN_NONE) {
    OutHuffmanLeaf(tree, node);
    return m_write_failed ? 1 : 0;
  }
  if (tree->escape != KAVRO_HUFFMAN_NONE) OutHuffmanLeaf(tree, tree->escape);
  OutGammaCode(length);
  kavroAddHuffmanSymbol(tree, length);
  return m_write_failed ? 1 : 0;
}

uint32_t KAVROEncodeContext::EncodeHuffmanBytes(const uint8_t* data, uint32_t count) {
  if (!m_trees || m_write_failed) return 0;
  uint32_t i = 0;
  while (i < count) {
    uint32_t byte = data[i];
    if (EncodeHuffmanSymbol(m_current_tree, byte) != 0) return i;
    // The byte just coded selects the tree for the next one. The choice survives the end of the
    // call.
    m_current_tree = m_trees->table[byte];
    if (byte != 0) {
      ++i;
      continue;
    }
    // Lengths stay below the leaf mark; a longer run continues as a new 0.
    uint32_t run = 1;
    while (i + run < count && data[i + run] == 0 && run < KAVRO_HUFFMAN_SYMBOL_LIMIT - 1) ++run;
    // The length counts the 0 just coded as well, so 0, 0, 0, 7 is coded as 0, length 3, 7. A run
    // is cut at the end of the data of this call.
    if (EncodeHuffmanLength(&m_trees->trees[256], run) != 0) return i;
    i += run;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Arithmetic coder

int32_t KAVROEncodeContext::PrepareToEncodeArithmeticCode() {
  if (!base::EnsureCoderTable(m_models)) return 1;
  m_models->Reset();
  m_run_models.Reset();
  m_current_model = &m_models->table[0];
  m_low = 0;
  m_range = 0xFFFF;
  m_carry = 0;
  // A value of -1 means no bit is pending; n from 0 up means a 0 followed by n ones, held back
  // because a later carry could still change them.
  m_pending_bits = -1;
  m_procedure = Procedure::Arithmetic;
  return 0;
}

int32_t KAVROEncodeContext::EncodeArithmeticIndex(KAVROFrequencyModel* model, uint32_t index) {
  uint32_t cumulative = base::CumulativeFrequency(model, index);
  uint32_t total = model->total;
  uint32_t range = m_range;
  // R < 2^16 and c < c + f <= T keep both numerators below 2^16 x T.
  uint32_t low = m_low + base::DivideByModelTotal(cumulative * range + total - 1, model);
  range = base::DivideByModelTotal(range * model->frequencies[index], model);
  uint32_t carry = m_carry;
  if ((low & 0x10000) != 0) {
    ++carry;
    if ((carry & 0x10000) != 0) {
      // The carry resolves the pending 0 followed by ones into a 1 followed
      // by zeros; the last of those zeros stays pending.
      OutNBits(0x80000000u, 1);
      --m_pending_bits;
      if (m_pending_bits > 0) OutRepeatedBit(0, static_cast<uint32_t>(m_pending_bits));
      // With 3 pending, 0111 turns into 1000: a 1 and two zeros go out and the last 0 stays,
      // leaving 0. With none after the 0, it simply becomes the 1 just written and nothing is
      // pending, so -1.
      m_pending_bits = m_pending_bits < 0 ? -1 : 0;
      carry &= 0xFFFF;
    }
    low &= 0xFFFF;
  }
  // The range has to be back at 0x8000 or above before the next symbol; 0x1000, for instance, is
  // shifted by 3. Zero is excluded because __builtin_clz is undefined for it.
  if (range != 0 && (range & 0x8000) == 0) {
    // Renormalise by all the doublings at once. Each bit that leaves the
    // carry register's top is a 1 that joins the pending ones, or a 0 that
    // writes the pending 0 and ones and becomes the new pending 0; so the
    // bits from the first 0 up to the last 0 go out as they stand, after
    // the old pending group, and the ones after the last 0 stay pending.
    const auto shift = static_cast<uint32_t>(__builtin_clz(range)) - 16;
    const uint32_t mask = (1u << shift) - 1;
    const uint32_t leaving = (carry >> (16 - shift)) & mask;  // the first at the top
    const uint32_t zeros = ~leaving & mask;
    if (zeros == 0) {
      m_pending_bits += static_cast<int32_t>(shift);
    } else {
      const uint32_t first = shift - 1 - (31 - static_cast<uint32_t>(__builtin_clz(zeros)));
      const uint32_t last = shift - 1 - static_cast<uint32_t>(__builtin_ctz(zeros));
      // Take 2 pending, shift 5 and leaving 10101. The first 0 is at position 1 and the last at 3,
      // so ones is 3 and 0111 goes out, then 01 for positions 1 and 2. The 0 at position 3 and the
      // 1 after it stay pending, giving 1.
      const int32_t ones = m_pending_bits + static_cast<int32_t>(first);
      // The sum is -1 just when nothing was pending and the first leaving bit is itself a 0, so
      // there is no old group to write.
      if (ones >= 0) {
        OutNBits(0, 1);
        OutRepeatedBit(1, static_cast<uint32_t>(ones));
      }
      if (last > first) OutNBits(leaving << (32 - shift + first), last - first);
      m_pending_bits = static_cast<int32_t>(shift - 1 - last);
    }
    carry = ((carry << shift) | (low >> (16 - shift))) & 0xFFFF;
    low = (low << shift) & 0xFFFF;
    range <<= shift;
  }
  m_low = low;
  m_range = range;
  m_carry = carry;
  // The counts change only after the symbol is coded, because the decoder can make the same change
  // only once it knows the symbol.
  kavroIncreaseSymbolFrequency(model, index);
  return m_write_failed ? 1 : 0;
}

int32_t KAVROEncodeContext::EncodeArithmeticSymbol(KAVROFrequencyModel* model, int32_t symbol) {
  int32_t index = kavroFindModelSymbol(model, symbol);
  // A symbol missing from the model writes nothing and returns 1, which the callers treat like a
  // write failure.
  if (index < 0) return 1;
  return EncodeArithmeticIndex(model, static_cast<uint32_t>(index));
}

int32_t KAVROEncodeContext::FinishKAVROCode() {
  // The held bytes must be coded first, as they still move low and range, which are written out
  // below.
  if (m_procedure == Procedure::Dictionary) DrainLookahead(0);
  if (m_write_failed) return 1;
  if (m_pending_bits >= 0) {
    OutNBits(0, 1);
    OutRepeatedBit(1, static_cast<uint32_t>(m_pending_bits));
  }
  OutNBits(m_carry << 16, 16);
  OutNBits(m_low << 16, 16);
  // Symbols coded after this start a new code stream over the same models,
  // as the decoder's InitializeArithmeticCode expects.
  m_low = 0;
  m_range = 0xFFFF;
  m_carry = 0;
  m_pending_bits = -1;
  return FlushBuffer();
}

uint32_t KAVROEncodeContext::EncodeArithmeticBytes(const uint8_t* data, uint32_t count) {
  if (!m_models || m_write_failed) return 0;
  uint32_t i = 0;
  while (i < count) {
    uint32_t byte = data[i];
    if (EncodeArithmeticSymbol(m_current_model, static_cast<int32_t>(byte)) != 0) return i;
    m_current_model = &m_models->table[byte];
    // The run symbol counts the zeros after the first, unlike the Huffman length: 0, 0, 0 is coded
    // as 0 and then 2.
    uint32_t zeros = byte == 0 ? base::CountFollowingZeros(data, i, count) : 0;
    if (byte == 0 && EncodeArithmeticSymbol(&m_run_models.zero_run, static_cast<int32_t>(zeros)) != 0) return i;
    i += 1 + zeros;
  }
  return count;
}

uint32_t KAVROEncodeContext::EncodeArithmeticSymbols(const int16_t* values, uint32_t count) {
  if (!m_models || m_write_failed) return 0;
  uint32_t i = 0;
  while (i < count) {
    int32_t value = values[i];
    if (value >= -128 && value <= 127) {
      uint32_t symbol = static_cast<uint32_t>(value) & 0xFF;
      if (EncodeArithmeticSymbol(m_current_model, static_cast<int32_t>(symbol)) != 0) return i;
      m_current_model = &m_models->table[symbol];
    } else {
      // A value outside the signed byte range goes out as the escape, its high byte and its low
      // byte: 300 is 0x012C, so 1 and 44. Values inside it use the low 8 bits as symbol, so -1 is
      // 255.
      auto bits = static_cast<uint16_t>(value);
      if (EncodeArithmeticSymbol(m_current_model, KAVRO_ESCAPE_SYMBOL) != 0 ||
          EncodeArithmeticSymbol(&m_run_models.high, bits >> 8) != 0 ||
          EncodeArithmeticSymbol(&m_run_models.low, bits & 0xFF) != 0)
        return i;
      // Any escaped value leads to the same model, 256, whatever its two bytes were.
      m_current_model = &m_models->table[256];
    }
    uint32_t zeros = value == 0 ? base::CountFollowingZeros(values, i, count) : 0;
    if (value == 0 && EncodeArithmeticSymbol(&m_run_models.zero_run, static_cast<int32_t>(zeros)) != 0) return i;
    i += 1 + zeros;
  }
  return count;
}
