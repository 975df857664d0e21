// Adaptive Huffman trees and the Huffman procedure of both contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

#include "base/coder_test_support.h"
#include "base/huffman_tree.h"

namespace {

using coder_test::Bytes;
using coder_test::Hex;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

// Checks every structural rule of a tree: sibling order, weights as sums,
// parent links both ways, the symbol map and the escape index.
::testing::AssertionResult TreeIsSound(const KAVROHuffmanTree& tree, bool is_length_tree) {
  const KAVROHuffmanNode* nodes = tree.nodes;
  if (nodes[512].link == KAVRO_HUFFMAN_EMPTY) return ::testing::AssertionSuccess();
  for (uint32_t node = tree.lowest; node < 512; ++node)
    if (nodes[node].weight > nodes[node + 1].weight || nodes[node].weight == 0)
      return ::testing::AssertionFailure() << "sibling order broken at node " << node;
  for (uint32_t node = tree.lowest; node <= 512; ++node) {
    int32_t link = nodes[node].link;
    if (kavroIsHuffmanLeaf(link)) {
      if (link == KAVRO_HUFFMAN_ESCAPE_LINK) {
        if (tree.escape != node) return ::testing::AssertionFailure() << "escape index";
      } else if (!is_length_tree && tree.map[kavroHuffmanLeafSymbol(link)] != node) {
        return ::testing::AssertionFailure() << "map entry of node " << node;
      }
      continue;
    }
    if (link < static_cast<int32_t>(tree.lowest) || static_cast<uint32_t>(link) + 1 >= node)
      return ::testing::AssertionFailure() << "children of node " << node << " not below it";
    if (nodes[link].parent != node || nodes[link + 1].parent != node)
      return ::testing::AssertionFailure() << "parent links of node " << node;
    if (nodes[node].weight != nodes[link].weight + nodes[link + 1].weight)
      return ::testing::AssertionFailure() << "weight of node " << node;
  }
  return ::testing::AssertionSuccess();
}

Bytes EncodeHuffman(const Bytes& input, int32_t per_context, const std::vector<uint32_t>& chunks) {
  MemoryEncoder encoder(256);
  EXPECT_EQ(encoder.PrepareToEncodeHuffmanCode(per_context), 0);
  return coder_test::EncodeInPieces(encoder, input, chunks);
}

Bytes DecodeHuffman(const Bytes& stream, int32_t per_context, size_t size, uint32_t seed) {
  MemoryDecoder decoder(stream, seed);
  EXPECT_EQ(decoder.PrepareHuffmanCode(per_context), 0);
  Bytes out(size);
  size_t done = 0;
  for (uint32_t ask : coder_test::RandomChunks(size, seed)) {
    uint32_t got = decoder.DecodeSymbols(out.data() + done, ask);
    EXPECT_EQ(got, ask);
    if (got != ask) break;
    done += got;
  }
  return out;
}

TEST(HuffmanCode, StreamsMatchTheHandDerivedBits) {
  struct Case {
    const char* name;
    Bytes input;
    const char* stream;
  };
  const Case cases[] = {
      // A: 8 raw bits into the empty tree. A again: 1 bit. B: the escape (0)
      // and 8 raw bits. B again: 10 after the tree reordered.
      {"first_and_second_occurrence", {'A', 'A', 'B', 'B'}, "41 10 A0 00"},
      // A raw; 0: the escape (1) and 8 raw bits; the run of 3 zeros: its
      // gamma code 110 into the empty run-length tree.
      {"zero_run", {'A', 0, 0, 0}, "41 80 60 00"},
  };
  for (const Case& c : cases) {
    Bytes stream = EncodeHuffman(c.input, 0, {static_cast<uint32_t>(c.input.size())});
    EXPECT_EQ(Hex(stream), c.stream) << c.name;
    EXPECT_EQ(DecodeHuffman(stream, 0, c.input.size(), 1), c.input) << c.name;
  }
}

TEST(HuffmanCode, RoundTripsEveryInputInBothModes) {
  for (int32_t per_context : {0, 1}) {
    for (const auto& input : coder_test::RoundTripInputs()) {
      Bytes stream = EncodeHuffman(input.bytes, per_context, coder_test::RandomChunks(input.bytes.size(), 2));
      EXPECT_EQ(DecodeHuffman(stream, per_context, input.bytes.size(), 8), input.bytes)
          << input.name << " per_context " << per_context;
    }
  }
}

TEST(HuffmanCode, RunLengthsSharingTheirLowByteRoundTrip) {
  // Lengths 1, 257, 513 and 769 share map entry 1; lengths past 256 distinct
  // values fill the run-length tree and reuse its leaves.
  Bytes input;
  std::mt19937 random(4);
  for (int k = 0; k < 3000; ++k) {
    uint32_t length = k < 400 ? 1 + 256 * (k % 4) : 1 + random() % 1200;
    input.insert(input.end(), length, 0);
    input.push_back(static_cast<uint8_t>(1 + random() % 255));
  }
  for (int32_t per_context : {0, 1}) {
    Bytes stream = EncodeHuffman(input, per_context, {static_cast<uint32_t>(input.size())});
    EXPECT_EQ(DecodeHuffman(stream, per_context, input.size(), 5), input) << per_context;
  }
}

TEST(HuffmanCode, RareZerosRoundTripWhileOnlyTheByteTreeIsFrozen) {
  // Zeros every few dozen bytes: the byte tree freezes long before the
  // run-length tree, which keeps adapting (and taking new lengths) for the
  // rest of the input. Bytes new to the frozen tree come in late, alone and
  // in clusters; some runs are long enough to end a request. Zeros rarer
  // still get a code longer than a lookup reads.
  struct Case {
    uint32_t seed, zero_every, new_bytes_from;
  };
  for (const Case c : {Case{1, 20, 30000}, Case{2, 60, 25000}, Case{3, 9, 40000}, Case{4, 8000, 60000}}) {
    std::mt19937 random(c.seed);
    std::geometric_distribution<uint32_t> skewed(1.0 / 12);
    Bytes input;
    while (input.size() < 60000) {
      const uint32_t limit = input.size() < c.new_bytes_from ? 120 : 255;
      input.push_back(static_cast<uint8_t>(1 + skewed(random) % limit));
      if (random() % c.zero_every == 0) input.insert(input.end(), 1 + skewed(random) % 300, 0);
    }
    for (int32_t per_context : {0, 1}) {
      Bytes stream = EncodeHuffman(input, per_context, coder_test::RandomChunks(input.size(), c.seed));
      EXPECT_EQ(DecodeHuffman(stream, per_context, input.size(), c.seed + 3), input) << c.seed << " " << per_context;
    }
  }
}

TEST(HuffmanCode, ZeroRunsStoreNothingPastTheRequest) {
  // Runs of every length from 1 to 80 (across the longest run stored as one
  // fixed block and past it) between a few bytes, long enough for both
  // shared trees to freeze. Each request is followed by guard bytes that a
  // run's store must leave alone, whatever room the request has left.
  std::mt19937 random(11);
  Bytes input;
  while (input.size() < 400000) {
    input.push_back(static_cast<uint8_t>(1 + random() % 6));
    if (random() % 3 != 0) input.insert(input.end(), 1 + random() % 80, 0);
  }
  const uint32_t asks[] = {1, 5, 63, 64, 65, 66, 127, 128, 129, 500, 4096};
  constexpr uint32_t kGuard = 80;
  constexpr uint8_t kGuardByte = 0xA5;
  for (int32_t per_context : {0, 1}) {
    const Bytes stream = EncodeHuffman(input, per_context, {static_cast<uint32_t>(input.size())});
    MemoryDecoder decoder(stream, 12);
    ASSERT_EQ(decoder.PrepareHuffmanCode(per_context), 0);
    Bytes out(input.size() + kGuard);
    size_t done = 0, next = 0, past = 0;
    while (done < input.size()) {
      const auto ask = static_cast<uint32_t>(std::min<size_t>(asks[next++ % std::size(asks)], input.size() - done));
      std::memset(out.data() + done + ask, kGuardByte, kGuard);
      ASSERT_EQ(decoder.DecodeSymbols(out.data() + done, ask), ask) << per_context << " at " << done;
      for (uint32_t k = 0; k < kGuard; ++k)
        ASSERT_EQ(out[done + ask + k], kGuardByte) << per_context << " at " << done + ask + k;
      done += ask;
      if (input[done - 1] == 0 && done < input.size() && input[done] == 0) ++past;
    }
    out.resize(input.size());
    EXPECT_EQ(out, input) << per_context;
    EXPECT_GT(past, 100u) << per_context;  // runs went on past many requests
  }
}

TEST(HuffmanTree, StaysSoundThroughAddsUpdatesAndHalving) {
  auto tree = std::make_unique<KAVROHuffmanTree>();
  kavroInitializeHuffmanTree(tree.get());
  std::mt19937 random(6);
  uint32_t halvings = 0;
  for (int step = 0; step < 200000; ++step) {
    // Skewed symbols so that the tree keeps reshaping.
    uint32_t symbol = (random() % 7 == 0) ? random() % 256 : random() % 8;
    uint32_t node = tree->map[symbol];
    uint32_t before = tree->nodes[512].weight;
    if (node == KAVRO_HUFFMAN_NONE) {
      kavroAddHuffmanSymbol(tree.get(), symbol);
    } else {
      kavroIncreaseHuffmanFrequency(tree.get(), node);
      if (tree->nodes[512].weight < before) ++halvings;
    }
    if (step % 997 == 0 || tree->nodes[512].weight < before) {
      ASSERT_TRUE(TreeIsSound(*tree, false)) << step;
    }
    ASSERT_LT(tree->nodes[512].weight, KAVRO_HUFFMAN_HALVE_WEIGHT + 300);
  }
  EXPECT_GT(halvings, 5u);
  EXPECT_TRUE(TreeIsSound(*tree, false));
}

// The increment by its plain rule: each node whose weight grew trades
// places with the highest node still lighter than it, found one node at a
// time, before its parent grows.
void IncreaseByPlainScan(KAVROHuffmanTree* tree, uint32_t node) {
  KAVROHuffmanNode* n = tree->nodes;
  auto repair = [&](uint32_t position) {
    const int32_t link = n[position].link;
    if (!kavroIsHuffmanLeaf(link)) {
      n[link].parent = n[link + 1].parent = static_cast<uint16_t>(position);
    } else if (link == KAVRO_HUFFMAN_ESCAPE_LINK) {
      tree->escape = static_cast<uint16_t>(position);
    } else {
      tree->map[kavroHuffmanLeafSymbol(link) & 0xFFu] = static_cast<uint16_t>(position);
    }
  };
  ++n[node].weight;
  while (node != 512) {
    uint32_t highest = node;
    while (highest + 1 < 512 && n[highest + 1].weight < n[node].weight) ++highest;
    if (highest != node) {
      std::swap(n[node].weight, n[highest].weight);
      std::swap(n[node].link, n[highest].link);
      repair(node);
      repair(highest);
      node = highest;
    }
    node = n[node].parent;
    ++n[node].weight;
  }
  if (n[512].weight >= KAVRO_HUFFMAN_HALVE_WEIGHT) kavroHalveHuffmanTree(tree);
}

TEST(HuffmanTree, IncrementsMoveEachNodeAsThePlainScanDoes) {
  // Trees of 1 to 256 symbols, each first updated at random so that runs of
  // equal weights of every length sit next to a few heavy nodes; then every
  // node of each tree is incremented once, on its own copy, each way: by the
  // parent links, along the path from the root, by the plain scan.
  auto tree = std::make_unique<KAVROHuffmanTree>();
  auto fast = std::make_unique<KAVROHuffmanTree>();
  auto along = std::make_unique<KAVROHuffmanTree>();
  auto plain = std::make_unique<KAVROHuffmanTree>();
  std::mt19937 random(11);
  uint32_t longest = 0;  // the longest run of lighter nodes a node passed
  for (const uint32_t symbols : {1u, 2u, 3u, 5u, 16u, 31u, 64u, 100u, 200u, 255u, 256u}) {
    for (const uint32_t updates : {0u, 40u, 3000u}) {
      kavroInitializeHuffmanTree(tree.get());
      for (uint32_t s = 0; s < symbols; ++s) kavroAddHuffmanSymbol(tree.get(), s);
      for (uint32_t k = 0; k < updates; ++k)
        IncreaseByPlainScan(tree.get(), tree->map[random() % 4 == 0 ? random() % symbols : random() % 3 % symbols]);
      ASSERT_TRUE(TreeIsSound(*tree, false));
      for (uint32_t node = tree->lowest; node < 512; ++node) {
        *fast = *tree;
        *along = *tree;
        *plain = *tree;
        kavroIncreaseHuffmanFrequency(fast.get(), node);
        uint16_t path[513];
        uint32_t depth = 0;
        for (uint32_t at = node; at != 512; at = tree->nodes[at].parent) path[depth++] = static_cast<uint16_t>(at);
        path[depth] = 512;
        std::reverse(path, path + depth + 1);
        base::IncreaseHuffmanFrequencyAlong(along.get(), path, depth);
        IncreaseByPlainScan(plain.get(), node);
        ASSERT_EQ(std::memcmp(fast.get(), plain.get(), sizeof *plain), 0)
            << symbols << " symbols, " << updates << " updates, node " << node;
        ASSERT_EQ(std::memcmp(along.get(), plain.get(), sizeof *plain), 0)
            << symbols << " symbols, " << updates << " updates, node " << node << " along its path";
        uint32_t run = node;
        while (run + 1 < 512 && tree->nodes[run + 1].weight == tree->nodes[node].weight) ++run;
        longest = std::max(longest, run - node);
      }
    }
  }
  EXPECT_GT(longest, 200u);
}

TEST(HuffmanTree, HalvingRebuildsFromTheHalvedLeaves) {
  // Leaves x(1) y(1) escape(3) w(3) halve to 1 1 2 2. The pair x,y makes
  // P(2), queued before the escape (the first weight of at least 2); P and
  // the escape make Q(4), queued after w; w and Q make the root.
  auto tree = std::make_unique<KAVROHuffmanTree>();
  kavroInitializeHuffmanTree(tree.get());
  KAVROHuffmanNode* n = tree->nodes;
  auto leaf = [](uint32_t symbol) { return static_cast<int32_t>(0x80000000u | symbol); };
  n[506] = {1, 508, leaf('x')};
  n[507] = {1, 508, leaf('y')};
  n[508] = {2, 511, 506};
  n[509] = {3, 511, KAVRO_HUFFMAN_ESCAPE_LINK};
  n[510] = {3, 512, leaf('w')};
  n[511] = {5, 512, 508};
  n[512] = {8, KAVRO_HUFFMAN_NONE, 510};
  tree->map[static_cast<uint8_t>('x')] = 506;
  tree->map[static_cast<uint8_t>('y')] = 507;
  tree->map[static_cast<uint8_t>('w')] = 510;
  tree->escape = 509;
  tree->lowest = 506;
  ASSERT_TRUE(TreeIsSound(*tree, false));
  kavroHalveHuffmanTree(tree.get());
  ASSERT_TRUE(TreeIsSound(*tree, false));
  const uint32_t weights[] = {1, 1, 2, 2, 2, 4, 6};
  const int32_t links[] = {leaf('x'), leaf('y'), 506, KAVRO_HUFFMAN_ESCAPE_LINK, leaf('w'), 508, 510};
  for (uint32_t k = 0; k < 7; ++k) {
    EXPECT_EQ(n[506 + k].weight, weights[k]) << 506 + k;
    EXPECT_EQ(n[506 + k].link, links[k]) << 506 + k;
  }
  EXPECT_EQ(tree->escape, 509);
}

TEST(HuffmanCode, SharedTreeFreezesAndPerContextTreesHalve) {
  for (int32_t per_context : {0, 1}) {
    MemoryEncoder encoder(1 << 16);
    ASSERT_EQ(encoder.PrepareToEncodeHuffmanCode(per_context), 0);
    auto tree = std::make_unique<KAVROHuffmanTree>();
    kavroInitializeHuffmanTree(tree.get());
    uint32_t highest = 0;
    bool dropped = false;
    for (int k = 0; k < 40000; ++k) {
      uint32_t before = tree->nodes[512].weight;
      ASSERT_EQ(encoder.EncodeHuffmanSymbol(tree.get(), static_cast<uint32_t>(k % 3)), 0);
      highest = std::max<uint32_t>(highest, tree->nodes[512].weight);
      dropped = dropped || tree->nodes[512].weight < before;
    }
    if (per_context == 0) {
      EXPECT_EQ(tree->nodes[512].weight, KAVRO_HUFFMAN_FREEZE_WEIGHT);
      EXPECT_FALSE(dropped);
    } else {
      EXPECT_LT(highest, KAVRO_HUFFMAN_HALVE_WEIGHT);
      EXPECT_TRUE(dropped);
    }
    EXPECT_TRUE(TreeIsSound(*tree, false));
  }
}

TEST(HuffmanCode, CorruptStreamsEndEarlyWithoutOverproducing) {
  Bytes good = EncodeHuffman(coder_test::TextBytes(5000), 1, {5000});
  std::mt19937 random(12);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes stream = trial % 2 == 0 ? coder_test::RandomBytes(1 + random() % 4000, trial) : good;
    if (trial % 2 == 1) {
      stream.resize(random() % stream.size());
      for (int k = 0; k < 3 && !stream.empty(); ++k) stream[random() % stream.size()] ^= 1 << (random() % 8);
    }
    MemoryDecoder decoder(stream, trial);
    ASSERT_EQ(decoder.PrepareHuffmanCode(trial % 3 == 0), 0);
    std::vector<uint8_t> out(6000);
    uint32_t got = decoder.DecodeSymbols(out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_LE(got, out.size());
  }
}

}  // namespace
