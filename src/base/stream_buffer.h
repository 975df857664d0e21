#pragma once
// EStreamBuffer: a chain of byte blocks that serves both as a first-in
// first-out byte queue and as a growable memory stream whose bytes can be
// patched in place through contiguous views.
//
// Invariants:
//   - the length is the sum of the blocks' held counts;
//   - a block's held bytes are buffer[read offset, read offset + held), and
//     read offset + held never exceeds its capacity;
//   - a block whose held count drops to 0 through Read or a merge is freed
//     (Accept may leave an emptied first block; the next merge or Read
//     frees it);
//   - capacities are multiples of 4096 and stay below 4 GiB, and so does the
//     length.
// A view (GetBuffer, GetRange, PutBuffer) stays valid until the next change
// of the queue. No lock: the owner serialises access.

#include <cstdint>
#include <cstring>

#include "base/object.h"

class TNLFileObject;

class EStreamBuffer : public TNLObject {
  TNL_DECLARE_CLASS("EStreamBuffer", TNLObject)

 public:
  // A contiguous view of leading bytes; {null, 0} when there are none.
  struct View {
    uint8_t* pointer = nullptr;
    uint32_t size = 0;
  };

  EStreamBuffer() = default;
  // The queue starts with a copy of the bytes.
  EStreamBuffer(const void* bytes, uint32_t size);
  EStreamBuffer(const EStreamBuffer&) = delete;
  EStreamBuffer& operator=(const EStreamBuffer&) = delete;
  ~EStreamBuffer() override;

  // Frees every block and leaves the queue empty.
  void Delete();

  uint32_t GetLength() const { return m_length; }

  // A view of the first min(n, length) bytes, n = 0 meaning all, merged into
  // one block when they span several. {null, 0} on an empty queue or when
  // the merged block cannot be had.
  View GetBuffer(uint32_t n = 0);
  // Drops n bytes from the front, at most those of the first block (which
  // holds every view GetBuffer returned).
  void Accept(uint32_t n);
  // Copies and removes up to n bytes from the front; returns the count.
  uint32_t Read(void* destination, uint32_t n);

  // Writable room for n bytes at the tail; null when the queue would pass
  // 4 GiB or memory is short.
  uint8_t* PutBuffer(uint32_t n);
  // Commits n bytes written into the room PutBuffer gave, at most the room
  // the last block has.
  void Flush(uint32_t n);
  // Appends the bytes; returns the count appended (0 when no room could be
  // made). Appending into room the last block already has is inline, for
  // streams written a byte at a time.
  uint32_t Write(const void* bytes, uint32_t n) {
    if (m_last != nullptr && n != 0 && m_last->RoomAfter() >= n && n <= UINT32_MAX - m_length) {
      std::memcpy(m_last->Tail(), bytes, n);
      m_last->held += n;
      m_length += n;
      return n;
    }
    return WriteWithNewRoom(bytes, n);
  }

  // A contiguous, writable view of size bytes beginning offset bytes from
  // the front, or null when fewer than size bytes lie there.
  uint8_t* GetRange(uint32_t offset, uint32_t size);

  // Appends the rest of the file in pieces of 8192 bytes. Returns 0.
  int32_t ReadFromFile(TNLFileObject& file);
  // Drains the queue into the file in views of up to 8192 bytes: 0 when the
  // queue is empty, 1 as soon as the file takes fewer bytes than offered
  // (those stay queued).
  int32_t WriteToFile(TNLFileObject& file);

 private:
  // A plain record on the global heap, zeroed when made.
  struct Block {
    Block* next;
    uint8_t* buffer;
    uint32_t read_offset;
    uint32_t held;
    uint32_t capacity;

    uint8_t* Tail() { return buffer + read_offset + held; }
    uint32_t RoomAfter() const { return capacity - read_offset - held; }
  };

  uint32_t WriteWithNewRoom(const void* bytes, uint32_t n);

  static Block* NewBlock();
  static void FreeBlock(Block* block);
  // Room for k more bytes right after the block's held bytes, compacting or
  // reallocating its buffer; false when the size would pass 4 GiB or memory
  // is short (the block is then unchanged).
  static bool MakeRoom(Block& block, uint32_t k);
  // Moves up to n bytes from the blocks after `into` to the room after its
  // held bytes, freeing the blocks that empty.
  void PullForward(Block& into, uint32_t n);
  // Unlinks and frees the first block.
  void DropFirst();

  Block* m_first = nullptr;
  Block* m_last = nullptr;
  uint32_t m_length = 0;
  // The block GetRange found last and the bytes ahead of it; cleared by
  // everything that takes bytes off the front.
  Block* m_cursor = nullptr;
  uint32_t m_cursor_before = 0;
};
