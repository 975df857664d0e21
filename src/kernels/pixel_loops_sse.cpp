// SSE2 forms of the 2D pixel loops. Each gives the bytes of its portable
// twin in pixel_loops.cpp; the leftover pixels of a row go through it.
#include <emmintrin.h>

#include <cstring>

#include "kernels/draw_state.h"

namespace kernels::loops {
namespace {

// Copies, blends, samples and fills rows of 32-bit pixels, four to a 128-bit register. The fetch
// writes sampled source pixels to the context's work buffer; the combine loops lay a row of work
// pixels over the target row d, either copied, blended by Over4, or weakened by Scale4 and then
// blended. Load and Store accept any address, so only the streaming stores of the opaque copy need
// d aligned. The settings, and the source position that the fetch moves on, live in the
// DrawContext.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Each pixel's alpha in all four of its 16-bit lanes.
inline __m128i BroadcastAlpha(__m128i unpacked) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(unpacked, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// Four pixels of d under four premultiplied pixels of s:
// c = sat((d.c × (256 − A)) >> 8 + s.c), A = 255 − (((255 − d.A) × (256 − A)) >> 8).
inline __m128i Over4(__m128i d, __m128i s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i c256 = _mm_set1_epi16(256);
  // Flipping the alpha byte turns it into 255 − d.A, so one multiply serves colour and alpha
  // alike; the last xor flips it back. With s.A = 128 over d.A = 0: (255 × 128) >> 8 = 127, and
  // 255 − 127 = 128.
  __m128i inverted = _mm_xor_si128(d, alpha_bytes);
  __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
  __m128i k_lo = _mm_sub_epi16(c256, BroadcastAlpha(s_lo)), k_hi = _mm_sub_epi16(c256, BroadcastAlpha(s_hi));
  // The product is at most 255 × 256 = 65280 and fits an unsigned lane; an arithmetic shift would
  // turn products from 32768 up negative.
  __m128i t_lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(inverted, zero), k_lo), 8);
  __m128i t_hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(inverted, zero), k_hi), 8);
  __m128i t = _mm_packus_epi16(t_lo, t_hi);
  // The alpha byte of t is already the finished complement, so s goes in without its alpha.
  __m128i colour = _mm_adds_epu8(t, _mm_andnot_si128(alpha_bytes, s));
  return _mm_xor_si128(colour, alpha_bytes);
}

// b × (256 − t) >> 8 for every byte: the L1 table as arithmetic.
inline __m128i Scale4(__m128i s, __m128i keep) {
  // keep holds 256 − t in every lane: at t = 0 each byte comes back unchanged, at t = 128 a byte
  // of 200 becomes 100.
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), keep), 8);
  __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), keep), 8);
  return _mm_packus_epi16(lo, hi);
}

void CopyBytes(uint8_t* d, const uint8_t* s, size_t n) {
  // n = 100 goes as one 64-byte block, two of 16 bytes and a memcpy of 4, so nothing past n is
  // touched.
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m128i a = Load(s + i), b = Load(s + i + 16), c = Load(s + i + 32), e = Load(s + i + 48);
    Store(d + i, a);
    Store(d + i + 16, b);
    Store(d + i + 32, c);
    Store(d + i + 48, e);
  }
  for (; i + 16 <= n; i += 16) Store(d + i, Load(s + i));
  if (i < n) std::memcpy(d + i, s + i, n - i);
}

}  // namespace

void Combine32OpaqueSse(KRW_DRAW_CONTEXT*, uint8_t* d, uint32_t*, const uint8_t* work, int32_t count) {
  size_t n = static_cast<size_t>(count) * 4;
  if (count < 128) {
    CopyBytes(d, work, n);
    return;
  }
  // Long rows stream past the cache in 32-byte blocks once d is aligned.
  size_t i = 0;
  // The streaming store faults on an address that is not a multiple of 16. Whole-pixel steps reach
  // one only if d is a multiple of 4, and then within three pixels.
  while ((reinterpret_cast<uintptr_t>(d + i) & 15) != 0) {
    std::memcpy(d + i, work + i, 4);
    i += 4;
  }
  for (; i + 32 <= n; i += 32) {
    __m128i a = Load(work + i), b = Load(work + i + 16);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
  }
  if (i < n) std::memcpy(d + i, work + i, n - i);
}

// Eight pixels a step without branches: the formula itself copies opaque
// pixels and leaves the target under empty ones, and unpredictable tests
// for those cases cost more than they save.
void Combine32AlphaSse(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    __m128i s0 = Load(work + 4 * x), s1 = Load(work + 4 * x + 16);
    __m128i d0 = Load(d + 4 * x), d1 = Load(d + 4 * x + 16);
    Store(d + 4 * x, Over4(d0, s0));
    Store(d + 4 * x + 16, Over4(d1, s1));
  }
  for (; x + 4 <= count; x += 4) Store(d + 4 * x, Over4(Load(d + 4 * x), Load(work + 4 * x)));
  if (x < count) Combine32Alpha(context, d + 4 * x, depth, work + 4 * x, count - x);
}

void Combine32TransparentSse(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work,
                             int32_t count) {
  DrawContext& c = State(context);
  const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - c.transparency));
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    // Alpha is scaled together with the colours, so the pixels are still premultiplied when Over4
    // gets them.
    __m128i s0 = Scale4(Load(work + 4 * x), keep), s1 = Scale4(Load(work + 4 * x + 16), keep);
    __m128i d0 = Load(d + 4 * x), d1 = Load(d + 4 * x + 16);
    Store(d + 4 * x, Over4(d0, s0));
    Store(d + 4 * x + 16, Over4(d1, s1));
  }
  for (; x + 4 <= count; x += 4) Store(d + 4 * x, Over4(Load(d + 4 * x), Scale4(Load(work + 4 * x), keep)));
  if (x < count) Combine32Transparent(context, d + 4 * x, depth, work + 4 * x, count - x);
}

void FetchBilinear32Sse(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  DrawContext& c = State(context);
  const __m128i zero = _mm_setzero_si128();
  const __m128i force = _mm_set1_epi32(c.source_alpha ? 0 : static_cast<int>(0xFF000000u));
  const int64_t w = c.source_width, h = c.source_height;
  auto clamp = [](int64_t value, int64_t size) {
    // The shift rounds down, so a position left of or above the image gives a negative index and
    // clamps to 0. The size must be at least 1, or the result is −1.
    int64_t i = value >> 16;
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
  };
  for (int32_t i = 0; i < count; ++i) {
    int64_t x0 = clamp(c.u, w), y0 = clamp(c.v, h), x1 = clamp(c.u + 65536, w), y1 = clamp(c.v + 65536, h);
    const uint8_t* r0 = c.source_lines[y0];
    const uint8_t* r1 = c.source_lines[y1];
    // a: the left column of both rows, b: the right column.
    __m128i a = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(r0 + 4 * x0))),
                           _mm_cvtsi32_si128(static_cast<int>(Load32(r1 + 4 * x0)))),
        zero);
    __m128i b = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Load32(r0 + 4 * x1))),
                           _mm_cvtsi32_si128(static_cast<int>(Load32(r1 + 4 * x1)))),
        zero);
    // The fraction is cut to 15 bits to stay positive in a signed lane; doubling the difference
    // below makes up for it. From 100 to 200 at half a pixel: (200 × 16384) >> 16 = 50, giving
    // 150.
    __m128i fx = _mm_set1_epi16(static_cast<short>((c.u & 0xFFFF) >> 1));
    __m128i fy = _mm_set1_epi16(static_cast<short>((c.v & 0xFFFF) >> 1));
    __m128i rows = _mm_add_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 1), fx));
    __m128i bottom = _mm_srli_si128(rows, 8);
    __m128i value = _mm_add_epi16(rows, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(bottom, rows), 1), fy));
    __m128i packed = _mm_or_si128(_mm_packus_epi16(value, zero), force);
    Store32(c.work + 4 * i, static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
    c.u += c.inverse[0];
    c.v += c.inverse[1];
  }
}

void SpanSolid32Sse(KRW_DRAW_CONTEXT* context, int32_t y, int32_t left, int32_t right) {
  DrawContext& c = State(context);
  uint8_t* row = RowOf(c.target_view, y) + static_cast<ptrdiff_t>(left) * 4;
  // right is inclusive: 5 to 10 is six pixels, one store of four and two single ones; right = left
  // − 1 writes nothing.
  int32_t count = right - left + 1;
  __m128i colour = _mm_set1_epi32(static_cast<int>(c.colour));
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) Store(row + 4 * x, colour);
  for (; x < count; ++x) Store32(row + 4 * x, c.colour);
}

}  // namespace kernels::loops
