// Frequency models and the arithmetic procedures of both contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/arithmetic_model.h"
#include "base/coder_test_support.h"
#include "base/memory_file.h"

namespace {

using coder_test::Bytes;
using coder_test::Hex;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

TEST(FrequencyModel, IncreaseMovesTheEntryInFrontOfItsEqualsAndKeepsTheirOrder) {
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  EXPECT_EQ(kavroEstimateCodeBits(&model, 5), 9u);  // 1 doubled 9 times passes 257
  kavroIncreaseSymbolFrequency(&model, 5);
  EXPECT_EQ(model.total, 258u);
  const int16_t order[] = {5, 0, 1, 2, 3, 4, 6};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(model.symbols[k], order[k]) << k;
  EXPECT_EQ(model.frequencies[0], 2);
  // An equal frequency stops the move: symbol 9 ends up behind symbol 5.
  kavroIncreaseSymbolFrequency(&model, static_cast<uint32_t>(kavroFindModelSymbol(&model, 9)));
  EXPECT_EQ(model.symbols[0], 5);
  EXPECT_EQ(model.symbols[1], 9);
  EXPECT_EQ(model.symbols[2], 0);
  EXPECT_EQ(kavroFindModelSymbol(&model, KAVRO_ESCAPE_SYMBOL), 256);
  kavroAddModelSymbol(&model, 300);
  EXPECT_EQ(model.count, 257u);  // full: nothing appended
}

// Every move an increase can make, from one place up to the whole model:
// the symbols below the entry's new place and above its old one, up to the
// end of the array, stay where they are.
TEST(FrequencyModel, SymbolMovesShiftExactlyTheEntriesPassed) {
  int16_t expected[KAVRO_MODEL_LANES];
  int16_t symbols[KAVRO_MODEL_LANES];
  for (uint32_t index = 1; index <= 256; ++index) {
    for (uint32_t first = 0; first < index; ++first) {
      for (uint32_t k = 0; k < KAVRO_MODEL_LANES; ++k) expected[k] = static_cast<int16_t>(1000 + k);
      std::memcpy(symbols, expected, sizeof(symbols));
      std::memmove(expected + first + 1, expected + first, (index - first) * sizeof(int16_t));
      base::ShiftSymbolsUp(symbols, first, index);
      ASSERT_EQ(std::memcmp(symbols, expected, sizeof(symbols)), 0) << "first " << first << " index " << index;
    }
  }
}

TEST(FrequencyModel, RescaleHalvesAndKeepsEveryFrequencyAtLeastOne) {
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  model.child_counts[3] = 9;
  std::mt19937 random(2);
  bool rescaled = false;
  for (int step = 0; step < 30000; ++step) {
    uint32_t before = model.total;
    uint32_t index = random() % 3 == 0 ? random() % model.count : random() % 4;
    kavroIncreaseSymbolFrequency(&model, index);
    if (model.total < before) {
      rescaled = true;
      EXPECT_GE(model.total, 4096u);
      EXPECT_LE(model.total, 4096u + 257u);
    }
    ASSERT_LT(model.total, KAVRO_MODEL_RESCALE_TOTAL);
  }
  EXPECT_TRUE(rescaled);
  uint32_t sum = 0;
  for (uint32_t k = 0; k < model.count; ++k) {
    EXPECT_GE(model.frequencies[k], 1);
    if (k > 0) {
      EXPECT_LE(model.frequencies[k], model.frequencies[k - 1]);
    }
    sum += model.frequencies[k];
  }
  EXPECT_EQ(sum, model.total);
  EXPECT_LT(model.child_counts[3], 9);
}

// The block search (vector lanes where the build has them) finds the same
// entry as a walk over every entry, and the block sums and run starts follow
// every change, through increases, appends to small models and rescales.
TEST(FrequencyModel, BlockSearchFindsTheEntryOfEveryTarget) {
  std::mt19937 random(4);
  for (uint32_t start_count : {257u, 1u, 3u, 17u, 40u}) {
    KAVROFrequencyModel model;
    kavroInitFrequencyModel(&model);
    if (start_count < 257) {
      // A child-like model: a few symbols and the escape, stale entries after.
      for (uint32_t k = start_count; k < KAVRO_MODEL_LANES; ++k) {
        model.frequencies[k] = 0x7777;
        model.symbols[k] = 5;
      }
      model.frequencies[start_count - 1] = 1;
      model.symbols[start_count - 1] = static_cast<int16_t>(KAVRO_ESCAPE_SYMBOL);
      model.count = start_count;
      model.total = start_count;
      base::IndexModel(&model);
    }
    for (int step = 0; step < 12000; ++step) {
      uint32_t choice = random() % 16;
      if (choice == 0 && model.count < 257) {
        kavroAddModelSymbol(&model, static_cast<int32_t>(200 + model.count % 50));
      } else {
        uint32_t index = choice < 8 ? random() % std::min(model.count, 3u) : random() % model.count;
        kavroIncreaseSymbolFrequency(&model, index);
      }
      uint32_t sums = 0;
      for (uint16_t sum : model.block_sums) sums += sum;
      ASSERT_EQ(sums, model.total) << step;
      ASSERT_EQ(model.reciprocal, base::kTotalReciprocals.values[model.total]) << step;
      for (uint32_t frequency = 0; frequency < KAVRO_MODEL_RUN_STARTS; ++frequency) {
        uint32_t start = 0;
        while (start < model.count && model.frequencies[start] > frequency) ++start;
        ASSERT_EQ(model.run_starts[frequency], start) << "frequency " << frequency << " step " << step;
      }
      for (uint32_t index = 0; index <= model.count; index += 1 + random() % 7)
        ASSERT_EQ(base::CumulativeFrequency(&model, index), base::CumulativeFrequencyPortable(&model, index)) << index;
      for (int probe = 0; probe < 6; ++probe) {
        uint32_t target = probe == 0 ? model.total - 1 : probe == 1 ? 0 : random() % model.total;
        uint32_t index = 0, cumulative = 0, expected_index = 0, expected_cumulative = 0;
        ASSERT_TRUE(base::FindModelTargetPortable(&model, target, &expected_index, &expected_cumulative));
        ASSERT_TRUE(base::FindModelTarget(&model, target, &index, &cumulative)) << target;
        ASSERT_EQ(index, expected_index) << "target " << target << " step " << step;
        ASSERT_EQ(cumulative, expected_cumulative) << "target " << target << " step " << step;
        ASSERT_LE(cumulative, target);
        ASSERT_GT(cumulative + model.frequencies[index], target);
        ASSERT_EQ(cumulative, base::CumulativeFrequency(&model, index));
        ASSERT_EQ(cumulative, base::CumulativeFrequencyPortable(&model, index));
      }
    }
  }
}

// The reciprocal division is exact for every total a model reaches, at the
// edges of every quotient up to the largest numerator the coders form.
TEST(FrequencyModel, ReciprocalDivisionIsExactForEveryTotal) {
  std::mt19937 random(6);
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  for (uint32_t total = 1; total < base::kReciprocalTotals; ++total) {
    model.total = total;
    base::IndexModel(&model);
    const uint32_t largest = 0x10000 * total - 1;
    std::vector<uint32_t> numerators = {0, 1, total - 1, total, largest, largest - total, largest - total + 1};
    for (int k = 0; k < 24; ++k) {
      uint32_t quotient = random() % 0x10000;
      numerators.push_back(quotient * total);
      numerators.push_back(quotient * total + total - 1);
      numerators.push_back(random() % largest);
    }
    for (uint32_t n : numerators) ASSERT_EQ(base::DivideByModelTotal(n, &model), n / total) << n << " / " << total;
  }
}

// One symbol coded with a fresh standard model and finished.
Bytes OneSymbolStream(int32_t symbol) {
  MemoryEncoder encoder(64);
  EXPECT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  EXPECT_EQ(encoder.EncodeArithmeticSymbol(&model, symbol), 0);
  EXPECT_EQ(encoder.FinishKAVROCode(), 0);
  return encoder.output;
}

TEST(ArithmeticCode, StreamsMatchTheHandDerivedBits) {
  // 'A' (c = 65, f = 1, T = 257): L = 65 x 255 = 0x40BF, R = 255, eight
  // shifts. The 40 bits are the eight shifted-out zeros, H = 0x0040 and
  // L = 0xBF00; the first 16 are zero.
  EXPECT_EQ(Hex(OneSymbolStream('A')), "00 00 40 BF 00 00 00 00");
  // The escape (c = 256): L = 0xFF00, so H = 0x00FF and L = 0.
  EXPECT_EQ(Hex(OneSymbolStream(KAVRO_ESCAPE_SYMBOL)), "00 00 FF 00 00 00 00 00");

  // The byte procedure codes the single byte 'A' the same way.
  MemoryEncoder bytes(64);
  ASSERT_EQ(bytes.PrepareToEncodeArithmeticCode(), 0);
  ASSERT_EQ(bytes.EncodeSymbols("A", 1), 1u);
  ASSERT_EQ(bytes.Finish(), 0);
  EXPECT_EQ(Hex(bytes.output), "00 00 40 BF 00 00 00 00");

  // 16-bit values 0, 256, 0, 0: 0 in model 0; zero count 0; the escape in
  // model 0, high byte 1, low byte 0; 0 in model 256; zero count 1. The
  // carry register's top bits come out as the pending 0 1...1 runs.
  MemoryEncoder values(64);
  ASSERT_EQ(values.PrepareToEncodeArithmeticCode(), 0);
  const int16_t input[] = {0, 256, 0, 0};
  ASSERT_EQ(values.EncodeArithmeticSymbols(input, 4), 4u);
  ASSERT_EQ(values.Finish(), 0);
  EXPECT_EQ(Hex(values.output), "00 00 00 00 FD 04 FC 00 01 EF 00 00");

  MemoryDecoder decoder(values.output, 1);
  ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
  int16_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(decoder.DecodeArithmeticSymbols(out, 2), 2u);
  EXPECT_EQ(decoder.DecodeArithmeticSymbols(out + 2, 2), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 256);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 9);
}

TEST(ArithmeticCode, ByteProcedureRoundTripsEveryInput) {
  for (const auto& input : coder_test::RoundTripInputs()) {
    MemoryEncoder encoder(0x1000);
    ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
    coder_test::EncodeInPieces(encoder, input.bytes, coder_test::RandomChunks(input.bytes.size(), 3));

    MemoryDecoder decoder(encoder.output, 4);
    ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
    Bytes out(input.bytes.size(), 0xEE);
    size_t done = 0;
    for (uint32_t ask : coder_test::RandomChunks(input.bytes.size(), 6)) {
      ASSERT_EQ(decoder.DecodeSymbols(out.data() + done, ask), ask) << input.name;
      done += ask;
    }
    EXPECT_EQ(out, input.bytes) << input.name;
  }
}

TEST(ArithmeticCode, SixteenBitProcedureRoundTrips) {
  std::mt19937 random(5);
  std::vector<int16_t> values;
  for (int k = 0; k < 200000; ++k) {
    uint32_t kind = random() % 6;
    if (kind == 0) values.insert(values.end(), random() % 700, 0);  // runs over 255 split
    else if (kind < 3) values.push_back(static_cast<int16_t>(static_cast<int32_t>(random() % 256) - 128));
    else values.push_back(static_cast<int16_t>(random()));
  }
  values.push_back(-32768);
  values.push_back(32767);
  MemoryEncoder encoder(0x4000);
  ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
  size_t offset = 0;
  for (uint32_t length : coder_test::RandomChunks(values.size(), 7)) {
    ASSERT_EQ(encoder.EncodeArithmeticSymbols(values.data() + offset, length), length);
    offset += length;
  }
  ASSERT_EQ(encoder.Finish(), 0);
  MemoryDecoder decoder(encoder.output, 8);
  ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
  std::vector<int16_t> out(values.size());
  size_t done = 0;
  for (uint32_t ask : coder_test::RandomChunks(values.size(), 9)) {
    ASSERT_EQ(decoder.DecodeArithmeticSymbols(out.data() + done, ask), ask);
    done += ask;
  }
  EXPECT_EQ(out, values);
}

TEST(ArithmeticCode, InitializeRestartsOnANewStreamKeepingTheModels) {
  // Two streams coded with one set of models: finishing the first leaves the
  // encoder started afresh; the decoder, moved to the second stream, starts
  // again and its models remember the first.
  Bytes first = coder_test::TextBytes(3000), second = coder_test::TextBytes(2000);
  MemoryEncoder encoder(64);
  ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
  ASSERT_EQ(encoder.EncodeSymbols(first.data(), 3000), 3000u);
  ASSERT_EQ(encoder.FinishKAVROCode(), 0);
  size_t split = encoder.output.size();
  ASSERT_EQ(encoder.EncodeSymbols(second.data(), 2000), 2000u);
  ASSERT_EQ(encoder.FinishKAVROCode(), 0);

  EMemoryFile file;
  ASSERT_EQ(file.Open(encoder.output.data(), static_cast<uint32_t>(encoder.output.size())), 0);
  KAVRODecodeContext decoder(64);
  decoder.AttachFile(&file);
  ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
  Bytes out(3000);
  ASSERT_EQ(decoder.DecodeSymbols(out.data(), 3000), 3000u);
  EXPECT_EQ(out, first);
  file.Seek(static_cast<int32_t>(split), TNL_SEEK_BEGIN);
  decoder.FlushBuffer();
  decoder.InitializeArithmeticCode();
  out.assign(2000, 0);
  ASSERT_EQ(decoder.DecodeSymbols(out.data(), 2000), 2000u);
  EXPECT_EQ(out, second);
}

TEST(ArithmeticCode, TruncatedAndInvalidStreamsGiveShortCounts) {
  Bytes input = coder_test::TextBytes(20000);
  MemoryEncoder encoder(0x1000);
  ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
  ASSERT_EQ(encoder.EncodeSymbols(input.data(), 20000), 20000u);
  ASSERT_EQ(encoder.Finish(), 0);
  const Bytes& stream = encoder.output;

  // Cut anywhere: fewer bytes come back, and those that do are right.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{8}, stream.size() / 2, stream.size() - 8}) {
    MemoryDecoder decoder(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), 1);
    ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
    Bytes out(20000);
    uint32_t got = decoder.DecodeSymbols(out.data(), 20000);
    EXPECT_LT(got, 20000u) << cut;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, input.begin())) << cut;
    EXPECT_EQ(decoder.DecodeSymbols(out.data(), 100), 0u);
  }

  // A code register at or above the range is no valid stream: nothing
  // comes out, for bytes and for 16-bit values.
  Bytes high(64, 0xFF);
  MemoryDecoder bytes(high, 1);
  ASSERT_EQ(bytes.PrepareArithmeticCode(), 0);
  uint8_t out[64];
  EXPECT_EQ(bytes.DecodeSymbols(out, 64), 0u);
  MemoryDecoder values(high, 1);
  ASSERT_EQ(values.PrepareArithmeticCode(), 0);
  int16_t value_out[64];
  EXPECT_EQ(values.DecodeArithmeticSymbols(value_out, 64), 0u);
}

// Codes byte 0 in model 0 and then the escape in the zero-run model (or in
// the high-byte model after an escaped value), which no encoder writes.
TEST(ArithmeticCode, EscapesInRunAndByteModelsAreInvalid) {
  {
    MemoryEncoder encoder(64);
    ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
    KAVROFrequencyModel model0, zero_run;
    kavroInitFrequencyModel(&model0);
    kavroInitFrequencyModel(&zero_run);
    encoder.EncodeArithmeticSymbol(&model0, 0);
    encoder.EncodeArithmeticSymbol(&zero_run, KAVRO_ESCAPE_SYMBOL);
    ASSERT_EQ(encoder.FinishKAVROCode(), 0);
    MemoryDecoder decoder(encoder.output, 1);
    ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
    uint8_t out[100];
    EXPECT_EQ(decoder.DecodeSymbols(out, 100), 1u);  // the 0, then no run of -1
  }
  {
    MemoryEncoder encoder(64);
    ASSERT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
    KAVROFrequencyModel model0, high;
    kavroInitFrequencyModel(&model0);
    kavroInitFrequencyModel(&high);
    encoder.EncodeArithmeticSymbol(&model0, KAVRO_ESCAPE_SYMBOL);
    encoder.EncodeArithmeticSymbol(&high, KAVRO_ESCAPE_SYMBOL);
    ASSERT_EQ(encoder.FinishKAVROCode(), 0);
    MemoryDecoder decoder(encoder.output, 1);
    ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
    int16_t out[100];
    EXPECT_EQ(decoder.DecodeArithmeticSymbols(out, 100), 0u);
  }
}

TEST(ArithmeticCode, RandomStreamsDecodeWithoutOverproducing) {
  for (uint32_t trial = 0; trial < 400; ++trial) {
    Bytes stream = coder_test::RandomBytes(trial % 50 == 0 ? 0 : 1 + trial * 7 % 3000, trial);
    if (trial % 3 == 0 && stream.size() >= 2) stream[0] = stream[1] = 0;  // pass the register check
    MemoryDecoder decoder(stream, trial);
    ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
    Bytes out(4096);
    EXPECT_LE(decoder.DecodeSymbols(out.data(), 4096), 4096u);
    MemoryDecoder values(stream, trial);
    ASSERT_EQ(values.PrepareArithmeticCode(), 0);
    std::vector<int16_t> value_out(2048);
    EXPECT_LE(values.DecodeArithmeticSymbols(value_out.data(), 2048), 2048u);
  }
}

}  // namespace

namespace {

// A model started again over a used one (as every context's Prepare does)
// holds the same as one started over stale bytes: the symbols in order at
// frequency 1, the escape last, the index and child counts to match.
TEST(FrequencyModel, StartingAgainForgetsEverythingBefore) {
  KAVROFrequencyModel used;
  std::memset(&used, 0xAB, sizeof(used));
  kavroInitFrequencyModel(&used);
  std::mt19937 random(8);
  for (int step = 0; step < 5000; ++step) kavroIncreaseSymbolFrequency(&used, random() % used.count);
  used.child_counts[7] = 3;
  kavroInitFrequencyModel(&used);
  EXPECT_EQ(used.total, 257u);
  ASSERT_EQ(used.count, 257u);
  for (uint32_t k = 0; k < 257; ++k) {
    EXPECT_EQ(used.frequencies[k], 1u) << k;
    EXPECT_EQ(used.symbols[k], k < 256 ? static_cast<int16_t>(k) : KAVRO_ESCAPE_SYMBOL) << k;
  }
  for (uint16_t count : used.child_counts) EXPECT_EQ(count, 0u);
  KAVROFrequencyModel indexed = used;
  base::IndexModel(&indexed);
  EXPECT_EQ(std::memcmp(indexed.block_sums, used.block_sums, sizeof(used.block_sums)), 0);
  EXPECT_EQ(std::memcmp(indexed.run_starts, used.run_starts, sizeof(used.run_starts)), 0);
}

}  // namespace
