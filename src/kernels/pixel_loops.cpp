// The portable pixel loops of the 2D draw context: fast loops, row loops,
// fetch, filter and combine routines and the shape fillers.
//
// Work line pixels are 32-bit premultiplied B, G, R, A; alpha 0 with a
// non-zero colour means the colour is added. L1[i] = i × (256 − t) / 256
// and L2[i] = i × t / 256 are the context's level tables.
#include <algorithm>
#include <cstring>

#include "base/processor.h"
#include "kernels/convert.h"
#include "kernels/draw_state.h"

namespace kernels {

// Draws a source image, or one horizontal span of a shape, into a target image. Simple cases run a
// fast loop straight from source to target; the others go row by row: a fetch turns source pixels
// into 32-bit work pixels, an optional filter edits them in place and a combine merges them into
// the target row. The routines share the context's work line, level tables, key, colour and depth
// value, which must be set before a loop runs. Transformed draws also keep their source position
// in the context, set for each span and advanced by the fetch.
bool UseSse2() {
  uint32_t flags = krwGetProcessorType();
  return (flags & KRW_PROCESSOR_SSE) && (flags & KRW_PROCESSOR_SSE2);
}

namespace loops {
namespace {

// (i × 255) / 31: the 5-bit to 8-bit table of the 16-bit fetch.
constexpr uint8_t Expand5(uint32_t i) { return static_cast<uint8_t>(i * 255 / 31); }

// 16384 / (255 − i), and 16384 at 255: the divide blend's reciprocals.
constexpr uint32_t Reciprocal(uint32_t i) { return i < 255 ? 16384 / (255 - i) : 16384; }

inline uint32_t Byte(uint32_t pixel, int k) { return (pixel >> (8 * k)) & 255; }

// Null stands for "no depth test": DepthFails then lets the pixel pass and StoreDepth does
// nothing, so the combines need no flag of their own.
uint32_t* DepthRow(DrawContext& c, int32_t y) {
  return (c.effective & KRW_DRAW_DEPTH_TEST) ? reinterpret_cast<uint32_t*>(RowOf(c.depth_view, y)) : nullptr;
}
// Smaller depth values win and equal ones pass: with 500 stored, a draw at 500 is visible and one
// at 501 is rejected.
bool DepthFails(const DrawContext& c, const uint32_t* depth, int32_t x) {
  if (depth == nullptr) return false;
  uint32_t stored;
  std::memcpy(&stored, depth + x, 4);
  return c.depth_value > stored;
}
void StoreDepth(const DrawContext& c, uint32_t* depth, int32_t x) {
  if (depth != nullptr) std::memcpy(depth + x, &c.depth_value, 4);
}

// The alpha composition of 24 and 32-bit targets; S = 0 leaves the target
// and A = 255 copies, as the general formula gives.
inline void Over(uint8_t* d, uint32_t s, bool alpha_byte) {
  // With 256 rather than 255, alpha 0 keeps the target byte exactly (d × 256 >> 8), while alpha
  // 255 leaves a factor of 1, which shifts away to 0 for every byte.
  uint32_t inverse = 256 - (s >> 24);
  for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(Sat255(((d[k] * inverse) >> 8) + Byte(s, k)));
  if (alpha_byte) d[3] = static_cast<uint8_t>(255 - (((255u - d[3]) * inverse) >> 8));
}
// The combine's transparency: level3 is L1, or the identity when a filter
// stage has already applied the transparency.
inline uint32_t Scale(const DrawContext& c, uint32_t s) {
  // All four bytes go through the same table, so a premultiplied pixel stays premultiplied and its
  // alpha shrinks along with its colour.
  return uint32_t{c.level3[s & 255]} | uint32_t{c.level3[(s >> 8) & 255]} << 8 |
         uint32_t{c.level3[(s >> 16) & 255]} << 16 | uint32_t{c.level3[s >> 24]} << 24;
}

// The source view alone sets the size of the loop and nothing is clipped here, so the target view
// must cover at least as many rows and columns. The callback gets row starts and a column, and
// works out its own byte offsets.
template <typename Pixel>
void ForEachSourceRow(DrawContext& c, Pixel pixel) {
  for (int32_t y = 0; y < c.source_view.nHeight; ++y) {
    const uint8_t* s = RowOf(c.source_view, y);
    uint8_t* d = RowOf(c.target_view, y);
    for (int32_t x = 0; x < c.source_view.nWidth; ++x) pixel(s, d, x);
  }
}

// ------------------------------------------------------------ transformed reads

inline int32_t ClampCoordinate(int64_t value, int32_t size) {
  // Coordinates are 16.16 fixed point and the shift rounds down, so −0.5 becomes −1 and is then
  // clamped to 0. With size 100, a coordinate of 150.0 gives 99. size must be at least 1, or the
  // result is −1.
  int64_t i = value >> 16;
  return static_cast<int32_t>(i < 0 ? 0 : (i >= size ? size - 1 : i));
}
// Advances c.u and c.v in the context itself, one step of inverse[0] and inverse[1] per target
// column. The caller must set both before each span, as they end up count steps further on.
template <typename Read>
void FetchNearest(DrawContext& c, int32_t count, Read read) {
  uint8_t* out = c.work;
  for (int32_t i = 0; i < count; ++i) {
    int32_t x = ClampCoordinate(c.u, c.source_width), y = ClampCoordinate(c.v, c.source_height);
    Store32(out + 4 * i, read(c.source_lines[y], x));
    c.u += c.inverse[0];
    c.v += c.inverse[1];
  }
}

}  // namespace

// These three touch neither the context nor an image and differ only in their result, so a caller
// can tell −1 or 1 from the 0 of a draw that had nothing to do.
int32_t DrawUnprepared(KRW_DRAW_CONTEXT*) { return -1; }
int32_t DrawNothing(KRW_DRAW_CONTEXT*) { return 0; }
int32_t ShapeUnprepared(KRW_DRAW_CONTEXT*) { return 1; }

// ---------------------------------------------------------------- fast loops

int32_t Copy8(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  // The indices are copied as they are, with no palette translation. memcpy requires that source
  // and target rows don't overlap; RowCopy is the form that allows it.
  for (int32_t y = 0; y < c.source_view.nHeight; ++y)
    std::memcpy(RowOf(c.target_view, y), RowOf(c.source_view, y), static_cast<size_t>(c.source_view.nWidth));
  return 0;
}
int32_t Copy8Keyed(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  ForEachSourceRow(c, [&](const uint8_t* s, uint8_t* d, int32_t x) {
    // The key is compared with the raw index, before any palette lookup, so two indices of the
    // same colour remain distinct.
    if (s[x] != c.source_key) d[x] = s[x];
  });
  return 0;
}
// The key test depends on a template constant, so the unkeyed form does no comparison per pixel.
// Any byte value can index local_palette, which therefore needs 256 entries.
template <bool kKeyed>
int32_t ExpandWith(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  int32_t bytes = c.target_view.nBitsPerPixel / 8;
  ForEachSourceRow(c, [&](const uint8_t* s, uint8_t* d, int32_t x) {
    if (kKeyed && s[x] == c.source_key) return;
    // Palette entries are 0x00RRGGBB; setting the top byte makes the pixel opaque in a 32-bit
    // target. The 24-bit branch drops that byte.
    uint32_t entry = c.local_palette[s[x]] | 0xFF000000u;
    uint8_t* p = d + static_cast<ptrdiff_t>(x) * bytes;
    if (bytes == 4) {
      Store32(p, entry);
    } else {
      p[0] = static_cast<uint8_t>(entry);
      p[1] = static_cast<uint8_t>(entry >> 8);
      p[2] = static_cast<uint8_t>(entry >> 16);
    }
  });
  return 0;
}
int32_t Expand(KRW_DRAW_CONTEXT* context) { return ExpandWith<false>(context); }
int32_t ExpandKeyed(KRW_DRAW_CONTEXT* context) { return ExpandWith<true>(context); }

// The local palette holds the entries already scaled by (256 − t) / 256.
template <bool kKeyed>
int32_t ExpandBlendedWith(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  int32_t bytes = c.target_view.nBitsPerPixel / 8;
  uint32_t t = c.transparency;
  ForEachSourceRow(c, [&](const uint8_t* s, uint8_t* d, int32_t x) {
    if (kKeyed && s[x] == c.source_key) return;
    uint32_t entry = c.local_palette[s[x]];
    uint8_t* p = d + static_cast<ptrdiff_t>(x) * bytes;
    // No saturation is needed, since the two weights add up to 256. With t = 64, a white entry is
    // held as 191 and a target byte of 100 adds 25, giving 216. The alpha byte of a 32-bit target
    // isn't written.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(Byte(entry, k) + p[k] * t / 256);
  });
  return 0;
}
int32_t ExpandBlended(KRW_DRAW_CONTEXT* context) { return ExpandBlendedWith<false>(context); }
int32_t ExpandBlendedKeyed(KRW_DRAW_CONTEXT* context) { return ExpandBlendedWith<true>(context); }

// The C library's move is already vectorised for every processor; rows that
// lie back to back in both images go in one move.
int32_t RowCopy(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  // Rounds up to whole bytes for pixels smaller than a byte: 5 pixels of 4 bits take 20 bits, so 3
  // bytes are moved.
  size_t bytes = (static_cast<size_t>(c.source_view.nWidth) * c.source_view.nBitsPerPixel + 7) / 8;
  const KRW_IMAGE_VIEW& s = c.source_view;
  const KRW_IMAGE_VIEW& d = c.target_view;
  // One move is possible only when both strides are positive, equal and free of padding. A flipped
  // image has a negative stride and takes the row loop, since its ptrPixels is not the lowest
  // address.
  if (s.nLineBytes > 0 && s.nLineBytes == d.nLineBytes && bytes == static_cast<size_t>(s.nLineBytes)) {
    std::memmove(d.ptrPixels, s.ptrPixels, bytes * static_cast<size_t>(s.nHeight));
    return 0;
  }
  for (int32_t y = 0; y < c.source_view.nHeight; ++y)
    std::memmove(RowOf(c.target_view, y), RowOf(c.source_view, y), bytes);
  return 0;
}

int32_t ConversionCopy(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  int32_t sb = c.source_view.nBitsPerPixel / 8, db = c.target_view.nBitsPerPixel / 8;
  // Source alpha counts only when the context says so and the source pixel has a fourth byte; in
  // every other case a 32-bit target gets 255.
  uint32_t force = c.source_alpha && sb == 4 ? 0 : 0xFF000000u;
  ForEachSourceRow(c, [&](const uint8_t* s, uint8_t* d, int32_t x) {
    const uint8_t* p = s + static_cast<ptrdiff_t>(x) * sb;
    uint8_t* q = d + static_cast<ptrdiff_t>(x) * db;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    // Colour bytes have the same order in 24 and 32 bits, so only this byte depends on the pair of
    // formats.
    if (db == 4) q[3] = sb == 4 && !force ? p[3] : 255;
  });
  return 0;
}

// Passes both views whole to the general converter, so neither the work line nor a combine takes
// part.
int32_t ConvertFormat(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  krwConvertImageFormat(&c.target_view, &c.source_view, 0);
  return 0;
}

// Coverage 0 leaves the target; otherwise the coloured coverage is added,
// or blended over the target by its own alpha.
template <bool kBlend>
int32_t ToneWith(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  int32_t bytes = c.target_view.nBitsPerPixel / 8;
  ForEachSourceRow(c, [&](const uint8_t* s, uint8_t* d, int32_t x) {
    // Skipping here means that tone[0] is never used by these loops, whatever it holds.
    if (s[x] == 0) return;
    uint32_t t = c.tone[s[x]];
    uint32_t inverse = 255 - (t >> 24);
    uint8_t* p = d + static_cast<ptrdiff_t>(x) * bytes;
    for (int k = 0; k < 3; ++k) {
      // The tone entry is already premultiplied, so only the target is weighted. With alpha 127, a
      // target byte of 200 becomes (200 × 128 + 127) >> 8 = 100 before the tone is added. The add
      // form ignores the tone's alpha.
      uint32_t under = kBlend ? (p[k] * inverse + 127) >> 8 : p[k];
      p[k] = static_cast<uint8_t>(Sat255(under + Byte(t, k)));
    }
  });
  return 0;
}
int32_t ToneAdd(KRW_DRAW_CONTEXT* context) { return ToneWith<false>(context); }
int32_t ToneAlphaBlend(KRW_DRAW_CONTEXT* context) { return ToneWith<true>(context); }

// ---------------------------------------------------------------- row loops

namespace {
// Streaming stores are ordered before anything that follows the draw.
void FenceStreamingStores(const DrawContext& c) {
  // The test is on the selected function, so another combine with streaming stores must be added
  // here, or its writes could become visible after later ones.
  if (c.pfnCombine == Combine32OpaqueSse) sse::StoreFence();
}
}  // namespace

// Each row passes through c.work, which must hold width × 4 bytes. The order is fixed: the filter
// edits what the fetch wrote, and the combine reads the result.
int32_t RowLoop(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  int32_t width = c.source_view.nWidth;
  for (int32_t y = 0; y < c.source_view.nHeight; ++y) {
    c.pfnFetch(context, RowOf(c.source_view, y), width);
    if (c.pfnFilter != nullptr) c.pfnFilter(context, width);
    c.pfnCombine(context, RowOf(c.target_view, y), DepthRow(c, y), c.work, width);
  }
  FenceStreamingStores(c);
  return 0;
}

// Hands the source row to the combine in place of the work line. This requires a source that
// already has the work format, 32-bit premultiplied pixels, and a draw that needs no filter.
int32_t RowLoopDirect(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  for (int32_t y = 0; y < c.source_view.nHeight; ++y)
    c.pfnCombine(context, RowOf(c.target_view, y), DepthRow(c, y), RowOf(c.source_view, y), c.source_view.nWidth);
  return 0;
}

// Walks the target rows of a span list and maps each covered column back into the source by the
// inverse matrix. inverse[0] and [1] are the source steps per column, inverse[2] and [3] those per
// row.
int32_t TransformedLoop(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  const KRW_SPAN* spans = c.spans->Spans();
  int32_t bytes = c.target_view.nBitsPerPixel / 8;
  // row_u and row_v are the source position of column 0 in the current row. Working on local
  // copies leaves the context's start values intact for another draw.
  int64_t row_u = c.row_u, row_v = c.row_v;
  for (int32_t r = c.spans->nFirstRow; r <= c.spans->nLastRow; ++r) {
    const KRW_SPAN& span = spans[r - c.spans->nFirstRow];
    int32_t left = span.nLeft;
    // The right crossing's column counts when its centre is covered.
    int32_t count = span.nRight - left + 1 - (span.nRightFrac < 0x8000 ? 1 : 0);
    // Columns 10 to 20 with a right fraction of 0x4000 give 10 pixels, with 0x8000 they give 11.
    // Only the right edge is limited here, so nLeft must already lie inside the clip.
    count = std::min(count, c.clip.right - left + 1);
    if (count > 0) {
      // Computed afresh for each span, because the previous fetch moved c.u and c.v along its own
      // row.
      c.u = row_u + c.inverse[0] * left;
      c.v = row_v + c.inverse[1] * left;
      // The row argument is null because the transformed fetches read through source_lines at c.u
      // and c.v; a plain fetch would dereference it.
      c.pfnFetch(context, nullptr, count);
      if (c.pfnFilter != nullptr) c.pfnFilter(context, count);
      uint32_t* depth = DepthRow(c, r);
      // Target and depth are both moved to the span's first column, since the combines count from
      // 0 along with the work line.
      c.pfnCombine(context, RowOf(c.target_view, r) + static_cast<ptrdiff_t>(left) * bytes,
                   depth != nullptr ? depth + left : nullptr, c.work, count);
    }
    // Stands outside the test so that rows with an empty span still advance the source position;
    // otherwise all later rows would be sampled too high or low.
    row_u += c.inverse[2];
    row_v += c.inverse[3];
  }
  FenceStreamingStores(c);
  return 0;
}

// ---------------------------------------------------------------- fetch

void Fetch8(KRW_DRAW_CONTEXT* context, const uint8_t* row, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    // A keyed pixel becomes 0, colour as well as alpha, and so adds nothing in the alpha combines.
    // A zero alpha with the colour left in would be added to the target.
    bool key = c.source_keyed && row[x] == c.source_key;
    Store32(c.work + 4 * x, key ? 0 : c.local_palette[row[x]] | 0xFF000000u);
  }
}
// Tone entries are stored without forcing alpha to 255, since their top byte already carries the
// coverage.
void Fetch8Tone(KRW_DRAW_CONTEXT* context, const uint8_t* row, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) Store32(c.work + 4 * x, c.tone[row[x]]);
}
namespace {
// Bits 0 to 4 are blue, 5 to 9 green and 10 to 14 red; the top bit is ignored. The word 0x7C00
// gives 0xFFFF0000, and a field of 16 expands to 16 × 255 / 31 = 131.
uint32_t Read555(const uint8_t* p) {
  uint32_t w = p[0] | uint32_t{p[1]} << 8;
  return Expand5(w & 31) | uint32_t{Expand5((w >> 5) & 31)} << 8 | uint32_t{Expand5((w >> 10) & 31)} << 16 | 0xFF000000u;
}
uint32_t Read24(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | 0xFF000000u; }
}  // namespace
void Fetch16(KRW_DRAW_CONTEXT* context, const uint8_t* row, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) Store32(c.work + 4 * x, Read555(row + 2 * x));
}
void Fetch24(KRW_DRAW_CONTEXT* context, const uint8_t* row, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) Store32(c.work + 4 * x, Read24(row + 3 * x));
}
void Fetch32(KRW_DRAW_CONTEXT* context, const uint8_t* row, int32_t count) {
  DrawContext& c = State(context);
  // When the source has no meaningful alpha, its top byte may hold anything, so it is forced to
  // 255. Otherwise it is kept, and the colours still need FilterPremultiply if they aren't
  // premultiplied.
  uint32_t force = c.source_alpha ? 0 : 0xFF000000u;
  for (int32_t x = 0; x < count; ++x) Store32(c.work + 4 * x, Load32(row + 4 * x) | force);
}

void FetchNearest8(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  DrawContext& c = State(context);
  FetchNearest(c, count, [&](const uint8_t* row, int32_t x) {
    // The key is tested on the sampled index. This is possible because nearest sampling never
    // mixes neighbours.
    return c.source_keyed && row[x] == c.source_key ? 0u : c.local_palette[row[x]] | 0xFF000000u;
  });
}
void FetchNearest8Tone(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  DrawContext& c = State(context);
  FetchNearest(c, count, [&](const uint8_t* row, int32_t x) { return c.tone[row[x]]; });
}
void FetchNearest16(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  FetchNearest(State(context), count, [](const uint8_t* row, int32_t x) { return Read555(row + 2 * x); });
}
void FetchNearest24(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  FetchNearest(State(context), count, [](const uint8_t* row, int32_t x) { return Read24(row + 3 * x); });
}
void FetchNearest32(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  DrawContext& c = State(context);
  uint32_t force = c.source_alpha ? 0 : 0xFF000000u;
  FetchNearest(c, count, [&](const uint8_t* row, int32_t x) { return Load32(row + 4 * x) | force; });
}

// Four neighbours, each coordinate clamped; 15-bit fractions; horizontal
// then vertical p = a + ((b − a) × 2 × f) >> 16 as the 16-bit multiply-high.
void FetchBilinear32(KRW_DRAW_CONTEXT* context, const uint8_t*, int32_t count) {
  DrawContext& c = State(context);
  uint32_t force = c.source_alpha ? 0 : 0xFF000000u;
  for (int32_t i = 0; i < count; ++i) {
    int32_t x0 = ClampCoordinate(c.u, c.source_width), y0 = ClampCoordinate(c.v, c.source_height);
    // Clamping both neighbours separately makes them coincide at an edge: in the last column x0
    // and x1 are equal, and the horizontal blend returns that pixel whatever the fraction is.
    int32_t x1 = ClampCoordinate(c.u + 65536, c.source_width), y1 = ClampCoordinate(c.v + 65536, c.source_height);
    // One bit of the fraction is given up and returns as the factor 2 below. For negative
    // coordinates the low 16 bits still measure the distance from the rounded-down column.
    int32_t fx = static_cast<int32_t>((c.u & 0xFFFF) >> 1), fy = static_cast<int32_t>((c.v & 0xFFFF) >> 1);
    uint32_t p00 = Load32(c.source_lines[y0] + 4 * x0), p10 = Load32(c.source_lines[y0] + 4 * x1);
    uint32_t p01 = Load32(c.source_lines[y1] + 4 * x0), p11 = Load32(c.source_lines[y1] + 4 * x1);
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
      int32_t a = static_cast<int32_t>(Byte(p00, k)), b = static_cast<int32_t>(Byte(p10, k));
      // The shift rounds towards minus infinity, yet the result stays between a and b because the
      // fraction is below 1. Halfway from 100 to 50 gives 100 − 25 = 75. This range is what lets
      // the bytes be joined by OR.
      int32_t top = a + (((b - a) * 2 * fx) >> 16);
      a = static_cast<int32_t>(Byte(p01, k));
      b = static_cast<int32_t>(Byte(p11, k));
      int32_t bottom = a + (((b - a) * 2 * fx) >> 16);
      int32_t value = top + (((bottom - top) * 2 * fy) >> 16);
      out |= static_cast<uint32_t>(value) << (8 * k);
    }
    // Without source alpha the blended top byte is meaningless, and OR with 0xFF000000 overrides
    // it.
    Store32(c.work + 4 * i, out | force);
    c.u += c.inverse[0];
    c.v += c.inverse[1];
  }
}

// ---------------------------------------------------------------- filters

void FilterAddColour(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = c.work + 4 * i;
    uint32_t a = p[3];
    if (a == 0) continue;
    for (int k = 0; k < 3; ++k) {
      uint32_t f = Byte(c.colour, k);
      p[k] = static_cast<uint8_t>(Sat255(p[k] + (a == 255 ? f : f * (a + 1) / 256)));
    }
  }
}
void FilterMultiplyColour(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  // The + 1 makes 255 neutral on both sides: a colour byte of 255 returns the work byte, and a
  // work byte of 255 returns the colour byte. i & 3 picks the channel, so alpha is multiplied too.
  for (int32_t i = 0; i < 4 * count; ++i) c.work[i] = static_cast<uint8_t>((c.work[i] + 1u) * Byte(c.colour, i & 3) / 256);
}
void FilterPremultiply(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = c.work + 4 * i;
    uint32_t a = p[3];
    if (a == 255) continue;
    if (a == 0) {
      // Colour under zero alpha must be cleared, because the combines would otherwise add it to
      // the target as light.
      Store32(p, 0);
      continue;
    }
    // With alpha 127, a byte of 200 becomes 200 × 128 / 256 = 100. Alpha 255 would give a factor
    // of 1, hence the early exit above.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] * (a + 1) / 256);
  }
}
void FilterColourKey(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  // All 32 bits must match, alpha included. For pixels that a fetch made opaque, c.colour
  // therefore needs 255 in its top byte.
  for (int32_t i = 0; i < count; ++i)
    if (Load32(c.work + 4 * i) == c.colour) Store32(c.work + 4 * i, 0);
}
void FilterScaler(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t i = 0; i < 4 * count; ++i) c.work[i] = c.level1[c.work[i]];
}
// Fades towards 255 instead of 0, because 255 is the source value at which OpMultiply and OpDarken
// leave the target unchanged. With t = 128, a byte of 55 becomes 255 − 200 × 128 / 256 = 155.
void FilterInverseScaler(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  uint32_t keep = 256 - c.transparency;
  for (int32_t i = 0; i < 4 * count; ++i) c.work[i] = static_cast<uint8_t>(255 - (255u - c.work[i]) * keep / 256);
}
// Puts two stages into the single filter slot. The colour operation runs first and the
// transparency is applied to its result; level3 must then be the identity, or the transparency
// would count twice.
void FilterChain(KRW_DRAW_CONTEXT* context, int32_t count) {
  DrawContext& c = State(context);
  if (c.filter_operation != nullptr) c.filter_operation(context, count);
  if (c.scale_after_filter) (c.inverse_scaler ? FilterInverseScaler : FilterScaler)(context, count);
}

// ---------------------------------------------------------------- combine

void Combine8(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    if (DepthFails(c, depth, x)) continue;
    uint32_t s = Scale(c, Load32(work + 4 * x));
    uint32_t a = s >> 24;
    // Green counts twice and the sum is divided by 4: B 40, G 80, R 120 give (40 + 160 + 120) / 4
    // = 80. As the colours are premultiplied, so is the grey.
    uint32_t grey = (Byte(s, 0) + 2 * Byte(s, 1) + Byte(s, 2)) / 4;
    // The + 1 on the target keeps it exact when alpha is 0: 255 × (d + 1) / 256 rounds down to d.
    // At alpha 255 only the grey remains. The depth row is tested here but not written.
    d[x] = static_cast<uint8_t>(Sat255(((255 - a) * (d[x] + 1u)) / 256 + grey));
  }
}
// Copies three of every four bytes and looks at neither alpha nor depth, so it suits only opaque
// work pixels without a depth test.
void Combine24Opaque(KRW_DRAW_CONTEXT*, uint8_t* d, uint32_t*, const uint8_t* work, int32_t count) {
  for (int32_t x = 0; x < count; ++x) std::memcpy(d + 3 * x, work + 4 * x, 3);
}
namespace {
// The 24 and 32-bit combines differ only in the pixel size, the alpha byte
// and the depth rule: a 24-bit pixel stores depth when any alpha is left,
// a 32-bit one only when it is opaque.
template <int kBytes>
void CombineOver(KRW_DRAW_CONTEXT*, uint8_t* d, uint32_t*, const uint8_t* work, int32_t count) {
  // Leaves out Scale and the depth test, so transparency must be absent or already applied by a
  // filter.
  for (int32_t x = 0; x < count; ++x) Over(d + kBytes * x, Load32(work + 4 * x), kBytes == 4);
}
template <int kBytes>
void CombineTransparent(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t*, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) Over(d + kBytes * x, Scale(c, Load32(work + 4 * x)), kBytes == 4);
}
template <int kBytes>
void CombineDepth(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    if (DepthFails(c, depth, x)) continue;
    uint32_t s = Scale(c, Load32(work + 4 * x));
    Over(d + kBytes * x, s, kBytes == 4);
    // The alpha tested is the one after Scale, so a transparent draw of opaque pixels doesn't
    // store depth in a 32-bit target, while it does in a 24-bit one as long as some alpha remains.
    if (kBytes == 4 ? (s >> 24) == 255 : (s >> 24) != 0) StoreDepth(c, depth, x);
  }
}
}  // namespace

void Combine24Alpha(KRW_DRAW_CONTEXT* c, uint8_t* d, uint32_t* z, const uint8_t* w, int32_t n) { CombineOver<3>(c, d, z, w, n); }
void Combine24Transparent(KRW_DRAW_CONTEXT* c, uint8_t* d, uint32_t* z, const uint8_t* w, int32_t n) {
  CombineTransparent<3>(c, d, z, w, n);
}
void Combine24Depth(KRW_DRAW_CONTEXT* c, uint8_t* d, uint32_t* z, const uint8_t* w, int32_t n) { CombineDepth<3>(c, d, z, w, n); }
// Target and work pixels have the same layout, so the whole row, alpha included, is copied in one
// go.
void Combine32Opaque(KRW_DRAW_CONTEXT*, uint8_t* d, uint32_t*, const uint8_t* work, int32_t count) {
  std::memcpy(d, work, static_cast<size_t>(count) * 4);
}
void Combine32Alpha(KRW_DRAW_CONTEXT* c, uint8_t* d, uint32_t* z, const uint8_t* w, int32_t n) { CombineOver<4>(c, d, z, w, n); }
void Combine32Transparent(KRW_DRAW_CONTEXT* c, uint8_t* d, uint32_t* z, const uint8_t* w, int32_t n) {
  CombineTransparent<4>(c, d, z, w, n);
}
void Combine32Depth(KRW_DRAW_CONTEXT* c, uint8_t* d, uint32_t* z, const uint8_t* w, int32_t n) { CombineDepth<4>(c, d, z, w, n); }

// ---------------------------------------------------------------- blends

namespace {
// The operation is a template argument, which lets one loop serve every channel operation without
// a call through a pointer per byte. The target's alpha byte isn't changed, and depth is tested
// but not stored.
template <uint32_t (*Op)(uint32_t dst, uint32_t src)>
void Blend32(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    if (DepthFails(c, depth, x)) continue;
    const uint8_t* s = work + 4 * x;
    for (int k = 0; k < 3; ++k) d[4 * x + k] = static_cast<uint8_t>(Op(d[4 * x + k], s[k]));
  }
}
template <uint32_t (*Op)(uint32_t dst, uint32_t src)>
void Blend8(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    if (DepthFails(c, depth, x)) continue;
    // Uses only the lowest byte of each work pixel, the blue one, as the source value; no grey is
    // computed as in Combine8.
    d[x] = static_cast<uint8_t>(Op(d[x], work[4 * x]));
  }
}
uint32_t OpAdd(uint32_t d, uint32_t s) { return Sat255(d + s); }
uint32_t OpSubtract(uint32_t d, uint32_t s) { return d > s ? d - s : 0; }
// A source of 255 returns d unchanged and a source of 0 gives 0, as d / 256 rounds down.
uint32_t OpMultiply(uint32_t d, uint32_t s) { return (s + 1) * d / 256; }
// Works out to about d × 256 / (255 − s). With s = 0 the reciprocal is 64 and d is unchanged; with
// s = 128 it is 129, so 100 becomes 201. At s = 255 anything above 0 saturates, while 0 stays 0.
uint32_t OpDivide(uint32_t d, uint32_t s) { return Sat255(d * Reciprocal(s) / 64); }
uint32_t OpLighten(uint32_t d, uint32_t s) { return std::max(d, s); }
uint32_t OpDarken(uint32_t d, uint32_t s) { return std::min(d, s); }

void BlendFade(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    if (DepthFails(c, depth, x)) continue;
    // level2 weights the target by t / 256, so the work pixel must already carry the other share.
    // With t = 64, a target byte of 200 contributes 50. Alpha is treated like the colours.
    for (int k = 0; k < 4; ++k) d[4 * x + k] = static_cast<uint8_t>(Sat255(c.level2[d[4 * x + k]] + work[4 * x + k]));
    StoreDepth(c, depth, x);
  }
}
void BlendTransmit(KRW_DRAW_CONTEXT* context, uint8_t* d, uint32_t* depth, const uint8_t* work, int32_t count) {
  DrawContext& c = State(context);
  for (int32_t x = 0; x < count; ++x) {
    if (DepthFails(c, depth, x)) continue;
    const uint8_t* s = work + 4 * x;
    // Here the source alpha says how much of the target shows through, the reverse of Over: 255
    // keeps the target in full, 0 replaces it with the source colour.
    uint32_t keep = s[3] + 1u;
    for (int k = 0; k < 3; ++k) d[4 * x + k] = static_cast<uint8_t>(Sat255(d[4 * x + k] * keep / 256 + s[k]));
    // Target alpha is only scaled down; the source alpha is a factor here and isn't added.
    d[4 * x + 3] = static_cast<uint8_t>(d[4 * x + 3] * keep / 256);
    StoreDepth(c, depth, x);
  }
}
}  // namespace

// Indexed by blend operation. Entries 6, 7 and 10 to 15 are null, so an index needs checking
// before the call.
const Combine kBlend32[16] = {Blend32<OpAdd>, Blend32<OpSubtract>, Blend32<OpMultiply>, Blend32<OpDivide>,
                              Blend32<OpLighten>, Blend32<OpDarken>, nullptr, nullptr, BlendFade, BlendTransmit};
// Entries from 6 on are null: the fade and transmit blends have no 8-bit form.
const Combine kBlend8[16] = {Blend8<OpAdd>, Blend8<OpSubtract>, Blend8<OpMultiply>, Blend8<OpDivide>,
                             Blend8<OpLighten>, Blend8<OpDarken>};

// ---------------------------------------------------------------- shapes

void SpanSolid(KRW_DRAW_CONTEXT* context, int32_t y, int32_t left, int32_t right) {
  DrawContext& c = State(context);
  uint8_t* row = RowOf(c.target_view, y);
  uint32_t colour = c.colour;
  switch (c.target_view.nBitsPerPixel) {
    case 32:
      for (int32_t x = left; x <= right; ++x) Store32(row + 4 * x, colour);
      return;
    case 24:
      for (int32_t x = left; x <= right; ++x) {
        row[3 * x] = static_cast<uint8_t>(colour);
        row[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(colour >> 16);
      }
      return;
    case 16:
      for (int32_t x = left; x <= right; ++x) {
        row[2 * x] = static_cast<uint8_t>(colour);
        row[2 * x + 1] = static_cast<uint8_t>(colour >> 8);
      }
      return;
    // The length is cast to size_t, so right must not be less than left − 1; a negative length
    // would turn into a huge one.
    case 8: std::memset(row + left, static_cast<uint8_t>(colour), static_cast<size_t>(right - left + 1)); return;
    default:
      // Pixels smaller than a byte share it with their neighbours, so they are set one at a time.
      for (int32_t x = left; x <= right; ++x) krwSetImagePixel(&c.target_view, x, y, colour);
      return;
  }
}

// P is the colour scaled by (256 − t) / 256 and K[i] = i × (256 − P.A) / 256.
void SpanAlpha(KRW_DRAW_CONTEXT* context, int32_t y, int32_t left, int32_t right) {
  DrawContext& c = State(context);
  int32_t bytes = c.target_view.nBitsPerPixel / 8;
  // The fourth byte is updated only if the format declares it as alpha; a 32-bit target without
  // that flag keeps it as it was.
  bool alpha_target = bytes == 4 && (c.target_view.nFormat & KRW_IMAGE_ALPHA);
  const uint8_t* k = c.shape_table[0];
  uint8_t* row = RowOf(c.target_view, y);
  for (int32_t x = left; x <= right; ++x) {
    uint8_t* p = row + static_cast<ptrdiff_t>(x) * bytes;
    for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(Sat255(k[p[ch]] + Byte(c.shape_pixel, ch)));
    // The table is applied to the missing opacity. With P.A = 128, K halves its input, so a target
    // alpha of 55 becomes 255 − K[200] = 155.
    if (alpha_target) p[3] = static_cast<uint8_t>(255 - k[255 - p[3]]);
  }
}
void SpanTone(KRW_DRAW_CONTEXT* context, int32_t y, int32_t left, int32_t right) {
  DrawContext& c = State(context);
  int32_t bytes = c.target_view.nBitsPerPixel / 8;
  uint8_t* row = RowOf(c.target_view, y);
  for (int32_t x = left; x <= right; ++x) {
    uint8_t* p = row + static_cast<ptrdiff_t>(x) * bytes;
    // Each channel has a complete 256-entry table from old to new value, in the order B, G, R.
    // Whatever the tone does is fixed when the tables are built, and a fourth byte stays
    // unchanged.
    for (int ch = 0; ch < 3; ++ch) p[ch] = c.shape_table[ch][p[ch]];
  }
}

}  // namespace loops
}  // namespace kernels
