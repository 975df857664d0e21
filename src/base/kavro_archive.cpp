/*
 * Reads and writes an archive of named entries kept inside a TCX container. Each open directory is
 * a level on the m_levels stack with a sorted listing, stored as a "DirEntry" record; the listing
 * gives the offset of each entry's own record. Open pushes the root level, the directory methods
 * push and pop the others, and OpenEntry picks an entry kind that decides where Read, Write and
 * seeks go. Coded entries pass through a dictionary stage, a cipher stage or both, and end in four
 * check bytes over the plain data. A created archive writes every listing twice, the second time
 * when its level is left, so offsets and lengths reach the file only through AscendDirectory or
 * Close.
 */
#include "base/kavro_archive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/decode_context.h"
#include "base/encode_context.h"
#include "base/heap.h"
#include "base/memory_file.h"

namespace {

// Both ids fill their eight bytes with no terminating zero, so they must be compared with memcmp
// over eight bytes and never as strings.
constexpr char kDirEntryId[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
constexpr char kFileDataId[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// Bytes of one "DirEntry" entry before its extra block, and the least an
// entry can take (an empty extra block and a name of just its zero).
constexpr uint32_t kEntryFixedSize = 8 + 4 + 4 + 8 + 8 + 4;
// 36 fixed bytes, 4 for the name length and 1 for the zero make 41. ReadDirEntry divides the bytes
// left in the record by this, so 1000 bytes allow a count of at most 24.
constexpr uint64_t kEntryMinimumSize = kEntryFixedSize + 4 + 1;

// CombineCheckBytes wraps its index with "& 3" and folds eight-byte groups onto four lanes, so
// this count cannot change without changing that code too.
constexpr uint32_t kCheckByteCount = 4;
constexpr uint32_t kEncodeBufferSize = 0x4000;
constexpr uint32_t kDecodeBufferSize = 0x10000;
// LoadEntry keeps one piece of this size on the stack and calls OnLoadProgress after each. As a
// multiple of eight, a full piece goes through the fast loop of CombineCheckBytes with no tail.
constexpr uint32_t kLoadPieceSize = 0x4000;
// The dictionary code searches copies from earlier occurrences only.
constexpr uint32_t kArchiveSearchFlags = 1;
// A loaded entry's memory starts at most this large (or four times its
// stored size, if more) and doubles as decoded bytes arrive, so a plain
// length read from the archive never decides an allocation by itself.
constexpr uint64_t kLoadInitialCapacity = 1 << 20;

// Low byte first whatever the machine's order: 0x12345678 is appended as 78 56 34 12, which
// LoadUint32LE turns back.
void AppendUint32LE(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendUint64LE(std::vector<uint8_t>& bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

using base::LoadUint32LE;
using base::LoadUint64LE;

// The listing order, as EString::CompareNoCase orders two strings with
// text: signed bytes with a to z folded, the terminator taking part.
int CompareNames(const char* a, const char* b) {
  // "ab" against "abc" compares the zero with the folded "c" and comes out negative. Because bytes
  // are signed, one above 0x7F counts below the terminator, so a name that goes on with such a
  // byte sorts before its own prefix. Both binary searches rely on this exact order.
  for (;; ++a, ++b) {
    int left = base::FoldedUnit(base::SignedUnit(*a));
    int right = base::FoldedUnit(base::SignedUnit(*b));
    if (left != right || left == 0) return left - right;
  }
}

// The first index whose name sorts after name.
uint32_t UpperBound(const KAVROArchive::Listing& listing, const char* name) {
  // Names before low sort at or before the searched one and names from high on sort after it; the
  // loop narrows the gap until the two meet. An empty listing gives 0.
  uint32_t low = 0;
  uint32_t high = listing.GetCount();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (CompareNames(listing.GetAt(middle)->GetText(), name) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Inserts a record after every record that sorts at or before it; appending
// costs nothing when the names come in order.
bool InsertSorted(KAVROArchive::Listing& listing, KAVROArchive::EFileName* record) {
  // The listing takes the record only when this returns true; on false the caller still owns it
  // and must delete it. A record equal to the last one goes after it.
  const uint32_t count = listing.GetCount();
  if (count == 0 || CompareNames(record->GetText(), listing.GetAt(count - 1)->GetText()) >= 0) {
    return listing.Add(record) >= 0;
  }
  return listing.InsertAt(UpperBound(listing, record->GetText()), record);
}

// Reads a "DirEntry" body in order through the record file's own bounded
// reads, buffered, without ever taking more than the record holds.
class DirEntryReader {
 public:
  // The length is that of the record just entered, with the file at the start of its body.
  DirEntryReader(TCXFile& file, uint64_t length) : m_file(file), m_remaining(length) {}

  uint64_t Remaining() const { return m_remaining; }

  // Refuses a request larger than the rest of the record before copying anything. If the file
  // itself ends early, part of the output may already be filled when false comes back.
  bool Take(void* output, uint64_t count) {
    if (count > m_remaining) return false;
    auto* out = static_cast<uint8_t*>(output);
    while (count > 0) {
      // A request may span refills: 36 bytes with 10 left in the buffer copies 10, refills, then
      // copies 26.
      if (m_begin == m_end && !Refill()) return false;
      const auto take = static_cast<uint32_t>(std::min<uint64_t>(count, m_end - m_begin));
      std::memcpy(out, m_buffer + m_begin, take);
      out += take;
      m_begin += take;
      count -= take;
      m_remaining -= take;
    }
    return true;
  }

 private:
  // Called only with the buffer used up, so m_remaining is then exactly what is unread in the
  // record and the read cannot run into what follows it. A short read is accepted; only zero bytes
  // count as failure.
  bool Refill() {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(sizeof m_buffer, m_remaining));
    m_begin = 0;
    // The file is a KAVROArchive, whose own Read goes by the kind of the open entry; the qualified
    // call reads the container's record directly.
    m_end = m_file.TCXFile::Read(m_buffer, want);
    return m_end != 0;
  }

  TCXFile& m_file;
  // Bytes not yet handed out by Take, those waiting in the buffer included.
  uint64_t m_remaining;
  uint8_t m_buffer[4096];
  uint32_t m_begin = 0;
  uint32_t m_end = 0;
};

// One entry of a "DirEntry" body, with extra and text as scratch space;
// null when it does not fit in what is left of the record, its name lacks
// the terminating zero, or memory ran out.
KAVROArchive::EFileName* ReadListingEntry(DirEntryReader& reader, std::vector<uint8_t>& extra,
                                          std::vector<char>& text) {
  // The layout is length at 0, attribute at 8, encoding at 12, offset at 16, extra value at 24 and
  // extra length at 32, and must match what WriteDirEntry appends.
  uint8_t fixed[kEntryFixedSize];
  if (!reader.Take(fixed, sizeof fixed)) return nullptr;
  const uint32_t extra_length = LoadUint32LE(fixed + 32);
  // Checked before the resize, so a length read from the archive cannot ask for more memory than
  // the record has bytes. The name length below gets the same check.
  if (extra_length > reader.Remaining()) return nullptr;
  extra.resize(extra_length);
  uint8_t name_length_bytes[4];
  if (!reader.Take(extra.data(), extra_length) || !reader.Take(name_length_bytes, 4)) return nullptr;
  // The name counts its terminating zero, which must be there.
  const uint32_t name_length = LoadUint32LE(name_length_bytes);
  if (name_length == 0 || name_length > reader.Remaining()) return nullptr;
  text.resize(name_length);
  // A zero anywhere in the name is enough; the text used is what stands before the first one, so
  // bytes after it are dropped.
  if (!reader.Take(text.data(), name_length) || std::memchr(text.data(), 0, name_length) == nullptr) return nullptr;

  auto* record = new KAVROArchive::EFileName(text.data());
  if (record == nullptr) return nullptr;
  KAVROArchive::FileInfo& info = record->info;
  info.length = LoadUint64LE(fixed);
  info.attribute = LoadUint32LE(fixed + 8);
  info.encoding = LoadUint32LE(fixed + 12);
  info.offset = LoadUint64LE(fixed + 16);
  info.extra_value = LoadUint64LE(fixed + 24);
  // The info holds its own heap copies, apart from the scratch vectors, which the next entry
  // overwrites.
  if (!info.SetExtraData(extra.data(), extra_length) || !info.SetName(text.data())) {
    delete record;
    return nullptr;
  }
  return record;
}

// Puts a memory file's position at target (at most its length) with its
// 32-bit seeks.
void SetMemoryPosition(EMemoryFile& file, uint64_t target) {
  // A seek distance is a signed 32-bit number, so a far target takes several steps: 3,000,000,000
  // is reached by 2,147,483,647 and then 852,516,353.
  file.Seek(0, TNL_SEEK_BEGIN);
  while (target > 0) {
    const auto step = static_cast<int32_t>(std::min<uint64_t>(target, INT32_MAX));
    file.Seek(step, TNL_SEEK_CURRENT);
    target -= static_cast<uint64_t>(step);
  }
}

// Grows a memory file made by Create to hold capacity bytes, keeping its
// length and position: a writable memory file reserves room when a seek
// goes past its end, and cutting it back keeps the block.
bool ReserveMemory(EMemoryFile& file, uint32_t capacity) {
  if (file.GetCapacity() >= capacity) return true;
  const uint32_t length = file.GetLength();
  const uint32_t position = file.GetPosition();
  SetMemoryPosition(file, length);
  // Cannot wrap: the capacity asked for is above the present one, which is at least the length.
  uint64_t ahead = capacity - length;
  while (ahead > 0) {
    const auto step = static_cast<int32_t>(std::min<uint64_t>(ahead, INT32_MAX));
    const uint32_t before = file.GetPosition();
    // A seek that lands short means the room could not be had. The loop then leaves ahead above
    // zero, and the length and position are still restored before false is returned.
    if (file.Seek(step, TNL_SEEK_CURRENT) != before + static_cast<uint32_t>(step)) break;
    ahead -= static_cast<uint64_t>(step);
  }
  // SetEndOfFile cuts at the current position, so the file must stand at its old length first;
  // otherwise the reserved room would count as content.
  SetMemoryPosition(file, length);
  file.SetEndOfFile();
  SetMemoryPosition(file, position);
  return ahead == 0 && file.GetCapacity() >= capacity;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry information records
// ---------------------------------------------------------------------------

KAVROArchive::FileInfo::FileInfo()
    : length(0),
      attribute(0),
      encoding(0),
      offset(0),
      extra_value(0),
      extra_length(0),
      extra_data(nullptr),
      name_length(0),
      name(nullptr) {}

// Starts from the empty state because the assignment frees the blocks it replaces; without it,
// uninitialised pointers would be freed.
KAVROArchive::FileInfo::FileInfo(const FileInfo& other) : FileInfo() { *this = other; }

// Makes separate copies of the extra data and the name, so the two records never share a block and
// each can free its own.
KAVROArchive::FileInfo& KAVROArchive::FileInfo::operator=(const FileInfo& other) {
  if (this == &other) return *this;
  length = other.length;
  attribute = other.attribute;
  encoding = other.encoding;
  offset = other.offset;
  extra_value = other.extra_value;
  if (other.extra_length != 0 && other.extra_data != nullptr) {
    SetExtraData(other.extra_data, other.extra_length);
  } else {
    SetExtraData(nullptr, 0);
  }
  if (other.name_length != 0 && other.name != nullptr) {
    SetName(other.name);
  } else {
    if (name != nullptr) tnlHeapFree(nullptr, name, 0);
    name = nullptr;
    name_length = 0;
  }
  return *this;
}

// Clears the pointers and lengths after freeing, so calling it again frees nothing twice and the
// setters can be used afterwards.
void KAVROArchive::FileInfo::Free() {
  if (extra_data != nullptr) tnlHeapFree(nullptr, extra_data, 0);
  if (name != nullptr) tnlHeapFree(nullptr, name, 0);
  extra_data = nullptr;
  extra_length = 0;
  name = nullptr;
  name_length = 0;
}

// Null bytes or a zero count clear the data. The new copy is made before the old block is freed,
// so a failed allocation leaves the old data in place and the bytes may even point into it.
bool KAVROArchive::FileInfo::SetExtraData(const void* bytes, uint32_t n) {
  uint8_t* copy = nullptr;
  if (n != 0 && bytes != nullptr) {
    copy = static_cast<uint8_t*>(tnlHeapAllocate(nullptr, n, 0));
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes, n);
  } else {
    n = 0;
  }
  if (extra_data != nullptr) tnlHeapFree(nullptr, extra_data, 0);
  extra_data = copy;
  extra_length = n;
  return true;
}

// Null is stored as an empty name. name_length counts the terminating zero, so "abc" gives 4. As
// with the extra data, the old name goes only after the copy is made.
bool KAVROArchive::FileInfo::SetName(const char* text) {
  if (text == nullptr) text = "";
  const size_t size = std::strlen(text) + 1;
  if (size > UINT32_MAX) return false;
  auto* copy = static_cast<char*>(tnlHeapAllocate(nullptr, size, 0));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, size);
  if (name != nullptr) tnlHeapFree(nullptr, name, 0);
  name = copy;
  name_length = static_cast<uint32_t>(size);
  return true;
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

KAVROArchive::EFileName* KAVROArchive::FindListingEntry(const Listing& listing, const char* name) {
  if (name == nullptr) name = "";
  // Binary search for the run of names equal without case, then the one
  // that is really the same name.
  uint32_t low = 0;
  uint32_t high = listing.GetCount();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    // Strictly less, where UpperBound accepts equality: this search stops at the first of the
    // names that compare equal, and the loop below walks forward through them.
    if (CompareNames(listing.GetAt(middle)->GetText(), name) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (uint32_t i = low; i < listing.GetCount(); ++i) {
    EFileName* record = listing.GetAt(i);
    if (CompareNames(record->GetText(), name) != 0) break;
    // CompareNames folds every byte, the second byte of a double-byte character too, so 0x83 0x41
    // and 0x83 0x61 can lie in one run though they are different characters. This test tells them
    // apart.
    if (base::IsSameArchiveName(record->GetText(), name)) return record;
  }
  return nullptr;
}

// Returns null both when the name is already listed and when memory runs out. The returned record
// belongs to the listing; its length and offset are filled in when the entry is written.
KAVROArchive::EFileName* KAVROArchive::AddListingEntry(Listing& listing, const char* name, uint32_t attribute,
                                                        uint32_t encoding, const uint64_t* extra_value) {
  if (name == nullptr) name = "";
  if (FindListingEntry(listing, name) != nullptr) return nullptr;
  auto* record = new EFileName(name);
  if (record == nullptr) return nullptr;
  record->info.attribute = attribute;
  record->info.encoding = encoding;
  record->info.extra_value = extra_value != nullptr ? *extra_value : 0;
  if (!record->info.SetName(name) || !InsertSorted(listing, record)) {
    delete record;
    return nullptr;
  }
  return record;
}

// An entry already in the target keeps its place and listed text and only has its info replaced.
// Returns 1 at the first failure, with the entries merged so far left in the target.
int32_t KAVROArchive::MergeListing(Listing& target, const Listing& source) {
  for (uint32_t i = 0; i < source.GetCount(); ++i) {
    const EFileName* from = source.GetAt(i);
    if (EFileName* existing = FindListingEntry(target, from->GetText())) {
      existing->info = from->info;
      // The source's info may hold no name of its own; the text it is listed under then serves.
      if (existing->info.name == nullptr && !existing->info.SetName(from->GetText())) return 1;
      continue;
    }
    auto* record = new EFileName(from->GetText());
    if (record == nullptr) return 1;
    record->info = from->info;
    if ((record->info.name == nullptr && !record->info.SetName(from->GetText())) || !InsertSorted(target, record)) {
      delete record;
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Directory levels and coding stages
// ---------------------------------------------------------------------------

struct KAVROArchive::DirectoryLevel : TNLObject {
  // m_entry points at an info inside this listing while an entry is open, so CloseFile must run
  // before the level is dropped.
  Listing listing;
  // The text under which the parent lists this directory, empty for the root. MoveToDirectory
  // compares it with the path's components.
  EString name;
  // Points towards the root; the innermost directory heads the chain.
  DirectoryLevel* next = nullptr;
  // Nonzero in the levels of an archive being created, where LeaveLevel has to write the listing
  // again.
  uint32_t writing = 0;
};

// Reads the coded bytes of the open entry: its record's body without the
// check bytes at its end. A stage that reads another stage leaves the
// record to it.
class KAVROArchive::StageDecoder : public KAVRODecodeContext {
 public:
  explicit StageDecoder(KAVROArchive& archive) : KAVRODecodeContext(kDecodeBufferSize), m_archive(archive) {}

  // Reads the record up to end; a new entry's stage starts afresh.
  void ReadRecord(uint64_t end) {
    // m_end is a position inside the entry's record. The decoder object is kept from entry to
    // entry, so the flush is needed to discard input buffered from the last one.
    m_from_record = true;
    m_end = end;
    FlushBuffer();
  }
  void ReadStage(KAVRODecodeContext* stage) {
    m_from_record = false;
    AttachContext(stage);
    FlushBuffer();
  }

  uint32_t ReadNextData(void* buffer, uint32_t size) override {
    if (!m_from_record) return KAVRODecodeContext::ReadNextData(buffer, size);
    // Must be the container's position: the archive's own GetLargePosition counts plain bytes for
    // a streamed entry, not stored ones.
    const uint64_t position = m_archive.TCXFile::GetLargePosition();
    if (position >= m_end) return 0;
    // Stops before the check bytes. In a record of 100 bytes m_end is 96, so at position 90 a
    // request for 64 bytes reads 6, and the next call returns 0.
    return m_archive.TCXFile::Read(buffer, static_cast<uint32_t>(std::min<uint64_t>(size, m_end - position)));
  }

 private:
  KAVROArchive& m_archive;
  bool m_from_record = true;
  uint64_t m_end = 0;
};

// Writes coded bytes into the open entry's record, or into the stage after
// it.
class KAVROArchive::StageEncoder : public KAVROEncodeContext {
 public:
  explicit StageEncoder(KAVROArchive& archive) : KAVROEncodeContext(kEncodeBufferSize), m_archive(archive) {}

  void WriteRecord() { m_to_record = true; }
  void WriteStage(KAVROEncodeContext* stage) {
    m_to_record = false;
    AttachOutputContext(stage);
  }

  uint32_t WriteNextData(const void* buffer, uint32_t count) override {
    if (!m_to_record) return KAVROEncodeContext::WriteNextData(buffer, count);
    // The archive's own Write would feed these coded bytes back into the encoding stages, so the
    // container's is named here.
    return m_archive.TCXFile::Write(buffer, count);
  }

 private:
  KAVROArchive& m_archive;
  bool m_to_record = true;
};

// The level stack owns the level from here on; DropLevel deletes it.
void KAVROArchive::PushLevel(DirectoryLevel* level) {
  level->next = m_levels;
  m_levels = level;
}

// Only removes the level from memory. Leaving its record in the container is up to the caller, as
// in LeaveLevel.
void KAVROArchive::DropLevel() {
  DirectoryLevel* level = m_levels;
  if (level == nullptr) return;
  m_levels = level->next;
  delete level;
}

// The root counts, so 1 means the archive stands in its root directory.
uint32_t KAVROArchive::LevelCount() const {
  uint32_t count = 0;
  for (const DirectoryLevel* level = m_levels; level != nullptr; level = level->next) ++count;
  return count;
}

// Needs a level on the stack and no open entry. Finishes the innermost directory: rewrites its
// listing if it is being created, leaves its record, then deletes it.
int32_t KAVROArchive::LeaveLevel() {
  int32_t error = 0;
  if (m_levels->writing != 0) {
    // Same listing, same size: the rewrite lands exactly on the first one.
    TCXFile::SeekLarge(0, TNL_SEEK_BEGIN);
    // Must come before the ascent and the drop: position 0 is that of the directory's own record,
    // and WriteDirEntry takes its listing from the top level. This second pass stores the offsets
    // and lengths that were not known in the first.
    error = WriteDirEntry();
  }
  TCXFile::AscendRecord();
  DropLevel();
  // AscendDirectory, MoveToDirectory and Close ignore the returned error, so it is kept here for
  // Close to report.
  if (error != 0) m_close_error = 1;
  return error;
}

// The pointer goes into the top level and is good only until that level is left; null when no
// archive is open.
const KAVROArchive::Listing* KAVROArchive::GetCurrentListing() const {
  return m_levels != nullptr ? &m_levels->listing : nullptr;
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

KAVROArchive::KAVROArchive() = default;

// Closing here still finishes a created archive, but its result is lost; a caller that has to know
// whether writing succeeded calls Close itself.
KAVROArchive::~KAVROArchive() { Close(); }

// Returns 0 on success and 1 on failure, after which the archive is closed. Creating takes both a
// file opened with the create flag and a listing; anything else opens an existing archive.
// Whatever was open before is closed first.
int32_t KAVROArchive::Open(TNLFileObject* file, const Listing* listing) {
  Close();
  m_close_error = 0;
  if (file == nullptr) return 1;
  if ((file->GetOpenFlags() & TNL_FILE_CREATE) != 0 && listing != nullptr) {
    TCX_FILE_HEADER header;
    TCXFile::SetFileHeader(&header, TCX_FILE_ID_KAVRO_ARCHIVE, nullptr);
    if (TCXFile::Open(file, &header) != 0) {
      TCXFile::Close();
      return 1;
    }
    m_creating = true;
    auto* root = new DirectoryLevel;
    if (root == nullptr) {
      Close();
      return 1;
    }
    root->writing = 1;
    PushLevel(root);
    // This first write takes up the listing's room at the front, so entry data follows it. It has
    // to hold every entry from the start, since the later rewrite must come out the same size.
    if (MergeListing(root->listing, *listing) != 0 || WriteDirEntry() != 0) {
      Close();
      return 1;
    }
    return 0;
  }
  // The root's "DirEntry" is the first record, directly where the container stands after opening.
  if (TCXFile::Open(file, nullptr) != 0 || ReadDirEntry("") != 0) {
    Close();
    return 1;
  }
  return 0;
}

int32_t KAVROArchive::Close() {
  // The order matters when creating: closing the entry puts its length into the listing, each
  // level then rewrites its listing from the innermost out to the root, and only then is the
  // container closed.
  CloseFile();
  while (m_levels != nullptr) LeaveLevel();
  const int32_t container_error = TCXFile::Close();
  // Reports failures remembered from earlier calls as well as those met while closing, reduced to
  // 1.
  const int32_t error = m_close_error != 0 || container_error != 0 ? 1 : 0;
  m_creating = false;
  m_close_error = 0;
  return error;
}

// ---------------------------------------------------------------------------
// "DirEntry" records
// ---------------------------------------------------------------------------

int32_t KAVROArchive::WriteDirEntry() {
  // Builds the whole body in memory and writes it at the current position of the directory's
  // record: the count, then for each entry 36 fixed bytes, the extra data, the name length and the
  // name with its zero.
  const Listing& listing = m_levels->listing;
  std::vector<uint8_t> bytes;
  AppendUint32LE(bytes, listing.GetCount());
  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    const EFileName* record = listing.GetAt(i);
    const FileInfo& info = record->info;
    AppendUint64LE(bytes, info.length);
    AppendUint32LE(bytes, info.attribute);
    AppendUint32LE(bytes, info.encoding);
    AppendUint64LE(bytes, info.offset);
    AppendUint64LE(bytes, info.extra_value);
    // Without data the stored length must be 0 whatever the field says, or a reader would take the
    // name for extra data.
    const uint32_t extra_length = info.extra_data != nullptr ? info.extra_length : 0;
    AppendUint32LE(bytes, extra_length);
    bytes.insert(bytes.end(), info.extra_data, info.extra_data + extra_length);
    // The name the listing is sorted by is the name stored, so the stored
    // order is the listing's.
    const uint32_t name_length = record->GetLength() + 1;
    AppendUint32LE(bytes, name_length);
    bytes.insert(bytes.end(), record->GetText(), record->GetText() + name_length);
  }
  // Write takes a 32-bit count, so a larger body is refused before any record is begun.
  if (bytes.size() > UINT32_MAX) return 1;
  if (TCXFile::DescendRecord(kDirEntryId) != 0) return 1;
  const auto size = static_cast<uint32_t>(bytes.size());
  const int32_t error = TCXFile::Write(bytes.data(), size) != size ? 1 : 0;
  // Done even after a failed write, so the container is back in the directory's record either way.
  TCXFile::AscendRecord();
  return error;
}

int32_t KAVROArchive::ReadDirEntry(const char* name) {
  // Expects a "DirEntry" record at the current position. Pushes a level only when the whole
  // listing was read; on any failure the stack is as it was and the container has left the record
  // again.
  if (TCXFile::DescendRecord(nullptr) != 0) return 1;
  if (std::memcmp(GetRecordHeader()->id, kDirEntryId, 8) != 0) {
    TCXFile::AscendRecord();
    return 1;
  }
  std::unique_ptr<DirectoryLevel> level(new DirectoryLevel);
  bool good = level != nullptr;
  if (good) {
    level->name = name;
    DirEntryReader reader(*this, TCXFile::GetLargeLength());
    uint8_t count_bytes[4];
    good = reader.Take(count_bytes, 4);
    const uint32_t count = good ? LoadUint32LE(count_bytes) : 0;
    // Every entry takes at least kEntryMinimumSize bytes of the record.
    good = good && count <= reader.Remaining() / kEntryMinimumSize;
    std::vector<uint8_t> extra;
    std::vector<char> text;
    for (uint32_t i = 0; good && i < count; ++i) {
      EFileName* record = ReadListingEntry(reader, extra, text);
      // Entries are sorted again while loading, so the lookups hold even if the stored order
      // differs. Stored in order, each one is simply appended.
      good = record != nullptr && InsertSorted(level->listing, record);
      // On failure the record is either null or still ours, as InsertSorted took nothing.
      if (!good) delete record;
    }
  }
  TCXFile::AscendRecord();
  if (!good) return 1;
  // Until here the unique_ptr frees a half-read level by itself; now the stack becomes its owner.
  PushLevel(level.release());
  return 0;
}

// ---------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------

bool KAVROArchive::OffsetInside(const FileInfo& info) {
  // Offsets count from the start of the current directory's record, so this is called before
  // descending any further. The length is compared with the header size first because the
  // subtraction would wrap in a shorter record.
  const uint64_t length = TCXFile::GetLargeLength();
  return info.offset != 0 && length >= TCX_RECORD_HEADER_SIZE && info.offset <= length - TCX_RECORD_HEADER_SIZE;
}

// Enters a directory of the current level. When creating, it starts the directory's record and
// writes the given listing; when reading, the listing argument is ignored and the stored one is
// loaded. Returns 1 for a missing name or one without the directory attribute.
int32_t KAVROArchive::DescendDirectory(const char* name, const Listing* listing) {
  if (m_levels == nullptr) return 1;
  // An open entry may still hold its own record; the position and offsets used below are those of
  // the directory's record.
  CloseFile();
  EFileName* record = FindListingEntry(m_levels->listing, name);
  if (record == nullptr || (record->info.attribute & KAVRO_ATTRIBUTE_DIRECTORY) == 0) return 1;
  FileInfo& info = record->info;

  if (m_levels->writing != 0) {
    // Taken before the descent, so the offset leads to the record's header, which is where a
    // reader descends again.
    info.offset = TCXFile::GetLargePosition();
    if (TCXFile::DescendRecord(kFileDataId) != 0) {
      m_close_error = 1;
      return 1;
    }
    auto* level = new DirectoryLevel;
    if (level == nullptr) {
      TCXFile::AscendRecord();
      m_close_error = 1;
      return 1;
    }
    level->name = record->GetText();
    level->writing = 1;
    PushLevel(level);
    // Written at once so that the listing stands first in the new record, where ReadDirEntry
    // expects it and LeaveLevel rewrites it.
    if ((listing != nullptr && MergeListing(level->listing, *listing) != 0) || WriteDirEntry() != 0) {
      // Undoes the descent and the push together; m_close_error makes Close report the failure as
      // well.
      TCXFile::AscendRecord();
      DropLevel();
      m_close_error = 1;
      return 1;
    }
    return 0;
  }

  if (!OffsetInside(info)) return 1;
  TCXFile::SeekLarge(static_cast<int64_t>(info.offset), TNL_SEEK_BEGIN);
  if (TCXFile::DescendRecord(nullptr) != 0) return 1;
  if (ReadDirEntry(record->GetText()) != 0) {
    // The directory's record was already entered, so it is left again to stay in step with the
    // level stack.
    TCXFile::AscendRecord();
    return 1;
  }
  return 0;
}

// The root cannot be left this way, only by Close. An error in rewriting the listing does not show
// in this result; Close reports it.
int32_t KAVROArchive::AscendDirectory() {
  if (LevelCount() < 2) return 1;
  CloseFile();
  LeaveLevel();
  return 0;
}

// The path counts from the root, whatever directory is current; null or empty leads to the root
// itself. Refused while creating, because leaving a level there finishes it. If a component is
// missing, the archive stays in the last directory it reached.
int32_t KAVROArchive::MoveToDirectory(const char* path) {
  if (m_levels == nullptr || m_creating) return 1;
  CloseFile();
  std::vector<std::string_view> wanted;
  for (std::string_view component : base::SplitArchivePath(path)) {
    if (!component.empty()) wanted.push_back(component);
  }
  std::vector<const EString*> current;  // from the root's first child down
  // Stops before the root, whose next is null. The chain runs innermost first, hence the reversal.
  for (const DirectoryLevel* level = m_levels; level->next != nullptr; level = level->next) {
    current.push_back(&level->name);
  }
  std::reverse(current.begin(), current.end());

  size_t keep = 0;
  // Levels shared with the wanted path stay open. From a\b\c to a\x, keep is 1: two levels are
  // left and only x is entered.
  while (keep < current.size() && keep < wanted.size() &&
         base::IsSameArchiveName(current[keep]->GetText(), std::string(wanted[keep]).c_str())) {
    ++keep;
  }
  for (size_t n = current.size(); n > keep; --n) LeaveLevel();
  for (size_t i = keep; i < wanted.size(); ++i) {
    if (DescendDirectory(std::string(wanted[i]).c_str(), nullptr) != 0) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

int32_t KAVROArchive::OnLoadProgress(uint64_t, uint64_t) { return 0; }

// Opens an entry of the current directory, closing the one open before even if this one then
// fails. Directories are refused. The archive being created or read decides the direction;
// streaming matters only for reading coded entries.
int32_t KAVROArchive::OpenEntry(const char* name, const char* pass_phrase, int32_t streaming) {
  if (m_levels == nullptr) return 1;
  CloseFile();
  EFileName* record = FindListingEntry(m_levels->listing, name);
  if (record == nullptr || (record->info.attribute & KAVRO_ATTRIBUTE_DIRECTORY) != 0) return 1;
  // Turns away unknown codes here, so the code below can take whatever is not raw to be one of the
  // three coded forms.
  if (base::GetKAVROEncodingName(record->info.encoding) == nullptr) return 1;
  m_transferred = 0;
  // The check bytes cover one entry's plain data and so start from zero for each.
  std::memset(m_check, 0, sizeof m_check);
  m_check_index = 0;
  m_entry_failed = false;
  if (m_levels->writing != 0) return OpenEntryForWriting(record->info, pass_phrase);
  return OpenEntryForReading(record->info, pass_phrase, streaming);
}

// Moves to the path's directory first and stays there even if the entry itself cannot be opened.
int32_t KAVROArchive::OpenFile(const char* path, const char* pass_phrase, int32_t streaming) {
  if (m_levels == nullptr || m_creating) return 1;
  EString full(path);
  const EString directory = full.GetFileDirectory();
  if (MoveToDirectory(directory.GetText()) != 0) return 1;
  return OpenEntry(full.GetFileName(), pass_phrase, streaming);
}

int32_t KAVROArchive::OpenEntryForWriting(FileInfo& info, const char* pass_phrase) {
  // As for directories, the offset of the header is noted before the descent.
  info.offset = TCXFile::GetLargePosition();
  if (TCXFile::DescendRecord(kFileDataId) != 0) {
    m_close_error = 1;
    return 1;
  }
  m_entry = &info;
  if (info.encoding == KAVRO_ENCODING_RAW) {
    m_entry_kind = EntryKind::Raw;
    return 0;
  }
  // The two flags cover the three coded forms: KAVRO_ENCODING_KAVRO_CODE uses only the dictionary,
  // KAVRO_ENCODING_BSHF_CRYPT only the cipher, and the remaining one uses both.
  const bool dictionary = info.encoding != KAVRO_ENCODING_BSHF_CRYPT;
  const bool cipher = info.encoding != KAVRO_ENCODING_KAVRO_CODE;
  bool good = true;
  if (cipher) {
    StageEncoder* stage = ProvideEncoder(m_cipher_encoder);
    if (stage != nullptr) stage->WriteRecord();
    good = stage != nullptr && stage->PrepareToEncodeBSHFCrypt(pass_phrase) == 0;
    m_encode_cipher = stage;
  }
  if (good && dictionary) {
    StageEncoder* stage = ProvideEncoder(m_dictionary_encoder);
    if (stage != nullptr && cipher) {
      // The cipher stage was set up first so that the dictionary stage has something to attach to:
      // plain bytes enter the dictionary, and its output is enciphered into the record.
      stage->WriteStage(m_encode_cipher);
    } else if (stage != nullptr) {
      stage->WriteRecord();
    }
    good = stage != nullptr && stage->PrepareToEncodeKAVROCode(kArchiveSearchFlags) == 0;
    m_encode_dictionary = stage;
  }
  // Set before the result is looked at: CloseFile returns at once for kind None and would leave
  // the record open.
  m_entry_kind = EntryKind::Encoding;
  if (!good) {
    CloseFile();
    m_close_error = 1;
    return 1;
  }
  return 0;
}

// Encoders are kept and used again for later entries; one whose write failed is replaced by a
// fresh one. The unique_ptr keeps ownership of what is returned.
KAVROArchive::StageEncoder* KAVROArchive::ProvideEncoder(std::unique_ptr<StageEncoder>& encoder) {
  if (encoder == nullptr || encoder->HasWriteFailed()) encoder.reset(new StageEncoder(*this));
  return encoder.get();
}

// The stage that gives plain bytes. With both in use that is the dictionary stage, which draws on
// the cipher stage behind it.
KAVRODecodeContext* KAVROArchive::FirstDecoder() const {
  return m_decode_dictionary != nullptr ? m_decode_dictionary : m_decode_cipher;
}

bool KAVROArchive::MakeDecoders(uint32_t encoding, const char* pass_phrase) {
  // The stages read only the coded bytes, never the check bytes after them.
  const uint64_t stored = TCXFile::GetLargeLength();
  // A record of 1000 bytes has coded bytes up to 996. One too short to hold the check bytes has
  // none, and the subtraction must not wrap.
  const uint64_t coded_end = stored >= kCheckByteCount ? stored - kCheckByteCount : 0;
  const bool dictionary = encoding != KAVRO_ENCODING_BSHF_CRYPT;
  const bool cipher = encoding != KAVRO_ENCODING_KAVRO_CODE;
  if (cipher) {
    if (m_cipher_decoder == nullptr) m_cipher_decoder.reset(new StageDecoder(*this));
    if (m_cipher_decoder == nullptr) return false;
    m_cipher_decoder->ReadRecord(coded_end);
    if (m_cipher_decoder->PrepareBlockDescrambler(pass_phrase) != 0) return false;
    // The raw pointers tell which stages this entry uses; the objects themselves stay for later
    // entries after DropStages clears the pointers.
    m_decode_cipher = m_cipher_decoder.get();
  }
  if (dictionary) {
    if (m_dictionary_decoder == nullptr) m_dictionary_decoder.reset(new StageDecoder(*this));
    if (m_dictionary_decoder == nullptr) return false;
    if (cipher) {
      m_dictionary_decoder->ReadStage(m_cipher_decoder.get());
    } else {
      m_dictionary_decoder->ReadRecord(coded_end);
    }
    if (m_dictionary_decoder->PrepareDictionaryCode() != 0) return false;
    m_decode_dictionary = m_dictionary_decoder.get();
  }
  return true;
}

int32_t KAVROArchive::OpenEntryForReading(FileInfo& info, const char* pass_phrase, int32_t streaming) {
  // Offset 0 is where the "DirEntry" itself lies: the entry was never
  // written. Without content it is an empty file; otherwise it is missing.
  if (info.offset == 0) {
    if (info.length != 0) return 1;
    m_entry = &info;
    m_entry_kind = EntryKind::Empty;
    return 0;
  }
  if (!OffsetInside(info)) return 1;
  TCXFile::SeekLarge(static_cast<int64_t>(info.offset), TNL_SEEK_BEGIN);
  if (TCXFile::DescendRecord(nullptr) != 0) return 1;
  m_entry = &info;
  if (info.encoding == KAVRO_ENCODING_RAW) {
    m_entry_kind = EntryKind::Raw;
    return 0;
  }
  // The kind is set before the decoders are made so that CloseFile leaves the record if making
  // them or loading fails.
  m_entry_kind = EntryKind::Streamed;
  m_plain_length = info.length;
  if (!MakeDecoders(info.encoding, pass_phrase)) {
    CloseFile();
    return 1;
  }
  // A streaming entry is decoded as it is read and allows no seeking; otherwise the whole entry is
  // decoded into memory now.
  if (streaming != 0) return 0;

  const int32_t result = LoadEntry(TCXFile::GetLargeLength());
  if (result != 0) {
    CloseFile();
    // May be other than 1: a nonzero value from OnLoadProgress is passed on to the caller
    // unchanged.
    return result;
  }
  // The loaded copy answers everything from now on.
  TCXFile::AscendRecord();
  m_entry_kind = EntryKind::Loaded;
  return 0;
}

int32_t KAVROArchive::LoadEntry(uint64_t stored_length) {
  const uint64_t plain = m_plain_length;
  // The memory file's length and capacity are 32 bits wide.
  if (plain > UINT32_MAX) return 1;
  // Enciphering never shortens, so a cipher-only entry cannot hold more
  // plain bytes than coded ones.
  if (m_entry->encoding == KAVRO_ENCODING_BSHF_CRYPT && plain > stored_length) return 1;
  std::unique_ptr<EMemoryFile> file(new EMemoryFile);
  // For 100 MiB of plain data stored in 1 MiB, the first block is 4 MiB; it then doubles as data
  // arrives, up to the full 100 MiB.
  const uint64_t initial = std::min(plain, std::max(kLoadInitialCapacity, std::min<uint64_t>(stored_length, UINT32_MAX) * 4));
  if (file == nullptr || file->Create(static_cast<uint32_t>(initial)) != 0) return 1;

  KAVRODecodeContext* stage = FirstDecoder();
  uint8_t piece[kLoadPieceSize];
  uint64_t done = 0;
  while (done < plain) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(kLoadPieceSize, plain - done));
    if (stage->DecodeSymbols(piece, want) != want) return 1;
    CombineCheckBytes(piece, want);
    const uint64_t end = done + want;
    if (end > file->GetCapacity()) {
      // Taking at least end matters when doubling gives too little, as with a capacity of 0.
      const uint64_t grown = std::min(plain, std::max(end, uint64_t{file->GetCapacity()} * 2));
      if (!ReserveMemory(*file, static_cast<uint32_t>(grown))) return 1;
    }
    if (file->Write(piece, want) != want) return 1;
    done = end;
    m_transferred = done;
    if (const int32_t progress = OnLoadProgress(done, plain); progress != 0) return progress;
  }
  uint8_t stored[kCheckByteCount];
  // Moves the record's position, so it has to wait until the decoding is done.
  ReadStoredCheckBytes(stored);
  if (std::memcmp(stored, m_check, kCheckByteCount) != 0) return 1;
  file->Seek(0, TNL_SEEK_BEGIN);
  // Handed over only once the check bytes agree, so m_loaded never holds an entry that failed to
  // load.
  m_loaded = std::move(file);
  return 0;
}

void KAVROArchive::ReadStoredCheckBytes(uint8_t stored[4]) {
  std::memset(stored, 0, kCheckByteCount);
  const uint64_t length = TCXFile::GetLargeLength();
  // A record of fewer than four bytes is read from its start, and the bytes it lacks stay zero.
  TCXFile::SeekLarge(static_cast<int64_t>(length >= kCheckByteCount ? length - kCheckByteCount : 0), TNL_SEEK_BEGIN);
  TCXFile::Read(stored, static_cast<uint32_t>(std::min<uint64_t>(length, kCheckByteCount)));
}

// Check byte k is the exclusive-or of the plain bytes whose position modulo 4 is k: 01 02 03 04 05
// gives 04 02 03 04. m_check_index carries the position over, so the result does not depend on how
// the data is split between calls.
void KAVROArchive::CombineCheckBytes(const uint8_t* bytes, uint32_t count) {
  uint32_t index = m_check_index;
  // Eight bytes at a time: byte j of every group, and byte j + 4, meet the
  // same check byte as byte j of the first group.
  uint64_t folded = 0;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t group;
    std::memcpy(&group, bytes + i, 8);
    folded ^= group;
  }
  uint8_t lanes[8];
  std::memcpy(lanes, &folded, 8);
  // Whole groups are a multiple of four bytes long, so index is still right for the tail loop.
  // With index 1, bytes 0 and 4 of a group both go to check byte 1.
  for (uint32_t j = 0; j < 4; ++j) m_check[(index + j) & 3] ^= static_cast<uint8_t>(lanes[j] ^ lanes[j + 4]);
  for (; i < count; ++i) {
    m_check[index] ^= bytes[i];
    index = (index + 1) & 3;
  }
  m_check_index = index;
}

void KAVROArchive::DropStages() {
  m_decode_dictionary = nullptr;
  m_decode_cipher = nullptr;
  m_encode_dictionary = nullptr;
  m_encode_cipher = nullptr;
}

void KAVROArchive::LeaveEntryRecord() {
  // Only these kinds still stand in the entry's record. An empty entry never entered one, and a
  // loaded entry left its record once loading was done.
  if (m_entry_kind == EntryKind::Raw || m_entry_kind == EntryKind::Streamed || m_entry_kind == EntryKind::Encoding) {
    TCXFile::AscendRecord();
  }
}

// Finishes the open entry and returns 0, or 1 when writing failed or the check bytes of a fully
// read streamed entry differ. With nothing open it does nothing.
int32_t KAVROArchive::CloseFile() {
  if (m_entry_kind == EntryKind::None) return 0;
  int32_t result = 0;
  if (m_levels != nullptr && m_levels->writing != 0) {
    if (m_entry_kind == EntryKind::Encoding) {
      // The dictionary stage finishes into the cipher stage, which then
      // finishes its last block.
      if (m_encode_dictionary != nullptr && m_encode_dictionary->FinishKAVROCode() != 0) result = 1;
      if (m_encode_cipher != nullptr && m_encode_cipher->FinishBSHFCrypt() != 0) result = 1;
      // Follows the finishing calls, which may still write coded bytes; the reader looks for the
      // check bytes in the record's last four.
      if (TCXFile::Write(m_check, kCheckByteCount) != kCheckByteCount) result = 1;
      m_entry->length = m_transferred;
    } else {
      // A raw entry's length is that of its record, so it must be taken before the record is left.
      m_entry->length = TCXFile::GetLargeLength();
    }
    if (result != 0) m_close_error = 1;
  } else if (m_entry_kind == EntryKind::Streamed) {
    if (m_entry_failed) {
      result = 1;
    } else if (m_transferred == m_plain_length) {
      uint8_t stored[kCheckByteCount];
      ReadStoredCheckBytes(stored);
      result = std::memcmp(stored, m_check, kCheckByteCount) != 0 ? 1 : 0;
    }
  }
  DropStages();
  LeaveEntryRecord();
  m_loaded.reset();
  m_entry = nullptr;
  m_entry_kind = EntryKind::None;
  m_plain_length = 0;
  m_transferred = 0;
  return result;
}

// ---------------------------------------------------------------------------
// File operations on the open entry
// ---------------------------------------------------------------------------

uint32_t KAVROArchive::Read(void* buffer, uint32_t count) {
  // With no entry open, or a raw one, the call reads the container's current record as it is.
  switch (m_entry_kind) {
    case EntryKind::None:
    case EntryKind::Raw: return TCXFile::Read(buffer, count);
    case EntryKind::Loaded: return m_loaded->Read(buffer, count);
    case EntryKind::Streamed: {
      // m_transferred never passes m_plain_length, because each read is cut to what remains; the
      // subtraction cannot wrap.
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(count, m_plain_length - m_transferred));
      if (want == 0) return 0;
      const uint32_t got = FirstDecoder()->DecodeSymbols(buffer, want);
      // The entry ended before the length in its listing; CloseFile then returns 1.
      if (got < want) m_entry_failed = true;
      CombineCheckBytes(static_cast<const uint8_t*>(buffer), got);
      m_transferred += got;
      return got;
    }
    case EntryKind::Empty:
    case EntryKind::Encoding: break;
  }
  return 0;
}

uint32_t KAVROArchive::Write(const void* buffer, uint32_t count) {
  switch (m_entry_kind) {
    case EntryKind::None:
    case EntryKind::Raw: return TCXFile::Write(buffer, count);
    case EntryKind::Encoding: {
      // Plain bytes enter at the dictionary stage if there is one, otherwise directly at the
      // cipher stage.
      KAVROEncodeContext* stage = m_encode_dictionary != nullptr ? m_encode_dictionary : m_encode_cipher;
      const uint32_t taken = stage->EncodeSymbols(buffer, count);
      // Only the bytes the stage accepted count towards the check bytes and the length, so both
      // describe the data that went in.
      CombineCheckBytes(static_cast<const uint8_t*>(buffer), taken);
      m_transferred += taken;
      return taken;
    }
    case EntryKind::Empty:
    case EntryKind::Streamed:
    case EntryKind::Loaded: break;
  }
  return 0;
}

uint64_t KAVROArchive::GetLargeLength() {
  // Lengths of coded entries are in plain bytes: the listed length when streaming, the bytes taken
  // so far when writing. Code here that needs the stored length calls TCXFile's version by name.
  switch (m_entry_kind) {
    case EntryKind::None:
    case EntryKind::Raw: return TCXFile::GetLargeLength();
    case EntryKind::Loaded: return m_loaded->GetLength();
    case EntryKind::Streamed: return m_plain_length;
    case EntryKind::Encoding: return m_transferred;
    case EntryKind::Empty: break;
  }
  return 0;
}

uint64_t KAVROArchive::GetLargePosition() {
  switch (m_entry_kind) {
    case EntryKind::None:
    case EntryKind::Raw: return TCXFile::GetLargePosition();
    case EntryKind::Loaded: return m_loaded->GetPosition();
    case EntryKind::Streamed:
    case EntryKind::Encoding: return m_transferred;
    case EntryKind::Empty: break;
  }
  return 0;
}

uint64_t KAVROArchive::SeekLarge(int64_t distance, int32_t origin) {
  switch (m_entry_kind) {
    case EntryKind::None:
    case EntryKind::Raw: return TCXFile::SeekLarge(distance, origin);
    case EntryKind::Loaded: {
      // Clamped to the entry: a seek past the end of a loaded entry must
      // not grow its memory.
      const uint64_t length = m_loaded->GetLength();
      const uint64_t from = origin == TNL_SEEK_CURRENT ? m_loaded->GetPosition() : origin == TNL_SEEK_END ? length : 0;
      uint64_t target;
      if (distance < 0) {
        // Negating the lowest 64-bit value directly would overflow, so one is added before and
        // after: -5 becomes 4 and then 5.
        const uint64_t back = static_cast<uint64_t>(-(distance + 1)) + 1;
        target = back > from ? 0 : from - back;
      } else {
        // The distance is cut to the length before it is added, so the sum cannot overflow. With
        // length 100, position 80 and distance 50 the sum is 130 and the target 100.
        target = std::min(length, from + std::min<uint64_t>(static_cast<uint64_t>(distance), length));
      }
      SetMemoryPosition(*m_loaded, target);
      return m_loaded->GetPosition();
    }
    case EntryKind::Streamed:
    case EntryKind::Encoding: return m_transferred;  // in order only
    case EntryKind::Empty: break;
  }
  return 0;
}

// Keeps the low 32 bits: a length of 0x100000005 reads as 5. Entries that may be this large need
// GetLargeLength.
uint32_t KAVROArchive::GetLength() { return static_cast<uint32_t>(GetLargeLength()); }

uint32_t KAVROArchive::Seek(int32_t distance, int32_t origin) {
  return static_cast<uint32_t>(SeekLarge(distance, origin));
}

uint32_t KAVROArchive::GetPosition() { return static_cast<uint32_t>(GetLargePosition()); }

// The caller owns the result. A loaded entry duplicates its memory, an empty one gives a new file
// of no length, and the rest is left to the container, which has no part in the decoding stages.
TNLFileObject* KAVROArchive::Duplicate() {
  if (m_entry_kind == EntryKind::Loaded) return m_loaded->Duplicate();
  if (m_entry_kind == EntryKind::Empty) {
    auto* empty = new EMemoryFile;
    if (empty != nullptr && empty->Create(0) != 0) {
      delete empty;
      return nullptr;
    }
    return empty;
  }
  return TCXFile::Duplicate();
}

TNLFileObject* KAVROArchive::OpenRelative(const char16_t* name, uint32_t) {
  // Looks only in the current directory and hands out the entry's record as stored, so a coded
  // entry comes out still coded, with its check bytes. Working on a duplicate leaves the archive's
  // own position and open entry alone. Null on any failure; otherwise the caller owns the file.
  if (m_levels == nullptr || m_creating || name == nullptr) return nullptr;
  const EString narrow(name);
  const EFileName* record = FindListingEntry(m_levels->listing, narrow.GetText());
  if (record == nullptr) return nullptr;
  std::unique_ptr<TNLFileObject> copy(TCXFile::Duplicate());
  auto* container = tnlTypedCast<TCXFile>(copy.get(), "TCXFile");
  if (container == nullptr) return nullptr;
  // The copy stands where this archive stands; out of an open entry's
  // record first, so that it is in the directory's record.
  if (m_entry_kind == EntryKind::Raw || m_entry_kind == EntryKind::Streamed) container->AscendRecord();
  const uint64_t length = container->GetLargeLength();
  const uint64_t offset = record->info.offset;
  // The same test as OffsetInside, made against the copy. An entry never written has offset 0 and
  // is refused.
  if (offset == 0 || length < TCX_RECORD_HEADER_SIZE || offset > length - TCX_RECORD_HEADER_SIZE) return nullptr;
  container->SeekLarge(static_cast<int64_t>(offset), TNL_SEEK_BEGIN);
  if (container->DescendRecord(nullptr) != 0) return nullptr;
  return copy.release();
}

// ---------------------------------------------------------------------------
// Encoding names and safe names
// ---------------------------------------------------------------------------

namespace base {

namespace {

struct EncodingName {
  uint32_t code;
  const char* name;
};

// GetKAVROEncodingName also serves OpenEntry as the test for a known code, so a code absent from
// this table cannot be opened.
constexpr EncodingName kEncodingNames[] = {
    {KAVRO_ENCODING_RAW, "raw"},
    {KAVRO_ENCODING_KAVRO_CODE, "kavro_code"},
    {KAVRO_ENCODING_BSHF_CRYPT, "bshf_crypt"},
    {KAVRO_ENCODING_KAVRO_CRYPT, "kavro_crypt"},
};

}  // namespace

// Null or an unknown name gives raw, so the result alone does not show whether the name was
// recognised. Case is ignored.
uint32_t GetKAVROEncodingCode(const char* name) {
  if (name == nullptr) return KAVRO_ENCODING_RAW;
  for (const EncodingName& entry : kEncodingNames) {
    if (tnlCompareStringNoCase(name, entry.name) == 0) return entry.code;
  }
  return KAVRO_ENCODING_RAW;
}

const char* GetKAVROEncodingName(uint32_t code) {
  for (const EncodingName& entry : kEncodingNames) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// Single bytes are compared without case and double-byte characters exactly. Null counts as an
// empty name.
bool IsSameArchiveName(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;;) {
    const auto left = static_cast<uint8_t>(*a);
    const auto right = static_cast<uint8_t>(*b);
    // Folding the second byte would make different kana equal.
    if (tnlIsDBCSLeadByte(left) && a[1] != 0) {
      // The first bytes are compared before b[1] is read: once they are equal, b is not at its
      // terminator and has a next byte to read.
      if (left != right || a[1] != b[1]) return false;
      a += 2;
      b += 2;
      continue;
    }
    if (FoldedUnit(left) != FoldedUnit(right)) return false;
    if (left == 0) return true;
    ++a;
    ++b;
  }
}

// The views point into the path, which must outlive them. Empty components are kept: "a/b/" gives
// "a", "b" and "", and an empty path gives one empty component. Null gives none.
std::vector<std::string_view> SplitArchivePath(const char* path) {
  std::vector<std::string_view> components;
  if (path == nullptr) return components;
  const std::string_view text(path);
  size_t start = 0;
  // Runs one step past the last character, so the end of the text closes the last component as a
  // separator would.
  for (size_t i = 0; i <= text.size();) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      components.push_back(text.substr(start, i - start));
      start = ++i;
      continue;
    }
    // The second byte of a double-byte character can be 0x5C, the same value as a backslash;
    // stepping over the pair keeps such a character from splitting the path.
    i += tnlIsDBCSLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  return components;
}

// Accepts a name that is not empty, is neither "." nor "..", and has no slash, backslash or colon
// outside a double-byte character.
bool IsSafeArchiveName(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  const std::string_view text(name);
  if (text == "." || text == "..") return false;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (tnlIsDBCSLeadByte(byte) && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    if (byte == '\\' || byte == '/' || byte == ':') return false;
    ++i;
  }
  return true;
}

// Every component must pass IsSafeArchiveName, so a leading, trailing or doubled separator is
// refused for its empty component: "a/b" passes, "/a" and "a//b" do not. MoveToDirectory, by
// contrast, skips empty components.
bool IsSafeArchivePath(const char* path) {
  if (path == nullptr || path[0] == 0) return false;
  for (std::string_view component : base::SplitArchivePath(path)) {
    if (!IsSafeArchiveName(std::string(component).c_str())) return false;
  }
  return true;
}

}  // namespace base
