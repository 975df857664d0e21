#include "codec/frame_functions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

constexpr uint8_t kPadding = 0xA5;

// An image over memory of its own, laid out as asked: rows top-down with
// padding after each (a positive line distance) or bottom-up (negative).
// Padding bytes hold kPadding, so writes outside the pixels show.
class TestImage {
 public:
  TestImage(const Rows& rows, int32_t bits_per_pixel, int32_t padding, bool bottom_up, uint32_t format = 1)
      : m_bytes_per_line(rows.empty() ? 0 : static_cast<int32_t>(rows[0].size()) + padding) {
    const int32_t height = static_cast<int32_t>(rows.size());
    const int32_t pixel_bytes = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    m_memory.assign(static_cast<size_t>(m_bytes_per_line * height), kPadding);
    m_view = KRW_IMAGE_VIEW{};
    m_view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
    m_view.nFormat = format;
    m_view.nWidth = pixel_bytes / (bits_per_pixel / 8);
    m_view.nHeight = height;
    m_view.nBitsPerPixel = bits_per_pixel;
    m_view.nLineBytes = bottom_up ? -m_bytes_per_line : m_bytes_per_line;
    m_view.ptrPixels = m_memory.data() + (bottom_up && height > 0 ? m_bytes_per_line * (height - 1) : 0);
    for (int32_t y = 0; y < height; ++y) std::copy(rows[y].begin(), rows[y].end(), Line(y));
  }

  KRW_IMAGE_VIEW* View() { return &m_view; }

  Rows Pixels() {
    Rows rows;
    const size_t pixel_bytes = static_cast<size_t>(m_view.nWidth * (m_view.nBitsPerPixel / 8));
    for (int32_t y = 0; y < m_view.nHeight; ++y) rows.emplace_back(Line(y), Line(y) + pixel_bytes);
    return rows;
  }

  // True when no byte outside the pixels was written.
  bool PaddingIntact() {
    const size_t pixel_bytes = static_cast<size_t>(m_view.nWidth * (m_view.nBitsPerPixel / 8));
    for (size_t offset = 0; offset < m_memory.size(); ++offset) {
      if (offset % static_cast<size_t>(m_bytes_per_line) >= pixel_bytes && m_memory[offset] != kPadding) return false;
    }
    return true;
  }

 private:
  uint8_t* Line(int32_t y) { return m_view.ptrPixels + static_cast<ptrdiff_t>(y) * m_view.nLineBytes; }

  int32_t m_bytes_per_line;
  std::vector<uint8_t> m_memory;
  KRW_IMAGE_VIEW m_view;
};

Rows RandomRows(int32_t width, int32_t height, int32_t bytes_per_pixel, uint32_t seed) {
  std::mt19937 generator(seed);
  Rows rows(static_cast<size_t>(height), std::vector<uint8_t>(static_cast<size_t>(width * bytes_per_pixel)));
  for (auto& row : rows) {
    for (uint8_t& byte : row) byte = static_cast<uint8_t>(generator());
  }
  return rows;
}

Rows Zeros(int32_t width, int32_t height, int32_t bytes_per_pixel) {
  return Rows(static_cast<size_t>(height), std::vector<uint8_t>(static_cast<size_t>(width * bytes_per_pixel), 0));
}

// The layouts every function must treat alike: the two images in the same or
// in opposite memory orders, with and without padding.
struct Layout {
  const char* name;
  int32_t target_padding;
  bool target_bottom_up;
  int32_t source_padding;
  bool source_bottom_up;
};
constexpr Layout kLayouts[] = {
    {"packed", 0, false, 0, false},
    {"padded", 5, false, 3, false},
    {"both bottom-up", 2, true, 0, true},
    {"target bottom-up", 4, true, 1, false},
    {"source bottom-up", 0, false, 7, true},
};

// ---------------------------------------------------------------------------
// Subtract and add
// ---------------------------------------------------------------------------

TEST(FrameSubtractAdd, EveryByteModulo256InEveryLayout) {
  for (int32_t bits : {24, 32}) {
    const int32_t bytes_per_pixel = bits / 8;
    const Rows first = RandomRows(7, 5, bytes_per_pixel, 1);
    const Rows second = RandomRows(7, 5, bytes_per_pixel, 2);
    Rows difference = first;
    Rows sum = first;
    for (size_t y = 0; y < first.size(); ++y) {
      for (size_t i = 0; i < first[y].size(); ++i) {
        difference[y][i] = static_cast<uint8_t>(first[y][i] - second[y][i]);
        sum[y][i] = static_cast<uint8_t>(first[y][i] + second[y][i]);
      }
    }
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << layout.name);
      TestImage target(first, bits, layout.target_padding, layout.target_bottom_up);
      TestImage source(second, bits, layout.source_padding, layout.source_bottom_up);
      ASSERT_EQ(kavroSubtractFrame(target.View(), source.View()), 0);
      EXPECT_EQ(target.Pixels(), difference);
      ASSERT_EQ(kavroAddFrame(target.View(), source.View()), 0);
      EXPECT_EQ(target.Pixels(), first);
      ASSERT_EQ(kavroAddFrame(target.View(), source.View()), 0);
      EXPECT_EQ(target.Pixels(), sum);
      EXPECT_TRUE(target.PaddingIntact());
      EXPECT_EQ(source.Pixels(), second);
    }
  }
}

TEST(FrameSubtractAdd, AnImageLessItselfIsZeroAndAddingItBackRestoresIt) {
  for (int32_t bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const Rows original = RandomRows(16, 9, bits / 8, 3);
    TestImage image(original, bits, 3, true);
    TestImage copy(original, bits, 0, false);
    // The same record as target and source.
    ASSERT_EQ(kavroSubtractFrame(image.View(), image.View()), 0);
    EXPECT_EQ(image.Pixels(), Zeros(16, 9, bits / 8));
    ASSERT_EQ(kavroAddFrame(image.View(), copy.View()), 0);
    EXPECT_EQ(image.Pixels(), original);
    EXPECT_TRUE(image.PaddingIntact());
  }
}

// ---------------------------------------------------------------------------
// Mismatches
// ---------------------------------------------------------------------------

TEST(FrameFunctions, MismatchedImagesAreLeftUnchanged) {
  struct Case {
    const char* name;
    int32_t target_width, target_height, target_bits;
    int32_t source_width, source_height, source_bits;
    bool null_target_pixels = false;
    bool null_source_pixels = false;
  } cases[] = {
      {"24-bit target, 32-bit source", 4, 3, 24, 4, 3, 32},
      {"32-bit target, 24-bit source", 4, 3, 32, 4, 3, 24},
      {"widths differ", 4, 3, 32, 5, 3, 32},
      {"heights differ", 4, 3, 24, 4, 2, 24},
      {"16 bits", 4, 3, 16, 4, 3, 16},
      {"8 bits", 4, 3, 8, 4, 3, 8},
      {"no target pixels", 4, 3, 32, 4, 3, 32, true, false},
      {"no source pixels", 4, 3, 24, 4, 3, 24, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows target_rows = RandomRows(c.target_width, c.target_height, c.target_bits / 8, 4);
    TestImage target(target_rows, c.target_bits, 1, false);
    TestImage source(RandomRows(c.source_width, c.source_height, c.source_bits / 8, 5), c.source_bits, 0, false);
    if (c.null_target_pixels) target.View()->ptrPixels = nullptr;
    if (c.null_source_pixels) source.View()->ptrPixels = nullptr;
    EXPECT_EQ(kavroSubtractFrame(target.View(), source.View()), 1);
    EXPECT_EQ(kavroAddFrame(target.View(), source.View()), 1);
    EXPECT_EQ(kavroMeasureFrameDifference(target.View(), source.View()), 512);
    if (!c.null_target_pixels) {
      EXPECT_EQ(target.Pixels(), target_rows);
    }
  }
  TestImage image(RandomRows(2, 2, 4, 6), 32, 0, false);
  EXPECT_EQ(kavroSubtractFrame(nullptr, image.View()), 1);
  EXPECT_EQ(kavroAddFrame(image.View(), nullptr), 1);
  EXPECT_EQ(kavroMeasureFrameDifference(nullptr, nullptr), 512);
}

// ---------------------------------------------------------------------------
// Measure
// ---------------------------------------------------------------------------

// One row of 32-bit pixels from {blue, green, red, alpha} values.
std::vector<uint8_t> Pixels32(std::initializer_list<std::array<uint8_t, 4>> pixels) {
  std::vector<uint8_t> row;
  for (const auto& pixel : pixels) row.insert(row.end(), pixel.begin(), pixel.end());
  return row;
}

TEST(FrameMeasure, HalvesTheDifferenceAndFindsTheLargestStep) {
  constexpr uint32_t kAlpha = KRW_IMAGE_ALPHA | 1;
  struct Case {
    const char* name;
    uint32_t format;
    Rows target, source;
    Rows halved;
    int32_t result;
  } cases[] = {
      {"equal images", kAlpha, {Pixels32({{9, 8, 7, 6}, {1, 2, 3, 4}})}, {Pixels32({{9, 8, 7, 6}, {1, 2, 3, 4}})},
       {Pixels32({{0, 0, 0, 0}, {0, 0, 0, 0}})}, 0},
      // Up by 200 and back down: one step of 200 each way.
      {"one blue difference of 200", 1, {Pixels32({{0, 0, 0, 0}, {200, 0, 0, 0}, {0, 0, 0, 0}})}, Zeros(3, 1, 4),
       {Pixels32({{0, 0, 0, 0}, {100, 0, 0, 0}, {0, 0, 0, 0}})}, 200},
      {"halving rounds toward zero", 1, {Pixels32({{0, 3, 0, 0}, {0, 10, 255, 0}})},
       {Pixels32({{3, 0, 255, 0}, {0, 10, 0, 0}})}, {Pixels32({{0xFF, 1, 0x81, 0}, {0, 0, 127, 0}})}, 510},
      {"steps from 0 before the first pixel", 1, {Pixels32({{50, 0, 0, 0}, {60, 0, 0, 0}})}, Zeros(2, 1, 4),
       {Pixels32({{25, 0, 0, 0}, {30, 0, 0, 0}})}, 50},
      // Lines follow one another: 80 to 120 is a step of 40, not 120 from 0.
      {"carried from one line to the next", 1,
       {Pixels32({{0, 0, 0, 0}, {40, 0, 0, 0}, {80, 0, 0, 0}}), Pixels32({{120, 0, 0, 0}, {160, 0, 0, 0}, {200, 0, 0, 0}})},
       Zeros(3, 2, 4), {Pixels32({{0, 0, 0, 0}, {20, 0, 0, 0}, {40, 0, 0, 0}}),
                        Pixels32({{60, 0, 0, 0}, {80, 0, 0, 0}, {100, 0, 0, 0}})},
       40},
      {"alpha counts only when marked", 1, {Pixels32({{0, 10, 0, 250}})}, Zeros(1, 1, 4),
       {Pixels32({{0, 5, 0, 125}})}, 10},
      {"marked alpha with the larger step", kAlpha, {Pixels32({{0, 10, 0, 250}})}, Zeros(1, 1, 4),
       {Pixels32({{0, 5, 0, 125}})}, 250},
      {"marked alpha with a smaller step", kAlpha, {Pixels32({{0, 0, 90, 30}})}, Zeros(1, 1, 4),
       {Pixels32({{0, 0, 45, 15}})}, 90},
      {"channels are followed apart", 1, {Pixels32({{100, 0, 0, 0}, {0, 100, 0, 0}})}, Zeros(2, 1, 4),
       {Pixels32({{50, 0, 0, 0}, {0, 50, 0, 0}})}, 100},
  };
  for (const Case& c : cases) {
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << layout.name);
      TestImage target(c.target, 32, layout.target_padding, layout.target_bottom_up, c.format);
      TestImage source(c.source, 32, layout.source_padding, layout.source_bottom_up);
      EXPECT_EQ(kavroMeasureFrameDifference(target.View(), source.View()), c.result);
      EXPECT_EQ(target.Pixels(), c.halved);
      EXPECT_TRUE(target.PaddingIntact());
    }
  }
}

TEST(FrameMeasure, TwentyFourBitPixelsHaveThreeChannels) {
  // Blue rising by 10 a pixel: steps of 50 (from 0), then 10. Taken four
  // bytes at a time, the green channel would see 0, 0, 80.
  const Rows target = {{50, 0, 0, 60, 0, 0, 70, 0, 0, 80, 0, 0}};
  const Rows halved = {{25, 0, 0, 30, 0, 0, 35, 0, 0, 40, 0, 0}};
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    TestImage image(target, 24, layout.target_padding, layout.target_bottom_up, KRW_IMAGE_ALPHA | 1);
    TestImage zeros(Zeros(4, 1, 3), 24, layout.source_padding, layout.source_bottom_up);
    EXPECT_EQ(kavroMeasureFrameDifference(image.View(), zeros.View()), 50);
    EXPECT_EQ(image.Pixels(), halved);
    EXPECT_TRUE(image.PaddingIntact());
  }
}

TEST(FrameMeasure, LongLinesCarryFromBlockToBlockAndLineToLine) {
  // Blue differences going up and down by one a pixel in scan order
  // between 0 and 60: every step is 1, so a difference lost or taken from
  // the wrong pixel anywhere along the way (at a line's start, inside a long
  // line) shows as a larger step.
  constexpr int32_t kWidth = 150;
  constexpr int32_t kHeight = 3;
  for (int32_t bits : {24, 32}) {
    const int32_t bytes_per_pixel = bits / 8;
    Rows target = Zeros(kWidth, kHeight, bytes_per_pixel);
    Rows halved = target;
    for (int32_t n = 0; n < kWidth * kHeight; ++n) {
      const int32_t phase = n % 120;
      const auto d = static_cast<uint8_t>(phase < 60 ? phase : 120 - phase);
      target[n / kWidth][(n % kWidth) * bytes_per_pixel] = d;
      halved[n / kWidth][(n % kWidth) * bytes_per_pixel] = static_cast<uint8_t>(d / 2);
    }
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << layout.name);
      TestImage image(target, bits, layout.target_padding, layout.target_bottom_up);
      TestImage zeros(Zeros(kWidth, kHeight, bytes_per_pixel), bits, layout.source_padding, layout.source_bottom_up);
      EXPECT_EQ(kavroMeasureFrameDifference(image.View(), zeros.View()), 1);
      EXPECT_EQ(image.Pixels(), halved);
      EXPECT_TRUE(image.PaddingIntact());
    }
  }
}

TEST(FrameFunctions, EmptyImagesHaveNothingToDo) {
  TestImage target(Rows{}, 32, 0, false);
  TestImage source(Rows{}, 32, 0, false);
  std::vector<uint8_t> anywhere(4);
  target.View()->ptrPixels = anywhere.data();
  source.View()->ptrPixels = anywhere.data();
  EXPECT_EQ(kavroSubtractFrame(target.View(), source.View()), 0);
  EXPECT_EQ(kavroAddFrame(target.View(), source.View()), 0);
  EXPECT_EQ(kavroMeasureFrameDifference(target.View(), source.View()), 0);
}

}  // namespace
