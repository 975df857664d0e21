#pragma once
// ERawFile: a file on disk. Names are narrow text in the system's code page
// (code page 932) with "\" or "/" between folders; they become UTF-8 only at
// the platform call, so the second byte of a double-byte character (0x5C in
// many kanji) is never taken for a separator. Letter case does not matter
// (the platform resolves names as Windows-authored data expects).
//
// A name with a drive letter ("A:\...", "C:x") names nothing here: there
// are no drives, so such a name fails to open, as a missing drive does.
//
// The open file's full path is kept: the name made absolute against the
// current directory, with "." and ".." taken out and "/" between the parts,
// without looking at the disk (the way the system's full-path call works).
// Duplicate reopens the file by that path, so the copy has a position of its
// own; a file attached to a handle has no path, and its copy shares the
// handle's position.
//
// The sharing bits of the open flags are kept but have no effect: any
// number of handles may have a file open at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/estring.h"
#include "base/file_object.h"
#include "base/system_time.h"

namespace platform {
class File;
}

class ERawFile : public TNLFileObject {
  TNL_DECLARE_CLASS("ERawFile", TNLFileObject)

 public:
  ERawFile();
  ~ERawFile() override;

  // Opens path (code page 932) with the open flags: bit 0 creates the file
  // anew (truncating one that exists), else it must exist; bit 1 reads,
  // bit 2 writes. Closes what was open first. 0 on success; 1 for a null or
  // empty path, a drive letter, or when the file cannot be opened (the
  // flags are then 0).
  int32_t Open(const char* path, uint32_t flags);
  // As Open with a UTF-8 path, which reaches the platform unconverted: for
  // names that come from the platform itself (the environment, the paths of
  // files already open).
  int32_t OpenNativePath(std::string_view utf8_path, uint32_t flags);
  // Closes what was open and attaches a second handle on an open file, with
  // the access the flags ask for (which the handle must have). The path is
  // empty. 0 on success, 1 (flags 0) on failure.
  int32_t AttachDuplicate(const platform::File* handle, uint32_t flags);
  // Closes the handle; the path stays.
  void Close();

  // Each non-null argument receives that time of the open file in local
  // time. The creation time is the birth time where the file system keeps
  // one, else the last write. 1 when no file is open or the times cannot be
  // had, else 0.
  int32_t GetFileTime(SYSTEMTIME* creation, SYSTEMTIME* last_access, SYSTEMTIME* last_write);
  // Sets each time given (local time); null ones stay. The creation time
  // cannot be set on this system and is checked but otherwise ignored. 1
  // when no file is open, a time is not a valid date, or setting fails.
  int32_t SetFileTime(const SYSTEMTIME* creation, const SYSTEMTIME* last_access, const SYSTEMTIME* last_write);

  TNLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  // The 32-bit forms give the low 32 bits, and 0 on failure, so 0xFFFFFFFF
  // is an ordinary length or position.
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  int32_t SetEndOfFile() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override;
  // Opens name resolved against this file's folder (tnlCombineFilePath),
  // owned by the caller; null on failure.
  TNLFileObject* OpenRelative(const char16_t* name, uint32_t flags) override;

  // The full path of the file last opened (code page 932), empty for an
  // attached handle.
  const EString& GetFilePath() const { return m_path; }
  // The file-name part of that path, never null.
  const char* GetFileName() const { return m_file_name != nullptr ? m_file_name : ""; }
  // The open file, null while closed (for mapping it, or attaching it
  // elsewhere).
  const platform::File* GetHandle() const { return m_handle.get(); }

 private:
  void CloseHandle();
  // Keeps the paths of an opened file: as the platform spells it, and as
  // named (made absolute), both UTF-8.
  void SetPath(std::string native_path, std::string_view lexical_path);

  std::unique_ptr<platform::File> m_handle;
  EString m_path;
  const char* m_file_name = nullptr;  // into m_path
  // The open file's absolute path as the platform spells it (UTF-8), empty
  // for an attached handle. Duplicate and OpenRelative work from it, so a
  // folder whose name code page 932 cannot spell works all the same.
  std::string m_native_path;
};

// The typed cast to ERawFile: null for null and for other classes.
ERawFile* CastToERawFile(TNLObject* object) noexcept;
