#pragma once
// The in-memory layout of region heaps and stack heaps. Only the heap's own
// sources and tests that look into or damage a heap on purpose include this.
//
// Region heap
//   A chain of regions; the heap handle is the first (head) region. Every
//   region starts with an 80-byte HeapRegion, directly followed by its first
//   block. Each block is an 8-byte HeapBlockHeader in front of its payload:
//
//     word:  bits 0-27 payload size / 4, bit 28 valid (every block),
//            bit 29 first block of its region, bit 30 last, bit 31 free.
//     back:  the distance in bytes from this header back to the previous
//            block's header; in a region's first block, back to the region.
//
//   Payload sizes are multiples of 8, so payloads are 8-byte aligned. Regions
//   are at most 1 GiB, so every distance and offset fits in 32 bits.
//
//   Invariants:
//   - The blocks of a region tile it exactly, from the first block (at the
//     region plus 80) to the block marked last.
//   - The first block is the head of the region's free list and is never
//     handed out; it is free for the region's whole life.
//   - A free block's payload begins with HeapFreeLinks: the offsets, from the
//     region, of the previous and next free headers (0 ends the list). Blocks
//     freed without merging are linked in directly after the first block.
//   - No two free blocks are neighbours (frees merge at once).
//   - free_bytes is the sum of the payloads of the region's free blocks;
//     free_bound is at least the payload of its largest free block.
//   - Ordinary regions come first in the chain; regions holding one large
//     block (head_block null) follow them all, so searches stop at the first
//     null head_block.
//   - A header absorbed into another block has its word cleared, so a stale
//     pointer to it reads as no block at all.
//
// Stack heap
//   A chain of StackHeapBlocks; the handle is the first. Each block begins
//   with a 32-byte header followed by its data area; memory is taken from the
//   current block (recorded in the first) by bumping used, in multiples of 16.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace base {

// A lock that its owner may enter again; eight bytes, so it lives in the head
// region's header. state is 0 when free, else the owner's thread number, with
// bit 31 set once another thread may be waiting.
class HeapLock {
 public:
  void Enter();
  void Leave();

 private:
  void EnterContended(uint32_t thread_number);

  std::atomic<uint32_t> m_state{0};
  uint32_t m_depth = 0;  // touched only by the owner
};

struct HeapBlockHeader {
  uint32_t word;
  uint32_t back;
};

inline constexpr uint32_t kHeapBlockSizeMask = 0x0FFFFFFF;
inline constexpr uint32_t kHeapBlockValid = 0x10000000;
inline constexpr uint32_t kHeapBlockFirst = 0x20000000;
inline constexpr uint32_t kHeapBlockLast = 0x40000000;
inline constexpr uint32_t kHeapBlockFree = 0x80000000;

struct HeapFreeLinks {
  uint32_t previous;
  uint32_t next;
};

struct HeapRegion {
  HeapRegion* next;             // null at the end of the chain
  HeapRegion* previous;         // null in the head region
  HeapBlockHeader* head_block;  // the first block; null in a large-block region
  HeapRegion* last;             // head region only: the chain's last region, null when alone
  HeapRegion* parent;           // the heap the memory came from, or null
  void* parent_address;         // what the parent returned (the region is aligned up inside it)
  HeapLock lock;                // head region only, and only without flag 2
  uint32_t free_bytes;
  uint32_t free_bound;
  uint32_t growth_size;
  uint32_t flags;
  uint32_t size;  // a multiple of 4096
  std::atomic<uint32_t> reference_count;
};

static_assert(sizeof(HeapBlockHeader) == 8);
static_assert(sizeof(HeapFreeLinks) == 8);
static_assert(sizeof(HeapRegion) == 80, "the documented size arithmetic needs an 80-byte region header");

struct StackHeapBlock {
  StackHeapBlock* next;
  StackHeapBlock* current;  // first block only: the block memory is taken from
  uint32_t growth_size;
  uint32_t capacity;  // bytes in the data area (block size less 32)
  uint32_t used;
  uint32_t reserved;
};

static_assert(sizeof(StackHeapBlock) == 32, "the data area starts 32 bytes into each block");

}  // namespace base
