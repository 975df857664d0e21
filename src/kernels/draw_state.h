#pragma once
// The state behind KRW_DRAW_CONTEXT's slots, shared by the prepare code and
// the pixel loops. One thread uses a context at a time.

#include <cstdint>
#include <cstring>

#include "kernels/draw_context.h"
#include "kernels/rasterize.h"
#include "kernels/simd.h"

namespace kernels {

struct DrawContext : KRW_DRAW_CONTEXT {
  uint32_t flags = 0;             // the context's own flags (0x10, 0x20)
  uint32_t tone[256] = {};        // premultiplied colour table of tone draws
  uint8_t level1[256] = {};       // i × (256 − t) / 256
  uint8_t level2[256] = {};       // i × t / 256
  uint8_t level3[256] = {};       // what the combine applies: L1 or the identity
  KRW_POINT origin{};
  // Transformed drawing: the 16.16 inverse matrix (a, b, c, d) and the
  // source coordinates of the current pixel and of the current row's column 0.
  int64_t inverse[4] = {};
  int64_t u = 0, v = 0, row_u = 0, row_v = 0;
  uint32_t colour = 0;            // fill or filter colour
  void* heap = nullptr;
  void* self_block = nullptr;
  KRW_IMAGE_INFO* target = nullptr;
  KRW_RECT clip{};
  KRW_IMAGE_INFO* depth = nullptr;
  KRW_SPAN_LIST* spans = nullptr; // target height rows
  void* spans_block = nullptr;
  uint8_t** source_lines = nullptr;
  void* lines_block = nullptr;
  int32_t lines_capacity = 0;
  uint32_t effective = 0;         // flags of the prepared draw
  KRW_IMAGE_VIEW target_view{}, depth_view{}, source_view{};
  uint32_t transparency = 0;      // 0..256, as the combine sees it
  uint32_t depth_value = 0;
  uint8_t* work = nullptr;        // one row of 32-bit premultiplied pixels
  void* work_block = nullptr;
  int32_t work_pixels = 0;
  // Source facts the fetch routines read.
  int32_t source_width = 0, source_height = 0;
  bool source_alpha = false, source_keyed = false;
  uint32_t source_key = 0;
  const uint32_t* palette = nullptr;
  uint32_t palette_count = 0;
  uint32_t local_palette[256] = {};
  // Filter chain: the operation, then the transparency scaler when set.
  void (*filter_operation)(KRW_DRAW_CONTEXT*, int32_t) = nullptr;
  bool scale_after_filter = false;
  bool inverse_scaler = false;
  // Shapes: the prepared span rows and the fill's tables.
  int32_t shape_first = 0, shape_last = -1;
  uint32_t shape_transparency = 0;
  uint32_t shape_pixel = 0;       // the alpha fill's scaled colour
  uint8_t shape_table[3][256] = {};
};

inline DrawContext& State(KRW_DRAW_CONTEXT* context) { return *static_cast<DrawContext*>(context); }

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint8_t* RowOf(const KRW_IMAGE_VIEW& view, int32_t y) {
  return view.ptrPixels + static_cast<ptrdiff_t>(y) * view.nLineBytes;
}
inline uint32_t Sat255(uint32_t v) { return v > 255 ? 255 : v; }


// The loops the prepare code installs. Each returns through the slots of
// KRW_DRAW_CONTEXT; see pixel_loops.cpp for the rules.
namespace loops {
using Draw = int32_t (*)(KRW_DRAW_CONTEXT*);
using Fetch = void (*)(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
using Filter = void (*)(KRW_DRAW_CONTEXT*, int32_t);
using Combine = void (*)(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
using Span = void (*)(KRW_DRAW_CONTEXT*, int32_t, int32_t, int32_t);

int32_t DrawUnprepared(KRW_DRAW_CONTEXT*);
int32_t DrawNothing(KRW_DRAW_CONTEXT*);
int32_t ShapeUnprepared(KRW_DRAW_CONTEXT*);

// Fast loops over the prepared source and target views.
int32_t Copy8(KRW_DRAW_CONTEXT*);
int32_t Copy8Keyed(KRW_DRAW_CONTEXT*);
int32_t Expand(KRW_DRAW_CONTEXT*);
int32_t ExpandKeyed(KRW_DRAW_CONTEXT*);
int32_t ExpandBlended(KRW_DRAW_CONTEXT*);
int32_t ExpandBlendedKeyed(KRW_DRAW_CONTEXT*);
int32_t RowCopy(KRW_DRAW_CONTEXT*);
int32_t ConversionCopy(KRW_DRAW_CONTEXT*);
int32_t ConvertFormat(KRW_DRAW_CONTEXT*);
int32_t ToneAdd(KRW_DRAW_CONTEXT*);
int32_t ToneAlphaBlend(KRW_DRAW_CONTEXT*);

// Row loops driving fetch → filter → combine.
int32_t RowLoop(KRW_DRAW_CONTEXT*);
int32_t RowLoopDirect(KRW_DRAW_CONTEXT*);
int32_t TransformedLoop(KRW_DRAW_CONTEXT*);

void Fetch8(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void Fetch8Tone(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void Fetch16(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void Fetch24(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void Fetch32(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchNearest8(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchNearest8Tone(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchNearest16(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchNearest24(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchNearest32(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchBilinear32(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);
void FetchBilinear32Sse(KRW_DRAW_CONTEXT*, const uint8_t*, int32_t);

void FilterAddColour(KRW_DRAW_CONTEXT*, int32_t);
void FilterMultiplyColour(KRW_DRAW_CONTEXT*, int32_t);
void FilterPremultiply(KRW_DRAW_CONTEXT*, int32_t);
void FilterColourKey(KRW_DRAW_CONTEXT*, int32_t);
void FilterScaler(KRW_DRAW_CONTEXT*, int32_t);
void FilterInverseScaler(KRW_DRAW_CONTEXT*, int32_t);
void FilterChain(KRW_DRAW_CONTEXT*, int32_t);

void Combine8(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine24Opaque(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine24Alpha(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine24Transparent(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine24Depth(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32Opaque(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32Alpha(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32Transparent(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32Depth(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32OpaqueSse(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32AlphaSse(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
void Combine32TransparentSse(KRW_DRAW_CONTEXT*, uint8_t*, uint32_t*, const uint8_t*, int32_t);
// Blend operations 0-15 for 32 and 8-bit targets; null where none exists.
extern const Combine kBlend32[16];
extern const Combine kBlend8[16];

void SpanSolid(KRW_DRAW_CONTEXT*, int32_t, int32_t, int32_t);
void SpanSolid32Sse(KRW_DRAW_CONTEXT*, int32_t, int32_t, int32_t);
void SpanAlpha(KRW_DRAW_CONTEXT*, int32_t, int32_t, int32_t);
void SpanTone(KRW_DRAW_CONTEXT*, int32_t, int32_t, int32_t);
}  // namespace loops

}  // namespace kernels
