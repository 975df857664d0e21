#pragma once
// The adaptive Huffman tree that the Huffman coders of both contexts share.
// Both sides apply the same updates in the same order, so every rule here is
// part of the stored format.
//
// Layout: 513 nodes, node 512 the root. An inner node's link is the index of
// its first child; its children are that node and the next. A leaf's link is
// 0x80000000 | symbol; the escape leaf's link is -1. Sibling order: weights
// never decrease from lower to higher node indexes, and a parent always sits
// above its children. Every weight is at least 1, so a parent outweighs each
// of its children.
//
// The symbol map is indexed by the low 8 bits of a symbol; in the run-length
// tree several lengths share an entry, so it is only a hint there.
//
// watched: the lowest node whose link a decoder's path table read when it
// was built (see base::HuffmanPathLookup), or KAVRO_HUFFMAN_NONE when there
// is no table. Every change that may alter a link the table read sets it
// back to KAVRO_HUFFMAN_NONE: a halving, the first add, an add that splits
// or relabels a node at or above it, a move whose higher node (a move
// trades a node with a higher one) is at or above it.

#include <cstdint>

struct KAVROHuffmanNode {
  uint16_t weight;
  uint16_t parent;
  int32_t link;
};

struct KAVROHuffmanTree {
  KAVROHuffmanNode nodes[513];
  uint16_t map[256];
  uint16_t escape;
  uint16_t lowest;
  uint32_t watched;
};

inline constexpr uint32_t KAVRO_HUFFMAN_ROOT = 512;
inline constexpr uint16_t KAVRO_HUFFMAN_NONE = 0x8000;  // absent map entry, escape or parent
inline constexpr int32_t KAVRO_HUFFMAN_EMPTY = 0x8000;  // the root's link in an empty tree
inline constexpr int32_t KAVRO_HUFFMAN_ESCAPE_LINK = -1;
// A shared tree stops adapting once its root weight reaches this.
inline constexpr uint16_t KAVRO_HUFFMAN_FREEZE_WEIGHT = 0x3FFF;
// A root weight of this or more halves the tree.
inline constexpr uint16_t KAVRO_HUFFMAN_HALVE_WEIGHT = 0x4000;
// Leaf links carry symbols below this; larger run lengths are invalid.
inline constexpr uint32_t KAVRO_HUFFMAN_SYMBOL_LIMIT = 0x7FFFFFFF;

inline bool kavroIsHuffmanLeaf(int32_t link) { return link < 0; }
inline uint32_t kavroHuffmanLeafSymbol(int32_t link) { return static_cast<uint32_t>(link) & 0x7FFFFFFFu; }

// Every map entry and the escape absent, lowest node 512, the root empty.
void kavroInitializeHuffmanTree(KAVROHuffmanTree* tree);
// Adds 1 to the leaf's weight and to each ancestor, keeping the sibling
// order; halves the tree when the root then weighs 0x4000 or more.
void kavroIncreaseHuffmanFrequency(KAVROHuffmanTree* tree, uint32_t node);
// Adds a leaf of weight 1 for the symbol (below KAVRO_HUFFMAN_SYMBOL_LIMIT);
// in a full tree (257 leaves) it takes over the symbol of node 0, or of node
// 1 when node 0 is the escape.
void kavroAddHuffmanSymbol(KAVROHuffmanTree* tree, uint32_t symbol);
// Halves every leaf's weight (rounding up) and rebuilds the tree bottom up.
void kavroHalveHuffmanTree(KAVROHuffmanTree* tree);

namespace base {

// The trees of a context: tree k codes the byte that follows byte k (or one
// shared tree 0 codes every byte), tree 256 codes zero-run lengths.
struct HuffmanTrees {
  KAVROHuffmanTree* table[257];
  KAVROHuffmanTree trees[257];

  // Per context: all 257 trees emptied and used. Shared: trees 0 and 256
  // emptied, entries 0 to 255 all naming tree 0.
  void Reset(bool per_context);
};

// A tree that no longer adapts, looked up by its next kHuffmanLookupBits
// bits: each entry is the node those bits reach (the leaf of a shorter code,
// or the inner node at that depth for a longer one) | the bits taken << 10.
// A frozen tree changes shape only when a symbol is added below its lowest
// node, so the table stays good while the tree keeps the lowest node it was
// built at (a full run-length tree relabels a leaf in place, which the node
// indexes do not see).
//
// The group tables read leaves alone, from a second table by the same bits:
// the symbol of the leaf (at most kHuffmanLookupLeafSymbol) | the bits of
// its code << 24, or kHuffmanLookupNoLeaf for a longer code or the escape.
inline constexpr uint32_t kHuffmanLookupBits = 12;
inline constexpr uint32_t kHuffmanLookupLeafSymbol = 0xFFFFFF;
inline constexpr uint32_t kHuffmanLookupNoLeaf = 0xFu << 24;  // longer than any code that fits

struct HuffmanLookup {
  uint16_t entries[1u << kHuffmanLookupBits];
  uint32_t leaves[1u << kHuffmanLookupBits];
  uint16_t built_lowest;  // KAVRO_HUFFMAN_NONE: not built

  void Build(const KAVROHuffmanTree& tree);
  // Builds again only the entries whose bits start with code, the path of
  // depth bits (at most kHuffmanLookupBits) from the root to node.
  void BuildBelow(const KAVROHuffmanTree& tree, uint32_t node, uint32_t depth, uint32_t code);
};

// What a symbol added to a frozen tree changed within the looked-up depth:
// the positions whose contents the add wrote (the split of the lowest node,
// the nodes the new weight moved, a leaf relabelled in place), each found
// as the path that reaches it. Below a position whose content stayed,
// everything a lookup reads is the same, so only the entries of these paths
// need building again.
struct HuffmanTreeChange {
  struct Path {
    uint16_t node, depth;
    uint32_t code;
  };
  static constexpr uint32_t kPositionLimit = 64;

  uint16_t positions[kPositionLimit];
  uint32_t count;  // above kPositionLimit: too many were noted
  Path path[kPositionLimit];
  uint32_t paths;
  // At most this many entries of a group table to build again: every entry
  // below each path at every position.
  uint32_t cost;
  // Too many positions moved: the tables are built again.
  bool rebuild;

  void Note(uint32_t first, uint32_t second);
  // The paths of the noted positions that lie within kHuffmanLookupBits of
  // the root, in the tree after the add, leaving out each that lies below
  // another (whose entries include its own) or repeats one.
  void FindPaths(const KAVROHuffmanTree& tree);
};

// kavroAddHuffmanSymbol, noting the positions it writes in change.
void AddHuffmanSymbol(KAVROHuffmanTree* tree, uint32_t symbol, HuffmanTreeChange* change);

// kavroIncreaseHuffmanFrequency for the leaf path[depth], reached from the
// root path[0] through path[1] to path[depth - 1]: the same updates, but the
// walk up takes each parent from the path until a content moves, instead of
// waiting on the parent links one after another.
void IncreaseHuffmanFrequencyAlong(KAVROHuffmanTree* tree, const uint16_t* path, uint32_t depth);

// While a shared tree adapts, the first kHuffmanPathBits bits of a code
// looked up at once: the nodes the walk from the root passes through them
// (fewer when a leaf comes first), and the link of the last. Moves of
// contents near the root are rare (the heavy nodes there seldom tie), so
// the table is built again whenever the tree's watched node says it may
// have changed.
inline constexpr uint32_t kHuffmanPathBits = 4;

struct HuffmanPathLookup {
  uint16_t nodes[1u << kHuffmanPathBits][kHuffmanPathBits];  // past the depth: 0
  int32_t links[1u << kHuffmanPathBits];
  uint8_t depths[1u << kHuffmanPathBits];

  // For a tree that is not empty; sets its watched node.
  void Build(KAVROHuffmanTree* tree);
};

// Several codes at once once both shared trees are frozen: by the next
// kHuffmanLookupBits bits, up to four output bytes whose codes all lie
// within those bits. A zero whose run length's code lies within them too,
// and whose further zeros fit in the four bytes, is output with them and the
// group goes on; any other zero ends its group, its further zeros counted in
// the group when its run length's code lies within the bits, else read by
// the next lookup from a second table, of run lengths alone.
//
// Entry: the bits taken | 1 << 6 when the group ends in a zero whose run
// length follows | the bytes and zeros of the group in all << 7 | the bytes
// << 32 (byte k at bit 32 + 8k, zeros past the count). The bits taken come
// first so that they serve as a shift count as they are. An entry of the
// run-length table holds no bytes: its zeros are the run's further zeros.
// An entry of 0: the next code is longer or an escape (or its run has more
// than kHuffmanGroupRunLimit zeros); the decoder walks the tree for it. A
// symbol added to a frozen tree (which may also relabel a leaf of a full
// tree in place) builds again the entries it changed, or marks the tables
// for a new build.
//
// While the run-length tree still adapts, a table of the byte tree alone
// serves: every zero ends its group with its run length following, every
// entry of the run-length table is 0, and built_lengths is
// kHuffmanGroupNoLengths.
inline constexpr uint32_t kHuffmanGroupBytes = 4;
inline constexpr uint32_t kHuffmanGroupRunLimit = 0xFFFF;
inline constexpr uint16_t kHuffmanGroupNoLengths = 0xFFFF;
// Where the run-length table starts.
inline constexpr uint32_t kHuffmanGroupRunTable = 1u << kHuffmanLookupBits;
// Where the run lengths' positions start in a looked entry.
inline constexpr uint32_t kHuffmanLookedLengths = 16;

inline uint32_t HuffmanGroupTaken(uint64_t entry) { return static_cast<uint32_t>(entry) & 0x3Fu; }
inline bool HuffmanGroupRunFollows(uint64_t entry) { return (entry >> 6 & 1u) != 0; }
inline uint32_t HuffmanGroupAdvance(uint64_t entry) { return static_cast<uint32_t>(entry) >> 7; }
inline uint32_t HuffmanGroupBytes(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }

// Symbols decoded one at a time after a change before the group table is
// built again: new symbols come in clusters, and a build costs about as much
// as the groups save over a thousand or two symbols.
inline constexpr uint32_t kHuffmanGroupRebuildWait = 1024;

struct HuffmanGroupLookup {
  uint64_t entries[2u << kHuffmanLookupBits];  // the groups, then the run lengths
  // Per group entry, the bit positions at which its build looked for a code,
  // as 1 << position for a byte's code and 1 << (kHuffmanLookedLengths +
  // position) for a run length's: where a change of that tree must build
  // entries again.
  uint32_t looked[1u << kHuffmanLookupBits];
  uint32_t wait;           // symbols still to decode before the next build
  uint16_t built_bytes;    // the lowest nodes of both trees at the build;
  uint16_t built_lengths;  // KAVRO_HUFFMAN_NONE: not built

  // Both trees frozen, both lookups built for them.
  void Build(const KAVROHuffmanTree& bytes, const HuffmanLookup& byte_codes, const KAVROHuffmanTree& lengths,
             const HuffmanLookup& length_codes);
  // The byte tree frozen and its lookup built; no run lengths in the groups.
  void BuildBytes(const KAVROHuffmanTree& bytes, const HuffmanLookup& byte_codes);
  // After a change of one tree (the run-length tree when lengths_changed),
  // both lookups brought up to date: builds again every entry in which a
  // code of a changed path begins at some bit, and records the trees' new
  // lowest nodes. A table of the byte tree alone stays one. False, the table
  // left as it was, when that would build as many entries as the table
  // holds: a new build is as cheap.
  bool BuildChanged(const KAVROHuffmanTree& bytes, const HuffmanLookup& byte_codes, const KAVROHuffmanTree& lengths,
                    const HuffmanLookup& length_codes, const HuffmanTreeChange& change, bool lengths_changed);

 private:
  void BuildEntry(const HuffmanLookup& byte_codes, const HuffmanLookup* length_codes, uint32_t index);
  // The entries BuildChanged builds again (an entry as often as a path
  // matches it), counted up to limit.
  uint32_t CountChanged(const HuffmanTreeChange& change, uint32_t kind, uint32_t limit) const;
};

// The lookups of a decoder's shared trees, byte tree 0 and run-length tree
// 256.
struct HuffmanLookups {
  HuffmanLookup bytes;
  HuffmanLookup lengths;
  HuffmanPathLookup byte_paths;
  HuffmanPathLookup length_paths;
  HuffmanGroupLookup groups;
  HuffmanTreeChange change;
};

}  // namespace base
