#include "base/sync_stream_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "base/heap.h"
#include "base/memory_file.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

uint8_t* AllocateBlockMemory() {
  return static_cast<uint8_t*>(tnlHeapAllocate(nullptr, ESyncStreamFile::kBlockSize, 0));
}

}  // namespace

ESyncStreamFile::~ESyncStreamFile() { FreeBlocks(); }

// ---------------------------------------------------------------------------
// Signals

ESyncStreamFile::Wake ESyncStreamFile::WaitForDataOrFinish(int64_t timeout_ms) {
  std::unique_lock<std::mutex> hold(m_signal_mutex);
  auto signalled = [this] { return m_data_signalled || m_finish_signalled; };
  if (timeout_ms < 0) {
    m_signal_changed.wait(hold, signalled);
  } else if (!m_signal_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), signalled)) {
    return Wake::kTimeout;
  }
  // Data comes first when both are set, so that bytes written just before
  // the end are still read.
  return m_data_signalled ? Wake::kData : Wake::kFinish;
}

void ESyncStreamFile::SetData() {
  std::lock_guard<std::mutex> hold(m_signal_mutex);
  m_data_signalled = true;
  m_signal_changed.notify_all();
}

void ESyncStreamFile::ResetData() {
  std::lock_guard<std::mutex> hold(m_signal_mutex);
  m_data_signalled = false;
}

// ---------------------------------------------------------------------------
// Blocks and the spill file

void ESyncStreamFile::FreeBlocks() {
  for (auto& block : m_blocks) {
    if (block->memory != nullptr) tnlHeapFree(nullptr, block->memory, 0);
  }
  m_blocks.clear();
}

bool ESyncStreamFile::SpillOut(const BlockRecord& block) {
  TNLFileLock hold(*block.spill);
  if (block.spill->SeekLarge(block.offset, TNL_SEEK_BEGIN) != block.offset) return false;
  return block.spill->Write(block.memory, block.filled) == block.filled;
}

bool ESyncStreamFile::LoadBack(const BlockRecord& block, uint8_t* memory) {
  TNLFileLock hold(*block.spill);
  if (block.spill->SeekLarge(block.offset, TNL_SEEK_BEGIN) != block.offset) return false;
  return block.spill->Read(memory, block.filled) == block.filled;
}

void ESyncStreamFile::LeaveBlock(BlockRecord& block) {
  if (block.spill == nullptr) return;
  if (block.users > 1) {
    --block.users;
    return;
  }
  block.users = 0;
  // The memory goes only once the spill file holds the bytes.
  if (block.memory != nullptr && SpillOut(block)) {
    tnlHeapFree(nullptr, block.memory, 0);
    block.memory = nullptr;
  }
}

bool ESyncStreamFile::EnterBlock(BlockRecord& block) {
  if (block.spill == nullptr) return true;
  if (block.memory == nullptr) {
    uint8_t* memory = AllocateBlockMemory();
    if (memory == nullptr) return false;
    if (!LoadBack(block, memory)) {
      tnlHeapFree(nullptr, memory, 0);
      return false;
    }
    block.memory = memory;
  }
  ++block.users;
  return true;
}

// ---------------------------------------------------------------------------
// The producer's side

int32_t ESyncStreamFile::Initialize(uint32_t expected_length, TNLFileObject* spill) {
  TNLFileLock hold(*this);
  {
    std::lock_guard<std::mutex> signals(m_signal_mutex);
    m_data_signalled = false;
    m_finish_signalled = false;
  }
  m_reader_block = nullptr;
  m_spill = spill;
  FreeBlocks();
  m_open_flags = TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE;
  m_expected_length = expected_length;
  m_read_position = 0;
  m_written_length = 0;
  return 0;
}

uint32_t ESyncStreamFile::Write(const void* buffer, uint32_t count) {
  TNLFileLock hold(*this);
  const auto* in = static_cast<const uint8_t*>(buffer);
  count = std::min(count, UINT32_MAX - m_written_length);
  uint32_t done = 0;
  while (done < count) {
    size_t index = m_written_length / kBlockSize;
    if (index >= m_blocks.size()) {
      auto block = std::unique_ptr<BlockRecord>(new (std::nothrow) BlockRecord);
      if (block == nullptr) break;
      block->memory = AllocateBlockMemory();
      if (block->memory == nullptr) break;
      block->offset = m_written_length - m_written_length % kBlockSize;
      block->spill = m_spill;
      block->users = 1;  // the writer
      try {
        m_blocks.push_back(std::move(block));
      } catch (const std::bad_alloc&) {
        tnlHeapFree(nullptr, block->memory, 0);
        break;
      }
    }
    BlockRecord& block = *m_blocks[index];
    if (block.memory == nullptr) break;
    uint32_t chunk = std::min(kBlockSize - block.filled, count - done);
    std::memcpy(block.memory + block.filled, in + done, chunk);
    block.filled += chunk;
    m_written_length += chunk;
    done += chunk;
    if (block.filled == kBlockSize) LeaveBlock(block);
  }
  SetData();
  return done;
}

void ESyncStreamFile::Finish() {
  TNLFileLock hold(*this);
  {
    std::lock_guard<std::mutex> signals(m_signal_mutex);
    m_finish_signalled = true;
    m_signal_changed.notify_all();
  }
  m_expected_length = m_written_length;
  m_open_flags = TNL_FILE_READ;
}

int32_t ESyncStreamFile::SetEndOfFile() {
  Finish();
  return 0;
}

// ---------------------------------------------------------------------------
// The consumers' side

uint32_t ESyncStreamFile::Read(void* buffer, uint32_t count) { return ReadWithTimeout(buffer, count, 0, kNoTimeLimit); }

uint32_t ESyncStreamFile::ReadWithTimeout(void* buffer, uint32_t count, int32_t no_wait, uint32_t time_limit_ms) {
  Clock::time_point start = Clock::now();
  auto* out = static_cast<uint8_t*>(buffer);
  TNLFileLock hold(*this);
  uint32_t done = 0;
  while (done < count) {
    uint32_t available = m_written_length > m_read_position ? m_written_length - m_read_position : 0;
    if (available == 0) {
      if (no_wait != 0) break;
      int64_t timeout = -1;
      if (time_limit_ms != kNoTimeLimit) {
        timeout = int64_t{time_limit_ms} - MillisecondsSince(start);
        if (timeout <= 0) break;
      }
      Unlock();
      Wake wake = WaitForDataOrFinish(timeout);
      Lock();
      if (wake != Wake::kData) break;
      ResetData();
      continue;
    }
    BlockRecord* block = m_blocks[m_read_position / kBlockSize].get();
    if (block != m_reader_block) {
      if (m_reader_block != nullptr) LeaveBlock(*m_reader_block);
      m_reader_block = nullptr;
      if (!EnterBlock(*block)) break;
      m_reader_block = block;
    }
    if (block->memory == nullptr) break;
    uint32_t in_block = m_read_position - block->offset;
    uint32_t chunk = std::min({block->filled - in_block, available, count - done});
    std::memcpy(out + done, block->memory + in_block, chunk);
    m_read_position += chunk;
    done += chunk;
  }
  return done;
}

uint32_t ESyncStreamFile::GetLength() {
  TNLFileLock hold(*this);
  if (m_expected_length != kUnknownLength && m_expected_length > m_written_length) return m_expected_length;
  return m_written_length;
}

uint32_t ESyncStreamFile::Seek(int32_t distance, int32_t origin) {
  TNLFileLock hold(*this);
  int64_t base;
  switch (origin) {
    case TNL_SEEK_BEGIN: base = 0; break;
    case TNL_SEEK_CURRENT: base = m_read_position; break;
    case TNL_SEEK_END: base = m_expected_length != kUnknownLength ? m_expected_length : m_written_length; break;
    default: return m_read_position;
  }
  int64_t target = std::clamp<int64_t>(base + distance, 0, UINT32_MAX);
  while (target > m_written_length) {
    Unlock();
    Wake wake = WaitForDataOrFinish(-1);
    Lock();
    if (wake == Wake::kFinish) return m_read_position;
    ResetData();
  }
  m_read_position = static_cast<uint32_t>(target);
  return m_read_position;
}

uint32_t ESyncStreamFile::GetPosition() {
  TNLFileLock hold(*this);
  return m_read_position;
}

TNLFileObject* ESyncStreamFile::Duplicate() {
  TNLFileLock hold(*this);
  std::unique_ptr<EMemoryFile> copy(new EMemoryFile);
  if (copy == nullptr || copy->Create(m_written_length) != 0) return nullptr;
  // A block that lives only in the spill file is read into a scratch block
  // for the copy; the block itself stays where it is.
  uint8_t* scratch = nullptr;
  bool complete = true;
  for (const auto& block : m_blocks) {
    const uint8_t* bytes = block->memory;
    if (bytes == nullptr) {
      if (scratch == nullptr) scratch = AllocateBlockMemory();
      if (scratch == nullptr || !LoadBack(*block, scratch)) {
        complete = false;
        break;
      }
      bytes = scratch;
    }
    if (copy->Write(bytes, block->filled) != block->filled) {
      complete = false;
      break;
    }
  }
  if (scratch != nullptr) tnlHeapFree(nullptr, scratch, 0);
  if (!complete) return nullptr;
  // The memory file seeks by a signed 32-bit distance: positions past 2 GiB
  // take two steps.
  uint32_t position = m_read_position;
  uint32_t first_step = std::min<uint32_t>(position, INT32_MAX);
  copy->Seek(static_cast<int32_t>(first_step), TNL_SEEK_BEGIN);
  if (position > first_step) copy->Seek(static_cast<int32_t>(position - first_step), TNL_SEEK_CURRENT);
  return copy.release();
}
