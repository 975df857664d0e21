#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/directory_index.h"
#include "platform/file_names.h"

namespace platform {
namespace {

// Reads and writes go to the system in pieces no larger than this, which
// every kernel call accepts.
constexpr size_t kLargestTransfer = size_t{1} << 30;

// 1970-01-01 in file-time units (100 ns since 1601-01-01).
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;

// Moves count bytes through step(offset, piece size), one system call a
// piece, again after an interrupted call; the bytes moved before the end
// of the data or a failure.
template <typename Step>
size_t Transfer(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t moved = step(done, std::min(count - done, kLargestTransfer));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    done += static_cast<size_t>(moved);
  }
  return done;
}

void Report(FileError* out, FileError error) {
  if (out != nullptr) *out = error;
}

FileError ErrorFromErrno(int error, bool parent_exists) {
  switch (error) {
    case ENOENT:
      return parent_exists ? FileError::NotFound : FileError::PathNotFound;
    case ENOTDIR:
      return FileError::PathNotFound;
    case EEXIST:
      return FileError::AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return FileError::AccessDenied;
    case EISDIR:
      return FileError::IsDirectory;
    case ENOTEMPTY:
      return FileError::NotEmpty;
    case ENAMETOOLONG:
    case EINVAL:
      return FileError::InvalidName;
    case ENOSPC:
    case EDQUOT:
      return FileError::DiskFull;
    default:
      return FileError::Other;
  }
}

FileError Missing(const files::ResolvedPath& resolved) {
  return resolved.parent_exists ? FileError::NotFound : FileError::PathNotFound;
}

uint64_t ToFileTime(const statx_timestamp& time) {
  const int64_t units = static_cast<int64_t>(time.tv_sec) * kFileTimeUnitsPerSecond + time.tv_nsec / 100;
  if (units < -kUnixEpochInFileTime) return 0;
  return static_cast<uint64_t>(units + kUnixEpochInFileTime);
}

// The kernel's seconds-and-nanoseconds time.
using SystemTime = decltype(stat::st_mtim);

SystemTime FromFileTime(uint64_t time) {
  const int64_t since_1601 = static_cast<int64_t>(std::min<uint64_t>(time, INT64_MAX));
  const int64_t units = since_1601 - kUnixEpochInFileTime;
  int64_t seconds = units / kFileTimeUnitsPerSecond;
  int64_t rest = units % kFileTimeUnitsPerSecond;
  if (rest < 0) {
    rest += kFileTimeUnitsPerSecond;
    --seconds;
  }
  SystemTime result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}

struct EntryStatus {
  FileTimes times;
  uint64_t size = 0;
  uint32_t mode = 0;
};

bool QueryStatus(int directory, const char* path, int flags, EntryStatus& status) {
  struct statx data {};
  if (statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &data) != 0) return false;
  status.times.last_access = ToFileTime(data.stx_atime);
  status.times.last_write = ToFileTime(data.stx_mtime);
  status.times.creation = (data.stx_mask & STATX_BTIME) != 0 ? ToFileTime(data.stx_btime) : status.times.last_write;
  status.size = data.stx_size;
  status.mode = data.stx_mode;
  return true;
}

uint32_t AttributesOf(uint32_t mode) {
  uint32_t attributes = 0;
  if (S_ISDIR(mode)) attributes |= kFileAttributeDirectory;
  if ((mode & S_IWUSR) == 0) attributes |= kFileAttributeReadOnly;
  return attributes != 0 ? attributes : kFileAttributeNormal;
}

std::string Child(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// A name that must lead to an existing entry, resolved; nothing, with the
// reason reported, when it does not.
std::optional<files::ResolvedPath> ResolveExisting(std::string_view name, FileError* error) {
  Report(error, FileError::None);
  if (!files::IsUsableName(name)) {
    Report(error, FileError::InvalidName);
    return std::nullopt;
  }
  files::ResolvedPath resolved = files::Resolve(name);
  if (!resolved.exists) {
    Report(error, Missing(resolved));
    return std::nullopt;
  }
  return resolved;
}

// A system call's result: true for success, else false with the reason.
bool Succeeded(int result, FileError* error) {
  if (result == 0) return true;
  Report(error, ErrorFromErrno(errno, true));
  return false;
}

bool SameEntry(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// rename that fails when the target exists.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: check, then rename.
  struct stat status {};
  if (lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from.c_str(), to.c_str());
}

}  // namespace

// ---- files ----

File::File(int descriptor, uint32_t access, std::string path)
    : descriptor_(descriptor), access_(access), path_(std::move(path)) {}

File::~File() { close(descriptor_); }

std::unique_ptr<File> File::Open(std::string_view name, uint32_t access, FileDisposition disposition,
                                 FileError* error) {
  Report(error, FileError::None);
  if (!files::IsUsableName(name) || (access & ~kFileAccessReadWrite) != 0) {
    Report(error, FileError::InvalidName);
    return nullptr;
  }
  const files::ResolvedPath resolved = files::Resolve(name);
  if (resolved.leaf.empty()) {
    Report(error, FileError::IsDirectory);
    return nullptr;
  }
  int flags = O_CLOEXEC;
  bool truncates = false;
  switch (disposition) {
    case FileDisposition::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case FileDisposition::CreateAlways:
      flags |= O_CREAT | O_TRUNC;
      truncates = true;
      break;
    case FileDisposition::OpenExisting:
      break;
    case FileDisposition::OpenAlways:
      flags |= O_CREAT;
      break;
    case FileDisposition::TruncateExisting:
      if ((access & kFileAccessWrite) == 0) {
        Report(error, FileError::AccessDenied);
        return nullptr;
      }
      flags |= O_TRUNC;
      truncates = true;
      break;
  }
  // Cutting a file needs a writable descriptor even when the caller asked
  // for no write access; Read and Write check the access asked for.
  if ((access & kFileAccessWrite) == 0) {
    flags |= truncates ? O_RDWR : O_RDONLY;
  } else {
    flags |= (access & kFileAccessRead) != 0 ? O_RDWR : O_WRONLY;
  }
  const int descriptor = open(resolved.path.c_str(), flags, 0666);
  if (descriptor < 0) {
    Report(error, ErrorFromErrno(errno, resolved.parent_exists));
    return nullptr;
  }
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(descriptor);
    Report(error, FileError::IsDirectory);
    return nullptr;
  }
  if (!resolved.exists) files::NoteAdded(resolved.parent, resolved.leaf);
  return std::unique_ptr<File>(new File(descriptor, access, resolved.path));
}

size_t File::Read(void* buffer, size_t count) {
  if ((access_ & kFileAccessRead) == 0) return 0;
  auto* bytes = static_cast<char*>(buffer);
  return Transfer(count, [&](size_t done, size_t piece) { return read(descriptor_, bytes + done, piece); });
}

size_t File::Write(const void* buffer, size_t count) {
  if ((access_ & kFileAccessWrite) == 0) return 0;
  const auto* bytes = static_cast<const char*>(buffer);
  return Transfer(count, [&](size_t done, size_t piece) { return write(descriptor_, bytes + done, piece); });
}

std::optional<uint64_t> File::Seek(int64_t distance, SeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == SeekOrigin::Current) whence = SEEK_CUR;
  if (origin == SeekOrigin::End) whence = SEEK_END;
  const off_t position = lseek(descriptor_, static_cast<off_t>(distance), whence);
  if (position < 0) return std::nullopt;
  return static_cast<uint64_t>(position);
}

std::optional<uint64_t> File::GetPosition() const {
  const off_t position = lseek(descriptor_, 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  return static_cast<uint64_t>(position);
}

std::optional<uint64_t> File::GetLength() const {
  struct stat status {};
  if (fstat(descriptor_, &status) != 0) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

bool File::SetEndOfFile() {
  if ((access_ & kFileAccessWrite) == 0) return false;
  const off_t position = lseek(descriptor_, 0, SEEK_CUR);
  return position >= 0 && ftruncate(descriptor_, position) == 0;
}

std::unique_ptr<File> File::Duplicate() const {
  const int descriptor = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) return nullptr;
  return std::unique_ptr<File>(new File(descriptor, access_, path_));
}

std::optional<FileTimes> File::GetTimes() const {
  EntryStatus status;
  if (!QueryStatus(descriptor_, "", AT_EMPTY_PATH, status)) return std::nullopt;
  return status.times;
}

bool File::SetTimes(const uint64_t* /*creation*/, const uint64_t* last_access, const uint64_t* last_write) {
  SystemTime times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (last_access != nullptr) times[0] = FromFileTime(*last_access);
  if (last_write != nullptr) times[1] = FromFileTime(*last_write);
  if (last_access == nullptr && last_write == nullptr) return true;
  return futimens(descriptor_, times) == 0;
}

// ---- names and directories ----

std::string ResolvePath(std::string_view name) {
  if (!files::IsUsableName(name)) return {};
  return files::Resolve(name).path;
}

bool DeleteFile(std::string_view name, FileError* error) {
  const auto resolved = ResolveExisting(name, error);
  if (!resolved || !Succeeded(unlink(resolved->path.c_str()), error)) return false;
  files::NoteRemoved(resolved->parent, resolved->leaf);
  return true;
}

bool MoveFile(std::string_view from, std::string_view to, FileError* error) {
  const auto found = ResolveExisting(from, error);
  if (!found) return false;
  const files::ResolvedPath& source = *found;
  if (!files::IsUsableName(to) || source.leaf.empty()) {
    Report(error, source.leaf.empty() ? FileError::AccessDenied : FileError::InvalidName);
    return false;
  }
  const files::ResolvedPath target = files::Resolve(to);
  std::string target_path = target.path;
  std::string target_leaf = target.leaf;
  if (target.exists) {
    if (!SameEntry(source.path, target.path)) {
      Report(error, FileError::AlreadyExists);
      return false;
    }
    // The same entry: a change of spelling, to the letters given.
    const std::vector<std::string> given = files::SplitAbsolute(to);
    if (given.empty()) {
      Report(error, FileError::AccessDenied);
      return false;
    }
    target_leaf = given.back();
    target_path = Child(target.parent, target_leaf);
    if (target_path == source.path) return true;
    if (!Succeeded(rename(source.path.c_str(), target_path.c_str()), error)) return false;
  } else {
    if (!target.parent_exists) {
      Report(error, FileError::PathNotFound);
      return false;
    }
    if (!Succeeded(RenameNoReplace(source.path, target_path), error)) return false;
  }
  files::NoteRemoved(source.parent, source.leaf);
  files::NoteTreeGone(source.path);
  files::NoteAdded(target.parent, target_leaf);
  return true;
}

bool CreateDirectory(std::string_view name, FileError* error) {
  Report(error, FileError::None);
  if (!files::IsUsableName(name)) {
    Report(error, FileError::InvalidName);
    return false;
  }
  const files::ResolvedPath resolved = files::Resolve(name);
  if (resolved.exists) {
    Report(error, FileError::AlreadyExists);
    return false;
  }
  if (!resolved.parent_exists) {
    Report(error, FileError::PathNotFound);
    return false;
  }
  if (!Succeeded(mkdir(resolved.path.c_str(), 0777), error)) return false;
  files::NoteAdded(resolved.parent, resolved.leaf);
  return true;
}

bool RemoveDirectory(std::string_view name, FileError* error) {
  const auto resolved = ResolveExisting(name, error);
  if (!resolved || !Succeeded(rmdir(resolved->path.c_str()), error)) return false;
  files::NoteRemoved(resolved->parent, resolved->leaf);
  files::NoteTreeGone(resolved->path);
  return true;
}

std::string GetCurrentDirectory() {
  std::string directory(256, '\0');
  while (getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return {};
    directory.resize(directory.size() * 2);
  }
  directory.resize(directory.find('\0'));
  return directory;
}

bool SetCurrentDirectory(std::string_view name, FileError* error) {
  const auto resolved = ResolveExisting(name, error);
  return resolved && Succeeded(chdir(resolved->path.c_str()), error);
}

// ---- find ----

std::unique_ptr<FileFind> FileFind::First(std::string_view pattern, FindData& data, FileError* error) {
  Report(error, FileError::None);
  const size_t separator = pattern.find_last_of("/\\");
  std::string_view directory_name = ".";
  std::string_view leaf = pattern;
  if (separator != std::string_view::npos) {
    directory_name = separator == 0 ? std::string_view("/") : pattern.substr(0, separator);
    leaf = pattern.substr(separator + 1);
  }
  if (leaf.empty() || !files::IsUsableName(pattern)) {
    Report(error, FileError::InvalidName);
    return nullptr;
  }
  const files::ResolvedPath directory = files::Resolve(directory_name);
  DIR* stream = directory.exists ? opendir(directory.path.c_str()) : nullptr;
  if (stream == nullptr) {
    Report(error, FileError::PathNotFound);
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> matches;  // folded name, name
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !files::MatchWildcard(leaf, name)) continue;
    matches.emplace_back(files::FoldCase(name), std::string(name));
  }
  closedir(stream);
  std::sort(matches.begin(), matches.end());

  std::unique_ptr<FileFind> find(new FileFind);
  find->directory_ = directory.path;
  find->names_.reserve(matches.size());
  for (auto& match : matches) find->names_.push_back(std::move(match.second));
  if (!find->Next(data)) {
    Report(error, FileError::NotFound);
    return nullptr;
  }
  return find;
}

bool FileFind::Next(FindData& data) {
  while (next_ < names_.size()) {
    const std::string& name = names_[next_++];
    const std::string path = Child(directory_, name);
    EntryStatus status;
    // A link that leads nowhere is still found, as itself.
    if (!QueryStatus(AT_FDCWD, path.c_str(), 0, status) &&
        !QueryStatus(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, status)) {
      continue;
    }
    data.name = name;
    data.attributes = AttributesOf(status.mode);
    data.size = S_ISDIR(status.mode) ? 0 : status.size;
    data.times = status.times;
    return true;
  }
  return false;
}

}  // namespace platform
