#include "base/huffman_tree.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Points the map (or the escape index) or the children of the content now at
// position back at it.
void RepairLinks(KAVROHuffmanTree* tree, uint32_t position) {
  int32_t link = tree->nodes[position].link;
  if (!kavroIsHuffmanLeaf(link)) {
    tree->nodes[link].parent = static_cast<uint16_t>(position);
    tree->nodes[link + 1].parent = static_cast<uint16_t>(position);
  } else if (link == KAVRO_HUFFMAN_ESCAPE_LINK) {
    tree->escape = static_cast<uint16_t>(position);
  } else {
    tree->map[kavroHuffmanLeafSymbol(link) & 0xFFu] = static_cast<uint16_t>(position);
  }
}

// The node's weight has just grown by one. Moves its content above every
// lighter node, then adds one to each ancestor in turn, up to the root.
// The positions whose contents move go to moved when it is given.
void RestoreOrder(KAVROHuffmanTree* tree, uint32_t node, base::HuffmanTreeChange* moved = nullptr) {
  KAVROHuffmanNode* nodes = tree->nodes;
  while (node != KAVRO_HUFFMAN_ROOT) {
    uint16_t weight = nodes[node].weight;
    if (nodes[node + 1].weight < weight) {
      // Lighter nodes all lie below the parent, which outweighs this node,
      // and weights never decrease upwards: the last lighter one is found by
      // steps that double, then by halving the span they overshot.
      uint32_t highest = node + 1;
      uint32_t step = 1;
      while (highest + step < KAVRO_HUFFMAN_ROOT && nodes[highest + step].weight < weight) {
        highest += step;
        step <<= 1;
      }
      uint32_t heavier = std::min(highest + step, KAVRO_HUFFMAN_ROOT);
      while (heavier - highest > 1) {
        const uint32_t middle = (highest + heavier) / 2;
        const bool lighter = nodes[middle].weight < weight;
        highest = lighter ? middle : highest;
        heavier = lighter ? heavier : middle;
      }
      std::swap(nodes[node].weight, nodes[highest].weight);
      std::swap(nodes[node].link, nodes[highest].link);
      RepairLinks(tree, node);
      RepairLinks(tree, highest);
      if (highest >= tree->watched) tree->watched = KAVRO_HUFFMAN_NONE;
      if (moved != nullptr) moved->Note(node, highest);
      node = highest;
    }
    node = nodes[node].parent;
    ++nodes[node].weight;
  }
}

}  // namespace

void kavroInitializeHuffmanTree(KAVROHuffmanTree* tree) {
  for (uint16_t& entry : tree->map) entry = KAVRO_HUFFMAN_NONE;
  tree->escape = KAVRO_HUFFMAN_NONE;
  tree->lowest = KAVRO_HUFFMAN_ROOT;
  tree->watched = KAVRO_HUFFMAN_NONE;
  tree->nodes[KAVRO_HUFFMAN_ROOT] = {0, KAVRO_HUFFMAN_NONE, KAVRO_HUFFMAN_EMPTY};
}

void kavroIncreaseHuffmanFrequency(KAVROHuffmanTree* tree, uint32_t node) {
  ++tree->nodes[node].weight;
  RestoreOrder(tree, node);
  if (tree->nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_HALVE_WEIGHT) kavroHalveHuffmanTree(tree);
}

void kavroAddHuffmanSymbol(KAVROHuffmanTree* tree, uint32_t symbol) { base::AddHuffmanSymbol(tree, symbol, nullptr); }

namespace base {

void AddHuffmanSymbol(KAVROHuffmanTree* tree, uint32_t symbol, HuffmanTreeChange* change) {
  KAVROHuffmanNode* nodes = tree->nodes;
  if (change != nullptr) change->count = 0;
  int32_t leaf = static_cast<int32_t>(0x80000000u | symbol);
  if (nodes[KAVRO_HUFFMAN_ROOT].link == KAVRO_HUFFMAN_EMPTY) {
    nodes[510] = {1, KAVRO_HUFFMAN_ROOT, leaf};
    nodes[511] = {1, KAVRO_HUFFMAN_ROOT, KAVRO_HUFFMAN_ESCAPE_LINK};
    nodes[KAVRO_HUFFMAN_ROOT].weight = 2;
    nodes[KAVRO_HUFFMAN_ROOT].link = 510;
    tree->map[symbol & 0xFFu] = 510;
    tree->escape = 511;
    tree->lowest = 510;
    tree->watched = KAVRO_HUFFMAN_NONE;
    if (change != nullptr) change->Note(KAVRO_HUFFMAN_ROOT, KAVRO_HUFFMAN_ROOT);
    return;
  }
  uint32_t lowest = tree->lowest;
  if (lowest < 2) {
    // 257 leaves: only the run-length tree gets here. The new length takes
    // over a leaf in place, weights unchanged.
    uint32_t target = nodes[0].link == KAVRO_HUFFMAN_ESCAPE_LINK ? 1 : 0;
    nodes[target].link = leaf;
    tree->map[symbol & 0xFFu] = static_cast<uint16_t>(target);
    if (target >= tree->watched) tree->watched = KAVRO_HUFFMAN_NONE;
    if (change != nullptr) change->Note(target, target);
    return;
  }
  // The lowest node splits into an inner node over its old content and the
  // new leaf; its weight grows by the leaf's 1. Of the links a path table
  // read, only the lowest node's can change here (the two below it are new).
  if (lowest >= tree->watched) tree->watched = KAVRO_HUFFMAN_NONE;
  nodes[lowest - 1].weight = nodes[lowest].weight;
  nodes[lowest - 1].link = nodes[lowest].link;
  nodes[lowest - 1].parent = static_cast<uint16_t>(lowest);
  RepairLinks(tree, lowest - 1);
  nodes[lowest - 2] = {1, static_cast<uint16_t>(lowest), leaf};
  tree->map[symbol & 0xFFu] = static_cast<uint16_t>(lowest - 2);
  nodes[lowest].weight = static_cast<uint16_t>(nodes[lowest - 1].weight + 1);
  nodes[lowest].link = static_cast<int32_t>(lowest - 2);
  tree->lowest = static_cast<uint16_t>(lowest - 2);
  if (change != nullptr) change->Note(lowest - 1, lowest);
  RestoreOrder(tree, lowest, change);
}

void IncreaseHuffmanFrequencyAlong(KAVROHuffmanTree* tree, const uint16_t* path, uint32_t depth) {
  KAVROHuffmanNode* nodes = tree->nodes;
  uint32_t node = path[depth];
  ++nodes[node].weight;
  // While nothing moves, the parent of each node is the one before it on
  // the path; the first node that must move goes the usual way.
  while (depth != 0 && nodes[node + 1].weight >= nodes[node].weight) {
    node = path[--depth];
    ++nodes[node].weight;
  }
  if (depth != 0) RestoreOrder(tree, node);
  if (nodes[KAVRO_HUFFMAN_ROOT].weight >= KAVRO_HUFFMAN_HALVE_WEIGHT) kavroHalveHuffmanTree(tree);
}

}  // namespace base

void kavroHalveHuffmanTree(KAVROHuffmanTree* tree) {
  KAVROHuffmanNode* nodes = tree->nodes;
  tree->watched = KAVRO_HUFFMAN_NONE;
  // The queue holds the leaves in ascending node order, which is ascending
  // weight, then the inner nodes as they are made, kept sorted by weight.
  struct Item {
    uint32_t weight;
    int32_t link;
  };
  Item queue[KAVRO_HUFFMAN_ROOT + 1];
  uint32_t leaves = 0;
  for (uint32_t node = 511; node + 1 > tree->lowest; --node)
    if (kavroIsHuffmanLeaf(nodes[node].link)) ++leaves;
  uint32_t fill = leaves;
  for (uint32_t node = 511; node + 1 > tree->lowest; --node)
    if (kavroIsHuffmanLeaf(nodes[node].link)) queue[--fill] = {(nodes[node].weight + 1u) / 2u, nodes[node].link};
  uint32_t head = 0;
  uint32_t tail = leaves;
  uint32_t position = tree->lowest;
  for (;;) {
    Item first = queue[head];
    Item second = queue[head + 1];
    head += 2;
    nodes[position].weight = static_cast<uint16_t>(first.weight);
    nodes[position].link = first.link;
    nodes[position + 1].weight = static_cast<uint16_t>(second.weight);
    nodes[position + 1].link = second.link;
    RepairLinks(tree, position);
    RepairLinks(tree, position + 1);
    uint32_t sum = first.weight + second.weight;
    if (head == tail) {
      nodes[KAVRO_HUFFMAN_ROOT] = {static_cast<uint16_t>(sum), KAVRO_HUFFMAN_NONE, static_cast<int32_t>(position)};
      RepairLinks(tree, KAVRO_HUFFMAN_ROOT);
      return;
    }
    uint32_t insert = head;
    while (insert < tail && queue[insert].weight < sum) ++insert;
    for (uint32_t k = tail; k > insert; --k) queue[k] = queue[k - 1];
    queue[insert] = {sum, static_cast<int32_t>(position)};
    ++tail;
    position += 2;
  }
}

namespace base {

void HuffmanTrees::Reset(bool per_context) {
  if (per_context) {
    for (uint32_t k = 0; k < 257; ++k) {
      kavroInitializeHuffmanTree(&trees[k]);
      table[k] = &trees[k];
    }
    return;
  }
  kavroInitializeHuffmanTree(&trees[0]);
  kavroInitializeHuffmanTree(&trees[256]);
  for (uint32_t k = 0; k < 256; ++k) table[k] = &trees[0];
  table[256] = &trees[256];
}

void HuffmanPathLookup::Build(KAVROHuffmanTree* tree) {
  const KAVROHuffmanNode* tree_nodes = tree->nodes;
  uint32_t watched = KAVRO_HUFFMAN_ROOT;
  // Each entry walked on its own: the walks do not wait on one another.
  for (uint32_t index = 0; index < (1u << kHuffmanPathBits); ++index) {
    uint32_t node = KAVRO_HUFFMAN_ROOT, depth = 0;
    int32_t link = tree_nodes[node].link;
    while (depth < kHuffmanPathBits && !kavroIsHuffmanLeaf(link)) {
      node = static_cast<uint32_t>(link) + (index >> (kHuffmanPathBits - 1 - depth) & 1u);
      nodes[index][depth++] = static_cast<uint16_t>(node);
      link = tree_nodes[node].link;
      watched = std::min(watched, node);
    }
    for (uint32_t k = depth; k < kHuffmanPathBits; ++k) nodes[index][k] = 0;
    links[index] = link;
    depths[index] = static_cast<uint8_t>(depth);
  }
  tree->watched = watched;
}

void HuffmanLookup::Build(const KAVROHuffmanTree& tree) {
  BuildBelow(tree, KAVRO_HUFFMAN_ROOT, 0, 0);
  built_lowest = tree.lowest;
}

void HuffmanLookup::BuildBelow(const KAVROHuffmanTree& tree, uint32_t node, uint32_t depth, uint32_t code) {
  const KAVROHuffmanNode* nodes = tree.nodes;
  // Depth-first, the path so far right-aligned in code.
  struct Item {
    uint32_t node, depth, code;
  };
  Item stack[kHuffmanLookupBits + 2];
  uint32_t top = 0;
  stack[top++] = {node, depth, code};
  while (top != 0) {
    const Item item = stack[--top];
    const int32_t link = nodes[item.node].link;
    if (kavroIsHuffmanLeaf(link) || item.depth == kHuffmanLookupBits) {
      const uint32_t shift = kHuffmanLookupBits - item.depth;
      const auto entry = static_cast<uint16_t>(item.node | item.depth << 10);
      const uint32_t leaf = kavroIsHuffmanLeaf(link) && link != KAVRO_HUFFMAN_ESCAPE_LINK
                                ? std::min(kavroHuffmanLeafSymbol(link), kHuffmanLookupLeafSymbol) | item.depth << 24
                                : kHuffmanLookupNoLeaf;
      uint16_t* first = entries + (item.code << shift);
      uint32_t* first_leaf = leaves + (item.code << shift);
      for (uint32_t k = 0; k < (1u << shift); ++k) {
        first[k] = entry;
        first_leaf[k] = leaf;
      }
      continue;
    }
    const auto child = static_cast<uint32_t>(link);
    stack[top++] = {child + 1, item.depth + 1, item.code << 1 | 1};
    stack[top++] = {child, item.depth + 1, item.code << 1};
  }
}

void HuffmanTreeChange::Note(uint32_t first, uint32_t second) {
  if (count + 2 > kPositionLimit) {
    count = kPositionLimit + 1;  // too many: all is built again
    return;
  }
  positions[count++] = static_cast<uint16_t>(first);
  positions[count++] = static_cast<uint16_t>(second);
}

void HuffmanTreeChange::FindPaths(const KAVROHuffmanTree& tree) {
  const KAVROHuffmanNode* nodes = tree.nodes;
  paths = 0;
  cost = 0;
  rebuild = count > kPositionLimit;
  if (rebuild) return;
  // The entries built again for a path include those of every path below
  // it (the positions an add writes are mostly a node and its parent, or
  // the ancestors a moved weight climbs through): only the paths that no
  // other one lies above, each once, are kept. A walk up from a position
  // ends at the first noted position it meets, which lies above it.
  constexpr uint32_t kWords = KAVRO_HUFFMAN_ROOT / 64 + 1;
  uint64_t noted[kWords] = {}, walked[kWords] = {};
  auto is_set = [](const uint64_t* set, uint32_t node) { return (set[node >> 6] >> (node & 63) & 1u) != 0; };
  for (uint32_t k = 0; k < count; ++k) noted[positions[k] >> 6] |= uint64_t{1} << (positions[k] & 63);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t node = positions[k];
    if (is_set(walked, node)) continue;
    walked[node >> 6] |= uint64_t{1} << (node & 63);
    uint32_t depth = 0, code = 0;
    bool kept = true;
    for (uint32_t at = node; at != KAVRO_HUFFMAN_ROOT;) {
      if (depth == kHuffmanLookupBits) {
        kept = false;  // deeper than the lookup reads
        break;
      }
      const uint32_t parent = nodes[at].parent;
      code |= (at - static_cast<uint32_t>(nodes[parent].link)) << depth;
      ++depth;
      at = parent;
      if (is_set(noted, at)) {
        kept = false;
        break;
      }
    }
    if (!kept) continue;
    cost += (kHuffmanLookupBits + 1 - depth) << (kHuffmanLookupBits - depth);
    path[paths++] = {static_cast<uint16_t>(node), static_cast<uint16_t>(depth), code};
  }
}

namespace {

// The group entry of the next kHuffmanLookupBits bits index (see
// HuffmanGroupLookup); without lengths, every zero's run length follows its
// group. Each bit position at which the entry looks for a code goes to
// looked as 1 << position, or 1 << (kHuffmanLookedLengths + position) for a
// run length's code.
[[gnu::always_inline]] inline uint64_t GroupEntry(const HuffmanLookup& byte_codes, const HuffmanLookup* length_codes,
                                                  uint32_t index, uint32_t* looked) {
  constexpr uint32_t bits = kHuffmanLookupBits, mask = (1u << bits) - 1;
  // The leaf whose code is at position `at` of the index's bits, when it
  // lies wholly within them (the bits shifted in below are zeros, which a
  // code that fits never reads).
  uint32_t positions = 0;
  auto code_at = [&](const HuffmanLookup& codes, uint32_t at, uint32_t* symbol, uint32_t* length) {
    positions |= 1u << (&codes == &byte_codes ? at : kHuffmanLookedLengths + at);
    const uint32_t leaf = codes.leaves[(index << at) & mask];
    *length = leaf >> 24;
    *symbol = leaf & kHuffmanLookupLeafSymbol;
    return at + *length <= bits;
  };
  uint64_t group = 0;
  uint32_t at = 0, count = 0, zeros = 0;
  bool follows = false;
  while (count < kHuffmanGroupBytes) {
    uint32_t byte, byte_length;
    if (!code_at(byte_codes, at, &byte, &byte_length)) break;
    at += byte_length;
    group |= uint64_t{byte} << (8 * count);
    ++count;
    if (byte != 0) continue;
    // The run length's code, when it fits and its zeros are not too many;
    // a length of 0 wraps above the limit too.
    uint32_t length, run_length;
    if (length_codes == nullptr || !code_at(*length_codes, at, &length, &run_length) ||
        length - 1 > kHuffmanGroupRunLimit) {
      follows = true;
      break;
    }
    at += run_length;
    const uint32_t run = length - 1;
    if (run <= kHuffmanGroupBytes - count) {
      count += run;  // the bytes past the count are zeros already
      continue;
    }
    zeros = run;
    break;
  }
  *looked = positions;
  if (at == 0) return 0;
  return group << 32 | uint64_t{count + zeros} << 7 | uint64_t{follows} << 6 | at;
}

// The entry of the run-length table for the next kHuffmanLookupBits bits
// index: the run's further zeros, no bytes.
uint64_t RunEntry(const HuffmanLookup& length_codes, uint32_t index) {
  const uint32_t leaf = length_codes.leaves[index];
  const uint32_t length = leaf & kHuffmanLookupLeafSymbol;
  if (leaf == kHuffmanLookupNoLeaf || length - 1 > kHuffmanGroupRunLimit) return 0;
  return uint64_t{length - 1} << 7 | leaf >> 24;
}

// The group entries of a whole table, made by taking each code once for
// every run of entries whose bits begin with it, instead of once for every
// entry: the same entries and looked positions as GroupEntry gives each
// index. A block is the run of entries whose first `at` bits are fixed,
// from first on; the codes those bits hold are in the group so far.
class GroupFill {
 public:
  GroupFill(uint64_t* entries, uint32_t* looked, const HuffmanLookup& byte_codes, const HuffmanLookup* length_codes)
      : m_entries(entries), m_looked(looked), m_byte_codes(byte_codes), m_length_codes(length_codes) {}

  void Bytes(uint32_t first, uint32_t at, uint64_t group, uint32_t count, uint32_t positions) {
    positions |= 1u << at;
    const uint32_t size = 1u << (kBits - at);
    for (uint32_t j = 0; j < size;) {
      const uint32_t leaf = m_byte_codes.leaves[j << at];
      const uint32_t length = leaf >> 24;
      if (at + length > kBits) {
        // A code that runs past the bits (or the escape) ends the group
        // before it.
        Store(first + j, 1, End(group, count, 0, false, at), positions);
        ++j;
        continue;
      }
      const uint32_t span = 1u << (kBits - at - length), end = at + length;
      const uint32_t byte = leaf & kHuffmanLookupLeafSymbol;
      const uint64_t with = group | uint64_t{byte} << (8 * count);
      if (byte == 0) {
        if (m_length_codes == nullptr) {
          Store(first + j, span, End(with, count + 1, 0, true, end), positions);
        } else {
          Length(first + j, end, with, count + 1, positions);
        }
      } else if (count + 1 == kHuffmanGroupBytes) {
        Store(first + j, span, End(with, count + 1, 0, false, end), positions);
      } else {
        Bytes(first + j, end, with, count + 1, positions);
      }
      j += span;
    }
  }

 private:
  static constexpr uint32_t kBits = kHuffmanLookupBits;

  // The run length of the zero that ends the group so far.
  void Length(uint32_t first, uint32_t at, uint64_t group, uint32_t count, uint32_t positions) {
    positions |= 1u << (kHuffmanLookedLengths + at);
    const uint32_t size = 1u << (kBits - at);
    for (uint32_t j = 0; j < size;) {
      const uint32_t leaf = m_length_codes->leaves[j << at];
      const uint32_t length = leaf >> 24;
      if (at + length > kBits) {
        Store(first + j, 1, End(group, count, 0, true, at), positions);
        ++j;
        continue;
      }
      const uint32_t span = 1u << (kBits - at - length), end = at + length;
      // A length of 0 wraps above the limit too.
      const uint32_t run = (leaf & kHuffmanLookupLeafSymbol) - 1;
      if (run > kHuffmanGroupRunLimit) {
        Store(first + j, span, End(group, count, 0, true, at), positions);
      } else if (run > kHuffmanGroupBytes - count) {
        Store(first + j, span, End(group, count, run, false, end), positions);
      } else if (count + run == kHuffmanGroupBytes) {
        Store(first + j, span, End(group, count + run, 0, false, end), positions);
      } else {
        Bytes(first + j, end, group, count + run, positions);  // the bytes past the count are zeros already
      }
      j += span;
    }
  }

  static uint64_t End(uint64_t group, uint32_t count, uint32_t zeros, bool follows, uint32_t at) {
    if (at == 0) return 0;
    return group << 32 | uint64_t{count + zeros} << 7 | uint64_t{follows} << 6 | at;
  }

  void Store(uint32_t first, uint32_t count, uint64_t entry, uint32_t positions) {
    std::fill_n(m_entries + first, count, entry);
    std::fill_n(m_looked + first, count, positions);
  }

  uint64_t* m_entries;
  uint32_t* m_looked;
  const HuffmanLookup& m_byte_codes;
  const HuffmanLookup* m_length_codes;
};

}  // namespace

// Inlined into each loop, which then knows whether there are lengths.
[[gnu::always_inline]] inline void HuffmanGroupLookup::BuildEntry(const HuffmanLookup& byte_codes,
                                                                  const HuffmanLookup* length_codes, uint32_t index) {
  uint32_t positions;
  entries[index] = GroupEntry(byte_codes, length_codes, index, &positions);
  looked[index] = positions;
}

void HuffmanGroupLookup::Build(const KAVROHuffmanTree& bytes, const HuffmanLookup& byte_codes,
                               const KAVROHuffmanTree& lengths, const HuffmanLookup& length_codes) {
  GroupFill(entries, looked, byte_codes, &length_codes).Bytes(0, 0, 0, 0, 0);
  for (uint32_t index = 0; index < kHuffmanGroupRunTable; ++index)
    entries[kHuffmanGroupRunTable + index] = RunEntry(length_codes, index);
  built_bytes = bytes.lowest;
  built_lengths = lengths.lowest;
}

void HuffmanGroupLookup::BuildBytes(const KAVROHuffmanTree& bytes, const HuffmanLookup& byte_codes) {
  GroupFill(entries, looked, byte_codes, nullptr).Bytes(0, 0, 0, 0, 0);
  std::fill(entries + kHuffmanGroupRunTable, std::end(entries), uint64_t{0});
  built_bytes = bytes.lowest;
  built_lengths = kHuffmanGroupNoLengths;
}

namespace {

// The runs of group entries a path of a change builds again: for the path's
// code at each bit `at`, the entries with any bits before it and after it.
// Whether an entry looks for a code of the changed tree at `at` depends on
// the bits before alone (a code that crosses `at` does so whatever follows,
// and the codes before decide which tree's code comes next), and one that
// does not reads the path there only as part of other codes, which are left
// as they were or have paths of their own. A code of the other tree at `at`
// reads a tree that stayed as it was.
//
// Whether it does is read from the positions kept at the entry's last build
// (kind: 0 for the byte tree, kHuffmanLookedLengths for the run lengths).
// Where the change altered the codes of the bits before, the first code that
// differs begins at a position looked at both before and after the change,
// for a code of the changed tree, and its walk from the root meets a changed
// position first (all above it kept their contents): a path of the change
// matches there, so the entry is built again for that position.
//
// visit(base, after) is given each run, the 1 << after entries from base;
// it may build them, as looked is read for a run before its visit.
template <class Visit>
void ForEachChangedRun(const uint32_t* looked, const HuffmanTreeChange::Path& path, uint32_t kind, Visit&& visit) {
  constexpr uint32_t bits = kHuffmanLookupBits;
  for (uint32_t at = 0; at + path.depth <= bits; ++at) {
    const uint32_t after = bits - at - path.depth;
    for (uint32_t before = 0; before < (1u << at); ++before) {
      const uint32_t base = (before << (bits - at)) | (path.code << after);
      if ((looked[base] >> (kind + at) & 1u) != 0) visit(base, after);
    }
  }
}

}  // namespace

uint32_t HuffmanGroupLookup::CountChanged(const HuffmanTreeChange& change, uint32_t kind, uint32_t limit) const {
  uint32_t entries_built = 0;
  for (uint32_t k = 0; k < change.paths; ++k) {
    ForEachChangedRun(looked, change.path[k], kind, [&](uint32_t, uint32_t after) { entries_built += 1u << after; });
    if (entries_built >= limit) return entries_built;
  }
  return entries_built;
}

bool HuffmanGroupLookup::BuildChanged(const KAVROHuffmanTree& bytes, const HuffmanLookup& byte_codes,
                                      const KAVROHuffmanTree& lengths, const HuffmanLookup& length_codes,
                                      const HuffmanTreeChange& change, bool lengths_changed) {
  constexpr uint32_t bits = kHuffmanLookupBits;
  const bool with_lengths = built_lengths != kHuffmanGroupNoLengths;
  const HuffmanLookup* const run_codes = with_lengths ? &length_codes : nullptr;
  const uint32_t kind = lengths_changed ? kHuffmanLookedLengths : 0;
  // Few entries look for a code of the changed tree at every position below
  // a path near the root: where the bound passes the table's size, the
  // entries are counted before anything is built.
  if (change.cost >= kHuffmanGroupRunTable && CountChanged(change, kind, kHuffmanGroupRunTable) >= kHuffmanGroupRunTable)
    return false;
  for (uint32_t k = 0; k < change.paths; ++k) {
    const HuffmanTreeChange::Path& path = change.path[k];
    // The run-length table reads the code at bit 0 alone.
    if (with_lengths && lengths_changed) {
      const uint32_t first = path.code << (bits - path.depth);
      for (uint32_t index = first; index < first + (1u << (bits - path.depth)); ++index)
        entries[kHuffmanGroupRunTable + index] = RunEntry(length_codes, index);
    }
    ForEachChangedRun(looked, path, kind, [&](uint32_t base, uint32_t after) {
      for (uint32_t rest = 0; rest < (1u << after); ++rest) BuildEntry(byte_codes, run_codes, base | rest);
    });
  }
  built_bytes = bytes.lowest;
  if (with_lengths) built_lengths = lengths.lowest;
  return true;
}

}  // namespace base
