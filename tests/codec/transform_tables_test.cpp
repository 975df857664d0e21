#include "codec/transform_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "codec/fast_dct.h"

namespace {

using codec::GetTransformTables;

// True when f is c rounded to the nearest float (c computed in double).
bool IsNearestFloat(float f, double c) {
  const double gap = std::abs(static_cast<double>(std::nextafter(f, f > c ? -INFINITY : INFINITY)) - f);
  return std::abs(f - c) <= gap / 2 * (1 + 1e-9);
}

TEST(TransformTables, CosineTablesAreTheNearestFloats) {
  const auto& tables = GetTransformTables();
  EXPECT_EQ(tables.cosine[0], nullptr);
  for (int i = 1; i <= 11; ++i) {
    ASSERT_NE(tables.cosine[i], nullptr);
    const int N = 2 << i;  // the transform the table weights
    for (int k = 0; k < (1 << i); ++k) {
      const double c = std::cos((2 * k + 1) * std::numbers::pi / (2 * N));
      ASSERT_TRUE(IsNearestFloat(tables.cosine[i][k], c))
          << "T" << i << "[" << k << "] = " << tables.cosine[i][k] << ", cos = " << c;
    }
  }
  EXPECT_EQ(tables.cosQuarterPi, std::sqrt(0.5));
  EXPECT_NEAR(tables.twoCosQuarterPi, std::sqrt(2.0), 1e-16);
}

TEST(TransformTables, FourByFourMatrices) {
  const auto& tables = GetTransformTables();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double c = std::cos((2 * i + 1) * j * std::numbers::pi / 8);
      EXPECT_TRUE(IsNearestFloat(tables.forward4x4[i][j], j == 0 ? 0.5 : c)) << "F[" << i << "][" << j << "]";
      EXPECT_TRUE(IsNearestFloat(tables.inverse4x4[j][i], c)) << "G[" << j << "][" << i << "]";
    }
  }
  // The forward matrix times the inverse is (N/2) = 2 times the identity.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      double sum = 0;
      for (int j = 0; j < 4; ++j) sum += tables.forward4x4[i][j] * tables.inverse4x4[j][k];
      EXPECT_NEAR(sum, i == k ? 2.0 : 0.0, 1e-6) << i << ", " << k;
    }
  }
}

// The 4-point inverse kernel leaves out the products by row 0 and shares
// those by a cosine and its negation; a table without that shape is told.
TEST(TransformTables, InverseMatrixHasTheShapeTheKernelsUse) {
  const auto& tables = GetTransformTables();
  EXPECT_TRUE(codec::InverseMatrixIsSymmetric(tables));
  const struct {
    int row, column;
    float value;
  } kBroken[] = {{0, 2, 0.999999f}, {1, 2, -tables.inverse4x4[1][2]}, {2, 3, std::nextafter(tables.inverse4x4[2][3], 0.0f)},
                 {3, 1, tables.inverse4x4[3][2]}};
  for (const auto& broken : kBroken) {
    codec::TransformTables copy = tables;
    copy.inverse4x4[broken.row][broken.column] = broken.value;
    EXPECT_FALSE(codec::InverseMatrixIsSymmetric(copy)) << broken.row << "," << broken.column;
  }
}

TEST(TransformTables, PairsOfTheLappedTransformAreRotations) {
  for (const auto& pair : codec::kLOTRotationPairs) EXPECT_NEAR(pair[0] * pair[0] + pair[1] * pair[1], 1.0, 2e-6);
}

// Sixteen threads transform at once; 0 when each saw complete tables.
int TransformOnManyThreads() {
  constexpr size_t N = 4096;
  auto transform = [](std::vector<float>& result) {
    std::vector<float> x(N), work(N);
    for (size_t k = 0; k < N; ++k) x[k] = static_cast<float>(k % 7) - 3;
    kavroFastDCT(result.data(), 1, x.data(), work.data(), 12);
  };
  std::vector<std::vector<float>> results(16, std::vector<float>(N));
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back(transform, std::ref(result));
  for (auto& thread : threads) thread.join();
  kavroInitializeTransformTables();
  std::vector<float> again(N);
  transform(again);
  for (const auto& result : results) {
    if (result != again) return 1;
  }
  // And the tables were complete: a few coefficients by the definition.
  for (size_t m = 1; m < 4; ++m) {
    double sum = 0;
    for (size_t k = 0; k < N; ++k)
      sum += (static_cast<double>(k % 7) - 3) * std::cos(std::numbers::pi * (2 * k + 1) * m / (2 * N));
    if (std::abs(again[m] - sum) > 1e-2) return 2;
  }
  return 0;
}

// In a process of its own, so that the tables are still unbuilt when the
// threads start.
TEST(TransformTablesDeathTest, FirstUseFromManyThreadsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(TransformOnManyThreads()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
