#include "codec/frame_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "frame_test_support.h"
#include "test_support.h"

namespace {

using codec_test::ForcedProcessor;
using codec_test::kVariants;
using codec_test::RowOrder;
using codec_test::TestFrame;

// ---- an independent reference of the smoothing filter ----------------------------

int Avg(int a, int b, bool up) { return (a + b + (up ? 1 : 0)) / 2; }

// Filters the rectangle (x0, y0, w, h) of the 32-bit pixels of `in` into
// `out`, straight from the definition: horizontal pass on every row, then
// the vertical pass on all but the rectangle's first and last row.
void ReferenceFilter(const TestFrame& in, TestFrame& out, int32_t x0, int32_t y0, int32_t w, int32_t h, bool up) {
  auto horizontal = [&](int32_t y, int32_t x, int k) {
    const uint8_t* p = in.At(x0 + x, y0 + y) + k;
    if (x == 0 || x == w - 1) return static_cast<int>(*p);
    return Avg(Avg(p[-4], p[4], up), p[0], up);
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        int value = horizontal(y, x, k);
        if (y != 0 && y != h - 1) value = Avg(Avg(horizontal(y - 1, x, k), horizontal(y + 1, x, k), up), value, up);
        out.At(x0 + x, y0 + y)[k] = static_cast<uint8_t>(value);
      }
    }
  }
}

// What kavroFilterFrameImage must leave: the whole image, or each run of
// zero mask bytes of a block row as one rectangle.
void ReferenceFilterImage(const TestFrame& in, TestFrame& out, const uint8_t* mask) {
  const bool up = in.Width() % 2 == 0;
  out.CopyPixelsFrom(in);
  if (mask == nullptr) {
    ReferenceFilter(in, out, 0, 0, in.Width(), in.Height(), up);
    return;
  }
  const int32_t columns = (in.Width() + 15) / 16, rows = (in.Height() + 15) / 16;
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns;) {
      if (mask[row * columns + column] != 0) {
        ++column;
        continue;
      }
      const int32_t first = column;
      while (column < columns && mask[row * columns + column] == 0) ++column;
      const int32_t x = 16 * first, y = 16 * row;
      ReferenceFilter(in, out, x, y, std::min(16 * (column - first), in.Width() - x), std::min(16, in.Height() - y),
                      up);
    }
  }
}

// ---- the smoothing filter -------------------------------------------------------------

// One bright pixel spreads to its 3 x 3 neighbourhood, in all four bytes;
// halves round up on even widths and down on odd ones, in every variant.
TEST(FrameFilter, BrightPixelSpreadsToItsNeighbours) {
  struct Case {
    int32_t width;
    uint8_t centre, side, corner;
  };
  const Case cases[] = {{8, 64, 32, 16}, {9, 63, 31, 15}};
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const Case& c : cases) {
      TestFrame image(c.width, 7, 32);
      image.SetPixel32(4, 3, 0xFFFFFFFF);
      kavroFilterFrameImage(image.View(), nullptr, nullptr, 16);
      for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
          const int distance = std::abs(x - 4) + std::abs(y - 3);
          const bool inside = std::abs(x - 4) <= 1 && std::abs(y - 3) <= 1;
          const uint8_t expected = !inside ? 0 : distance == 0 ? c.centre : distance == 1 ? c.side : c.corner;
          EXPECT_EQ(image.Pixel32(x, y), expected * 0x01010101u)
              << variant.name << " width " << c.width << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(FrameFilter, FlatImagesAndProtectedBlocksAreUnchanged) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (int32_t width : {2, 5, 16, 33}) {
      TestFrame flat(width, 19, 32), original(width, 19, 32);
      flat.Fill(0x5A);
      original.Fill(0x5A);
      kavroFilterFrameImage(flat.View(), nullptr, nullptr, 16);
      EXPECT_TRUE(flat.SamePixels(original)) << variant.name << " flat, width " << width;

      std::mt19937 random(static_cast<uint32_t>(width));
      TestFrame noisy(width, 19, 32), kept(width, 19, 32);
      noisy.FillRandom(random);
      kept.CopyPixelsFrom(noisy);
      const std::vector<uint8_t> mask(static_cast<size_t>((width + 15) / 16 * 2), 1);
      kavroFilterFrameImage(noisy.View(), nullptr, mask.data(), 16);
      EXPECT_TRUE(noisy.SamePixels(kept)) << variant.name << " all blocks protected, width " << width;
    }
  }
}

// Random pictures against the reference: whole images and masked blocks,
// in place and into another image, both row orders, sizes that leave one-row
// and one-column rectangles at the edges (17 = 16 + 1).
TEST(FrameFilter, MatchesTheReferenceInEveryVariant) {
  struct Case {
    int32_t width, height;
    bool masked, inPlace;
    RowOrder order;
  };
  const Case cases[] = {
      {2, 2, false, true, RowOrder::TopDown},    {3, 2, false, false, RowOrder::TopDown},
      {7, 5, false, true, RowOrder::BottomUp},   {40, 23, false, false, RowOrder::BottomUp},
      {37, 33, true, true, RowOrder::TopDown},   {48, 17, true, true, RowOrder::BottomUp},
      {17, 49, true, false, RowOrder::TopDown},  {64, 32, true, true, RowOrder::TopDown},
      {33, 17, false, true, RowOrder::TopDown},  {16, 16, true, true, RowOrder::BottomUp},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    TestFrame original(c.width, c.height, 32, KRW_IMAGE_RGB, c.order);
    original.FillRandom(random);
    const int32_t columns = (c.width + 15) / 16, rows = (c.height + 15) / 16;
    std::vector<uint8_t> mask(static_cast<size_t>(columns * rows));
    for (auto& m : mask) m = random() % 3 == 0 ? 1 : 0;
    TestFrame expected(c.width, c.height, 32);
    ReferenceFilterImage(original, expected, c.masked ? mask.data() : nullptr);
    for (const auto& variant : kVariants) {
      ForcedProcessor forced(variant);
      TestFrame image(c.width, c.height, 32, KRW_IMAGE_RGB, c.order);
      image.CopyPixelsFrom(original);
      if (c.inPlace || c.masked) {
        kavroFilterFrameImage(image.View(), nullptr, c.masked ? mask.data() : nullptr, 16);
      } else {
        kavroFilterFrameImage(image.View(), original.View(), nullptr, 16);
      }
      EXPECT_TRUE(image.SamePixels(expected))
          << variant.name << " " << c.width << "x" << c.height << (c.masked ? " masked" : "");
    }
  }
}

// A mask reads dst only, even when a source is given.
TEST(FrameFilter, MaskedFilterIgnoresTheSource) {
  std::mt19937 random(3);
  TestFrame image(32, 32, 32), source(32, 32, 32), expected(32, 32, 32);
  image.FillRandom(random);
  source.FillRandom(random);
  const uint8_t mask[4] = {0, 1, 1, 0};
  ReferenceFilterImage(image, expected, mask);
  kavroFilterFrameImage(image.View(), source.View(), mask, 16);
  EXPECT_TRUE(image.SamePixels(expected));
}

// What is not a 32-bit image of at least 2 x 2 is copied from src, not
// filtered; without src it is left alone. A 3 x 2 image gets the horizontal
// pass only, each row on its own.
TEST(FrameFilter, SmallAndNarrowDepthImagesAreCopiedOrOnlyAveragedAlongRows) {
  std::mt19937 random(11);
  TestFrame source24(6, 4, 24), image24(6, 4, 24);
  source24.FillRandom(random);
  kavroFilterFrameImage(image24.View(), source24.View(), nullptr, 16);
  EXPECT_TRUE(image24.SamePixels(source24));

  TestFrame single(1, 5, 32), singleCopy(1, 5, 32);
  single.FillRandom(random);
  singleCopy.CopyPixelsFrom(single);
  kavroFilterFrameImage(single.View(), nullptr, nullptr, 16);
  EXPECT_TRUE(single.SamePixels(singleCopy));

  TestFrame wide(3, 2, 32);
  wide.SetPixel32(0, 0, 0x00000064);  // 100 left of the middle of row 0
  wide.SetPixel32(1, 1, 0x000000C8);  // 200 in the middle of row 1
  kavroFilterFrameImage(wide.View(), nullptr, nullptr, 16);
  EXPECT_EQ(wide.Pixel32(0, 0), 0x64u);
  EXPECT_EQ(wide.Pixel32(1, 0), 25u);  // avg(avg(100, 0), 0), odd width rounds down
  EXPECT_EQ(wide.Pixel32(1, 1), 100u);
  EXPECT_EQ(wide.Pixel32(0, 1), 0u);
}

// ---- copy, average, difference, sum ----------------------------------------------------

TEST(FrameCopy, CopiesClearsAndKeepsTheFourthByteBetweenDepths) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    std::mt19937 random(5);
    TestFrame source(37, 6, 32, KRW_IMAGE_RGB, RowOrder::BottomUp), copy(37, 6, 32);
    source.FillRandom(random);
    ASSERT_EQ(kavroCopyFrameImage(copy.View(), source.View()), 0);
    EXPECT_TRUE(copy.SamePixels(source)) << variant.name;

    KRW_IMAGE_VIEW empty = *source.View();
    empty.ptrPixels = nullptr;
    ASSERT_EQ(kavroCopyFrameImage(copy.View(), &empty), 0);
    TestFrame black(37, 6, 32);
    EXPECT_TRUE(copy.SamePixels(black)) << variant.name;

    TestFrame colour(37, 6, 24), wide(37, 6, 32);
    colour.FillRandom(random);
    wide.Fill(0xEE);
    ASSERT_EQ(kavroCopyFrameImage(wide.View(), colour.View()), 0);
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 37; ++x) {
        ASSERT_EQ(0, std::memcmp(wide.At(x, y), colour.At(x, y), 3)) << x << "," << y;
        ASSERT_EQ(wide.At(x, y)[3], 0xEE) << x << "," << y;
      }
    }
  }
}

TEST(FrameOperations, RefuseRecordsThatDoNotFit) {
  TestFrame a(8, 8, 32), b(8, 7, 32), c(7, 8, 32), grey(8, 8, 8), d(8, 8, 24);
  EXPECT_EQ(kavroCopyFrameImage(a.View(), b.View()), 1);
  EXPECT_EQ(kavroCopyFrameImage(a.View(), c.View()), 1);
  EXPECT_EQ(kavroCopyFrameImage(a.View(), grey.View()), 1);
  EXPECT_EQ(kavroCopyFrameImage(nullptr, a.View()), 1);
  EXPECT_EQ(kavroAverageFrameImages(a.View(), a.View(), b.View()), 1);
  EXPECT_EQ(kavroAverageFrameImages(a.View(), grey.View(), a.View()), 1);
  EXPECT_EQ(kavroApplyFrameDifference(a.View(), c.View()), 1);
  EXPECT_EQ(kavroApplyFrameDifference(grey.View(), nullptr), 1);
  EXPECT_EQ(kavroSumAbsoluteDifference(a.View(), b.View()), 0x7FFFFFFFu);
  EXPECT_EQ(kavroSumAbsoluteDifference(grey.View(), grey.View()), 0x7FFFFFFFu);
  EXPECT_EQ(kavroSumAbsoluteDifference(a.View(), d.View()), 0u);
}

TEST(FrameAverage, RoundsDownAndTouchesTheFourthByteOnlyWhenAllAre32Bit) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    TestFrame a(21, 3, 32), b(21, 3, 32), out(21, 3, 32);
    a.Fill(0x03);
    b.Fill(0x06);
    ASSERT_EQ(kavroAverageFrameImages(out.View(), a.View(), b.View()), 0);
    EXPECT_EQ(out.Pixel32(20, 2), 0x04040404u) << variant.name;  // (3 + 6) / 2 = 4

    TestFrame narrow(21, 3, 24);
    narrow.Fill(0xFF);
    out.Fill(0x77);
    ASSERT_EQ(kavroAverageFrameImages(out.View(), narrow.View(), a.View()), 0);
    EXPECT_EQ(out.Pixel32(0, 0), 0x77818181u) << variant.name;  // (255 + 3) / 2 = 129
    EXPECT_EQ(out.Pixel32(20, 2), 0x77818181u) << variant.name;
  }
}

TEST(FrameDifference, RebuildsFromTheReferenceWithSaturation) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    std::mt19937 random(9);
    TestFrame reference(19, 4, 32), frame(19, 4, 32);
    reference.FillRandom(random);
    frame.Fill(128);
    ASSERT_EQ(kavroApplyFrameDifference(frame.View(), reference.View()), 0);
    EXPECT_TRUE(frame.SamePixels(reference)) << variant.name;

    // Bytes of one row: difference d against reference r.
    const uint8_t d[4] = {0, 129, 255, 127};
    const uint8_t r[4] = {200, 254, 10, 1};
    const uint8_t expected[4] = {0, 255, 255, 0};  // 200-256, 254+2, 10+254, 1-2
    TestFrame one(1, 1, 32), oneReference(1, 1, 32);
    std::memcpy(one.At(0, 0), d, 4);
    std::memcpy(oneReference.At(0, 0), r, 4);
    ASSERT_EQ(kavroApplyFrameDifference(one.View(), oneReference.View()), 0);
    EXPECT_EQ(0, std::memcmp(one.At(0, 0), expected, 4)) << variant.name;

    TestFrame black(20, 2, 24);
    for (int32_t x = 0; x < 20; ++x) black.At(x, 1)[0] = static_cast<uint8_t>(120 + x);
    ASSERT_EQ(kavroApplyFrameDifference(black.View(), nullptr), 0);
    for (int32_t x = 0; x < 20; ++x) {
      EXPECT_EQ(black.At(x, 1)[0], x < 8 ? 0 : 2 * (x - 8)) << variant.name << " x " << x;
    }
  }
}

TEST(FrameSumAbsoluteDifference, CountsTheFourthByteOnlyForAlphaImagesOfEvenWidth) {
  struct Case {
    int32_t width;
    uint32_t format;
    uint32_t expected;  // per pixel: colour bytes differ by 1 each, the fourth by 10
  };
  const Case cases[] = {
      {8, KRW_IMAGE_RGB, 3 * 8 * 2},
      {8, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 13 * 8 * 2},
      {7, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 3 * 7 * 2},
  };
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const Case& c : cases) {
      TestFrame a(c.width, 2, 32, c.format), b(c.width, 2, 32);
      a.Fill(0x20);
      for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < c.width; ++x) b.SetPixel32(x, y, 0x2A212121);
      }
      EXPECT_EQ(kavroSumAbsoluteDifference(a.View(), b.View()), c.expected) << variant.name << " width " << c.width;
      EXPECT_EQ(kavroSumAbsoluteDifference(a.View(), a.View()), 0u) << variant.name;
    }
  }
  TestFrame colour(5, 3, 24), wide(5, 3, 32, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA);
  colour.Fill(10);
  wide.Fill(13);
  EXPECT_EQ(kavroSumAbsoluteDifference(wide.View(), colour.View()), 5u * 3 * 3 * 3);
}

// Every variant against the portable one on random pictures: row lengths
// around the vector widths, both depths, both row orders.
TEST(FrameOperations, VariantsGiveThePortableBytes) {
  std::mt19937 random(21);
  for (int32_t bits : {24, 32}) {
    for (int32_t width : {1, 3, 4, 5, 15, 16, 17, 33, 64, 101}) {
      const RowOrder order = width % 2 == 0 ? RowOrder::BottomUp : RowOrder::TopDown;
      TestFrame a(width, 5, bits, KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, order), b(width, 5, bits);
      a.FillRandom(random);
      b.FillRandom(random);
      std::vector<std::unique_ptr<TestFrame>> average, difference, copy;
      std::vector<uint32_t> sums;
      for (const auto& variant : kVariants) {
        ForcedProcessor forced(variant);
        average.push_back(std::make_unique<TestFrame>(width, 5, bits));
        ASSERT_EQ(kavroAverageFrameImages(average.back()->View(), a.View(), b.View()), 0);
        difference.push_back(std::make_unique<TestFrame>(width, 5, bits));
        difference.back()->CopyPixelsFrom(a);
        ASSERT_EQ(kavroApplyFrameDifference(difference.back()->View(), b.View()), 0);
        copy.push_back(std::make_unique<TestFrame>(width, 5, bits, KRW_IMAGE_RGB, RowOrder::BottomUp));
        ASSERT_EQ(kavroCopyFrameImage(copy.back()->View(), a.View()), 0);
        sums.push_back(kavroSumAbsoluteDifference(a.View(), b.View()));
      }
      for (size_t v = 1; v < std::size(kVariants); ++v) {
        const char* name = kVariants[v].name;
        EXPECT_TRUE(average[v]->SamePixels(*average[0])) << name << " average " << bits << " bits, width " << width;
        EXPECT_TRUE(difference[v]->SamePixels(*difference[0])) << name << " difference, width " << width;
        EXPECT_TRUE(copy[v]->SamePixels(a)) << name << " copy, width " << width;
        EXPECT_EQ(sums[v], sums[0]) << name << " sum, width " << width;
      }
    }
  }
}

}  // namespace
