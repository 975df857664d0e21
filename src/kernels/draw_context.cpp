// The 2D draw context: creation, targets, and the prepare operations that
// clip, build views and choose the pixel loops of pixel_loops.cpp.
#include "kernels/draw_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/heap.h"
#include "kernels/convert.h"
#include "kernels/draw_state.h"
#include "kernels/numeric.h"
#include "kernels/simd.h"

namespace kernels {
namespace {

using namespace loops;

constexpr int32_t kMaxTransformedSize = 32767;

// Asks for 15 spare bytes and returns the block's address rounded up to a multiple of 16, so a
// block at 0x1008 yields 0x1010. The raw address goes to *block and is the one that must be freed;
// on failure both it and the result are null.
void* Allocate(DrawContext& c, size_t bytes, void** block) {
  *block = tnlHeapAllocate(c.heap, bytes + 15, TNL_HEAP_ZERO_MEMORY);
  if (*block == nullptr) return nullptr;
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(*block) + 15) & ~uintptr_t{15});
}
// Accepts an empty slot and clears the slot afterwards, so freeing it twice does nothing the
// second time.
void Free(DrawContext& c, void** block) {
  if (*block != nullptr) tnlHeapFree(c.heap, *block, 0);
  *block = nullptr;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int64_t SaturateTo64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}
bool HasAlpha(const KRW_IMAGE_VIEW& image) {
  return image.nBitsPerPixel == 32 && (image.nFormat & KRW_IMAGE_ALPHA) != 0;
}
bool IsTrueColour(int32_t bits) { return bits == 24 || bits == 32; }

// SetTarget and the prepare operations start here, so one that fails half way leaves
// DrawUnprepared in place instead of a loop set up for an earlier image.
void ResetDraw(DrawContext& c) {
  c.DrawImage = DrawUnprepared;
  c.pfnFetch = nullptr;
  c.pfnFilter = nullptr;
  c.pfnCombine = nullptr;
  c.filter_operation = nullptr;
  c.scale_after_filter = false;
  c.inverse_scaler = false;
}

// ---------------------------------------------------------------- slots

void Release(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  // The heap and the raw block address are read out first, because the destructor ends the object
  // that holds them.
  void* heap = c.heap;
  void* self = c.self_block;
  Free(c, &c.spans_block);
  Free(c, &c.work_block);
  Free(c, &c.lines_block);
  c.~DrawContext();
  tnlHeapFree(heap, self, 0);
  // The context itself lives in this heap, so destroying the heap has to be the last step.
  tnlHeapDestroy(heap);
}

// Bad arguments return 1 with the previous target still set, though whatever was prepared is
// dropped. The image and depth records are kept by pointer, not copied, so they must outlive their
// use as targets.
int32_t SetTarget(KRW_DRAW_CONTEXT* context, KRW_IMAGE_INFO* image, const KRW_RECT* clip, KRW_IMAGE_INFO* depth) {
  DrawContext& c = State(context);
  ResetDraw(c);
  c.DrawShape = c.DrawShapeOutline = ShapeUnprepared;
  if (image == nullptr || image->ptrPixels == nullptr || image->nWidth <= 0 || image->nHeight <= 0) return 1;
  if (depth != nullptr &&
      (depth->nWidth != image->nWidth || depth->nHeight != image->nHeight || depth->nBitsPerPixel != 32))
    return 1;
  Free(c, &c.spans_block);
  Free(c, &c.work_block);
  // Cleared before the new buffers are requested: if either allocation fails the context has no
  // target, and later prepare calls return 1.
  c.target = nullptr;
  c.spans = static_cast<KRW_SPAN_LIST*>(Allocate(c, krwSpanListBytes(image->nHeight), &c.spans_block));
  c.work = static_cast<uint8_t*>(Allocate(c, static_cast<size_t>(image->nWidth) * 4 + 32, &c.work_block));
  if (c.spans == nullptr || c.work == nullptr) {
    Free(c, &c.spans_block);
    Free(c, &c.work_block);
    return 1;
  }
  c.work_pixels = image->nWidth;
  c.target = image;
  c.depth = depth;
  c.clip = {0, 0, image->nWidth - 1, image->nHeight - 1};
  // The corners may come in either order and are inclusive. Each is forced into the image, so
  // c.clip is never empty and never leaves the target; on a target 100 wide, columns 150 to 200
  // become 99 to 99.
  if (clip != nullptr) {
    auto inside = [](int32_t v, int32_t size) { return std::clamp(v, 0, size - 1); };
    c.clip.left = inside(std::min(clip->left, clip->right), image->nWidth);
    c.clip.right = inside(std::max(clip->left, clip->right), image->nWidth);
    c.clip.top = inside(std::min(clip->top, clip->bottom), image->nHeight);
    c.clip.bottom = inside(std::max(clip->top, clip->bottom), image->nHeight);
  }
  return 0;
}

void GetTarget(KRW_DRAW_CONTEXT* context, KRW_DRAW_TARGET* out) {
  DrawContext& c = State(context);
  *out = {c.target, c.clip.left, c.clip.top, c.clip.right, c.clip.bottom, c.depth};
}
uint32_t GetFlags(KRW_DRAW_CONTEXT* context) { return State(context).flags; }
uint32_t SetFlags(KRW_DRAW_CONTEXT* context, uint32_t flags) {
  // Only the two smoothing bits persist between draws; others are dropped, and the return value
  // shows the caller what was kept.
  State(context).flags = flags & (KRW_DRAW_SMOOTH | KRW_DRAW_NO_SMOOTH);
  return State(context).flags;
}
void GetOrigin(KRW_DRAW_CONTEXT* context, KRW_POINT* out) { *out = State(context).origin; }
void SetOrigin(KRW_DRAW_CONTEXT* context, const KRW_POINT* origin) { State(context).origin = *origin; }

// ---------------------------------------------------------------- image draws

// The colour table of tone draws: c1 → c2 over 256 levels, alpha and colour
// scaled by the transparency.
void BuildToneTable(DrawContext& c, uint32_t colour1, uint32_t colour2) {
  // Weight kept by the draw, from 256 (opaque) down to 0. With transparency 128 it is 128, so
  // entry 255 has weight 32640 and alpha 127.
  uint32_t keep = 256 - std::min<uint32_t>(c.transparency, 256);
  int32_t accumulator[3], step[3];
  for (int k = 0; k < 3; ++k) {
    int32_t c1 = static_cast<int32_t>((colour1 >> (8 * k)) & 255), c2 = static_cast<int32_t>((colour2 >> (8 * k)) & 255);
    // The ramp runs with 8 fraction bits, as c1 + (c2 - c1) × i / 256. It stops just short of c2:
    // from 0 to 255 the last entry has channel 254.
    accumulator[k] = c1 * 256;
    step[k] = c2 - c1;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t weight = i * keep;  // alpha × 256
    uint32_t entry = (weight / 256) << 24;
    for (int k = 0; k < 3; ++k) {
      uint32_t channel = static_cast<uint32_t>(accumulator[k] >> 8) & 255;
      // Adding 32768 rounds to nearest. Channel 254 at weight 32640 gives 127, so the stored
      // colour is already multiplied by the entry's alpha.
      entry |= ((channel * weight + 32768) >> 16) << (8 * k);
      accumulator[k] += step[k];
    }
    c.tone[i] = entry;
  }
}

// Leaves in c.source_lines one pointer per source row, each at the left edge of the area, so later
// source coordinates count from the area's corner. Returns false only when the table cannot be
// allocated.
bool BuildSourceLines(DrawContext& c, const KRW_IMAGE_VIEW& source, const KRW_RECT& area, bool whole_record) {
  int32_t rows = area.bottom - area.top + 1;
  // The record's own table is borrowed only when no source rectangle was given, because the area's
  // offset is not applied to it.
  if (const KRW_IMAGE_INFO* full = AsFullRecord(&source); whole_record && full != nullptr && full->ptrLines != nullptr) {
    c.source_lines = full->ptrLines;
    return true;
  }
  // The block is kept between draws and replaced only when more rows are needed than it can hold.
  if (c.lines_capacity < rows || c.lines_block == nullptr) {
    Free(c, &c.lines_block);
    c.lines_capacity = 0;
    void* lines = Allocate(c, static_cast<size_t>(rows) * sizeof(uint8_t*), &c.lines_block);
    if (lines == nullptr) return false;
    c.lines_capacity = rows;
  }
  // Only the raw block address is stored, so the rounding done in Allocate is repeated here and
  // the two must stay the same.
  auto* lines = reinterpret_cast<uint8_t**>((reinterpret_cast<uintptr_t>(c.lines_block) + 15) & ~uintptr_t{15});
  // The row offset is computed signed, so an image with negative nLineBytes steps backwards
  // through memory correctly.
  for (int32_t y = 0; y < rows; ++y)
    lines[y] = source.ptrPixels + static_cast<ptrdiff_t>(area.top + y) * source.nLineBytes +
               static_cast<ptrdiff_t>(area.left) * source.nBitsPerPixel / 8;
  c.source_lines = lines;
  return true;
}

// An operation without a loop yields null, which the caller treats as having no filter stage.
Filter FilterOf(uint32_t operation) {
  switch (operation) {
    case KRW_FILTER_ADD_COLOR: return FilterAddColour;
    case KRW_FILTER_MULTIPLY_COLOR: return FilterMultiplyColour;
    case KRW_FILTER_PREMULTIPLY: return FilterPremultiply;
    case KRW_FILTER_COLOR_KEY: return FilterColourKey;
    default: return nullptr;
  }
}

// Success without output: the caller may go on to call DrawImage as usual and nothing is painted.
int32_t DrawsNothing(DrawContext& c) {
  c.DrawImage = DrawNothing;
  return 0;
}

// Settles the flags, then the geometry (two clipped views, or an inverse matrix with spans), then
// the loop. Simple copies get a single dedicated loop; the rest is assembled from a fetch, an
// optional filter and a combine. Returns 0 when DrawImage may be called, even if it will paint
// nothing, 3 for unusable vertices and 1 for other failures.
int32_t PrepareDrawImage(KRW_DRAW_CONTEXT* context, const KRW_DRAW_PARAM* param) {
  DrawContext& c = State(context);
  ResetDraw(c);
  // A transformed image draw rewrites c.spans, which prepared shapes read, so a shape prepared
  // earlier cannot be drawn any more.
  c.DrawShape = c.DrawShapeOutline = ShapeUnprepared;
  if (c.target == nullptr || param == nullptr || param->pImage == nullptr || param->pImage->ptrPixels == nullptr)
    return 1;
  if (param->nTransparency >= 256) return DrawsNothing(c);
  const KRW_IMAGE_VIEW& source = *param->pImage;
  uint32_t flags = (c.flags & (KRW_DRAW_SMOOTH | KRW_DRAW_NO_SMOOTH)) | param->nFlags;
  // Without a depth image c.depth_view is never set up, so no depth loop may be chosen.
  if (c.depth == nullptr) flags &= ~KRW_DRAW_DEPTH_TEST;
  if (flags & KRW_DRAW_VERTICES) {
    if (param->nVertexCount < 3 || param->pVertices == nullptr) return 3;
    flags |= KRW_DRAW_TRANSFORM;
  } else if ((flags & KRW_DRAW_FIXED_POINT) && (flags & KRW_DRAW_SMOOTH) && !(flags & KRW_DRAW_NO_SMOOTH) &&
             ((param->x | param->y) & 0xFFFF)) {
    // A smoothed draw at a fractional position needs resampling: x = 0x18000 (1.5 pixels) takes
    // the transform path, while 0x20000 (2.0) stays a plain copy.
    flags |= KRW_DRAW_TRANSFORM;
  }
  float m[4] = {1, 0, 0, 1};
  if (param->pMatrix != nullptr) {
    std::memcpy(m, param->pMatrix, sizeof m);
    // Rounding noise in the caller's matrix is snapped to the exact identity, which keeps such
    // draws on the cheaper untransformed path.
    bool identity = AbsBelowBits(m[1], kBits2PowMinus16) && AbsBelowBits(m[2], kBits2PowMinus16) &&
                    AbsBelowBits(m[0] - 1.0f, kBits2PowMinus16) && AbsBelowBits(m[3] - 1.0f, kBits2PowMinus16);
    if (identity)
      m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1;
    else
      flags |= KRW_DRAW_TRANSFORM;
  }
  c.transparency = param->nTransparency;
  c.depth_value = param->nDepth;
  c.colour = param->rgbFilter;
  c.source_alpha = source.nBitsPerPixel == 32 && (source.nFormat & KRW_IMAGE_ALPHA) != 0;
  c.source_keyed = (source.nFormat & KRW_IMAGE_COLOR_KEY) != 0;
  c.source_key = source.nColorKey;
  // All 256 entries are filled, those past the palette's count with 0, so no 8-bit pixel can index
  // beyond the source's palette.
  for (uint32_t i = 0; i < 256; ++i)
    c.local_palette[i] = source.ptrPalette != nullptr && i < source.nPaletteCount ? source.ptrPalette[i] & 0xFFFFFF : 0;
  uint32_t filter_byte = (flags >> KRW_DRAW_FILTER_SHIFT) & 0xFF;
  uint32_t blend_byte = (flags >> KRW_DRAW_BLEND_SHIFT) & 0xFF;
  if (filter_byte == 0x89) flags |= KRW_DRAW_ALPHA;
  krwMakeToneTable(c.level1, -static_cast<int32_t>(c.transparency), KRW_TONE_BRIGHTNESS);
  krwMakeToneTable(c.level2, static_cast<int32_t>(c.transparency) - 256, KRW_TONE_BRIGHTNESS);
  const KRW_IMAGE_VIEW& target = *c.target;
  bool target_alpha = HasAlpha(target);
  int32_t sb = source.nBitsPerPixel, db = target.nBitsPerPixel;
  bool transformed = (flags & KRW_DRAW_TRANSFORM) != 0;
  bool sse = UseSse2();

  if (!transformed) {
    int64_t x = param->x, y = param->y;
    if (flags & KRW_DRAW_FIXED_POINT) {
      // Rounds 16.16 to the nearest pixel, halves up: 0x18000 becomes 2. The 64-bit type keeps the
      // added half from overflowing near the top of the 32-bit range.
      x = (x + 0x8000) >> 16;
      y = (y + 0x8000) >> 16;
    }
    KRW_POINT dest{ClampToInt32(x + c.origin.x), ClampToInt32(y + c.origin.y)};
    KRW_SIZE size{source.nWidth, source.nHeight};
    KRW_IMAGE_RECT area;
    if (krwClipDrawRect(&area, &c.clip, param->pRect, &dest, &size) == nullptr) return DrawsNothing(c);
    // The area comes back in source coordinates, so the target position moves by as much as was
    // cut off. With dest.x = -10 and an area starting at source column 10, the target column is 0.
    int32_t x0 = param->pRect != nullptr ? std::max(param->pRect->left, 0) : 0;
    int32_t y0 = param->pRect != nullptr ? std::max(param->pRect->top, 0) : 0;
    KRW_IMAGE_RECT at{ClampToInt32(int64_t{dest.x} + area.x - x0), ClampToInt32(int64_t{dest.y} + area.y - y0),
                      area.width, area.height};
    if (krwGetImageRectView(&c.source_view, &source, &area) != 0) return DrawsNothing(c);
    if (krwGetImageRectView(&c.target_view, &target, &at) != 0) return DrawsNothing(c);
    if (c.depth != nullptr && krwGetImageRectView(&c.depth_view, c.depth, &at) != 0) return DrawsNothing(c);

    // Shortcuts for draws with no filter, blend operation or tone. A combination that matches none
    // of them falls through to the general stages below.
    if (filter_byte == 0 && blend_byte == 0 && !(flags & KRW_DRAW_TONE)) {
      // A source without alpha has nothing to blend by, and one with alpha must be blended onto a
      // target that cannot store it. Between two alpha images the caller's flag decides, which is
      // what lets krwCloneImageBuffer copy alpha unchanged.
      if (!c.source_alpha) flags &= ~KRW_DRAW_ALPHA;
      else if (!target_alpha) flags |= KRW_DRAW_ALPHA;
      uint32_t t = c.transparency;
      if (sb == 8 && db == 8) {
        c.DrawImage = c.source_keyed ? Copy8Keyed : Copy8;
        return 0;
      }
      if (sb == 8 && IsTrueColour(db)) {
        if (t >= 1 && t <= 255) {
          // The source's share is worked into the palette once, not per pixel: at transparency 64,
          // a channel of 200 becomes 200 × 192 / 256 = 150.
          for (uint32_t& entry : c.local_palette) {
            uint32_t scaled = 0;
            for (int k = 0; k < 3; ++k) scaled |= (((entry >> (8 * k)) & 255) * (256 - t) / 256) << (8 * k);
            entry = scaled;
          }
          c.DrawImage = c.source_keyed ? ExpandBlendedKeyed : ExpandBlended;
        } else {
          c.DrawImage = c.source_keyed ? ExpandKeyed : Expand;
        }
        return 0;
      }
      if (t == 0 && !(flags & (KRW_DRAW_ALPHA | KRW_DRAW_DEPTH_TEST))) {
        if (sb == db) {
          c.DrawImage = RowCopy;
          return 0;
        }
        if (IsTrueColour(sb) && IsTrueColour(db)) {
          c.DrawImage = ConversionCopy;
          return 0;
        }
      }
    }
  } else {
    float det = m[0] * m[3] - m[1] * m[2];
    // The matrix is inverted below, which needs a determinant clearly away from zero. The negated
    // comparison also rejects a NaN determinant, which a plain less-than test would let through.
    if (!(std::fabs(det) >= BitsFloat(kBits2PowMinus16))) return DrawsNothing(c);
    // 16.16 source coordinates and span columns hold sizes below 32768.
    if (source.nWidth <= 0 || source.nHeight <= 0 || source.nWidth > kMaxTransformedSize || source.nHeight > kMaxTransformedSize ||
        target.nWidth > kMaxTransformedSize || target.nHeight > kMaxTransformedSize)
      return DrawsNothing(c);
    // The inverse is kept in 16.16. For a matrix that doubles both axes det is 4 and scale 16384,
    // so inverse[0] is 32768: one target column advances the source by half a pixel.
    float scale = 65536.0f / det;
    c.inverse[0] = RoundToInt32(m[3] * scale);
    c.inverse[1] = RoundToInt32(-m[1] * scale);
    c.inverse[2] = RoundToInt32(-m[2] * scale);
    c.inverse[3] = RoundToInt32(m[0] * scale);
    KRW_IMAGE_RECT whole{0, 0, target.nWidth, target.nHeight};
    // The view covers the whole target, because the clip is applied when the spans are rasterized
    // and span rows and columns are target coordinates.
    krwGetImageRectView(&c.target_view, &target, &whole);
    if (c.depth != nullptr) krwGetImageRectView(&c.depth_view, c.depth, &whole);
    KRW_RECT area{0, 0, source.nWidth - 1, source.nHeight - 1};
    if (const KRW_RECT* r = param->pRect; r != nullptr) {
      // A rectangle starting past the right or bottom edge selects no pixels. Otherwise it is cut
      // to the image, so the area below always holds at least one pixel.
      if (r->left >= source.nWidth || r->top >= source.nHeight) return DrawsNothing(c);
      area.left = std::max(r->left, 0);
      area.top = std::max(r->top, 0);
      if (r->right < area.left || r->bottom < area.top) return DrawsNothing(c);
      area.right = std::min(r->right, source.nWidth - 1);
      area.bottom = std::min(r->bottom, source.nHeight - 1);
    }
    c.source_width = area.right - area.left + 1;
    c.source_height = area.bottom - area.top + 1;
    if (!BuildSourceLines(c, source, area, param->pRect == nullptr)) return 1;
    // The draw position in 16.16, held in 64 bits because origin × 65536 does not fit in 32. A
    // fixed-point parameter already carries its fraction, so only the origin is scaled.
    int64_t px = (flags & KRW_DRAW_FIXED_POINT) ? int64_t{c.origin.x} * 65536 + param->x
                                                : (int64_t{c.origin.x} + param->x) * 65536;
    int64_t py = (flags & KRW_DRAW_FIXED_POINT) ? int64_t{c.origin.y} * 65536 + param->y
                                                : (int64_t{c.origin.y} + param->y) * 65536;
    KRW_POINTF outline[4];
    const KRW_POINTF* points = outline;
    int32_t count = 4;
    KRW_POINTF* moved = nullptr;
    void* moved_block = nullptr;
    if (flags & KRW_DRAW_VERTICES) {
      count = param->nVertexCount;
      if (count > KRW_MAX_POLYGON_VERTICES) return DrawsNothing(c);
      // The vertices are shifted by the origin in a temporary copy, leaving the caller's array
      // untouched.
      moved = static_cast<KRW_POINTF*>(Allocate(c, static_cast<size_t>(count) * sizeof(KRW_POINTF), &moved_block));
      if (moved == nullptr) return 1;
      for (int32_t i = 0; i < count; ++i)
        moved[i] = {param->pVertices[i].x + static_cast<float>(c.origin.x), param->pVertices[i].y + static_cast<float>(c.origin.y)};
      points = moved;
    } else {
      // The parallelogram along the matrix columns, each one destination
      // pixel shorter than the source's size.
      float x = static_cast<float>(px) / 65536.0f, y = static_cast<float>(py) / 65536.0f;
      float l1 = std::sqrt(m[0] * m[0] + m[1] * m[1]), l2 = std::sqrt(m[2] * m[2] + m[3] * m[3]);
      // Spans include both end columns, hence the shortening: 10 source pixels at scale 2 give k1
      // = 9.5 and an edge of 19, so the columns run from x to x + 19, twenty in all. Neither
      // length can be zero once the determinant has passed its test.
      float k1 = static_cast<float>(c.source_width) - 1.0f / l1, k2 = static_cast<float>(c.source_height) - 1.0f / l2;
      float e1x = m[0] * k1, e1y = m[1] * k1, e2x = m[2] * k2, e2y = m[3] * k2;
      outline[0] = {x, y};
      outline[1] = {x + e1x, y + e1y};
      outline[2] = {x + e1x + e2x, y + e1y + e2y};
      outline[3] = {x + e2x, y + e2y};
    }
    KRW_SPAN_LIST* spans = krwRasterizePolygon(c.spans, &c.clip, count, points, nullptr, nullptr);
    // Freed before the result is tested, so both ways out release the copy.
    Free(c, &moved_block);
    if (spans == nullptr) return DrawsNothing(c);
    // row_u and row_v are the source position, in 16.16, of target column 0 on the first span row.
    // With inverse[0] at one half, px at column 10 and no vertical offset, row_u is -5.0. The
    // products need more than 64 bits, hence the 128-bit type, and are saturated before being
    // stored.
    __int128 r0 = static_cast<__int128>(spans->nFirstRow) * 65536 - py;
    c.row_u = SaturateTo64((c.inverse[2] * r0 >> 16) - (static_cast<__int128>(c.inverse[0]) * px >> 16));
    c.row_v = SaturateTo64((c.inverse[3] * r0 >> 16) - (static_cast<__int128>(c.inverse[1]) * px >> 16));
  }

  bool tone = (flags & KRW_DRAW_TONE) != 0;
  if (tone) {
    // The tone table has 256 entries chosen by a source byte, so other source depths are refused.
    if (sb != 8) return 1;
    BuildToneTable(c, param->rgbColor1, param->rgbColor2);
    bool over_alpha_target = ((flags & KRW_DRAW_ALPHA) && db == 32) || target_alpha;
    if (!transformed && IsTrueColour(db) && !over_alpha_target && filter_byte == 0 && blend_byte == 0) {
      c.DrawImage = (flags & KRW_DRAW_ALPHA) ? ToneAlphaBlend : ToneAdd;
      return 0;
    }
    // The general path adds the coloured coverage; the transparency is in
    // the table already.
    if (!(flags & KRW_DRAW_ALPHA)) {
      // With its alpha byte cleared an entry brings colour but no coverage, which is how the alpha
      // combine comes to add.
      for (uint32_t& entry : c.tone) entry &= 0xFFFFFF;
      flags |= KRW_DRAW_ALPHA;
    }
    // Left in place, the transparency would be applied a second time: at 128 a quarter of the
    // colour would remain instead of half.
    c.transparency = 0;
    krwMakeToneTable(c.level1, 0, KRW_TONE_BRIGHTNESS);
  } else {
    if (!c.source_alpha && !transformed) flags &= ~KRW_DRAW_ALPHA;
    if (c.source_alpha && !target_alpha) flags |= KRW_DRAW_ALPHA;
  }

  // The stages below handle 8, 24 and 32-bit targets. Other depths are left to ConvertFormat, and
  // only when untransformed.
  if (db != 8 && db != 24 && db != 32) {
    if (transformed) return 1;
    c.DrawImage = ConvertFormat;
    return 0;
  }
  switch (sb) {
    case 8: c.pfnFetch = transformed ? (tone ? FetchNearest8Tone : FetchNearest8) : (tone ? Fetch8Tone : Fetch8); break;
    case 16: c.pfnFetch = transformed ? FetchNearest16 : Fetch16; break;
    case 24: c.pfnFetch = transformed ? FetchNearest24 : Fetch24; break;
    case 32:
      // Smoothing exists for 32-bit sources alone; transformed sources of other depths are sampled
      // at the nearest pixel whatever the flags say.
      if (!transformed) c.pfnFetch = Fetch32;
      else if ((flags & KRW_DRAW_SMOOTH) && !(flags & KRW_DRAW_NO_SMOOTH)) c.pfnFetch = sse ? FetchBilinear32Sse : FetchBilinear32;
      else c.pfnFetch = FetchNearest32;
      break;
    default: return 1;
  }
  bool direct = !transformed && sb == 32 && c.source_alpha && filter_byte == 0 && blend_byte == 0 && !tone;

  c.filter_operation = filter_byte != 0 ? FilterOf(filter_byte & 0x7F) : nullptr;
  uint32_t t = c.transparency;
  // level3 follows level1 unless the transparency moves to the filter stage, in which case it is
  // rebuilt at level 0.
  std::memcpy(c.level3, c.level1, sizeof c.level3);
  if (blend_byte == 0) {
    if (c.filter_operation != nullptr && t > 0) {
      // The filter stage applies the transparency; the combine then blends
      // what it left (a transparent draw is never a plain copy).
      c.scale_after_filter = true;
      krwMakeToneTable(c.level3, 0, KRW_TONE_BRIGHTNESS);
      flags |= KRW_DRAW_ALPHA;
      // Steers the choice below to the alpha combines. c.transparency keeps its value for the
      // filter stage.
      t = 0;
    }
    bool depth_test = (flags & KRW_DRAW_DEPTH_TEST) != 0, alpha = (flags & KRW_DRAW_ALPHA) != 0;
    if (db == 8) {
      c.pfnCombine = Combine8;
    } else if (db == 24) {
      // The first condition that holds wins: depth test, then transparency, then alpha. The 32-bit
      // choice keeps the same order.
      c.pfnCombine = depth_test ? Combine24Depth : t > 0 ? Combine24Transparent : alpha ? Combine24Alpha : Combine24Opaque;
    } else {
      c.pfnCombine = depth_test ? Combine32Depth
                     : t > 0    ? (sse ? Combine32TransparentSse : Combine32Transparent)
                     : alpha    ? (sse ? Combine32AlphaSse : Combine32Alpha)
                                : (sse ? Combine32OpaqueSse : Combine32Opaque);
    }
  } else {
    uint32_t operation = blend_byte & 0x7F;
    // Checked before the operation indexes the blend tables.
    if (operation >= 16) return 1;
    if (t > 0) {
      c.scale_after_filter = true;
      // Fading a multiply source towards black would darken the target instead of leaving it
      // alone, so this operation alone asks for the inverse scaling.
      c.inverse_scaler = operation == KRW_BLEND_MULTIPLY;
    }
    Combine combine = db == 32 ? kBlend32[operation] : db == 8 ? kBlend8[operation] : nullptr;
    // Covers operations without a loop for this depth, and 24-bit targets, which have no blend
    // table.
    if (combine == nullptr) return 1;
    c.pfnCombine = combine;
  }
  if (c.filter_operation != nullptr || c.scale_after_filter) c.pfnFilter = FilterChain;
  if (direct && c.pfnFilter == nullptr) {
    c.DrawImage = RowLoopDirect;
  } else {
    c.DrawImage = transformed ? TransformedLoop : RowLoop;
  }
  c.effective = flags;
  return 0;
}

// ---------------------------------------------------------------- shapes

int32_t DrawShapeSpans(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  const KRW_SPAN* spans = c.spans->Spans();
  // Entry 0 of the list belongs to row shape_first. A row with nothing inside the clip is stored
  // with its left edge beyond its right one and is skipped.
  for (int32_t r = c.shape_first; r <= c.shape_last; ++r) {
    const KRW_SPAN& span = spans[r - c.shape_first];
    if (span.nLeft <= span.nRight) c.pfnSpan(context, r, span.nLeft, span.nRight);
  }
  return 0;
}

// The first and last rows whole; on the others, at each side, the columns
// from this row's edge to the previous row's.
int32_t DrawShapeOutlineSpans(KRW_DRAW_CONTEXT* context) {
  DrawContext& c = State(context);
  const KRW_SPAN* spans = c.spans->Spans();
  const KRW_SPAN* previous = nullptr;
  for (int32_t r = c.shape_first; r <= c.shape_last; ++r) {
    const KRW_SPAN& span = spans[r - c.shape_first];
    if (span.nLeft > span.nRight) continue;
    if (r == c.shape_first || r == c.shape_last || previous == nullptr) {
      c.pfnSpan(context, r, span.nLeft, span.nRight);
    } else {
      // Joining each edge to the row before keeps a shallow outline closed: after 10..20, a row of
      // 7..23 paints 7..10 and 20..23.
      int32_t l0 = std::min(span.nLeft, previous->nLeft), l1 = std::max(span.nLeft, previous->nLeft);
      int32_t r0 = std::min(span.nRight, previous->nRight), r1 = std::max(span.nRight, previous->nRight);
      l0 = std::max(l0, c.clip.left);
      r1 = std::min(r1, c.clip.right);
      l1 = std::min(l1, c.clip.right);
      r0 = std::max(r0, c.clip.left);
      // When the two sides touch or overlap they go out as one run, so no pixel is painted twice,
      // which would show in a blended outline.
      if (l1 + 1 >= r0) {
        c.pfnSpan(context, r, l0, std::max(l1, r1));
      } else {
        c.pfnSpan(context, r, l0, l1);
        c.pfnSpan(context, r, r0, r1);
      }
    }
    previous = &span;
  }
  return 0;
}

// Common set-up of the shape operations. False when the shape draws nothing.
bool BeginShape(DrawContext& c, uint32_t colour, uint32_t transparency, uint32_t flags) {
  // Shapes reuse the span buffer: an image draw prepared before is gone.
  ResetDraw(c);
  // Stays in force until FinishShape succeeds, so a shape that is rejected or fails on the way
  // paints nothing.
  c.DrawShape = c.DrawShapeOutline = DrawNothing;
  if (c.target == nullptr || transparency >= 256) return false;
  KRW_IMAGE_RECT whole{0, 0, c.target->nWidth, c.target->nHeight};
  krwGetImageRectView(&c.target_view, c.target, &whole);
  c.colour = colour;
  c.shape_transparency = transparency;
  int32_t bits = c.target->nBitsPerPixel;
  if ((flags & KRW_SHAPE_TONE) && IsTrueColour(bits)) {
    for (int k = 0; k < 3; ++k) {
      int32_t channel = static_cast<int32_t>((colour >> (8 * k)) & 255);
      // Stretches 0..255 to 0..256, so a full channel of 255 gives level 256 while 100 stays 100.
      krwMakeToneTable(c.shape_table[k], channel + channel / 128, KRW_TONE_CONTRAST);
    }
    c.pfnSpan = SpanTone;
  } else if ((flags & KRW_SHAPE_ALPHA) && IsTrueColour(bits)) {
    // All four bytes, alpha included, are scaled by the transparency in advance: at 64, a byte of
    // 200 becomes 150.
    uint32_t a = 256 - transparency;
    uint32_t pixel = 0;
    for (int k = 0; k < 4; ++k) pixel |= (((colour >> (8 * k)) & 255) * a / 256) << (8 * k);
    c.shape_pixel = pixel;
    // What remains of a target byte under the shape. It depends on alpha alone, so one table
    // serves every channel: with alpha 128, a target byte of 200 keeps 100.
    for (uint32_t i = 0; i < 256; ++i) c.shape_table[0][i] = static_cast<uint8_t>(i * (256 - (pixel >> 24)) / 256);
    c.pfnSpan = SpanAlpha;
  } else {
    c.pfnSpan = bits == 32 && UseSse2() ? SpanSolid32Sse : SpanSolid;
  }
  // A last row before the first marks an empty shape; AddShapeRow and FinishShape both test for
  // it.
  c.shape_first = 0;
  c.shape_last = -1;
  return true;
}

// Stores row r's inclusive columns, clipped; rows are added top to bottom.
void AddShapeRow(DrawContext& c, int32_t r, int64_t left, int64_t right) {
  // The first row added fixes shape_first. Rows must follow one another without gaps, since a
  // skipped one would keep whatever span the buffer held before, and must lie within the clip, as
  // the buffer is sized for the target's height.
  if (c.shape_last < c.shape_first) c.shape_first = c.shape_last = r;
  else c.shape_last = r;
  KRW_SPAN& span = c.spans->Spans()[r - c.shape_first];
  span = {};
  // Each side is limited only against its own clip edge. Columns 150..200 against a clip of 0..99
  // become 150..99, which the draw loops recognise as empty.
  span.nLeft = static_cast<int32_t>(std::max<int64_t>(left, c.clip.left));
  span.nRight = static_cast<int32_t>(std::min<int64_t>(right, c.clip.right));
}

// Publishes the collected rows and only then switches the draw pointers on. A shape without rows
// is still a success.
int32_t FinishShape(DrawContext& c) {
  if (c.shape_last < c.shape_first) {
    c.DrawShape = c.DrawShapeOutline = DrawNothing;
    return 0;
  }
  c.spans->nFirstRow = c.shape_first;
  c.spans->nLastRow = c.shape_last;
  c.DrawShape = DrawShapeSpans;
  c.DrawShapeOutline = DrawShapeOutlineSpans;
  return 0;
}

// round(numerator / denominator) for a positive denominator, halves up.
int64_t RoundDivide(__int128 numerator, int64_t denominator) {
  __int128 twice = 2 * numerator + denominator, d = 2 * static_cast<__int128>(denominator);
  __int128 q = twice / d;
  // Division in C++ cuts towards zero, so negative quotients with a remainder are moved down to
  // the floor. For -7 / 4, twice is -10 and d is 8: q goes from -1 to -2, the nearest integer to
  // -1.75.
  if ((twice % d != 0) && (twice < 0)) q -= 1;
  return static_cast<int64_t>(q);
}

int32_t PrepareLine(KRW_DRAW_CONTEXT* context, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                    uint32_t transparency, uint32_t flags) {
  DrawContext& c = State(context);
  // BeginShape also refuses a fully transparent shape; that counts as success, and only a missing
  // target is an error.
  if (!BeginShape(c, colour, transparency, flags)) return c.target == nullptr ? 1 : 0;
  int64_t ax = int64_t{x1} + c.origin.x, ay = int64_t{y1} + c.origin.y;
  int64_t bx = int64_t{x2} + c.origin.x, by = int64_t{y2} + c.origin.y;
  if (by < ay) {
    // The upper end comes first, since AddShapeRow needs rows top to bottom and RoundDivide a
    // positive divisor.
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  int64_t dy = by - ay;
  auto x_at = [&](int64_t y) { return dy == 0 ? ax : ax + RoundDivide(static_cast<__int128>(y - ay) * (bx - ax), dy); };
  // Only rows inside the clip are visited. Each column is computed from the end points and not
  // accumulated, so clipping does not change the pixels of the visible rows.
  int64_t first = std::max<int64_t>(ay, c.clip.top), last = std::min<int64_t>(by, c.clip.bottom);
  for (int64_t y = first; y <= last; ++y) {
    // Each row starts just past the column reached on the row above, so the line has no gaps and
    // no column is repeated. From (0,0) to (10,2) the rows hold 0..0, 1..5 and 6..10.
    int64_t current = x_at(y), previous = y > ay ? x_at(y - 1) : current;
    int64_t left = current, right = current;
    if (dy == 0) {
      left = std::min(ax, bx);
      right = std::max(ax, bx);
    } else if (current > previous) {
      left = previous + 1;
    } else if (current < previous) {
      right = previous - 1;
    }
    AddShapeRow(c, static_cast<int32_t>(y), left, right);
  }
  return FinishShape(c);
}

int32_t PrepareFillRect(KRW_DRAW_CONTEXT* context, const KRW_RECT* rect, uint32_t colour, uint32_t transparency,
                        uint32_t flags) {
  DrawContext& c = State(context);
  // A null rectangle returns 0 and leaves DrawNothing in place.
  if (!BeginShape(c, colour, transparency, flags) || rect == nullptr) return c.target == nullptr ? 1 : 0;
  // Opposite corners may come in either order and both are included, so left 2 and right 5 fill
  // four columns. The sums are 64-bit because adding the origin can exceed 32 bits.
  int64_t left = int64_t{std::min(rect->left, rect->right)} + c.origin.x;
  int64_t right = int64_t{std::max(rect->left, rect->right)} + c.origin.x;
  int64_t top = int64_t{std::min(rect->top, rect->bottom)} + c.origin.y;
  int64_t bottom = int64_t{std::max(rect->top, rect->bottom)} + c.origin.y;
  for (int64_t y = std::max<int64_t>(top, c.clip.top); y <= std::min<int64_t>(bottom, c.clip.bottom); ++y)
    AddShapeRow(c, static_cast<int32_t>(y), left, right);
  return FinishShape(c);
}

int32_t PrepareEllipse(KRW_DRAW_CONTEXT* context, const KRW_POINT* centre, const KRW_POINT* radii, uint32_t colour,
                       uint32_t transparency, uint32_t flags) {
  DrawContext& c = State(context);
  if (!BeginShape(c, colour, transparency, flags) || centre == nullptr || radii == nullptr)
    return c.target == nullptr ? 1 : 0;
  int64_t cx = int64_t{centre->x} + c.origin.x, cy = int64_t{centre->y} + c.origin.y;
  // Negative radii count as positive. Converting to double first gives even INT32_MIN a valid
  // magnitude.
  double rx = std::fabs(static_cast<double>(radii->x)), ry = std::fabs(static_cast<double>(radii->y));
  int64_t reach = static_cast<int64_t>(ry);
  // A zero height is the centre row alone, |rx| to each side.
  double ratio = ry > 0 ? rx / ry : 0;
  for (int64_t y = std::max<int64_t>(cy - reach, c.clip.top); y <= std::min<int64_t>(cy + reach, c.clip.bottom); ++y) {
    int64_t k = y - cy;
    // Rows are measured half a pixel nearer the centre, or the top and bottom rows would shrink to
    // one pixel. With both radii 5, row 5 uses d = 4.5: the root of 25 - 20.25 is about 2.18, so
    // the row spans two columns to each side.
    double d = k == 0 ? 0.0 : (k > 0 ? k - 0.5 : k + 0.5);
    double half = ry > 0 ? std::nearbyint(std::sqrt(std::max(0.0, ry * ry - d * d)) * ratio) : rx;
    int64_t h = static_cast<int64_t>(std::min(half, 4.0e18));
    AddShapeRow(c, static_cast<int32_t>(y), cx - h, cx + h);
  }
  return FinishShape(c);
}

int32_t PreparePolygon(KRW_DRAW_CONTEXT* context, const KRW_POINT* points, int32_t count, uint32_t colour,
                       uint32_t transparency, uint32_t flags) {
  DrawContext& c = State(context);
  if (!BeginShape(c, colour, transparency, flags)) return c.target == nullptr ? 1 : 0;
  // Unusable points leave the shape empty and report success, whereas running out of memory below
  // returns 1.
  if (points == nullptr || count < 3 || count > KRW_MAX_POLYGON_VERTICES) return FinishShape(c);
  void* block = nullptr;
  auto* floats = static_cast<KRW_POINTF*>(Allocate(c, static_cast<size_t>(count) * sizeof(KRW_POINTF), &block));
  if (floats == nullptr) return 1;
  for (int32_t i = 0; i < count; ++i)
    floats[i] = {static_cast<float>(int64_t{points[i].x} + c.origin.x), static_cast<float>(int64_t{points[i].y} + c.origin.y)};
  // The rasterizer writes straight into c.spans, so the rows are adjusted in place below and
  // shape_first and shape_last are set by hand instead of through AddShapeRow.
  KRW_SPAN_LIST* list = krwRasterizePolygon(c.spans, &c.clip, count, floats, nullptr, nullptr);
  Free(c, &block);
  if (list == nullptr) return FinishShape(c);
  // Crossings round to columns, a fraction above 0x7FFF rounding up.
  for (int32_t r = list->nFirstRow; r <= list->nLastRow; ++r) {
    KRW_SPAN& span = list->Spans()[r - list->nFirstRow];
    int64_t left = int64_t{span.nLeft} + (span.nLeftFrac > 0x7FFF ? 1 : 0);
    int64_t right = int64_t{span.nRight} + (span.nRightFrac > 0x7FFF ? 1 : 0);
    // The clip is applied again because rounding up can push an edge one column past it.
    span.nLeft = static_cast<int32_t>(std::max<int64_t>(left, c.clip.left));
    span.nRight = static_cast<int32_t>(std::min<int64_t>(right, c.clip.right));
  }
  c.shape_first = list->nFirstRow;
  c.shape_last = list->nLastRow;
  return FinishShape(c);
}

}  // namespace
}  // namespace kernels

// Each context gets a heap of its own under ImageHeap(), holding the context and its buffers, and
// Release destroys it. Nothing here locks, so a context must not be used by two threads at once.
// The caller sets a target before preparing draws; null means that memory ran out.
KRW_DRAW_CONTEXT* krwCreateDrawContext() {
  using namespace kernels;
  void* heap = tnlHeapCreate(8192, 0, TNL_HEAP_NO_LOCK, ImageHeap());
  if (heap == nullptr) return nullptr;
  void* block = tnlHeapAllocate(heap, sizeof(DrawContext) + 15, TNL_HEAP_ZERO_MEMORY);
  if (block == nullptr) {
    tnlHeapDestroy(heap);
    return nullptr;
  }
  void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
  auto* c = new (aligned) DrawContext();
  c->heap = heap;
  // Release must free this raw address, since the context itself may start up to 15 bytes further
  // on.
  c->self_block = block;
  c->Release = Release;
  c->SetTarget = SetTarget;
  c->GetTarget = GetTarget;
  c->GetFlags = GetFlags;
  c->SetFlags = SetFlags;
  c->GetOrigin = GetOrigin;
  c->SetOrigin = SetOrigin;
  c->pReserved7 = nullptr;
  c->PrepareDrawImage = PrepareDrawImage;
  c->pReserved10 = nullptr;
  c->PrepareLine = PrepareLine;
  c->PrepareFillRect = PrepareFillRect;
  c->PrepareEllipse = PrepareEllipse;
  c->PreparePolygon = PreparePolygon;
  c->DrawShape = loops::ShapeUnprepared;
  c->DrawShapeOutline = loops::ShapeUnprepared;
  ResetDraw(*c);
  return c;
}

// A copy through a draw context: same format, size and depth, the same
// orientation and palette.
KRW_IMAGE_INFO* krwCloneImageBuffer(const KRW_IMAGE_VIEW* source, uint32_t createFlags) {
  // The caller owns the result and releases it with krwReleaseImageBuffer. Null is returned for a
  // source without pixels and after any failure, with the partial copy already released.
  if (source == nullptr || source->ptrPixels == nullptr) return nullptr;
  KRW_IMAGE_INFO* copy = krwCreateImageBuffer(source->nFormat, source->nWidth, source->nHeight,
                                              source->nBitsPerPixel, createFlags);
  if (copy == nullptr) return nullptr;
  copy->nColorKey = source->nColorKey;
  // The copy takes the source's orientation before anything is drawn, so its rows are written in
  // their final layout.
  if (source->nLineBytes < 0) krwFlipImageBuffer(copy);
  // Limited to the smaller of the two palettes, at four bytes an entry.
  if ((source->nFormat & KRW_IMAGE_PALETTE) && source->ptrPalette != nullptr && copy->ptrPalette != nullptr)
    std::memcpy(copy->ptrPalette, source->ptrPalette, std::min(source->nPaletteCount, copy->nPaletteCount) * 4);
  KRW_DRAW_CONTEXT* context = krwCreateDrawContext();
  if (context == nullptr || context->SetTarget(context, copy, nullptr, nullptr) != 0) {
    if (context != nullptr) context->Release(context);
    krwReleaseImageBuffer(copy);
    return nullptr;
  }
  // Drawn without its colour key: a clone keeps the key pixels as they are.
  KRW_IMAGE_VIEW unkeyed = *source;
  // The local is only a view, while the size field copied from the source may describe a full
  // record.
  unkeyed.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  unkeyed.nFormat &= ~KRW_IMAGE_COLOR_KEY;
  // The zeroed parameters mean position 0, no transparency, no rectangle and no flags, which for
  // equal depths leads to the plain copy loops.
  KRW_DRAW_PARAM param{};
  param.pImage = &unkeyed;
  int32_t result = context->PrepareDrawImage(context, &param);
  if (result == 0) context->DrawImage(context);
  // Releasing the context does not touch the copy, which it held only by pointer.
  context->Release(context);
  if (result != 0) {
    krwReleaseImageBuffer(copy);
    return nullptr;
  }
  return copy;
}
