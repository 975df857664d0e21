// Every SIMD loop against its portable twin: seeded random images, sizes,
// clips and draws, run once with the portable flag word and once with SSE2
// enabled; the pixel areas (padding and spare row included) and the depth
// images must be the same bytes, and nothing outside the clip may change.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/draw_context.h"
#include "test_images.h"

namespace {

using namespace kernels_test;

struct Scene {
  int target_bits;
  uint32_t target_format;
  int width, height;
  KRW_RECT clip;
  bool depth;
};

// Bytes outside the clip (and every padding byte and the spare row) as
// they were before the draw.
void ExpectOnlyClipChanged(const KRW_IMAGE_INFO* before, const KRW_IMAGE_INFO* after, const KRW_RECT& clip,
                           const std::string& what) {
  // The depth must be at least 8 bits: with 1 or 4 bits this would be 0 and the division below
  // would fail. The stride is taken as positive, so the images must not be flipped.
  int bytes = after->nBitsPerPixel / 8;
  int stride = after->nLineBytes;
  // The clip's corners may come in either order and lie outside the image, so they are sorted and
  // then clamped. For a 7 × 3 image the clip {12, 8, 57, 53} shrinks to the single pixel (6, 2).
  KRW_RECT c{std::clamp(std::min(clip.left, clip.right), 0, after->nWidth - 1),
             std::clamp(std::min(clip.top, clip.bottom), 0, after->nHeight - 1),
             std::clamp(std::max(clip.left, clip.right), 0, after->nWidth - 1),
             std::clamp(std::max(clip.top, clip.bottom), 0, after->nHeight - 1)};
  // The loop runs one row past the image to reach the spare row, which can't count as inside
  // because c.bottom is at most nHeight - 1.
  for (int y = 0; y <= after->nHeight; ++y) {
    const uint8_t* a = before->ptrPixels + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* b = after->ptrPixels + static_cast<ptrdiff_t>(y) * stride;
    for (int i = 0; i < stride; ++i) {
      int x = i / bytes;
      bool inside = y >= c.top && y <= c.bottom && x >= c.left && x <= c.right && i < after->nWidth * bytes;
      if (!inside && a[i] != b[i]) {
        ADD_FAILURE() << what << ": byte " << i << " of row " << y << " outside the clip changed";
        return;
      }
    }
  }
}

// One generator supplies everything, so each value depends on all calls made before it. Adding,
// removing or reordering a call changes every later value of that round, though two objects with
// the same seed still agree as long as they make the same calls.
class RandomDraws {
 public:
  explicit RandomDraws(uint32_t seed) : random_(seed) {}

  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random_); }
  std::mt19937& random() { return random_; }

  int Size() {
    static const int kSizes[] = {1, 1, 2, 3, 7, 16, 17, 33, 129, 131, 200};
    return kSizes[Below(11)];
  }
  Image Source(int bits, uint32_t format, int w, int h) {
    Image image = Create(format, w, h, bits);
    FillRandom(image.get(), random_);
    if (image->ptrPalette != nullptr) {
      // Writing 256 entries requires an 8-bit image; the palettes at 1 and 4 bits have only 2 and
      // 16.
      for (uint32_t i = 0; i < 256; ++i) image->ptrPalette[i] = random_() & 0xFFFFFF;
      image->nColorKey = static_cast<uint32_t>(Below(256));
    }
    if (bits == 32 && (format & KRW_IMAGE_ALPHA) && Below(2)) {
      // Runs of opaque and empty pixels exercise the SIMD shortcuts.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Runs are five pixels wide and shift by one run per row. Row 0 has columns 0 to 4
          // opaque, 5 to 9 cleared and 10 to 14 left random; row 1 begins with the cleared run.
          // Since 5 does not divide 4 or 16, runs begin at varying places within a SIMD block.
          int run = (x / 5 + y) % 3;
          if (run == 0) SetPixel32(image.get(), x, y, Pixel32(image.get(), x, y) | 0xFF000000u);
          if (run == 1) SetPixel32(image.get(), x, y, 0);
        }
    }
    return image;
  }

 private:
  std::mt19937 random_;
};

// One random draw into `target`, deterministic for a given generator state.
void DrawRandom(RandomDraws& r, KRW_DRAW_CONTEXT* context, const KRW_IMAGE_VIEW* source, int kind) {
  KRW_DRAW_PARAM param = Param(source, r.Below(60) - 20, r.Below(60) - 20);
  static const uint32_t kTransparencies[] = {0, 0, 1, 128, 255};
  param.nTransparency = kTransparencies[r.Below(5)];
  param.nDepth = static_cast<uint32_t>(r.Below(3000));
  param.rgbColor1 = r.random()() & 0xFFFFFF;
  param.rgbColor2 = r.random()() & 0xFFFFFF;
  param.rgbFilter = r.random()();
  uint32_t flags = 0;
  if (r.Below(2)) flags |= KRW_DRAW_ALPHA;
  if (r.Below(3) == 0) flags |= KRW_DRAW_DEPTH_TEST;
  if (source->nBitsPerPixel == 8 && r.Below(3) == 0) flags |= KRW_DRAW_TONE;
  if (r.Below(5) == 0) flags |= krwDrawFilter(static_cast<uint32_t>(std::vector<int>{0, 2, 8, 9}[r.Below(4)]));
  if (r.Below(5) == 0) flags |= krwDrawBlend(static_cast<uint32_t>(std::vector<int>{0, 1, 2, 3, 4, 5, 8, 9}[r.Below(8)]));
  // param holds pointers to these arrays, so they must live until DrawImage has returned; declared
  // inside a case block, they would be gone before the prepare call.
  float matrix[4];
  KRW_POINTF vertices[5];
  switch (kind) {
    case 0: break;  // untransformed
    case 1: {       // rotated and scaled, nearest or bilinear
      float angle = r.Real(-3.2f, 3.2f), scale_x = r.Real(0.3f, 2.5f), scale_y = r.Real(0.3f, 2.5f);
      matrix[0] = scale_x * std::cos(angle);
      matrix[1] = scale_x * std::sin(angle);
      matrix[2] = -scale_y * std::sin(angle);
      matrix[3] = scale_y * std::cos(angle);
      param.pMatrix = matrix;
      if (r.Below(3)) flags |= KRW_DRAW_SMOOTH;
      if (r.Below(2)) {
        flags |= KRW_DRAW_FIXED_POINT;
        // Positions become 16.16 numbers with a random fraction: pixel 3 with fraction 32768 is
        // 229376, or 3.5.
        param.x = param.x * 65536 + r.Below(65536);
        param.y = param.y * 65536 + r.Below(65536);
      }
      break;
    }
    default: {  // an outline given as vertices
      int n = 3 + r.Below(3);
      float cx = r.Real(-10, 60), cy = r.Real(-10, 60), radius = r.Real(1, 40);
      for (int i = 0; i < n; ++i) {
        // Vertices are at least 6.28 / 5, about 1.26 radians, apart before the shift of at most
        // 0.5, so they keep their order around the circle and the outline stays convex.
        float a = 6.2831853f * i / n + r.Real(0, 0.5f);
        vertices[i] = {cx + radius * std::cos(a), cy + radius * std::sin(a)};
      }
      flags |= KRW_DRAW_VERTICES | KRW_DRAW_SMOOTH;
      param.nVertexCount = n;
      param.pVertices = vertices;
      break;
    }
  }
  param.nFlags = flags;
  // A refused prepare is allowed here and simply leaves the target as it was; the comparison
  // afterwards still applies.
  if (context->PrepareDrawImage(context, &param) == 0) context->DrawImage(context);
}

void DrawRandomShape(RandomDraws& r, KRW_DRAW_CONTEXT* context) {
  static const uint32_t kFlags[] = {0, KRW_SHAPE_ALPHA, KRW_SHAPE_TONE};
  uint32_t flags = kFlags[r.Below(3)], colour = r.random()(), transparency = static_cast<uint32_t>(r.Below(257));
  int result = 0;
  switch (r.Below(4)) {
    case 0: result = context->PrepareLine(context, r.Below(80) - 10, r.Below(80) - 10, r.Below(80) - 10, r.Below(80) - 10,
                                          colour, transparency, flags); break;
    case 1: {
      KRW_RECT rect{r.Below(80) - 10, r.Below(80) - 10, r.Below(80) - 10, r.Below(80) - 10};
      result = context->PrepareFillRect(context, &rect, colour, transparency, flags);
      break;
    }
    case 2: {
      KRW_POINT centre{r.Below(60), r.Below(60)}, radii{r.Below(50) - 10, r.Below(50) - 10};
      result = context->PrepareEllipse(context, &centre, &radii, colour, transparency, flags);
      break;
    }
    default: {
      KRW_POINT points[4];
      for (auto& p : points) p = {r.Below(90) - 15, r.Below(90) - 15};
      // All four points are drawn from the generator even when three are used. They are in no
      // particular order, so a four-point polygon may cross itself.
      result = context->PreparePolygon(context, points, 3 + r.Below(2), colour, transparency, flags);
      break;
    }
  }
  // ASSERT_EQ returns from this helper only, so nothing is drawn after a failed prepare, but the
  // calling test carries on with its comparison.
  ASSERT_EQ(result, 0);
  if (r.Below(2)) context->DrawShape(context);
  else context->DrawShapeOutline(context);
}

TEST(DrawVariants, SseLoopsGivePortableBytes) {
  static const std::pair<int, uint32_t> kTargets[] = {
      {32, KRW_IMAGE_RGB}, {32, KRW_IMAGE_ALPHA | KRW_IMAGE_RGB}, {24, KRW_IMAGE_RGB}, {8, KRW_IMAGE_PALETTE | KRW_IMAGE_RGB}, {16, KRW_IMAGE_RGB}};
  static const std::pair<int, uint32_t> kSources[] = {
      {32, KRW_IMAGE_ALPHA | KRW_IMAGE_RGB}, {32, KRW_IMAGE_RGB}, {24, KRW_IMAGE_RGB}, {16, KRW_IMAGE_RGB},
      {8, KRW_IMAGE_PALETTE | KRW_IMAGE_RGB}, {8, KRW_IMAGE_PALETTE | KRW_IMAGE_COLOR_KEY | KRW_IMAGE_RGB}};
  // The round number is the seed, so the number in a failure message is enough to rebuild that
  // scene.
  for (uint32_t round = 0; round < 1500; ++round) {
    RandomDraws setup(round);
    auto [target_bits, target_format] = kTargets[setup.Below(5)];
    int w = setup.Size(), h = setup.Size();
    KRW_RECT clip{setup.Below(w + 20) - 10, setup.Below(h + 20) - 10, setup.Below(w + 20) - 10, setup.Below(h + 20) - 10};
    if (setup.Below(8) == 0) clip = {w + 5, h + 5, w + 50, h + 50};  // entirely outside: clamped to the last pixel
    bool use_clip = setup.Below(4) != 0, use_depth = setup.Below(3) == 0;
    auto [source_bits, source_format] = kSources[setup.Below(6)];
    Image source = setup.Source(source_bits, source_format, setup.Size(), setup.Size());
    Image original = setup.Source(target_bits, target_format, w, h);
    Image depth_original = use_depth ? setup.Source(32, KRW_IMAGE_DEPTH, w, h) : Image();
    int kind = setup.Below(4);  // 0 untransformed, 1 transformed, 2 vertices, 3 shape

    Image results[2], depths[2];
    const uint32_t variants[2] = {kPortableFlags, kSseFlags};
    for (int v = 0; v < 2; ++v) {
      // The flags must be set before the context is created and stay set through the draw. The
      // context is declared later and so is released first, while these flags are still in force.
      ProcessorFlags processor(variants[v]);
      results[v] = Create(target_format, w, h, target_bits);
      // Only pixel bytes are copied. An 8-bit result keeps the default palette that Create gave
      // it, the same one in both variants, and not the random palette of the original.
      CopyPixels(results[v].get(), original.get());
      if (use_depth) {
        depths[v] = Create(KRW_IMAGE_DEPTH, w, h, 32);
        CopyPixels(depths[v].get(), depth_original.get());
      }
      Context context = CreateContext();
      ASSERT_EQ(context->SetTarget(context.get(), results[v].get(), use_clip ? &clip : nullptr, depths[v].get()), 0);
      // The generator starts afresh from the same seed for each variant, so both make identical
      // draws. Sharing one generator across the two passes would compare different scenes.
      RandomDraws draw(round * 7919 + 1);
      if (kind == 3) DrawRandomShape(draw, context.get());
      else DrawRandom(draw, context.get(), source.get(), kind);
    }
    std::string what = "round " + std::to_string(round) + " kind " + std::to_string(kind) + " target " +
                       std::to_string(target_bits) + " source " + std::to_string(source_bits) + " size " +
                       std::to_string(w) + "x" + std::to_string(h);
    ASSERT_TRUE(SameBytes(results[0].get(), results[1].get())) << what;
    if (use_depth) {
      ASSERT_TRUE(SameBytes(depths[0].get(), depths[1].get())) << what;
    }
    KRW_RECT whole{0, 0, w - 1, h - 1};
    // Checking the first result is enough, since the second has just been shown to hold the same
    // bytes.
    ExpectOnlyClipChanged(original.get(), results[0].get(), use_clip ? clip : whole, what);
    if (use_depth) ExpectOnlyClipChanged(depth_original.get(), depths[0].get(), use_clip ? clip : whole, what + " depth");
  }
}

}  // namespace
