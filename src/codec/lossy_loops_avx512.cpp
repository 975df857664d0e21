// The decoder's block transforms where the processor runs AVX-512: the same
// float operations as the AVX2 transforms (lossy_loops_avx2.cpp) in the
// same order, so the same samples and states bit for bit. The 256-bit
// float code of the inverse DCT is shared, built here with 32 registers, so
// the block and the constants stay in registers; two blocks of a DCT call
// take it side by side in 512-bit registers. The lapped transform is the
// 256-bit code of lossy_loops_lanes.h as a whole, the AVX2 file's own, for
// one block or two.
//
// The file is built for the baseline; its functions choose their
// instruction set themselves, and run only where ProcessorRunsAVX512().
#include "codec/lossy_loops.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/transform_tables.h"

namespace codec::avx512 {
// The pair inverse DCT below with the packing that also takes the byte
// permutes; defined with the dequantisation, under that instruction set.
void InverseDCT8x8BytesPairPermuting(const TransformTables& tables, const int16_t* first, const BlockBytes& firstBytes,
                                     const int16_t* second, const BlockBytes& secondBytes);
}  // namespace codec::avx512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
// The compiler's own conversion intrinsics start from a deliberately
// undefined register, which its uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "codec/lossy_loops_lanes.h"

namespace codec {
namespace {
// Sixteen lanes: two blocks' transforms side by side (below), beside Lanes
// so that the kernels' operators take it.
struct PairLanes {
  __m512 v;
};
}  // namespace
}  // namespace codec

namespace codec::avx512 {
namespace {

#define BRISEL_INLINE [[gnu::always_inline]] inline

// ---- two blocks a register ------------------------------------------------------
//
// Two blocks' inverse DCTs side by side, sixteen lanes a register: lane
// group k (four floats) of row r holds columns 4 (k >> 1) .. 4 (k >> 1) + 3
// of the first block (k even) or the second (k odd), so that each 4 x 4
// transpose within a group stays inside one block, and a transpose's last
// step takes one whole-group shuffle per row as the eight-lane one takes one
// half swap. Every lane goes through the operations of its block's
// eight-lane transform, so both blocks come out as two single calls give
// them.

BRISEL_INLINE void Transpose(PairLanes* r) {
  __m512 t[8], s[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm512_unpacklo_ps(r[2 * k].v, r[2 * k + 1].v);
    t[2 * k + 1] = _mm512_unpackhi_ps(r[2 * k].v, r[2 * k + 1].v);
  }
  for (int k = 0; k < 2; ++k) {
    s[4 * k] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(1, 0, 1, 0));
    s[4 * k + 1] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(3, 2, 3, 2));
    s[4 * k + 2] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(1, 0, 1, 0));
    s[4 * k + 3] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  // s[i] holds column i % 4 (+ 4 in groups 2 and 3) of rows 0-3, s[i + 4]
  // of rows 4-7.
  for (int i = 0; i < 4; ++i) {
    r[i].v = _mm512_shuffle_f32x4(s[i], s[i + 4], _MM_SHUFFLE(1, 0, 1, 0));
    r[i + 4].v = _mm512_shuffle_f32x4(s[i], s[i + 4], _MM_SHUFFLE(3, 2, 3, 2));
  }
}

// Both passes of the inverse DCT on the pair, always the whole path: where
// coefficient halves are zero it gives what the shorter paths give, and the
// zero halves of two blocks together follow no pattern a branch could
// learn, so that choosing the shorter path costs more than it saves.
// Without the last transpose: register r then holds column r of both
// blocks, lane 4 g + j row 4 (g >> 1) + j of the first block (g even) or
// the second (g odd).
BRISEL_INLINE void InverseDCTToColumns(const TransformTables& tables, PairLanes* rows) {
  PairLanes columns[8];
  Inverse8(tables, rows, columns);
  Transpose(columns);
  Inverse8(tables, columns, rows);
}

BRISEL_INLINE void InverseDCT(const TransformTables& tables, PairLanes* rows) {
  InverseDCTToColumns(tables, rows);
  Transpose(rows);
}

// The rows of two blocks of coefficients as floats of the pair.
BRISEL_INLINE void LoadPairRows(const int16_t* first, const int16_t* second, PairLanes* rows) {
  for (int r = 0; r < 8; ++r) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 8 * r));
    const __m256i words = _mm256_set_m128i(_mm_unpackhi_epi64(a, b), _mm_unpacklo_epi64(a, b));
    rows[r].v = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(words));
  }
}

// StoreRowsAsBytes of both blocks: a quarter of each value (a NaN giving
// 0) rounded to nearest and saturated to bytes, signed or not for each
// block on its own. Rounding is monotonic and keeps whole numbers, so
// saturating the values to the byte range first gives what saturating the
// rounded values to 16 bits and then to bytes does.
BRISEL_INLINE void StorePairAsBytes(const PairLanes* rows, const BlockBytes& first, const BlockBytes& second) {
  const __m512 quarter = _mm512_set1_ps(0.25f);
  // The byte range of each block's lanes.
  const __mmask16 unsignedLanes =
      static_cast<__mmask16>((first.isSigned ? 0 : 0x0F0F) | (second.isSigned ? 0 : 0xF0F0));
  const __m512 lowest = _mm512_mask_blend_ps(unsignedLanes, _mm512_set1_ps(-128.0f), _mm512_setzero_ps());
  const __m512 highest = _mm512_mask_blend_ps(unsignedLanes, _mm512_set1_ps(127.0f), _mm512_set1_ps(255.0f));
  for (int r = 0; r < 8; ++r) {
    __m512 a = _mm512_mul_ps(rows[r].v, quarter);
    a = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, a, _CMP_ORD_Q), a);
    const __m512i values = _mm512_cvtps_epi32(_mm512_min_ps(_mm512_max_ps(a, lowest), highest));
    // Four bytes of each lane group: first block's left half, second's,
    // first's right half, second's; then each block's row in order.
    const __m128i bytes = _mm_shuffle_epi32(_mm512_cvtepi32_epi8(values), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first.out + r * first.stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second.out + r * second.stride), _mm_unpackhi_epi64(bytes, bytes));
  }
}

#undef BRISEL_INLINE

}  // namespace

void InverseDCT8x8Bytes(const TransformTables& tables, const int16_t* block, uint8_t* out, ptrdiff_t stride,
                        bool isSigned) {
  const BlockBytes bytes{out, stride, isSigned};
  InverseDCTBytes<1>(tables, &block, &bytes);
}

void InverseLOT8x8Bytes(const TransformTables& tables, const int16_t* block, float* leftState, float* upperState,
                        uint8_t* out, ptrdiff_t stride, bool isSigned) {
  const LappedBlock lapped{block, leftState, upperState, {out, stride, isSigned}};
  InverseLOTBytes<1>(tables, &lapped);
}

void InverseDCT8x8BytesPair(const TransformTables& tables, const int16_t* first, const BlockBytes& firstBytes,
                            const int16_t* second, const BlockBytes& secondBytes) {
  if (ProcessorRunsAVX512Permutes()) return InverseDCT8x8BytesPairPermuting(tables, first, firstBytes, second, secondBytes);
  PairLanes rows[8];
  LoadPairRows(first, second, rows);
  InverseDCT(tables, rows);
  StorePairAsBytes(rows, firstBytes, secondBytes);
}

void InverseLOT8x8BytesPair(const TransformTables& tables, const LappedBlock& first, const LappedBlock& second) {
  const LappedBlock blocks[2] = {first, second};
  InverseLOTBytes<2>(tables, blocks);
}

}  // namespace codec::avx512

// Dequantising a whole macroblock also takes the byte and word
// instructions and the byte permutes of AVX-512: each block's 64
// coefficient bytes are gathered from the coefficient-major symbols into
// natural order by one two-register permute per 128 bytes of symbols, then
// widened and multiplied by their steps, so that no zero is looked at one
// by one and the blocks need no clearing first. Only where
// ProcessorRunsAVX512Permutes().
#if defined(__clang__)
// Clang keeps the outer target of nested pushes: this part's takes the
// place of the file's.
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512bw,avx512vbmi")
#endif

namespace codec::avx512 {
namespace {

// For each block count and block: the permute index of each natural
// position (its symbol's place within its 128 bytes of symbols), which
// 128-byte window each position reads (one mask a window), and the block's
// step table.
struct GatherTables {
  // The zig-zag index of each natural position, for the steps.
  alignas(64) uint16_t stepIndex[64];
  struct Block {
    alignas(64) uint8_t index[64];
    uint64_t windows[8];
    uint8_t table;
  };
  Block blocks[17][16];
  GatherTables() {
    uint8_t naturalToIndex[64];
    for (uint32_t j = 0; j < 64; ++j) naturalToIndex[kZigZag[j]] = static_cast<uint8_t>(j);
    for (uint32_t p = 0; p < 64; ++p) stepIndex[p] = naturalToIndex[p];
    for (uint32_t count = 1; count <= 16; ++count) {
      for (uint32_t b = 0; b < count; ++b) {
        Block& block = blocks[count][b];
        block = {};
        block.table = IsChromaBlock(count, b) ? 1 : 0;
        for (uint32_t p = 0; p < 64; ++p) {
          const uint32_t symbol = naturalToIndex[p] * count + b;
          block.index[p] = static_cast<uint8_t>(symbol & 127);
          block.windows[symbol >> 7] |= uint64_t{1} << p;
        }
      }
    }
  }
};

const GatherTables& Tables() {
  static const GatherTables tables;
  return tables;
}

// (c * step) >> 3 in 16 bits from the two halves of the 32-bit product,
// exact while it fits 16 bits.
__m512i Dequantise(__m512i c, __m512i steps) {
  const __m512i low = _mm512_mullo_epi16(c, steps), high = _mm512_mulhi_epi16(c, steps);
  return _mm512_or_si512(_mm512_srli_epi16(low, 3), _mm512_slli_epi16(high, 13));
}

}  // namespace

uint32_t DequantiseBlocks(const uint8_t* coefficients, uint32_t blocks, const uint16_t* steps, int16_t* out) {
  const GatherTables& tables = Tables();
  // Both step tables in natural order, two registers each.
  __m512i naturalSteps[2][2];
  for (int table = 0; table < 2; ++table) {
    const __m512i low = _mm512_loadu_si512(steps + 64 * table), high = _mm512_loadu_si512(steps + 64 * table + 32);
    for (int half = 0; half < 2; ++half) {
      const __m512i index = _mm512_load_si512(tables.stepIndex + 32 * half);
      naturalSteps[table][half] = _mm512_permutex2var_epi16(low, index, high);
    }
  }
  __m512i symbols[16];
  for (uint32_t k = 0; k < blocks; ++k) symbols[k] = _mm512_loadu_si512(coefficients + 64 * k);
  const uint32_t windows = (blocks + 1) / 2;
  uint32_t detailed = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    const GatherTables::Block& block = tables.blocks[blocks][b];
    const __m512i index = _mm512_load_si512(block.index);
    __m512i bytes = _mm512_setzero_si512();
    for (uint32_t w = 0; w < windows; ++w) {
      const __m512i high = symbols[2 * w + 1 < blocks ? 2 * w + 1 : 2 * w];
      bytes = _mm512_mask_mov_epi8(bytes, block.windows[w], _mm512_permutex2var_epi8(symbols[2 * w], index, high));
    }
    // Without a branch: whether a block has detail follows no pattern.
    detailed |= static_cast<uint32_t>((_mm512_test_epi8_mask(bytes, bytes) >> 1) != 0) << b;
    const __m512i* blockSteps = naturalSteps[block.table];
    const __m512i first = _mm512_cvtepi8_epi16(_mm512_castsi512_si256(bytes));
    const __m512i second = _mm512_cvtepi8_epi16(_mm512_extracti64x4_epi64(bytes, 1));
    _mm512_storeu_si512(out + 64 * b, Dequantise(first, blockSteps[0]));
    _mm512_storeu_si512(out + 64 * b + 32, Dequantise(second, blockSteps[1]));
  }
  return detailed;
}

// ---- pair transforms that pack by a byte permute ------------------------------------
//
// The last transpose of the pair's inverse DCT moves floats; the byte
// permute that lays out the packed bytes can take its place, as the
// samples' rounding and saturation work on each lane alone.
//
// The saturation is left to the packs here, which is what clamping the
// floats gives as long as every quarter value converts to int32 exactly
// (below 2^31 in magnitude, and no NaN). The inverse DCT alone gives less
// than a hundred times its 16-bit coefficients; the lapped transform's
// values stay
// within a few times the 16-bit coefficients' range: the upper state takes
// half the sums and differences of one block's coefficients, the left state
// those of its values down the columns, which hold that block and the upper
// state from the block above; so nothing grows from block to block, and the
// values stay below 2^24 (a test takes blocks at the 16-bit limits through
// a grid of them). Columns become words two registers a pack and bytes two
// word registers a pack, signed or not for each block's lanes; each pack
// works within 128-bit quarters.

namespace {

// Where column r's lane L ends up in the two registers of packed bytes (64
// on for the second): quarter q takes four lanes of each of the two
// columns of a word pack, and eight words of each of the two word
// registers of a byte pack.
constexpr uint8_t PackedColumnPlace(uint32_t r, uint32_t lane) {
  const uint32_t q = lane >> 2, i = lane & 3;
  return static_cast<uint8_t>(64 * (r >> 2) + 16 * q + 8 * ((r >> 1) & 1) + 4 * (r & 1) + i);
}

// Byte 8 y + x of each block: column x, lane 4 g + j with g = 2 (y >> 2)
// plus the block and j = y & 3 (InverseDCTToColumns).
struct ColumnPermutes {
  alignas(64) uint8_t block[2][64];
  constexpr ColumnPermutes() : block{} {
    for (uint32_t b = 0; b < 2; ++b)
      for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) block[b][8 * y + x] = PackedColumnPlace(x, 4 * (2 * (y >> 2) + b) + (y & 3));
  }
};
constexpr ColumnPermutes kColumnPermutes;

// Rows 2 k and 2 k + 1 of a block are 128-bit quarter k of its bytes.
[[gnu::always_inline]] inline void StoreBlockRows(__m512i bytes, const BlockBytes& to) {
  const __m128i quarters[4] = {_mm512_castsi512_si128(bytes), _mm512_extracti32x4_epi32(bytes, 1),
                               _mm512_extracti32x4_epi32(bytes, 2), _mm512_extracti32x4_epi32(bytes, 3)};
  for (int k = 0; k < 4; ++k) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to.out + 2 * k * to.stride), quarters[k]);
    // (The high half through an integer store: the rows have no alignment.)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to.out + (2 * k + 1) * to.stride),
                     _mm_unpackhi_epi64(quarters[k], quarters[k]));
  }
}

// StorePairAsBytes of the pair's columns.
[[gnu::always_inline]] inline void StoreColumnsAsBytes(const PairLanes* columns, const BlockBytes& first,
                                                       const BlockBytes& second) {
  const __m512 quarter = _mm512_set1_ps(0.25f);
  __m512i words[4];
  for (int k = 0; k < 4; ++k) {
    words[k] = _mm512_packs_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(columns[2 * k].v, quarter)),
                                  _mm512_cvtps_epi32(_mm512_mul_ps(columns[2 * k + 1].v, quarter)));
  }
  // The bytes of the unsigned blocks: quarters 0 and 2 are the first's.
  const __mmask64 unsignedBytes =
      (first.isSigned ? 0 : 0x0000FFFF0000FFFFu) | (second.isSigned ? 0 : 0xFFFF0000FFFF0000u);
  __m512i packed[2];
  for (int m = 0; m < 2; ++m) {
    packed[m] = _mm512_mask_blend_epi8(unsignedBytes, _mm512_packs_epi16(words[2 * m], words[2 * m + 1]),
                                       _mm512_packus_epi16(words[2 * m], words[2 * m + 1]));
  }
  const BlockBytes* to[2] = {&first, &second};
  for (int b = 0; b < 2; ++b)
    StoreBlockRows(_mm512_permutex2var_epi8(packed[0], _mm512_load_si512(kColumnPermutes.block[b]), packed[1]), *to[b]);
}

}  // namespace

void InverseDCT8x8BytesPairPermuting(const TransformTables& tables, const int16_t* first, const BlockBytes& firstBytes,
                                     const int16_t* second, const BlockBytes& secondBytes) {
  PairLanes rows[8];
  LoadPairRows(first, second, rows);
  InverseDCTToColumns(tables, rows);
  StoreColumnsAsBytes(rows, firstBytes, secondBytes);
}

// ---- colour conversion ------------------------------------------------------------
//
// The key-frame and residual conversions of sixty-four pixels a step, in
// 16-bit arithmetic of thirty-two lanes a register as the AVX2 conversion
// does it with sixteen. Each component's two registers of words saturate to
// bytes by one pack, which works within 128-bit quarters; the byte permutes
// that lay out the pixels read each component's bytes where the pack left
// them.

namespace {

// Where the pack of words 0-31 and 32-63 leaves the byte of pixel p.
constexpr uint8_t PackedPlace(uint32_t p) {
  const uint32_t word = p & 31;
  return static_cast<uint8_t>(16 * (word / 8) + 8 * (p / 32) + word % 8);
}

// For each 64-byte piece of the output: three-byte pixels take blue and
// green by one two-register permute and red by a masked permute over it;
// four-byte ones take blue and green from one permute and red and the
// fourth byte (not packed: in order) from another, and blend them.
struct PixelPermutes {
  alignas(64) uint8_t threeBlueGreen[3][64];
  alignas(64) uint8_t threeRed[3][64];
  uint64_t threeRedMask[3];
  alignas(64) uint8_t fourBlueGreen[4][64];
  alignas(64) uint8_t fourRedFourth[4][64];
  constexpr PixelPermutes() : threeBlueGreen{}, threeRed{}, threeRedMask{}, fourBlueGreen{}, fourRedFourth{} {
    for (uint32_t piece = 0; piece < 3; ++piece) {
      for (uint32_t j = 0; j < 64; ++j) {
        const uint32_t at = 64 * piece + j, pixel = at / 3, component = at % 3;
        threeBlueGreen[piece][j] = static_cast<uint8_t>(PackedPlace(pixel) + (component == 1 ? 64 : 0));
        threeRed[piece][j] = PackedPlace(pixel);
        if (component == 2) threeRedMask[piece] |= uint64_t{1} << j;
      }
    }
    for (uint32_t piece = 0; piece < 4; ++piece) {
      for (uint32_t j = 0; j < 64; ++j) {
        const uint32_t pixel = 16 * piece + j / 4, component = j % 4;
        fourBlueGreen[piece][j] = static_cast<uint8_t>(PackedPlace(pixel) + (component == 1 ? 64 : 0));
        fourRedFourth[piece][j] = static_cast<uint8_t>(component == 3 ? 64 + pixel : PackedPlace(pixel));
      }
    }
  }
};
constexpr PixelPermutes kPixelPermutes;

// Fourth bytes of four-byte pixels: components 2 and 3.
constexpr uint64_t kRedFourthBytes = 0xCCCCCCCCCCCCCCCCu;

template <bool isSigned>
__m512i Widen32(const uint8_t* p) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (isSigned) return _mm512_cvtepi8_epi16(bytes);
  return _mm512_cvtepu8_epi16(bytes);
}

// The three components of 64 pixels, each saturated to bytes in the pack's
// order.
template <bool residual>
[[gnu::always_inline]] inline void ConvertComponents(const uint8_t* yuva, size_t planeBytes, __m512i* components) {
  __m512i b16[2], g16[2], r16[2];
  for (int half = 0; half < 2; ++half) {
    const uint8_t* at = yuva + 32 * half;
    const __m512i y = Widen32<residual>(at), u = Widen32<true>(at + planeBytes), v = Widen32<true>(at + 2 * planeBytes);
    b16[half] = _mm512_add_epi16(y, _mm512_srai_epi16(_mm512_mullo_epi16(u, _mm512_set1_epi16(7)), 2));
    const __m512i uv =
        _mm512_add_epi16(_mm512_mullo_epi16(u, _mm512_set1_epi16(3)), _mm512_mullo_epi16(v, _mm512_set1_epi16(6)));
    g16[half] = _mm512_sub_epi16(y, _mm512_srai_epi16(uv, 3));
    r16[half] = _mm512_add_epi16(y, _mm512_srai_epi16(_mm512_mullo_epi16(v, _mm512_set1_epi16(3)), 1));
  }
  const __m512i* words[3] = {b16, g16, r16};
  for (int c = 0; c < 3; ++c)
    components[c] = residual ? _mm512_packs_epi16(words[c][0], words[c][1]) : _mm512_packus_epi16(words[c][0], words[c][1]);
}

// How the pieces go out: as usual, or past the caches (16 or 64 bytes a
// store, as the destination is aligned).
enum class PieceStore { kUsual, kStream16, kStream64 };

void StorePiece(uint8_t* p, __m512i v, PieceStore store) {
  if (store == PieceStore::kStream64) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
  } else if (store == PieceStore::kStream16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm512_extracti32x4_epi32(v, 1));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(v, 2));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 48), _mm512_extracti32x4_epi32(v, 3));
  } else {
    _mm512_storeu_si512(p, v);
  }
}

// As the AVX2 conversion: key-frame pixels bypass the caches where the
// destination starts 16-byte aligned (a step's 192 or 256 bytes keep the
// alignment); residuals go to a scratch buffer read at once.
template <bool residual, PixelOutput output>
void ConvertSixtyFourAtATime(uint8_t* out, const uint8_t* samples, size_t planeBytes, size_t pixels) {
  constexpr size_t kBytes = output == PixelOutput::kThreeBytes ? 3 : 4;
  const size_t whole = pixels & ~size_t{63};
  const uintptr_t address = reinterpret_cast<uintptr_t>(out);
  PieceStore store = PieceStore::kUsual;
  if (!residual && whole != 0 && (address & 15) == 0)
    store = (address & 63) == 0 ? PieceStore::kStream64 : PieceStore::kStream16;
  const PixelPermutes& permutes = kPixelPermutes;
  for (size_t i = 0; i < whole; i += 64) {
    const uint8_t* yuva = samples + i;
    uint8_t* pixelBytes = out + kBytes * i;
    __m512i c[3];
    ConvertComponents<residual>(yuva, planeBytes, c);
    if constexpr (output == PixelOutput::kThreeBytes) {
      for (int piece = 0; piece < 3; ++piece) {
        const __m512i blueGreen = _mm512_permutex2var_epi8(c[0], _mm512_load_si512(permutes.threeBlueGreen[piece]), c[1]);
        StorePiece(pixelBytes + 64 * piece,
                   _mm512_mask_permutexvar_epi8(blueGreen, permutes.threeRedMask[piece],
                                                _mm512_load_si512(permutes.threeRed[piece]), c[2]),
                   store);
      }
    } else {
      const __m512i fourth = _mm512_loadu_si512(yuva + 3 * planeBytes);
      for (int piece = 0; piece < 4; ++piece) {
        const __m512i blueGreen = _mm512_permutex2var_epi8(c[0], _mm512_load_si512(permutes.fourBlueGreen[piece]), c[1]);
        const __m512i redFourth =
            _mm512_permutex2var_epi8(c[2], _mm512_load_si512(permutes.fourRedFourth[piece]), fourth);
        StorePiece(pixelBytes + 64 * piece, _mm512_mask_blend_epi8(kRedFourthBytes, blueGreen, redFourth), store);
      }
    }
  }
  // Streamed stores are ordered with the others only after a fence.
  if (store != PieceStore::kUsual) _mm_sfence();
  ConvertLastPixels(residual, output, out + kBytes * whole, samples + whole, planeBytes, pixels - whole);
}

// ---- chroma enlarging ---------------------------------------------------------------
//
// The interpolating enlargement of one 8 x 8 chroma block with the whole
// block in one register: the rows below, the samples to the left and the
// interleaving of even and odd outputs each one byte permute; the averages
// as the SSE2 code takes them, on the samples with their sign bit flipped.

struct ChromaPermutes {
  // Byte 8 r + i: sample i of row r + 1 (row 7 repeating).
  alignas(64) uint8_t below[64];
  // Byte 8 r + i: sample i - 1 of row r (sample 0 repeating).
  alignas(64) uint8_t left[64];
  // For rows 4 g .. 4 g + 3, 16 bytes a row: sample i of the even register,
  // then of the odd one (64 on), for i = 0 .. 7.
  alignas(64) uint8_t interleave[2][64];
  constexpr ChromaPermutes() : below{}, left{}, interleave{} {
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t i = 0; i < 8; ++i) {
        below[8 * r + i] = static_cast<uint8_t>(8 * (r < 7 ? r + 1 : 7) + i);
        left[8 * r + i] = static_cast<uint8_t>(8 * r + (i > 0 ? i - 1 : 0));
      }
    }
    for (uint32_t group = 0; group < 2; ++group) {
      for (uint32_t q = 0; q < 4; ++q) {
        for (uint32_t i = 0; i < 8; ++i) {
          const uint32_t sample = 8 * (4 * group + q) + i;
          interleave[group][16 * q + 2 * i] = static_cast<uint8_t>(sample);
          interleave[group][16 * q + 2 * i + 1] = static_cast<uint8_t>(64 + sample);
        }
      }
    }
  }
};
constexpr ChromaPermutes kChromaPermutes;

void UpsampleChroma(uint8_t* out, ptrdiff_t stride, const uint8_t* in, bool interpolate) {
  if (!interpolate) {
    avx2::WideLossyLoops().upsampleChroma(out, stride, in, false);
    return;
  }
  const ChromaPermutes& permutes = kChromaPermutes;
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i samples = _mm512_xor_si512(_mm512_loadu_si512(in), flip);
  // Output rows 2 r and 2 r + 1 take row r and the average of rows r and
  // r + 1.
  const __m512i vertical[2] = {
      samples, _mm512_avg_epu8(samples, _mm512_permutexvar_epi8(_mm512_load_si512(permutes.below), samples))};
  for (int k = 0; k < 2; ++k) {
    const __m512i even = vertical[k];
    const __m512i odd = _mm512_avg_epu8(_mm512_permutexvar_epi8(_mm512_load_si512(permutes.left), even), even);
    for (int group = 0; group < 2; ++group) {
      const __m512i rows = _mm512_xor_si512(
          _mm512_permutex2var_epi8(even, _mm512_load_si512(permutes.interleave[group]), odd), flip);
      uint8_t* at = out + (8 * group + k) * stride;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_castsi512_si128(rows));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * stride), _mm512_extracti32x4_epi32(rows, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4 * stride), _mm512_extracti32x4_epi32(rows, 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 6 * stride), _mm512_extracti32x4_epi32(rows, 3));
    }
  }
}

}  // namespace

const LossyLoops& WideLossyLoops() {
  static const LossyLoops loops = [] {
    LossyLoops table = avx2::WideLossyLoops();
    table.convertKeyPixels = ConvertSixtyFourAtATime<false, PixelOutput::kFourBytes>;
    table.convertResidualPixels = ConvertSixtyFourAtATime<true, PixelOutput::kFourBytes>;
    table.convertKeyPixelsToBGR = ConvertSixtyFourAtATime<false, PixelOutput::kThreeBytes>;
    table.upsampleChroma = UpsampleChroma;
    return table;
  }();
  return loops;
}

}  // namespace codec::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if !defined(__clang__)
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif  // __x86_64__
