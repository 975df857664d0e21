/*
 * Fixes a view of an open regular file at the size fstat reports, maps that many bytes from offset
 * 0, and leaves the unmapping to the object's destructor.
 */
#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/file.h"

namespace platform {

std::unique_ptr<FileMapping> FileMapping::Map(const File& file, FileMappingError* error) {
  auto fail = [error](FileMappingError step) {
    if (error != nullptr) *error = step;
    return std::unique_ptr<FileMapping>();
  };
  struct stat status;
  // mmap refuses a length of zero, so an empty file is turned away here as Object.
  if (fstat(file.descriptor_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    return fail(FileMappingError::Object);
  }
  const auto size = static_cast<size_t>(status.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, file.descriptor_, 0);
  if (data == MAP_FAILED) return fail(FileMappingError::View);
  if (error != nullptr) *error = FileMappingError::None;
  return std::unique_ptr<FileMapping>(new FileMapping(static_cast<const uint8_t*>(data), size));
}

FileMapping::~FileMapping() { munmap(const_cast<uint8_t*>(data_), size_); }

}  // namespace platform
