/*
 * Queues bytes in a singly linked chain of heap blocks: writers add at the last block, readers
 * take from the first. Direct writing goes PutBuffer, fill, Flush; direct reading goes GetBuffer,
 * use, Accept, with no other change of the queue in between. Both file transfers are built from
 * these pairs. When a requested range spans blocks, GetBuffer and GetRange gather it into one
 * block, so a view costs copying only where it crosses a block boundary. GetRange remembers the
 * block it found, and whatever removes leading bytes forgets it.
 */
#include "base/stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/file_object.h"
#include "base/heap.h"
#include "base/processor.h"

namespace {

// Buffers grow in multiples of this, so a stream written in small pieces
// reallocates rarely.
constexpr uint64_t kGranule = 4096;
// The largest capacity that is a multiple of the granule and fits 32 bits.
constexpr uint64_t kMaximumCapacity = 0xFFFFF000u;
// Transfers to and from files go in pieces of this size.
constexpr uint32_t kFilePiece = 8192;

}  // namespace

// When no room can be had the queue starts empty, which GetLength shows.
EStreamBuffer::EStreamBuffer(const void* bytes, uint32_t size) { Write(bytes, size); }

EStreamBuffer::~EStreamBuffer() { Delete(); }

void EStreamBuffer::Delete() {
  while (m_first != nullptr) DropFirst();
  m_length = 0;
}

// The zeroed memory matters: a null buffer with zero counts lets MakeRoom and FreeBlock handle a
// block that has no storage yet.
EStreamBuffer::Block* EStreamBuffer::NewBlock() {
  return static_cast<Block*>(tnlHeapAllocate(nullptr, sizeof(Block), TNL_HEAP_ZERO_MEMORY));
}

void EStreamBuffer::FreeBlock(Block* block) {
  if (block->buffer != nullptr) tnlHeapFree(nullptr, block->buffer, 0);
  tnlHeapFree(nullptr, block, 0);
}

// Leaves m_length alone, because the callers differ: Read has already subtracted the bytes,
// GetBuffer has moved them to another block, and Delete zeroes the length at the end. The chain
// must not be empty.
void EStreamBuffer::DropFirst() {
  m_cursor = nullptr;
  Block* first = m_first;
  m_first = first->next;
  if (m_last == first) m_last = nullptr;
  FreeBlock(first);
}

bool EStreamBuffer::MakeRoom(Block& block, uint32_t k) {
  uint64_t need = uint64_t{block.held} + k;
  if (block.capacity < need) {
    // Rounds up to the granule: 5000 held plus 4000 more needs 9000 and gives 12288. The sum is
    // 64-bit, so it cannot wrap before the limit is checked.
    uint64_t capacity = (need + kGranule - 1) & ~(kGranule - 1);
    if (capacity > kMaximumCapacity) return false;
    auto* buffer = static_cast<uint8_t*>(tnlHeapAllocate(nullptr, static_cast<size_t>(capacity), 0));
    if (buffer == nullptr) return false;
    if (block.held != 0) std::memcpy(buffer, block.buffer + block.read_offset, block.held);
    if (block.buffer != nullptr) tnlHeapFree(nullptr, block.buffer, 0);
    block.buffer = buffer;
    block.capacity = static_cast<uint32_t>(capacity);
    block.read_offset = 0;
  } else if (block.read_offset != 0 && block.RoomAfter() < k) {
    // Compact in place only when the room after the held bytes is short;
    // the capacity is the same either way.
    krwMoveMemory(block.buffer, block.buffer + block.read_offset, block.held);
    block.read_offset = 0;
  }
  return true;
}

// The caller must have made room for n bytes first, as nothing is checked here. Bytes only change
// blocks, so m_length stays the same.
void EStreamBuffer::PullForward(Block& into, uint32_t n) {
  while (n != 0 && into.next != nullptr) {
    Block* source = into.next;
    uint32_t take = std::min(source->held, n);
    if (take != 0) std::memcpy(into.Tail(), source->buffer + source->read_offset, take);
    into.held += take;
    source->read_offset += take;
    source->held -= take;
    n -= take;
    if (source->held == 0) {
      into.next = source->next;
      if (m_last == source) m_last = &into;
      FreeBlock(source);
    }
  }
}

EStreamBuffer::View EStreamBuffer::GetBuffer(uint32_t n) {
  uint32_t wanted = (n == 0 || n > m_length) ? m_length : n;
  if (wanted == 0) return {};
  if (m_first->held >= wanted) return {m_first->buffer + m_first->read_offset, wanted};

  m_cursor = nullptr;
  Block* merged = NewBlock();
  if (merged == nullptr) return {};
  // Room is secured before any byte moves, so a failure leaves the queued bytes as they were.
  if (!MakeRoom(*merged, wanted)) {
    FreeBlock(merged);
    return {};
  }
  uint32_t moved = 0;
  // With blocks of 3000 and 6000 bytes and 8192 wanted, the first is emptied and freed, 5192 bytes
  // come from the second, and its remaining 808 follow the merged block.
  while (moved < wanted) {
    Block* front = m_first;
    uint32_t take = std::min(front->held, wanted - moved);
    if (take != 0) std::memcpy(merged->buffer + moved, front->buffer + front->read_offset, take);
    front->read_offset += take;
    front->held -= take;
    moved += take;
    if (front->held == 0) DropFirst();
  }
  merged->held = wanted;
  merged->next = m_first;
  m_first = merged;
  // DropFirst cleared m_last if the merge used up the whole chain.
  if (m_last == nullptr) m_last = merged;
  return {merged->buffer, wanted};
}

void EStreamBuffer::Accept(uint32_t n) {
  if (m_first == nullptr) return;
  m_cursor = nullptr;
  uint32_t dropped = std::min(n, m_first->held);
  m_first->read_offset += dropped;
  m_first->held -= dropped;
  m_length -= dropped;
}

uint32_t EStreamBuffer::Read(void* destination, uint32_t n) {
  m_cursor = nullptr;
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t copied = 0;
  while (copied < n && m_first != nullptr) {
    Block* front = m_first;
    uint32_t take = std::min(front->held, n - copied);
    if (take != 0) std::memcpy(out + copied, front->buffer + front->read_offset, take);
    front->read_offset += take;
    front->held -= take;
    m_length -= take;
    copied += take;
    if (front->held == 0) DropFirst();
  }
  return copied;
}

uint8_t* EStreamBuffer::PutBuffer(uint32_t n) {
  if (uint64_t{m_length} + n > UINT32_MAX) return nullptr;
  // The held bytes plus n fit the capacity here, so MakeRoom at most compacts and never
  // reallocates.
  if (m_last != nullptr && m_last->capacity - m_last->held >= n) {
    if (!MakeRoom(*m_last, n)) return nullptr;
    return m_last->Tail();
  }
  if (n == 0) return nullptr;
  Block* block = NewBlock();
  if (block == nullptr) return nullptr;
  if (!MakeRoom(*block, n)) {
    FreeBlock(block);
    return nullptr;
  }
  if (m_last != nullptr) {
    m_last->next = block;
  } else {
    m_first = block;
  }
  m_last = block;
  return block->buffer;
}

void EStreamBuffer::Flush(uint32_t n) {
  if (m_last == nullptr) return;
  // Only what fits the room is committed, so the length stays the sum of
  // the held counts whatever the caller claims.
  uint32_t committed = std::min(n, m_last->RoomAfter());
  m_last->held += committed;
  m_length += committed;
}

uint32_t EStreamBuffer::WriteWithNewRoom(const void* bytes, uint32_t n) {
  if (n == 0) return 0;
  uint8_t* room = PutBuffer(n);
  if (room == nullptr) return 0;
  std::memcpy(room, bytes, n);
  m_last->held += n;
  m_length += n;
  return n;
}

uint8_t* EStreamBuffer::GetRange(uint32_t offset, uint32_t size) {
  // Patches mostly land in the last block or after the previous one, so the
  // walk starts from there when it can.
  Block* block = m_first;
  uint32_t before = 0;  // bytes held by the blocks ahead of `block`
  if (m_last != nullptr && offset >= m_length - m_last->held) {
    block = m_last;
    before = m_length - m_last->held;
  } else if (m_cursor != nullptr && offset >= m_cursor_before) {
    block = m_cursor;
    before = m_cursor_before;
  }
  while (block != nullptr && offset - before >= block->held) {
    before += block->held;
    block = block->next;
  }
  if (block == nullptr) return nullptr;
  uint32_t inside = offset - before;
  uint64_t end = uint64_t{inside} + size;
  if (end > block->held) {
    // Take blocks of 100 and 50 bytes, offset 90 and size 30: end is 120, so 20 bytes are missing
    // and 50 follow. The first block then holds 120 and the second keeps 30.
    uint64_t missing = end - block->held;
    uint64_t following = uint64_t{m_length} - before - block->held;
    if (missing > following) return nullptr;
    if (!MakeRoom(*block, static_cast<uint32_t>(missing))) return nullptr;
    PullForward(*block, static_cast<uint32_t>(missing));
  }
  m_cursor = block;
  m_cursor_before = before;
  return block->buffer + block->read_offset + inside;
}

int32_t EStreamBuffer::ReadFromFile(TNLFileObject& file) {
  for (;;) {
    uint8_t* room = PutBuffer(kFilePiece);
    if (room == nullptr) break;
    uint32_t got = std::min(file.Read(room, kFilePiece), kFilePiece);
    Flush(got);
    if (got < kFilePiece) break;
  }
  return 0;
}

int32_t EStreamBuffer::WriteToFile(TNLFileObject& file) {
  while (m_length != 0) {
    View view = GetBuffer(kFilePiece);
    if (view.pointer == nullptr) return 1;
    uint32_t taken = std::min(file.Write(view.pointer, view.size), view.size);
    // What the file took is removed before the short-write test, so after a return of 1 the queue
    // begins at the first byte not written.
    Accept(taken);
    if (taken < view.size) return 1;
  }
  return 0;
}
