#pragma once
// Read-only mappings of whole files: the bytes of an open file as memory,
// shared with the file, so a write to it through another handle shows
// through. A file cut shorter while it is mapped makes access past its new
// end fault, as a mapped view does on the system the runtime comes from:
// map only files that nothing cuts while they are in use (executables).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class File;

enum class FileMappingError {
  None,
  Object,  // the file cannot be reached for mapping, or is empty
  View,    // the mapping itself failed
};

class FileMapping {
 public:
  // Maps all of the open file (the handle, not its name), as long as it is
  // now. The mapping outlives the handle. Null on failure, with the step
  // that failed in error when given; a file opened without read access
  // cannot be mapped.
  static std::unique_ptr<FileMapping> Map(const File& file, FileMappingError* error = nullptr);
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  const uint8_t* GetData() const { return data_; }
  size_t GetSize() const { return size_; }

 private:
  FileMapping(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace platform
