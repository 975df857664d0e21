#include "base/memory_file.h"

#include <algorithm>

#include "base/heap.h"
#include "base/processor.h"

EMemoryFile::~EMemoryFile() { Close(); }

int32_t EMemoryFile::Create(uint32_t size) {
  TNLFileLock lock(*this);
  Close();
  // A zero-size block is still a block, so that Write can reallocate it.
  m_data = static_cast<uint8_t*>(tnlHeapAllocate(nullptr, size, 0));
  if (m_data == nullptr) return 1;
  m_length = 0;
  m_position = 0;
  m_capacity = size;
  m_open_flags = TNL_FILE_CREATE | TNL_FILE_READ | TNL_FILE_WRITE;
  return 0;
}

int32_t EMemoryFile::Open(const void* data, uint32_t size) {
  TNLFileLock lock(*this);
  Close();
  m_data = static_cast<uint8_t*>(const_cast<void*>(data));
  m_length = size;
  m_capacity = size;
  m_position = 0;
  m_open_flags = TNL_FILE_READ;
  return 0;
}

void EMemoryFile::Close() {
  TNLFileLock lock(*this);
  if (Owned() && m_data != nullptr) tnlHeapFree(nullptr, m_data, 0);
  m_data = nullptr;
  m_length = 0;
  m_position = 0;
  m_capacity = 0;
  m_open_flags = 0;
}

TNLFileObject* EMemoryFile::Duplicate() {
  TNLFileLock lock(*this);
  auto* copy = new EMemoryFile;
  if (copy == nullptr) return nullptr;
  if (copy->Create(m_length) != 0 || copy->Write(m_data, m_length) != m_length) {
    delete copy;
    return nullptr;
  }
  copy->m_position = 0;
  return copy;
}

uint32_t EMemoryFile::Read(void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  if (m_data == nullptr || m_position >= m_length) return 0;
  uint32_t n = std::min(count, m_length - m_position);
  krwMoveMemory(buffer, m_data + m_position, n);
  m_position += n;
  return n;
}

bool EMemoryFile::Reserve(uint64_t end, uint32_t count) {
  if (end <= m_capacity) return true;
  // The capacity rule: (end + count + 4095) rounded down to 4096, computed
  // wide so that it cannot wrap; files stay below 4 GiB. A block also grows
  // by at least half of what it holds, so that a file written by many small
  // pieces is copied a logarithmic number of times, not once every page.
  uint64_t capacity = (end + count + 4095) & ~uint64_t{4095};
  const uint64_t geometric = (uint64_t{m_capacity} + m_capacity / 2 + 4095) & ~uint64_t{4095};
  capacity = std::max(capacity, std::min<uint64_t>(geometric, 0xFFFFF000u));
  if (capacity > 0xFFFFF000u) capacity = end;
  if (capacity > UINT32_MAX) return false;
  void* grown = tnlHeapReallocate(nullptr, m_data, static_cast<size_t>(capacity), 0);
  if (grown == nullptr) return false;  // the old block stays valid
  m_data = static_cast<uint8_t*>(grown);
  m_capacity = static_cast<uint32_t>(capacity);
  return true;
}

uint32_t EMemoryFile::Write(const void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  // Only an owned block may be written or grown; a block attached by Open
  // belongs to the caller and may be read-only.
  if (!Owned() || m_data == nullptr) return 0;
  uint64_t end = uint64_t{m_position} + count;
  if (end > UINT32_MAX || !Reserve(end, count)) return 0;
  krwMoveMemory(m_data + m_position, buffer, count);
  m_position = static_cast<uint32_t>(end);
  m_length = std::max(m_length, m_position);
  return count;
}

uint32_t EMemoryFile::GetLength() {
  TNLFileLock lock(*this);
  return m_length;
}

uint32_t EMemoryFile::Seek(int32_t distance, int32_t origin) {
  TNLFileLock lock(*this);
  int64_t target;
  switch (origin) {
    case TNL_SEEK_BEGIN: target = distance; break;
    case TNL_SEEK_CURRENT: target = int64_t{m_position} + distance; break;
    case TNL_SEEK_END: target = int64_t{m_length} + distance; break;
    default: return m_position;
  }
  if (target < 0) target = 0;
  if (target > UINT32_MAX) target = UINT32_MAX;
  if (static_cast<uint64_t>(target) > m_length && Owned()) {
    // A writable file grows to the target; when it cannot, the position
    // stays where it was rather than pointing past the block.
    if (!Reserve(static_cast<uint64_t>(target), 0)) return m_position;
    m_length = static_cast<uint32_t>(target);
  }
  m_position = static_cast<uint32_t>(target);
  return m_position;
}

uint32_t EMemoryFile::GetPosition() {
  TNLFileLock lock(*this);
  return m_position;
}

int32_t EMemoryFile::SetEndOfFile() {
  TNLFileLock lock(*this);
  m_length = m_position;
  return 0;
}
