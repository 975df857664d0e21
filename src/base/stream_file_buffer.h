#pragma once
// EStreamFileBuffer: a file face on a byte queue. What is written is
// appended, what is read is taken off the front, and a seek discards
// leading bytes; the position is always 0. No lock: one thread at a time.

#include <cstdint>

#include "base/file_object.h"
#include "base/stream_buffer.h"

class EStreamFileBuffer : public TNLFileObject, public EStreamBuffer {
 public:
  // Both bases carry the root; allocation goes through the file's.
  using TNLFileObject::operator new;
  using TNLFileObject::operator delete;

  EStreamFileBuffer() { m_open_flags = TNL_FILE_READ | TNL_FILE_WRITE; }

  const char* GetClassName() const override { return "EStreamFileBuffer"; }
  // The file's names first, then the root, then the queue part's names.
  int IsKindOf(const char* name) const override;
  // "EStreamBuffer" gives the queue part; other names the file part.
  void* DynamicCast(const char* name) override;

  // A new, empty queue: the queued bytes are not copied.
  TNLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override;
  // Discards leading bytes: the distance for origins 0 and 1, the queued
  // length plus the distance for origin 2, never more than is queued.
  // Returns 0.
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override { return 0; }
};
