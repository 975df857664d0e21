#include "base/pxf_file.h"

#include <cstring>
#include <memory>

#include "base/ansi.h"
#include "base/byte_order.h"
#include "base/heap.h"

namespace {

constexpr char kHeaderId[] = "Header  ";
constexpr char kFileHeaderId[] = "FileHdr ";
constexpr char kPreviewInfoId[] = "PrevwInf";
constexpr char kImageInfoId[] = "ImageInf";
constexpr char kSoundInfoId[] = "SoundInf";
constexpr char kSequenceId[] = "Sequence";
constexpr char kCopyrightId[] = "cpyright";
constexpr char kDescriptionId[] = "descript";
constexpr char kStreamId[] = "Stream  ";
constexpr char kPaletteId[] = "Palette ";
constexpr char kImageFrameId[] = "ImageFrm";

// A rights notice or description is a few lines; a text record longer than
// this is no text a writer stores, and reading it would only take memory.
constexpr uint64_t kTextRecordLimit = uint64_t{16} << 20;

// The whole table is read with one 32-bit read.
constexpr uint64_t kSequenceEntryLimit = UINT32_MAX / PXF_SEQUENCE_ENTRY_SIZE;

using base::LoadUint32LE;

bool IsRecord(const TCX_RECORD_HEADER* header, const char* id) {
  return header != nullptr && std::memcmp(header->id, id, 8) == 0;
}

using base::MessageResult;

struct HeapBlockFree {
  void operator()(void* block) const { tnlHeapFree(nullptr, block, 0); }
};
using HeapBlock = std::unique_ptr<uint8_t, HeapBlockFree>;

}  // namespace

PXFFile::~PXFFile() { FreeSequenceTable(); }

void PXFFile::FreeSequenceTable() {
  if (m_sequence_table != nullptr) tnlHeapFree(nullptr, m_sequence_table, 0);
  m_sequence_table = nullptr;
  m_sequence_count = 0;
}

void PXFFile::Forget() {
  m_records_read = 0;
  FreeSequenceTable();
  m_pxf_header = PXF_FILE_HEADER{};
  std::memset(m_preview_info, 0, sizeof m_preview_info);
  std::memset(m_image_info, 0, sizeof m_image_info);
  std::memset(m_sound_info, 0, sizeof m_sound_info);
  std::memset(m_palette, 0, sizeof m_palette);
  m_copyright = static_cast<const char16_t*>(nullptr);
  m_description = static_cast<const char16_t*>(nullptr);
}

const PXF_SEQUENCE_ENTRY* PXFFile::GetSequenceTable(uint32_t* count) const {
  if (count != nullptr) *count = m_sequence_count;
  return m_sequence_table;
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

TNLRESULT PXFFile::Open(TNLFileObject* file, int32_t depth) {
  Forget();
  if (TCXFile::Open(file, nullptr) != 0) return TNL_RESULT_ERROR;
  if (depth <= PXF_OPEN_RECORD_FILE) return TNL_RESULT_SUCCESS;

  if (DescendRecord(kHeaderId) != 0 || DescendRecord(kFileHeaderId) != 0) return TNL_RESULT_ERROR;
  uint8_t bytes[PXF_FILE_HEADER_SIZE];
  if (Read(bytes, sizeof bytes) < sizeof bytes) {
    return MessageResult(u8"PXF ファイルヘッダを読み込めませんでした。");
  }
  AscendRecord();
  m_pxf_header.version = LoadUint32LE(bytes);
  m_pxf_header.flags = LoadUint32LE(bytes + 4);
  m_pxf_header.key_frame_interval = LoadUint32LE(bytes + 8);
  m_pxf_header.frame_count = LoadUint32LE(bytes + 12);
  m_pxf_header.total_time = LoadUint32LE(bytes + 16);
  m_records_read |= PXF_READ_FILE_HEADER;
  if (m_pxf_header.version > PXF_FILE_VERSION) return MessageResult(u8"PXF ファイルバージョンが不正です。");

  while (DescendRecord(nullptr) == 0) {
    ReadHeaderRecord();
    AscendRecord();
  }
  AscendRecord();
  if ((m_records_read & (PXF_READ_IMAGE_INFO | PXF_READ_SOUND_INFO)) == 0) {
    return MessageResult(u8"画像情報ヘッダが見つかりませんでした。");
  }
  if (depth == PXF_OPEN_HEADER) return TNL_RESULT_SUCCESS;

  if (DescendRecord(kStreamId) != 0) return TNL_RESULT_ERROR;
  if (depth == PXF_OPEN_STREAM) return TNL_RESULT_SUCCESS;

  for (;;) {
    if (DescendRecord(nullptr) != 0) return TNL_RESULT_ERROR;
    const TCX_RECORD_HEADER* record = GetRecordHeader();
    if (IsRecord(record, kImageFrameId)) return TNL_RESULT_SUCCESS;
    if (IsRecord(record, kPaletteId)) {
      // A short palette keeps zeros in the entries it lacks.
      std::memset(m_palette, 0, sizeof m_palette);
      Read(m_palette, sizeof m_palette);
      m_records_read |= PXF_READ_PALETTE;
    }
    AscendRecord();
  }
}

// ---------------------------------------------------------------------------
// Header records
// ---------------------------------------------------------------------------

void PXFFile::ReadHeaderRecord() {
  const TCX_RECORD_HEADER* record = GetRecordHeader();
  if (IsRecord(record, kPreviewInfoId)) {
    if (Read(m_preview_info, sizeof m_preview_info) == sizeof m_preview_info) m_records_read |= PXF_READ_PREVIEW_INFO;
  } else if (IsRecord(record, kImageInfoId)) {
    if (Read(m_image_info, sizeof m_image_info) == sizeof m_image_info) m_records_read |= PXF_READ_IMAGE_INFO;
  } else if (IsRecord(record, kSoundInfoId)) {
    if (Read(m_sound_info, sizeof m_sound_info) == sizeof m_sound_info) m_records_read |= PXF_READ_SOUND_INFO;
  } else if (IsRecord(record, kSequenceId)) {
    ReadSequence();
  } else if (IsRecord(record, kCopyrightId)) {
    if (ReadText(&m_copyright)) m_records_read |= PXF_READ_COPYRIGHT;
  } else if (IsRecord(record, kDescriptionId)) {
    if (ReadText(&m_description)) m_records_read |= PXF_READ_DESCRIPTION;
  }
}

// The entry count comes from the record's length as the record file bounds
// it (never past the bytes really there). A later "Sequence" record
// replaces an earlier one; a table that cannot be had or read whole is
// dropped, so the table is either complete or absent.
void PXFFile::ReadSequence() {
  FreeSequenceTable();
  m_records_read &= ~uint32_t{PXF_READ_SEQUENCE};
  const uint64_t count = GetLargeLength() / PXF_SEQUENCE_ENTRY_SIZE;
  if (count > kSequenceEntryLimit) return;
  if (count == 0) {
    m_records_read |= PXF_READ_SEQUENCE;
    return;
  }
  const auto byte_count = static_cast<uint32_t>(count * PXF_SEQUENCE_ENTRY_SIZE);
  auto* table = static_cast<PXF_SEQUENCE_ENTRY*>(tnlHeapAllocate(nullptr, byte_count, 0));
  if (table == nullptr) return;
  auto* bytes = reinterpret_cast<uint8_t*>(table);
  if (Read(bytes, byte_count) != byte_count) {
    tnlHeapFree(nullptr, table, 0);
    return;
  }
  // Stored little-endian; each entry is decoded in its own place.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + i * PXF_SEQUENCE_ENTRY_SIZE;
    const uint32_t frame = LoadUint32LE(entry);
    const uint32_t repeat = LoadUint32LE(entry + 4);
    table[i] = PXF_SEQUENCE_ENTRY{frame, repeat};
  }
  m_sequence_table = table;
  m_sequence_count = static_cast<uint32_t>(count);
  m_records_read |= PXF_READ_SEQUENCE;
}

// A short read keeps what was read; the text ends at the first zero
// character either way. False, with the text empty, for a record too long
// to be a text or when memory ran out.
bool PXFFile::ReadText(EWideString* text) {
  *text = static_cast<const char16_t*>(nullptr);
  const uint64_t length = GetLargeLength();
  if (length > kTextRecordLimit) return false;
  // Two zero bytes past the body end either kind of text.
  HeapBlock buffer(static_cast<uint8_t*>(tnlHeapAllocate(nullptr, length + 2, TNL_HEAP_ZERO_MEMORY)));
  if (buffer == nullptr) return false;
  uint8_t* bytes = buffer.get();
  const auto body_length = static_cast<uint32_t>(length);
  Read(bytes, body_length);

  if (body_length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    const uint32_t units = (body_length - 2) / 2;
    uint32_t count = 0;
    while (count < units && (bytes[2 + 2 * count] | bytes[3 + 2 * count]) != 0) ++count;
    if (count == 0) return true;
    char16_t* target = text->GetBuffer(count);
    if (target == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
      target[i] = static_cast<char16_t>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
    }
    text->ReleaseBuffer(static_cast<int32_t>(count));
    return true;
  }
  text->AssignNarrow(reinterpret_cast<const char*>(bytes));
  return true;
}
