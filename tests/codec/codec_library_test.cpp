/*
 * Checks that library start-up and task start-up both return the thread to rounding to nearest,
 * and that the first replaces a forced processor flag word while the second keeps it. Each test
 * sets up a wrong state, makes the call and reads the state back; a scoped object resets the
 * rounding even when an assertion ends the test early.
 */
#include "codec/codec_library.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <xmmintrin.h>

#include "base/processor.h"
#include "codec/rounding.h"
#include "codec/test_support.h"

namespace {

// MXCSR bits 13 and 14: the SSE rounding control (00 = to nearest).
constexpr unsigned kSseRoundingControl = 0x6000;

// Leaves the thread rounding to nearest whatever a test did.
class RoundingRestorer {
 public:
  ~RoundingRestorer() {
    std::fesetround(FE_TONEAREST);
    _mm_setcsr(_mm_getcsr() & ~kSseRoundingControl);
  }
};

TEST(CodecLibrary, StartUpDetectsTheProcessorAndRoundsToNearest) {
  // Has to run before the portable flags are forced, since it supplies the value that start-up
  // must find again.
  const uint32_t detected = krwSetupProcessorType(0);
  codec_test::ForcedProcessor forced(codec_test::kPortable);
  RoundingRestorer restorer;
  ASSERT_NE(krwGetProcessorType(), detected);
  std::fesetround(FE_UPWARD);
  kavroInitializeLibrary();
  EXPECT_EQ(krwGetProcessorType(), detected);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  if ((detected & KRW_PROCESSOR_SSE) != 0) {
    EXPECT_EQ(_mm_getcsr() & kSseRoundingControl, 0u);
    EXPECT_EQ(krwRoundDouble(2.5), 2);
    EXPECT_EQ(krwRoundDouble(-3.5), -4);
  }
  kavroCloseLibrary();
}

TEST(CodecLibrary, TaskStartUpResetsRoundingAndKeepsTheFlagWord) {
  codec_test::ForcedProcessor forced(codec_test::kSSE);
  RoundingRestorer restorer;
  // Upward gives 3 and -2, downward 2 and -3, toward zero 2 and -2, so both signs are needed to
  // tell these modes from nearest.
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(std::fesetround(mode), 0);
    // Only rounding to nearest takes 2.7 to 3 and -2.7 to -3.
    ASSERT_FALSE(krwRoundDouble(2.7) == 3 && krwRoundDouble(-2.7) == -3);
    kavroInitializeTask();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(_mm_getcsr() & kSseRoundingControl, 0u);
    EXPECT_EQ(krwRoundDouble(2.7), 3);
    EXPECT_EQ(krwRoundDouble(-2.7), -3);
    EXPECT_EQ(krwRoundDouble(2.5), 2);
    EXPECT_EQ(krwGetProcessorType(), codec_test::kSSE.flags);
    kavroCloseTask();
  }
}

}  // namespace
