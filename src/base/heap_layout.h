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
//            Payload sizes are multiples of 8, so bit 0 of the size is
//            free for a mark of our own: a block in use that the global
//            heap's thread caches hold (see heap.cpp) has it set.
//     back:  the distance in bytes from this header back to the previous
//            block's header; in a region's first block, back to the region.
//
//   Payload sizes are multiples of 8, so payloads are 8-byte aligned. Regions
//   are at most 1 GiB, so every distance and offset fits in 32 bits.
//
//   Invariants:
//   - The blocks of a region tile it exactly, from the first block (at the
//     region plus 80) to the block marked last.
//   - The first block (the head block) is never handed out; it is free for
//     the region's whole life, shrinking and growing at its end. In an
//     ordinary region the front of its payload holds HeapFreeLists, so its
//     payload never falls below sizeof(HeapFreeLists); a large-block region
//     (head_block null) keeps only 32 bytes there and has no lists.
//   - Every other free block is on exactly one free list, the one of its
//     size class (kHeapFreeClasses). Its payload begins with HeapFreeLinks: the
//     offsets, from the region, of the previous and next free headers of
//     the list (0 ends the list; a previous of 0 marks the list's first
//     block, whose offset HeapFreeLists holds).
//   - No two free blocks are neighbours (frees merge at once).
//   - free_bytes is the sum of the payloads of the region's free blocks, the
//     head block's included; free_bound is at least the largest request the
//     region's free blocks could serve.
//   - Ordinary regions come first in the chain; regions holding one large
//     block (head_block null) follow them all, so searches stop at the first
//     null head_block.
//   - A header absorbed into another block has its word cleared, so a stale
//     pointer to it reads as no block at all.
//   - Header words are read and written as relaxed atomics: a thread cache
//     marks its blocks' words, and reads theirs and their neighbours',
//     without the heap's lock.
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

inline constexpr uint32_t kHeapBlockSizeMask = 0x0FFFFFFE;
inline constexpr uint32_t kHeapBlockCached = 0x00000001;
inline constexpr uint32_t kHeapBlockValid = 0x10000000;
inline constexpr uint32_t kHeapBlockFirst = 0x20000000;
inline constexpr uint32_t kHeapBlockLast = 0x40000000;
inline constexpr uint32_t kHeapBlockFree = 0x80000000;

struct HeapFreeLinks {
  uint32_t previous;
  uint32_t next;
};

// Size classes of free blocks: 8, 16, 24 and 32 bytes exactly, then two
// classes for each power of two (40, 48-56, 64-88, 96-120, 128-176, ...),
// the last holding 3072 bytes and more. Within a class a block's payload
// lies within a factor of 1.5 of any other's.
inline constexpr unsigned kHeapFreeClasses = 18;

// The first block of each class's list, as an offset from the region (0:
// empty); at the front of an ordinary region's head block payload.
struct HeapFreeLists {
  uint32_t first[kHeapFreeClasses];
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
static_assert(sizeof(HeapFreeLists) == 72, "a region made for one request keeps exactly this much in its head block");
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
