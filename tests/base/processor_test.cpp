/*
 * Sets, clears and detects the processor flag word, then runs the floating-point set-up and the
 * fill and move kernels under chosen settings of it. The word is shared state, so tests that
 * depend on it set it first. The memory tests lay down a known byte pattern in a guarded buffer,
 * run an operation and compare both the target and its surroundings. Overlapping moves are held
 * against std::memmove, and sizes around the streaming thresholds against the portable kernels.
 * The streaming kernels are also called directly, because the dispatchers would not choose them at
 * small sizes.
 */
#include "base/processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cfenv>
#include <cstring>
#include <thread>
#include <vector>

#include "base/memory_kernels.h"
#include "support/guarded_buffer.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

constexpr uint32_t kAllFlags = KRW_PROCESSOR_MMX | KRW_PROCESSOR_SSE | KRW_PROCESSOR_SSE2 | KRW_PROCESSOR_SSE3;

// Sets the flag word to exactly flags (0 included, which set-up would take
// as "detect").
void ForceProcessorType(uint32_t flags) {
  if (flags == 0) {
    krwClearProcessorTypeBits(0xFFFFFFFF);
  } else {
    krwSetupProcessorType(flags);
  }
  // A failed ASSERT returns from this helper alone, and the helper has to return void for that. A
  // calling test body would go on, whereas a failure during SetUp keeps gtest from running the
  // body.
  ASSERT_EQ(krwGetProcessorType(), flags);
}

// ---------------------------------------------------------------------------
// The flag word
// ---------------------------------------------------------------------------

TEST(ProcessorType, SetupStoresNonZeroAsGivenAndClearRemovesBits) {
  EXPECT_EQ(krwSetupProcessorType(0x0A), 0x0Au);
  EXPECT_EQ(krwGetProcessorType(), 0x0Au);
  // 0x0A is 0x08 | 0x02, so clearing 0x08 leaves 0x02, and the call returns the new word rather
  // than the old one.
  EXPECT_EQ(krwClearProcessorTypeBits(0x08), 0x02u);
  EXPECT_EQ(krwGetProcessorType(), 0x02u);
  // Bits outside the known extensions are kept as given, too.
  EXPECT_EQ(krwSetupProcessorType(0x80000001), 0x80000001u);
}

TEST(ProcessorType, ZeroRunsDetectionAgain) {
  // Plants a stale bit that detection does not report. If detection merged its answer into the old
  // word instead of replacing it, the bit would survive.
  krwSetupProcessorType(0x40);
  const uint32_t detected = krwSetupProcessorType(0);
  EXPECT_EQ(krwGetProcessorType(), detected);
  EXPECT_EQ(detected & 0x40u, 0u);
#if defined(__x86_64__)
  // MMX, SSE and SSE2 belong to every x86-64 processor.
  EXPECT_EQ(detected & 0x1Au, 0x1Au);
#elif !defined(__i386__)
  EXPECT_EQ(detected, 0u);
#endif
}

TEST(ProcessorType, FlagsFromCpuIdAnswers) {
  // Feature bits as CPUID leaf 1 reports them: the first three in EDX, SSE3 in ECX. They differ
  // from the flag word's own bits, where the four together come to 0x02 + 0x08 + 0x10 + 0x20 =
  // 0x3A.
  constexpr uint32_t mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26, sse3 = 1u << 0;
  struct Case {
    uint32_t highest_leaf, edx, ecx, expected;
  } const cases[] = {
      {0, mmx | sse | sse2, sse3, 0x00},  // no leaf 1: nothing is known
      {1, 0, 0, 0x00},
      {1, mmx, 0, 0x02},
      {1, sse, 0, 0x08},
      {1, sse | sse2, 0, 0x18},
      {1, sse2, sse3, 0x00},  // SSE2 and SSE3 count only together with SSE
      {1, sse, sse3, 0x08},   // SSE3 only together with SSE2
      {1, mmx | sse | sse2, sse3, 0x3A},
      {13, mmx | sse | sse2, sse3 | 0xFFFFFFFE, 0x3A},  // unrelated bits change nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::ProcessorTypeFromCpuId(c.highest_leaf, c.edx, c.ecx), c.expected)
        << "leaf " << c.highest_leaf << " edx " << std::hex << c.edx << " ecx " << c.ecx;
  }
}

// Threads clearing different bits at the same moment must not lose each
// other's update (the word is changed by a read-modify-write).
TEST(ProcessorType, ConcurrentClearsAreNotLost) {
  // One thread is started per entry, and together the entries make up kAllFlags, so a round
  // without lost updates ends at 0. The barrier's count of 4 has to match the number of entries,
  // or the threads would wait for arrivals that do not come.
  constexpr uint32_t bits[] = {0x02, 0x08, 0x10, 0x20};
  constexpr int kRounds = 20000;
  int lost_rounds = 0;
  krwSetupProcessorType(kAllFlags);
  // The barrier runs this completion step once per round, while the four threads are held back.
  // That is why lost_rounds needs no lock, and why the full word is back in place before any
  // thread starts its next clear. The barrier requires the step to be noexcept.
  std::barrier round_end(4, [&]() noexcept {
    // A bit left over means that one clear wrote back a value read before another. For example,
    // two threads read 0x3A, one stores 0x38 and the other then stores 0x32, which brings 0x02
    // back.
    if (krwGetProcessorType() != 0) ++lost_rounds;
    krwSetupProcessorType(kAllFlags);
  });
  std::vector<std::thread> threads;
  for (uint32_t bit : bits) {
    // The bit is captured by value because the loop variable is gone before the thread ends. The
    // barrier can be captured by reference, since the threads are joined before it is destroyed.
    threads.emplace_back([&round_end, bit] {
      for (int round = 0; round < kRounds; ++round) {
        krwClearProcessorTypeBits(bit);
        round_end.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lost_rounds, 0);
}

// ---------------------------------------------------------------------------
// Floating-point set-up
// ---------------------------------------------------------------------------

#if defined(__SSE__)
TEST(FloatingPoint, InitializeResetsRoundingAndKeepsOtherSseBits) {
  // Flush-to-zero serves as a marker: it has nothing to do with rounding, so the initialization
  // has to leave it set.
  constexpr unsigned kFlushToZero = 0x8000;
  constexpr unsigned kRoundingControl = 0x6000, kRoundUp = 0x4000;
  struct Case {
    uint32_t flags;
    unsigned expected_sse_rounding;
  } const cases[] = {
      {0, kRoundUp},                  // plain code: SSE control left alone
      {KRW_PROCESSOR_MMX, kRoundUp},  // MMX alone does not enable SSE
      {KRW_PROCESSOR_SSE, 0},         // to nearest
      {kAllFlags, 0},
  };
  for (const Case& c : cases) {
    ForceProcessorType(c.flags);
    // Starting from upward rounding makes the reset visible; from the default, to nearest, a call
    // that did nothing would pass.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);  // both the x87 unit and SSE
    _mm_setcsr(_mm_getcsr() | kFlushToZero);
    krwInitializeFloatingPoint();
    const unsigned sse_control = _mm_getcsr();
    const int x87_rounding = std::fegetround();  // glibc reads the x87 control word

    // A sum that is exact only to within half a unit: to nearest it stays 1.
    volatile float one = 1.0f, tiny = 1e-10f;
    // The volatile operands keep the compiler from folding the sum, so it is computed here under
    // the current rounding mode. Floats just above 1 lie about 1.2e-7 apart: adding 1e-10 gives 1
    // when rounding to nearest, but the next float when rounding up.
    const float sum = one + tiny;
    // The same probe for the x87 unit, which computes long double sums. Its values just above 1
    // lie about 1.1e-19 apart, so 1e-30 disappears unless the unit still rounds up.
    volatile long double wide_one = 1.0L, wide_tiny = 1e-30L;
    const long double wide_sum = wide_one + wide_tiny;

    // The results are already stored, so the default environment comes back before the
    // expectations run; otherwise gtest and the later cases would work with altered rounding. The
    // marker bit is cleared separately, whatever fesetenv does with it.
    std::fesetenv(FE_DFL_ENV);
    _mm_setcsr(_mm_getcsr() & ~kFlushToZero);

    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    EXPECT_EQ(x87_rounding, FE_TONEAREST);
    EXPECT_EQ(wide_sum, 1.0L);
    EXPECT_EQ(sse_control & kRoundingControl, c.expected_sse_rounding);
    EXPECT_EQ(sse_control & kFlushToZero, kFlushToZero);
    if (c.expected_sse_rounding == 0) {
      EXPECT_EQ(sum, 1.0f);
    } else {
      EXPECT_GT(sum, 1.0f);  // still rounding up
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// Fill and move, with each flag setting
// ---------------------------------------------------------------------------

constexpr size_t kLargestCount = 4096;
// The kernels work in 16-byte steps at most for alignment purposes here, so offsets 0 to 15 put a
// block at every position relative to a 16-byte boundary.
constexpr size_t kAlignments = 16;

// The odd multiplier gives 256 different values in a row, so a stray run of one fixed byte can
// match the background at no more than one place in 256.
unsigned char Background(size_t i) { return static_cast<unsigned char>(i * 131 + 17); }
// The i >> 8 term keeps the sequence from repeating every 256 bytes: Pattern(0) is 1 and
// Pattern(256) is 2. A move that reads its source 256 bytes off therefore shows.
unsigned char Pattern(size_t i) { return static_cast<unsigned char>(i * 7 + (i >> 8) + 1); }

std::vector<unsigned char> Bytes(size_t count, unsigned char (*pattern)(size_t)) {
  std::vector<unsigned char> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = pattern(i);
  return bytes;
}

// Chooses the end of the buffer that the area lies against, and with it the side from which block
// offsets are counted, so that overruns are tried at both ends.
enum class Placement { AgainstLowerGuard, AgainstUpperGuard };

class FillAndMove : public testing::TestWithParam<uint32_t> {
 protected:
  // Runs before each test of the fixture, because earlier tests leave the flag word as they last
  // set it.
  void SetUp() override { ForceProcessorType(GetParam()); }
};

TEST_P(FillAndMove, FillEverySizeAtEveryAlignment) {
  constexpr size_t kArea = kLargestCount + kAlignments;
  test::GuardedBuffer buffer(kArea);
  ASSERT_TRUE(buffer.Valid());
  const std::vector<unsigned char> background = Bytes(kArea, Background);
  const std::vector<unsigned char> filled(kLargestCount, 0xA5);
  for (Placement placement : {Placement::AgainstLowerGuard, Placement::AgainstUpperGuard}) {
    unsigned char* area = placement == Placement::AgainstLowerGuard ? buffer.AtStart() : buffer.AtEnd();
    // Written in full once per placement. From here on, the area equals the background at the
    // start of each round, which the comparisons outside the block rely on.
    std::memcpy(area, background.data(), kArea);
    for (size_t count = 0; count <= kLargestCount; ++count) {
      for (size_t alignment = 0; alignment < kAlignments; ++alignment) {
        // Against the upper guard the block ends alignment bytes before the end of the area, so at
        // alignment 0 its last byte is the area's last. The 16 spare bytes in kArea keep the
        // subtraction from wrapping: 4112 - 4096 - 15 = 1.
        const size_t offset = placement == Placement::AgainstLowerGuard ? alignment : kArea - count - alignment;
        unsigned char* target = area + offset;
        krwFillMemory(target, 0x3A5, count);  // only the low byte counts
        // Three checks: the block holds the fill byte, and the bytes before and after it are still
        // background. For a count of 0 the first is trivially true and the other two cover the
        // whole area.
        const bool same = std::memcmp(target, filled.data(), count) == 0 &&
                          std::memcmp(area, background.data(), offset) == 0 &&
                          std::memcmp(target + count, background.data() + offset + count, kArea - offset - count) == 0;
        ASSERT_TRUE(same) << "count " << count << " alignment " << alignment;
        // Restores just the bytes the fill was meant to write; the check above has shown the rest
        // to be intact. Copying the whole area each time would give the same state at far greater
        // cost.
        std::memcpy(target, background.data() + offset, count);
      }
    }
  }
}

TEST_P(FillAndMove, MoveEverySizeAtEveryAlignment) {
  constexpr size_t kArea = kLargestCount + kAlignments;
  // Distances between source and destination alignment. 0 lets both be aligned together, while the
  // others keep at least one of them unaligned at any time.
  constexpr size_t kSourceMisalignments[] = {0, 1, 4, 8, 15};
  test::GuardedBuffer source_buffer(kArea), destination_buffer(kArea);
  ASSERT_TRUE(source_buffer.Valid() && destination_buffer.Valid());
  const std::vector<unsigned char> background = Bytes(kArea, Background);
  const std::vector<unsigned char> pattern = Bytes(kArea, Pattern);
  for (Placement placement : {Placement::AgainstLowerGuard, Placement::AgainstUpperGuard}) {
    const bool low = placement == Placement::AgainstLowerGuard;
    unsigned char* source_area = low ? source_buffer.AtStart() : source_buffer.AtEnd();
    unsigned char* area = low ? destination_buffer.AtStart() : destination_buffer.AtEnd();
    std::memcpy(source_area, pattern.data(), kArea);
    std::memcpy(area, background.data(), kArea);
    for (size_t count = 0; count <= kLargestCount; ++count) {
      for (size_t alignment = 0; alignment < kAlignments; ++alignment) {
        for (size_t misalignment : kSourceMisalignments) {
          // Wraps within 16 so that the source also stays inside the spare bytes: alignment 9 with
          // misalignment 8 gives 1, not 17.
          const size_t source_alignment = (alignment + misalignment) % kAlignments;
          const size_t offset = low ? alignment : kArea - count - alignment;
          const size_t source_offset = low ? source_alignment : kArea - count - source_alignment;
          unsigned char* target = area + offset;
          krwMoveMemory(target, source_area + source_offset, count);
          const bool same =
              std::memcmp(target, pattern.data() + source_offset, count) == 0 &&
              std::memcmp(area, background.data(), offset) == 0 &&
              std::memcmp(target + count, background.data() + offset + count, kArea - offset - count) == 0;
          ASSERT_TRUE(same) << "count " << count << " alignment " << alignment << " source alignment "
                            << source_alignment;
          std::memcpy(target, background.data() + offset, count);
        }
      }
    }
    // Checked once per placement, after the whole sweep, so a failure here does not tell which
    // count or alignment did the damage.
    ASSERT_EQ(std::memcmp(source_area, pattern.data(), kArea), 0) << "the source was written";
  }
}

// Overlapping moves in both directions, against memmove on a copy. A
// positive distance puts the destination above the source.
TEST_P(FillAndMove, OverlappingMovesMatchMemmove) {
  struct Case {
    size_t count;
    ptrdiff_t distance;
  } const cases[] = {
      {300, 1},   {300, -1}, {300, 3},   {300, -3},   {300, 0},     {127, 1},    {127, -1},    {128, 1},   {128, -1},
      {129, 1},   {129, -1}, {128, 8},   {128, -8},   {300, 16},    {300, -16},  {300, 17},    {300, -17}, {300, 32},
      {300, -32}, {1000, 5}, {1000, -5}, {2048, 100}, {2048, -100}, {4096, 513}, {4096, -513}, {4096, 1},  {4096, -1},
  };
  // Has to exceed the largest distance, 513, so that the source stays inside the area on both
  // sides. It begins no lower than 600 - 513 = 87 and ends no higher than 600 + 15 + 4096 + 513 =
  // 5224, within the area's 5312 bytes.
  constexpr size_t kMargin = 600;
  constexpr size_t kArea = kLargestCount + 2 * kMargin + kAlignments;
  test::GuardedBuffer buffer(kArea);
  ASSERT_TRUE(buffer.Valid());
  const std::vector<unsigned char> pattern = Bytes(kArea, Pattern);
  std::vector<unsigned char> expected(kArea);
  for (const Case& c : cases) {
    for (size_t alignment = 0; alignment < kAlignments; ++alignment) {
      for (Placement placement : {Placement::AgainstLowerGuard, Placement::AgainstUpperGuard}) {
        unsigned char* area = placement == Placement::AgainstLowerGuard ? buffer.AtStart() : buffer.AtEnd();
        std::memcpy(area, pattern.data(), kArea);
        std::memcpy(expected.data(), pattern.data(), kArea);
        const size_t offset = kMargin + alignment;
        // Computed as signed because the distance can be negative: at offset 600, distance 513
        // gives a source at 87, and -513 gives 1113.
        const size_t source_offset = static_cast<size_t>(static_cast<ptrdiff_t>(offset) - c.distance);
        std::memmove(expected.data() + offset, expected.data() + source_offset, c.count);
        krwMoveMemory(area + offset, area + source_offset, c.count);
        // Comparing the whole area covers the moved bytes, the part of the source that must
        // survive, and any write outside the block.
        ASSERT_EQ(std::memcmp(area, expected.data(), kArea), 0)
            << "count " << c.count << " distance " << c.distance << " alignment " << alignment;
      }
    }
  }
}

// Runs the fixture's tests without extensions and with all of them. The returned strings become
// part of the test names, where gtest accepts letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Flags, FillAndMove, testing::Values(0u, kAllFlags),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 0 ? std::string("PlainCode") : std::string("AllExtensions");
                         });


#if defined(__SSE__)
// ---------------------------------------------------------------------------
// The streaming paths, which the dispatchers take only from several MiB on
// ---------------------------------------------------------------------------

// Every count up to a few 64-byte rounds past the prefetch distance, at every
// destination alignment and against both guards, so the aligning head, the
// block loops and the tail all run at every phase.
constexpr size_t kStreamingLargestCount = 1100;

TEST(StreamingPaths, FillAndMoveEverySizeAtEveryAlignment) {
  constexpr size_t kArea = kStreamingLargestCount + kAlignments;
  const std::vector<unsigned char> background = Bytes(kArea, Background), source_bytes = Bytes(kArea, Pattern);
  const std::vector<unsigned char> filled(kArea, 0xC3);
  test::GuardedBuffer from(kArea), to(kArea);
  ASSERT_TRUE(from.Valid() && to.Valid());
  for (const bool against_lower_guard : {true, false}) {
    unsigned char* const source = against_lower_guard ? from.AtStart() : from.AtEnd();
    unsigned char* const destination = against_lower_guard ? to.AtStart() : to.AtEnd();
    std::memcpy(source, source_bytes.data(), kArea);
    std::memcpy(destination, background.data(), kArea);
    // Where a count starts at a given alignment from the guard it lies against.
    auto place = [&](size_t count, size_t alignment) {
      return against_lower_guard ? alignment : kArea - count - alignment;
    };
    for (size_t count = 0; count <= kStreamingLargestCount; ++count) {
      for (size_t alignment = 0; alignment < kAlignments; ++alignment) {
        const size_t at = place(count, alignment);
        // Tells whether the block at the current position holds the expected bytes while
        // everything around it is still background. It reads at and count by reference, so it
        // follows the loops.
        auto only_inside_written = [&](const unsigned char* expected) {
          return std::memcmp(destination + at, expected, count) == 0 &&
                 std::memcmp(destination, background.data(), at) == 0 &&
                 std::memcmp(destination + at + count, background.data() + at + count, kArea - at - count) == 0;
        };
        base::FillMemoryStreaming(destination + at, 0xC3, count);
        ASSERT_TRUE(only_inside_written(filled.data())) << "fill, count " << count << " alignment " << alignment;
        // Source aligned alike (the aligned block loop) and not (the
        // unaligned one).
        for (size_t misalignment : {size_t{0}, size_t{7}}) {
          const size_t source_at = place(count, (alignment + misalignment) % kAlignments);
          // Writes over what the fill or the previous move left in the block. Nothing outside has
          // changed, so a single restore after both moves is enough.
          base::MoveMemoryStreaming(destination + at, source + source_at, count);
          ASSERT_TRUE(only_inside_written(source_bytes.data() + source_at))
              << "move, count " << count << " alignment " << alignment << " source at " << source_at;
        }
        std::memcpy(destination + at, background.data() + at, count);
      }
    }
    ASSERT_EQ(std::memcmp(source, source_bytes.data(), kArea), 0) << "the source was written";
  }
}

TEST(StreamingPaths, OverlappingMovesMatchMemmove) {
  constexpr size_t kCounts[] = {16, 17, 100, 300, 1000, 4096};
  // Not every pair overlaps: 16 bytes moved by 513 are an ordinary copy, whereas 4096 bytes moved
  // by 1 overlap almost entirely. Positive and negative distances call for opposite copy
  // directions.
  constexpr ptrdiff_t kDistances[] = {1, -1, 3, -3, 16, -16, 17, -17, 32, -32, 513, -513};
  constexpr size_t kMargin = 600;
  constexpr size_t kArea = 4096 + 2 * kMargin + kAlignments;
  test::GuardedBuffer buffer(kArea);
  ASSERT_TRUE(buffer.Valid());
  const std::vector<unsigned char> pattern = Bytes(kArea, Pattern);
  std::vector<unsigned char> expected(kArea);
  for (size_t count : kCounts) {
    for (ptrdiff_t distance : kDistances) {
      for (size_t alignment = 0; alignment < kAlignments; ++alignment) {
        unsigned char* area = buffer.AtStart();
        std::memcpy(area, pattern.data(), kArea);
        std::memcpy(expected.data(), pattern.data(), kArea);
        const size_t offset = kMargin + alignment;
        const size_t source_offset = static_cast<size_t>(static_cast<ptrdiff_t>(offset) - distance);
        std::memmove(expected.data() + offset, expected.data() + source_offset, count);
        base::MoveMemoryStreaming(area + offset, area + source_offset, count);
        ASSERT_EQ(std::memcmp(area, expected.data(), kArea), 0)
            << "count " << count << " distance " << distance << " alignment " << alignment;
      }
    }
  }
}

// Around the thresholds the dispatchers switch from the cache-resident path
// to streaming; both sides must give the bytes the portable version gives,
// for fills at odd addresses and for moves overlapping by one byte either way.
TEST(StreamingPaths, DispatchAroundTheThresholds) {
  constexpr size_t kSlack = 64;
  const size_t largest = std::max(base::kFillStreamingThreshold, base::kMoveStreamingThreshold) + kSlack;
  // Leaves room for the case that reaches furthest: the last one reads from offset 64 + 64 = 128,
  // so its source ends 33 + 128 = 161 bytes past the move threshold, and the buffer extends at
  // least 192 past it.
  test::GuardedBuffer buffer(largest + 2 * kSlack);
  ASSERT_TRUE(buffer.Valid());
  std::vector<unsigned char> expected(largest + 2 * kSlack);
  const std::vector<unsigned char> pattern = Bytes(expected.size(), Pattern);
  unsigned char* const area = buffer.AtStart();
  struct Case {
    bool fill;
    size_t count;
    size_t offset;
    ptrdiff_t distance;  // moves: the destination lies this far above the source
  } const cases[] = {
      {true, base::kFillStreamingThreshold - 1, 1, 0},
      {true, base::kFillStreamingThreshold, 3, 0},
      {true, base::kFillStreamingThreshold + 17, 15, 0},
      {false, base::kMoveStreamingThreshold - 1, kSlack, 1},
      {false, base::kMoveStreamingThreshold, kSlack, -1},
      {false, base::kMoveStreamingThreshold + 17, kSlack + 5, 1},
      {false, base::kMoveStreamingThreshold + 17, kSlack + 5, -1},
      {false, base::kMoveStreamingThreshold + 33, kSlack, -static_cast<ptrdiff_t>(kSlack)},
  };
  // With either flag setting the result has to equal the portable one, so the choice of path may
  // change the speed but not the bytes.
  for (uint32_t flags : {0u, kAllFlags}) {
    ForceProcessorType(flags);
    for (const Case& c : cases) {
      // Both buffers start from the same pattern in each case, since the previous one changed
      // them; the comparison then also covers the bytes outside the block.
      std::memcpy(area, pattern.data(), pattern.size());
      std::memcpy(expected.data(), pattern.data(), pattern.size());
      if (c.fill) {
        base::FillMemoryPortable(expected.data() + c.offset, 0x6E, c.count);
        krwFillMemory(area + c.offset, 0x6E, c.count);
      } else {
        const size_t source = static_cast<size_t>(static_cast<ptrdiff_t>(c.offset) - c.distance);
        base::MoveMemoryPortable(expected.data() + c.offset, expected.data() + source, c.count);
        krwMoveMemory(area + c.offset, area + source, c.count);
      }
      ASSERT_EQ(std::memcmp(area, expected.data(), expected.size()), 0)
          << (c.fill ? "fill" : "move") << " of " << c.count << " at " << c.offset << ", flags " << flags;
    }
  }
}
#endif

}  // namespace
