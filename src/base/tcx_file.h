#pragma once
// TCXFile: the record-file container. It lies over another file object (the
// underlying file), gives it a 64-byte file header and divides the rest into
// nested records, each named by 8 identifier bytes and sized by a 64-bit
// length. While a record is open the container is itself a file whose
// content is the body of the innermost open record: reads, writes, seeks,
// lengths and positions are relative to that body and bounded by it.
//
// Stored layout, every integer little-endian:
//
//   file header (64 bytes)
//     0   8  magic: "Velka" 1A 00 00
//     8   4  u32 file identifier
//    12   4  u32 reserved, 0 (a reader rejects anything else)
//    16  48  description: at most 41 bytes of narrow text, zero-filled
//    48  16  overlapping the description's end: the root record's header,
//            rewritten when a written file is closed (8 zero bytes, then the
//            u64 length of everything after the file header)
//
//   record header (16 bytes), followed by the body
//     0   8  identifier, compared as 8 raw bytes ("Header  ", "ImageFrm")
//     8   8  u64 body length; all ones means "to the end of the enclosing body"
//
// The root record is the whole file after the file header; a reader takes
// its length from the size of the underlying file, never from bytes 48-63.
//
// Invariant while reading: the body of every open record lies inside the
// body of its parent. A child whose stored length reaches past the parent is
// cut at the parent's end, so no read, seek or sibling skip ever leaves the
// parent, whatever the lengths in the file say.
//
// While writing, a record's length is the furthest position reached inside
// it; AscendRecord writes it back into the record's header. A failed header
// patch leaves a sticky error that Close and GetWriteError report.
//
// The container takes no lock; one thread uses it at a time.

#include <cstdint>
#include <memory>

#include "base/file_object.h"

// File identifiers the system uses. The reader checks none of them; every
// user checks the one it needs.
enum : uint32_t {
  TCX_FILE_ID_KAVRO_ARCHIVE = 0x02000400,
  TCX_FILE_ID_RASTERIZED_IMAGE = 0x03000100,
  TCX_FILE_ID_QVG3D_SURFACE = 0x03001100,
  TCX_FILE_ID_QVG3D_MODEL = 0x03001200,
  TCX_FILE_ID_UNDEFINED = 0xFFFFFFFF,
};

enum : uint32_t {
  TCX_FILE_HEADER_SIZE = 64,
  TCX_RECORD_HEADER_SIZE = 16,
  TCX_DESCRIPTION_LIMIT = 41,  // bytes of description the header builder keeps
};

// The body length that stands for "to the end of the enclosing body".
inline constexpr uint64_t TCX_LENGTH_TO_END = ~uint64_t{0};

// In-memory copies of the stored headers; they are read and written field by
// field, never as raw structs.
struct TCX_FILE_HEADER {
  uint8_t magic[8];
  uint32_t file_id;
  uint32_t reserved;
  uint8_t description[48];
};

struct TCX_RECORD_HEADER {
  uint8_t id[8];
  uint64_t length;
};

class TCXFile : public TNLFileObject {
  TNL_DECLARE_CLASS("TCXFile", TNLFileObject)

 public:
  // One open record; the stack is linked innermost first.
  struct RecordInfo {
    RecordInfo* next;
    uint32_t writing;     // 1 when opened for writing
    uint64_t body_start;  // absolute position of the body in the underlying file
    TCX_RECORD_HEADER header;
  };

  TCXFile() = default;
  ~TCXFile() override;

  // Fills a file header: the magic, the identifier, reserved 0, and at most
  // 41 bytes of the description (narrow text, passed through unchanged), the
  // rest of the field zero. A null description takes the identifier's own.
  static void SetFileHeader(TCX_FILE_HEADER* header, uint32_t file_id, const char* description);
  // The class-wide magic that SetFileHeader writes and Open checks.
  static void GetFileMagic(uint8_t magic[8]);
  static void SetFileMagic(const uint8_t magic[8]);

  // Attaches the file (not owned) and opens the root record. With a header
  // and a file opened with TNL_FILE_CREATE, writes the header at the file's
  // position; otherwise reads and checks one there. 0 on success, 1 on
  // failure, after which the file stays attached with no record open.
  int32_t Open(TNLFileObject* file, const TCX_FILE_HEADER* header);
  // Ascends every open record (patching their headers when writing), then
  // forgets the underlying file; the file given to Open stays the caller's.
  // Returns the sticky write error: 0, or 1 when a header patch failed.
  int32_t Close();

  // Writing: begins a record with the identifier (8 bytes, required).
  // Reading: enters the next record of the current one whose identifier is
  // the given 8 bytes, skipping others; a null identifier takes the next
  // record whatever its identifier. 0 on success, 1 when no such record
  // follows inside the current one.
  virtual int32_t DescendRecord(const char* id);
  // Leaves the innermost record (patching its header when writing) and
  // stands at its end inside the parent. Always 0.
  virtual int32_t AscendRecord();

  TNLFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;
  int32_t SetEndOfFile() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t distance, int32_t origin) override;
  uint64_t GetLargePosition() override;

  // The underlying file, for coders that read or write it directly inside
  // the current record; null when closed.
  TNLFileObject* GetFile() const { return m_file; }
  const TCX_FILE_HEADER& GetFileHeader() const { return m_file_header; }
  // The innermost open record's header (its length as bounded on entry, or
  // as written so far); null when no record is open.
  const TCX_RECORD_HEADER* GetRecordHeader() const { return m_records != nullptr ? &m_records->header : nullptr; }
  // 1 when a record header could not be patched since the last Open.
  int32_t GetWriteError() const { return m_write_error; }

 private:
  bool Writing() const { return (m_open_flags & TNL_FILE_CREATE) != 0; }
  bool PushRecord(uint32_t writing, uint64_t body_start, const TCX_RECORD_HEADER& header);
  void PopRecord();
  void FreeRecords();
  // The underlying position relative to the record's body; false when the
  // underlying file stands before the body.
  bool RelativePosition(const RecordInfo& record, uint64_t* position) const;
  // A record being written grows to the furthest position reached.
  void TrackWrittenLength(RecordInfo& record);
  uint64_t SeekUnderlying(uint64_t absolute);
  // Bytes of the innermost record's body left from the position.
  uint32_t BoundCount(uint32_t count);

  TNLFileObject* m_file = nullptr;                // the bytes; not owned unless m_owned_file
  std::unique_ptr<TNLFileObject> m_owned_file;    // set in duplicates only
  RecordInfo* m_records = nullptr;                // innermost first
  TCX_FILE_HEADER m_file_header{};
  int32_t m_write_error = 0;
};
