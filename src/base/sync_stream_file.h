#pragma once
// ESyncStreamFile: a file that a producer fills while consumers read it.
// Reads block until the bytes arrive, the producer finishes, or a time
// limit passes; seeks block until the data reaches the target or the file
// is finished. Download files derive from it and call Write and Finish from
// their own threads.
//
// The data lives in blocks of 16 KiB. With a spill file, a full block that
// nobody is in (the writer has left it and no reader is in it) moves to the
// spill file at its own offset and is read back when a reader enters it;
// each block counts its users (the writer and the reader) for that.
//
// Every operation runs inside the object's lock; waits leave it, so the
// producer can write while consumers wait. Two manual-reset signals: data
// (set by each Write, reset by the reader that consumed the wake-up) and
// finish (set by Finish, cleared only by Initialize, so later waits return
// at once). Lock order: this file's lock, then the spill file's.
//
// Threads that use the object must be finished with it (Finish wakes every
// waiter) before it is destroyed.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/file_object.h"

class ESyncStreamFile : public TNLFileObject {
  TNL_DECLARE_CLASS("ESyncStreamFile", TNLFileObject)

 public:
  static constexpr uint32_t kBlockSize = 0x4000;
  static constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
  static constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;

  struct BlockRecord {
    uint8_t* memory = nullptr;  // kBlockSize bytes, null while only in the spill file
    uint32_t filled = 0;
    uint32_t offset = 0;  // in the stream and in the spill file; a multiple of kBlockSize
    TNLFileObject* spill = nullptr;
    uint32_t users = 0;
  };

  ESyncStreamFile() = default;
  ~ESyncStreamFile() override;

  // Drops all data and opens the file for writing and reading (flags 7):
  // expected length (kUnknownLength when not known), spill file (not owned,
  // null for none). Returns 0.
  int32_t Initialize(uint32_t expected_length, TNLFileObject* spill);
  // Marks the end: the expected length becomes the written length and the
  // file read-only. Wakes every waiter.
  void Finish();

  // The producer's call: appends and wakes readers. Returns the bytes taken
  // (short when block memory is short or the stream would pass 4 GiB).
  uint32_t Write(const void* buffer, uint32_t count) override;
  // Blocks until count bytes are read or the file is finished.
  uint32_t Read(void* buffer, uint32_t count) override;
  // Reads what is there; unless no_wait is set, waits for more for at most
  // time_limit_ms in total (kNoTimeLimit: until finished). A short count
  // means the time passed, the file is finished, or a spilled block could
  // not be read back.
  uint32_t ReadWithTimeout(void* buffer, uint32_t count, int32_t no_wait, uint32_t time_limit_ms);
  // The written length, or the expected length when known and larger.
  uint32_t GetLength() override;
  // Waits until the written length reaches the target (a negative target is
  // 0); when the file is finished first, the position stays and is
  // returned.
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  // The same as Finish; returns 0.
  int32_t SetEndOfFile() override;
  // An EMemoryFile snapshot of the data written so far, positioned at the
  // read position; null when memory is short or a spilled block cannot be
  // read back.
  TNLFileObject* Duplicate() override;

 private:
  enum class Wake { kData, kFinish, kTimeout };

  // Waits, with the object's lock left, for the data or the finish signal;
  // a negative timeout waits until one of them comes.
  Wake WaitForDataOrFinish(int64_t timeout_ms);
  void SetData();
  void ResetData();

  void FreeBlocks();
  // A user leaves the block: with a spill file the last user moves it
  // there; when that write fails the memory stays (and is tried again next
  // time).
  void LeaveBlock(BlockRecord& block);
  // A user enters the block, reading it back from the spill file when it is
  // there only; false when that fails.
  bool EnterBlock(BlockRecord& block);
  static bool SpillOut(const BlockRecord& block);
  static bool LoadBack(const BlockRecord& block, uint8_t* memory);

  std::vector<std::unique_ptr<BlockRecord>> m_blocks;  // owned, indexed by offset / kBlockSize
  BlockRecord* m_reader_block = nullptr;
  TNLFileObject* m_spill = nullptr;  // not owned
  uint32_t m_expected_length = kUnknownLength;
  uint32_t m_read_position = 0;
  uint32_t m_written_length = 0;

  // The two signals. Their mutex is never held while the object's lock is
  // taken, so the order is always the object's lock first.
  std::mutex m_signal_mutex;
  std::condition_variable m_signal_changed;
  bool m_data_signalled = false;
  bool m_finish_signalled = false;
};
