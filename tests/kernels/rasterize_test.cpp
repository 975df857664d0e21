/*
 * Feeds polygons to krwRasterizePolygon and reads back the span list: a first and last row, then
 * one span per row with its left and right crossing in 16.16 and, on request, colours and normals.
 * The Rasterize helper passes the points on, and a SpanBuffer supplies the memory the list is
 * written to. Another call on the same buffer reuses that memory, so tests that compare two lists
 * keep two buffers. A null result means either refused input or nothing inside the clip. One test
 * checks random convex polygons against crossings computed separately in doubles.
 */
#include "kernels/rasterize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// A span list buffer sized exactly for the clip rectangle, so that a write
// past its end shows under the address sanitizer.
struct SpanBuffer {
  // Clip edges are inclusive, hence the + 1 on the row count. The second + 1 makes up for the
  // division rounding down and leaves 1 to 8 bytes of slack; 64-bit elements keep the list aligned
  // to 8 bytes.
  explicit SpanBuffer(const KRW_RECT& clip)
      : bytes(krwSpanListBytes(clip.bottom - clip.top + 1) / sizeof(uint64_t) + 1) {}
  KRW_SPAN_LIST* list() { return reinterpret_cast<KRW_SPAN_LIST*>(bytes.data()); }
  std::vector<uint64_t> bytes;
};

// Colours take 8 bytes per vertex and normals 4 floats per vertex, in the order of the points;
// null leaves them out.
KRW_SPAN_LIST* Rasterize(SpanBuffer& buffer, const KRW_RECT& clip, const std::vector<KRW_POINTF>& points,
                         const uint8_t* colours = nullptr, const float* normals = nullptr) {
  return krwRasterizePolygon(buffer.list(), &clip, static_cast<int32_t>(points.size()), points.data(), colours, normals);
}

double Crossing(const KRW_SPAN& span, bool left) {
  return left ? span.nLeft + span.nLeftFrac / 65536.0 : span.nRight + span.nRightFrac / 65536.0;
}

// A row belongs to the polygon when top < row <= bottom, so y from 1 to 4 gives rows 2, 3 and 4.
// The clip's top row is the exception: a polygon starting exactly there keeps it, and y from 0 to
// 3 gives four rows. nRight is the crossing itself, 4.0, not the last covered column.
TEST(RasterizePolygon, RectangleRowsFollowTheFillRule) {
  KRW_RECT clip{0, 0, 99, 99};
  SpanBuffer buffer(clip);
  KRW_SPAN_LIST* list = Rasterize(buffer, clip, {{0, 0}, {4, 0}, {4, 3}, {0, 3}});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->nFirstRow, 0);  // the top-row case: y = 0 is the clip's top
  EXPECT_EQ(list->nLastRow, 3);
  for (int i = 0; i < 4; ++i) {
    const KRW_SPAN& span = list->Spans()[i];
    EXPECT_EQ(span.nLeft, 0) << i;
    EXPECT_EQ(span.nLeftFrac, 0u) << i;
    EXPECT_EQ(span.nRight, 4) << i;
    EXPECT_EQ(span.nRightFrac, 0u) << i;
  }
  // One row lower: top-exclusive, bottom-inclusive.
  list = Rasterize(buffer, clip, {{0, 1}, {4, 1}, {4, 4}, {0, 4}});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->nFirstRow, 2);
  EXPECT_EQ(list->nLastRow, 4);
}

TEST(RasterizePolygon, WindingDoesNotMatter) {
  KRW_RECT clip{0, 0, 63, 63};
  std::vector<KRW_POINTF> clockwise = {{10.3f, 2.7f}, {40.1f, 12.2f}, {33.6f, 50.9f}, {5.2f, 30.4f}};
  // The same edges are now walked in the opposite direction. The fractions must match to the last
  // bit, so rounding may not depend on which end an edge starts from.
  std::vector<KRW_POINTF> counter(clockwise.rbegin(), clockwise.rend());
  SpanBuffer a(clip), b(clip);
  KRW_SPAN_LIST* la = Rasterize(a, clip, clockwise);
  KRW_SPAN_LIST* lb = Rasterize(b, clip, counter);
  ASSERT_NE(la, nullptr);
  ASSERT_NE(lb, nullptr);
  ASSERT_EQ(la->nFirstRow, lb->nFirstRow);
  ASSERT_EQ(la->nLastRow, lb->nLastRow);
  for (int32_t i = 0; i <= la->nLastRow - la->nFirstRow; ++i) {
    EXPECT_EQ(la->Spans()[i].nLeft, lb->Spans()[i].nLeft) << i;
    EXPECT_EQ(la->Spans()[i].nLeftFrac, lb->Spans()[i].nLeftFrac) << i;
    EXPECT_EQ(la->Spans()[i].nRight, lb->Spans()[i].nRight) << i;
    EXPECT_EQ(la->Spans()[i].nRightFrac, lb->Spans()[i].nRightFrac) << i;
  }
}

TEST(RasterizePolygon, ClippingAndDegenerateInput) {
  KRW_RECT clip{10, 10, 50, 50};
  SpanBuffer buffer(clip);
  EXPECT_EQ(Rasterize(buffer, clip, {{0, 12}, {8, 15}, {3, 30}}), nullptr);  // left of the clip
  KRW_SPAN_LIST* list = Rasterize(buffer, clip, {{0, 12}, {30, 15}, {3, 30}});
  ASSERT_NE(list, nullptr);
  bool clamped_left = false;
  for (int32_t i = 0; i <= list->nLastRow - list->nFirstRow; ++i) {
    const KRW_SPAN& span = list->Spans()[i];
    EXPECT_GE(span.nLeft, 10);
    if (span.nLeft == 10) {
      EXPECT_EQ(span.nLeftFrac, 0u);
      clamped_left = true;
    }
  }
  EXPECT_TRUE(clamped_left);
  // Beyond the right bound: right with fraction 65535.
  list = Rasterize(buffer, clip, {{20, 20}, {80, 20}, {80, 30}, {20, 30}});
  ASSERT_NE(list, nullptr);
  // Column 50 is inside the clip and reaches up to 51, so a crossing at 80 is held at 50 +
  // 65535/65536. On the left side the limit is the column's start, with fraction 0.
  EXPECT_EQ(list->Spans()[0].nRight, 50);
  EXPECT_EQ(list->Spans()[0].nRightFrac, 65535u);

  // Within one row band: one row at the top vertex.
  list = Rasterize(buffer, clip, {{20, 20.3f}, {30, 20.4f}, {25, 20.5f}});
  ASSERT_NE(list, nullptr);
  // No whole row lies between 20.3 and 20.5, so the usual rule would give nothing. A polygon this
  // thin still gets one row, with both crossings at its top vertex (20, 20.3), while one of zero
  // height gives null.
  EXPECT_EQ(list->nFirstRow, 20);
  EXPECT_EQ(list->nLastRow, 20);
  EXPECT_EQ(list->Spans()[0].nLeft, 20);
  EXPECT_EQ(list->Spans()[0].nRight, 20);

  float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(Rasterize(buffer, clip, {{20, 20}, {30, 30}}), nullptr);
  EXPECT_EQ(krwRasterizePolygon(buffer.list(), nullptr, 3, std::vector<KRW_POINTF>(3).data(), nullptr, nullptr), nullptr);
  EXPECT_EQ(Rasterize(buffer, clip, {{20, 20}, {nan, 30}, {25, 40}}), nullptr);
  EXPECT_EQ(Rasterize(buffer, clip, {{20, 20}, {30, inf}, {25, 40}}), nullptr);
  EXPECT_EQ(Rasterize(buffer, clip, {{20, 20}, {30, 20}, {40, 20}}), nullptr);  // zero height
  EXPECT_EQ(Rasterize(buffer, clip, {{20, 60}, {30, 70}, {25, 80}}), nullptr);  // below the clip
}

TEST(RasterizePolygon, CoordinatesFarBeyondFixedPointStayInTheClip) {
  // A clip wider than 16.16 can hold is narrowed; vertices a billion pixels
  // out are clipped before they are converted.
  KRW_RECT huge{-100000, -100000, 100000, 100000};
  SpanBuffer big(huge);
  KRW_SPAN_LIST* list = Rasterize(big, huge, {{-1e9f, -1e9f}, {1e9f, -1e9f}, {1e9f, 1e9f}, {-1e9f, 1e9f}});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->nFirstRow, -32768);
  EXPECT_EQ(list->nLastRow, 32766);
  EXPECT_EQ(list->Spans()[100].nLeft, -32768);
  // Spans are indexed from nFirstRow, so entry 100 is row -32668. The narrowed bounds stay within
  // what the signed 16-bit whole part of a 16.16 number can hold.
  EXPECT_EQ(list->Spans()[100].nRight, 32766);

  KRW_RECT clip{0, 0, 31, 31};
  SpanBuffer small(clip);
  // Each coordinate still fits a float, but the difference between 3e38 and -3e38 does not and
  // becomes infinite in float arithmetic.
  list = Rasterize(small, clip, {{16, -3e38f}, {3e38f, 3e38f}, {-3e38f, 3e38f}});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->nLastRow, 31);
  for (int32_t i = 0; i <= list->nLastRow - list->nFirstRow; ++i) {
    EXPECT_LE(list->Spans()[i].nLeft, list->Spans()[i].nRight);
    EXPECT_GE(list->Spans()[i].nLeft, 0);
    EXPECT_LE(list->Spans()[i].nRight, 31);
  }
  // Many vertices: a 2000-gon approximating a circle.
  std::vector<KRW_POINTF> circle;
  for (int i = 0; i < 2000; ++i)
    circle.push_back({16 + 12 * std::cos(i * 6.2831853f / 2000), 16 + 12 * std::sin(i * 6.2831853f / 2000)});
  list = Rasterize(small, clip, circle);
  ASSERT_NE(list, nullptr);
  // The circle spans y from 4 to 28. Its top is excluded and its bottom included, which leaves
  // rows 5 to 28.
  EXPECT_EQ(list->nFirstRow, 5);
  EXPECT_EQ(list->nLastRow, 28);
  std::vector<KRW_POINTF> too_many(KRW_MAX_POLYGON_VERTICES + 1, KRW_POINTF{1, 1});
  EXPECT_EQ(Rasterize(small, clip, too_many), nullptr);
}

// Random convex polygons against crossings computed independently in
// double precision at the sampling line y = r - 1/65536.
TEST(RasterizePolygon, CrossingsMatchAnExactReference) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  KRW_RECT clip{3, 2, 60, 45};
  for (int round = 0; round < 300; ++round) {
    int n = 3 + random() % 6;
    float cx = -10 + 80 * unit(random), cy = -10 + 65 * unit(random);
    float rx = 1 + 30 * unit(random), ry = 1 + 30 * unit(random);
    std::vector<float> angles(n);
    for (float& a : angles) a = 6.2831853f * unit(random);
    // Points taken in order of angle around an ellipse form a convex polygon; unsorted angles
    // could make edges cross.
    std::sort(angles.begin(), angles.end());
    std::vector<KRW_POINTF> points;
    for (float a : angles) points.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    if (round % 2) std::reverse(points.begin(), points.end());

    // Reference: the polygon clipped to the slab, in doubles.
    double ymin = 1e30, ymax = -1e30;
    for (auto& p : points) {
      ymin = std::min<double>(ymin, p.y);
      ymax = std::max<double>(ymax, p.y);
    }
    SpanBuffer buffer(clip);
    KRW_SPAN_LIST* list = Rasterize(buffer, clip, points);
    for (int32_t row = clip.top; row <= clip.bottom; ++row) {
      // Sampling just above the row line gives the fill rule: a polygon that starts at y = row is
      // missed there, and one that ends at y = row is still hit.
      double y = row - 1.0 / 65536;
      if (row == clip.top) y = row;  // the top row is read on its own line
      double lo = 1e30, hi = -1e30;
      for (int i = 0; i < n; ++i) {
        const KRW_POINTF& a = points[i];
        const KRW_POINTF& b = points[(i + 1) % n];
        // Both ends count as hits, so a vertex on the line is seen by two edges; taking the
        // minimum and maximum makes that harmless.
        if ((a.y <= y && b.y >= y) || (b.y <= y && a.y >= y)) {
          if (a.y == b.y) {
            lo = std::min<double>({lo, a.x, b.x});
            hi = std::max<double>({hi, a.x, b.x});
          } else {
            double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
        }
      }
      // If no edge meets the sampling line, lo is still 1e30 and the row is not expected. The
      // right limit is one past clip.right because that column is itself visible.
      bool expected_row = ymin < row && row <= ymax && lo <= clip.right + 1 && hi >= clip.left;
      // Rows whose sampling line grazes a vertex are left out: the 16.16
      // rounding of the vertex decides them.
      bool near_vertex = std::abs(ymin - row) < 1e-3 || std::abs(ymax - row) < 1e-3;
      if (near_vertex) continue;
      bool produced = list != nullptr && row >= list->nFirstRow && row <= list->nLastRow;
      ASSERT_EQ(produced, expected_row) << "round " << round << " row " << row;
      if (!produced) continue;
      const KRW_SPAN& span = list->Spans()[row - list->nFirstRow];
      double want_left = std::clamp(lo, double(clip.left), clip.right + 65535 / 65536.0);
      double want_right = std::clamp(hi, double(clip.left), clip.right + 65535 / 65536.0);
      EXPECT_NEAR(Crossing(span, true), want_left, 1.0 / 256) << "round " << round << " row " << row;
      EXPECT_NEAR(Crossing(span, false), want_right, 1.0 / 256) << "round " << round << " row " << row;
    }
  }
}

TEST(RasterizePolygon, StackedPolygonsShareEachRowOnce) {
  // Two quads sharing the horizontal edge y = 7.5 and two sharing y = 12:
  // every row between is produced by exactly one of them.
  KRW_RECT clip{0, 0, 40, 40};
  for (float shared : {7.5f, 12.0f}) {
    SpanBuffer a(clip), b(clip);
    KRW_SPAN_LIST* upper = Rasterize(a, clip, {{2, 1.2f}, {30, 1.2f}, {30, shared}, {2, shared}});
    KRW_SPAN_LIST* lower = Rasterize(b, clip, {{2, shared}, {30, shared}, {30, 20.8f}, {2, 20.8f}});
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    // With the shared edge at 7.5 the upper quad ends at row 7 and the lower begins at 8. At 12.0
    // row 12 goes to the upper quad alone, so there is neither a gap nor a row drawn twice.
    EXPECT_EQ(upper->nLastRow + 1, lower->nFirstRow) << shared;
    EXPECT_EQ(upper->nFirstRow, 2);
    EXPECT_EQ(lower->nLastRow, 20);
  }
}

TEST(RasterizePolygon, ColoursAndNormalsInterpolate) {
  KRW_RECT clip{0, 0, 63, 63};
  SpanBuffer buffer(clip);
  // Channel 0 runs from 255 at the top to 0 at the bottom, channel 1 the
  // other way; no step may wrap.
  uint8_t colours[3 * 8] = {};
  colours[0] = 255;
  colours[8 + 1] = 255;
  colours[16 + 1] = 255;
  float normals[3 * 4] = {0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0};
  KRW_SPAN_LIST* list = Rasterize(buffer, clip, {{32, 0.5f}, {60, 60.5f}, {4, 60.5f}}, colours, normals);
  ASSERT_NE(list, nullptr);
  int previous = 256;
  for (int32_t i = 0; i <= list->nLastRow - list->nFirstRow; ++i) {
    const KRW_SPAN& span = list->Spans()[i];
    // The channel may only fall from row to row; a step that wrapped below 0 would show up here as
    // a jump towards 255.
    EXPECT_LE(span.rgbLeft[0], previous) << i;
    previous = span.rgbLeft[0];
    EXPECT_NEAR(span.rgbLeft[0] + span.rgbLeft[1], 255, 3) << i;
    // The three normals have lengths 5, 1 and 2 but the same direction, so after normalising every
    // row holds 1.0, which is 1 << 14 = 16384.
    EXPECT_EQ(span.vecLeft[2], 16384) << i;  // normalised to 1.0 in 2.14
    EXPECT_EQ(span.vecRight[0], 0) << i;
  }
  EXPECT_GE(list->Spans()[0].rgbLeft[0], 250);
  EXPECT_LE(list->Spans()[list->nLastRow - list->nFirstRow].rgbLeft[0], 5);
  // A zero normal stays zero instead of becoming NaN.
  float zero_normals[3 * 4] = {};
  list = Rasterize(buffer, clip, {{32, 0.5f}, {60, 60.5f}, {4, 60.5f}}, nullptr, zero_normals);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Spans()[10].vecLeft[2], 0);
}

}  // namespace
