// The decoder's lapped transform where the processor runs AVX-512: a
// single block by the 256-bit code of lossy_loops_lanes.h, the AVX2 file's
// own, built here with 32 registers so that the block and the constants
// stay in registers; a pair of blocks in 512-bit registers, a block in each
// half. Both take the same float operations in the same order as the AVX2
// transform (lossy_loops_avx2.cpp), so the same samples and states bit for
// bit.
//
// The file is built for the baseline; its functions choose their
// instruction set themselves, and run only where ProcessorRunsAVX512().
#include "codec/lossy_loops.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/transform_tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq")
// The compiler's own conversion intrinsics start from a deliberately
// undefined register, which its uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "codec/lossy_loops_lanes.h"

// ---- two blocks a register ------------------------------------------------------
//
// A pair of blocks in eight registers of sixteen floats: register r holds
// row r of the first block in its low 256 bits and row r of the second in
// its high ones, so that each float step of the AVX2 transform is one
// instruction for both blocks, on the same values in the same order. The
// unpacks and shuffles of the transpose and the packs work within 128-bit
// quarters, and so within each block's half; only the step that moves
// quarters between registers picks them per half.

namespace codec {
namespace {

struct PairLanes {
  __m512 v;
};

struct PairSplat {
  __m512 v;
};
[[gnu::always_inline]] inline PairLanes operator*(PairLanes a, const PairSplat& b) { return {a.v * b.v}; }

// A block's 256 bits in the low half and another's in the high half, and
// back.
[[gnu::always_inline]] inline __m512 LoadHalves(const float* low, const float* high) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(low)), _mm256_loadu_ps(high), 1);
}
[[gnu::always_inline]] inline void StoreHalves(float* low, float* high, __m512 v) {
  _mm256_storeu_ps(low, _mm512_castps512_ps256(v));
  _mm256_storeu_ps(high, _mm512_extractf32x8_ps(v, 1));
}

// Transpose of lossy_loops_lanes.h on both halves: its last step takes
// 128-bit quarters of s0 and s4 alternately, which a masked shuffle of
// quarters does for both blocks, keeping s0's even quarters and taking s4's
// into the odd ones (or the other way round).
[[gnu::always_inline]] inline void TransposePair(PairLanes* r) {
  const __m512 t0 = _mm512_unpacklo_ps(r[0].v, r[1].v), t1 = _mm512_unpackhi_ps(r[0].v, r[1].v);
  const __m512 t2 = _mm512_unpacklo_ps(r[2].v, r[3].v), t3 = _mm512_unpackhi_ps(r[2].v, r[3].v);
  const __m512 t4 = _mm512_unpacklo_ps(r[4].v, r[5].v), t5 = _mm512_unpackhi_ps(r[4].v, r[5].v);
  const __m512 t6 = _mm512_unpacklo_ps(r[6].v, r[7].v), t7 = _mm512_unpackhi_ps(r[6].v, r[7].v);
  const __m512 s[8] = {
      _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
      _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)),
      _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2)),
      _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2))};
  constexpr __mmask16 kOddQuarters = 0xF0F0, kEvenQuarters = 0x0F0F;
  for (int k = 0; k < 4; ++k) {
    // Quarters 0 and 2 of s[k] with quarters 0 and 2 of s[k + 4] after each,
    // and quarters 1 and 3 of s[k] before quarters 1 and 3 of s[k + 4].
    r[k].v = _mm512_mask_shuffle_f32x4(s[k], kOddQuarters, s[k + 4], s[k + 4], _MM_SHUFFLE(2, 2, 0, 0));
    r[k + 4].v = _mm512_mask_shuffle_f32x4(s[k + 4], kEvenQuarters, s[k], s[k], _MM_SHUFFLE(3, 3, 1, 1));
  }
}

[[gnu::always_inline]] inline void LoadPairRows(const int16_t* first, const int16_t* second, PairLanes* rows) {
  for (int r = 0; r < 8; ++r) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * r));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 8 * r));
    const __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    rows[r].v = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(words));
  }
}

// InverseRotations of lossy_loops_lanes.h.
[[gnu::always_inline]] inline void PairRotations(PairLanes* rows) {
  for (int t = 2; t >= 0; --t) {
    const __m512 first = _mm512_set1_ps(kLOTRotationPairs[t][0]), second = _mm512_set1_ps(kLOTRotationPairs[t][1]);
    const __m512 x = rows[2 * t + 1].v, y = rows[2 * t + 3].v;
    rows[2 * t + 1].v = _mm512_add_ps(_mm512_mul_ps(x, second), _mm512_mul_ps(y, first));
    rows[2 * t + 3].v = _mm512_sub_ps(_mm512_mul_ps(y, second), _mm512_mul_ps(x, first));
  }
}

// InverseLapping of lossy_loops_lanes.h, each block with its own state.
[[gnu::always_inline]] inline void PairLapping(PairLanes* rows, float* firstState, float* secondState) {
  const __m512 half = _mm512_set1_ps(0.5f);
  for (int k = 0; k < 4; ++k) {
    float* firstSums = firstState + 16 * k;
    float* secondSums = secondState + 16 * k;
    const __m512 a = rows[2 * k].v, b = rows[2 * k + 1].v, w = LoadHalves(firstSums, secondSums);
    const __m512 difference = _mm512_mul_ps(_mm512_sub_ps(a, b), half);
    StoreHalves(firstSums, secondSums, _mm512_mul_ps(_mm512_add_ps(a, b), half));
    StoreHalves(firstSums + 8, secondSums + 8, difference);
    rows[2 * k].v = _mm512_add_ps(w, difference);
    rows[2 * k + 1].v = _mm512_sub_ps(w, difference);
  }
}

// Rows 4 part to 4 part + 3 of both blocks of a pair, scaled to samples
// and packed to words with signed saturation, two rows of each block in
// each of the two registers.
[[gnu::always_inline]] inline void PackPairWords(const PairLanes* rows, int part, __m512i* words) {
  const __m512 quarter = _mm512_set1_ps(0.25f);
  for (int k = 0; k < 2; ++k) {
    const PairLanes* two = rows + 4 * part + 2 * k;
    words[k] = _mm512_packs_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(two[0].v, quarter)),
                                  _mm512_cvtps_epi32(_mm512_mul_ps(two[1].v, quarter)));
  }
}

// The packed bytes of a pair, as StoreBlocksAsBytes packs each block: the
// packs leave rows 4 part + j of each block in 32-bit group j of its two
// quarters (columns 0-3, then 4-7), which one permute of 32-bit groups
// joins into whole rows, two rows a quarter. Each block saturates to its
// own range: both packs of bytes are taken and each half keeps its own.
[[gnu::always_inline]] inline void StorePairAsBytes(const BlockBytes& first, const BlockBytes& second,
                                                    const PairLanes* rows) {
  const __m512i joinRows = _mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __mmask8 signedHalves = static_cast<__mmask8>((first.isSigned ? 0x0F : 0) | (second.isSigned ? 0xF0 : 0));
  for (int part = 0; part < 2; ++part) {
    __m512i words[2];
    PackPairWords(rows, part, words);
    const __m512i packed = _mm512_mask_blend_epi64(signedHalves, _mm512_packus_epi16(words[0], words[1]),
                                                   _mm512_packs_epi16(words[0], words[1]));
    const __m512i joined = _mm512_permutexvar_epi32(joinRows, packed);
    const BlockBytes* places[2] = {&first, &second};
    const __m128i quarters[4] = {_mm512_castsi512_si128(joined), _mm512_extracti32x4_epi32(joined, 1),
                                 _mm512_extracti32x4_epi32(joined, 2), _mm512_extracti32x4_epi32(joined, 3)};
    for (int q = 0; q < 4; ++q) {
      const BlockBytes& bytes = *places[q / 2];
      const __m128i two = quarters[q];
      uint8_t* at = bytes.out + (4 * part + 2 * (q % 2)) * bytes.stride;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), two);
      // The high eight bytes by a store of two floats' width, which makes no
      // claim on the alignment of the place (a store through a double
      // pointer would).
      _mm_storeh_pi(reinterpret_cast<__m64*>(at + bytes.stride), _mm_castsi128_ps(two));
    }
  }
}

// InverseLOT<2> of lossy_loops_lanes.h with the pair in one set of
// registers, from the rows of coefficients to those of samples in place,
// with the splats its caller found before its first vector step.
[[gnu::always_inline]] inline void InverseLOTPairRows(const SplatTablesOf<PairSplat>& tables, PairLanes* rows,
                                                      const LappedBlock& first, const LappedBlock& second) {
  PairRotations(rows);
  PairLapping(rows, first.upperState, second.upperState);
  TransposePair(rows);
  PairRotations(rows);
  PairLapping(rows, first.leftState, second.leftState);
  PairLanes columns[8];
  Inverse8(tables, rows, columns);
  TransposePair(columns);
  Inverse8(tables, columns, rows);
}

// InverseLOTBytes<2> the same way. The three pairs of a 4:1:1 macroblock
// in one call, the lapping steps of each taken for every pair before the
// next, run faster alone but not in the decoder, where the entropy decoding
// of the next macroblock already fills the time one pair's chain of
// dependent steps leaves.
[[gnu::always_inline]] inline void InverseLOTPairBytes(const TransformTables& tables, const LappedBlock& first,
                                                       const LappedBlock& second) {
  const SplatTablesOf<PairSplat>& splats = SplatsOf<PairSplat>(tables);
  PairLanes rows[8];
  LoadPairRows(first.block, second.block, rows);
  InverseLOTPairRows(splats, rows, first, second);
  StorePairAsBytes(first.bytes, second.bytes, rows);
}

}  // namespace
}  // namespace codec

namespace codec::avx512 {

void InverseLOT8x8Bytes(const TransformTables& tables, const int16_t* block, float* leftState, float* upperState,
                        uint8_t* out, ptrdiff_t stride, bool isSigned) {
  const LappedBlock lapped{block, leftState, upperState, {out, stride, isSigned}};
  InverseLOTBytes<1>(tables, &lapped);
}

void InverseLOT8x8BytesPair(const TransformTables& tables, const LappedBlock& first, const LappedBlock& second) {
  InverseLOTPairBytes(tables, first, second);
}

}  // namespace codec::avx512

// Dequantising a whole macroblock also takes the byte permutes of AVX-512:
// each block's 64 coefficient bytes are gathered from the coefficient-major
// symbols into natural order by one two-register permute per 128 bytes of
// symbols, then widened and multiplied by their steps, so that no zero is
// looked at one by one and the blocks need no clearing first. Only where
// ProcessorRunsAVX512Permutes().
#if defined(__clang__)
// Clang keeps the outer target of nested pushes: this part's takes the
// place of the file's.
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512vbmi")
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
  // The zig-zag index of each word of the pair steps of a table: four
  // registers of rows 2 k and 2 k + 1, each row twice (for the first
  // block and the second), as a pair's coefficients are laid out.
  alignas(64) uint16_t pairStepIndex[4][32];
  struct Block {
    alignas(64) uint8_t index[64];
    uint64_t windows[8];
    uint8_t table;
  };
  Block blocks[17][16];
  // For each block count and pair of blocks 2 p, 2 p + 1, the same for the
  // pair's 128 coefficients in two registers laid out as the lapped
  // transform's rows want them: register h holds rows 4 h .. 4 h + 3, eight
  // bytes a row, the first block's row before the second's. Both blocks of
  // a pair are of one plane, and so of one table, for every even count.
  struct Pair {
    alignas(64) uint8_t index[2][64];
    uint64_t windows[2][8];
    uint8_t table;
  };
  Pair pairs[17][8];
  GatherTables() {
    uint8_t naturalToIndex[64];
    for (uint32_t j = 0; j < 64; ++j) naturalToIndex[kZigZag[j]] = static_cast<uint8_t>(j);
    for (uint32_t p = 0; p < 64; ++p) stepIndex[p] = naturalToIndex[p];
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t w = 0; w < 32; ++w) pairStepIndex[k][w] = naturalToIndex[8 * (2 * k + w / 16) + w % 8];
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
      for (uint32_t first = 0; first + 1 < count; first += 2) {
        Pair& pair = pairs[count][first / 2];
        pair = {};
        pair.table = IsChromaBlock(count, first) ? 1 : 0;
        for (uint32_t h = 0; h < 2; ++h) {
          for (uint32_t j = 0; j < 64; ++j) {
            const uint32_t row = 4 * h + j / 16, block = first + j / 8 % 2, column = j % 8;
            const uint32_t symbol = naturalToIndex[8 * row + column] * count + block;
            pair.index[h][j] = static_cast<uint8_t>(symbol & 127);
            pair.windows[h][symbol >> 7] |= uint64_t{1} << j;
          }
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

uint32_t DequantiseBlocks(const uint8_t* coefficients, const uint8_t* firsts, uint32_t blocks, const uint16_t* steps,
                          int16_t* out) {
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
    bytes = _mm512_mask_mov_epi8(bytes, 1, _mm512_set1_epi8(static_cast<char>(firsts[b])));
    const __m512i* blockSteps = naturalSteps[block.table];
    const __m512i first = _mm512_cvtepi8_epi16(_mm512_castsi512_si256(bytes));
    const __m512i second = _mm512_cvtepi8_epi16(_mm512_extracti64x4_epi64(bytes, 1));
    _mm512_storeu_si512(out + 64 * b, Dequantise(first, blockSteps[0]));
    _mm512_storeu_si512(out + 64 * b + 32, Dequantise(second, blockSteps[1]));
  }
  return detailed;
}

// ---- colour conversion ------------------------------------------------------------
//
// The key-frame and residual conversions of sixty-four pixels a step, in
// 16-bit arithmetic of thirty-two lanes a register. U and V are interleaved
// into words (u the low byte) so that one multiply-and-add of bytes gives
// each of 7 u, 3 u + 6 v and 3 v, the products the AVX2 conversion takes by
// multiplies of words. The packs of words to bytes work within 128-bit
// quarters; the byte permutes that lay out the pixels read each component's
// bytes where the pack left them.

namespace {

// Where the pack of words 0-31 and 32-63 leaves the byte of pixel p.
constexpr uint8_t PackedPlace(uint32_t p) {
  const uint32_t word = p & 31;
  return static_cast<uint8_t>(16 * (word / 8) + 8 * (p / 32) + word % 8);
}

// Where the pack of green and red words of pixels 32 h .. 32 h + 31 leaves
// component 1 (green) or 2 (red) of pixel p.
constexpr uint8_t GreenRedPlace(uint32_t p, uint32_t component) {
  const uint32_t word = p & 31;
  return static_cast<uint8_t>(16 * (word / 8) + (component == 2 ? 8 : 0) + word % 8);
}

// The permutes of the conversion. Interleaving: word i of half h takes u
// and v of pixel 32 h + i. Three-byte pixels: blue of all 64 pixels is
// packed into one register, green and red of pixels 0-31 into a second and
// of 32-63 into a third, so that the first and last 64-byte pieces take
// their bytes from two registers, one permute each, and only the middle one
// needs a masked permute of the third more. Four-byte pixels take blue and
// green from one permute and red and the fourth byte (not packed: in order)
// from another, and blend them.
struct PixelPermutes {
  alignas(64) uint8_t interleave[2][64];
  alignas(64) uint8_t threeFirst[3][64];
  alignas(64) uint8_t threeMiddle[64];
  uint64_t threeMiddleMask;
  alignas(64) uint8_t fourBlueGreen[4][64];
  alignas(64) uint8_t fourRedFourth[4][64];
  constexpr PixelPermutes()
      : interleave{}, threeFirst{}, threeMiddle{}, threeMiddleMask{}, fourBlueGreen{}, fourRedFourth{} {
    for (uint32_t half = 0; half < 2; ++half) {
      for (uint32_t i = 0; i < 32; ++i) {
        interleave[half][2 * i] = static_cast<uint8_t>(32 * half + i);
        interleave[half][2 * i + 1] = static_cast<uint8_t>(64 + 32 * half + i);
      }
    }
    for (uint32_t piece = 0; piece < 3; ++piece) {
      for (uint32_t j = 0; j < 64; ++j) {
        const uint32_t at = 64 * piece + j, pixel = at / 3, component = at % 3;
        if (component == 0) {
          threeFirst[piece][j] = PackedPlace(pixel);
        } else if (piece < 2 && pixel >= 32) {
          // Green and red of the middle piece's later pixels.
          threeMiddle[j] = GreenRedPlace(pixel, component);
          threeMiddleMask |= uint64_t{1} << j;
        } else {
          threeFirst[piece][j] = static_cast<uint8_t>(64 + GreenRedPlace(pixel, component));
        }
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

// The words of the three components of 64 pixels, in two halves of 32.
struct ComponentWords {
  __m512i blue[2], green[2], red[2];
};

template <bool residual>
[[gnu::always_inline]] inline ComponentWords ConvertComponents(const uint8_t* yuva, size_t planeBytes) {
  const PixelPermutes& permutes = kPixelPermutes;
  const __m512i u = _mm512_loadu_si512(yuva + planeBytes), v = _mm512_loadu_si512(yuva + 2 * planeBytes);
  // The constants are the unsigned operand, u and v the signed one.
  const __m512i blueFactors = _mm512_set1_epi16(7), greenFactors = _mm512_set1_epi16(3 | 6 << 8),
                redFactors = _mm512_set1_epi16(3 << 8);
  ComponentWords words;
  for (int half = 0; half < 2; ++half) {
    const __m512i y = Widen32<residual>(yuva + 32 * half);
    const __m512i uv = _mm512_permutex2var_epi8(u, _mm512_load_si512(permutes.interleave[half]), v);
    words.blue[half] = _mm512_add_epi16(y, _mm512_srai_epi16(_mm512_maddubs_epi16(blueFactors, uv), 2));
    words.green[half] = _mm512_sub_epi16(y, _mm512_srai_epi16(_mm512_maddubs_epi16(greenFactors, uv), 3));
    words.red[half] = _mm512_add_epi16(y, _mm512_srai_epi16(_mm512_maddubs_epi16(redFactors, uv), 1));
  }
  return words;
}

template <bool residual>
[[gnu::always_inline]] inline __m512i PackComponents(__m512i first, __m512i second) {
  return residual ? _mm512_packs_epi16(first, second) : _mm512_packus_epi16(first, second);
}

// How the pieces go out: as usual, or past the caches (16 or 64 bytes a
// store, as the destination is aligned).
enum class PieceStore { kUsual, kStream16, kStream64 };

template <PieceStore store>
[[gnu::always_inline]] inline void StorePiece(uint8_t* p, __m512i v) {
  if constexpr (store == PieceStore::kStream64) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
  } else if constexpr (store == PieceStore::kStream16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm512_extracti32x4_epi32(v, 1));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(v, 2));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 48), _mm512_extracti32x4_epi32(v, 3));
  } else {
    _mm512_storeu_si512(p, v);
  }
}

// The pixels of samples 0-63 from yuva on.
template <bool residual, PixelOutput output, PieceStore store>
[[gnu::always_inline]] inline void ConvertGroup(uint8_t* pixelBytes, const uint8_t* yuva, size_t planeBytes) {
  const PixelPermutes& permutes = kPixelPermutes;
  const ComponentWords words = ConvertComponents<residual>(yuva, planeBytes);
  const __m512i blue = PackComponents<residual>(words.blue[0], words.blue[1]);
  if constexpr (output == PixelOutput::kThreeBytes) {
    const __m512i greenRed[2] = {PackComponents<residual>(words.green[0], words.red[0]),
                                 PackComponents<residual>(words.green[1], words.red[1])};
    const __m512i first = _mm512_permutex2var_epi8(blue, _mm512_load_si512(permutes.threeFirst[0]), greenRed[0]);
    const __m512i middle = _mm512_mask_permutexvar_epi8(
        _mm512_permutex2var_epi8(blue, _mm512_load_si512(permutes.threeFirst[1]), greenRed[0]),
        permutes.threeMiddleMask, _mm512_load_si512(permutes.threeMiddle), greenRed[1]);
    const __m512i last = _mm512_permutex2var_epi8(blue, _mm512_load_si512(permutes.threeFirst[2]), greenRed[1]);
    StorePiece<store>(pixelBytes, first);
    StorePiece<store>(pixelBytes + 64, middle);
    StorePiece<store>(pixelBytes + 128, last);
  } else {
    const __m512i green = PackComponents<residual>(words.green[0], words.green[1]);
    const __m512i red = PackComponents<residual>(words.red[0], words.red[1]);
    const __m512i fourth = _mm512_loadu_si512(yuva + 3 * planeBytes);
    for (int piece = 0; piece < 4; ++piece) {
      const __m512i blueGreen = _mm512_permutex2var_epi8(blue, _mm512_load_si512(permutes.fourBlueGreen[piece]), green);
      const __m512i redFourth = _mm512_permutex2var_epi8(red, _mm512_load_si512(permutes.fourRedFourth[piece]), fourth);
      StorePiece<store>(pixelBytes + 64 * piece, _mm512_mask_blend_epi8(kRedFourthBytes, blueGreen, redFourth));
    }
  }
}

// The whole groups of the pixels, each store as the template says.
template <bool residual, PixelOutput output, PieceStore store>
size_t ConvertGroups(uint8_t* out, const uint8_t* samples, size_t planeBytes, size_t pixels) {
  constexpr size_t kBytes = output == PixelOutput::kThreeBytes ? 3 : 4;
  size_t i = 0;
  for (; i + 64 <= pixels; i += 64)
    ConvertGroup<residual, output, store>(out + kBytes * i, samples + i, planeBytes);
  return i;
}

// As the AVX2 conversion: key-frame pixels bypass the caches where the
// destination starts 16-byte aligned (a step's 192 or 256 bytes keep the
// alignment); residuals go to a scratch buffer read at once. Streaming
// whole 64-byte lines from the first pixel that begins one, the pixels
// before it stored as usual, took longer here than 16 bytes a store. Where
// a last part of a group remains, the group ending at the last pixel is
// converted once more and written over the pixels it shares with the one
// before.
template <bool residual, PixelOutput output>
void ConvertSixtyFourAtATime(uint8_t* out, const uint8_t* samples, size_t planeBytes, size_t pixels) {
  constexpr size_t kBytes = output == PixelOutput::kThreeBytes ? 3 : 4;
  if (pixels < 64) {
    ConvertLastPixels(residual, output, out, samples, planeBytes, pixels);
    return;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(out);
  size_t whole;
  if (residual || (address & 15) != 0) {
    whole = ConvertGroups<residual, output, PieceStore::kUsual>(out, samples, planeBytes, pixels);
  } else {
    whole = (address & 63) == 0 ? ConvertGroups<residual, output, PieceStore::kStream64>(out, samples, planeBytes, pixels)
                                : ConvertGroups<residual, output, PieceStore::kStream16>(out, samples, planeBytes, pixels);
    // Streamed stores are ordered with the others only after a fence.
    _mm_sfence();
  }
  if (whole < pixels) {
    const size_t last = pixels - 64;
    ConvertGroup<residual, output, PieceStore::kUsual>(out + kBytes * last, samples + last, planeBytes);
  }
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
  // For output rows 4 g .. 4 g + 3 of the doubling enlargement: byte 2 i
  // and 2 i + 1 of each take sample i of row 2 g, 2 g, 2 g + 1, 2 g + 1.
  alignas(64) uint8_t doubled[4][64];
  constexpr ChromaPermutes() : below{}, left{}, interleave{}, doubled{} {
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
    for (uint32_t group = 0; group < 4; ++group) {
      for (uint32_t j = 0; j < 64; ++j) doubled[group][j] = static_cast<uint8_t>(8 * (2 * group + j / 32) + j % 16 / 2);
    }
  }
};
constexpr ChromaPermutes kChromaPermutes;

// The interpolating enlargement of the block in samples.
[[gnu::always_inline]] inline void InterpolateChroma(uint8_t* out, ptrdiff_t stride, __m512i samples) {
  const ChromaPermutes& permutes = kChromaPermutes;
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  samples = _mm512_xor_si512(samples, flip);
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

// The doubling enlargement of the block in samples: four output rows a
// register, each of two chroma rows twice with every sample twice.
[[gnu::always_inline]] inline void DoubleChroma(uint8_t* out, ptrdiff_t stride, __m512i samples) {
  const ChromaPermutes& permutes = kChromaPermutes;
  for (int group = 0; group < 4; ++group) {
    const __m512i rows = _mm512_permutexvar_epi8(_mm512_load_si512(permutes.doubled[group]), samples);
    uint8_t* at = out + 4 * group * stride;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_castsi512_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + stride), _mm512_extracti32x4_epi32(rows, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * stride), _mm512_extracti32x4_epi32(rows, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 3 * stride), _mm512_extracti32x4_epi32(rows, 3));
  }
}

void UpsampleChroma(uint8_t* out, ptrdiff_t stride, const uint8_t* in, bool interpolate) {
  if (!interpolate) {
    avx2::WideLossyLoops().upsampleChroma(out, stride, in, false);
    return;
  }
  InterpolateChroma(out, stride, _mm512_loadu_si512(in));
}

// ---- the lapped transform from symbols ---------------------------------------------
//
// A pair's coefficients gathered from the symbols as DequantiseBlocks
// gathers each block's, but interleaved as the pair's rows, so that the
// pair transform widens each two of its rows from one 256-bit load. All
// the pairs of a macroblock are dequantised before the first transform:
// inside a transform the gathering would lengthen the chain of dependent
// steps each call starts with.

// Rows 0-7 of both blocks of a pair: register k of words holds rows 2 k and
// 2 k + 1, eight words a row, the first block's row before the second's.
[[gnu::always_inline]] inline void LoadInterleavedPairRows(const int16_t* pair, PairLanes* rows) {
  for (int r = 0; r < 8; ++r) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair + 16 * r));
    rows[r].v = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(words));
  }
}

// The signed bytes of both blocks of a pair, a register a block, rows in
// order: the packs of StorePairAsBytes, whose two results each hold four
// rows of both blocks, joined per block.
[[gnu::always_inline]] inline void PackPairBlocks(const PairLanes* rows, __m512i* first, __m512i* second) {
  __m512i packed[2];
  for (int part = 0; part < 2; ++part) {
    __m512i words[2];
    PackPairWords(rows, part, words);
    packed[part] = _mm512_packs_epi16(words[0], words[1]);
  }
  // The first block's rows are in the low two quarters of each pack, the
  // second's in the high two; within them as StorePairAsBytes joins them.
  const __m512i firstRows = _mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 16, 20, 17, 21, 18, 22, 19, 23);
  const __m512i secondRows = _mm512_setr_epi32(8, 12, 9, 13, 10, 14, 11, 15, 24, 28, 25, 29, 26, 30, 27, 31);
  *first = _mm512_permutex2var_epi32(packed[0], firstRows, packed[1]);
  *second = _mm512_permutex2var_epi32(packed[0], secondRows, packed[1]);
}

}  // namespace

void MakePairSteps(const uint16_t* steps, uint16_t* pairSteps) {
  const GatherTables& tables = Tables();
  for (int table = 0; table < 2; ++table) {
    const __m512i low = _mm512_loadu_si512(steps + 64 * table), high = _mm512_loadu_si512(steps + 64 * table + 32);
    for (int k = 0; k < 4; ++k) {
      const __m512i index = _mm512_load_si512(tables.pairStepIndex[k]);
      _mm512_storeu_si512(pairSteps + 128 * table + 32 * k, _mm512_permutex2var_epi16(low, index, high));
    }
  }
}

namespace {

// DequantisePairs for one block count, so that the symbols stay in
// registers and every loop unrolls.
template <uint32_t kBlocks>
void DequantisePairsOf(const GatherTables::Pair* pairs, const uint8_t* symbols, const uint16_t* pairSteps,
                       int16_t* out) {
  constexpr uint32_t kWindows = (kBlocks + 1) / 2;
  __m512i registers[kBlocks];
  for (uint32_t k = 0; k < kBlocks; ++k) registers[k] = _mm512_loadu_si512(symbols + 64 * k);
  for (uint32_t first = 0; first + 1 < kBlocks; first += 2) {
    const GatherTables::Pair& gather = pairs[first / 2];
    const uint16_t* steps = pairSteps + 128 * gather.table;
    int16_t* words = out + 128 * (first / 2);
    for (int h = 0; h < 2; ++h) {
      const __m512i index = _mm512_load_si512(gather.index[h]);
      __m512i bytes =
          _mm512_maskz_permutex2var_epi8(gather.windows[h][0], registers[0], index, registers[kBlocks > 1 ? 1 : 0]);
      for (uint32_t w = 1; w < kWindows; ++w) {
        const __m512i high = registers[2 * w + 1 < kBlocks ? 2 * w + 1 : 2 * w];
        bytes =
            _mm512_mask_mov_epi8(bytes, gather.windows[h][w], _mm512_permutex2var_epi8(registers[2 * w], index, high));
      }
      for (int q = 0; q < 2; ++q) {
        const int k = 2 * h + q;
        const __m256i c = q == 0 ? _mm512_castsi512_si256(bytes) : _mm512_extracti64x4_epi64(bytes, 1);
        _mm512_storeu_si512(words + 32 * k, Dequantise(_mm512_cvtepi8_epi16(c), _mm512_loadu_si512(steps + 32 * k)));
      }
    }
  }
}

}  // namespace

void DequantisePairs(const uint8_t* symbols, uint32_t blocks, const uint16_t* pairSteps, int16_t* out) {
  const GatherTables::Pair* pairs = Tables().pairs[blocks];
  switch (blocks) {
    case 2:
      return DequantisePairsOf<2>(pairs, symbols, pairSteps, out);
    case 4:
      return DequantisePairsOf<4>(pairs, symbols, pairSteps, out);
    case 6:
      return DequantisePairsOf<6>(pairs, symbols, pairSteps, out);
    case 8:
      return DequantisePairsOf<8>(pairs, symbols, pairSteps, out);
    case 10:
      return DequantisePairsOf<10>(pairs, symbols, pairSteps, out);
    case 12:
      return DequantisePairsOf<12>(pairs, symbols, pairSteps, out);
    case 14:
      return DequantisePairsOf<14>(pairs, symbols, pairSteps, out);
    default:
      return DequantisePairsOf<16>(pairs, symbols, pairSteps, out);  // the last even count
  }
}

void InverseLOT8x8InterleavedPair(const TransformTables& tables, const int16_t* pair, const LappedBlock& first,
                                  const LappedBlock& second) {
  const SplatTablesOf<PairSplat>& splats = SplatsOf<PairSplat>(tables);
  PairLanes rows[8];
  LoadInterleavedPairRows(pair, rows);
  InverseLOTPairRows(splats, rows, first, second);
  StorePairAsBytes(first.bytes, second.bytes, rows);
}

void InverseLOT8x8ChromaPair(const TransformTables& tables, const int16_t* pair, const LappedBlock& u,
                             const LappedBlock& v, bool interpolate) {
  const SplatTablesOf<PairSplat>& splats = SplatsOf<PairSplat>(tables);
  PairLanes rows[8];
  LoadInterleavedPairRows(pair, rows);
  InverseLOTPairRows(splats, rows, u, v);
  __m512i samples[2];
  PackPairBlocks(rows, &samples[0], &samples[1]);
  const LappedBlock* blocks[2] = {&u, &v};
  for (int k = 0; k < 2; ++k) {
    if (interpolate) {
      InterpolateChroma(blocks[k]->bytes.out, blocks[k]->bytes.stride, samples[k]);
    } else {
      DoubleChroma(blocks[k]->bytes.out, blocks[k]->bytes.stride, samples[k]);
    }
  }
}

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
