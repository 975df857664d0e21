#pragma once
// TNLFileObject: the one abstract file of the system. Everything read or
// written as a byte stream is one: files on disk, heap blocks, record files,
// archive entries, producer-filled streams and download files. The coders
// read and write through it.
//
// Positions and lengths of the 32-bit operations are unsigned 32-bit; the
// Large forms are 64-bit. Origins: 0 from the beginning, 1 from the current
// position, 2 from the end. Open-like operations of the concrete classes
// return 0 on success and 1 on failure; Read and Write return the count
// transferred.

#include <cstdint>
#include <mutex>

#include "base/object.h"

enum : uint32_t {
  TNL_FILE_CREATE = 0x01,      // create a new file (truncate an existing one)
  TNL_FILE_READ = 0x02,
  TNL_FILE_WRITE = 0x04,
  TNL_FILE_SHARE_READ = 0x10,
  TNL_FILE_SHARE_WRITE = 0x20,
};

enum : int32_t {
  TNL_SEEK_BEGIN = 0,
  TNL_SEEK_CURRENT = 1,
  TNL_SEEK_END = 2,
};

class TNLFileObject : public TNLObject {
  TNL_DECLARE_CLASS("TNLFileObject", TNLObject)

 public:
  TNLFileObject() = default;
  TNLFileObject(const TNLFileObject&) = delete;
  TNLFileObject& operator=(const TNLFileObject&) = delete;
  ~TNLFileObject() override = default;

  // A new file object of the same kind over the same data, owned by the
  // caller; null on failure.
  virtual TNLFileObject* Duplicate() = 0;
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  virtual uint32_t GetLength() = 0;
  virtual uint32_t Seek(int32_t distance, int32_t origin) = 0;
  virtual uint32_t GetPosition() = 0;
  // Cuts the file at the position: 0 on success, 1 on failure or where not
  // supported.
  virtual int32_t SetEndOfFile() { return 1; }
  virtual uint64_t GetLargeLength() { return GetLength(); }
  virtual uint64_t SeekLarge(int64_t distance, int32_t origin) {
    return Seek(static_cast<int32_t>(static_cast<uint32_t>(distance)), origin);
  }
  virtual uint64_t GetLargePosition() { return GetPosition(); }
  // Opens a file named relative to this one, owned by the caller, or null.
  // The base asks the container.
  virtual TNLFileObject* OpenRelative(const char16_t* name, uint32_t flags) {
    return m_container != nullptr ? m_container->OpenRelative(name, flags) : nullptr;
  }

  // The object's own critical section, re-entrant, so that a caller can make
  // a Seek and a Read atomic.
  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }

  uint32_t GetOpenFlags() const { return m_open_flags; }
  TNLFileObject* GetContainer() const { return m_container; }
  void SetContainer(TNLFileObject* container) { m_container = container; }

 protected:
  std::recursive_mutex m_lock;
  uint32_t m_open_flags = 0;
  TNLFileObject* m_container = nullptr;  // not owned
};

// Holds a file object's lock for a scope.
class TNLFileLock {
 public:
  explicit TNLFileLock(TNLFileObject& file) : m_file(file) { m_file.Lock(); }
  ~TNLFileLock() { m_file.Unlock(); }
  TNLFileLock(const TNLFileLock&) = delete;
  TNLFileLock& operator=(const TNLFileLock&) = delete;

 private:
  TNLFileObject& m_file;
};
