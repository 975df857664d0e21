/*
 * Carries out file operations through a platform file handle, converting names on the way in and
 * failures to 0, 1 or null on the way out. Open turns a narrow name into UTF-8 and hands it to
 * OpenNativePath, which obtains the handle before it records the paths and the open flags; reads,
 * writes and seeks then depend on that handle, and reads and writes on the flags too. Closing
 * drops handle and flags but leaves the paths, which OpenRelative still uses. Open holds the
 * object's lock while OpenNativePath takes it again, so the lock must be re-entrant.
 */
#include "base/raw_file.h"

#include <utility>
#include <vector>

#include "base/file_path.h"
#include "base/utf8.h"
#include "platform/file.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Any first byte counts, not just a letter: "1:x" is refused like "C:x". The size test keeps a
// one-byte name from being read past its end.
bool HasDriveLetter(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }

// The name made absolute against the current directory, "." and ".." taken
// out, "/" between the parts; the disk is not consulted. UTF-8 has no
// separator byte inside a character, so splitting it byte-wise is safe.
std::string AbsolutePath(std::string_view name) {
  std::string current;
  if (name.empty() || !IsSeparator(name[0])) current = platform::GetCurrentDirectory();
  // The parts are views into current and name, so neither string may change before the parts are
  // joined below. With current directory "/home/u", the name "..\a//b" drops "u", skips the empty
  // part and gives "/home/a/b".
  std::vector<std::string_view> parts;
  auto add = [&parts](std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = start;
      while (end < text.size() && !IsSeparator(text[end])) ++end;
      const std::string_view part = text.substr(start, end - start);
      if (part == "..") {
        // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  add(current);
  add(name);
  std::string path;
  for (std::string_view part : parts) {
    path.push_back('/');
    path.append(part);
  }
  return path.empty() ? "/" : path;
}

// The create bit adds no access of its own; it only selects the disposition in OpenNativePath.
uint32_t AccessFor(uint32_t flags) {
  uint32_t access = 0;
  if ((flags & TNL_FILE_READ) != 0) access |= platform::kFileAccessRead;
  if ((flags & TNL_FILE_WRITE) != 0) access |= platform::kFileAccessWrite;
  return access;
}

bool IsOrigin(int32_t origin) { return origin >= TNL_SEEK_BEGIN && origin <= TNL_SEEK_END; }

}  // namespace

ERawFile::ERawFile() = default;

ERawFile::~ERawFile() { Close(); }

// Takes no lock itself; its callers already hold it. Clearing the flags together with the handle
// keeps them 0 after a failed open.
void ERawFile::CloseHandle() {
  m_handle.reset();
  m_open_flags = 0;
}

void ERawFile::SetPath(std::string native_path, std::string_view lexical_path) {
  m_native_path = std::move(native_path);
  m_path = base::Utf8ToAnsi(lexical_path).c_str();
  // Points into m_path's text, so it must be taken again whenever m_path is assigned.
  m_file_name = m_path.GetFileName();
}

int32_t ERawFile::Open(const char* path, uint32_t flags) {
  TNLFileLock lock(*this);
  CloseHandle();
  // The empty test comes before path[1] is read, so that read reaches the terminator at most. A
  // double-byte first character cannot pass for a drive, since second bytes in code page 932 start
  // at 0x40 and ':' is 0x3A.
  if (path == nullptr || path[0] == 0 || path[1] == ':') return 1;
  return OpenNativePath(base::AnsiToUtf8(path), flags);
}

int32_t ERawFile::OpenNativePath(std::string_view utf8_path, uint32_t flags) {
  TNLFileLock lock(*this);
  CloseHandle();
  if (utf8_path.empty() || HasDriveLetter(utf8_path)) return 1;
  const auto disposition = (flags & TNL_FILE_CREATE) != 0 ? platform::FileDisposition::CreateAlways
                                                          : platform::FileDisposition::OpenExisting;
  std::unique_ptr<platform::File> handle = platform::File::Open(utf8_path, AccessFor(flags), disposition);
  if (handle == nullptr) return 1;
  // Runs only once the handle exists, so a failed open leaves the previous paths in place although
  // the previous file is closed.
  SetPath(handle->GetPath(), AbsolutePath(utf8_path));
  m_handle = std::move(handle);
  m_open_flags = flags;
  return 0;
}

int32_t ERawFile::AttachDuplicate(const platform::File* handle, uint32_t flags) {
  TNLFileLock lock(*this);
  CloseHandle();
  // Cleared before the checks, so the old path is gone even when attaching fails.
  SetPath({}, {});
  if (handle == nullptr) return 1;
  // A second handle never has more access than the first.
  if ((AccessFor(flags) & ~handle->GetAccess()) != 0) return 1;
  m_handle = handle->Duplicate();
  if (m_handle == nullptr) return 1;
  m_open_flags = flags;
  return 0;
}

void ERawFile::Close() {
  TNLFileLock lock(*this);
  CloseHandle();
}

int32_t ERawFile::GetFileTime(SYSTEMTIME* creation, SYSTEMTIME* last_access, SYSTEMTIME* last_write) {
  TNLFileLock lock(*this);
  if (m_handle == nullptr) return 1;
  const std::optional<platform::FileTimes> times = m_handle->GetTimes();
  if (!times) return 1;
  const std::pair<SYSTEMTIME*, uint64_t> wanted[] = {
      {creation, times->creation}, {last_access, times->last_access}, {last_write, times->last_write}};
  for (const auto& [out, file_time] : wanted) {
    // Conversion stops at the first failure, with the arguments before it already filled in.
    if (out != nullptr && !base::FileTimeToLocalSystemTime(file_time, *out)) return 1;
  }
  return 0;
}

int32_t ERawFile::SetFileTime(const SYSTEMTIME* creation, const SYSTEMTIME* last_access, const SYSTEMTIME* last_write) {
  TNLFileLock lock(*this);
  if (m_handle == nullptr) return 1;
  uint64_t file_times[3] = {};
  const SYSTEMTIME* given[3] = {creation, last_access, last_write};
  for (int i = 0; i < 3; ++i) {
    // All given times are converted before any is set, so one invalid date leaves the file's times
    // untouched.
    if (given[i] != nullptr && !base::LocalSystemTimeToFileTime(*given[i], file_times[i])) return 1;
  }
  auto pick = [&](int i) { return given[i] != nullptr ? &file_times[i] : nullptr; };
  return m_handle->SetTimes(pick(0), pick(1), pick(2)) ? 0 : 1;
}

TNLFileObject* ERawFile::Duplicate() {
  TNLFileLock lock(*this);
  if (m_handle == nullptr) return nullptr;
  auto* copy = new ERawFile;
  if (copy == nullptr) return nullptr;
  copy->m_native_path = m_native_path;
  copy->m_path = m_path;
  // Taken from the copy's own m_path; this object's pointer would dangle once its path changed or
  // it was destroyed.
  copy->m_file_name = copy->m_path.GetFileName();
  copy->m_open_flags = m_open_flags;
  // Opened again by name, the copy reads from its own position 0.
  if ((m_open_flags & TNL_FILE_READ) != 0 && !m_native_path.empty()) {
    // OpenExisting is used even if the flags hold TNL_FILE_CREATE, since creating again would
    // truncate the file being copied.
    copy->m_handle =
        platform::File::Open(m_native_path, AccessFor(m_open_flags), platform::FileDisposition::OpenExisting);
  }
  // Reached for files without read access or a path, and when reopening by name fails.
  if (copy->m_handle == nullptr) copy->m_handle = m_handle->Duplicate();
  if (copy->m_handle == nullptr) {
    delete copy;
    return nullptr;
  }
  return copy;
}

uint32_t ERawFile::Read(void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  // A closed file or one opened without TNL_FILE_READ gives 0, the same value as a read that got
  // no bytes.
  if (m_handle == nullptr || (m_open_flags & TNL_FILE_READ) == 0) return 0;
  return static_cast<uint32_t>(m_handle->Read(buffer, count));
}

uint32_t ERawFile::Write(const void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  if (m_handle == nullptr || (m_open_flags & TNL_FILE_WRITE) == 0) return 0;
  return static_cast<uint32_t>(m_handle->Write(buffer, count));
}

uint64_t ERawFile::GetLargeLength() {
  TNLFileLock lock(*this);
  if (m_handle == nullptr) return 0;
  return m_handle->GetLength().value_or(0);
}

uint64_t ERawFile::SeekLarge(int64_t distance, int32_t origin) {
  TNLFileLock lock(*this);
  // The origin is checked first because the cast below would accept any number.
  if (m_handle == nullptr || !IsOrigin(origin)) return 0;
  return m_handle->Seek(distance, static_cast<platform::SeekOrigin>(origin)).value_or(0);
}

uint64_t ERawFile::GetLargePosition() {
  TNLFileLock lock(*this);
  if (m_handle == nullptr) return 0;
  return m_handle->GetPosition().value_or(0);
}

// A length of 0x100000005 comes back as 5; GetLargeLength gives the whole value.
uint32_t ERawFile::GetLength() { return static_cast<uint32_t>(GetLargeLength()); }

uint32_t ERawFile::Seek(int32_t distance, int32_t origin) { return static_cast<uint32_t>(SeekLarge(distance, origin)); }

uint32_t ERawFile::GetPosition() { return static_cast<uint32_t>(GetLargePosition()); }

int32_t ERawFile::SetEndOfFile() {
  TNLFileLock lock(*this);
  if (m_handle == nullptr || (m_open_flags & TNL_FILE_WRITE) == 0) return 1;
  return m_handle->SetEndOfFile() ? 0 : 1;
}

TNLFileObject* ERawFile::OpenRelative(const char16_t* name, uint32_t flags) {
  EWideString folder;
  {
    // The lock covers only the reading of m_native_path and is released before the other file is
    // opened.
    TNLFileLock lock(*this);
    const size_t end = m_native_path.find_last_of('/');
    if (end != std::string::npos) {
      // The final "/" is kept: "/data/a.pxf" gives the folder "/data/".
      const std::u16string wide = base::Utf8ToUtf16(std::string_view(m_native_path).substr(0, end + 1));
      folder = EWideString(wide.c_str(), static_cast<int32_t>(wide.size()));
    }
  }
  EWideString combined;
  tnlCombineFilePath(folder, combined, name);
  auto* file = new ERawFile;
  if (file == nullptr) return nullptr;
  const std::string path = base::Utf16ToUtf8(std::u16string_view(combined.GetText(), combined.GetLength()));
  if (file->OpenNativePath(path, flags) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

ERawFile* CastToERawFile(TNLObject* object) noexcept { return tnlTypedCast<ERawFile>(object, "ERawFile"); }
