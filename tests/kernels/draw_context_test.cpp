/*
 * Drives the draw context through its function pointers and checks status codes and the pixels
 * that end up in a small 32-bit target. The usual path is to create a context, set a target,
 * prepare an image or shape and then draw it. Most checks clear the target to 0 and count the
 * pixels that changed, which pins down the exact coverage of an outline. Extreme input such as
 * NaN, singular matrices or coordinates at the ends of the integer range must leave the target
 * untouched or filled up to the clip, with status 0. The last test covers cloning of image
 * buffers.
 */
#include "kernels/draw_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_images.h"

namespace {

using namespace kernels_test;

// With value 0 on a cleared target this is the number of pixels drawn. It compares the full 32
// bits, so a drawn pixel that comes out as 0 would not count.
int CountPixelsNot(const KRW_IMAGE_INFO* image, uint32_t value) {
  int count = 0;
  for (int32_t y = 0; y < image->nHeight; ++y)
    for (int32_t x = 0; x < image->nWidth; ++x) count += Pixel32(image, x, y) != value;
  return count;
}

TEST(DrawContext, TargetsClipsFlagsAndOrigin) {
  Context context = CreateContext();
  ASSERT_NE(context, nullptr);
  Image target = Create(KRW_IMAGE_RGB, 20, 10, 32), depth = Create(KRW_IMAGE_RGB, 20, 10, 32);
  Image wrong_depth = Create(KRW_IMAGE_RGB, 19, 10, 32);
  EXPECT_EQ(context->DrawImage(context.get()), -1);  // nothing prepared yet
  EXPECT_EQ(context->DrawShape(context.get()), 1);
  EXPECT_EQ(context->SetTarget(context.get(), nullptr, nullptr, nullptr), 1);
  // A depth image has to match the target in size; one column less is enough for refusal. The
  // target itself is required, as the line before shows.
  EXPECT_EQ(context->SetTarget(context.get(), target.get(), nullptr, wrong_depth.get()), 1);

  // The edges are sorted first and then cut to 20 × 10: x 15 and -3 become 0 to 15, y 12 and 4
  // become 4 to 9. The bottom is 9, not 10, because right and bottom are inclusive.
  KRW_RECT clip{15, 12, -3, 4};  // out of order and beyond the image
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), &clip, depth.get()), 0);
  KRW_DRAW_TARGET out{};
  context->GetTarget(context.get(), &out);
  EXPECT_EQ(out.pImage, target.get());
  EXPECT_EQ(out.pDepth, depth.get());
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.top, 4);
  EXPECT_EQ(out.right, 15);
  EXPECT_EQ(out.bottom, 9);

  // Only the bits in 0x30 are stored, and the return value shows what was kept.
  EXPECT_EQ(context->SetFlags(context.get(), 0xFFFF), 0x30u);
  EXPECT_EQ(context->GetFlags(context.get()), 0x30u);
  KRW_POINT origin{3, -2}, read{};
  context->SetOrigin(context.get(), &origin);
  context->GetOrigin(context.get(), &read);
  EXPECT_EQ(read.x, 3);
  EXPECT_EQ(read.y, -2);
}

TEST(DrawContext, PrepareResultsAndDrawingNothing) {
  Context context = CreateContext();
  Image target = Create(KRW_IMAGE_RGB, 16, 16, 32), source = Create(KRW_IMAGE_RGB, 4, 4, 32);
  krwFillImageBuffer(source.get(), 0xFF112233);
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), nullptr, nullptr), 0);
  KRW_DRAW_PARAM param = Param(source.get(), 2, 2);
  // Transparency of 256 or more hides the image completely but is not an error: preparing and
  // drawing both return 0.
  param.nTransparency = 256;
  EXPECT_EQ(Draw(context.get(), param), 0);  // prepares, draws nothing
  // A prepared draw that has nothing to show returns 0, unlike the -1 of a context with nothing
  // prepared.
  EXPECT_EQ(context->DrawImage(context.get()), 0);
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);
  // The largest unsigned value must count as far above 256. Read as a signed -1 it would look like
  // less than 0.
  param.nTransparency = 0xFFFFFFFF;
  EXPECT_EQ(Draw(context.get(), param), 0);
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);

  KRW_DRAW_PARAM vertices = Param(source.get(), 0, 0, KRW_DRAW_VERTICES);
  // An outline needs at least three points and a non-null array. Each condition is broken on its
  // own, and both give 3, distinct from the 1 for a missing source.
  KRW_POINTF two[2] = {{0, 0}, {5, 5}};
  vertices.nVertexCount = 2;
  vertices.pVertices = two;
  EXPECT_EQ(context->PrepareDrawImage(context.get(), &vertices), 3);
  vertices.nVertexCount = 3;
  vertices.pVertices = nullptr;
  EXPECT_EQ(context->PrepareDrawImage(context.get(), &vertices), 3);
  KRW_DRAW_PARAM missing = Param(nullptr);
  EXPECT_EQ(context->PrepareDrawImage(context.get(), &missing), 1);
  // Tone needs an 8-bit source.
  EXPECT_EQ(context->PrepareDrawImage(context.get(), &(param = Param(source.get(), 0, 0, KRW_DRAW_TONE))), 1);
  // Blend operations without a routine, and numbers beyond the table.
  param = Param(source.get(), 0, 0, krwDrawBlend(6));
  EXPECT_EQ(context->PrepareDrawImage(context.get(), &param), 1);
  param = Param(source.get(), 0, 0, 0x7Fu << 24);
  EXPECT_EQ(context->PrepareDrawImage(context.get(), &param), 1);

  // A source rectangle outside the source draws nothing.
  KRW_RECT outside{10, 10, 20, 20};
  param = Param(source.get(), 0, 0);
  param.pRect = &outside;
  EXPECT_EQ(Draw(context.get(), param), 0);
  // The same outside rectangle is sent down the transformed path, which has to reject it
  // separately.
  param.nFlags = KRW_DRAW_TRANSFORM;
  EXPECT_EQ(Draw(context.get(), param), 0);
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);
}

TEST(DrawContext, IdentityThresholdAndSubPixelPositions) {
  Context context = CreateContext();
  Image target = Create(KRW_IMAGE_RGB, 32, 32, 32), source = Create(KRW_IMAGE_RGB, 6, 5, 32);
  krwFillImageBuffer(source.get(), 0xFF445566);
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), nullptr, nullptr), 0);
  // Untransformed, all 30 pixels are drawn; the transformed path draws the
  // outline one pixel shorter each way: columns 10..14 of rows 11..14.
  struct Case {
    // The last matrix element decides the path: 1.00001 is still close enough to 1 to count as
    // identity, 1.0001 is not. The 6 × 5 source then covers 30 or 5 × 4 = 20 pixels, so the count
    // tells which path ran.
    float m3;
    int drawn;
  } cases[] = {{1.00001f, 30}, {1.0001f, 5 * 4}};
  for (const Case& c : cases) {
    krwFillImageBuffer(target.get(), 0);
    float matrix[4] = {1, 0, 0, c.m3};
    KRW_DRAW_PARAM param = Param(source.get(), 10, 10);
    param.pMatrix = matrix;
    ASSERT_EQ(Draw(context.get(), param), 0);
    EXPECT_EQ(CountPixelsNot(target.get(), 0), c.drawn) << c.m3;
  }
  // 10.5 in 16.16 rounds to 11 without smoothing...
  krwFillImageBuffer(target.get(), 0);
  // 10 << 16 | 0x8000 is 10 plus one half. Rounded up to 11, the 6 pixel wide image covers columns
  // 11 to 16, and the checks on 10 and 17 show that it was moved and not widened.
  KRW_DRAW_PARAM param = Param(source.get(), 10 << 16 | 0x8000, 3 << 16, KRW_DRAW_FIXED_POINT);
  ASSERT_EQ(Draw(context.get(), param), 0);
  EXPECT_EQ(Pixel32(target.get(), 10, 3), 0u);
  EXPECT_EQ(Pixel32(target.get(), 11, 3), 0xFF445566u);
  EXPECT_EQ(Pixel32(target.get(), 16, 3), 0xFF445566u);
  EXPECT_EQ(Pixel32(target.get(), 17, 3), 0u);
  // ...and takes the transformed path with smoothing: the outline runs from
  // x 10.5 to 15.5, so columns 10..15 (the right crossing's fraction is
  // 0x8000), rows 4..7.
  krwFillImageBuffer(target.get(), 0);
  param.nFlags |= KRW_DRAW_SMOOTH;
  ASSERT_EQ(Draw(context.get(), param), 0);
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 6 * 4);
  EXPECT_NE(Pixel32(target.get(), 15, 7), 0u);
  // The context's no-smooth flag keeps it on the integer path.
  context->SetFlags(context.get(), KRW_DRAW_NO_SMOOTH);
  krwFillImageBuffer(target.get(), 0);
  ASSERT_EQ(Draw(context.get(), param), 0);
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 30);
}

TEST(DrawContext, DegenerateTransformsAndCoordinates) {
  Context context = CreateContext();
  Image target = Create(KRW_IMAGE_RGB, 24, 24, 32), source = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 8, 8, 32);
  krwFillImageBuffer(source.get(), 0x80404040);
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), nullptr, nullptr), 0);
  float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The matrix must be invertible for sampling. The determinants are 1 × 4 - 2 × 2 = 0 for the
  // singular case, 0.000001 below the limit of about 0.0000153, and 0.000016 just above it.
  struct Case {
    const char* name;
    float m[4];
    int32_t x, y;
    bool may_draw;
  } cases[] = {
      {"singular", {1, 2, 2, 4}, 4, 4, false},
      {"det below 2^-16", {0.001f, 0, 0, 0.001f}, 4, 4, false},
      {"det just above 2^-16", {0.0040f, 0, 0, 0.0040f}, 4, 4, true},
      {"nan", {nan, 0, 0, 1}, 4, 4, false},
      {"infinite", {inf, 0, 0, 1}, 4, 4, false},
      {"huge scale", {1e6f, 0, 0, 1e6f}, 4, 4, true},
      {"position far beyond 16.16", {0.7f, 0.7f, -0.7f, 0.7f}, 2000000000, -2000000000, false},
      {"position just outside", {0.7f, 0.7f, -0.7f, 0.7f}, -40000, 40000, false},
  };
  for (const Case& c : cases) {
    krwFillImageBuffer(target.get(), 0);
    KRW_DRAW_PARAM param = Param(source.get(), c.x, c.y, KRW_DRAW_SMOOTH);
    param.pMatrix = c.m;
    ASSERT_EQ(Draw(context.get(), param), 0) << c.name;
    // may_draw only lifts the check: for those cases status 0 is required, but the number of
    // pixels is left open.
    if (!c.may_draw) {
      EXPECT_EQ(CountPixelsNot(target.get(), 0), 0) << c.name;
    }
  }
  // Vertex outlines with NaN or enormous coordinates.
  KRW_POINTF broken[4] = {{0, 0}, {nan, 0}, {10, 10}, {0, 10}};
  KRW_POINTF far[4] = {{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}};
  KRW_DRAW_PARAM param = Param(source.get(), 0, 0, KRW_DRAW_VERTICES);
  param.nVertexCount = 4;
  param.pVertices = broken;
  krwFillImageBuffer(target.get(), 0);
  EXPECT_EQ(Draw(context.get(), param), 0);
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);
  param.pVertices = far;
  EXPECT_EQ(Draw(context.get(), param), 0);
  // The outline extends far past the target on all sides, so every pixel of the 24 × 24 clip must
  // be written.
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 24 * 24);  // the whole clip, sampling clamped
  // Untransformed positions at the ends of the integer range.
  for (int32_t x : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    krwFillImageBuffer(target.get(), 0);
    // At the upper end, adding the 8 pixel size to the position would exceed int32_t. The expected
    // result is an empty draw, not an image wrapped round to the other side.
    param = Param(source.get(), x, x);
    EXPECT_EQ(Draw(context.get(), param), 0);
    EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);
  }
}

TEST(DrawContext, ZeroSizeSourcesDrawNothing) {
  Context context = CreateContext();
  Image target = Create(KRW_IMAGE_RGB, 8, 8, 32), source = Create(KRW_IMAGE_RGB, 4, 4, 32);
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), nullptr, nullptr), 0);
  // The view borrows the source's pixels, which stay valid, so just the zero or negative size can
  // stop the drawing. nInfoSize is set to the size of a view because the copy holds no more than
  // that.
  KRW_IMAGE_VIEW empty = *source;
  empty.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  for (auto size : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, -3}}) {
    empty.nWidth = size.first;
    empty.nHeight = size.second;
    EXPECT_EQ(Draw(context.get(), Param(&empty, 1, 1)), 0);
    // The transformed path runs with and without smoothing, since a size of 0 must stop it in both
    // variants.
    EXPECT_EQ(Draw(context.get(), Param(&empty, 1, 1, KRW_DRAW_TRANSFORM)), 0);
    EXPECT_EQ(Draw(context.get(), Param(&empty, 1, 1, KRW_DRAW_TRANSFORM | KRW_DRAW_SMOOTH)), 0);
  }
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);
}

TEST(DrawContextShapes, DegenerateShapes) {
  Context context = CreateContext();
  Image target = Create(KRW_IMAGE_RGB, 16, 16, 32);
  ASSERT_EQ(context->SetTarget(context.get(), target.get(), nullptr, nullptr), 0);
  KRW_POINT centre{8, 8};
  // A radius of r spans 2r + 1 pixels, centre included: radii 3 and 0 give a line of 7, and 0 and
  // 2 a column of 5. The huge radii fill all 16 × 16 pixels.
  struct Case {
    KRW_POINT radii;
    int pixels;
  } cases[] = {{{0, 0}, 1}, {{3, 0}, 7}, {{0, 2}, 5}, {{-3, -2}, 0}, {{1000000000, 1000000000}, 256}};
  // {-3, -2}: the signs are ignored; worked out below from the half widths.
  for (const Case& c : cases) {
    krwFillImageBuffer(target.get(), 0);
    ASSERT_EQ(context->PrepareEllipse(context.get(), &centre, &c.radii, 0xFFFFFFFF, 0, 0), 0);
    EXPECT_EQ(context->DrawShape(context.get()), 0);
    // A count of 0 marks a case whose coverage is not checked in this loop.
    if (c.pixels != 0) {
      EXPECT_EQ(CountPixelsNot(target.get(), 0), c.pixels) << c.radii.x << "," << c.radii.y;
    }
  }
  // rx 3, ry 2: half widths round(sqrt(4 − 1.5²) × 1.5) = 2 at ±2 rows... d = 1.5 → sqrt(1.75) × 1.5 = 1.98 → 2;
  // d = 0.5 → sqrt(3.75) × 1.5 = 2.9 → 3; centre 3: rows of 5, 7, 7, 7, 5.
  krwFillImageBuffer(target.get(), 0);
  KRW_POINT negative{-3, -2};
  context->PrepareEllipse(context.get(), &centre, &negative, 0xFFFFFFFF, 0, 0);
  context->DrawShape(context.get());
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 5 + 7 + 7 + 7 + 5);

  KRW_POINT two[2] = {{0, 0}, {5, 5}};
  // Two points enclose no area, yet preparing and drawing them both return 0, unlike an image
  // outline with two vertices.
  EXPECT_EQ(context->PreparePolygon(context.get(), two, 2, 0xFF, 0, 0), 0);
  EXPECT_EQ(context->DrawShape(context.get()), 0);
  // The horizontal distance between the first two points is 2^32 - 1, which doesn't fit in
  // int32_t, so edge arithmetic in 32 bits would overflow. The triangle contains the whole target.
  KRW_POINT far[3] = {{std::numeric_limits<int32_t>::min(), 0}, {std::numeric_limits<int32_t>::max(), 0},
                      {0, std::numeric_limits<int32_t>::max()}};
  krwFillImageBuffer(target.get(), 0);
  EXPECT_EQ(context->PreparePolygon(context.get(), far, 3, 0xFFFFFFFF, 0, 0), 0);
  context->DrawShape(context.get());
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 16 * 16);
  krwFillImageBuffer(target.get(), 0);
  // From x = -2^31 at y = -5 to 2^31 - 1 at y = 30: the line crosses the
  // image between rows 12 (x about -61 million) and 13 (about +61 million),
  // so row 13 runs across the whole clip and nothing else is inside.
  EXPECT_EQ(context->PrepareLine(context.get(), std::numeric_limits<int32_t>::min(), -5,
                                 std::numeric_limits<int32_t>::max(), 30, 0xFFFFFFFF, 0, 0), 0);
  context->DrawShape(context.get());
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 16);
  EXPECT_NE(Pixel32(target.get(), 0, 13), 0u);
  KRW_RECT rect{2, 2, 5, 5};
  EXPECT_EQ(context->PrepareFillRect(context.get(), &rect, 0xFFFFFFFF, 256, 0), 0);  // transparency 256
  // Preparing writes no pixels, so the target can be cleared between the two steps and the count
  // shows only what DrawShape did.
  krwFillImageBuffer(target.get(), 0);
  context->DrawShape(context.get());
  EXPECT_EQ(CountPixelsNot(target.get(), 0), 0);
}

TEST(CloneImageBuffer, CopiesPixelsPaletteAndOrientation) {
  Image source = Create(KRW_IMAGE_PALETTE | KRW_IMAGE_COLOR_KEY | KRW_IMAGE_RGB, 5, 3, 8);
  source->nColorKey = 4;
  source->ptrPalette[4] = 0x123456;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) Row(source.get(), y)[x] = static_cast<uint8_t>(x + y);
  krwFlipImageBuffer(source.get());  // row y now holds x + 2 - y
  Image copy(krwCloneImageBuffer(source.get(), 0));
  ASSERT_NE(copy, nullptr);
  // A flipped image has a negative line stride. The copy must keep that direction, and its rows
  // must still read top to bottom like the source's.
  EXPECT_LT(copy->nLineBytes, 0);
  EXPECT_EQ(copy->ptrPalette[4], 0x123456u);
  EXPECT_EQ(copy->nColorKey, 4u);
  // After the flip, row 0 is the former row 2, so its pixels are x + 2.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Row(copy.get(), y)[x], x + 2 - y) << x << "," << y;  // key pixels too

  // At 1 and 4 bits several pixels share a byte, and a width of 9 ends in the middle of one.
  // Comparing pixel by pixel leaves the padding at the row end out of it.
  for (int32_t bits : {1, 4, 16, 24, 32}) {
    Image s = Create(KRW_IMAGE_ALPHA | KRW_IMAGE_RGB, 9, 4, bits);
    // Seeding with the depth gives each format its own pixels, the same on every run.
    std::mt19937 random(bits);
    FillRandom(s.get(), random);
    Image c(krwCloneImageBuffer(s.get(), 0));
    ASSERT_NE(c, nullptr);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 9; ++x)
        ASSERT_EQ(krwGetImagePixel(c.get(), x, y), krwGetImagePixel(s.get(), x, y)) << bits << " bits " << x << "," << y;
  }
}

}  // namespace
