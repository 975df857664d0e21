// The decoder's block transforms where the processor runs AVX-512: the same
// float and double operations as the AVX2 transforms (lossy_loops_avx2.cpp)
// in the same order, so the same samples and states bit for bit. The double
// steps of the lapped transform take a whole row of eight floats in one
// register of eight doubles, and the rotations fuse their multiply and add:
// both products are of two floats, exact in double, so rounding their sum
// once is what the separate multiply and add give. The 256-bit float code
// of the inverse DCT is shared, built here with 32 registers, so the block
// and the constants stay in registers.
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

namespace codec::avx512 {
namespace {

#define BRISEL_INLINE [[gnu::always_inline]] inline

// The rows of a block of coefficients as floats, and a bit r for each row
// r with a non-zero coefficient.
BRISEL_INLINE uint32_t LoadRows(const int16_t* block, Lanes* rows) {
  uint32_t nonZero = 0;
  for (int r = 0; r < 8; ++r) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    if (_mm_testz_si128(words, words) == 0) nonZero |= 1u << r;
    rows[r].v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words));
  }
  return nonZero;
}

// Rows 1/3, 3/5, 5/7 in the order t = 2, 1, 0: x = x' second + y' first,
// y = y' second - x' first in double precision, each step reading the
// floats the previous one left. A rotation of two rows of +0 (bits clear in
// nonZero) gives +0 again and is left out; the mask comes back with the
// rows a rotation reached.
BRISEL_INLINE uint32_t InverseRotations(Lanes* rows, uint32_t nonZero) {
  for (int t = 2; t >= 0; --t) {
    const uint32_t pair = 1u << (2 * t + 1) | 1u << (2 * t + 3);
    if ((nonZero & pair) == 0) continue;
    nonZero |= pair;
    const __m512d first = _mm512_set1_pd(kLOTRotationPairs[t][0]), second = _mm512_set1_pd(kLOTRotationPairs[t][1]);
    // y is what the previous step wrote: it goes into both fused steps, so
    // that the products of x are ready when it arrives.
    const __m512d x = _mm512_cvtps_pd(rows[2 * t + 1].v), y = _mm512_cvtps_pd(rows[2 * t + 3].v);
    rows[2 * t + 1].v = _mm512_cvtpd_ps(_mm512_fmadd_pd(y, first, _mm512_mul_pd(x, second)));
    rows[2 * t + 3].v = _mm512_cvtpd_ps(_mm512_fmsub_pd(y, second, _mm512_mul_pd(x, first)));
  }
  return nonZero;
}

// Row pairs 2k, 2k + 1 with the state (laid out like the rows), as the AVX2
// lapping does it: the state takes half their sum and half their difference
// in float (which gives the double results, as that code says), the rows
// become w + d and w - d in double with w the state's old row 2k and d the
// unrounded half difference; a pair of +0 rows leaves a +0 state and the
// rows w + 0 and w - 0.
BRISEL_INLINE void InverseLapping(Lanes* rows, float* state, uint32_t nonZero) {
  const __m512d half = _mm512_set1_pd(0.5);
  const __m256 halfFloat = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  for (int k = 0; k < 4; ++k) {
    float* sums = state + 16 * k;
    float* differences = sums + 8;
    const __m256 a = rows[2 * k].v, b = rows[2 * k + 1].v, w = _mm256_loadu_ps(sums);
    if ((nonZero >> (2 * k) & 3) == 0) {
      _mm256_storeu_ps(sums, zero);
      _mm256_storeu_ps(differences, zero);
      rows[2 * k].v = _mm256_add_ps(w, zero);
      rows[2 * k + 1].v = _mm256_sub_ps(w, zero);
      continue;
    }
    _mm256_storeu_ps(sums, _mm256_mul_ps(_mm256_add_ps(a, b), halfFloat));
    _mm256_storeu_ps(differences, _mm256_mul_ps(_mm256_sub_ps(a, b), halfFloat));
    // Halving is exact, so w + d and w - d round once as a fused step does.
    const __m512d w64 = _mm512_cvtps_pd(w);
    const __m512d difference = _mm512_sub_pd(_mm512_cvtps_pd(a), _mm512_cvtps_pd(b));
    rows[2 * k].v = _mm512_cvtpd_ps(_mm512_fmadd_pd(difference, half, w64));
    rows[2 * k + 1].v = _mm512_cvtpd_ps(_mm512_fnmadd_pd(difference, half, w64));
  }
}

// Down the columns (a row a register does every column at once), then
// along the rows as down the columns of the transposed block, whose left
// state is kept transposed; then the inverse DCT. Each step is taken for
// every one of the N blocks before the next, so that their chains overlap;
// the blocks share no state, and each block's steps keep their order.
template <int N>
BRISEL_INLINE void InverseLOT(const TransformTables& tables, const LappedBlock* blocks, Lanes (*rows)[8]) {
  uint32_t nonZero[N];
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) nonZero[n] = LoadRows(blocks[n].block, rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) nonZero[n] = InverseRotations(rows[n], nonZero[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseLapping(rows[n], blocks[n].upperState, nonZero[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) Transpose(rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseRotations(rows[n], 0xFF);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseLapping(rows[n], blocks[n].leftState, 0xFF);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) Transpose(rows[n]);
  InverseDCTOfWholeBlocks<N>(tables, rows);
}

template <int N>
BRISEL_INLINE void InverseLOTBytes(const TransformTables& tables, const LappedBlock* blocks) {
  Lanes rows[N][8];
  InverseLOT<N>(tables, blocks, rows);
  StoreBlocksAsBytes<N>(blocks, rows);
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
  const int16_t* const blocks[2] = {first, second};
  const BlockBytes bytes[2] = {firstBytes, secondBytes};
  InverseDCTBytes<2>(tables, blocks, bytes);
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
#pragma clang attribute push(__attribute__((target("avx512bw,avx512vbmi"))), apply_to = function)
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
    if ((_mm512_test_epi8_mask(bytes, bytes) >> 1) != 0) detailed |= 1u << b;
    const __m512i* blockSteps = naturalSteps[block.table];
    const __m512i first = _mm512_cvtepi8_epi16(_mm512_castsi512_si256(bytes));
    const __m512i second = _mm512_cvtepi8_epi16(_mm512_extracti64x4_epi64(bytes, 1));
    _mm512_storeu_si512(out + 64 * b, Dequantise(first, blockSteps[0]));
    _mm512_storeu_si512(out + 64 * b + 32, Dequantise(second, blockSteps[1]));
  }
  return detailed;
}

}  // namespace codec::avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif  // __x86_64__
