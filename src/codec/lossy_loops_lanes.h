#pragma once
// The decoder's lapped transform on a block held in eight registers of
// eight floats, a row each, with the packing of its samples: the lapping
// steps and the 8 x 8 inverse DCT it ends with, the float operations of
// the SSE2 transform (lot8x8_sse2.cpp, fast_dct_sse2.cpp) in the same
// order. Each instruction-set file that runs 256-bit vectors includes this
// header under its own target, and the anonymous namespace keeps every
// file's copies its own.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/fast_dct_lanes.h"
#include "codec/lossy_loops.h"
#include "codec/transform_tables.h"

namespace codec {
namespace {

// The block stays in registers only when every step is inlined into the
// transform: called, the eight rows would pass through memory each time.
#define BRISEL_BLOCK_INLINE [[gnu::always_inline]] inline

// Eight transforms side by side.
struct Lanes {
  __m256 v;
};

// A register of floats, a transform a lane, as the kernels take it: Lanes
// here, and wider ones where a file runs wider registers. The operators are
// the register type's own, lane by lane (the codec is built without
// contraction, so each stays one rounding). Outside the class: a target
// pragma around the file that includes this one does not reach functions
// defined inside a class.
template <class L>
concept FloatLanes = requires(L lanes) { lanes.v * 1.0f; };
template <FloatLanes L>
BRISEL_BLOCK_INLINE L operator+(L a, L b) {
  return {a.v + b.v};
}
template <FloatLanes L>
BRISEL_BLOCK_INLINE L operator-(L a, L b) {
  return {a.v - b.v};
}
template <FloatLanes L>
BRISEL_BLOCK_INLINE L operator*(L a, float b) {
  return {a.v * b};
}

// A factor of the transform in all eight lanes, and the factors of
// TransformTables the inverse DCT's kernels read, under the same names (of
// the cosine tables only T2, cosine[2]), built once from the codec's one
// set of tables. A product by a factor held in a register of its own takes
// it straight from memory; one by a float first broadcasts it, an
// instruction more for every factor of every pass. The tables are made for
// a factor S of any width: a file that runs wider registers takes its own.
struct Splat {
  __m256 v;
};
BRISEL_BLOCK_INLINE Lanes operator*(Lanes a, const Splat& b) { return {a.v * b.v}; }

template <class S>
struct SplatTablesOf {
  S cosine[3][4];
  S forward4x4[4][4];
  S inverse4x4[4][4];
};
using SplatTables = SplatTablesOf<Splat>;

// A float in every lane of S's register: eight, or sixteen in the files
// built for AVX-512, the only ones that take the wider S.
template <class S>
BRISEL_BLOCK_INLINE S SplatOf(float value) {
  if constexpr (sizeof(S) == sizeof(__m512)) {
    return {_mm512_set1_ps(value)};
  } else {
    return {_mm256_set1_ps(value)};
  }
}

// Built outside the class, where the target pragmas of a file that
// includes this one reach.
template <class S>
SplatTablesOf<S> SplatsFrom(const TransformTables& tables) {
  SplatTablesOf<S> splats{};
  for (int k = 0; k < 4; ++k) {
    splats.cosine[2][k] = SplatOf<S>(tables.cosine[2][k]);
    for (int j = 0; j < 4; ++j) {
      splats.forward4x4[k][j] = SplatOf<S>(tables.forward4x4[k][j]);
      splats.inverse4x4[k][j] = SplatOf<S>(tables.inverse4x4[k][j]);
    }
  }
  return splats;
}

// The splats of GetTransformTables(), the tables every caller passes.
// Inlined, so that the kernels address the tables where they lie: called,
// the compiler holds the factors it takes from the returned place in
// registers, which the kernels' blocks need.
template <class S = Splat>
BRISEL_BLOCK_INLINE const SplatTablesOf<S>& SplatsOf(const TransformTables& tables) {
  static const SplatTablesOf<S> splats = SplatsFrom<S>(tables);
  return splats;
}

BRISEL_BLOCK_INLINE void Transpose(Lanes* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0].v, r[1].v), t1 = _mm256_unpackhi_ps(r[0].v, r[1].v);
  const __m256 t2 = _mm256_unpacklo_ps(r[2].v, r[3].v), t3 = _mm256_unpackhi_ps(r[2].v, r[3].v);
  const __m256 t4 = _mm256_unpacklo_ps(r[4].v, r[5].v), t5 = _mm256_unpackhi_ps(r[4].v, r[5].v);
  const __m256 t6 = _mm256_unpacklo_ps(r[6].v, r[7].v), t7 = _mm256_unpackhi_ps(r[6].v, r[7].v);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0].v = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1].v = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2].v = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3].v = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4].v = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5].v = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6].v = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7].v = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// ---- the lapped transform's steps in float -----------------------------------

// The rows of a block of coefficients as floats.
BRISEL_BLOCK_INLINE void LoadRows(const int16_t* block, Lanes* rows) {
  for (int r = 0; r < 8; ++r) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    rows[r].v = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words));
  }
}

// Rows 1/3, 3/5, 5/7 in the order t = 2, 1, 0: x = x' second + y' first,
// y = y' second - x' first, each product rounded and then their sum, as
// lot8x8.cpp takes them, each step reading the rows the previous one left.
// Rows of zeros take the steps too: finding them and branching around the
// steps costs more than the steps, whose branches would follow no pattern
// a predictor learns.
BRISEL_BLOCK_INLINE void InverseRotations(Lanes* rows) {
  for (int t = 2; t >= 0; --t) {
    const __m256 first = _mm256_set1_ps(kLOTRotationPairs[t][0]), second = _mm256_set1_ps(kLOTRotationPairs[t][1]);
    const __m256 x = rows[2 * t + 1].v, y = rows[2 * t + 3].v;
    rows[2 * t + 1].v = _mm256_add_ps(_mm256_mul_ps(x, second), _mm256_mul_ps(y, first));
    rows[2 * t + 3].v = _mm256_sub_ps(_mm256_mul_ps(y, second), _mm256_mul_ps(x, first));
  }
}

// Row pairs 2k, 2k + 1 with the state (laid out like the rows): the state
// takes half their sum and half their difference d, the rows become w + d
// and w - d with w the state's old row 2k.
BRISEL_BLOCK_INLINE void InverseLapping(Lanes* rows, float* state) {
  const __m256 half = _mm256_set1_ps(0.5f);
  for (int k = 0; k < 4; ++k) {
    float* sums = state + 16 * k;
    float* differences = sums + 8;
    const __m256 a = rows[2 * k].v, b = rows[2 * k + 1].v, w = _mm256_loadu_ps(sums);
    const __m256 difference = _mm256_mul_ps(_mm256_sub_ps(a, b), half);
    _mm256_storeu_ps(sums, _mm256_mul_ps(_mm256_add_ps(a, b), half));
    _mm256_storeu_ps(differences, difference);
    rows[2 * k].v = _mm256_add_ps(w, difference);
    rows[2 * k + 1].v = _mm256_sub_ps(w, difference);
  }
}

// The lapping steps of N blocks: down the columns (a row a register does
// every column at once), then along the rows as down the columns of the
// transposed block, whose left state is kept transposed. The block comes
// out transposed: register r holds column r. Each step is taken for every one
// of the N blocks before the next, so that their chains overlap; the blocks
// share no state, and each block's steps keep their order.
template <int N>
BRISEL_BLOCK_INLINE void InverseLapped(const LappedBlock* blocks, Lanes (*rows)[8]) {
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) LoadRows(blocks[n].block, rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseRotations(rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseLapping(rows[n], blocks[n].upperState);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) Transpose(rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseRotations(rows[n]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) InverseLapping(rows[n], blocks[n].leftState);
}

// ---- packing the samples -----------------------------------------------------

// A quarter of each value rounded to nearest and saturated to 16 bits, a
// NaN giving 0, as sse2::FloatsToSamples.
BRISEL_BLOCK_INLINE void StoreRows(int16_t* block, const Lanes* rows) {
  const __m256 quarter = _mm256_set1_ps(0.25f), low = _mm256_set1_ps(-32768.0f), high = _mm256_set1_ps(32767.0f);
  __m256i words[8];
  for (int r = 0; r < 8; ++r) {
    __m256 a = _mm256_mul_ps(rows[r].v, quarter);
    a = _mm256_and_ps(a, _mm256_cmp_ps(a, a, _CMP_ORD_Q));
    words[r] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(a, low), high));
  }
  for (int r = 0; r < 8; r += 2) {
    // packs works within 128-bit halves: r's low, r+1's low, r's high, r+1's high.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(words[r], words[r + 1]), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), packed);
  }
}

// The inverse DCT of the rows of N blocks in place: down the columns (a row
// a register, so each lane is a column), then along the rows on the
// transposed block, leaving each block's columns (the rows before a last
// transpose). One block after the other: each block's two passes need all
// 32 registers of AVX-512 for its rows, its columns and the constants, and
// the processor overlaps the independent blocks' steps anyway, from one
// unrolled stretch of code.
template <int N>
BRISEL_BLOCK_INLINE void InverseDCT(const TransformTables& transformTables, Lanes (*rows)[8]) {
  const SplatTables& tables = SplatsOf(transformTables);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    Lanes columns[8];
    Inverse8(tables, rows[n], columns);
    Transpose(columns);
    Inverse8(tables, columns, rows[n]);
  }
}

// The packed bytes of N lapped transforms, each where its block's bytes
// go. Their values are bounded, so the float clamp of StoreRows is left
// out: each rotation's factors are at most 1 in magnitude, so a rotation
// at most doubles the largest magnitude of its rows, and the three in a
// row at most multiply it by 8; the lapping's state takes halves of its
// rows' sum and difference, at most their largest magnitude, and gives
// w + d and w - d, at most twice that (w a state, d such a half). A
// direction's steps thus multiply the bound by 16 and the two by 256: from
// 16-bit coefficients the inverse DCT gets values below 2^23, and as the
// magnitudes of its factors add up to less than 32 for every sample (the
// codec tests check that sum), a quarter of its samples stays below 2^26.
// Every step is one float operation, whose rounding adds at most 2^-24 of
// its result, a few parts in 2^24 over a block's steps; and every state is
// taken afresh from one block's values, so nothing builds up along a row
// or a column of blocks. Below 2^31 and no NaN, the conversion to 32 bits
// is exact but for the rounding, and the saturating packs clamp as the
// float clamp would.
//
// Those are the rows of each block: a register of words packs two rows,
// two of them pack four rows of bytes, rows r and r + 4 of each 128-bit
// half's four-byte groups side by side, which one interleave of 32-bit
// groups joins.
template <int N>
BRISEL_BLOCK_INLINE void StoreBlocksAsBytes(const LappedBlock* blocks, const Lanes (*rows)[8]) {
  const __m256 quarter = _mm256_set1_ps(0.25f);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    const BlockBytes& bytes = blocks[n].bytes;
    for (int part = 0; part < 2; ++part) {
      // Rows 4 part + j: columns 0-3 at 32-bit group j of the low half,
      // columns 4-7 at group j of the high half.
      __m256i words[2];
      for (int k = 0; k < 2; ++k) {
        const Lanes* pair = rows[n] + 4 * part + 2 * k;
        words[k] = _mm256_packs_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(pair[0].v, quarter)),
                                      _mm256_cvtps_epi32(_mm256_mul_ps(pair[1].v, quarter)));
      }
      const __m256i packed =
          bytes.isSigned ? _mm256_packs_epi16(words[0], words[1]) : _mm256_packus_epi16(words[0], words[1]);
      const __m128i left = _mm256_castsi256_si128(packed), right = _mm256_extracti128_si256(packed, 1);
      const __m128i upper = _mm_unpacklo_epi32(left, right), lower = _mm_unpackhi_epi32(left, right);
      uint8_t* at = bytes.out + 4 * part * bytes.stride;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), upper);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + bytes.stride), _mm_unpackhi_epi64(upper, upper));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * bytes.stride), lower);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 3 * bytes.stride), _mm_unpackhi_epi64(lower, lower));
    }
  }
}

// The lapped transform of N blocks: the lapping steps, then the inverse DCT
// of the transposed block they leave, which takes its first pass along the
// rows of the block and its second down the columns, and so leaves the
// block's rows (the columns of the transposed block).
template <int N>
BRISEL_BLOCK_INLINE void InverseLOT(const TransformTables& tables, const LappedBlock* blocks, Lanes (*rows)[8]) {
  InverseLapped<N>(blocks, rows);
  InverseDCT<N>(tables, rows);
}

template <int N>
BRISEL_BLOCK_INLINE void InverseLOTBytes(const TransformTables& tables, const LappedBlock* blocks) {
  Lanes rows[N][8];
  InverseLOT<N>(tables, blocks, rows);
  StoreBlocksAsBytes<N>(blocks, rows);
}

#undef BRISEL_BLOCK_INLINE

}  // namespace
}  // namespace codec
