// The lookups of frozen shared trees, built again only where an added
// symbol changed a tree, must equal the lookups built from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "base/huffman_tree.h"

namespace {

// A symbol as the decoder takes it while its tree still adapts: a known one
// weighs one more, a new one is added.
void Take(KAVROHuffmanTree* tree, uint32_t symbol) {
  const uint16_t node = tree->map[symbol & 0xFFu];
  if (node != KAVRO_HUFFMAN_NONE && kavroHuffmanLeafSymbol(tree->nodes[node].link) == symbol) {
    kavroIncreaseHuffmanFrequency(tree, node);
  } else {
    kavroAddHuffmanSymbol(tree, symbol);
  }
}

bool Frozen(const KAVROHuffmanTree& tree) {
  return tree.nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_FREEZE_WEIGHT;
}

struct Tables {
  KAVROHuffmanTree bytes, lengths;
  base::HuffmanLookups lookups;
};

// Both trees frozen over skewed symbols: the frequent ones near the root,
// the rare ones deep, the byte tree holding only some of the bytes, the most
// frequent byte first_byte.
std::unique_ptr<Tables> FrozenTables(uint32_t seed, uint32_t spread, uint32_t first_byte = 0) {
  auto tables = std::make_unique<Tables>();
  kavroInitializeHuffmanTree(&tables->bytes);
  kavroInitializeHuffmanTree(&tables->lengths);
  std::mt19937 random(seed);
  std::geometric_distribution<uint32_t> skewed(1.0 / spread);
  while (!Frozen(tables->bytes)) Take(&tables->bytes, (first_byte + skewed(random)) % 200);
  while (!Frozen(tables->lengths)) Take(&tables->lengths, 1 + skewed(random) % 300);
  base::HuffmanLookups& lookups = tables->lookups;
  lookups.bytes.Build(tables->bytes);
  lookups.lengths.Build(tables->lengths);
  return tables;
}

// The group table with run lengths, or of the byte tree alone.
void BuildGroups(base::HuffmanLookups* lookups, const Tables& tables, bool with_lengths) {
  if (with_lengths) {
    lookups->groups.Build(tables.bytes, lookups->bytes, tables.lengths, lookups->lengths);
  } else {
    lookups->groups.BuildBytes(tables.bytes, lookups->bytes);
  }
}

TEST(HuffmanLookup, TablesBuiltAgainWhereAnAddChangedThemEqualFreshTables) {
  struct Case {
    uint32_t seed, spread, first_byte = 0;
  };
  // Narrow spreads keep short codes near the root, wide ones give deep trees;
  // the adds run the byte tree up to 256 bytes and the run-length tree past
  // 257 leaves, where both relabel a leaf in place. A table of the byte tree
  // alone leaves run-length adds to the run-length lookup. Where the most
  // frequent byte is not 0, the groups before a changed code hold other
  // bytes than zeros.
  uint32_t counted = 0, refused = 0;
  for (const Case c : {Case{1, 4}, Case{2, 12}, Case{3, 40}, Case{4, 120}, Case{5, 4}, Case{6, 40}, Case{7, 120},
                       Case{8, 4, 1}, Case{9, 12, 3}}) {
    const bool with_lengths = c.seed < 5 || c.seed > 7;
    std::unique_ptr<Tables> tables = FrozenTables(c.seed, c.spread, c.first_byte);
    base::HuffmanLookups& lookups = tables->lookups;
    BuildGroups(&lookups, *tables, with_lengths);
    auto fresh = std::make_unique<base::HuffmanLookups>();
    std::mt19937 random(c.seed);
    uint32_t next_byte = 0, next_length = 1, partial = 0;
    for (uint32_t step = 0; step < 800; ++step) {
      const bool is_length = random() % 2 == 0;
      KAVROHuffmanTree* tree = is_length ? &tables->lengths : &tables->bytes;
      base::HuffmanLookup& lookup = is_length ? lookups.lengths : lookups.bytes;
      // New lengths, and bytes missing from the tree or, once it is full,
      // any byte again.
      uint32_t symbol = 0;
      if (is_length) {
        symbol = 301 + next_length++;
      } else {
        for (uint32_t tries = 0; tries < 256; ++tries) {
          symbol = next_byte++ % 256;
          const uint16_t node = tree->map[symbol];
          if (node == KAVRO_HUFFMAN_NONE || tree->lowest == 0) break;
        }
      }
      base::AddHuffmanSymbol(tree, symbol, &lookups.change);
      ASSERT_TRUE(Frozen(*tree));
      lookups.change.FindPaths(*tree);
      if (lookups.change.rebuild) {
        lookup.Build(*tree);
        BuildGroups(&lookups, *tables, with_lengths);
      } else {
        ++partial;
        for (uint32_t k = 0; k < lookups.change.paths; ++k) {
          const base::HuffmanTreeChange::Path& path = lookups.change.path[k];
          lookup.BuildBelow(*tree, path.node, path.depth, path.code);
        }
        lookup.built_lowest = tree->lowest;
        if (with_lengths || !is_length) {
          const bool built = lookups.groups.BuildChanged(tables->bytes, lookups.bytes, tables->lengths, lookups.lengths,
                                                         lookups.change, is_length);
          // A change near the root whose entries were counted first.
          if (lookups.change.cost >= base::kHuffmanGroupRunTable) ++(built ? counted : refused);
          if (!built) BuildGroups(&lookups, *tables, with_lengths);
        }
      }
      fresh->bytes.Build(tables->bytes);
      fresh->lengths.Build(tables->lengths);
      BuildGroups(fresh.get(), *tables, with_lengths);
      ASSERT_EQ(std::memcmp(lookups.bytes.entries, fresh->bytes.entries, sizeof fresh->bytes.entries), 0)
          << c.seed << " step " << step;
      ASSERT_EQ(std::memcmp(lookups.lengths.entries, fresh->lengths.entries, sizeof fresh->lengths.entries), 0)
          << c.seed << " step " << step;
      // The leaves also follow a full tree's leaf relabelled in place.
      ASSERT_EQ(std::memcmp(lookups.bytes.leaves, fresh->bytes.leaves, sizeof fresh->bytes.leaves), 0)
          << c.seed << " step " << step;
      ASSERT_EQ(std::memcmp(lookups.lengths.leaves, fresh->lengths.leaves, sizeof fresh->lengths.leaves), 0)
          << c.seed << " step " << step;
      ASSERT_EQ(std::memcmp(lookups.groups.entries, fresh->groups.entries, sizeof fresh->groups.entries), 0)
          << c.seed << " step " << step;
      // The positions kept per entry decide what later changes build again.
      ASSERT_EQ(std::memcmp(lookups.groups.looked, fresh->groups.looked, sizeof fresh->groups.looked), 0)
          << c.seed << " step " << step;
      ASSERT_EQ(lookups.groups.built_bytes, tables->bytes.lowest);
      ASSERT_EQ(lookups.groups.built_lengths,
                with_lengths ? tables->lengths.lowest : base::kHuffmanGroupNoLengths);
    }
    ASSERT_EQ(tables->bytes.lowest, 0u);
    ASSERT_EQ(tables->lengths.lowest, 0u);
    // Most adds change the tables only below the root's first levels.
    EXPECT_GT(partial, 400u) << c.seed;
  }
  // Changes near the root were counted before building, and both outcomes
  // came up.
  EXPECT_GT(counted, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace

namespace {

// The leaf a walk of the tree reaches from bit `at` of the lookup's bits
// (taken from the top of index), or none when the code runs past them.
bool WalkWithin(const KAVROHuffmanTree& tree, uint32_t index, uint32_t at, int32_t* link, uint32_t* end) {
  constexpr uint32_t bits = base::kHuffmanLookupBits;
  uint32_t node = KAVRO_HUFFMAN_ROOT;
  while (!kavroIsHuffmanLeaf(tree.nodes[node].link)) {
    if (at == bits) return false;
    node = static_cast<uint32_t>(tree.nodes[node].link) + (index >> (bits - 1 - at) & 1u);
    ++at;
  }
  *link = tree.nodes[node].link;
  *end = at;
  return true;
}

// What a group entry stands for, found by walking the trees bit by bit: the
// bytes in order, the bits taken, the further zeros of a last zero whose run
// length lies within the bits, and whether a last zero's run length follows
// the group instead.
struct Group {
  uint32_t bytes[base::kHuffmanGroupBytes];
  uint32_t count = 0, taken = 0, zeros = 0;
  bool follows = false;
};

Group WalkGroup(const Tables& tables, uint32_t index, bool with_lengths) {
  Group group;
  int32_t link;
  uint32_t end;
  while (group.count < base::kHuffmanGroupBytes && WalkWithin(tables.bytes, index, group.taken, &link, &end) &&
         link != KAVRO_HUFFMAN_ESCAPE_LINK) {
    const uint32_t byte = kavroHuffmanLeafSymbol(link);
    group.bytes[group.count++] = byte;
    group.taken = end;
    if (byte != 0) continue;
    if (!with_lengths || !WalkWithin(tables.lengths, index, group.taken, &link, &end) ||
        link == KAVRO_HUFFMAN_ESCAPE_LINK || kavroHuffmanLeafSymbol(link) - 1 > base::kHuffmanGroupRunLimit) {
      group.follows = true;
      break;
    }
    const uint32_t zeros = kavroHuffmanLeafSymbol(link) - 1;
    group.taken = end;
    if (zeros <= base::kHuffmanGroupBytes - group.count) {
      // Short runs are part of the bytes.
      for (uint32_t k = 0; k < zeros; ++k) group.bytes[group.count++] = 0;
      continue;
    }
    group.zeros = zeros;
    break;
  }
  return group;
}

TEST(HuffmanLookup, GroupEntriesHoldWhatWalkingTheTreesGives) {
  // Narrow spreads give short codes and many zeros whose runs fit in the
  // group; wide ones give long codes that end groups early.
  for (const uint32_t spread : {3u, 30u}) {
    for (const bool with_lengths : {true, false}) {
      std::unique_ptr<Tables> tables = FrozenTables(spread, spread);
      base::HuffmanLookups& lookups = tables->lookups;
      BuildGroups(&lookups, *tables, with_lengths);
      uint32_t zeros_inside = 0, runs_after = 0, runs_follow = 0, runs_alone = 0;
      for (uint32_t index = 0; index < (1u << base::kHuffmanLookupBits); ++index) {
        const uint64_t entry = lookups.groups.entries[index];
        const Group group = WalkGroup(*tables, index, with_lengths);
        if (group.count == 0) {
          ASSERT_EQ(entry, 0u) << index;
        } else {
          ASSERT_EQ(base::HuffmanGroupTaken(entry), group.taken) << index;
          ASSERT_EQ(base::HuffmanGroupAdvance(entry), group.count + group.zeros) << index;
          ASSERT_EQ(base::HuffmanGroupRunFollows(entry), group.follows) << index;
          for (uint32_t k = 0; k < base::kHuffmanGroupBytes; ++k)
            ASSERT_EQ(base::HuffmanGroupBytes(entry) >> (8 * k) & 0xFF, k < group.count ? group.bytes[k] : 0u)
                << index << " byte " << k;
          for (uint32_t k = 0; k + 1 < group.count; ++k) zeros_inside += group.bytes[k] == 0 ? 1 : 0;
          runs_after += group.zeros != 0 ? 1 : 0;
          runs_follow += group.follows ? 1 : 0;
        }
        // The run-length table: the run that begins at the first bit, alone.
        const uint64_t run = lookups.groups.entries[base::kHuffmanGroupRunTable + index];
        int32_t link;
        uint32_t end;
        if (!with_lengths || !WalkWithin(tables->lengths, index, 0, &link, &end) || link == KAVRO_HUFFMAN_ESCAPE_LINK) {
          ASSERT_EQ(run, 0u) << index;
          continue;
        }
        ASSERT_EQ(base::HuffmanGroupTaken(run), end) << index;
        ASSERT_EQ(base::HuffmanGroupAdvance(run), kavroHuffmanLeafSymbol(link) - 1) << index;
        ASSERT_FALSE(base::HuffmanGroupRunFollows(run)) << index;
        ASSERT_EQ(base::HuffmanGroupBytes(run), 0u) << index;
        ++runs_alone;
      }
      // Without run lengths every zero ends its group, its run following.
      if (!with_lengths) {
        EXPECT_EQ(zeros_inside, 0u) << spread;
        EXPECT_EQ(runs_after, 0u) << spread;
        EXPECT_EQ(runs_alone, 0u) << spread;
      } else {
        EXPECT_GT(zeros_inside, 0u) << spread;
        EXPECT_GT(runs_after, 0u) << spread;
        EXPECT_GT(runs_alone, 0u) << spread;
      }
      EXPECT_GT(runs_follow, 0u) << spread << with_lengths;
    }
  }
}

}  // namespace

namespace {

// The path table entry for index, found by walking the tree bit by bit:
// whether the table holds it.
::testing::AssertionResult PathEntryIsTheWalk(const KAVROHuffmanTree& tree, const base::HuffmanPathLookup& paths,
                                              uint32_t index) {
  constexpr uint32_t bits = base::kHuffmanPathBits;
  uint32_t node = KAVRO_HUFFMAN_ROOT, depth = 0;
  while (depth < bits && !kavroIsHuffmanLeaf(tree.nodes[node].link)) {
    node = static_cast<uint32_t>(tree.nodes[node].link) + (index >> (bits - 1 - depth) & 1u);
    if (paths.nodes[index][depth] != node) return ::testing::AssertionFailure() << "node at depth " << depth;
    ++depth;
  }
  if (paths.depths[index] != depth) return ::testing::AssertionFailure() << "depth " << +paths.depths[index];
  if (paths.links[index] != tree.nodes[node].link) return ::testing::AssertionFailure() << "link";
  return ::testing::AssertionSuccess();
}

struct PathRun {
  uint32_t kept = 0, built = 0, halvings = 0;
  uint32_t splits_read = 0;  // adds that split a node the table read
};

// Skewed symbols as the decoder meets them, each a new one or one more of a
// known one, by the parent links or along the path from the root; lengths
// past 256 share map entries, and past 257 of them a full tree relabels a
// leaf in place. After every step the table, when its tree still keeps it,
// must equal walking the tree; else it is built again, as the decoder does.
void RunPathTable(uint32_t seed, uint32_t spread, uint32_t limit, uint32_t steps, PathRun* run) {
  auto tree = std::make_unique<KAVROHuffmanTree>();
  auto paths = std::make_unique<base::HuffmanPathLookup>();
  kavroInitializeHuffmanTree(tree.get());
  std::mt19937 random(seed);
  std::geometric_distribution<uint32_t> skewed(1.0 / spread);
  for (uint32_t step = 0; step < steps; ++step) {
    const uint32_t symbol = (limit > 256 ? 1 : 0) + skewed(random) % limit;
    uint32_t node = KAVRO_HUFFMAN_NONE;
    for (uint32_t k = tree->lowest; k < KAVRO_HUFFMAN_ROOT && node == KAVRO_HUFFMAN_NONE; ++k)
      if (tree->nodes[k].link == static_cast<int32_t>(0x80000000u | symbol)) node = k;
    const uint16_t root_before = tree->nodes[KAVRO_HUFFMAN_ROOT].weight;
    if (node == KAVRO_HUFFMAN_NONE) {
      if (tree->watched != KAVRO_HUFFMAN_NONE && tree->lowest >= tree->watched) ++run->splits_read;
      base::HuffmanTreeChange change;
      base::AddHuffmanSymbol(tree.get(), symbol, &change);
    } else if (step % 2 == 0) {
      kavroIncreaseHuffmanFrequency(tree.get(), node);
    } else {
      uint16_t path[KAVRO_HUFFMAN_ROOT + 1];
      uint32_t depth = 0;
      for (uint32_t at = node; at != KAVRO_HUFFMAN_ROOT; at = tree->nodes[at].parent)
        path[depth++] = static_cast<uint16_t>(at);
      path[depth] = KAVRO_HUFFMAN_ROOT;
      std::reverse(path, path + depth + 1);
      base::IncreaseHuffmanFrequencyAlong(tree.get(), path, depth);
    }
    if (tree->nodes[KAVRO_HUFFMAN_ROOT].weight < root_before) ++run->halvings;
    if (tree->watched != KAVRO_HUFFMAN_NONE) {
      ++run->kept;
      for (uint32_t index = 0; index < (1u << base::kHuffmanPathBits); ++index)
        ASSERT_TRUE(PathEntryIsTheWalk(*tree, *paths, index)) << seed << " step " << step << " index " << index;
    } else {
      ++run->built;
      paths->Build(tree.get());
      ASSERT_NE(tree->watched, KAVRO_HUFFMAN_NONE);
    }
  }
}

TEST(HuffmanLookup, PathTableMatchesTheWalkWheneverItsTreeKeepsIt) {
  // Long streams run past the freeze weight into halvings (the last one's
  // first halving reshapes the levels the table reads); the table must
  // mostly survive their updates and be built again now and then.
  struct Case {
    uint32_t seed, spread, limit;
  };
  for (const Case c : {Case{1, 3, 256}, Case{2, 40, 256}, Case{3, 6, 1000}, Case{4, 60, 600}, Case{9, 12, 256}}) {
    PathRun run;
    RunPathTable(c.seed, c.spread, c.limit, 60000, &run);
    if (HasFatalFailure()) return;
    EXPECT_GT(run.kept, 10 * run.built) << c.seed;
    EXPECT_GT(run.built, 20u) << c.seed;
    EXPECT_GT(run.halvings, 0u) << c.seed;
  }
  // Short streams of few symbols keep every tree small, so that adds split
  // nodes the table read.
  PathRun small;
  for (uint32_t seed = 100; seed < 1100; ++seed) {
    RunPathTable(seed, 2, 12, 40, &small);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(small.splits_read, 100u);
}

}  // namespace
