#include "codec/audio_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/heap.h"
#include "test_support.h"

namespace {

struct TableFree {
  void operator()(KAVRO_ROTATION_RECORD* table) const { tnlHeapFree(nullptr, table, 0); }
};
using Table = std::unique_ptr<KAVRO_ROTATION_RECORD, TableFree>;

Table MakeTable(uint32_t n) { return Table(kavroCreateRotationTable(n)); }

std::vector<float> RandomValues(size_t count, uint32_t seed) {
  return codec_test::RandomFloats(count, seed, -1000, 1000);
}

// The groups that carry angles for N = 2^n: steps f = 2, 16, 128, ..., the
// first always, the others while f < N.
std::vector<uint32_t> GroupSteps(uint32_t n) {
  std::vector<uint32_t> steps{2};
  for (uint32_t f = 16; f < (1u << n); f *= 8) steps.push_back(f);
  return steps;
}

// Each angle solves tan(theta_i) = h_i / cos(e (i+1) f), with h built from the
// angles before it, in long double and with pi cut to 3.141592653589.
TEST(RotationTable, AnglesMatchTheirDefinition) {
  for (uint32_t n = 0; n <= 12; ++n) {
    const Table table = MakeTable(n);
    ASSERT_NE(table, nullptr) << n;
    const long double e = 3.141592653589L / (2.0L * (1u << n));
    const std::vector<uint32_t> steps = GroupSteps(n);
    for (size_t g = 0; g < steps.size(); ++g) {
      const long double f = steps[g];
      std::vector<long double> angles;
      for (int i = 0; i < 7; ++i) {
        long double h = 1;
        for (int j = 0; j < i; ++j) h = std::cos(e * (j + 1) * f) * std::cos(angles[j]) + std::sin(angles[j]) * h;
        angles.push_back(std::atan2(h, std::cos(e * (i + 1) * f)));
        const KAVRO_ROTATION_RECORD& record = table.get()[7 * g + i];
        EXPECT_NEAR(record.sine, std::sin(angles[i]), 2e-7) << "n " << n << " group " << g << " record " << i;
        EXPECT_NEAR(record.cosine, std::cos(angles[i]), 2e-7) << "n " << n << " group " << g << " record " << i;
      }
    }
  }
}

// The first angle of the first group has a closed form:
// theta_0 = atan(1 / cos(pi / N)).
TEST(RotationTable, FirstAngleByHand) {
  for (uint32_t n : {4u, 8u, 12u}) {
    const Table table = MakeTable(n);
    const double c = std::cos(3.141592653589 / (1u << n));
    EXPECT_NEAR(table.get()[0].sine, 1 / std::sqrt(1 + c * c), 1e-7) << n;
    EXPECT_NEAR(table.get()[0].cosine, c / std::sqrt(1 + c * c), 1e-7) << n;
  }
}

TEST(RotationTable, NoTableBeyondTheLongestTransform) {
  EXPECT_EQ(kavroCreateRotationTable(13), nullptr);
  EXPECT_EQ(kavroCreateRotationTable(32), nullptr);
}

TEST(OddRotation, InverseUndoesForwardAndKeepsEnergy) {
  for (uint32_t n = 0; n <= 12; ++n) {
    const Table table = MakeTable(n);
    const size_t N = size_t{1} << n;
    const std::vector<float> original = RandomValues(N, n);
    std::vector<float> x = original;
    kavroOddRotationForward(x.data(), table.get(), n);
    double before = 0, after = 0;
    for (size_t i = 0; i < N; ++i) {
      before += double{original[i]} * original[i];
      after += double{x[i]} * x[i];
      if (i % 2 == 0 || N < 16) {
        ASSERT_EQ(x[i], original[i]) << "n " << n << " touched element " << i;
      }
    }
    EXPECT_NEAR(after, before, before * 1e-5) << n;
    if (N >= 16) {
      EXPECT_NE(x, original) << n;
    }
    kavroOddRotationInverse(x.data(), table.get(), n);
    for (size_t i = 0; i < N; ++i) ASSERT_NEAR(x[i], original[i], 2e-3) << "n " << n << " at " << i;
  }
}

// An impulse at the last element climbs the levels: at each it meets one
// rotation, by the record that the level's pair (P, Q = last) uses, and
// leaves -sin times what it carries at P. Worked out from the layout:
// N = 32: (29, 31) by group 0 record 6, then the last chain (15, 31) by
//   group 1 record 0;
// N = 128: (125, 127) by 0/6, then the last chain of 8 ends with (111, 127)
//   by 1/6;
// N = 256: (253, 255) by 0/6, the second level's (239, 255) by 1/6, then the
//   last chain (127, 255) by 2/0.
TEST(OddRotation, ImpulseAtTheEndClimbsTheLevels) {
  struct Step {
    size_t p;
    int group, record;
  };
  const struct Case {
    uint32_t n;
    std::vector<Step> steps;
  } cases[] = {
      {5, {{29, 0, 6}, {15, 1, 0}}},
      {7, {{125, 0, 6}, {111, 1, 6}}},
      {8, {{253, 0, 6}, {239, 1, 6}, {127, 2, 0}}},
  };
  for (const Case& c : cases) {
    const Table table = MakeTable(c.n);
    const size_t N = size_t{1} << c.n;
    std::vector<float> x(N, 0.0f), want(N, 0.0f);
    x[N - 1] = 1;
    double carried = 1;
    for (const Step& step : c.steps) {
      const KAVRO_ROTATION_RECORD r = table.get()[7 * step.group + step.record];
      want[step.p] = static_cast<float>(-carried * r.sine);
      carried *= r.cosine;
    }
    want[N - 1] = static_cast<float>(carried);
    kavroOddRotationForward(x.data(), table.get(), c.n);
    for (size_t i = 0; i < N; ++i) EXPECT_NEAR(x[i], want[i], 1e-6) << "N " << N << " at " << i;
  }
}

TEST(OddRotation, NullTableOrUnsupportedLengthTouchesNothing) {
  const Table table = MakeTable(12);
  for (uint32_t n : {13u, 40u}) {
    std::vector<float> x = RandomValues(8192, n), before = x;
    kavroOddRotationForward(x.data(), table.get(), n);
    kavroOddRotationInverse(x.data(), table.get(), n);
    EXPECT_EQ(x, before) << n;
  }
  std::vector<float> x = RandomValues(64, 1), before = x;
  kavroOddRotationForward(x.data(), nullptr, 6);
  kavroOddRotationInverse(x.data(), nullptr, 6);
  EXPECT_EQ(x, before);
}

TEST(RotatePairs, QuarterTurnWithStride) {
  // p at even, q at odd positions; step 4 takes every other pair.
  std::vector<float> data{1, 2, 10, 20, 3, 4, 30, 40, 5, 6};
  kavroRotatePairs(data.data(), data.data() + 1, 1.0f, 0.0f, 4, 3);
  // p' = p cos - q sin = -q, q' = p sin + q cos = p.
  EXPECT_EQ(data, (std::vector<float>{-2, 1, 10, 20, -4, 3, 30, 40, -6, 5}));
  std::vector<float> p{3}, q{4};
  kavroRotatePairs(p.data(), q.data(), 0.6f, 0.8f, 1, 1);
  EXPECT_NEAR(p[0], 3 * 0.8 - 4 * 0.6, 1e-6);
  EXPECT_NEAR(q[0], 3 * 0.6 + 4 * 0.8, 1e-6);
}

TEST(SumDifference, PairsAndMerges) {
  std::vector<float> x{5, 3, -1, 4, 8, 8, 0, -2};
  std::vector<float> pairs = x, halves = x;
  kavroSumDifferencePairs(pairs.data(), 3);
  EXPECT_EQ(pairs, (std::vector<float>{8, 2, 3, -5, 16, 0, -2, 2}));
  kavroHalfSumDifferencePairs(halves.data(), 3);
  EXPECT_EQ(halves, (std::vector<float>{4, 1, 1.5f, -2.5f, 8, 0, -1, 1}));

  // Only 2^n elements are touched.
  std::vector<float> part = x;
  kavroSumDifferencePairs(part.data(), 2);
  EXPECT_EQ(part, (std::vector<float>{8, 2, 3, -5, 8, 8, 0, -2}));

  const std::vector<float> a{1, 2, 3, 4}, b{10, 20, 30, 40};
  std::vector<float> out(4);
  // out[i] = a[i] + b[i+1], out[i+1] = a[i] - b[i+1].
  kavroSumDifferenceMerge(out.data(), a.data(), b.data(), 2);
  EXPECT_EQ(out, (std::vector<float>{21, -19, 43, -37}));
  // The half merge takes the odd elements of its first input and the even
  // ones of its second: out[i] = (b[i] + a[i+1]) / 2.
  kavroHalfSumDifferenceMerge(out.data(), a.data(), b.data(), 2);
  EXPECT_EQ(out, (std::vector<float>{6, 4, 17, 13}));
}

}  // namespace
