// The dictionary code, both directions, and its stacking with the cipher.
#include <gtest/gtest.h>

#include <memory>

#include "base/coder_test_support.h"
#include "base/kavro_code.h"
#include "base/memory_file.h"

namespace {

using coder_test::Bytes;
using coder_test::Hex;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

Bytes EncodeDictionary(const Bytes& input, uint32_t flags, const std::vector<uint32_t>& chunks, bool end_code) {
  MemoryEncoder encoder(0x1000);
  EXPECT_EQ(encoder.PrepareToEncodeKAVROCode(flags), 0);
  return coder_test::EncodeInPieces(encoder, input, chunks, [&] {
    if (end_code) {
      EXPECT_EQ(encoder.EncodeKAVROCodeEnd(), 0);
    }
  });
}

Bytes EncodeDictionary(const Bytes& input, uint32_t flags, bool end_code = false) {
  return EncodeDictionary(input, flags, {static_cast<uint32_t>(input.size())}, end_code);
}

// Decodes in random pieces until a short count; returns what came out.
Bytes DecodeDictionary(const Bytes& stream, size_t expected, uint32_t seed, bool* ended = nullptr) {
  MemoryDecoder decoder(stream, seed);
  EXPECT_EQ(decoder.PrepareDictionaryCode(), 0);
  Bytes out(expected + 64);
  size_t done = 0;
  std::mt19937 random(seed);
  for (;;) {
    uint32_t ask = std::min<uint32_t>(1 + random() % 9000, static_cast<uint32_t>(out.size() - done));
    uint32_t got = decoder.DecodeSymbols(out.data() + done, ask);
    EXPECT_LE(got, ask);
    done += got;
    if (got < ask || done == out.size()) break;
  }
  if (ended != nullptr) *ended = decoder.IsEndOfStream();
  out.resize(done);
  return out;
}

// A stream written symbol by symbol, to build what the encoder would write
// (or never writes) for a known sequence of coding steps.
class SymbolScript {
 public:
  SymbolScript() : m_encoder(256) { m_encoder.PrepareToEncodeArithmeticCode(); }
  void Code(KAVROFrequencyModel& model, int32_t symbol) { EXPECT_EQ(m_encoder.EncodeArithmeticSymbol(&model, symbol), 0); }
  Bytes Finish() {
    EXPECT_EQ(m_encoder.FinishKAVROCode(), 0);
    return m_encoder.output;
  }

 private:
  MemoryEncoder m_encoder;
};

KAVROFrequencyModel StandardModel() {
  KAVROFrequencyModel model;
  kavroInitFrequencyModel(&model);
  return model;
}

// The child made under the first literal of a stream: the root has no
// frequency of 16 yet, so it holds the escape only.
KAVROFrequencyModel EscapeOnlyModel() {
  KAVROFrequencyModel model = StandardModel();
  model.frequencies[0] = 1;
  model.symbols[0] = static_cast<int16_t>(KAVRO_ESCAPE_SYMBOL);
  model.count = 1;
  model.total = 1;
  base::IndexModel(&model);
  return model;
}

TEST(DictionaryCode, StreamsMatchTheHandDerivedBits) {
  // Empty, finished without the end code: the register's 32 zero bits. It
  // decodes to nothing and no end is reported.
  Bytes empty = EncodeDictionary({}, 1);
  EXPECT_EQ(Hex(empty), "00 00 00 00");
  bool ended = true;
  EXPECT_TRUE(DecodeDictionary(empty, 0, 1, &ended).empty());
  EXPECT_FALSE(ended);

  // Empty with the end code: the root's escape (L = 0xFF00, R = 255), then
  // the distance model's escape (L + 0xFE02 over H = 0xFF).
  Bytes end = EncodeDictionary({}, 1, true);
  EXPECT_EQ(Hex(end), "00 00 FF FE 02 00 00 00");
  MemoryDecoder decoder(end, 1);
  ASSERT_EQ(decoder.PrepareDictionaryCode(), 0);
  uint8_t out[16];
  EXPECT_EQ(decoder.DecodeSymbols(out, 16), 0u);
  EXPECT_TRUE(decoder.IsEndOfStream());
  EXPECT_EQ(decoder.DecodeSymbols(out, 16), 0u);

  // One literal is one root symbol: the same bits as the arithmetic code.
  EXPECT_EQ(Hex(EncodeDictionary({'A'}, 3)), "00 00 40 BF 00 00 00 00");
}

TEST(DictionaryCode, ARunOfEqualBytesIsCodedAsRunsOfAtMost255AtDistanceZero) {
  Bytes input(1000, 'A');
  // The literal A, coded in the root, makes the root's first child (escape
  // only) under A's key; from then on every step walks to it, escapes there
  // and in the root, and codes distance 0 and the run's length.
  SymbolScript script;
  KAVROFrequencyModel root = StandardModel(), child = EscapeOnlyModel();
  KAVROFrequencyModel distance = StandardModel(), run_length = StandardModel();
  script.Code(root, 'A');
  for (int32_t length : {255, 255, 255, 234}) {
    script.Code(child, KAVRO_ESCAPE_SYMBOL);
    script.Code(root, KAVRO_ESCAPE_SYMBOL);
    script.Code(distance, 0);
    script.Code(run_length, length);
  }
  Bytes expected = script.Finish();
  for (uint32_t flags : {2u, 3u}) {
    Bytes stream = EncodeDictionary(input, flags);
    EXPECT_EQ(Hex(stream), Hex(expected)) << flags;
    EXPECT_EQ(DecodeDictionary(stream, input.size(), 2), input);
  }
}

TEST(DictionaryCode, RoundTripsEveryInputWithEverySearch) {
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    for (const auto& input : coder_test::RoundTripInputs()) {
      if (flags != 1 && input.bytes.size() > 500000) continue;  // the slow search once is enough
      bool end_code = input.bytes.size() % 2 == 0;
      Bytes stream = EncodeDictionary(input.bytes, flags, coder_test::RandomChunks(input.bytes.size(), flags), end_code);
      EXPECT_EQ(stream.size() % 4, 0u);
      bool ended = false;
      Bytes out = DecodeDictionary(stream, input.bytes.size(), 10 + flags, &ended);
      // Without the end code the decoder may read on into the padding; the
      // caller knows the length and stops there.
      if (!end_code) out.resize(std::min(out.size(), input.bytes.size()));
      EXPECT_EQ(out, input.bytes) << input.name << " flags " << flags;
      if (end_code) {
        EXPECT_TRUE(ended) << input.name;
      }
    }
  }
}

TEST(DictionaryCode, OneCallAndRandomChunksGiveTheSameStream) {
  for (const Bytes& input : {coder_test::TextBytes(200000), coder_test::RunBytes(200000)}) {
    for (uint32_t flags : {1u, 3u}) {
      Bytes whole = EncodeDictionary(input, flags, {static_cast<uint32_t>(input.size())}, true);
      for (uint32_t seed : {1u, 2u}) {
        Bytes pieces = EncodeDictionary(input, flags, coder_test::RandomChunks(input.size(), seed, 700), true);
        EXPECT_EQ(pieces, whole) << flags << " " << seed;
      }
    }
  }
}

TEST(DictionaryCode, RepeatsFromBeyondTheWindowStillDecode) {
  Bytes block = coder_test::TextBytes(20000);
  Bytes input = block;
  Bytes filler = coder_test::RandomBytes(70000, 3);
  input.insert(input.end(), filler.begin(), filler.end());
  input.insert(input.end(), block.begin(), block.end());  // 90000 bytes after its first copy
  input.insert(input.end(), block.begin(), block.begin() + 5000);  // and once more within reach
  for (uint32_t flags : {1u, 3u}) {
    Bytes stream = EncodeDictionary(input, flags, true);
    EXPECT_EQ(DecodeDictionary(stream, input.size(), 4), input) << flags;
  }
}

TEST(DictionaryModels, NewChildrenAreSeededFromTheModelAndGrowthStopsAt2048) {
  base::CoderTable<base::DictionaryModels> table;
  ASSERT_TRUE(base::EnsureCoderTable(table));
  base::DictionaryModels& state = *table;
  state.Reset();
  // 'x' at 41 and 'y' at 21 pass 16; the rest stay at 1.
  for (int k = 0; k < 40; ++k) kavroIncreaseSymbolFrequency(&state.root, kavroFindModelSymbol(&state.root, 'x'));
  for (int k = 0; k < 20; ++k) kavroIncreaseSymbolFrequency(&state.root, kavroFindModelSymbol(&state.root, 'y'));
  state.StoreByte('q');
  state.Grow(&state.root, 0, 'q');  // threshold 1 at depth 0
  ASSERT_EQ(state.child_count, 1u);
  EXPECT_EQ(state.ChildOf(&state.root, 'q' >> 1), 0);
  const KAVROFrequencyModel& made = state.children[0];
  ASSERT_EQ(made.count, 3u);
  EXPECT_EQ(made.symbols[0], 'x');
  EXPECT_EQ(made.frequencies[0], 2);
  EXPECT_EQ(made.symbols[1], 'y');
  EXPECT_EQ(made.frequencies[1], 1);
  EXPECT_EQ(made.symbols[2], KAVRO_ESCAPE_SYMBOL);
  EXPECT_EQ(made.total, 4u);

  // Literals everywhere until the store is full; then nothing more grows.
  std::mt19937 random(8);
  for (int step = 0; step < 400000 && state.child_count < base::kDictionaryMaxChildren; ++step) {
    uint32_t depth;
    KAVROFrequencyModel* model = state.Walk(&depth);
    auto byte = static_cast<uint8_t>(random());
    state.StoreByte(byte);
    state.Grow(model, depth, byte);
  }
  ASSERT_EQ(state.child_count, base::kDictionaryMaxChildren);
  uint32_t depth;
  KAVROFrequencyModel* model = state.Walk(&depth);
  uint16_t count = model->child_counts[7];
  for (int step = 0; step < 1000; ++step) state.Grow(model, std::min(depth, 3u), 14);
  EXPECT_EQ(state.child_count, base::kDictionaryMaxChildren);
  EXPECT_EQ(model->child_counts[7], count);
}

// The model a walk over the child links reaches, and its depth.
const KAVROFrequencyModel* WalkTheLinks(const base::DictionaryModels& state, uint32_t history, uint32_t* depth) {
  const KAVROFrequencyModel* model = &state.root;
  uint32_t level = 0;
  for (; level < base::kDictionaryMaxDepth; ++level) {
    int16_t child = state.ChildOf(model, static_cast<uint8_t>(history >> (8 * level)) >> base::kDictionaryShift[level]);
    if (child < 0) break;
    model = &state.children[child];
  }
  *depth = level;
  return model;
}

// The walk's two-level index follows every child made, at every depth, up to
// the last one, and a Reset takes the tree back to the root alone.
TEST(DictionaryModels, TheWalkReachesTheModelTheLinksReach) {
  base::CoderTable<base::DictionaryModels> table;
  ASSERT_TRUE(base::EnsureCoderTable(table));
  base::DictionaryModels& state = *table;
  std::mt19937 random(12);
  auto check = [&](uint32_t history) {
    uint32_t depth = 9, expected_depth = 9;
    const KAVROFrequencyModel* model = state.Walk(history, &depth);
    ASSERT_EQ(model, WalkTheLinks(state, history, &expected_depth)) << std::hex << history;
    ASSERT_EQ(depth, expected_depth) << std::hex << history;
  };
  // Text grows deep paths, random bytes wide ones; the second round starts
  // from a Reset table whose index rows were in use.
  const Bytes text = coder_test::TextBytes(300000);
  const Bytes noise = coder_test::RandomBytes(200000, 5);
  for (size_t text_bytes : {text.size(), size_t{20000}}) {
    state.Reset();
    for (uint32_t history : {0u, 0xFFFFFFFFu, 0x12345678u}) check(history);
    uint32_t depths[base::kDictionaryMaxDepth + 1] = {};
    for (size_t k = 0; k < text_bytes + noise.size() && state.child_count < base::kDictionaryMaxChildren; ++k) {
      uint32_t depth;
      KAVROFrequencyModel* model = state.Walk(&depth);
      ++depths[depth];
      const uint8_t byte = k < text_bytes ? text[k] : noise[k - text_bytes];
      state.StoreByte(byte);
      state.Grow(model, depth, byte);
      check(state.recent);
      check(static_cast<uint32_t>(random()));
    }
    for (uint32_t depth = 1; depth <= base::kDictionaryMaxDepth; ++depth) EXPECT_GT(depths[depth], 0u) << depth;
  }
  EXPECT_EQ(state.child_count, base::kDictionaryMaxChildren);
}

TEST(DictionaryCode, InvalidEscapesEndDecoding) {
  // After the literal A the walk reaches A's child (escape only). An escape
  // there followed by '@' from the root appends '@' to the child; a second
  // escape followed by '@' again promises a byte the child already holds.
  {
    SymbolScript script;
    KAVROFrequencyModel root = StandardModel(), child = EscapeOnlyModel();
    script.Code(root, 'A');
    script.Code(child, KAVRO_ESCAPE_SYMBOL);
    script.Code(root, '@');
    kavroAddModelSymbol(&child, '@');
    script.Code(child, KAVRO_ESCAPE_SYMBOL);
    script.Code(root, '@');
    script.Code(root, 'B');
    EXPECT_EQ(DecodeDictionary(script.Finish(), 3, 1), (Bytes{'A', '@'}));
  }
  // An escape in the run-length model is no copy length.
  {
    SymbolScript script;
    KAVROFrequencyModel root = StandardModel(), child = EscapeOnlyModel();
    KAVROFrequencyModel distance = StandardModel(), run_length = StandardModel();
    script.Code(root, 'A');
    script.Code(child, KAVRO_ESCAPE_SYMBOL);
    script.Code(root, KAVRO_ESCAPE_SYMBOL);
    script.Code(distance, 0);
    script.Code(run_length, KAVRO_ESCAPE_SYMBOL);
    EXPECT_EQ(DecodeDictionary(script.Finish(), 3, 1), (Bytes{'A'}));
  }
}

TEST(DictionaryCode, CorruptStreamsDecodeWithoutOverproducing) {
  Bytes good = EncodeDictionary(coder_test::TextBytes(30000), 3, true);
  std::mt19937 random(21);
  for (uint32_t trial = 0; trial < 300; ++trial) {
    Bytes stream;
    if (trial % 3 == 0) {
      stream = coder_test::RandomBytes(random() % 5000, trial);
      if (stream.size() >= 2) stream[0] = stream[1] = 0;
    } else {
      stream = good;
      stream.resize(random() % stream.size());
      if (trial % 3 == 2)
        for (int k = 0; k < 4 && !stream.empty(); ++k) stream[random() % stream.size()] ^= 1 << (random() % 8);
    }
    MemoryDecoder decoder(stream, trial);
    ASSERT_EQ(decoder.PrepareDictionaryCode(), 0);
    std::vector<uint8_t> out(40000);
    uint32_t total = 0;
    for (int call = 0; call < 4; ++call) {
      uint32_t got = decoder.DecodeSymbols(out.data() + total, 10000);
      ASSERT_LE(got, 10000u);
      total += got;
    }
  }
}

TEST(DictionaryCode, StacksOverTheCipherBothWays) {
  Bytes input = coder_test::TextBytes(100000);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  {
    KAVROEncodeContext cipher(0x4000), dictionary(0x4000);
    cipher.AttachOutputFile(&file);
    ASSERT_EQ(cipher.PrepareToEncodeBSHFCrypt("stacked"), 0);
    dictionary.AttachOutputContext(&cipher);
    ASSERT_EQ(dictionary.PrepareToEncodeKAVROCode(1), 0);
    size_t offset = 0;
    for (uint32_t length : coder_test::RandomChunks(input.size(), 4)) {
      ASSERT_EQ(dictionary.EncodeSymbols(input.data() + offset, length), length);
      offset += length;
    }
    ASSERT_EQ(dictionary.FinishKAVROCode(), 0);
    ASSERT_EQ(cipher.FinishBSHFCrypt(), 0);
  }
  EXPECT_EQ(file.GetLength() % 32, 0u);
  EXPECT_EQ(file.GetLength(), (EncodeDictionary(input, 1).size() + 31) / 32 * 32);

  file.Seek(0, TNL_SEEK_BEGIN);
  KAVRODecodeContext cipher(0x10000), dictionary(0x10000);
  cipher.AttachFile(&file);
  ASSERT_EQ(cipher.PrepareBlockDescrambler("stacked"), 0);
  dictionary.AttachContext(&cipher);
  ASSERT_EQ(dictionary.PrepareDictionaryCode(), 0);
  Bytes out(input.size());
  ASSERT_EQ(dictionary.DecodeSymbols(out.data(), static_cast<uint32_t>(out.size())), out.size());
  EXPECT_EQ(out, input);
}

}  // namespace

namespace {

// A Reset clears only what the bytes stored since the last one wrote, while
// the window has not wrapped: after any of these, the state must equal a
// fresh table's.
TEST(DictionaryModels, ResetAfterAnyStreamLeavesTheStateOfAFreshTable) {
  base::CoderTable<base::DictionaryModels> fresh, used;
  ASSERT_TRUE(base::EnsureCoderTable(fresh));
  ASSERT_TRUE(base::EnsureCoderTable(used));
  fresh->Reset();
  const Bytes one_byte(300, 'a');  // wraps its ring, not the window
  const Bytes one_ring(256, 'b');  // fills its ring exactly
  const Bytes text = coder_test::TextBytes(70000);
  const std::vector<Bytes> streams = {
      Bytes{}, Bytes{7}, one_byte, one_ring, Bytes(text.begin(), text.begin() + 65535), Bytes(text.begin(), text.begin() + 65536),
      text};
  for (const Bytes& stream : streams) {
    used->Reset();
    for (uint8_t byte : stream) used->StoreByte(byte);
    used->Reset();
    EXPECT_EQ(std::memcmp(used->window, fresh->window, sizeof(fresh->window)), 0) << stream.size();
    EXPECT_EQ(std::memcmp(used->occurrences, fresh->occurrences, sizeof(fresh->occurrences)), 0) << stream.size();
    EXPECT_EQ(std::memcmp(used->occurrence_next, fresh->occurrence_next, sizeof(fresh->occurrence_next)), 0);
    EXPECT_EQ(used->position, 0u);
    EXPECT_EQ(used->recent, 0u);
  }
}

// Contexts prepared again (as archives do for every entry) code and decode
// as fresh ones, after streams short and long; the decoder also for a
// stream that copies from a part of the window it never wrote, which holds
// zeros in a fresh one.
TEST(DictionaryCode, AContextPreparedAgainWorksAsAFreshOne) {
  const Bytes text = coder_test::TextBytes(70000);
  const Bytes second = coder_test::TextBytes(3000);
  const Bytes second_stream = EncodeDictionary(second, 3);
  // At the start the walk stays at the root: its escape, then a copy of 10
  // bytes at distance 5 in the ring of byte 0, which is empty; then the end.
  SymbolScript script;
  KAVROFrequencyModel root = StandardModel(), distance = StandardModel(), length = StandardModel();
  script.Code(root, KAVRO_ESCAPE_SYMBOL);
  script.Code(distance, 5);
  script.Code(length, 10);
  script.Code(root, KAVRO_ESCAPE_SYMBOL);
  script.Code(distance, KAVRO_ESCAPE_SYMBOL);
  const Bytes reach_back = script.Finish();
  const Bytes zeros(10, 0);
  // Decodes up to count bytes of a stream with the context, prepared again
  // on its file.
  auto decode = [](KAVRODecodeContext& decoder, EMemoryFile& file, const Bytes& stream, size_t count) {
    file.Open(stream.data(), static_cast<uint32_t>(stream.size()));
    decoder.FlushBuffer();
    EXPECT_EQ(decoder.PrepareDictionaryCode(), 0);
    Bytes out(count);
    out.resize(decoder.DecodeSymbols(out.data(), static_cast<uint32_t>(out.size())));
    return out;
  };
  EMemoryFile fresh_file;
  KAVRODecodeContext fresh(0x1000);
  fresh.AttachFile(&fresh_file);
  ASSERT_EQ(decode(fresh, fresh_file, reach_back, 100), zeros);
  for (size_t first_size : {size_t{0}, size_t{1}, size_t{2000}, size_t{70000}}) {
    const Bytes first(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first_size));
    MemoryEncoder encoder(0x1000);
    ASSERT_EQ(encoder.PrepareToEncodeKAVROCode(3), 0);
    coder_test::EncodeInPieces(encoder, first, {static_cast<uint32_t>(first.size())});
    encoder.output.clear();
    ASSERT_EQ(encoder.PrepareToEncodeKAVROCode(3), 0);
    EXPECT_EQ(coder_test::EncodeInPieces(encoder, second, {static_cast<uint32_t>(second.size())}), second_stream)
        << first_size;

    const Bytes first_stream = EncodeDictionary(first, 3);
    EMemoryFile file;
    KAVRODecodeContext decoder(0x1000);
    decoder.AttachFile(&file);
    for (const auto& [stream, expected] : {std::pair{&second_stream, &second}, std::pair{&reach_back, &zeros}}) {
      EXPECT_EQ(decode(decoder, file, first_stream, first.size()), first);
      EXPECT_EQ(decode(decoder, file, *stream, stream == &reach_back ? 100 : expected->size()), *expected)
          << first_size;
    }
  }
}

}  // namespace
