// The Huffman run procedure's exact output, pinned by digest: decoded bytes,
// the counts of every call, and the raw bits and caller-tree symbols read
// through the same context between runs. The digests were taken from the
// plain bit-by-bit tree walk; every faster path must give the same bytes,
// stop at the same place at the end of input and leave the bit position
// where the walk leaves it. Valid streams are also checked against their
// input, so a digest mismatch there points at the fast paths, not at the
// encoder.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coder_test_support.h"
#include "base/huffman_tree.h"

namespace {

using coder_test::Bytes;
using coder_test::MemoryEncoder;

class Digest {
 public:
  void Add(const uint8_t* bytes, size_t count) {
    for (size_t k = 0; k < count; ++k) m_value = (m_value ^ bytes[k]) * 0x100000001B3ull;
  }
  void Add(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Add(bytes, 4);
  }
  uint64_t Value() const { return m_value; }

 private:
  uint64_t m_value = 0xCBF29CE484222325ull;
};

// Delivers the stream in pieces of the given sizes, in turn (any size: a
// piece that is not a multiple of 4 is padded by the reader, which shifts
// the rest of the stream).
class PieceDecoder : public KAVRODecodeContext {
 public:
  PieceDecoder(Bytes bytes, std::vector<uint32_t> pieces, uint32_t buffer_size)
      : KAVRODecodeContext(buffer_size), m_bytes(std::move(bytes)), m_pieces(std::move(pieces)) {}
  uint32_t ReadNextData(void* buffer, uint32_t size) override {
    size_t take = m_bytes.size() - m_position;
    if (!m_pieces.empty()) take = std::min<size_t>(take, m_pieces[m_next++ % m_pieces.size()]);
    take = std::min<size_t>(take, size);
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position), take, static_cast<uint8_t*>(buffer));
    m_position += take;
    return static_cast<uint32_t>(take);
  }

 private:
  Bytes m_bytes;
  std::vector<uint32_t> m_pieces;
  size_t m_position = 0;
  size_t m_next = 0;
};

// How a stream is laid out: Huffman segments of segment bytes, each followed
// by raw_bits raw bits and preceded by one symbol of a caller's own tree.
struct Layout {
  int32_t per_context = 0;
  uint32_t segment = 0;  // 0: the whole input in one segment
  uint32_t raw_bits = 0;
  bool caller_symbols = false;
};

uint32_t RawValue(uint32_t index, uint32_t bits) {
  const uint32_t value = index * 0x9E3779B9u ^ 0x5A5A5A5Au;
  return bits == 32 ? value : value & ((1u << bits) - 1);
}

uint32_t CallerSymbol(uint32_t index) { return index % 7 == 6 ? (index * 37) & 0xFF : index % 5; }

Bytes Encode(const Bytes& input, const Layout& layout) {
  MemoryEncoder encoder(0x1000);
  EXPECT_EQ(encoder.PrepareToEncodeHuffmanCode(layout.per_context), 0);
  auto own = std::make_unique<KAVROHuffmanTree>();
  kavroInitializeHuffmanTree(own.get());
  const size_t segment = layout.segment == 0 ? std::max<size_t>(input.size(), 1) : layout.segment;
  uint32_t index = 0;
  for (size_t offset = 0; offset < input.size(); offset += segment, ++index) {
    if (layout.caller_symbols) {
      EXPECT_EQ(encoder.EncodeHuffmanSymbol(own.get(), CallerSymbol(index)), 0);
    }
    const auto length = static_cast<uint32_t>(std::min(segment, input.size() - offset));
    EXPECT_EQ(encoder.EncodeSymbols(input.data() + offset, length), length);
    if (layout.raw_bits != 0) {
      EXPECT_EQ(encoder.OutNBits(RawValue(index, layout.raw_bits) << (32 - layout.raw_bits), layout.raw_bits), 0);
    }
  }
  EXPECT_EQ(encoder.Finish(), 0);
  return encoder.output;
}

struct Decoded {
  Bytes bytes;
  bool matches_layout = true;  // every raw value and caller symbol as written
  uint64_t digest = 0;
};

// Decodes size bytes laid out as the layout says, each segment asked for in
// the given request sizes (in turn), into buffers that hold other bytes
// before: every byte counted must be written. A short count ends the decode
// after one more call and one more bit, both digested.
Decoded Decode(const Bytes& stream, const Layout& layout, size_t size, const std::vector<uint32_t>& pieces,
               uint32_t buffer_size, const std::vector<uint32_t>& asks) {
  PieceDecoder decoder(stream, pieces, buffer_size);
  EXPECT_EQ(decoder.PrepareHuffmanCode(layout.per_context), 0);
  auto own = std::make_unique<KAVROHuffmanTree>();
  kavroInitializeHuffmanTree(own.get());
  Decoded result;
  Digest digest;
  const size_t segment = layout.segment == 0 ? std::max<size_t>(size, 1) : layout.segment;
  size_t next_ask = 0;
  uint32_t index = 0;
  bool ended = false;
  for (size_t offset = 0; offset < size && !ended; offset += segment, ++index) {
    if (layout.caller_symbols) {
      const uint32_t symbol = kavroDecodeHuffmanSymbol(&decoder, own.get());
      digest.Add(symbol);
      result.matches_layout = result.matches_layout && symbol == CallerSymbol(index);
    }
    const size_t end = std::min(offset + segment, size);
    for (size_t at = offset; at < end;) {
      const auto ask = static_cast<uint32_t>(std::min<size_t>(asks[next_ask++ % asks.size()], end - at));
      Bytes out(ask, 0xA5);
      const uint32_t got = decoder.DecodeSymbols(out.data(), ask);
      digest.Add(got);
      digest.Add(out.data(), std::min(got, ask));
      result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + std::min(got, ask));
      at += got;
      if (got != ask) {
        Bytes more(64);
        const uint32_t again = decoder.DecodeSymbols(more.data(), 64);
        digest.Add(again);
        digest.Add(more.data(), std::min<uint32_t>(again, 64));
        digest.Add(static_cast<uint32_t>(kavroReadBit(&decoder)));
        ended = true;
        break;
      }
    }
    if (!ended && layout.raw_bits != 0) {
      const uint32_t value = kavroReadBits(&decoder, layout.raw_bits);
      digest.Add(value);
      result.matches_layout = result.matches_layout && value == RawValue(index, layout.raw_bits);
    }
  }
  // Where the bit position ended up.
  digest.Add(kavroReadBits(&decoder, 32));
  result.digest = digest.Value();
  return result;
}

Bytes FrozenThenNewSymbols() {
  // A small alphabet with short zero runs freezes both shared trees; the
  // tail then brings every other byte value and new run lengths.
  std::mt19937 random(21);
  Bytes bytes;
  while (bytes.size() < 60000) {
    bytes.push_back(static_cast<uint8_t>(1 + random() % 6));
    if (random() % 3 == 0) bytes.insert(bytes.end(), 1 + random() % 5, 0);
  }
  for (uint32_t value = 7; value < 256; ++value) {
    for (int k = 0; k < 40; ++k) bytes.push_back(static_cast<uint8_t>(1 + random() % 6));
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.insert(bytes.end(), 6 + value, 0);
    bytes.push_back(static_cast<uint8_t>(value % 3 + 1));
  }
  for (int k = 0; k < 3000; ++k) bytes.push_back(static_cast<uint8_t>(random() % 256));
  return bytes;
}

Bytes LongZeroRuns() {
  std::mt19937 random(22);
  Bytes bytes;
  for (int k = 0; k < 300; ++k) {
    const uint32_t length = k % 10 == 0 ? 50000 + random() % 150000 : 1 + random() % 3000;
    bytes.insert(bytes.end(), length, 0);
    bytes.push_back(static_cast<uint8_t>(1 + random() % 255));
  }
  return bytes;
}

Bytes RunsAtTheGroupLimit() {
  // While the trees adapt, runs of about the most zeros a group counts, and
  // just more, come often enough for codes that fit in a lookup; once both
  // trees are frozen they come again between short runs.
  std::mt19937 random(26);
  const uint32_t long_runs[] = {base::kHuffmanGroupRunLimit + 1, base::kHuffmanGroupRunLimit + 2,
                                base::kHuffmanGroupRunLimit + 40};
  Bytes bytes;
  for (uint32_t k = 0; k < 60000; ++k) {
    bytes.push_back(static_cast<uint8_t>(1 + random() % 5));
    const uint32_t every = k < 16000 ? 300 : 1500;
    const uint32_t length = k % every == 0 ? long_runs[k / every % 3] : 1 + random() % 6;
    bytes.push_back(0);
    bytes.insert(bytes.end(), length - 1, 0);
  }
  return bytes;
}

Bytes ManyRunLengths() {
  // More than 257 distinct run lengths, many sharing their low byte: the
  // run-length tree fills and then reuses its leaves, before and after it
  // stops adapting.
  std::mt19937 random(23);
  Bytes bytes;
  for (int k = 0; k < 24000; ++k) {
    const uint32_t length = k < 600 ? 1 + 256 * (k % 4) : 1 + random() % 1500;
    bytes.insert(bytes.end(), length, 0);
    bytes.push_back(static_cast<uint8_t>(1 + random() % 40));
  }
  return bytes;
}

Bytes Coefficients() {
  // Mostly zeros with small values, as a transform coder's output.
  std::mt19937 random(24);
  Bytes bytes(400000);
  for (uint8_t& byte : bytes) {
    const uint32_t draw = random() % 100;
    byte = draw < 80 ? 0 : draw < 95 ? static_cast<uint8_t>(draw % 2 == 0 ? 1 : 0xFF) : static_cast<uint8_t>(random());
  }
  return bytes;
}

struct Case {
  const char* name;
  Bytes input;
  Layout layout;
  // Decoding: deliveries (empty: as much as asked), buffer size, requests.
  std::vector<uint32_t> pieces;
  uint32_t buffer_size;
  std::vector<uint32_t> asks;
  // Valid: decodes back to the input. Astray: the deliveries shift the
  // stream. Raw: the input is the stream. Corrupted: bits flipped in the
  // stream's second half, after the trees froze.
  enum Kind { kValid, kAstray, kRawStream, kCorrupted } kind;
  uint64_t digest;
};

TEST(HuffmanDecodeDigest, OutputAndBitPositionStayPinned) {
  const std::vector<uint32_t> word_pieces = {4, 4096, 12, 400, 8, 1000, 64};
  const std::vector<uint32_t> odd_pieces = {1, 3, 5, 7, 13, 4093, 31, 999, 2};
  const std::vector<uint32_t> varied_asks = {1, 7, 64, 3000, 5, 100000, 2, 384};
  const std::vector<uint32_t> tiny_asks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 600};
  const Bytes text = coder_test::TextBytes(300000);
  const Bytes runs = coder_test::RunBytes(300000);
  const Bytes frozen_new = FrozenThenNewSymbols();
  const Bytes zero_runs = LongZeroRuns();
  const Bytes many_lengths = ManyRunLengths();
  const Bytes limit_runs = RunsAtTheGroupLimit();
  const Bytes coefficients = Coefficients();
  const Bytes garbage = coder_test::RandomBytes(30000, 25);

  // clang-format off
  const Case cases[] = {
      {"shared_text_freezes", text, {0, 4096, 13, true}, word_pieces, 0x1000, {4096}, Case::kValid, 0x04ED2D0ABB9F6E15ull},
      {"shared_text_small_asks", text, {0, 0, 0, false}, {}, 0x1000, varied_asks, Case::kValid, 0xC8705BD604CA3A86ull},
      {"shared_new_symbols_after_freeze", frozen_new, {0, 1000, 7, true}, word_pieces, 0x800, {1000}, Case::kValid, 0x1F12E6E68E43E9FFull},
      {"per_context_new_symbols", frozen_new, {1, 1000, 7, true}, word_pieces, 0x800, {1000}, Case::kValid, 0x1F12E6E68E43E9FFull},
      {"shared_long_zero_runs", zero_runs, {0, 0, 0, false}, {}, 0x1000, varied_asks, Case::kValid, 0x3BD44097883EDFBAull},
      {"per_context_long_zero_runs", zero_runs, {1, 0, 0, false}, word_pieces, 0x1000, varied_asks, Case::kValid, 0x3BD44097883EDFBAull},
      // Runs of the most zeros a lookup counts, and one and more past it.
      {"shared_runs_at_the_group_limit", limit_runs, {0, 0, 0, false}, {}, 0x1000, varied_asks, Case::kValid, 0x3A323CC2AEDFB24Full},
      {"shared_run_tree_full", many_lengths, {0, 5000, 32, false}, word_pieces, 0x1000, {5000}, Case::kValid, 0xAEAE95BFA121238Bull},
      {"per_context_run_tree_full", many_lengths, {1, 5000, 1, false}, {}, 0x1000, {5000}, Case::kValid, 0xF55B7DE157E1F95Bull},
      {"shared_run_tree_full_frozen", many_lengths, {0, 0, 0, false}, {}, 0x1000, varied_asks, Case::kValid, 0x9949A19FCE40CC73ull},
      {"shared_coefficients_corrupted", coefficients, {0, 1536, 5, false}, {}, 0x4000, {1536}, Case::kCorrupted, 0xEDDBD1689B2135F4ull},
      {"per_context_coefficients_corrupted", coefficients, {1, 0, 0, false}, {}, 0x1000, varied_asks, Case::kCorrupted, 0xAE0EBADF4E04BE3Full},
      {"shared_coefficients_rows", coefficients, {0, 1536, 5, false}, {}, 0x4000, {1536}, Case::kValid, 0x7A1EB12BEB3995B7ull},
      // Requests of every small size cut groups of codes and their runs at
      // the end of a request, with fewer than four or eight bytes of room.
      {"shared_coefficients_small_asks", coefficients, {0, 0, 0, false}, word_pieces, 0x1000, tiny_asks, Case::kValid, 0x422798E480530B83ull},
      {"per_context_runs", runs, {1, 777, 3, true}, word_pieces, 0x1000, {777}, Case::kValid, 0x8BB2E968E8922A97ull},
      {"shared_runs_word_buffer", runs, {0, 777, 3, true}, {}, 4, {777}, Case::kValid, 0x8BB2E968E8922A97ull},
      {"per_context_text_word_buffer", text, {1, 0, 0, false}, {}, 5, varied_asks, Case::kValid, 0xC8705BD604CA3A86ull},
      // Odd deliveries pad the stream with zeros: the decode goes astray and
      // runs into escapes, invalid lengths and the end of input.
      {"shared_text_odd_pieces", text, {0, 4096, 13, true}, odd_pieces, 0x1000, {4096}, Case::kAstray, 0xB0252B590188C3A5ull},
      {"per_context_runs_odd_pieces", runs, {1, 777, 3, true}, odd_pieces, 0x1000, {777}, Case::kAstray, 0x9725ECE81D5DA0A0ull},
      {"shared_coefficients_odd_pieces", coefficients, {0, 1536, 5, false}, odd_pieces, 0x4000, {1536}, Case::kAstray, 0x193A0BF0C3E82B33ull},
      {"shared_garbage", garbage, {0, 0, 0, false}, odd_pieces, 0x1000, varied_asks, Case::kRawStream, 0xF6F098EB9B1F271Eull},
      {"per_context_garbage", garbage, {1, 0, 0, false}, {}, 0x1000, varied_asks, Case::kRawStream, 0x372E5A24E9738261ull},
  };
  // clang-format on
  for (const Case& c : cases) {
    Bytes stream = c.kind == Case::kRawStream ? c.input : Encode(c.input, c.layout);
    if (c.kind == Case::kCorrupted) {
      for (size_t at = stream.size() * 3 / 5; at < stream.size(); at += 997)
        stream[at] ^= static_cast<uint8_t>(1u << (at % 8));
    }
    Decoded decoded = Decode(stream, c.layout, c.input.size(), c.pieces, c.buffer_size, c.asks);
    if (c.kind == Case::kValid) {
      EXPECT_EQ(decoded.bytes, c.input) << c.name;
      EXPECT_TRUE(decoded.matches_layout) << c.name;
    } else {
      EXPECT_NE(decoded.bytes, c.input) << c.name;
    }
    EXPECT_EQ(decoded.digest, c.digest) << c.name;
  }
}

TEST(HuffmanDecodeDigest, TruncatedStreamsStopAtTheSameByte) {
  // Cut at every residue modulo 4 and at several depths: the last symbol
  // runs into the end of input (or into the zero padding of the last word).
  const Bytes input = coder_test::TextBytes(50000);
  struct Cut {
    int32_t per_context;
    size_t keep;
    uint64_t digest;
  };
  const Layout shared{0, 0, 0, false}, per_context{1, 0, 0, false};
  const Bytes shared_stream = Encode(input, shared), per_context_stream = Encode(input, per_context);
  const Cut cuts[] = {
      {0, 1, 0xFDEADBB9F122D6F1ull},    {0, 2, 0x1E83577B48817ADEull},     {0, 4, 0x45800AABA89A445Full},
      {0, 4001, 0xC3073564E717E1CDull}, {0, 4002, 0xE76E04E84756E7E6ull},  {0, 4003, 0x7BD05CE9AD150291ull},
      {0, 4004, 0x254FB19C20220C1Full}, {0, 20007, 0x6115FC2736530A1Bull}, {1, 3, 0x6035D5537FB2F9A0ull},
      {1, 4001, 0x504F1765F69F1CB2ull}, {1, 4002, 0xFB34ED892BC3BB05ull},  {1, 13005, 0xD01D6D49FE48BB1Eull},
  };
  for (const Cut& cut : cuts) {
    const Bytes& full = cut.per_context != 0 ? per_context_stream : shared_stream;
    ASSERT_LT(cut.keep, full.size());
    const Bytes stream(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut.keep));
    const Decoded decoded =
        Decode(stream, cut.per_context != 0 ? per_context : shared, input.size(), {}, 0x800, {1, 333, 50000});
    ASSERT_LT(decoded.bytes.size(), input.size());
    // The zero padding of the last word still decodes, to at most a symbol
    // per bit (text has no zero runs); what came before is the input.
    const auto sure = static_cast<std::ptrdiff_t>(decoded.bytes.size() > 100 ? decoded.bytes.size() - 100 : 0);
    EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.begin() + sure, input.begin()))
        << cut.per_context << " " << cut.keep;
    EXPECT_EQ(decoded.digest, cut.digest) << cut.per_context << " " << cut.keep;
  }
}


// Codes of shared trees written by hand, mirroring the decoder's trees, so a
// stream can hold what the encoder never writes: an escape for a byte the
// tree already has.
class MirrorWriter {
 public:
  MirrorWriter() {
    kavroInitializeHuffmanTree(&m_bytes);
    kavroInitializeHuffmanTree(&m_lengths);
  }
  // A byte, and for a zero its run length; escape_present writes the escape
  // and the byte as new although the tree holds it.
  void Byte(uint32_t byte, uint32_t run = 1, bool escape_present = false) {
    Symbol(&m_bytes, byte, false, escape_present);
    m_plain.push_back(static_cast<uint8_t>(byte));
    if (byte != 0) return;
    Symbol(&m_lengths, run, true, false);
    m_plain.insert(m_plain.end(), run - 1, 0);
  }
  bool Frozen() const {
    return m_bytes.nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT &&
           m_lengths.nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT;
  }
  uint32_t LowestByteNode() const { return m_bytes.lowest; }
  uint32_t BitsWritten() const { return m_used; }
  Bytes Stream() const {
    Bytes out = m_out;
    out.insert(out.end(), 8, 0);
    return out;
  }
  const Bytes& Plain() const { return m_plain; }

 private:
  void Put(uint32_t value, uint32_t count) {
    while (count-- != 0) {
      if (m_used % 8 == 0) m_out.push_back(0);
      if ((value >> count) & 1u) m_out.back() |= static_cast<uint8_t>(0x80u >> (m_used % 8));
      ++m_used;
    }
  }
  void Path(const KAVROHuffmanTree& tree, uint32_t node) {
    std::vector<uint32_t> path;
    for (; node != KAVRO_HUFFMAN_ROOT; node = tree.nodes[node].parent)
      path.push_back(node - static_cast<uint32_t>(tree.nodes[tree.nodes[node].parent].link));
    for (auto bit = path.rbegin(); bit != path.rend(); ++bit) Put(*bit, 1);
  }
  void Symbol(KAVROHuffmanTree* tree, uint32_t symbol, bool is_length, bool escape_present) {
    if (tree->nodes[KAVRO_HUFFMAN_ROOT].link != KAVRO_HUFFMAN_EMPTY) {
      uint32_t node = tree->map[symbol & 0xFFu];
      const bool present = node != KAVRO_HUFFMAN_NONE && kavroHuffmanLeafSymbol(tree->nodes[node].link) == symbol;
      const bool escape = !present || escape_present;
      if (escape) node = tree->escape;
      Path(*tree, node);
      if (tree->nodes[KAVRO_HUFFMAN_ROOT].weight < KAVRO_HUFFMAN_FREEZE_WEIGHT) kavroIncreaseHuffmanFrequency(tree, node);
      if (!escape) return;
    }
    if (is_length) {
      const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(symbol));
      for (uint32_t k = top; k-- != 0;) Put(2u | ((symbol >> k) & 1u), 2);
      Put(0, 1);
    } else {
      Put(symbol, 8);
    }
    kavroAddHuffmanSymbol(tree, symbol);
  }

  KAVROHuffmanTree m_bytes, m_lengths;
  Bytes m_out, m_plain;
  uint32_t m_used = 0;
};

// A byte tree holding all 256 bytes and the escape takes a byte escaped once
// more over its lowest leaf. Once both trees are frozen most bytes come
// several a lookup: the relabelled leaf must give its new byte there too.
TEST(HuffmanDecodeDigest, ByteLeafRelabelledAfterFreezingGivesItsNewByte) {
  MirrorWriter writer;
  for (uint32_t step = 0; !writer.Frozen() || step < 40000; ++step) {
    writer.Byte(1 + step % 255);
    writer.Byte(0, 1 + step % 3);
  }
  ASSERT_EQ(writer.LowestByteNode(), 0u);  // 257 leaves
  writer.Byte(7, 1, true);
  for (uint32_t step = 0; step < 5000; ++step) {
    writer.Byte(step % 2 == 0 ? 7 : 1 + step % 255);
    writer.Byte(0, 1 + step % 2);
  }
  const Bytes stream = writer.Stream();
  for (const uint32_t ask : {1u << 20, 4096u, 7u}) {
    PieceDecoder decoder(stream, {}, 0x1000);
    ASSERT_EQ(decoder.PrepareHuffmanCode(0), 0);
    Bytes decoded(writer.Plain().size());
    size_t done = 0;
    while (done < decoded.size()) {
      const auto want = static_cast<uint32_t>(std::min<size_t>(ask, decoded.size() - done));
      const uint32_t got = decoder.DecodeSymbols(decoded.data() + done, want);
      ASSERT_EQ(got, want) << "at " << done;
      done += got;
    }
    EXPECT_TRUE(decoded == writer.Plain()) << "asking " << ask;
  }
}

// The same relabelling, its escape's code running past the end of the
// input buffer, so that the reader itself decodes the escape and the new
// byte: the groups must still take the leaf's new byte.
TEST(HuffmanDecodeDigest, ByteLeafRelabelledAtTheBufferEndGivesItsNewByte) {
  MirrorWriter writer;
  for (uint32_t step = 0; !writer.Frozen() || step < 40000; ++step) {
    writer.Byte(1 + step % 255);
    writer.Byte(0, 1 + step % 3);
  }
  ASSERT_EQ(writer.LowestByteNode(), 0u);
  // Fillers until the escape starts at the last bit of a word.
  for (uint32_t step = 0; writer.BitsWritten() % 32 != 31; ++step) {
    ASSERT_LT(step, 100000u);
    writer.Byte(1 + step % 255);
  }
  const uint32_t cut = (writer.BitsWritten() / 32 + 1) * 4;
  writer.Byte(7, 1, true);
  for (uint32_t step = 0; step < 5000; ++step) {
    writer.Byte(step % 2 == 0 ? 7 : 1 + step % 255);
    writer.Byte(0, 1 + step % 2);
  }
  const Bytes stream = writer.Stream();
  PieceDecoder decoder(stream, {cut, 1u << 20}, 1u << 20);
  ASSERT_EQ(decoder.PrepareHuffmanCode(0), 0);
  Bytes decoded(writer.Plain().size());
  ASSERT_EQ(decoder.DecodeSymbols(decoded.data(), static_cast<uint32_t>(decoded.size())), decoded.size());
  EXPECT_TRUE(decoded == writer.Plain());
}

}  // namespace
