/*
 * Checks the image buffer calls against worked numbers: the layout of a new record, its reference
 * count, flips, pixel access, fills, clipped views, blits and the affine helpers. Records mostly
 * come from Create, which releases them by itself; the raw create and release calls appear where
 * counting or refusal is the subject. Status results are 0 for done and 1 for refused or failed.
 * RecordingTarget stands where a device would, so a blit can be read back as plain values.
 */
#include "kernels/image_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/processor.h"
#include "test_images.h"

namespace {

using namespace kernels_test;

// Widths and heights below 1 are raised to 1, and a row is rounded up to a multiple of 16 bytes:
// 33 pixels of 4 bits need 17 bytes and get 32. Each mask is the largest 2^k - 1 not above the
// size, so 3 gives 3, 5 gives 3 and 640 gives 511.
TEST(ImageBufferCreate, LayoutFollowsSizeAndDepth) {
  struct Case {
    int32_t w, h, bits;
    int32_t width, height, stride;
    uint32_t palette_count, width_mask, height_mask;
  } cases[] = {
      {0, 0, 32, 1, 1, 16, 0, 1, 1},      // 0 × 0 becomes 1 × 1
      {-5, 2, 8, 1, 2, 16, 256, 1, 1},
      {3, 1, 8, 3, 1, 16, 256, 3, 1},     // 3 wide, 8 bits: 16-byte rows, room for 2
      {3, 7, 1, 3, 7, 16, 2, 3, 7},
      {33, 4, 4, 33, 4, 32, 16, 31, 3},
      {129, 2, 1, 129, 2, 32, 2, 127, 1},
      {5, 3, 24, 5, 3, 16, 0, 3, 3},      // 15 bytes rounded up to 16
      {6, 3, 24, 6, 3, 32, 0, 3, 3},
      {640, 480, 32, 640, 480, 2560, 0, 511, 255},
      {100, 10, 16, 100, 10, 208, 0, 63, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits);
    Image image = Create(KRW_IMAGE_RGB, c.w, c.h, c.bits);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->nInfoSize, 72u);
    EXPECT_EQ(image->nWidth, c.width);
    EXPECT_EQ(image->nHeight, c.height);
    EXPECT_EQ(image->nLineBytes, c.stride);
    EXPECT_EQ(image->nImageBytes, (c.height + 1) * c.stride);
    EXPECT_EQ(image->nPaletteCount, c.palette_count);
    EXPECT_EQ(image->ptrPalette != nullptr, c.palette_count != 0);
    EXPECT_EQ(image->nWidthMask, c.width_mask);
    EXPECT_EQ(image->nHeightMask, c.height_mask);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.get()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->ptrPixels) % 16, 0u);
    for (uint32_t i = 0; i < c.palette_count; ++i) ASSERT_EQ(image->ptrPalette[i], i * 0x010101u);
    for (int32_t y = 0; y < c.height; ++y) ASSERT_EQ(image->ptrLines[y], image->ptrPixels + y * c.stride);
    // Every pixel of every row and the spare row are zero and writable.
    for (int32_t i = 0; i < image->nImageBytes; ++i) ASSERT_EQ(image->ptrPixels[i], 0) << i;
    std::memset(image->ptrPixels, 0xA5, image->nImageBytes);
  }
}

// 65536 × 32768 is exactly 2^31 pixels, one more than a signed 32-bit count can hold. If such a
// product were allowed to wrap, a small block would stand behind a large width and height.
TEST(ImageBufferCreate, RefusesSizesWhoseBytesOverflow) {
  struct Case {
    int32_t w, h, bits;
  } cases[] = {
      {std::numeric_limits<int32_t>::max(), 1, 32},  // row size beyond 32 bits
      {100000, 100000, 32},                          // pixel area beyond 2^31
      {65536, 32768, 32},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 1},
      {16, 16, 7},  // no such depth
  };
  for (const Case& c : cases) EXPECT_EQ(krwCreateImageBuffer(1, c.w, c.h, c.bits, 0), nullptr) << c.w << " " << c.h;
}

TEST(ImageBufferCreate, DibSectionKeepsTheSpareRowBelowRowZero) {
  Image image = Create(KRW_IMAGE_RGB, 5, 4, 32, KRW_CREATE_DIB_SECTION);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->nCreateFlags & 1, 1u);
  EXPECT_NE(image->hBitmap, nullptr);
  EXPECT_EQ(krwGetImageBufferDC(image.get()), nullptr);  // no device backend yet
  // The spare row is the first memory row: just below row 0, inside the
  // pixel block (a write there is in bounds under the address sanitizer).
  uint8_t* spare = image->ptrPixels - image->nLineBytes;
  std::memset(spare, 1, image->nLineBytes);
  std::memset(image->ptrPixels, 2, static_cast<size_t>(image->nLineBytes) * image->nHeight);
  // The stride is 32 here (20 bytes rounded up). The flip moves ptrPixels up by 3 rows and negates
  // the stride, so row 4 lies at 96 - 128 = -32 from the old row 0.
  EXPECT_EQ(krwFlipImageBuffer(image.get()), 0);
  // Flipped, the spare row is row nHeight.
  EXPECT_EQ(image->ptrPixels + image->nHeight * image->nLineBytes, spare);
}

// A new record holds one reference, so add, release, release takes the count through 2, 1 and 0.
// The last release frees the record, and nothing may touch it afterwards.
TEST(ImageBufferReferences, CountAndInvalidRecords) {
  KRW_IMAGE_INFO* record = krwCreateImageBuffer(1, 8, 8, 32, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(krwAddRefImageBuffer(record), 0);
  EXPECT_EQ(krwReleaseImageBuffer(record), 0);
  // Still held once: the record stays usable (a premature free shows under
  // the address sanitizer here).
  record->ptrPixels[0] = 7;
  EXPECT_EQ(record->nWidth, 8);
  EXPECT_EQ(krwReleaseImageBuffer(record), 0);

  EXPECT_EQ(krwAddRefImageBuffer(nullptr), 1);
  EXPECT_EQ(krwReleaseImageBuffer(nullptr), 1);
  alignas(16) unsigned char bytes[sizeof(KRW_IMAGE_INFO) + 16] = {};
  auto* misaligned = reinterpret_cast<KRW_IMAGE_INFO*>(bytes + 4);
  EXPECT_EQ(krwReleaseImageBuffer(misaligned), 1);
  // The size field marks this object as a view. It lives on the stack and has no count to change,
  // so adding, releasing and filling must all refuse it.
  KRW_IMAGE_INFO view{};
  view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  EXPECT_EQ(krwAddRefImageBuffer(&view), 1);
  EXPECT_EQ(krwReleaseImageBuffer(&view), 1);
  EXPECT_EQ(krwFillImageBuffer(&view, 0), 1);
}

// A flip rewrites the record and leaves the pixel bytes where they are. With 4 rows of 16 bytes,
// row 0 moves to offset 48, the stride becomes -16 and nImageBytes follows its sign: 5 × -16 =
// -80. Code that needs a byte count must take the absolute value. A second flip restores the
// record.
TEST(ImageBufferFlip, MovesRowsAndRebuildsTheLineTable) {
  Image image = Create(KRW_IMAGE_RGB, 2, 4, 32);
  uint8_t* row0 = image->ptrPixels;
  krwSetImagePixel(image.get(), 1, 0, 0x11223344);
  EXPECT_EQ(krwFlipImageBuffer(image.get()), 0);
  EXPECT_EQ(image->ptrPixels, row0 + 3 * 16);
  EXPECT_EQ(image->ptrLines[0], image->ptrPixels);
  EXPECT_EQ(image->ptrLines[3], row0);
  EXPECT_EQ(image->nLineBytes, -16);
  EXPECT_EQ(image->nImageBytes, -80);
  EXPECT_EQ(krwGetImagePixel(image.get(), 1, 3), 0x11223344u);
  EXPECT_EQ(krwFlipImageBuffer(image.get()), 0);
  EXPECT_EQ(image->ptrPixels, row0);
  EXPECT_EQ(image->nLineBytes, 16);
  EXPECT_EQ(krwGetImagePixel(image.get(), 1, 0), 0x11223344u);
  EXPECT_EQ(krwFlipImageBuffer(nullptr), 1);
}

TEST(ImageBufferPixels, GetAndSetEveryDepth) {
  struct Case {
    int32_t bits;
    uint32_t value, stored;
  } cases[] = {{1, 3, 1}, {4, 0x1C, 0xC}, {8, 0x1AB, 0xAB}, {16, 0x12345, 0x2345}, {24, 0xFF123456, 0x123456},
               {32, 0xFEDCBA98, 0xFEDCBA98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Image image = Create(KRW_IMAGE_RGB, 9, 3, c.bits);
    // Row 1 starts as all ones, so a write to column 4 that clears too many bits shows in columns
    // 3 and 5. At 1 bit all three columns lie in the same byte.
    for (int32_t x = 0; x < 9; ++x) krwSetImagePixel(image.get(), x, 1, 0xFFFFFFFF);
    EXPECT_EQ(krwSetImagePixel(image.get(), 4, 1, c.value), 0);
    EXPECT_EQ(krwGetImagePixel(image.get(), 4, 1), c.stored);
    // Neighbours sharing a byte keep their bits.
    uint32_t full = c.bits == 32 ? 0xFFFFFFFF : (1u << c.bits) - 1;
    EXPECT_EQ(krwGetImagePixel(image.get(), 3, 1), full);
    EXPECT_EQ(krwGetImagePixel(image.get(), 5, 1), full);
    EXPECT_EQ(krwGetImagePixel(image.get(), 4, 0), 0u);
    // Outside, compared unsigned.
    EXPECT_EQ(krwGetImagePixel(image.get(), -1, 1), 0u);
    EXPECT_EQ(krwGetImagePixel(image.get(), 9, 1), 0u);
    EXPECT_EQ(krwGetImagePixel(image.get(), 0, 3), 0u);
    // A read outside gives 0, which a caller can't tell from a stored 0; the setter does report
    // it, with 1.
    EXPECT_EQ(krwSetImagePixel(image.get(), -1, 0, 1), 1);
    EXPECT_EQ(krwSetImagePixel(image.get(), 0, -1, 1), 1);
  }
  // 4 bits: the even column is the high nibble.
  Image nibbles = Create(KRW_IMAGE_RGB, 4, 1, 4);
  nibbles->ptrPixels[0] = 0xA5;
  EXPECT_EQ(krwGetImagePixel(nibbles.get(), 0, 0), 0xAu);
  EXPECT_EQ(krwGetImagePixel(nibbles.get(), 1, 0), 0x5u);
  Image bits = Create(KRW_IMAGE_RGB, 16, 1, 1);
  bits->ptrPixels[1] = 0x80;
  EXPECT_EQ(krwGetImagePixel(bits.get(), 8, 0), 1u);
  EXPECT_EQ(krwGetImagePixel(bits.get(), 9, 0), 0u);
}

TEST(ImageBufferFill, EveryDepthPortableAndStreamingAlike) {
  for (int32_t bits : {8, 16, 24, 32}) {
    for (int32_t width : {1, 5, 16, 17, 63}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
      Image plain = Create(KRW_IMAGE_RGB, width, 3, bits), streamed = Create(KRW_IMAGE_RGB, width, 3, bits);
      {
        ProcessorFlags flags(kPortableFlags);
        EXPECT_EQ(krwFillImageBuffer(plain.get(), 0x80C1D2E3), 0);
      }
      {
        ProcessorFlags flags(kSseFlags);
        EXPECT_EQ(krwFillImageBuffer(streamed.get(), 0x80C1D2E3), 0);
      }
      size_t rows = static_cast<size_t>(plain->nLineBytes) * 3;
      EXPECT_EQ(std::memcmp(plain->ptrPixels, streamed->ptrPixels, rows), 0);
      // The fill value is cut to the depth, 0xE3 at 8 bits and 0xD2E3 at 16. Depth 32 is handled
      // apart because shifting a 32-bit value by 32 is undefined.
      uint32_t expected = bits == 32 ? 0x80C1D2E3 : 0x80C1D2E3 & ((1u << bits) - 1);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < width; ++x) ASSERT_EQ(krwGetImagePixel(plain.get(), x, y), expected);
      // The spare row is never written.
      for (int32_t i = 0; i < plain->nLineBytes; ++i) ASSERT_EQ(plain->ptrPixels[rows + i], 0);
    }
  }
  Image one_bit = Create(KRW_IMAGE_RGB, 8, 8, 1);
  EXPECT_EQ(krwFillImageBuffer(one_bit.get(), 1), 1);
}

// A view points into the image's own pixels, so it must not be used after the image is released.
// For {2, 1, 3, 2} the stride is 32 and the first pixel lies 32 + 2 × 3 = 38 bytes in.
TEST(ImageBufferViews, RectViewClipsToTheSource) {
  Image image = Create(KRW_IMAGE_RGB, 10, 6, 24);
  image->nColorKey = 9;
  struct Case {
    KRW_IMAGE_RECT rect;
    int result;
    int32_t x, y, width, height;
  } cases[] = {
      {{2, 1, 3, 2}, 0, 2, 1, 3, 2},
      {{-2, -1, 5, 4}, 0, 0, 0, 3, 3},     // negative x, y shorten the size
      {{8, 4, 10, 10}, 0, 8, 4, 2, 2},     // right and bottom clipped
      {{-5, 0, 5, 3}, 1, 0, 0, 0, 0},      // nothing left
      {{10, 0, 1, 1}, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    KRW_IMAGE_VIEW view{};
    view.nWidth = -77;
    EXPECT_EQ(krwGetImageRectView(&view, image.get(), &c.rect), c.result);
    if (c.result != 0) {
      EXPECT_EQ(view.nWidth, -77);  // not filled
      continue;
    }
    EXPECT_EQ(view.nInfoSize, 48u);
    EXPECT_EQ(view.ptrPixels, image->ptrPixels + c.y * image->nLineBytes + c.x * 3);
    EXPECT_EQ(view.nWidth, c.width);
    EXPECT_EQ(view.nHeight, c.height);
    EXPECT_EQ(view.nLineBytes, image->nLineBytes);
    EXPECT_EQ(view.nImageBytes, c.height * image->nLineBytes);
    EXPECT_EQ(view.nColorKey, 9u);
  }
  KRW_IMAGE_VIEW view{};
  KRW_IMAGE_RECT rect{0, 0, 1, 1};
  EXPECT_EQ(krwGetImageRectView(&view, nullptr, &rect), 1);
}

// Clip and source rectangles include their right and bottom edges, while the result is a corner
// with a size. An 8 × 6 image at (7, 18) loses 3 columns and 2 rows before the clip begins at (10,
// 20), so the result starts at (3, 2) with 5 × 4 left. The source rectangle {2, 1, 4, 9} is also
// cut to the 6 rows of the image, leaving rows 1 to 5.
TEST(ImageBufferViews, ClipDrawRectCutsAtTheClip) {
  KRW_RECT clip{10, 20, 29, 39};  // 20 × 20
  KRW_SIZE size{8, 6};
  struct Case {
    const char* name;
    bool has_rect;
    KRW_RECT src;
    KRW_POINT dest;
    bool visible;
    KRW_IMAGE_RECT out;
  } cases[] = {
      {"inside", false, {}, {12, 22}, true, {0, 0, 8, 6}},
      {"cut left and top", false, {}, {7, 18}, true, {3, 2, 5, 4}},
      {"cut right and bottom", false, {}, {25, 37}, true, {0, 0, 5, 3}},
      {"source rect", true, {2, 1, 4, 9}, {10, 20}, true, {2, 1, 3, 5}},
      {"negative source corner", true, {-3, -3, 1, 1}, {10, 20}, true, {0, 0, 2, 2}},
      {"left of the clip", false, {}, {0, 20}, false, {}},
      {"below the clip", false, {}, {10, 40}, false, {}},
      {"empty source", true, {5, 0, 4, 3}, {10, 20}, false, {}},
  };
  for (const Case& c : cases) {
    KRW_IMAGE_RECT out{};
    KRW_IMAGE_RECT* result = krwClipDrawRect(&out, &clip, c.has_rect ? &c.src : nullptr, &c.dest, &size);
    ASSERT_EQ(result != nullptr, c.visible) << c.name;
    if (!c.visible) continue;
    EXPECT_EQ(out.x, c.out.x) << c.name;
    EXPECT_EQ(out.y, c.out.y) << c.name;
    EXPECT_EQ(out.width, c.out.width) << c.name;
    EXPECT_EQ(out.height, c.out.height) << c.name;
  }
  KRW_IMAGE_RECT out{};
  EXPECT_EQ(krwClipDrawRect(&out, &clip, nullptr, nullptr, nullptr), nullptr);
}

class RecordingTarget : public kernels::BlitTarget {
 public:
  int32_t StretchBits(const kernels::BlitBits& b, int32_t x, int32_t y, int32_t w, int32_t h) override {
    calls.push_back({b, x, y, w, h});
    return fail ? 1 : 0;
  }
  struct Call {
    kernels::BlitBits bits;
    int32_t x, y, w, h;
  };
  std::vector<Call> calls;
  bool fail = false;
};

TEST(ImageBufferBlit, PassesBottomUpBitsAndTheSourceRectangle) {
  Image image = Create(KRW_IMAGE_RGB, 10, 8, 8);
  RecordingTarget target;
  KRW_RECT rect{2, 1, 5, 3};
  EXPECT_EQ(krwBlitImageBuffer(&target, image.get(), 7, 9, nullptr, &rect), 0);
  ASSERT_EQ(target.calls.size(), 1u);
  // This reference points into the vector, and a further blit may reallocate it, so later checks
  // have to index calls again.
  const auto& call = target.calls[0];
  EXPECT_EQ(call.bits.bits, image->ptrPixels);
  EXPECT_EQ(call.bits.width, 16);  // |stride| × 8 / bits
  EXPECT_EQ(call.bits.height, 8);
  EXPECT_EQ(call.bits.image_bytes, 128);
  EXPECT_EQ(call.bits.palette_count, 256u);
  EXPECT_EQ(call.bits.source_x, 2);
  // Source rows are counted from the bottom. The rectangle covers rows 1 to 3 of 8, so 4 rows lie
  // below it.
  EXPECT_EQ(call.bits.source_y, 8 - (1 + 3));
  EXPECT_EQ(call.w, 4);
  EXPECT_EQ(call.h, 3);

  krwFlipImageBuffer(image.get());
  KRW_SIZE size{40, 30};
  EXPECT_EQ(krwBlitImageBuffer(&target, image.get(), 0, 0, &size, nullptr), 0);
  ASSERT_EQ(target.calls.size(), 2u);
  // With a stride of -16 the last row has the lowest address, so the target gets the start of the
  // image rows in both orientations.
  EXPECT_EQ(target.calls[1].bits.bits, image->ptrPixels + 7 * image->nLineBytes);  // the last row
  EXPECT_EQ(target.calls[1].w, 40);

  KRW_RECT empty{5, 0, 4, 3};
  EXPECT_EQ(krwBlitImageBuffer(&target, image.get(), 0, 0, nullptr, &empty), 0);
  EXPECT_EQ(target.calls.size(), 2u);
  target.fail = true;
  EXPECT_EQ(krwBlitImageBuffer(&target, image.get(), 0, 0, nullptr, nullptr), 1);
}

// The matrix holds two axes: m[0] and m[1] are the x scale along the first angle, m[2] and m[3]
// the y scale along the sum of both angles. For 90 and 90 degrees the second axis points at 180
// degrees, hence (-1, 0); for 0.5 and 1.0 radians it points at 1.5.
TEST(ImageBufferGeometry, RotationMatrix) {
  float m[4];
  EXPECT_EQ(krwComputeRotationMatrix(m, nullptr, nullptr, 1, 1, 90, 90, 0), 0);
  // The series ends at x^15: at π it is off by about 4e-6.
  EXPECT_NEAR(m[0], 0, 1e-5);
  EXPECT_NEAR(m[1], 1, 1e-5);
  EXPECT_NEAR(m[2], -1, 1e-5);
  EXPECT_NEAR(m[3], 0, 1e-5);
  // Skewed axis and scales, in radians.
  krwComputeRotationMatrix(m, nullptr, nullptr, 2, 3, 0.5f, 1.0f, KRW_ROTATION_RADIANS);
  EXPECT_NEAR(m[0], 2 * std::cos(0.5), 1e-5);
  EXPECT_NEAR(m[1], 2 * std::sin(0.5), 1e-5);
  EXPECT_NEAR(m[2], 3 * std::cos(1.5), 1e-5);
  EXPECT_NEAR(m[3], 3 * std::sin(1.5), 1e-5);
  // The centre's source point lands on the position.
  KRW_POINT position{100, 50}, centre{10, 4};
  // The position is both input and output. The matrix {0, 2, -2, 0} takes the centre (10, 4) to
  // (-8, 20), and subtracting that turns (100, 50) into (108, 30).
  krwComputeRotationMatrix(m, &position, &centre, 2, 2, 90, 90, 0);
  EXPECT_EQ(position.x, 100 + 8);   // -(0·10 + -2·4)
  EXPECT_EQ(position.y, 50 - 20);   // -(2·10 + 0·4)
}

TEST(ImageBufferGeometry, SinCosMatchesTheLibraryOverManyTurns) {
  for (float angle = -40.0f; angle <= 40.0f; angle += 0.37f) {
    float out[2];
    krwSinCos(out, angle);
    EXPECT_NEAR(out[0], std::cos(angle), 2e-5) << angle;
    EXPECT_NEAR(out[1], std::sin(angle), 2e-5) << angle;
  }
}

// The destination triangle is passed before the source. These points send (1, 0) to (0, 2) and (0,
// 1) to (-3, 0), with offset (13, 18), so (1, 3) goes to (-9 + 13, 2 + 18) = (4, 20).
TEST(ImageBufferGeometry, TriangleAffineMapsSourceOntoDestination) {
  KRW_POINTF src[3] = {{1, 1}, {5, 1}, {1, 3}};
  KRW_POINTF dst[3] = {{10, 20}, {10, 28}, {4, 20}};
  float m[4];
  KRW_POINTF t;
  ASSERT_EQ(krwComputeTriangleAffine(m, &t, dst, src), 0);
  KRW_POINTF mapped[3];
  krwTransformPoints2D(m, &t, mapped, src, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(mapped[i].x, dst[i].x, 1e-5);
    EXPECT_NEAR(mapped[i].y, dst[i].y, 1e-5);
  }
  // In place.
  krwTransformPoints2D(m, &t, src, src, 3);
  EXPECT_NEAR(src[2].x, 4, 1e-5);

  float untouched[4] = {7, 7, 7, 7};
  KRW_POINTF t2{7, 7};
  KRW_POINTF line[3] = {{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(krwComputeTriangleAffine(untouched, &t2, dst, line), 1);
  // Ordered comparisons with NaN are false, so a check written as determinant < limit would let
  // this triangle through.
  KRW_POINTF nan[3] = {{0, 0}, {std::nanf(""), 1}, {2, 0}};
  EXPECT_EQ(krwComputeTriangleAffine(untouched, &t2, dst, nan), 1);
  KRW_POINTF tiny[3] = {{0, 0}, {0.001f, 0}, {0, 0.001f}};  // det 1e-6 < 2^-16
  EXPECT_EQ(krwComputeTriangleAffine(untouched, &t2, dst, tiny), 1);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(t2.x, 7);
}

}  // namespace
