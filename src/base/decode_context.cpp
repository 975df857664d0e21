#include "base/decode_context.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ansi.h"
#include "base/arithmetic_reader.h"
#include "base/bshf_crypt.h"
#include "base/heap.h"
#include "base/kavro_code.h"
#include "base/processor.h"
#include "platform/trace.h"

namespace {

// Zero runs of the gamma procedure: the vector path stores 32 bytes a time
// when the caller's output is 16-byte aligned and its count a multiple of
// 32, as the image decoders ask for; both paths write the same bytes.
void FillZeroRun(uint8_t* output, uint32_t count, bool vector) {
#if defined(__SSE2__)
  if (vector) {
    uint8_t* end = output + count;
    while (output < end && (reinterpret_cast<uintptr_t>(output) & 15) != 0) *output++ = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; end - output >= 32; output += 32) {
      _mm_store_si128(reinterpret_cast<__m128i*>(output), zero);
      _mm_store_si128(reinterpret_cast<__m128i*>(output + 16), zero);
    }
    while (output < end) *output++ = 0;
    return;
  }
#else
  (void)vector;
#endif
  for (uint32_t k = 0; k < count; ++k) output[k] = 0;
}

// Stores of the Huffman procedure's groups: four bytes, byte k of the
// value first.
inline void StoreBytes4(uint8_t* output, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(output, &value, 4);
  } else {
    for (uint32_t k = 0; k < 4; ++k) output[k] = static_cast<uint8_t>(value >> (8 * k));
  }
}

// The next eight bytes of the stream, the first at the top.
inline uint64_t LoadBigEndian64(const uint8_t* input) {
  uint64_t value;
  std::memcpy(&value, input, 8);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// Short gamma codes looked up by the next 12 bits of the stream: the value
// and the code length (value | length << 8), 0 when the code is longer.
// A code is a 0 bit for 1, else a 1 bit and pairs of a data bit and a
// continuation bit: n pairs give 2^n plus the n data bits in 2n + 1 bits.
constexpr uint32_t kGammaPeekBits = 12;

struct GammaTables {
  uint16_t plain[1 << kGammaPeekBits] = {};
  // A sign bit, then the gamma code of the magnitude: the byte the value
  // procedure stores (the magnitude, negated modulo 256 with the sign).
  uint16_t signed_bytes[1 << kGammaPeekBits] = {};
};

constexpr GammaTables MakeGammaTables() {
  GammaTables tables;
  for (uint32_t index = 0; index < (1u << kGammaPeekBits); ++index) {
    for (uint32_t sign_bits = 0; sign_bits < 2; ++sign_bits) {
      uint32_t position = sign_bits;  // bits taken so far, from the top
      auto bit = [&](uint32_t at) { return (index >> (kGammaPeekBits - 1 - at)) & 1u; };
      const uint32_t sign = sign_bits != 0 ? bit(0) : 0;
      uint32_t value = 0;
      bool complete = false;
      if (position < kGammaPeekBits) {
        if (bit(position++) == 0) {
          value = 1;
          complete = true;
        } else {
          uint32_t step = 2, rest = 0;
          while (position + 2 <= kGammaPeekBits) {
            rest = (rest << 1) | bit(position);
            const uint32_t more = bit(position + 1);
            position += 2;
            if (more == 0) {
              value = step + rest;
              complete = true;
              break;
            }
            step <<= 1;
          }
        }
      }
      if (!complete) continue;
      if (sign_bits == 0) {
        tables.plain[index] = static_cast<uint16_t>(value | position << 8);
      } else if (value <= 255) {
        const uint32_t byte = (sign != 0 ? 0u - value : value) & 0xFFu;
        tables.signed_bytes[index] = static_cast<uint16_t>(byte | position << 8);
      }
    }
  }
  return tables;
}

constexpr GammaTables kGammaTables = MakeGammaTables();

}  // namespace

KAVRODecodeContext::KAVRODecodeContext(uint32_t buffer_size) {
  m_buffer = base::AllocateCoderBuffer(buffer_size, &m_buffer_size);
  m_read = m_buffer;
  m_run_models.Reset();
}

KAVRODecodeContext::~KAVRODecodeContext() {
  delete m_cipher;
  if (m_buffer != nullptr) tnlHeapFree(nullptr, m_buffer, 0);
}

void KAVRODecodeContext::AttachFile(TNLFileObject* file) {
  m_source_file = file;
  m_source_context = nullptr;
}

void KAVRODecodeContext::AttachContext(KAVRODecodeContext* context) {
  m_source_context = context;
  m_source_file = nullptr;
}

uint32_t KAVRODecodeContext::ReadNextData(void* buffer, uint32_t size) {
  if (m_source_file != nullptr) return m_source_file->Read(buffer, size);
  if (m_source_context != nullptr) return m_source_context->DecodeSymbols(buffer, size);
  platform::Trace(base::AnsiLiteral(u8"警告：ReadNextData 関数がオーバーライドされていません。\n"));
  return 0;
}

void KAVRODecodeContext::FlushBuffer() {
  m_bit_count = 0;
  m_bit_buffer = 0;
  m_bytes_left = 0;
}

uint32_t KAVRODecodeContext::DecodeSymbols(void* buffer, uint32_t count) {
  auto* output = static_cast<uint8_t*>(buffer);
  switch (m_procedure) {
    case Procedure::Gamma: return kavroDecodeVariableCodes(output, count);
    case Procedure::Huffman: return kavroDecodeHuffmanRuns(output, count);
    case Procedure::Arithmetic: return DecodeArithmeticBytes(output, count);
    case Procedure::Dictionary: return DecodeDictionaryCode(output, count);
    case Procedure::Cipher: return DecodeScrambledBlocks(output, count);
    case Procedure::None: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Bit reader

bool KAVRODecodeContext::RefillBuffer() {
  m_read = m_buffer;
  m_bytes_left = 0;
  if (m_buffer_size == 0) return false;
  uint32_t got = ReadNextData(m_buffer, m_buffer_size);
  if (got == 0) return false;
  got = std::min(got, m_buffer_size);  // a subclass may claim more than it may give
  uint32_t padded = (got + 3) & ~3u;
  std::memset(m_buffer + got, 0, padded - got);
  m_bytes_left = padded;
  return true;
}

bool KAVRODecodeContext::LoadWord() {
  if (m_bytes_left == 0 && !RefillBuffer()) return false;
  uint32_t word = 0;
  uint32_t take = std::min<uint32_t>(m_bytes_left, 4);
  for (uint32_t k = 0; k < 4; ++k) word = (word << 8) | (k < take ? m_read[k] : 0u);
  m_read += take;
  m_bytes_left -= take;
  m_bit_buffer = word;
  m_bit_count = 32;
  return true;
}

bool KAVRODecodeContext::TakeBits(uint32_t count, uint32_t* bits) {
  if (count == 0) {
    *bits = 0;
    return true;
  }
  if (count <= m_bit_count) {
    uint64_t wide = uint64_t{m_bit_buffer} << count;
    *bits = static_cast<uint32_t>(wide >> 32);
    m_bit_buffer = static_cast<uint32_t>(wide);
    m_bit_count -= count;
    return true;
  }
  uint32_t have = m_bit_count;
  uint64_t high = have != 0 ? m_bit_buffer >> (32 - have) : 0;
  m_bit_count = 0;
  m_bit_buffer = 0;
  if (!LoadWord()) return false;
  uint32_t need = count - have;
  uint64_t wide = uint64_t{m_bit_buffer} << need;
  *bits = static_cast<uint32_t>((high << need) | (wide >> 32));
  m_bit_buffer = static_cast<uint32_t>(wide);
  m_bit_count = 32 - need;
  return true;
}

inline bool KAVRODecodeContext::TakeBit(uint32_t* bit) {
  if (m_bit_count == 0 && !LoadWord()) return false;
  *bit = m_bit_buffer >> 31;
  m_bit_buffer <<= 1;
  --m_bit_count;
  return true;
}

inline uint32_t KAVRODecodeContext::PeekBits(uint32_t* valid) const {
  // Below its m_bit_count valid bits the bit buffer holds zeros.
  uint32_t bits = m_bit_buffer;
  uint32_t count = m_bit_count;
  if (count < 32 && m_bytes_left >= 4) {
    const uint32_t next = uint32_t{m_read[0]} << 24 | uint32_t{m_read[1]} << 16 | uint32_t{m_read[2]} << 8 | m_read[3];
    bits |= next >> count;
    count = 32;
  }
  *valid = count;
  return bits;
}

inline void KAVRODecodeContext::SkipBits(uint32_t count) {
  if (count <= m_bit_count) {
    m_bit_buffer = count < 32 ? m_bit_buffer << count : 0;
    m_bit_count -= count;
    return;
  }
  // The rest comes from the next word, which PeekBits saw whole.
  const uint32_t rest = count - m_bit_count;
  const uint32_t next = uint32_t{m_read[0]} << 24 | uint32_t{m_read[1]} << 16 | uint32_t{m_read[2]} << 8 | m_read[3];
  m_read += 4;
  m_bytes_left -= 4;
  m_bit_buffer = rest < 32 ? next << rest : 0;
  m_bit_count = 32 - rest;
}

bool KAVRODecodeContext::TakeGammaCode(uint32_t* value) {
  uint32_t valid;
  const uint32_t entry = kGammaTables.plain[PeekBits(&valid) >> (32 - kGammaPeekBits)];
  if (entry != 0 && (entry >> 8) <= valid) {
    SkipBits(entry >> 8);
    *value = entry & 0xFFu;
    return true;
  }
  uint32_t bit;
  if (!TakeBit(&bit)) return false;
  if (bit == 0) {
    *value = 1;
    return true;
  }
  uint64_t step = 2;
  uint32_t rest = 0;
  for (;;) {
    uint32_t data;
    if (!TakeBit(&data) || !TakeBit(&bit)) return false;
    rest = (rest << 1) | data;
    if (bit == 0) {
      *value = static_cast<uint32_t>(step + rest);
      return true;
    }
    step <<= 1;
    if (step > 0x80000000u) return false;  // more than 31 doublings
  }
}

int32_t kavroReadBit(KAVRODecodeContext* context) {
  uint32_t bit;
  if (!context->TakeBit(&bit)) return 1;
  return bit != 0 ? -1 : 0;
}

uint32_t kavroReadBits(KAVRODecodeContext* context, uint32_t count) {
  uint32_t bits;
  if (count > 32 || !context->TakeBits(count, &bits)) return 0;
  return bits;
}

uint32_t kavroReadGammaCode(KAVRODecodeContext* context) {
  uint32_t value;
  if (!context->TakeGammaCode(&value)) return 0xFFFFFFFFu;
  return value;
}

uint32_t kavroDecodeHuffmanSymbol(KAVRODecodeContext* context, KAVROHuffmanTree* tree) {
  return context->kavroDecodeHuffmanSymbol(tree);
}

int32_t kavroDecodeArithmeticSymbol(KAVRODecodeContext* context, KAVROFrequencyModel* model) {
  base::ArithmeticReader reader(*context);
  int32_t symbol;
  if (!reader.Decode(model, &symbol)) return KAVRO_ARITHMETIC_INVALID;
  return symbol;
}

// ---------------------------------------------------------------------------
// Local copy of the bit reader

// The decoding loops read bits through a copy held in locals (the stores to
// the caller's bytes would otherwise make every step reload the reader): the
// bit buffer's bits at the top of a 64-bit register, then whole words taken
// from the input buffer as they are needed. The copy never refills the input
// buffer; it goes back before the reader itself is used.
struct KAVRODecodeContext::LocalBits {
  uint64_t bits = 0;
  uint32_t bit_count = 0, bytes_left = 0;
  const uint8_t* read = nullptr;

  void Take(const KAVRODecodeContext& context) {
    bits = uint64_t{context.m_bit_buffer} << 32;
    bit_count = context.m_bit_count;
    bytes_left = context.m_bytes_left;
    read = context.m_read;
  }
  void GiveBack(KAVRODecodeContext& context) {
    // A whole word still held goes back to the input buffer; below its valid
    // bits the bit buffer holds zeros.
    if (bit_count > 32) {
      read -= 4;
      bytes_left += 4;
      bit_count -= 32;
    }
    context.m_bit_buffer = bit_count == 0 ? 0 : static_cast<uint32_t>(bits >> 32) & (~0u << (32 - bit_count));
    context.m_bit_count = bit_count;
    context.m_bytes_left = bytes_left;
    context.m_read = read;
  }
  // Appends the next word of the input buffer when fewer than below (at most
  // 33) bits are held.
  void Refill(uint32_t below) {
    if (bit_count < below && bytes_left >= 4) {
      const uint32_t next = uint32_t{read[0]} << 24 | uint32_t{read[1]} << 16 | uint32_t{read[2]} << 8 | read[3];
      bits |= uint64_t{next} << (32 - bit_count);
      bit_count += 32;
      read += 4;
      bytes_left -= 4;
    }
  }
};

// ---------------------------------------------------------------------------
// Gamma procedure

void KAVRODecodeContext::PrepareGammaCode() {
  uint32_t flag = 0;
  TakeBit(&flag);
  m_run_kind = flag != 0 ? 0xFFFFFFFFu : 0;
  m_pending = 0;
  m_procedure = Procedure::Gamma;
}

void KAVRODecodeContext::SelectVariableCodeDecoder() { m_procedure = Procedure::Gamma; }

uint32_t KAVRODecodeContext::kavroDecodeVariableCodes(uint8_t* buffer, uint32_t count) {
  bool vector = (krwGetProcessorType() & KRW_PROCESSOR_SSE2) != 0 && (reinterpret_cast<uintptr_t>(buffer) & 15) == 0 &&
                count % 32 == 0;
  uint32_t produced = 0;
  if (count == 0) return 0;

  // Short codes are read through a local copy of the bit reader; long codes
  // and the end of the input buffer go through the reader itself.
  LocalBits local;
  uint64_t& bits = local.bits;
  uint32_t& bit_count = local.bit_count;
  auto take_copy = [&] { local.Take(*this); };
  auto give_back = [&] { local.GiveBack(*this); };
  auto refill = [&] { local.Refill(kGammaPeekBits); };
  // A short code of one of the tables through the copy: its entry's low
  // byte, or false when it is long or the input buffer ends within it.
  auto lookup = [&](const uint16_t* table, uint32_t* low_byte) {
    refill();
    const uint32_t entry = table[bits >> (64 - kGammaPeekBits)];
    if (entry == 0 || (entry >> 8) > bit_count) return false;
    bits <<= entry >> 8;
    bit_count -= entry >> 8;
    *low_byte = entry & 0xFFu;
    return true;
  };
  auto gamma = [&](uint32_t* value) {
    if (lookup(kGammaTables.plain, value)) return true;
    give_back();
    const bool taken = TakeGammaCode(value);
    take_copy();
    return taken;
  };
  // A sign bit and a magnitude, stored as the byte of the signed value.
  auto value = [&](uint8_t* out) {
    uint32_t byte;
    if (lookup(kGammaTables.signed_bytes, &byte)) {
      *out = static_cast<uint8_t>(byte);
      return true;
    }
    give_back();
    uint32_t sign, magnitude;
    const bool taken = TakeBit(&sign) && TakeGammaCode(&magnitude);
    if (taken) *out = static_cast<uint8_t>(sign != 0 ? 0u - magnitude : magnitude);
    take_copy();
    return taken;
  };

  take_copy();
  if (m_pending == 0 && !gamma(&m_pending)) {
    give_back();
    return 0;
  }
  uint32_t pending = m_pending, kind = m_run_kind;
  for (;;) {
    uint32_t run = std::min(pending, count - produced);
    if (kind == 0) {
      FillZeroRun(buffer + produced, run, vector);
      produced += run;
      pending -= run;
    } else {
      for (; run != 0; --run) {
        if (!value(buffer + produced)) {
          m_pending = pending;
          m_run_kind = kind;
          give_back();
          return produced;
        }
        ++produced;
        --pending;
      }
    }
    if (produced == count) break;
    kind = ~kind;
    if (!gamma(&pending)) {
      pending = 0;
      kind = ~kind;  // undone by the flip below
      break;
    }
  }
  if (pending == 0) kind = ~kind;
  m_pending = pending;
  m_run_kind = kind;
  give_back();
  return produced;
}

// ---------------------------------------------------------------------------
// Huffman procedure

int32_t KAVRODecodeContext::PrepareHuffmanCode(int32_t per_context) {
  // Both tables are large, and a shared tree's procedure reads only its two
  // trees, which Reset fills; the lookups are built before they are read.
  if (!base::EnsureCoderTable(m_trees, false) || !base::EnsureCoderTable(m_lookups, false)) return 1;
  m_per_context = per_context;
  m_trees->Reset(per_context != 0);
  m_lookups->bytes.built_lowest = KAVRO_HUFFMAN_NONE;
  m_lookups->lengths.built_lowest = KAVRO_HUFFMAN_NONE;
  m_lookups->groups.built_bytes = KAVRO_HUFFMAN_NONE;
  m_lookups->groups.built_lengths = KAVRO_HUFFMAN_NONE;
  m_lookups->groups.wait = 0;
  m_current_tree = m_trees->table[0];
  m_pending = 0;
  m_procedure = Procedure::Huffman;
  return 0;
}

uint32_t KAVRODecodeContext::DecodeHuffmanLeaf(KAVROHuffmanTree* tree, bool is_length) {
  KAVROHuffmanNode* nodes = tree->nodes;
  if (nodes[KAVRO_HUFFMAN_ROOT].link != KAVRO_HUFFMAN_EMPTY) {
    uint32_t node = KAVRO_HUFFMAN_ROOT;
    int32_t link = nodes[node].link;
    // The path from the next 32 bits when they hold it (nothing changes
    // before the leaf, so a longer path starts again bit by bit).
    uint32_t valid;
    uint32_t peeked = PeekBits(&valid), used = 0;
    while (!kavroIsHuffmanLeaf(link) && used < valid) {
      node = static_cast<uint32_t>(link) + (peeked >> 31);
      peeked <<= 1;
      ++used;
      link = nodes[node].link;
    }
    if (kavroIsHuffmanLeaf(link)) {
      SkipBits(used);
    } else {
      node = KAVRO_HUFFMAN_ROOT;
      link = nodes[node].link;
      while (!kavroIsHuffmanLeaf(link)) {
        uint32_t bit;
        if (!TakeBit(&bit)) return KAVRO_HUFFMAN_SYMBOL_LIMIT;
        node = static_cast<uint32_t>(link) + bit;
        link = nodes[node].link;
      }
    }
    if (m_per_context != 0 || nodes[KAVRO_HUFFMAN_ROOT].weight < KAVRO_HUFFMAN_FREEZE_WEIGHT)
      kavroIncreaseHuffmanFrequency(tree, node);
    if (link != KAVRO_HUFFMAN_ESCAPE_LINK) return kavroHuffmanLeafSymbol(link);
  }
  uint32_t symbol;
  if (is_length) {
    if (!TakeGammaCode(&symbol) || symbol >= KAVRO_HUFFMAN_SYMBOL_LIMIT) return KAVRO_HUFFMAN_SYMBOL_LIMIT;
  } else if (!TakeBits(8, &symbol)) {
    return KAVRO_HUFFMAN_SYMBOL_LIMIT;
  }
  if (m_trees && (tree == &m_trees->trees[0] || tree == &m_trees->trees[256])) {
    AddRunSymbol(tree, symbol, is_length);
  } else {
    kavroAddHuffmanSymbol(tree, symbol);
  }
  return symbol;
}

uint32_t KAVRODecodeContext::TakePendingZeros(uint8_t* buffer, uint32_t count) {
  uint32_t zeros = std::min(m_pending, count);
  std::memset(buffer, 0, zeros);
  m_pending -= zeros;
  return zeros;
}

void KAVRODecodeContext::AddRunSymbol(KAVROHuffmanTree* tree, uint32_t symbol, bool is_length) {
  base::HuffmanTrees& trees = *m_trees;
  base::HuffmanLookups& lookups = *m_lookups;
  const KAVROHuffmanTree& bytes = trees.trees[0];
  const KAVROHuffmanTree& lengths = trees.trees[256];
  base::HuffmanLookup& lookup = is_length ? lookups.lengths : lookups.bytes;
  base::HuffmanGroupLookup& groups = lookups.groups;
  const bool frozen = m_per_context == 0 && tree->nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT;
  const bool lookup_built = frozen && lookup.built_lowest == tree->lowest;
  // A table of the byte tree alone does not read the run-length tree.
  const bool bytes_only = groups.built_lengths == base::kHuffmanGroupNoLengths;
  const bool groups_built = lookup_built && groups.built_bytes == bytes.lowest &&
                            (bytes_only ? !is_length : groups.built_lengths == lengths.lowest);
  if (!lookup_built) {
    kavroAddHuffmanSymbol(tree, symbol);
    // The groups hold the symbols of their leaves: a full tree that
    // relabels a leaf in place keeps its lowest node but not its symbols.
    if (!is_length || !bytes_only) groups.built_bytes = KAVRO_HUFFMAN_NONE;
    return;
  }
  // A frozen tree's tables follow the add where it changed them.
  base::HuffmanTreeChange& change = lookups.change;
  base::AddHuffmanSymbol(tree, symbol, &change);
  change.FindPaths(*tree);
  if (change.rebuild) {
    lookup.built_lowest = KAVRO_HUFFMAN_NONE;
    groups.built_bytes = KAVRO_HUFFMAN_NONE;
    return;
  }
  for (uint32_t k = 0; k < change.paths; ++k)
    lookup.BuildBelow(*tree, change.path[k].node, change.path[k].depth, change.path[k].code);
  lookup.built_lowest = tree->lowest;
  // Where the groups would be built again nearly whole, they wait for a new
  // build instead.
  if (groups_built && !groups.BuildChanged(bytes, lookups.bytes, lengths, lookups.lengths, change, is_length))
    groups.built_bytes = KAVRO_HUFFMAN_NONE;
}

uint32_t KAVRODecodeContext::kavroDecodeHuffmanRuns(uint8_t* buffer, uint32_t count) {
  if (!m_trees) return 0;
  uint32_t produced = TakePendingZeros(buffer, count);
  if (produced == count) return produced;
  base::HuffmanTrees& trees = *m_trees;
  base::HuffmanLookups& lookups = *m_lookups;
  const bool always_adapt = m_per_context != 0;

  // The bits are read through a local copy of the bit reader. A symbol that
  // reaches the end of the input buffer is decoded again from its start by
  // the reader itself, which refills it; nothing in a tree changes before its
  // leaf is reached.
  LocalBits local;
  uint64_t& bits = local.bits;
  uint32_t& bit_count = local.bit_count;
  auto take_copy = [&] { local.Take(*this); };
  auto give_back = [&] { local.GiveBack(*this); };
  auto refill = [&] { local.Refill(33); };
  // Once both shared trees are frozen, most codes come several at a time.
  KAVROHuffmanTree* const byte_tree = &trees.trees[0];
  KAVROHuffmanTree* const length_tree = &trees.trees[256];
  base::HuffmanGroupLookup& groups = lookups.groups;
  // A byte or a run length, KAVRO_HUFFMAN_SYMBOL_LIMIT at the end of input
  // or for an invalid length. A frozen tree starts from its lookup table.
  auto decode = [&](KAVROHuffmanTree * tree, bool is_length, base::HuffmanLookup& lookup) __attribute__((always_inline))
                    ->uint32_t {
    const KAVROHuffmanNode* nodes = tree->nodes;
    if (nodes[KAVRO_HUFFMAN_ROOT].link != KAVRO_HUFFMAN_EMPTY) {
      refill();
      const LocalBits start = local;
      const bool frozen = !always_adapt && nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT;
      uint32_t node = KAVRO_HUFFMAN_ROOT;
      int32_t link = nodes[node].link;
      // The path down, for the update of an adapting tree: no path is
      // longer than the tree's nodes.
      uint16_t path[KAVRO_HUFFMAN_ROOT + 1];
      uint32_t depth = 0;
      path[0] = KAVRO_HUFFMAN_ROOT;
      if (!frozen && !always_adapt && bit_count >= base::kHuffmanPathBits) {
        // The first bits of an adapting shared tree's code at once.
        base::HuffmanPathLookup& paths = is_length ? lookups.length_paths : lookups.byte_paths;
        if (tree->watched == KAVRO_HUFFMAN_NONE) paths.Build(tree);
        const uint32_t index = static_cast<uint32_t>(bits >> (64 - base::kHuffmanPathBits));
        // One store per node, as the update reads them back.
        for (uint32_t k = 0; k < base::kHuffmanPathBits; ++k) path[1 + k] = paths.nodes[index][k];
        depth = paths.depths[index];
        bits <<= depth;
        bit_count -= depth;
        link = paths.links[index];
      }
      if (frozen) {
        if (lookup.built_lowest != tree->lowest) lookup.Build(*tree);
        const uint32_t entry = lookup.entries[bits >> (64 - base::kHuffmanLookupBits)];
        const uint32_t taken = entry >> 10;
        if (taken <= bit_count) {
          bits <<= taken;
          bit_count -= taken;
          node = entry & 0x3FFu;
          link = nodes[node].link;
        }
      }
      while (!kavroIsHuffmanLeaf(link)) {
        if (bit_count == 0) {
          refill();
          if (bit_count == 0) {
            local = start;
            give_back();
            const uint32_t symbol = DecodeHuffmanLeaf(tree, is_length);
            take_copy();
            return symbol;
          }
        }
        node = static_cast<uint32_t>(link) + static_cast<uint32_t>(bits >> 63);
        bits <<= 1;
        --bit_count;
        link = nodes[node].link;
        path[++depth] = static_cast<uint16_t>(node);
      }
      if (!frozen) base::IncreaseHuffmanFrequencyAlong(tree, path, depth);
      if (link != KAVRO_HUFFMAN_ESCAPE_LINK) return kavroHuffmanLeafSymbol(link);
    }
    // A new symbol follows: rare, so through the reader itself.
    give_back();
    uint32_t symbol;
    bool taken;
    if (is_length) {
      taken = TakeGammaCode(&symbol) && symbol < KAVRO_HUFFMAN_SYMBOL_LIMIT;
    } else {
      taken = TakeBits(8, &symbol);
    }
    if (taken) AddRunSymbol(tree, symbol, is_length);
    take_copy();
    return taken ? symbol : KAVRO_HUFFMAN_SYMBOL_LIMIT;
  };

  // The byte tree freezes long before the run-length tree, which codes only
  // the zeros: until both are, the groups hold bytes alone.
  auto groups_ready = [&] {
    if (always_adapt || byte_tree->nodes[KAVRO_HUFFMAN_ROOT].weight < KAVRO_HUFFMAN_FREEZE_WEIGHT) return false;
    const bool with_lengths = length_tree->nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT;
    const uint16_t lengths_wanted = with_lengths ? length_tree->lowest : base::kHuffmanGroupNoLengths;
    if (groups.built_bytes == byte_tree->lowest) {
      if (groups.built_lengths == lengths_wanted) return true;
      // The run-length tree froze under a good table of bytes: no wait.
      if (groups.built_lengths == base::kHuffmanGroupNoLengths) groups.wait = 0;
    }
    if (groups.wait != 0) {
      --groups.wait;
      return false;
    }
    groups.wait = base::kHuffmanGroupRebuildWait;
    if (lookups.bytes.built_lowest != byte_tree->lowest) lookups.bytes.Build(*byte_tree);
    if (!with_lengths) {
      groups.BuildBytes(*byte_tree, lookups.bytes);
      return true;
    }
    if (lookups.lengths.built_lowest != length_tree->lowest) lookups.lengths.Build(*length_tree);
    groups.Build(*byte_tree, lookups.bytes, *length_tree, lookups.lengths);
    return true;
  };
  // Up to count zeros. A run of up to 64, most of them, is one store of a
  // fixed 64 bytes when the request has room for it: the bytes past the run
  // are written again by the symbols that follow, and a call of variable
  // length costs more than the whole store. Once the groups have filled the
  // rest of the request with zeros, only the count moves.
  bool zeroed = false;
  auto store_zeros = [&](uint32_t zeros) {
    if (!zeroed) {
      if (zeros <= 64 && count - produced >= 64) {
        std::memset(buffer + produced, 0, 64);
      } else {
        std::memset(buffer + produced, 0, zeros);
      }
    }
    produced += zeros;
  };

  take_copy();
  KAVROHuffmanTree* tree = m_current_tree;
  uint32_t pending = 0;
  bool use_groups = groups_ready();
  bool length_next = false;  // a group ended in a zero whose run length is to decode
  while (produced < count) {
    if (use_groups) {
      // The groups store their bytes alone, over a request filled with zeros
      // once: a zero run is then only a step of the count.
      if (!zeroed) {
        std::memset(buffer + produced, 0, count - produced);
        zeroed = true;
      }
      // The shared tree codes every byte, so tree stays tree 0. A group that
      // ends in a zero whose run length follows sends the next lookup to the
      // run-length table, so that one branch, seldom taken, decides every
      // step.
      uint32_t table;
      uint64_t entry = 0;
      {
        // In locals of its own, so that the reader stays in registers. Each
        // step tops the bits up to 56 or more from the next eight bytes,
        // without a branch (the bytes below the bits held are the stream's
        // own, so they come in again unchanged); the next entry is looked up
        // by the bits before that top-up, which hold its 12 bits already.
        uint64_t group_bits = bits;
        uint32_t group_count = bit_count;
        const uint8_t* read = local.read;
        const uint8_t* const read_end = read + local.bytes_left;
        if (group_count > 32) {
          // The last word taken goes back, so that a top-up never shifts by
          // 64.
          read -= 4;
          group_count -= 32;
        }
        uint8_t* out = buffer + produced;
        uint8_t* const out_end = buffer + count;
        const uint64_t* const entries = groups.entries;
        const uint64_t* from = entries;
        auto top_up = [&] {
          group_bits |= LoadBigEndian64(read) >> group_count;
          read += (63 - group_count) >> 3;
          group_count |= 56;
        };
        // A code longer than the lookup's bits, of a frozen tree, as an entry
        // of its own: the byte (its run length following when it is a zero)
        // or the run's zeros. 0 for an escape, a code of more than
        // kLongestCode bits or a run too long for an entry.
        //
        // While the run-length tree still adapts, its codes come here too,
        // walked from the root and counted: 0 as well when the run does not
        // fit in the request or its code is longer than kAdaptingCode bits,
        // before anything changes, so that an entry of a counted code is
        // always taken (the loop ends with 32 bits or more held). The loop
        // ends when the tree stops adapting, for a table with lengths.
        constexpr uint32_t kLongestCode = 48;  // within the 56 bits held
        constexpr uint32_t kAdaptingCode = 32;
        const bool lengths_frozen = groups.built_lengths != base::kHuffmanGroupNoLengths;
        bool lengths_froze = false;
        auto adapting_length = [&]() -> uint64_t {
          const KAVROHuffmanNode* nodes = length_tree->nodes;
          int32_t link = nodes[KAVRO_HUFFMAN_ROOT].link;
          if (link == KAVRO_HUFFMAN_EMPTY) return 0;
          uint16_t path[kAdaptingCode + 1];
          uint32_t depth = 0;
          path[0] = KAVRO_HUFFMAN_ROOT;
          uint64_t rest = group_bits;
          while (!kavroIsHuffmanLeaf(link)) {
            if (depth == kAdaptingCode) return 0;
            const uint32_t node = static_cast<uint32_t>(link) + static_cast<uint32_t>(rest >> 63);
            rest <<= 1;
            link = nodes[node].link;
            path[++depth] = static_cast<uint16_t>(node);
          }
          if (link == KAVRO_HUFFMAN_ESCAPE_LINK) return 0;
          const uint64_t zeros = uint64_t{kavroHuffmanLeafSymbol(link)} - 1;
          if (zeros + 4 > static_cast<uint64_t>(out_end - out)) return 0;
          base::IncreaseHuffmanFrequencyAlong(length_tree, path, depth);
          lengths_froze = length_tree->nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT;
          return zeros << 7 | depth;
        };
        auto long_code = [&](uint32_t index) -> uint64_t {
          const bool is_length = from != entries;
          if (is_length && !lengths_frozen) return adapting_length();
          const uint32_t code = (is_length ? lookups.lengths : lookups.bytes).entries[index];
          const KAVROHuffmanNode* nodes = (is_length ? length_tree : byte_tree)->nodes;
          uint32_t node = code & 0x3FFu, taken = code >> 10;
          int32_t link = nodes[node].link;
          uint64_t rest = group_bits << taken;
          while (!kavroIsHuffmanLeaf(link)) {
            if (taken == kLongestCode) return 0;
            node = static_cast<uint32_t>(link) + static_cast<uint32_t>(rest >> 63);
            rest <<= 1;
            ++taken;
            link = nodes[node].link;
          }
          if (link == KAVRO_HUFFMAN_ESCAPE_LINK) return 0;
          const uint64_t symbol = kavroHuffmanLeafSymbol(link);
          if (!is_length) return symbol << 32 | uint64_t{1} << 7 | (symbol == 0 ? uint64_t{1} << 6 : 0) | taken;
          if (symbol - 1 > (~0u >> 7)) return 0;  // a length of 0 wraps above too
          return (symbol - 1) << 7 | taken;
        };
        if (read_end - read >= 8) {
          top_up();
          uint32_t index = static_cast<uint32_t>(group_bits >> (64 - base::kHuffmanLookupBits));
          for (;;) {
            entry = from[index];
            if (entry == 0) [[unlikely]]
              entry = long_code(index);
            const uint32_t taken = base::HuffmanGroupTaken(entry), advance = base::HuffmanGroupAdvance(entry);
            // An entry of 0 takes no bits; the store of four bytes needs
            // room, the next top-up eight bytes of input.
            if ((taken == 0) | (advance + 4 > static_cast<uint32_t>(out_end - out)) | (read_end - read < 8) |
                lengths_froze)
              break;
            group_bits <<= taken;
            group_count -= taken;
            index = static_cast<uint32_t>(group_bits >> (64 - base::kHuffmanLookupBits));
            StoreBytes4(out, base::HuffmanGroupBytes(entry));
            out += advance;
            from = entries + (base::HuffmanGroupRunFollows(entry) ? base::kHuffmanGroupRunTable : 0);
            top_up();
          }
          // Back to whole words of the input buffer: the bits of the bytes
          // past the last word boundary stay in the input.
          const auto past = static_cast<uint32_t>(0 - (read_end - read)) & 3u;
          read -= past;
          group_count -= 8 * past;
        }
        table = static_cast<uint32_t>(from - entries);
        bits = group_bits;
        bit_count = group_count;
        local.bytes_left = static_cast<uint32_t>(read_end - read);
        local.read = read;
        produced = static_cast<uint32_t>(out - buffer);
      }
      // Near the end of the request a group whose bytes fit is taken, its
      // zeros past the end left pending; otherwise the next code is decoded
      // the usual way.
      const uint32_t taken = base::HuffmanGroupTaken(entry), advance = base::HuffmanGroupAdvance(entry);
      const uint32_t room = count - produced;
      if (taken != 0 && taken <= bit_count && room >= 4) {
        bits <<= taken;
        bit_count -= taken;
        StoreBytes4(buffer + produced, base::HuffmanGroupBytes(entry));
        const uint32_t now = std::min(advance, room);
        produced += now;
        pending = advance - now;
        table = base::HuffmanGroupRunFollows(entry) ? base::kHuffmanGroupRunTable : 0;
      }
      length_next = table != 0;
      if (produced == count && !length_next) break;
    }
    uint32_t byte = 0;
    if (length_next) {
      length_next = false;
    } else {
      byte = decode(tree, false, lookups.bytes);
      if (byte == KAVRO_HUFFMAN_SYMBOL_LIMIT) break;
      buffer[produced++] = static_cast<uint8_t>(byte);
      tree = trees.table[byte];
    }
    if (byte == 0) {
      const uint32_t length = decode(length_tree, true, lookups.lengths);
      if (length == KAVRO_HUFFMAN_SYMBOL_LIMIT) break;
      const uint32_t zeros = std::min(length - 1, count - produced);
      store_zeros(zeros);
      pending = length - 1 - zeros;
    }
    use_groups = groups_ready();
  }
  m_current_tree = tree;
  m_pending = pending;
  give_back();
  return produced;
}

// ---------------------------------------------------------------------------
// Arithmetic codes

int32_t KAVRODecodeContext::PrepareArithmeticCode() {
  if (!base::EnsureCoderTable(m_models)) return 1;
  m_models->Reset();
  m_run_models.Reset();
  m_current_model = &m_models->table[0];
  m_pending = 0;
  InitializeArithmeticCode();
  m_procedure = Procedure::Arithmetic;
  return 0;
}

void KAVRODecodeContext::InitializeArithmeticCode() {
  uint32_t code = 0;
  // Every stream starts with the encoder's full 32-bit register; without it
  // there is nothing to decode.
  m_arithmetic_failed = !TakeBits(32, &code);
  m_code = code;
  m_range = 0xFFFF;
  m_padding = 0;
}

uint32_t KAVRODecodeContext::DecodeArithmeticBytes(uint8_t* buffer, uint32_t count) {
  if (!m_models) return 0;
  uint32_t produced = TakePendingZeros(buffer, count);
  base::ArithmeticReader reader(*this);
  KAVROFrequencyModel* model = m_current_model;
  while (produced < count) {
    int32_t symbol;
    if (!reader.Decode(model, &symbol)) break;
    // The encoder never writes an escape here; it stands for 255.
    uint32_t byte = symbol == KAVRO_ESCAPE_SYMBOL ? 255u : static_cast<uint32_t>(symbol);
    buffer[produced++] = static_cast<uint8_t>(byte);
    model = &m_models->table[byte];
    if (byte != 0) continue;
    if (!reader.DecodeValue(&m_run_models.zero_run, &m_pending)) break;
    produced += TakePendingZeros(buffer + produced, count - produced);
  }
  m_current_model = model;
  return produced;
}

uint32_t KAVRODecodeContext::DecodeArithmeticSymbols(int16_t* buffer, uint32_t count) {
  if (!m_models) return 0;
  uint32_t produced = std::min(m_pending, count);
  for (uint32_t k = 0; k < produced; ++k) buffer[k] = 0;
  m_pending -= produced;
  base::ArithmeticReader reader(*this);
  while (produced < count) {
    int32_t symbol;
    if (!reader.Decode(m_current_model, &symbol)) break;
    int16_t value;
    if (symbol == KAVRO_ESCAPE_SYMBOL) {
      uint32_t high, low;
      if (!reader.DecodeValue(&m_run_models.high, &high) || !reader.DecodeValue(&m_run_models.low, &low)) break;
      value = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
      m_current_model = &m_models->table[256];
    } else {
      value = static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(symbol)));
      m_current_model = &m_models->table[symbol];
    }
    buffer[produced++] = value;
    if (value != 0) continue;
    uint32_t zeros;
    if (!reader.DecodeValue(&m_run_models.zero_run, &zeros)) break;
    uint32_t now = std::min(zeros, count - produced);
    for (uint32_t k = 0; k < now; ++k) buffer[produced + k] = 0;
    produced += now;
    m_pending = zeros - now;
  }
  return produced;
}
