// The bit reader and writer, gamma codes and the gamma block procedure.
#include <gtest/gtest.h>

#include <cstring>

#include "base/memory_file.h"
#include "base/processor.h"
#include "base/coder_test_support.h"

namespace {

using coder_test::Bytes;
using coder_test::Hex;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

// Each entry of `blocks` is the length of one gamma block, and together they must cover the input.
// The stream holds no lengths, so a reader has to know them and ask for exactly that many bytes.
Bytes EncodeGammaBlocks(const Bytes& input, const std::vector<uint32_t>& blocks) {
  MemoryEncoder encoder(64);
  encoder.PrepareToEncodeGammaCode();
  return coder_test::EncodeInPieces(encoder, input, blocks);
}

// Joined, the parts are 1 100 0 110 1 0 10100, which is 15 bits: 1100 0110 1010 100. That reads C6
// A8 once padded, and the flush fills up the 32-bit word.
TEST(GammaCode, BlockBitsMatchTheHandDerivedString) {
  // Flag 1; run of 2 values: 100; +3: 0 110; -1: 1 0; zero run of 4: 10100.
  const Bytes block = {3, 0xFF, 0, 0, 0, 0};
  Bytes stream = EncodeGammaBlocks(block, {6});
  EXPECT_EQ(Hex(stream), "C6 A8 00 00");
  EXPECT_EQ(kavroEstimateGammaCodeBits(block.data(), 6), 15u);

  // Asked for in one piece and in two, the decoder gives the same six bytes.
  for (uint32_t first : {6u, 3u, 1u}) {
    // Stopping after three bytes cuts the zero run of four, and stopping after one cuts the run of
    // two values, so the decoder must carry the rest of a run into the next call. With six, the
    // second call asks for nothing and must return 0.
    MemoryDecoder decoder(stream, 1);
    decoder.PrepareGammaCode();
    // The filler differs from every byte of the block, so a zero the decoder failed to write would
    // show.
    Bytes out(6, 0xEE);
    uint32_t got = decoder.DecodeSymbols(out.data(), first);
    got += decoder.DecodeSymbols(out.data() + got, 6 - got);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(out, block) << "first piece " << first;
  }
}

// After the leading one bit, each further bit of the value is sent as a 1 followed by that bit,
// and a 0 ends the code. 5 is binary 101, giving 10, 11, 0, or 10110. A value of n bits thus takes
// 2n - 1 bits.
TEST(GammaCode, SingleCodesAndTheirLengths) {
  struct Case {
    uint32_t value;
    const char* bits;
  };
  const Case cases[] = {{1, "0"}, {2, "100"}, {3, "110"}, {4, "10100"}, {5, "10110"}, {7, "11110"}, {8, "1010100"}};
  for (const Case& c : cases) {
    MemoryEncoder encoder(16);
    ASSERT_EQ(encoder.OutGammaCode(c.value), 0);
    ASSERT_EQ(encoder.FlushBuffer(), 0);
    std::string written;
    // Reads just the length of the expected code, highest bit of each byte first, as the flushed
    // output continues with padding.
    for (size_t k = 0; k < std::strlen(c.bits); ++k)
      written += (encoder.output[k / 8] >> (7 - k % 8)) & 1 ? '1' : '0';
    EXPECT_EQ(written, c.bits) << c.value;
    EXPECT_EQ(kavroGammaCodeLength(c.value), std::strlen(c.bits));
  }
}

// 0xFFFFFFFF is left out of the values because the reader returns it for a failed code. The final
// 1 checks that the reader stands at the right bit after the long codes.
TEST(GammaCode, LargeValuesRoundTripAndOverlongCodesAreRejected) {
  const uint32_t values[] = {0xFFFF, 0x10000, 0x12345678, 0x80000005u, 0xFFFFFFFEu, 1};
  MemoryEncoder encoder(16);
  for (uint32_t value : values) ASSERT_EQ(encoder.OutGammaCode(value), 0);
  ASSERT_EQ(encoder.FlushBuffer(), 0);
  MemoryDecoder decoder(encoder.output, 3);
  for (uint32_t value : values) EXPECT_EQ(kavroReadGammaCode(&decoder), value);

  // 32 pairs would need 31 doublings past 2^31: rejected, not wrapped to 0.
  Bytes ones(16, 0xFF);
  MemoryDecoder overlong(ones, 1);
  EXPECT_EQ(kavroReadGammaCode(&overlong), 0xFFFFFFFFu);
  MemoryDecoder block(ones, 1);
  block.PrepareGammaCode();
  uint8_t out[8];
  // The run length after the block's flag is itself overlong here, so no bytes are delivered at
  // all.
  EXPECT_EQ(block.DecodeSymbols(out, 8), 0u);
}

TEST(GammaCode, EveryShortCodeReadsBackAtEveryBitOffset) {
  // Short codes are looked up by the bits ahead, which may lie partly in the
  // next input word; each value from 1 to 300 follows 0 to 31 leading bits,
  // and the stream ends right after it, so that the lookup also meets the
  // end of the input.
  for (uint32_t offset = 0; offset < 32; ++offset) {
    // 300 needs 17 bits; at offset 31 one of them lies in the first word and 16 in the next.
    for (uint32_t value = 1; value <= 300; ++value) {
      MemoryEncoder encoder(16);
      ASSERT_EQ(encoder.OutNBits(0x5A5A5A5Au, offset), 0);
      ASSERT_EQ(encoder.OutGammaCode(value), 0);
      ASSERT_EQ(encoder.FlushBuffer(), 0);
      MemoryDecoder decoder(encoder.output, value);
      // Skipped for offset 0, where the expected value would need a shift by 32, which is
      // undefined for a 32-bit operand. The writer takes the top bits and the reader returns them
      // right-aligned, hence the shift.
      if (offset != 0) {
        ASSERT_EQ(kavroReadBits(&decoder, offset), 0x5A5A5A5Au >> (32 - offset));
      }
      ASSERT_EQ(kavroReadGammaCode(&decoder), value) << "offset " << offset;
    }
  }
}

// Refusing 0 returns 1 but does not mark the output as failed, and no bit may be left behind: the
// flush afterwards writes nothing.
TEST(GammaCode, ZeroHasNoCode) {
  MemoryEncoder encoder(16);
  EXPECT_EQ(kavroGammaCodeLength(0), 0u);
  EXPECT_EQ(encoder.OutGammaCode(0), 1);
  EXPECT_FALSE(encoder.HasWriteFailed());
  EXPECT_EQ(encoder.FlushBuffer(), 0);
  EXPECT_TRUE(encoder.output.empty());
}

TEST(BitReader, WordsAreBigEndianAndShortReadsArePaddedWithZeros) {
  EMemoryFile file;
  const uint8_t bytes[] = {0xAB, 0xCD, 0xEF, 0x12, 0x34};
  ASSERT_EQ(file.Open(bytes, sizeof(bytes)), 0);
  KAVRODecodeContext decoder(4);
  decoder.AttachFile(&file);
  EXPECT_EQ(kavroReadBits(&decoder, 4), 0xAu);
  EXPECT_EQ(kavroReadBits(&decoder, 32), 0xBCDEF123u);  // across the word boundary
  // A clear bit reads as 0, a set bit as -1 and the end of the input as 1, so a plain test for
  // non-zero would mistake the end for a set bit. kavroReadBits has no such signal and simply
  // gives zeros past the end.
  EXPECT_EQ(kavroReadBit(&decoder), 0);                 // 0x4 = 0100
  EXPECT_EQ(kavroReadBit(&decoder), -1);
  EXPECT_EQ(kavroReadBits(&decoder, 2), 0u);
  EXPECT_EQ(kavroReadBits(&decoder, 24), 0u);  // the three padding bytes are bits too
  EXPECT_EQ(kavroReadBit(&decoder), 1);        // then the input has ended
  EXPECT_EQ(kavroReadBits(&decoder, 8), 0u);
  EXPECT_EQ(kavroReadGammaCode(&decoder), 0xFFFFFFFFu);
}

TEST(BitReader, FlushBufferForgetsBufferedInput) {
  EMemoryFile file;
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(file.Open(bytes, sizeof(bytes)), 0);
  KAVRODecodeContext decoder(64);
  decoder.AttachFile(&file);
  EXPECT_EQ(kavroReadBits(&decoder, 8), 0x11u);
  // Moving the file does not touch what the decoder has already read ahead. Without the flush the
  // next 16 bits would be 0x2233.
  file.Seek(6, TNL_SEEK_BEGIN);
  decoder.FlushBuffer();
  EXPECT_EQ(kavroReadBits(&decoder, 16), 0x7788u);
}

// The 32 ones start at bit 3 and so cross into the second word. The write of zero bits must add
// nothing, whatever its value holds.
TEST(BitWriter, OutNBitsTakesTheTopBitsAndFlushPadsToAWord) {
  MemoryEncoder encoder(8);
  ASSERT_EQ(encoder.OutNBits(0xA0000000u, 3), 0);  // 101
  ASSERT_EQ(encoder.OutNBits(0xFFFFFFFFu, 32), 0);
  ASSERT_EQ(encoder.OutNBits(0x12345678u, 0), 0);
  ASSERT_EQ(encoder.OutNBits(0x00000000u, 5), 0);
  ASSERT_EQ(encoder.FlushBuffer(), 0);
  // 101 + 32 ones + 00000, then zero padding: 40 bits in two words.
  EXPECT_EQ(Hex(encoder.output), "BF FF FF FF E0 00 00 00");
}

TEST(GammaCode, RoundTripsEveryInputInRandomBlocks) {
  for (const auto& input : coder_test::RoundTripInputs()) {
    auto blocks = coder_test::RandomChunks(input.bytes.size(), 5);
    Bytes stream = EncodeGammaBlocks(input.bytes, blocks);
    uint64_t estimate = 0;
    size_t offset = 0;
    for (uint32_t length : blocks) {
      estimate += kavroEstimateGammaCodeBits(input.bytes.data() + offset, length);
      offset += length;
    }
    // The stream is the estimated bits padded to whole words.
    EXPECT_EQ(stream.size(), (estimate + 31) / 32 * 4) << input.name;

    MemoryDecoder decoder(stream, 9);
    Bytes out(input.bytes.size());
    std::mt19937 random(3);
    offset = 0;
    for (uint32_t length : blocks) {
      // Needed before each block, since a block begins with its own flag and the state of the
      // previous one must not carry over. The request is capped at the block's end for the same
      // reason.
      decoder.PrepareGammaCode();
      uint32_t done = 0;
      while (done < length) {
        uint32_t ask = std::min<uint32_t>(length - done, 1 + random() % 5000);
        uint32_t got = decoder.DecodeSymbols(out.data() + offset + done, ask);
        ASSERT_EQ(got, ask) << input.name;
        done += got;
      }
      offset += length;
    }
    EXPECT_EQ(out, input.bytes) << input.name;
  }
}

TEST(GammaCode, VectorAndPortableZeroRunsGiveTheSameBytes) {
  Bytes input = coder_test::RunBytes(1 << 16);
  Bytes stream = EncodeGammaBlocks(input, {static_cast<uint32_t>(input.size())});
  // The processor type is shared by the whole process, so it is saved here and restored before the
  // results are compared.
  uint32_t saved = krwGetProcessorType();
  std::vector<Bytes> results;
  for (uint32_t flags : {0u, uint32_t{KRW_PROCESSOR_SSE2}}) {
    krwSetupProcessorType(flags);
    MemoryDecoder decoder(stream, 4);
    decoder.PrepareGammaCode();
    alignas(16) static uint8_t out[1 << 16];
    // The buffer is static and serves both passes; refilling it keeps the first pass's bytes from
    // hiding a gap in the second.
    std::memset(out, 0xEE, sizeof(out));
    uint32_t done = 0;
    // Aligned pieces of whole 32s, the last one shorter.
    while (done < input.size())
      done += decoder.DecodeSymbols(out + done, std::min<uint32_t>(32 * 37, static_cast<uint32_t>(input.size() - done)));
    results.emplace_back(out, out + sizeof(out));
  }
  krwSetupProcessorType(saved);
  EXPECT_EQ(results[0], input);
  EXPECT_EQ(results[1], input);
}

}  // namespace
