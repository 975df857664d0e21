#pragma once
// KAVROArchive: a tree of directories and files packed into one record file
// (file identifier 0x02000400). One entry is open at a time; while it is, the
// archive is a file whose content is that entry's plain data.
//
// Stored layout, every integer little-endian:
//
//   root record body:   "DirEntry" record (the root directory), then one
//                       "filedata" record per entry, in the order written
//   directory filedata: its own "DirEntry" record, then its entries'
//                       "filedata" records
//   file filedata:      raw entries: the plain bytes; encoded entries: the
//                       coded stream, then 4 check bytes
//
//   "DirEntry" body
//     u32 entry count, then per entry:
//       u64 plain length (0 for a directory)
//       u32 attribute (0x10 directory, 0 file)
//       u32 encoding (0 raw, 0x80000010 dictionary code, 0x40000000
//           cipher, 0xC0000010 dictionary code then cipher)
//       u64 offset of the entry's "filedata" record header, relative to the
//           start of the body of the record holding this "DirEntry"
//       u64 extra value, u32 n, n bytes of extra block
//       u32 m, m bytes of name with its terminating zero
//     entries sorted by name without ASCII case (EString::CompareNoCase)
//
// Check bytes: c[0..3] start at zero and plain byte k is combined into
// c[k mod 4] by exclusive or. A wrong pass phrase shows only there.
//
// Whatever the stored bytes say, reading stays inside them: every count and
// length of a "DirEntry" is bounded by its record, an offset must leave room
// for a record header inside the holding body (0 marks an entry never
// written: an empty file, a missing directory), and a loaded entry's memory
// grows with the bytes really decoded, never with the length claimed.
//
// The archive takes no lock; one thread uses it at a time.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/estring.h"
#include "base/ptr_array.h"
#include "base/tcx_file.h"

class EMemoryFile;
class KAVRODecodeContext;
class KAVROEncodeContext;

enum : uint32_t {
  KAVRO_ATTRIBUTE_FILE = 0,
  KAVRO_ATTRIBUTE_DIRECTORY = 0x10,
};

enum : uint32_t {
  KAVRO_ENCODING_RAW = 0,
  KAVRO_ENCODING_KAVRO_CODE = 0x80000010,
  KAVRO_ENCODING_BSHF_CRYPT = 0x40000000,
  KAVRO_ENCODING_KAVRO_CRYPT = 0xC0000010,
};

class KAVROArchive : public TCXFile {
  TNL_DECLARE_CLASS("KAVROArchive", TCXFile)

 public:
  // One "DirEntry" entry in memory. The extra block and the name live on
  // the global heap and belong to the record.
  struct FileInfo {
    uint64_t length;
    uint32_t attribute;
    uint32_t encoding;
    uint64_t offset;
    uint64_t extra_value;
    uint32_t extra_length;
    uint8_t* extra_data;
    uint32_t name_length;  // with the terminating zero
    char* name;

    FileInfo();
    FileInfo(const FileInfo& other);
    FileInfo& operator=(const FileInfo& other);
    ~FileInfo() { Free(); }

    void Free();
    // Replace the block or the name with a copy; false when memory ran out
    // (the old one is kept).
    bool SetExtraData(const void* bytes, uint32_t n);
    bool SetName(const char* text);
  };

  // An entry name with its entry information record.
  class EFileName : public EString {
    TNL_DECLARE_CLASS("KAVROArchive::EFileName", EString)

   public:
    explicit EFileName(const char* name) : EString(name) {}
    FileInfo info;
  };

  // A directory listing: owned records kept sorted by name without case.
  using Listing = EObjArray<EFileName>;

  // The record of name, null when absent. Letter case is ignored for ASCII
  // letters only; the second byte of a double-byte character must match.
  static EFileName* FindListingEntry(const Listing& listing, const char* name);
  // A new record at its sorted place; null when the listing already holds
  // the name or memory ran out. extra_value may be null (0).
  static EFileName* AddListingEntry(Listing& listing, const char* name, uint32_t attribute, uint32_t encoding,
                                    const uint64_t* extra_value);
  // Copies every record of source into target, replacing records of the
  // same name. 0, or 1 when memory ran out.
  static int32_t MergeListing(Listing& target, const Listing& source);

  KAVROArchive();
  ~KAVROArchive() override;

  // Closes what was open. A file opened with TNL_FILE_CREATE and a listing
  // is created: header, then the root "DirEntry" from the listing. Otherwise
  // the archive is read. 0, or 1 when the header or the directory cannot be
  // written or read (the archive is then closed).
  int32_t Open(TNLFileObject* file, const Listing* listing);
  // Finishes the open entry, rewrites the "DirEntry" of every level being
  // written and closes the records. 0, or 1 when anything could not be
  // written.
  int32_t Close();

  // Enters the directory name of the current directory. Writing: begins its
  // "filedata" record and writes its "DirEntry" from listing (required).
  // Reading: loads its "DirEntry". 0, or 1 when it is missing or no
  // directory.
  int32_t DescendDirectory(const char* name, const Listing* listing);
  // Leaves the current directory (rewriting its "DirEntry" when written).
  // 0, or 1 at the root.
  int32_t AscendDirectory();
  // Reading: moves to a directory given by path from the root ("\" or "/"
  // between components, empty ones skipped), keeping the leading levels
  // that already match. 0, or 1 when a component is missing.
  int32_t MoveToDirectory(const char* path);

  // Opens the file name of the current directory. Reading with streaming
  // set decodes as the caller reads; without it the whole entry is decoded
  // and checked at once. 0, 1 on failure, or what OnLoadProgress returned.
  int32_t OpenEntry(const char* name, const char* pass_phrase, int32_t streaming);
  // Reading: OpenEntry after MoveToDirectory to the path's directory.
  int32_t OpenFile(const char* path, const char* pass_phrase, int32_t streaming);
  // Finishes the open entry. 1 when a streamed entry read to its end does
  // not match its check bytes or stopped short, or when a written entry
  // could not be completed; else 0. A streamed entry closed before its end
  // is not checked.
  int32_t CloseFile();

  // Called after each piece of an entry loaded into memory; a non-zero
  // result aborts the load and becomes OpenEntry's result.
  virtual int32_t OnLoadProgress(uint64_t done, uint64_t total);

  TNLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override;
  // A record file reading the stored bytes of the entry name of the current
  // directory; null when absent, not written, or the archive is written.
  TNLFileObject* OpenRelative(const char16_t* name, uint32_t flags) override;

  // The current directory's listing; null when closed.
  const Listing* GetCurrentListing() const;
  // The open entry's record; null when none is open.
  const FileInfo* GetOpenEntry() const { return m_entry; }
  bool IsCreating() const { return m_creating; }

 protected:
  // Writes the current level's listing as a "DirEntry" record at the
  // position. 0, or 1 when it could not be written.
  int32_t WriteDirEntry();
  // Reads the next record as a "DirEntry" into a new level named name.
  // 0, or 1 when it is no valid "DirEntry".
  int32_t ReadDirEntry(const char* name);

 private:
  struct DirectoryLevel;
  class StageDecoder;
  class StageEncoder;

  enum class EntryKind : uint8_t { None, Empty, Raw, Streamed, Loaded, Encoding };

  void PushLevel(DirectoryLevel* level);
  void DropLevel();
  uint32_t LevelCount() const;
  // Rewrites the level's "DirEntry" at the start of its record when it is
  // being written, then ascends the record and drops the level.
  int32_t LeaveLevel();
  int32_t OpenEntryForWriting(FileInfo& info, const char* pass_phrase);
  int32_t OpenEntryForReading(FileInfo& info, const char* pass_phrase, int32_t streaming);
  // Makes the decode stages for the encoding over the entry's record.
  bool MakeDecoders(uint32_t encoding, const char* pass_phrase);
  KAVRODecodeContext* FirstDecoder() const;
  int32_t LoadEntry(uint64_t stored_length);
  // The stored check bytes at the record's end, as many as it holds.
  void ReadStoredCheckBytes(uint8_t stored[4]);
  void CombineCheckBytes(const uint8_t* bytes, uint32_t count);
  StageEncoder* ProvideEncoder(std::unique_ptr<StageEncoder>& encoder);
  void DropStages();
  // The open entry's record, when it has one, is left.
  void LeaveEntryRecord();
  // Checks an entry's offset against the current record: false for 0 and
  // for offsets without room for a record header.
  bool OffsetInside(const FileInfo& info);

  DirectoryLevel* m_levels = nullptr;  // innermost first
  bool m_creating = false;
  int32_t m_close_error = 0;

  FileInfo* m_entry = nullptr;  // in the current level's listing
  EntryKind m_entry_kind = EntryKind::None;
  bool m_entry_failed = false;
  uint64_t m_plain_length = 0;

  // The coding contexts are kept from entry to entry (their tables are
  // large) and prepared afresh for each; an encoder whose output failed is
  // made anew. The stage pointers name those the open entry uses.
  std::unique_ptr<StageDecoder> m_dictionary_decoder;
  std::unique_ptr<StageDecoder> m_cipher_decoder;
  KAVRODecodeContext* m_decode_dictionary = nullptr;
  KAVRODecodeContext* m_decode_cipher = nullptr;
  std::unique_ptr<EMemoryFile> m_loaded;
  std::unique_ptr<StageEncoder> m_dictionary_encoder;
  std::unique_ptr<StageEncoder> m_cipher_encoder;
  KAVROEncodeContext* m_encode_dictionary = nullptr;
  KAVROEncodeContext* m_encode_cipher = nullptr;

  uint64_t m_transferred = 0;
  uint8_t m_check[4] = {};
  uint32_t m_check_index = 0;
};

namespace base {

// The encoding code of a name ("raw", "kavro_code", "bshf_crypt",
// "kavro_crypt", letter case ignored); anything else, null included, is
// raw.
uint32_t GetKAVROEncodingCode(const char* name);
// The name of a code, null for an unknown one.
const char* GetKAVROEncodingName(uint32_t code);

// True when a and b name the same entry: ASCII letters match without case,
// the second byte of a double-byte character must match exactly.
bool IsSameArchiveName(const char* a, const char* b);
// The components of a path, split at "\" and "/" outside double-byte
// characters; empty components are kept.
std::vector<std::string_view> SplitArchivePath(const char* path);

// True when an entry name can become one component of a disk path: not
// empty, not "." or "..", and without "\", "/" or ":" (bytes inside
// double-byte characters are not separators). Every extractor asks this of
// each component before it touches the disk.
bool IsSafeArchiveName(const char* name);
// True when every component of path ("\" or "/" between) is safe; an
// absolute path, a drive and an empty component are not.
bool IsSafeArchivePath(const char* path);

}  // namespace base
