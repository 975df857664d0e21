/*
 * Checks an in-place conversion of three float planes, which go in as blue, green and red and come
 * out as a level and two signed colour differences, against fixed values and at the end of the
 * count.
 */
#include "codec/colour_matrix.h"

#include <gtest/gtest.h>

namespace {

TEST(ColourMatrix, KnownColours) {
  struct Case {
    float b, g, r;
    float p0, p1, p2;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      {200, 200, 200, 200, 0, 0},  // grey keeps its level, no colour
      {0, 0, 255, 74.375f, -42.5f, 120.41667f},
      {255, 0, 0, 31.875f, 127.5f, -21.25f},
      {0, 255, 0, 148.75f, -85.0f, -99.166667f},
      {-3, -3, -3, -3, 0, 0},  // difference frames are signed
  };
  float p0[std::size(cases)], p1[std::size(cases)], p2[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) {
    p0[i] = cases[i].b;
    p1[i] = cases[i].g;
    p2[i] = cases[i].r;
  }
  kavroConvertRGBToYUV(p0, p1, p2, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(p0[i], cases[i].p0, 1e-4) << "case " << i;
    EXPECT_NEAR(p1[i], cases[i].p1, 1e-4) << "case " << i;
    EXPECT_NEAR(p2[i], cases[i].p2, 1e-4) << "case " << i;
  }
}

TEST(ColourMatrix, CountBoundsTheElementsTouched) {
  float p0[3] = {1, 2, 3}, p1[3] = {4, 5, 6}, p2[3] = {7, 8, 9};
  kavroConvertRGBToYUV(p0, p1, p2, 2);
  EXPECT_EQ(p0[2], 3);
  EXPECT_EQ(p1[2], 6);
  EXPECT_EQ(p2[2], 9);
  // Shows that the call did reach the last counted element: 2, 5, 8 gives the level 2 / 8 + 5 * 7
  // / 12 + 8 * 7 / 24 = 5.5.
  EXPECT_NE(p0[1], 2);
}

}  // namespace
