#pragma once
// EMemoryFile: a file over a heap block. The block is owned (and freed on
// close) exactly when the file is writable, that is when it was made by
// Create; Open attaches the caller's block read-only.

#include <cstdint>

#include "base/file_object.h"

class EMemoryFile : public TNLFileObject {
  TNL_DECLARE_CLASS("EMemoryFile", TNLFileObject)

 public:
  EMemoryFile() = default;
  ~EMemoryFile() override;

  // A new owned block of the given size (contents not cleared), length 0,
  // flags create+read+write. 0 on success, 1 when the block cannot be had.
  int32_t Create(uint32_t size);
  // Attaches the caller's block, not owned, read-only. Returns 0.
  int32_t Open(const void* data, uint32_t size);
  void Close();

  TNLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  int32_t SetEndOfFile() override;

  // The data block (length bytes are valid); null when closed.
  const uint8_t* GetData() const { return m_data; }
  uint32_t GetCapacity() const { return m_capacity; }

 private:
  bool Owned() const { return (m_open_flags & TNL_FILE_WRITE) != 0; }
  // Makes room for end bytes; false when the block cannot grow.
  bool Reserve(uint64_t end, uint32_t count);

  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
  uint32_t m_position = 0;
  uint32_t m_capacity = 0;
};
