/*
 * Keeps a stack of open records over an underlying file and turns that file's absolute position
 * into one relative to the innermost body. Open pushes the root record, DescendRecord pushes a
 * child and AscendRecord pops it; reads, writes and seeks then work on the top of the stack. No
 * position is stored here: each operation asks the underlying file, so bytes a coder moves through
 * GetFile are noticed too. Lengths of written records are known only on leaving them, so records
 * must be ascended innermost first, which Close does for those still open.
 */
#include "base/tcx_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "platform/trace.h"

namespace {

// Shared by all containers in the process and changed without a lock: after SetFileMagic, Open
// rejects files that carry the former magic.
uint8_t g_file_magic[8] = {'V', 'e', 'l', 'k', 'a', 0x1A, 0x00, 0x00};

struct DefaultDescription {
  uint32_t file_id;
  const char* text;
};

constexpr DefaultDescription kDefaultDescriptions[] = {
    {TCX_FILE_ID_KAVRO_ARCHIVE, "KAVRO-Archive file"},
    {TCX_FILE_ID_RASTERIZED_IMAGE, "Velka Rasterized Image format"},
    {TCX_FILE_ID_QVG3D_SURFACE, "QVG-3D surface attribute file"},
    {TCX_FILE_ID_QVG3D_MODEL, "QVG-3D model object file"},
};
// Also serves TCX_FILE_ID_UNDEFINED, which has no entry in the table.
constexpr const char* kUndefinedDescription = "undefined TCX file";

// Positions handed to the underlying file's 64-bit seek stay within its
// signed range.
constexpr uint64_t kPositionLimit = static_cast<uint64_t>(INT64_MAX);

// Debug texts of the container go to the library's trace hook.
void DebugTrace(const char* text) { platform::Trace(text); }

using base::LoadUint32LE;
using base::LoadUint64LE;
using base::StoreUint32LE;
using base::StoreUint64LE;

// The fields fill the buffer exactly: 16 + 48 = 64. The array reference lets the compiler reject a
// buffer of another size.
void EncodeFileHeader(const TCX_FILE_HEADER& header, uint8_t (&bytes)[TCX_FILE_HEADER_SIZE]) {
  std::memcpy(bytes, header.magic, 8);
  StoreUint32LE(bytes + 8, header.file_id);
  StoreUint32LE(bytes + 12, header.reserved);
  std::memcpy(bytes + 16, header.description, 48);
}

void DecodeFileHeader(const uint8_t (&bytes)[TCX_FILE_HEADER_SIZE], TCX_FILE_HEADER* header) {
  std::memcpy(header->magic, bytes, 8);
  header->file_id = LoadUint32LE(bytes + 8);
  header->reserved = LoadUint32LE(bytes + 12);
  std::memcpy(header->description, bytes + 16, 48);
}

void EncodeRecordHeader(const TCX_RECORD_HEADER& header, uint8_t (&bytes)[TCX_RECORD_HEADER_SIZE]) {
  std::memcpy(bytes, header.id, 8);
  StoreUint64LE(bytes + 8, header.length);
}

void DecodeRecordHeader(const uint8_t (&bytes)[TCX_RECORD_HEADER_SIZE], TCX_RECORD_HEADER* header) {
  std::memcpy(header->id, bytes, 8);
  header->length = LoadUint64LE(bytes + 8);
}

}  // namespace

// ---------------------------------------------------------------------------
// File header and magic
// ---------------------------------------------------------------------------

void TCXFile::SetFileHeader(TCX_FILE_HEADER* header, uint32_t file_id, const char* description) {
  if (header == nullptr) return;
  std::memcpy(header->magic, g_file_magic, 8);
  header->file_id = file_id;
  header->reserved = 0;
  if (description == nullptr) {
    description = kUndefinedDescription;
    for (const auto& entry : kDefaultDescriptions) {
      if (entry.file_id == file_id) description = entry.text;
    }
  }
  // Clearing the whole field first leaves at least 7 zero bytes after the text, since 48 - 41 = 7.
  std::memset(header->description, 0, sizeof header->description);
  size_t length = 0;
  while (length < TCX_DESCRIPTION_LIMIT && description[length] != '\0') ++length;
  std::memcpy(header->description, description, length);
}

void TCXFile::GetFileMagic(uint8_t magic[8]) { std::memcpy(magic, g_file_magic, 8); }

void TCXFile::SetFileMagic(const uint8_t magic[8]) { std::memcpy(g_file_magic, magic, 8); }

// ---------------------------------------------------------------------------
// Record stack
// ---------------------------------------------------------------------------

bool TCXFile::PushRecord(uint32_t writing, uint64_t body_start, const TCX_RECORD_HEADER& header) {
  // On failure the stack is unchanged, so the caller can just report the error.
  void* memory = tnlHeapAllocate(nullptr, sizeof(RecordInfo), 0);
  if (memory == nullptr) return false;
  m_records = new (memory) RecordInfo{m_records, writing, body_start, header};
  return true;
}

void TCXFile::PopRecord() {
  RecordInfo* record = m_records;
  if (record == nullptr) return;
  m_records = record->next;
  // RecordInfo holds only plain data, so its memory is freed without a destructor call.
  tnlHeapFree(nullptr, record, 0);
}

// Drops records without patching their headers. Close has already ascended them when a file is
// attached, so this finds work only when m_file is null, as in a copy that Duplicate gave up.
void TCXFile::FreeRecords() {
  while (m_records != nullptr) PopRecord();
}

bool TCXFile::RelativePosition(const RecordInfo& record, uint64_t* position) const {
  uint64_t absolute = m_file->GetLargePosition();
  if (absolute < record.body_start) {
    *position = 0;
    // The position is set to 0 here as well, because callers such as GetLargePosition use it
    // without checking the result.
    return false;
  }
  *position = absolute - record.body_start;
  return true;
}

// With a length of 100, a position of 40 after a seek back changes nothing, while 130 makes the
// length 130. It has to run before the position moves away, or bytes written directly to the
// underlying file would go uncounted.
void TCXFile::TrackWrittenLength(RecordInfo& record) {
  uint64_t position;
  if (record.writing != 0 && RelativePosition(record, &position) && position > record.header.length) {
    record.header.length = position;
  }
}

// The clamp keeps the cast from turning a huge position into a negative distance. The result is
// where the underlying file says it stands, which may differ from the request.
uint64_t TCXFile::SeekUnderlying(uint64_t absolute) {
  return m_file->SeekLarge(static_cast<int64_t>(std::min(absolute, kPositionLimit)), TNL_SEEK_BEGIN);
}

// Needs an open record; callers check that first. With length 100 and position 90, a request for
// 16 gives 10. The minimum is taken in 64 bits and never exceeds count, so the cast loses nothing.
uint32_t TCXFile::BoundCount(uint32_t count) {
  RecordInfo& record = *m_records;
  TrackWrittenLength(record);
  uint64_t position;
  if (!RelativePosition(record, &position) || position >= record.header.length) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(count, record.header.length - position));
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

TCXFile::~TCXFile() { Close(); }

int32_t TCXFile::Open(TNLFileObject* file, const TCX_FILE_HEADER* header) {
  Close();
  // Clears the error of the file just closed; a caller who wants that result must call Close
  // itself before reopening.
  m_write_error = 0;
  if (file == nullptr) return 1;
  m_file = file;
  m_open_flags = file->GetOpenFlags();
  uint8_t bytes[TCX_FILE_HEADER_SIZE];
  TCX_RECORD_HEADER root{};  // identifier of 8 zero bytes

  if (Writing() && header != nullptr) {
    m_file_header = *header;
    EncodeFileHeader(m_file_header, bytes);
    if (m_file->Write(bytes, sizeof bytes) < sizeof bytes) {
      DebugTrace(base::AnsiLiteral(u8"ファイルヘッダの書き出しに失敗しました。\n"));
      return 1;
    }
    // The root starts with length 0 and grows as the file is written.
    return PushRecord(1, m_file->GetLargePosition(), root) ? 0 : 1;
  }

  // Without a header even a newly created file is read, so the flag goes and Writing() is false
  // for DescendRecord and Write.
  m_open_flags &= ~uint32_t{TNL_FILE_CREATE};
  if (m_file->Read(bytes, sizeof bytes) < sizeof bytes) {
    DebugTrace(base::AnsiLiteral(u8"ファイルヘッダの読み込みに失敗しました。\n"));
    return 1;
  }
  DecodeFileHeader(bytes, &m_file_header);
  if (m_file_header.reserved != 0 || std::memcmp(m_file_header.magic, g_file_magic, 8) != 0) {
    DebugTrace(base::AnsiLiteral(u8"不正なファイルヘッダです。\n"));
    return 1;
  }
  uint64_t body_start = m_file->GetLargePosition();
  uint64_t file_length = m_file->GetLargeLength();
  // A 1000-byte file with its header at 0 gives a root of 936 bytes. The comparison prevents an
  // unsigned wrap.
  root.length = file_length > body_start ? file_length - body_start : 0;
  return PushRecord(0, body_start, root) ? 0 : 1;
}

int32_t TCXFile::Close() {
  // The qualified call bypasses subclass overrides, so Close acts the same when called directly
  // and from the destructor. Each ascent ends at the child's end, from which the parent then takes
  // its own length.
  if (m_file != nullptr) {
    while (m_records != nullptr) TCXFile::AscendRecord();
  }
  FreeRecords();
  // Must follow the ascents, which still write through m_file.
  m_owned_file.reset();
  m_file = nullptr;
  m_open_flags = 0;
  // The error outlives the close, so GetWriteError can report it until the next Open.
  return m_write_error;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

int32_t TCXFile::DescendRecord(const char* id) {
  if (m_file == nullptr || m_records == nullptr) return 1;
  uint8_t bytes[TCX_RECORD_HEADER_SIZE];
  TCX_RECORD_HEADER header{};

  if (Writing()) {
    if (id == nullptr) return 1;
    std::memcpy(header.id, id, 8);
    EncodeRecordHeader(header, bytes);
    // The length goes out as 0 and holds the place until AscendRecord patches it.
    if (m_file->Write(bytes, sizeof bytes) < sizeof bytes) return 1;
    return PushRecord(1, m_file->GetLargePosition(), header) ? 0 : 1;
  }

  const RecordInfo& parent = *m_records;
  const uint64_t parent_end = parent.body_start + parent.header.length;
  for (;;) {
    // Read through this class's own bounded read, whatever a subclass makes
    // of Read: the header must lie inside the parent.
    if (TCXFile::Read(bytes, sizeof bytes) < sizeof bytes) return 1;
    DecodeRecordHeader(bytes, &header);
    uint64_t body_start = m_file->GetLargePosition();
    // Each pass consumes at least the 16 header bytes, so even a run of siblings with length 0
    // ends at the parent's end.
    uint64_t room = body_start <= parent_end ? parent_end - body_start : 0;
    if (id != nullptr && std::memcmp(header.id, id, 8) != 0) {
      // A sibling that reaches past the parent (all ones, an overflowing or
      // a backward length) leaves nothing after it to search.
      if (header.length > room) {
        SeekUnderlying(parent_end);
        return 1;
      }
      // The sum cannot overflow because the length is at most room. A header at 64 with length 100
      // has its body at 80, so the next header is read at 180.
      SeekUnderlying(body_start + header.length);
      continue;
    }
    // All ones, or any length reaching past the parent, ends at the
    // parent's end: the child's I/O never leaves the parent.
    header.length = std::min(header.length, room);
    return PushRecord(0, body_start, header) ? 0 : 1;
  }
}

int32_t TCXFile::AscendRecord() {
  if (m_records == nullptr) return 0;
  RecordInfo& record = *m_records;
  if (m_file != nullptr) {
    if (record.writing != 0) {
      // A last update before the header is encoded, so that direct writes to the underlying file
      // count.
      TrackWrittenLength(record);
      uint8_t bytes[TCX_RECORD_HEADER_SIZE];
      EncodeRecordHeader(record.header, bytes);
      // This may wrap for a body starting below 16, but the next statement tests for that before
      // seeking. The root of a file begun at 0 has its body at 64, so its header lands at 48.
      // Requiring the seek to arrive exactly there keeps a failed one from overwriting other
      // bytes.
      const uint64_t header_start = record.body_start - TCX_RECORD_HEADER_SIZE;
      bool patched = record.body_start >= TCX_RECORD_HEADER_SIZE && SeekUnderlying(header_start) == header_start &&
                     m_file->Write(bytes, sizeof bytes) == sizeof bytes;
      if (!patched) m_write_error = 1;
    }
    // Patching leaves the position at the start of the body; without this seek the parent's next
    // write would overwrite the child.
    SeekUnderlying(record.body_start + record.header.length);
  }
  // The record reference dangles from here on.
  PopRecord();
  return 0;
}

// ---------------------------------------------------------------------------
// File operations on the innermost record's body
// ---------------------------------------------------------------------------

uint32_t TCXFile::Read(void* buffer, uint32_t count) {
  if (m_file == nullptr || m_records == nullptr) return 0;
  count = BoundCount(count);
  return count != 0 ? m_file->Read(buffer, count) : 0;
}

uint32_t TCXFile::Write(const void* buffer, uint32_t count) {
  if (m_file == nullptr || m_records == nullptr) return 0;
  if (Writing()) {
    // A record being written grows with what it takes.
    uint64_t position;
    // Refuses to write while the underlying file stands before the body, where headers lie.
    if (!RelativePosition(*m_records, &position)) return 0;
    uint32_t written = m_file->Write(buffer, count);
    TrackWrittenLength(*m_records);
    return written;
  }
  // Opened for reading: overwrite inside the record, never extend it.
  count = BoundCount(count);
  return count != 0 ? m_file->Write(buffer, count) : 0;
}

uint64_t TCXFile::GetLargeLength() {
  if (m_file == nullptr || m_records == nullptr) return 0;
  TrackWrittenLength(*m_records);
  return m_records->header.length;
}

uint64_t TCXFile::GetLargePosition() {
  if (m_file == nullptr || m_records == nullptr) return 0;
  uint64_t position;
  RelativePosition(*m_records, &position);
  return position;
}

uint64_t TCXFile::SeekLarge(int64_t distance, int32_t origin) {
  if (m_file == nullptr || m_records == nullptr) return 0;
  RecordInfo& record = *m_records;
  TrackWrittenLength(record);
  uint64_t position;
  RelativePosition(record, &position);
  // An unknown origin counts as the beginning.
  uint64_t from = origin == TNL_SEEK_CURRENT ? position : origin == TNL_SEEK_END ? record.header.length : 0;
  // Targets before the body's start stop at 0; the far end stops where the
  // underlying file's positions end.
  const uint64_t limit = kPositionLimit - std::min(record.body_start, kPositionLimit);
  uint64_t target;
  if (distance < 0) {
    // Negating INT64_MIN directly would overflow; adding 1 first avoids it. For -5 this gives 4 +
    // 1 = 5.
    uint64_t back = static_cast<uint64_t>(-(distance + 1)) + 1;
    target = back > from ? 0 : from - back;
  } else {
    uint64_t ahead = static_cast<uint64_t>(distance);
    // Compares against the space left instead of adding first, so the sum cannot wrap.
    target = ahead > limit - std::min(from, limit) ? limit : from + ahead;
  }
  // A record being read never grows: 10 past the end of a 1000-byte body stops at 1000.
  if (record.writing == 0) target = std::min(target, record.header.length);
  SeekUnderlying(record.body_start + target);
  RelativePosition(record, &position);
  // A record being written takes a target beyond its end as its new length,
  // as far as the underlying file really went.
  TrackWrittenLength(record);
  return position;
}

// The 32-bit forms keep the low 32 bits only: a length of 0x100000005 comes back as 5.
uint32_t TCXFile::GetLength() { return static_cast<uint32_t>(GetLargeLength()); }

uint32_t TCXFile::Seek(int32_t distance, int32_t origin) { return static_cast<uint32_t>(SeekLarge(distance, origin)); }

uint32_t TCXFile::GetPosition() { return static_cast<uint32_t>(GetLargePosition()); }

int32_t TCXFile::SetEndOfFile() {
  if (m_file == nullptr || m_records == nullptr) return 1;
  uint64_t position;
  RelativePosition(*m_records, &position);
  // The only place where a length can shrink; TrackWrittenLength would otherwise keep the furthest
  // position reached.
  m_records->header.length = position;
  return m_file->SetEndOfFile();
}

// ---------------------------------------------------------------------------
// Duplicate
// ---------------------------------------------------------------------------

TNLFileObject* TCXFile::Duplicate() {
  if (m_file == nullptr) return nullptr;
  std::unique_ptr<TCXFile> copy(new TCXFile);
  if (copy == nullptr) return nullptr;
  TNLFileObject* underlying = m_file->Duplicate();
  if (underlying == nullptr) return nullptr;
  // The copy owns the duplicate from here on, so the early return below frees it too.
  copy->m_owned_file.reset(underlying);
  copy->m_file = underlying;
  copy->m_open_flags = m_open_flags;
  // Record positions are absolute, so the copied stack fits only if the duplicate stands at the
  // same place.
  underlying->SeekLarge(static_cast<int64_t>(std::min(m_file->GetLargePosition(), kPositionLimit)), TNL_SEEK_BEGIN);
  copy->m_file_header = m_file_header;
  // Same order as the source: innermost first.
  RecordInfo** tail = &copy->m_records;
  for (const RecordInfo* record = m_records; record != nullptr; record = record->next) {
    void* memory = tnlHeapAllocate(nullptr, sizeof(RecordInfo), 0);
    if (memory == nullptr) {
      // Drop the copy without ascending: nothing of it may be patched.
      copy->m_file = nullptr;
      return nullptr;
    }
    *tail = new (memory) RecordInfo{nullptr, record->writing, record->body_start, record->header};
    // Each new node ends the list with null, so a copy abandoned midway can still be freed by its
    // destructor.
    tail = &(*tail)->next;
  }
  return copy.release();
}
