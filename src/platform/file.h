#pragma once
// Files and directories. Names are UTF-8 (the base library converts the
// system's code page 932 names before they come here); "\" and "/" both
// separate components, and a relative name starts from the current
// directory. A name that does not exist as spelled resolves case-insensitively
// component by component (directory_index.h); a new file or directory
// keeps the spelling of the directories it lands in.
//
// The system's sharing modes have no counterpart here: every file may be
// opened by any number of handles at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileError {
  None,
  NotFound,      // the file or directory itself
  PathNotFound,  // a directory on the way to it
  AlreadyExists,
  AccessDenied,
  IsDirectory,  // a directory where a file was asked for
  NotEmpty,     // a directory to remove still holds entries
  InvalidName,
  DiskFull,
  Other,
};

// Access bits.
inline constexpr uint32_t kFileAccessRead = 1;
inline constexpr uint32_t kFileAccessWrite = 2;
inline constexpr uint32_t kFileAccessReadWrite = kFileAccessRead | kFileAccessWrite;

// What opening does about a file that exists or not, as the system's open
// dispositions.
enum class FileDisposition {
  CreateNew,         // create; fail when it exists
  CreateAlways,      // create, or cut an existing file to 0 bytes
  OpenExisting,      // open; fail when it does not exist
  OpenAlways,        // open, creating it when it does not exist
  TruncateExisting,  // open and cut to 0 bytes; fail when it does not exist (needs write access)
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// Times in the system's file-time units: 100 ns since 1601-01-01 UTC.
struct FileTimes {
  uint64_t creation = 0;  // the birth time where the file system keeps one, else the last write
  uint64_t last_access = 0;
  uint64_t last_write = 0;
};

inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

class File {
 public:
  // Null on failure, with the reason in error when given.
  static std::unique_ptr<File> Open(std::string_view name, uint32_t access, FileDisposition disposition,
                                    FileError* error = nullptr);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Bytes read: count unless the end came first; 0 at the end or on failure
  // (also without read access).
  size_t Read(void* buffer, size_t count);
  // Bytes written; fewer only on failure (also without write access).
  size_t Write(const void* buffer, size_t count);
  // The new position; nothing when it would be negative or the seek failed.
  // The position may lie beyond the end (a write there makes the file longer).
  std::optional<uint64_t> Seek(int64_t distance, SeekOrigin origin);
  std::optional<uint64_t> GetPosition() const;
  std::optional<uint64_t> GetLength() const;
  // Makes the position the end of the file, cutting or extending it.
  bool SetEndOfFile();
  // A second handle on the same open file; the two share the position.
  std::unique_ptr<File> Duplicate() const;
  std::optional<FileTimes> GetTimes() const;
  // Sets the times given, leaves the null ones. The birth time cannot be
  // set here: a creation time is accepted and ignored.
  bool SetTimes(const uint64_t* creation, const uint64_t* last_access, const uint64_t* last_write);

  // The absolute path opened, spelled as on disk.
  const std::string& GetPath() const { return path_; }
  uint32_t GetAccess() const { return access_; }
  // The system's descriptor of the open file (plug-ins may ask for it).
  int GetDescriptor() const { return descriptor_; }

 private:
  friend class FileMapping;  // maps the open descriptor
  File(int descriptor, uint32_t access, std::string path);
  int descriptor_;
  uint32_t access_;
  std::string path_;
};

// The absolute path a name resolves to, spelled as on disk as far as it exists.
std::string ResolvePath(std::string_view name);

bool DeleteFile(std::string_view name, FileError* error = nullptr);
// Renames or moves a file or directory; fails when the new name exists,
// unless it is the same entry spelled differently (a change of letter case).
bool MoveFile(std::string_view from, std::string_view to, FileError* error = nullptr);
// Creates one directory; its parent must exist.
bool CreateDirectory(std::string_view name, FileError* error = nullptr);
// Removes an empty directory.
bool RemoveDirectory(std::string_view name, FileError* error = nullptr);
std::string GetCurrentDirectory();
bool SetCurrentDirectory(std::string_view name, FileError* error = nullptr);

struct FindData {
  std::string name;  // without its directory
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTimes times;
};

// The entries of one directory whose names match a pattern ("*" and "?",
// letter case ignored; see MatchWildcard in file_names.h) in the pattern's
// last component, in order of their folded names. "." and ".." are never
// found.
class FileFind {
 public:
  // The first match into data; null when there is none (NotFound) or the
  // directory does not exist (PathNotFound).
  static std::unique_ptr<FileFind> First(std::string_view pattern, FindData& data, FileError* error = nullptr);
  // The next match; false when there are no more.
  bool Next(FindData& data);

 private:
  FileFind() = default;
  std::string directory_;
  std::vector<std::string> names_;
  size_t next_ = 0;
};

}  // namespace platform
