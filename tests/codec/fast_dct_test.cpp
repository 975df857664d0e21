/*
 * Checks a fast cosine transform pair in both directions against hand-worked vectors, a slow long
 * double evaluation of the definition, and its own round trip. Most tests loop over kVariants,
 * build a ForcedProcessor for the variant and keep it in scope while the local Forward and Inverse
 * wrappers call the library. The wrappers allocate output and work buffers and derive the degree
 * from the vector length, so lengths must be powers of two. Error bounds scale with the length and
 * the largest expected value, while step handling, rejected degrees and the 4-point kernel are
 * held to exact equality.
 */
#include "codec/fast_dct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codec/fast_dct_lanes.h"
#include "codec/transform_tables.h"
#include "test_support.h"

namespace {

using codec_test::ForcedProcessor;
using codec_test::kVariants;

// The definitions evaluated directly in long double, O(N^2).
struct Reference {
  // The table covers one full turn in 4N steps of pi / 2N, so every angle the sums need is an
  // exact index and no error builds up from large arguments.
  explicit Reference(size_t length) : N(length), cosines(4 * length) {
    for (size_t j = 0; j < cosines.size(); ++j) {
      cosines[j] = std::cos(std::numbers::pi_v<long double> * j / (2 * N));
    }
  }
  // cos(pi (2k+1) m / 2N), the angle reduced modulo 2 pi.
  long double Cos(size_t k, size_t m) const { return cosines[((2 * k + 1) * m) % (4 * N)]; }

  std::vector<double> Forward(const std::vector<float>& x) const {
    std::vector<double> X(N);
    for (size_t m = 0; m < N; ++m) {
      long double sum = 0;
      for (size_t k = 0; k < N; ++k) sum += x[k] * Cos(k, m);
      // The DC term carries half weight: four samples of 3 sum to 12 and give X[0] = 6. The
      // inverse can then add X[0] unscaled, and the round trip multiplies every sample by the same
      // N/2.
      X[m] = static_cast<double>(m == 0 ? sum / 2 : sum);
    }
    return X;
  }
  std::vector<double> Inverse(const std::vector<float>& X) const {
    std::vector<double> x(N);
    for (size_t k = 0; k < N; ++k) {
      long double sum = X[0];
      for (size_t m = 1; m < N; ++m) sum += X[m] * Cos(k, m);
      x[k] = static_cast<double>(sum);
    }
    return x;
  }

  size_t N;
  std::vector<long double> cosines;
};

std::vector<float> RandomSamples(size_t count, uint32_t seed) { return codec_test::RandomFloats(count, seed, -1, 1); }

// Takes x by value because the transform receives a mutable pointer, so the caller's samples stay
// intact. Outputs start as NaN, which lets the step test recognise slots that were never written.
// The degree is the count of trailing zeros, so 8 samples give 3.
std::vector<float> Forward(std::vector<float> x, int step = 1) {
  const size_t N = x.size();
  std::vector<float> X(N * step, NAN), work(N);
  kavroFastDCT(X.data(), step, x.data(), work.data(), std::countr_zero(N));
  return X;
}

// X holds step floats per coefficient, so 24 floats at step 3 make an 8-point transform. The call
// works on a copy that is then compared with X; since NaN never equals itself, coefficients passed
// here must not contain NaN.
std::vector<float> Inverse(const std::vector<float>& X, int step = 1) {
  const size_t N = X.size() / step;
  std::vector<float> x(N, NAN), work(N);
  std::vector<float> coefficients = X;
  kavroFastIDCT(x.data(), coefficients.data(), step, work.data(), std::countr_zero(N));
  EXPECT_EQ(coefficients, X) << "the inverse must leave its coefficients alone";
  return x;
}

double MaxAbs(const std::vector<double>& v) {
  double m = 0;
  for (double d : v) m = std::max(m, std::abs(d));
  return m;
}

// The loop runs over want, so got must be at least as long.
double MaxError(const std::vector<float>& got, const std::vector<double>& want) {
  double m = 0;
  for (size_t i = 0; i < want.size(); ++i) m = std::max(m, std::abs(got[i] - want[i]));
  return m;
}

// Tolerances: the recursion's odd outputs are an alternating running sum,
// so rounding errors grow with the length. Against the exact transform both
// variants stay within N unit roundoffs (2^-24) of the largest output; the
// round trip within 4N of (N/2) max |x|. Measured errors are 10 to 100 times
// smaller.
double ForwardTolerance(size_t N, double largest) { return std::ldexp(static_cast<double>(N), -24) * largest; }

// cos(k pi / 16) for k = 1 .. 7.
constexpr float c1 = 0.98078528f, c2 = 0.92387953f, c3 = 0.83146961f, c4 = 0.70710678f, c5 = 0.55557023f,
                c6 = 0.38268343f, c7 = 0.19509032f;

enum class Direction { kForward, kInverse };

struct HandCase {
  const char* name;
  Direction direction;
  std::vector<float> input;
  std::vector<float> output;
};

TEST(FastDCT, HandWorkedVectors) {
  const Direction forward = Direction::kForward, inverse = Direction::kInverse;
  // Each expected entry follows from the cosine angle. An impulse at 1 with N = 4 gives cos(3 m pi
  // / 8), so m = 1, 2, 3 yield c6, -c4 and -c2.
  const HandCase cases[] = {
      {"constant 3, N = 4", forward, {3, 3, 3, 3}, {6, 0, 0, 0}},
      {"constant 1, N = 8", forward, {1, 1, 1, 1, 1, 1, 1, 1}, {4, 0, 0, 0, 0, 0, 0, 0}},
      {"impulse at 0, N = 4", forward, {1, 0, 0, 0}, {0.5f, c2, c4, c6}},
      {"impulse at 1, N = 4", forward, {0, 1, 0, 0}, {0.5f, c6, -c4, -c2}},
      {"impulse at 0, N = 8", forward, {1, 0, 0, 0, 0, 0, 0, 0}, {0.5f, c1, c2, c3, c4, c5, c6, c7}},
      {"impulse at 7, N = 8", forward, {0, 0, 0, 0, 0, 0, 0, 1}, {0.5f, -c1, c2, -c3, c4, -c5, c6, -c7}},
      {"DC, N = 4", inverse, {1, 0, 0, 0}, {1, 1, 1, 1}},
      {"X[1], N = 4", inverse, {0, 1, 0, 0}, {c2, c6, -c6, -c2}},
      {"X[3], N = 4", inverse, {0, 0, 0, 1}, {c6, -c2, c2, -c6}},
      {"X[2], N = 8", inverse, {0, 0, 1, 0, 0, 0, 0, 0}, {c2, c6, -c6, -c2, -c2, -c6, c6, c2}},
      {"X[0] and X[4], N = 8",
       inverse,
       {2, 0, 0, 0, 1, 0, 0, 0},
       {2 + c4, 2 - c4, 2 - c4, 2 + c4, 2 + c4, 2 - c4, 2 - c4, 2 + c4}},
  };
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const auto& c : cases) {
      const std::vector<float> got = c.direction == forward ? Forward(c.input) : Inverse(c.input);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], c.output[i], 1e-6) << variant.name << ", " << c.name << ", element " << i;
      }
    }
  }
}

TEST(FastDCT, ConstantHasOnlyItsDCTermAndDCInvertsToConstant) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (uint32_t n = 2; n <= 12; ++n) {
      const size_t N = size_t{1} << n;
      const std::vector<float> X = Forward(std::vector<float>(N, 0.75f));
      // For N = 4096 the expected value is 4096 * 0.75 / 2 = 1536, with about 0.004 allowed.
      EXPECT_NEAR(X[0], N * 0.75 / 2, 1e-6 * N) << variant.name << " N = " << N;
      for (size_t m = 1; m < N; ++m)
        ASSERT_NEAR(X[m], 0, ForwardTolerance(N, X[0])) << variant.name << " N = " << N << " m = " << m;
      std::vector<float> dc(N, 0.0f);
      dc[0] = 1;
      const std::vector<float> x = Inverse(dc);
      // Exact equality is intended here: with a lone DC coefficient of 1 the remaining terms are
      // zero, so no rounding is tolerated.
      for (size_t k = 0; k < N; ++k) ASSERT_EQ(x[k], 1.0f) << variant.name << " N = " << N << " k = " << k;
    }
  }
}

TEST(FastDCT, BothDirectionsMatchTheDefinitionForEveryLength) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (uint32_t n = 2; n <= 12; ++n) {
      const size_t N = size_t{1} << n;
      const Reference reference(N);
      // The seed depends on the length alone, so each variant sees the same samples.
      const std::vector<float> x = RandomSamples(N, 100 + n);
      const std::vector<double> wantForward = reference.Forward(x);
      EXPECT_LE(MaxError(Forward(x), wantForward), ForwardTolerance(N, MaxAbs(wantForward)))
          << variant.name << " N = " << N;
      // The same random vector now serves as coefficients, so the inverse is judged without
      // relying on the forward transform.
      const std::vector<double> wantInverse = reference.Inverse(x);
      EXPECT_LE(MaxError(Inverse(x), wantInverse), ForwardTolerance(N, MaxAbs(wantInverse)))
          << variant.name << " N = " << N;
    }
  }
}

TEST(FastDCT, InverseOfForwardGivesHalfTheLengthTimesTheInput) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (uint32_t n = 2; n <= 12; ++n) {
      const size_t N = size_t{1} << n;
      const std::vector<float> x = RandomSamples(N, n);
      const std::vector<float> back = Inverse(Forward(x));
      // This is 4N * 2^-24 times N/2, taking max |x| as 1. For N = 8 it comes to 2^-17, about
      // 7.6e-6.
      const double tolerance = std::ldexp(static_cast<double>(N), -22) * (N / 2.0);
      for (size_t k = 0; k < N; ++k)
        ASSERT_NEAR(back[k], N / 2.0 * x[k], tolerance) << variant.name << " N = " << N << " k = " << k;
    }
  }
}

// The variants differ only by float rounding: within 2N unit roundoffs of
// the largest value, the sum of their two bounds against the definition.
TEST(FastDCT, SSEVariantAgreesWithPortable) {
  // Counted over all lengths and seeds, since a single short transform may well round identically
  // in both variants.
  size_t differingBits = 0;
  for (uint32_t n = 2; n <= 12; ++n) {
    const size_t N = size_t{1} << n;
    for (uint32_t seed = 0; seed < 4; ++seed) {
      const std::vector<float> x = RandomSamples(N, 1000 * n + seed);
      std::vector<float> forward[2], inverse[2];
      for (int v = 0; v < 2; ++v) {
        // Scoped to one pass of the loop, so the first variant's object is destroyed before the
        // second is constructed.
        ForcedProcessor forced(kVariants[v]);
        forward[v] = Forward(x);
        inverse[v] = Inverse(x);
      }
      // Both arrays decay to pointers, so pair[0] and pair[1] are the two variants' results for
      // one direction.
      for (const auto* pair : {forward, inverse}) {
        double largest = 0;
        for (float value : pair[0]) largest = std::max(largest, std::abs(static_cast<double>(value)));
        for (size_t i = 0; i < N; ++i) {
          ASSERT_NEAR(pair[1][i], pair[0][i], 2 * ForwardTolerance(N, largest)) << "N = " << N << " i = " << i;
          differingBits += pair[1][i] != pair[0][i];
        }
      }
    }
  }
  // Otherwise the dispatch would have run one variant twice.
  EXPECT_GT(differingBits, 0u);
}

TEST(FastDCT, StepsSpreadOutputsAndGatherCoefficients) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (uint32_t n : {2u, 3u, 6u, 9u}) {
      const size_t N = size_t{1} << n;
      const std::vector<float> x = RandomSamples(N, 7 * n);
      const std::vector<float> dense = Forward(x);
      const std::vector<float> spread = Forward(x, 3);
      for (size_t i = 0; i < spread.size(); ++i) {
        if (i % 3 == 0) {
          // A step may change only where results land, never their arithmetic, hence equality
          // without a tolerance.
          ASSERT_EQ(spread[i], dense[i / 3]) << variant.name << " N = " << N << " i = " << i;
        } else {
          ASSERT_TRUE(std::isnan(spread[i])) << "wrote between the steps at " << i;
        }
      }
      // Coefficients every third float, with noise between them.
      std::vector<float> strided = RandomSamples(3 * N, 9 * n);
      for (size_t m = 0; m < N; ++m) strided[3 * m] = dense[m];
      EXPECT_EQ(Inverse(strided, 3), Inverse(dense)) << variant.name << " N = " << N;
    }
  }
}

// The cosine tables end at T11 (4096 points): larger degrees must not read
// past them, and degrees below 2 are no transform.
TEST(FastDCT, DegreesOutsideTwoToTwelveTouchNothing) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    // These lie just outside both ends of the accepted range, plus values where shifting a 32-bit
    // one by n would overflow or be undefined.
    for (uint32_t n : {0u, 1u, 13u, 14u, 31u, 32u, 0xFFFFFFFFu}) {
      // The buffers hold 2^13 floats, too few for a transform of degree 14 or more, so such calls
      // must return before touching them. Different fill values keep dst and work distinguishable.
      std::vector<float> dst(8192, -7.0f), src = RandomSamples(8192, n), work(8192, -9.0f);
      const std::vector<float> srcBefore = src;
      // Called directly because the wrappers can only produce a degree that matches their vector
      // length.
      kavroFastDCT(dst.data(), 1, src.data(), work.data(), n);
      EXPECT_EQ(dst, std::vector<float>(8192, -7.0f)) << variant.name << " n = " << n;
      EXPECT_EQ(src, srcBefore) << variant.name << " n = " << n;
      EXPECT_EQ(work, std::vector<float>(8192, -9.0f)) << variant.name << " n = " << n;
      kavroFastIDCT(dst.data(), src.data(), 1, work.data(), n);
      EXPECT_EQ(dst, std::vector<float>(8192, -7.0f)) << variant.name << " n = " << n;
      EXPECT_EQ(work, std::vector<float>(8192, -9.0f)) << variant.name << " n = " << n;
    }
  }
}

// The 4-point inverse kernel on one float lane against its sums written
// out over the whole matrix: the same bits, zeros' signs included,
// for zeros of both signs, whole numbers, fractions and large values.
TEST(FastDCT, InverseKernelsKeepTheBitsOfTheWholeMatrixProducts) {
  const codec::TransformTables& tables = codec::GetTransformTables();
  const auto& G = tables.inverse4x4;
  std::mt19937 random(97);
  std::uniform_real_distribution<float> any(-4096.0f, 4096.0f);
  const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -3e7f};
  // About a quarter of the draws are special values, a quarter whole numbers from -300 to 300, and
  // the rest uniform. The cast to int comes before the subtraction, which would otherwise wrap
  // around in unsigned arithmetic.
  auto value = [&] {
    switch (random() % 4) {
      case 0: return kSpecial[random() % std::size(kSpecial)];
      case 1: return static_cast<float>(static_cast<int>(random() % 601) - 300);
      default: return any(random);
    }
  };
  for (int trial = 0; trial < 20000; ++trial) {
    // Only the first four entries enter the expected sums; the others are filled as well, so a
    // result depending on them would not match.
    float X[8];
    for (float& v : X) v = value();
    float x[4];
    codec::Inverse4(tables, X, x);
    for (int i = 0; i < 4; ++i) {
      // The rows of G are coefficients and the columns outputs. The parentheses matter: float
      // addition is not associative, so another grouping could change the last bits.
      const float expected = (X[0] * G[0][i] + X[1] * G[1][i]) + (X[2] * G[2][i] + X[3] * G[3][i]);
      // Compared as integers because 0.0f == -0.0f holds for floats and would hide a flipped sign.
      ASSERT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(expected))
          << "trial " << trial << " output " << i << ": " << x[i] << " against " << expected;
    }
  }
}

}  // namespace
