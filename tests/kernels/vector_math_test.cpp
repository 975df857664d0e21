/*
 * Checks two vector math tables, the portable one and the SSE one, first against results worked
 * out by hand and then against each other bit for bit. The parameterized suite runs each of its
 * tests once per table and reaches the functions through set(). The random test feeds equal copies
 * to matching slots, since the functions write their result over an argument or into an output.
 * The last test works on the global krwVectorMathTable, so it has to put the processor type back
 * and rebuild the table before it ends.
 */
#include "kernels/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/processor.h"

namespace {

const KRW_VECTOR_MATH_TABLE& Portable() { return kernels::PortableVectorMath(); }
const KRW_VECTOR_MATH_TABLE& Sse() { return kernels::SseVectorMath(); }

E3DMatrix Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

// Compares the three rotation columns and leaves out the fourth, so a pass says nothing about that
// column. A tolerance of 0 demands equal values, yet +0 and -0 still count as equal; use SameBits
// where the sign of zero matters.
void ExpectNear3x3(const E3DMatrix& a, const E3DMatrix& b, float tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}
// Compares representations, not values: +0 and -0 differ here although == calls them equal, and
// two NaNs with the same bits match although == would not.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class VectorMathSets : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter is the choice of table: true gives SSE, false the portable set. A test that
  // calls through set() is thereby held to the same expectations for both.
  const KRW_VECTOR_MATH_TABLE& set() const { return GetParam() ? Sse() : Portable(); }
};

// With s = 1 and c = 0 each rotation moves a unit entry to another column, perhaps with its sign
// turned, so the expected values are exact. The Z case fixes the sense: column 1 becomes c·0 - s·1
// = -1.
TEST_P(VectorMathSets, RotationsTurnUnitRowsAsDocumented) {
  struct Case {
    int axis;
    float row[3];
    float expected[3];
  } cases[] = {
      {0, {0, 1, 0}, {0, 0, 1}},   // rotate-X by (s, c) = (1, 0)
      {1, {1, 0, 0}, {0, 0, 1}},   // rotate-Y
      {2, {1, 0, 0}, {0, -1, 0}},  // rotate-Z
  };
  for (const Case& c : cases) {
    E3DMatrix m{};
    // All three rows get the same input, because a rotation mixes columns within a row; each row
    // must then give the same answer. The copy is 12 bytes, so the fourth column stays at the zero
    // set by m{}.
    for (auto& row : m.m) std::memcpy(row, c.row, sizeof c.row);
    auto rotate = c.axis == 0 ? set().krwMatrixRotateX : c.axis == 1 ? set().krwMatrixRotateY : set().krwMatrixRotateZ;
    rotate(&m, 1.0f, 0.0f);
    for (auto& row : m.m)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(row[j], c.expected[j]) << "axis " << c.axis << " column " << j;
  }
}

// The steps share m and build on each other: +z and the zero vector must both leave it at the
// identity exactly, or the vertical case would start from a wrong matrix.
TEST_P(VectorMathSets, TurnTowardDirection) {
  E3DMatrix m = Identity();
  E3DVector forward{0, 0, 1};
  set().krwMatrixRotateToVector(&m, &forward);
  ExpectNear3x3(m, Identity(), 0.0f);

  // A zero vector has no direction, and dividing by its length would give NaN, so both turns must
  // leave the matrix alone.
  E3DVector zero{0, 0, 0};
  set().krwMatrixRotateToVector(&m, &zero);
  set().krwMatrixRotateFromVector(&m, &zero);
  ExpectNear3x3(m, Identity(), 0.0f);

  // A vertical direction rotates about X only (h = 0 skips the Y step):
  // rotate-X with s = -1, c = 0.
  E3DVector up{0, 5, 0};
  set().krwMatrixRotateToVector(&m, &up);
  E3DMatrix expected = Identity();
  set().krwMatrixRotateX(&expected, -1.0f, 0.0f);
  ExpectNear3x3(m, expected, 0.0f);

  // Turning toward a direction and back restores the matrix.
  E3DMatrix turned = Identity();
  // All three components are nonzero, so both the X and the Y step take part. The length is sqrt(9
  // + 4 + 25) = sqrt(38), which is the z expected further down.
  E3DVector direction{3, -2, 5};
  set().krwMatrixRotateToVector(&turned, &direction);
  set().krwMatrixRotateFromVector(&turned, &direction);
  // Sines and cosines are rounded here, so going there and back is only close to the identity,
  // unlike the exact cases above.
  ExpectNear3x3(turned, Identity(), 1e-6f);

  // The turn brings the direction onto +z: M·v = (0, 0, |v|).
  E3DMatrix toward = Identity();
  set().krwMatrixRotateToVector(&toward, &direction);
  E3DVector v = direction;
  set().krwMatrixTransformVector(&toward, &v);
  EXPECT_NEAR(v.x, 0, 1e-5);
  EXPECT_NEAR(v.y, 0, 1e-5);
  EXPECT_NEAR(v.z, std::sqrt(38.0f), 1e-5);
}

TEST_P(VectorMathSets, VectorArithmetic) {
  // The cross product replaces a: (2·6 - 3·5, 3·4 - 1·6, 1·5 - 2·4) = (-3, 6, -3). The dot product
  // therefore needs a fresh (1, 2, 3) in c: 4 + 10 + 18 = 32.
  E3DVector a{1, 2, 3}, b{4, 5, 6};
  set().krwVectorCross(&a, &b);
  EXPECT_EQ(a.x, -3);
  EXPECT_EQ(a.y, 6);
  EXPECT_EQ(a.z, -3);
  float dot = 0;
  E3DVector c{1, 2, 3};
  set().krwVectorDot(&dot, &c, &b);
  EXPECT_EQ(dot, 32);
  set().krwVectorDivide(&c, 3.0f);
  EXPECT_EQ(c.x, 1.0f / 3.0f);  // divided, not multiplied by a reciprocal
  E3DVector v{3, 0, 4};
  float length = 0;
  set().krwVectorLength(&length, &v);
  EXPECT_EQ(length, 5);
  set().krwVectorNormalize(&v);
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
  // A squared length at or below 2^-126 leaves the vector unchanged.
  E3DVector tiny{1e-20f, 0, 0}, zero{0, 0, 0};
  set().krwVectorNormalize(&tiny);
  set().krwVectorNormalize(&zero);
  // The square of 1e-20 is 1e-40, under the limit of about 1.18e-38, so even a nonzero vector can
  // come back without unit length. Callers can't take the result's length for granted.
  EXPECT_EQ(tiny.x, 1e-20f);
  EXPECT_EQ(zero.x, 0);
  // Negating -0 must give +0, which == could not tell from -0; hence the signbit check on y.
  E3DVector n{1, -0.0f, 2};
  set().krwVectorNegate(&n);
  EXPECT_EQ(n.x, -1);
  EXPECT_FALSE(std::signbit(n.y));
  EXPECT_EQ(n.z, -2);
}

TEST_P(VectorMathSets, MatrixProductsAndInverse) {
  // The two products write to different arguments: krwMatrixMultiply puts first·second into the
  // first, krwMatrixPreMultiply puts first·second into the second. Multiplying by the identity on
  // either side must give a back exactly.
  E3DMatrix a{{{2, 1, 0, 0}, {0, 3, 1, 0}, {1, 0, 4, 0}}};
  E3DMatrix p = a;
  E3DMatrix identity = Identity();
  set().krwMatrixMultiply(&p, &identity);
  ExpectNear3x3(p, a, 0.0f);
  E3DMatrix q = a;
  set().krwMatrixPreMultiply(&identity, &q);
  ExpectNear3x3(q, a, 0.0f);

  float determinant = 0;
  set().krwMatrixDeterminant(&determinant, &a);
  EXPECT_EQ(determinant, 25);  // 2·12 - 1·(-1) + 0
  E3DMatrix inverse{};
  set().krwMatrixInverse(&inverse, &a);
  // The inverse is judged by a·inverse, not by its entries. Dividing by the determinant 25 rounds,
  // hence the small tolerance.
  E3DMatrix product = a;
  set().krwMatrixMultiply(&product, &inverse);
  ExpectNear3x3(product, Identity(), 1e-6f);

  // b ← a·b applies b first: (a·b)·v = a·(b·v).
  E3DMatrix b{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}}};
  E3DMatrix ab = b;
  set().krwMatrixPreMultiply(&a, &ab);
  // Worked through, b·(1, 2, 3) = (-2, 1, 6) and a·(-2, 1, 6) = (-3, 9, 22). These are small
  // integers, exact in float, so both routes can be compared with EXPECT_EQ.
  E3DVector v{1, 2, 3}, w{1, 2, 3};
  set().krwMatrixTransformVector(&ab, &v);
  set().krwMatrixTransformVector(&b, &w);
  set().krwMatrixTransformVector(&a, &w);
  EXPECT_EQ(v.x, w.x);
  EXPECT_EQ(v.y, w.y);
  EXPECT_EQ(v.z, w.z);

  E3DVector scale{2, 3, 4};
  E3DMatrix scaled = Identity();
  set().krwMatrixScaleByVector(&scaled, &scale);
  EXPECT_EQ(scaled.m[1][1], 3);
  EXPECT_EQ(scaled.m[2][2], 4);
  EXPECT_EQ(scaled.m[0][1], 0);
}

TEST_P(VectorMathSets, ArraysTransformAndBound) {
  // The nines in the fourth column must not reach the results; an offset comes only from the
  // separate translation argument. The rotation part maps (x, y, z) to (-y, x, z).
  E3DMatrix m{{{0, -1, 0, 9}, {1, 0, 0, 9}, {0, 0, 1, 9}}};
  // The output is filled with 7 so that a write past the requested three records shows up in
  // out[3].
  std::vector<E3DVector4> in(40), out(40, E3DVector4{7, 7, 7, 7});
  for (size_t i = 0; i < in.size(); ++i) in[i] = {float(i), 1, -float(i), 99};
  set().krwMatrixTransformVectors(&m, out.data(), in.data(), nullptr, 3);
  // Record 2 is (2, 1, -2, 99) and maps to (-1, 2, -2). Its w is written as 0, not carried over
  // from the input.
  EXPECT_EQ(out[2].x, -1);
  EXPECT_EQ(out[2].y, 2);
  EXPECT_EQ(out[2].z, -2);
  EXPECT_EQ(out[2].w, 0);
  EXPECT_EQ(out[3].x, 7);  // beyond n untouched
  E3DVector t{10, 20, 30};
  // In place, with more than 32 records (the streaming path when aligned).
  set().krwMatrixTransformVectors(&m, in.data(), in.data(), &t, 40);
  // Record 39 is (39, 1, -39): rotated it is (-1, 39, -39), and adding t gives (9, 59, -9). Source
  // and destination are the same array, so a record must be read before it is overwritten.
  EXPECT_EQ(in[39].x, 9);
  EXPECT_EQ(in[39].y, 59);
  EXPECT_EQ(in[39].z, -9);
  EXPECT_EQ(in[39].w, 0);

  E3DVector4 bound{5, 5, 5, 5};
  set().krwVectorArrayMin(&bound, in.data(), 0);
  EXPECT_EQ(bound.x, 5);  // zero records: untouched
  E3DVector4 single[1] = {{1, 2, 3, 4}};
  set().krwVectorArrayMin(&bound, single, 1);
  EXPECT_EQ(bound.x, 1);
  EXPECT_EQ(bound.z, 3);
  // The bound's w comes out as 0 although the record holds 4, so w takes no part in the bounds.
  EXPECT_EQ(bound.w, 0);
  // The extremes of x, y and z lie in different records, so no single record is the answer and
  // each component must be tracked by itself.
  E3DVector4 mixed[3] = {{1, -5, 3, 0}, {-2, 8, 3, 0}, {0, 1, -7, 0}};
  set().krwVectorArrayMax(&bound, mixed, 3);
  EXPECT_EQ(bound.x, 1);
  EXPECT_EQ(bound.y, 8);
  EXPECT_EQ(bound.z, 3);
  set().krwVectorArrayMin(&bound, mixed, 3);
  EXPECT_EQ(bound.x, -2);
  EXPECT_EQ(bound.y, -5);
  EXPECT_EQ(bound.z, -7);
  // {+0, -0}: both sets keep the packed minimum's choice, -0.
  E3DVector4 zeros[2] = {{0.0f, 0.0f, 0.0f, 0}, {-0.0f, -0.0f, -0.0f, 0}};
  set().krwVectorArrayMin(&bound, zeros, 2);
  EXPECT_TRUE(std::signbit(bound.x));
}

// The name generator turns the parameter into a readable suffix, so a failing test tells which
// table it ran on.
INSTANTIATE_TEST_SUITE_P(Both, VectorMathSets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sse" : "Portable"; });

// Every slot of the SSE set against the portable set on random numbers.
TEST(VectorMathVariants, SseGivesPortableBits) {
  // A fixed seed makes each run with the same standard library draw the same numbers, so a failure
  // can be repeated. Adding or moving a draw changes all the inputs after it.
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  // Braces evaluate their elements from left to right, which keeps the order of the draws defined;
  // plain function arguments would not.
  auto vec = [&] { return E3DVector{value(random), value(random), value(random)}; };
  auto mat = [&] {
    E3DMatrix m;
    for (auto& row : m.m)
      for (float& f : row) f = value(random);
    return m;
  };
  auto same_vector = [](const E3DVector& a, const E3DVector& b) {
    return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
  };
  auto same_matrix = [](const E3DMatrix& a, const E3DMatrix& b) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (!SameBits(a.m[i][j], b.m[i][j])) return false;
    return true;
  };
  const KRW_VECTOR_MATH_TABLE& p = Portable();
  const KRW_VECTOR_MATH_TABLE& s = Sse();
  for (int round = 0; round < 200; ++round) {
    E3DVector a = vec(), b = vec();
    // The pair comes from one angle, so that sine and cosine form a proper rotation for the rotate
    // slots.
    float f = value(random), sine = std::sin(f), cosine = std::cos(f);
    using VV = void (*)(E3DVector*, const E3DVector*);
    VV pv[] = {p.krwVectorAdd, p.krwVectorSubtract, p.krwVectorCross};
    VV sv[] = {s.krwVectorAdd, s.krwVectorSubtract, s.krwVectorCross};
    for (int k = 0; k < 3; ++k) {
      E3DVector x = a, y = a;
      pv[k](&x, &b);
      sv[k](&y, &b);
      EXPECT_TRUE(same_vector(x, y)) << "slot " << k;
    }
    // Scale, divide and normalize run in a chain on the same x and y, each taking the previous
    // result. A first mismatch can thus cause the later ones; look at the earliest failure.
    E3DVector x = a, y = a;
    p.krwVectorScale(&x, f);
    s.krwVectorScale(&y, f);
    EXPECT_TRUE(same_vector(x, y));
    p.krwVectorDivide(&x, f);
    s.krwVectorDivide(&y, f);
    EXPECT_TRUE(same_vector(x, y));
    p.krwVectorNormalize(&x);
    s.krwVectorNormalize(&y);
    EXPECT_TRUE(same_vector(x, y));
    float lp, ls, dp, ds;
    p.krwVectorLength(&lp, &a);
    s.krwVectorLength(&ls, &a);
    p.krwVectorDot(&dp, &a, &b);
    s.krwVectorDot(&ds, &a, &b);
    EXPECT_TRUE(SameBits(lp, ls));
    EXPECT_TRUE(SameBits(dp, ds));

    E3DMatrix m = mat(), n = mat();
    using MM = void (*)(E3DMatrix*, const E3DMatrix*);
    MM pm[] = {p.krwMatrixAdd, p.krwMatrixSubtract, p.krwMatrixMultiply};
    MM sm[] = {s.krwMatrixAdd, s.krwMatrixSubtract, s.krwMatrixMultiply};
    for (int k = 0; k < 3; ++k) {
      E3DMatrix u = m, w = m;
      pm[k](&u, &n);
      sm[k](&w, &n);
      EXPECT_TRUE(same_matrix(u, w)) << "matrix op " << k;
    }
    using MR = void (*)(E3DMatrix*, float, float);
    MR pr[] = {p.krwMatrixRotateX, p.krwMatrixRotateY, p.krwMatrixRotateZ};
    MR sr[] = {s.krwMatrixRotateX, s.krwMatrixRotateY, s.krwMatrixRotateZ};
    for (int k = 0; k < 3; ++k) {
      E3DMatrix u = m, w = m;
      pr[k](&u, sine, cosine);
      sr[k](&w, sine, cosine);
      EXPECT_TRUE(same_matrix(u, w)) << "rotation " << k;
    }
    // Another chain: scaling, scaling by a vector and both turns pile up on u and w, so later
    // slots see matrices that are no longer plain random ones.
    E3DMatrix u = m, w = m;
    p.krwMatrixScale(&u, f);
    s.krwMatrixScale(&w, f);
    EXPECT_TRUE(same_matrix(u, w));
    p.krwMatrixScaleByVector(&u, &a);
    s.krwMatrixScaleByVector(&w, &a);
    EXPECT_TRUE(same_matrix(u, w));
    p.krwMatrixRotateToVector(&u, &b);
    s.krwMatrixRotateToVector(&w, &b);
    EXPECT_TRUE(same_matrix(u, w));
    p.krwMatrixRotateFromVector(&u, &a);
    s.krwMatrixRotateFromVector(&w, &a);
    EXPECT_TRUE(same_matrix(u, w));
    E3DMatrix pu = n, pw = n;
    p.krwMatrixPreMultiply(&m, &pu);
    s.krwMatrixPreMultiply(&m, &pw);
    EXPECT_TRUE(same_matrix(pu, pw));
    p.krwMatrixNegate(&pu);
    s.krwMatrixNegate(&pw);
    EXPECT_TRUE(same_matrix(pu, pw));
    float det_p, det_s;
    p.krwMatrixDeterminant(&det_p, &m);
    s.krwMatrixDeterminant(&det_s, &m);
    EXPECT_TRUE(SameBits(det_p, det_s));
    // Both inverses start uninitialized, so the functions must fill all nine entries that
    // same_matrix reads.
    E3DMatrix ip, is;
    p.krwMatrixInverse(&ip, &m);
    s.krwMatrixInverse(&is, &m);
    EXPECT_TRUE(same_matrix(ip, is));
    E3DVector tp = a, ts = a;
    p.krwMatrixTransformVector(&m, &tp);
    s.krwMatrixTransformVector(&m, &ts);
    EXPECT_TRUE(same_vector(tp, ts));

    // Counts run from 1 to 50, on both sides of the 32 records where streaming may begin. Zero is
    // ruled out because the bounds below start uninitialized and an empty array would leave them
    // so.
    uint32_t count = 1 + random() % 50;
    std::vector<E3DVector4> src(count), op(count), os(count);
    for (auto& r : src) r = {value(random), value(random), value(random), value(random)};
    // Odd rounds pass a translation and even rounds pass null, so both forms are compared. The
    // memcmp covers whole records, w included.
    p.krwMatrixTransformVectors(&m, op.data(), src.data(), round % 2 ? &a : nullptr, count);
    s.krwMatrixTransformVectors(&m, os.data(), src.data(), round % 2 ? &a : nullptr, count);
    EXPECT_EQ(std::memcmp(op.data(), os.data(), count * sizeof(E3DVector4)), 0);
    E3DVector4 minp, mins, maxp, maxs;
    p.krwVectorArrayMin(&minp, src.data(), count);
    s.krwVectorArrayMin(&mins, src.data(), count);
    p.krwVectorArrayMax(&maxp, src.data(), count);
    s.krwVectorArrayMax(&maxs, src.data(), count);
    EXPECT_EQ(std::memcmp(&minp, &mins, sizeof minp), 0);
    EXPECT_EQ(std::memcmp(&maxp, &maxs, sizeof maxp), 0);
  }
}

// The processor type must be set before krwSetupVectorMath, which chooses the table from it. The
// checks use EXPECT, not ASSERT, so a failure still reaches the restoring calls at the end.
TEST(VectorMathTable, SetupFollowsTheSseFlag) {
  uint32_t saved = krwGetProcessorType();
  krwSetupProcessorType(KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2);
  krwSetupVectorMath();
  EXPECT_EQ(krwVectorMathTable.krwVectorAdd, Sse().krwVectorAdd);
  krwSetupProcessorType(KRW_PROCESSOR_MMX);
  krwSetupVectorMath();
  EXPECT_EQ(krwVectorMathTable.krwVectorAdd, Portable().krwVectorAdd);
  // The shared members are the same in both sets.
  EXPECT_EQ(Sse().krwVectorNegate, Portable().krwVectorNegate);
  EXPECT_EQ(Sse().krwMatrixNegate, Portable().krwMatrixNegate);
  krwSetupProcessorType(saved);
  krwSetupVectorMath();
}

}  // namespace
