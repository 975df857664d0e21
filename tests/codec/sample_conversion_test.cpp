/*
 * Checks the float to integer conversions, their inverses and the two in-place products for exact
 * results, in both the portable and the SSE variant. Each conversion test holds a ForcedProcessor
 * while it runs the calls, so the flag word decides the variant, then compares the output with a
 * table, a scalar calculation or the other variant. That word is shared state, put back when the
 * guard leaves its scope, also after a failed ASSERT. Expected values rely on rounding to nearest,
 * except where a test sets another mode and resets it. The last test calls the two scalar rounding
 * functions directly, without forcing a variant.
 */
#include "codec/sample_conversion.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "codec/rounding.h"
#include "test_support.h"

namespace {

using codec_test::ForcedProcessor;
using codec_test::kVariants;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What each conversion stores for one input.
struct ExtremeCase {
  float input;
  // Results after rounding and then clamping to each target range. For 127.5 the tie goes to 128,
  // which int16 and byte hold but signedByte clamps to 127; for -200 only int16 keeps the value,
  // and the others stop at -128 and 0.
  int int16, signedByte, byte;
};

// Ties go to even before saturation; NaN stores 0; infinities and values
// beyond 32 bits saturate like any other large value.
constexpr ExtremeCase kExtremes[] = {
    {0.0f, 0, 0, 0},
    {-0.5f, 0, 0, 0},
    {0.5f, 0, 0, 0},
    {1.5f, 2, 2, 2},
    {2.5f, 2, 2, 2},
    {-1.5f, -2, -2, 0},
    {-2.5f, -2, -2, 0},
    {127.5f, 128, 127, 128},
    {-128.5f, -128, -128, 0},
    {-200.0f, -200, -128, 0},
    {254.5f, 254, 127, 254},
    {255.5f, 256, 127, 255},
    {32767.4f, 32767, 127, 255},
    {32767.5f, 32767, 127, 255},
    {32768.0f, 32767, 127, 255},
    {-32768.5f, -32768, -128, 0},
    {-32769.0f, -32768, -128, 0},
    {3e9f, 32767, 127, 255},
    {-3e9f, -32768, -128, 0},
    {kInf, 32767, 127, 255},
    {-kInf, -32768, -128, 0},
    {kNaN, 0, 0, 0},
    {1e-45f, 0, 0, 0},
};

// The cases repeated; with 23 cases (prime to 8) and 8 repeats plus 5, each
// case lands in every lane of the vector runs and in the tail.
std::vector<float> ExtremeInputs(size_t count) {
  std::vector<float> inputs(count);
  // Readers of the results find the matching case with the same modulo: index 24 holds -0.5, which
  // is case 1.
  for (size_t i = 0; i < count; ++i) inputs[i] = kExtremes[i % std::size(kExtremes)].input;
  return inputs;
}

TEST(SampleConversion, RoundingAndSaturationAtTheExtremes) {
  // 23 * 8 + 5 = 189 inputs. Case 0 sits at 0, 23, 46, 69 and so on, which are lanes 0, 7, 6, 5 of
  // a run of eight, so each repeat moves it to another lane.
  const size_t count = std::size(kExtremes) * 8 + 5;
  const std::vector<float> inputs = ExtremeInputs(count);
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    std::vector<int16_t> words(count);
    std::vector<int8_t> signedBytes(count);
    std::vector<uint8_t> bytes(count);
    kavroStoreFloatsAsInt16(words.data(), 1, inputs.data(), count);
    kavroFloatsToSignedBytes(signedBytes.data(), inputs.data(), count);
    kavroFloatsToBytes(bytes.data(), inputs.data(), count);
    for (size_t i = 0; i < count; ++i) {
      const ExtremeCase& c = kExtremes[i % std::size(kExtremes)];
      EXPECT_EQ(words[i], c.int16) << variant.name << " " << c.input << " at " << i;
      EXPECT_EQ(signedBytes[i], c.signedByte) << variant.name << " " << c.input << " at " << i;
      EXPECT_EQ(bytes[i], c.byte) << variant.name << " " << c.input << " at " << i;
    }
  }
}

TEST(SampleConversion, Int16StepInterleavesAndLeavesTheOtherChannel) {
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (int step : {2, 3}) {
      const size_t count = 21;
      std::vector<float> left(count);
      // Runs from -9000 to 11005, so nothing saturates and no result can equal the filler 12345.
      // Some values are ties: index 2 gives -6999.5, which must become -7000.
      for (size_t i = 0; i < count; ++i) left[i] = 1000.25f * static_cast<float>(i) - 9000;
      std::vector<int16_t> interleaved(count * step, 12345);
      kavroStoreFloatsAsInt16(interleaved.data(), step, left.data(), count);
      // Walks the whole buffer, not just the written slots, so a stray write between samples or
      // after the last one shows. With step 2 the last sample goes to 40, and 41 must still hold
      // the filler.
      for (size_t i = 0; i < interleaved.size(); ++i) {
        const int16_t want = i % step == 0 ? static_cast<int16_t>(std::lrint(left[i / step])) : 12345;
        ASSERT_EQ(interleaved[i], want) << variant.name << " step " << step << " at " << i;
      }
    }
  }
}

TEST(SampleConversion, EveryByteConvertsExactly) {
  // All 256 values plus five that wrap round to 0..4, so the length is no multiple of a vector
  // width and a tail remains.
  std::vector<uint8_t> bytes(256 + 5);
  std::vector<int8_t> signedBytes(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i);
    signedBytes[i] = static_cast<int8_t>(i);
  }
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    std::vector<float> fromBytes(bytes.size()), fromSigned(bytes.size());
    kavroBytesToFloats(fromBytes.data(), bytes.data(), bytes.size());
    kavroSignedBytesToFloats(fromSigned.data(), signedBytes.data(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Exact equality is right here, since a float holds every integer of this size without
      // rounding.
      ASSERT_EQ(fromBytes[i], static_cast<float>(bytes[i])) << variant.name << " at " << i;
      ASSERT_EQ(fromSigned[i], static_cast<float>(signedBytes[i])) << variant.name << " at " << i;
    }
    // And back again.
    std::vector<uint8_t> backBytes(bytes.size());
    std::vector<int8_t> backSigned(bytes.size());
    kavroFloatsToBytes(backBytes.data(), fromBytes.data(), bytes.size());
    kavroFloatsToSignedBytes(backSigned.data(), fromSigned.data(), bytes.size());
    EXPECT_EQ(backBytes, bytes) << variant.name;
    EXPECT_EQ(backSigned, signedBytes) << variant.name;
  }
}

// Seeded random runs of every length up to 70, through each variant: the
// integer results and the products must be the same bits.
TEST(SampleConversion, SSEVariantGivesThePortableBits) {
  std::mt19937 generator(77);
  std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f), narrow(-300.0f, 300.0f);
  for (uint32_t count = 0; count <= 70; ++count) {
    std::vector<float> samples(count), small(count), factors(count);
    std::vector<uint8_t> raw(count);
    for (uint32_t i = 0; i < count; ++i) {
      // The ranges reach past the targets on purpose: 40000 is beyond int16 and 300 beyond both
      // byte types, so saturation is compared as well as rounding.
      samples[i] = wide(generator);
      small[i] = narrow(generator);
      // Exact halves too, where the tie rule shows.
      if (i % 5 == 0) small[i] = std::floor(small[i]) + 0.5f;
      factors[i] = narrow(generator) / 100;
      raw[i] = static_cast<uint8_t>(generator());
    }
    struct Outputs {
      std::vector<int16_t> words;
      std::vector<int8_t> signedBytes;
      std::vector<uint8_t> bytes;
      std::vector<float> fromBytes, fromSigned, scaled, multiplied;
    } out[2];
    for (int v = 0; v < 2; ++v) {
      // Follows the order of kVariants: out[0] is portable, out[1] is SSE.
      ForcedProcessor forced(kVariants[v]);
      Outputs& o = out[v];
      o.words.assign(count * 2, 0);
      o.signedBytes.assign(count, 0);
      o.bytes.assign(count, 0);
      o.fromBytes.assign(count, 0);
      o.fromSigned.assign(count, 0);
      // Starting one word in with step 2 fills the odd slots up to the very last element. The even
      // slots stay 0, and the comparison below covers them too.
      kavroStoreFloatsAsInt16(o.words.data() + 1, 2, samples.data(), count);
      kavroFloatsToSignedBytes(o.signedBytes.data(), small.data(), count);
      kavroFloatsToBytes(o.bytes.data(), small.data(), count);
      kavroBytesToFloats(o.fromBytes.data(), raw.data(), count);
      kavroSignedBytesToFloats(o.fromSigned.data(), reinterpret_cast<const int8_t*>(raw.data()), count);
      // The products overwrite their input, so they work on copies; samples must stay intact for
      // the check at the end.
      o.scaled = samples;
      kavroScaleFloats(o.scaled.data(), 0.3f, count);
      o.multiplied = samples;
      kavroMultiplyFloats(o.multiplied.data(), factors.data(), count);
    }
    EXPECT_EQ(out[0].words, out[1].words) << count;
    EXPECT_EQ(out[0].signedBytes, out[1].signedBytes) << count;
    EXPECT_EQ(out[0].bytes, out[1].bytes) << count;
    EXPECT_EQ(out[0].fromBytes, out[1].fromBytes) << count;
    EXPECT_EQ(out[0].fromSigned, out[1].fromSigned) << count;
    EXPECT_EQ(out[0].scaled, out[1].scaled) << count;
    EXPECT_EQ(out[0].multiplied, out[1].multiplied) << count;
    for (uint32_t i = 0; i < count; ++i) {
      // Only the SSE output is held against the plain product; the equality checks above extend
      // the result to the portable one.
      ASSERT_EQ(out[1].scaled[i], samples[i] * 0.3f);
      ASSERT_EQ(out[1].multiplied[i], samples[i] * factors[i]);
    }
  }
}

// Both variants round in the thread's current mode, not always to nearest.
TEST(SampleConversion, ConversionsFollowTheRoundingMode) {
  // Nine inputs, so one is left over after a run of eight.
  const float inputs[9] = {2.1f, -2.1f, 2.9f, -2.9f, 0.5f, 7.5f, 100.2f, -0.2f, 3.0f};
  struct Mode {
    int mode;
    int16_t want[9];
  } modes[] = {
      {FE_TONEAREST, {2, -2, 3, -3, 0, 8, 100, 0, 3}},
      {FE_UPWARD, {3, -2, 3, -2, 1, 8, 101, 0, 3}},
      {FE_DOWNWARD, {2, -3, 2, -3, 0, 7, 100, -1, 3}},
      {FE_TOWARDZERO, {2, -2, 2, -2, 0, 7, 100, 0, 3}},
  };
  for (const auto& variant : kVariants) {
    ForcedProcessor forced(variant);
    for (const auto& m : modes) {
      int16_t words[9];
      ASSERT_EQ(std::fesetround(m.mode), 0);
      kavroStoreFloatsAsInt16(words, 1, inputs, 9);
      const int32_t rounded = krwRoundFloat(2.5f);
      // Back to nearest before any expectation runs, because the mode belongs to the thread and
      // would affect later floating-point work. Results are already in locals by now.
      std::fesetround(FE_TONEAREST);
      for (int i = 0; i < 9; ++i)
        EXPECT_EQ(words[i], m.want[i]) << variant.name << " mode " << m.mode << " input " << inputs[i];
      // 2.5 is a tie, so nearest gives the even 2, as do downward and toward zero; only upward
      // gives 3.
      EXPECT_EQ(rounded, m.mode == FE_UPWARD ? 3 : 2) << "mode " << m.mode;
    }
  }
}

TEST(Rounding, RoundFloatAndDouble) {
  // Unlike the array conversions, which saturate and turn NaN into 0, these functions return the
  // lowest integer for NaN and for anything out of range.
  constexpr int32_t kIndefinite32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kIndefinite64 = std::numeric_limits<int64_t>::min();
  // 0.49999997 is the float just below 0.5; adding 0.5 and truncating would wrongly give 1.
  // 2147483520 is the largest float below 2^31, so the next one up is already out of range.
  const struct {
    float value;
    int32_t want;
  } floats[] = {
      {2.5f, 2},
      {3.5f, 4},
      {-2.5f, -2},
      {-3.5f, -4},
      {0.49999997f, 0},
      {-0.5f, 0},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, kIndefinite32},  // in range: the most negative value itself
      {2147483648.0f, kIndefinite32},
      {1e20f, kIndefinite32},
      {-1e20f, kIndefinite32},
      {kInf, kIndefinite32},
      {kNaN, kIndefinite32},
  };
  for (const auto& c : floats) EXPECT_EQ(krwRoundFloat(c.value), c.want) << c.value;
  // 4503599627370497 is 2^52 + 1, where doubles are 1 apart: adding 0.5 would itself round up to
  // the next even integer. 9.3e18 lies just above 2^63, about 9.22e18.
  const struct {
    double value;
    int64_t want;
  } doubles[] = {
      {2.5, 2},
      {-3.5, -4},
      {4503599627370497.0, 4503599627370497},
      {1e18, 1000000000000000000},
      {9.3e18, kIndefinite64},
      {-1e19, kIndefinite64},
      {std::numeric_limits<double>::quiet_NaN(), kIndefinite64},
  };
  for (const auto& c : doubles) EXPECT_EQ(krwRoundDouble(c.value), c.want) << c.value;
}

}  // namespace
