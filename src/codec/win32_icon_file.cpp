/*
 * Converts between icon files, bitmap files and a list of packed DIBs held in memory, and builds
 * such a DIB from raw pixels. Both readers first empty the list, then check sizes against what is
 * left of the file before allocating, and hand each finished block to AddOwnedImage, which keeps
 * the stored count in step. ReadIconFile passes a file that turns out to be a bitmap on to
 * ReadBitmapFile. WriteIconFile works out the offsets afresh from the image sizes. BuildIconImage
 * is separate: it fills a caller's vector and touches no icon object.
 */
#include "codec/win32_icon_file.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/ansi.h"
#include "base/result.h"
#include "kernels/image_buffer.h"

using base::LoadUint16LE;
using base::LoadUint32LE;
using base::StoreUint16LE;
using base::StoreUint32LE;

namespace {

// ---- messages ----

TNLRESULT NoImageText() { return base::MessageResult(u8"アイコンデータがありません。"); }
TNLRESULT HeaderWriteText() { return base::MessageResult(u8"ファイルヘッダの書き出しに失敗しました。"); }
TNLRESULT EntryWriteText() { return base::MessageResult(u8"アイコンエントリの書き出しに失敗しました。"); }
TNLRESULT ImageWriteText() { return base::MessageResult(u8"画像データの書き出しに失敗しました。"); }
TNLRESULT HeaderReadText() { return base::MessageResult(u8"ファイルヘッダを読み込めませんでした。"); }
TNLRESULT NotIconText() { return base::MessageResult(u8"アイコンファイルではありません。"); }
TNLRESULT EntryReadText() { return base::MessageResult(u8"アイコンエントリテーブルを読み込めませんでした。"); }
TNLRESULT ImageReadText() { return base::MessageResult(u8"画像データの読み込みに失敗しました。"); }
TNLRESULT BitmapHeaderReadText() { return base::MessageResult(u8"ファイルヘッダの読み込みに失敗しました。"); }
TNLRESULT NotBitmapText() { return base::MessageResult(u8"ビットマップファイルではありません。"); }
TNLRESULT InfoReadText() { return base::MessageResult(u8"ビットマップヘッダの読み込みに失敗しました。"); }
TNLRESULT BadBitmapText() { return base::MessageResult(u8"有効なビットマップではありません。"); }
TNLRESULT PaletteReadText() { return base::MessageResult(u8"パレットテーブルの読み込みに失敗しました。"); }
TNLRESULT PixelReadText() { return base::MessageResult(u8"ビットマップの読み込みに失敗しました。"); }
TNLRESULT BadImageDataText() { return base::MessageResult(u8"画像データが不正です。"); }
TNLRESULT NoMemoryText() { return base::MessageResult(u8"メモリを確保できませんでした。"); }

// ---- stored layout ----

constexpr uint32_t kHeaderSize = 6;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
// The file's bytes 0x42, 0x4D loaded low byte first give 0x4D42.
constexpr uint16_t kBitmapMagic = 0x4D42;  // "BM"
// Offsets inside the info header.
constexpr uint32_t kInfoWidth = 4;
constexpr uint32_t kInfoHeight = 8;
constexpr uint32_t kInfoPlanes = 12;
constexpr uint32_t kInfoBitCount = 14;
constexpr uint32_t kInfoCompression = 16;
constexpr uint32_t kInfoImageSize = 20;
constexpr uint32_t kInfoColorsUsed = 32;
// Images larger than this are no icons; it keeps every size below 2^31.
constexpr int32_t kDimensionLimit = 0x8000;

// Goes field by field, so neither struct padding nor the host's byte order reaches the file;
// DecodeEntry must mirror these offsets.
void EncodeEntry(const WIN32_ICON_ENTRY& entry, uint8_t* bytes) {
  bytes[0] = entry.width;
  bytes[1] = entry.height;
  bytes[2] = entry.color_count;
  bytes[3] = entry.reserved;
  StoreUint16LE(bytes + 4, entry.planes);
  StoreUint16LE(bytes + 6, entry.bit_count);
  StoreUint32LE(bytes + 8, entry.image_size);
  StoreUint32LE(bytes + 12, entry.image_offset);
}

WIN32_ICON_ENTRY DecodeEntry(const uint8_t* bytes) {
  return {bytes[0],
          bytes[1],
          bytes[2],
          bytes[3],
          LoadUint16LE(bytes + 4),
          LoadUint16LE(bytes + 6),
          LoadUint32LE(bytes + 8),
          LoadUint32LE(bytes + 12)};
}

// Bytes of a DIB row: rows are padded to whole 32-bit words.
uint64_t RowBytes(uint64_t width, uint32_t bits) { return (bits * width + 31) / 32 * 4; }

// A short read counts as failure, so callers never go on with a partly filled buffer.
bool ReadExactly(TNLFileObject& file, void* buffer, uint32_t count) { return file.Read(buffer, count) == count; }

// Bytes left after the file's position.
uint64_t Remaining(TNLFileObject& file) {
  uint64_t length = file.GetLargeLength();
  uint64_t position = file.GetLargePosition();
  // A position at or past the end gives 0; the plain subtraction would wrap to a huge unsigned
  // value and pass every size check.
  return position < length ? length - position : 0;
}

}  // namespace

// ---- images ----

TNLRESULT EWin32IconFile::AddOwnedImage(codec::HeapBlock data, uint32_t size, const WIN32_ICON_ENTRY* entry) {
  // Zeroed, so an entry made here leaves planes, bit_count, reserved and image_offset at 0.
  WIN32_ICON_ENTRY made{};
  if (entry == nullptr) {
    if (size < kInfoHeaderSize) return BadImageDataText();
    const uint8_t* info = data.get();
    int32_t width = static_cast<int32_t>(LoadUint32LE(info + kInfoWidth));
    int32_t height = static_cast<int32_t>(LoadUint32LE(info + kInfoHeight));
    uint32_t bits = LoadUint16LE(info + kInfoBitCount);
    // Only the low 8 bits are kept: a width of 48 is stored as 48, while 256 becomes 0, which is
    // how icon entries express 256.
    made.width = static_cast<uint8_t>(width);
    // The DIB's height counts colour and mask rows together, so 64 in the info header means a
    // 32-row icon.
    made.height = static_cast<uint8_t>(height / 2);
    // 1 bit gives 2 colours and 4 bits give 16; from 8 bits up the count no longer fits a byte and
    // 0 is stored.
    made.color_count = bits < 8 ? static_cast<uint8_t>(1u << bits) : 0;
    made.image_size = size;
    entry = &made;
  }
  // The entry is copied, so it may point at the local made; the block's ownership moves into the
  // list.
  m_images.push_back({*entry, std::move(data)});
  m_header.count = static_cast<uint16_t>(m_images.size());
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EWin32IconFile::AddImage(const void* data, uint32_t size, const WIN32_ICON_ENTRY* entry) {
  if (entry == nullptr && size < kInfoHeaderSize) return BadImageDataText();
  // The file's count field has 16 bits, so 65535 images is the limit; one more would wrap the
  // count to 0.
  if (m_images.size() >= 0xFFFF) return BadImageDataText();
  codec::HeapBlock copy = codec::AllocateHeapBlock(size);
  if (copy == nullptr) return NoMemoryText();
  // With size 0 the caller may pass null data, which memcpy must not be given even for no bytes.
  if (size != 0) std::memcpy(copy.get(), data, size);
  return AddOwnedImage(std::move(copy), size, entry);
}

void EWin32IconFile::RemoveAll() {
  m_images.clear();
  m_header = {0, WIN32_ICON_TYPE_ICON, 0};
}

// The pointer leads into the vector, so adding or removing images can invalidate it.
const WIN32_ICON_ENTRY* EWin32IconFile::GetEntry(uint32_t index) const {
  return index < m_images.size() ? &m_images[index].entry : nullptr;
}

const uint8_t* EWin32IconFile::GetImageData(uint32_t index) const {
  return index < m_images.size() ? m_images[index].data.get() : nullptr;
}

uint32_t EWin32IconFile::GetImageSize(uint32_t index) const {
  return index < m_images.size() ? m_images[index].entry.image_size : 0;
}

// ---- writing ----

TNLRESULT EWin32IconFile::WriteIconFile(TNLFileObject* file, uint16_t type) {
  if (m_images.empty()) return NoImageText();
  if (file == nullptr) return HeaderWriteText();
  auto count = static_cast<uint32_t>(m_images.size());
  uint8_t header[kHeaderSize];
  StoreUint16LE(header, 0);
  StoreUint16LE(header + 2, type);
  StoreUint16LE(header + 4, static_cast<uint16_t>(count));
  std::vector<uint8_t> entries(size_t{count} * kEntrySize);
  // The first image follows the header and the whole table: with two images of 1128 and 744 bytes
  // the offsets are 6 + 32 = 38 and 1166. They count from the header, so they match the file only
  // when writing begins at its start.
  uint64_t offset = kHeaderSize + uint64_t{count} * kEntrySize;
  for (uint32_t i = 0; i < count; ++i) {
    // Works on a copy; the offset held in the list stays as it was added or read.
    WIN32_ICON_ENTRY entry = m_images[i].entry;
    entry.image_offset = static_cast<uint32_t>(offset);
    EncodeEntry(entry, &entries[size_t{i} * kEntrySize]);
    offset += entry.image_size;
    // Tested in 64 bits and before the first Write, so a set of images too large for 32-bit
    // offsets leaves the file untouched.
    if (offset > UINT32_MAX) return ImageWriteText();
  }
  if (file->Write(header, kHeaderSize) != kHeaderSize) return HeaderWriteText();
  if (file->Write(entries.data(), static_cast<uint32_t>(entries.size())) != entries.size()) return EntryWriteText();
  for (const Image& image : m_images) {
    if (file->Write(image.data.get(), image.entry.image_size) != image.entry.image_size) return ImageWriteText();
  }
  return TNL_RESULT_SUCCESS;
}

// ---- reading ----

TNLRESULT EWin32IconFile::ReadIconFile(TNLFileObject* file) {
  // Emptied before anything can fail, so a failed read leaves no images from an earlier file.
  RemoveAll();
  if (file == nullptr) return HeaderReadText();
  uint64_t start = file->GetLargePosition();
  uint8_t header[kHeaderSize];
  if (!ReadExactly(*file, header, kHeaderSize)) return HeaderReadText();
  uint16_t reserved = LoadUint16LE(header);
  if (reserved == kBitmapMagic) {
    // The six bytes already read belong to the bitmap's file header, so the position goes back for
    // ReadBitmapFile to read it whole.
    if (file->SeekLarge(static_cast<int64_t>(start), TNL_SEEK_BEGIN) != start) return HeaderReadText();
    return ReadBitmapFile(file);
  }
  if (reserved != 0) return NotIconText();
  uint32_t count = LoadUint16LE(header + 4);
  // At most 65535 * 16 = 1048560, so the 32-bit product cannot overflow.
  uint32_t table_size = count * kEntrySize;
  if (table_size > Remaining(*file)) return EntryReadText();
  std::vector<uint8_t> table(table_size);
  if (!ReadExactly(*file, table.data(), table_size)) return EntryReadText();

  // Images of a well-formed file do not overlap, so together they are no
  // larger than the file; anything more is refused before it is allocated.
  uint64_t length = file->GetLargeLength();
  // The running sum stops many entries from naming the same large range: in a 10000-byte file, two
  // entries of 6000 bytes may each lie inside, but the second brings the total to 12000 and is
  // refused.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    WIN32_ICON_ENTRY entry = DecodeEntry(&table[size_t{i} * kEntrySize]);
    total += entry.image_size;
    bool inside = uint64_t{entry.image_offset} + entry.image_size <= length && total <= length;
    codec::HeapBlock data;
    if (inside) data = codec::AllocateHeapBlock(entry.image_size);
    // The order matters: a refused entry has no block, and the short-circuit keeps the read from
    // being tried without one or from a wrong position.
    if (!inside || data == nullptr || file->SeekLarge(entry.image_offset, TNL_SEEK_BEGIN) != entry.image_offset ||
        !ReadExactly(*file, data.get(), entry.image_size)) {
      // Images read before the bad entry are dropped too; the caller gets the whole file or
      // nothing.
      RemoveAll();
      return ImageReadText();
    }
    // The result can be ignored, because with an entry supplied AddOwnedImage has no failing path.
    AddOwnedImage(std::move(data), entry.image_size, &entry);
  }
  // Set last, since RemoveAll put the icon type there; this restores the type the file gave, such
  // as cursor.
  m_header = {reserved, LoadUint16LE(header + 2), static_cast<uint16_t>(count)};
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EWin32IconFile::ReadBitmapFile(TNLFileObject* file) {
  RemoveAll();
  if (file == nullptr) return BitmapHeaderReadText();
  uint8_t file_header[kFileHeaderSize];
  if (!ReadExactly(*file, file_header, kFileHeaderSize)) return BitmapHeaderReadText();
  // The pixel offset must leave room for both headers, 14 + 40 = 54 bytes, but is not used to find
  // the pixels.
  if (LoadUint16LE(file_header) != kBitmapMagic || LoadUint16LE(file_header + 6) != 0 ||
      LoadUint16LE(file_header + 8) != 0 || LoadUint32LE(file_header + 10) < kFileHeaderSize + kInfoHeaderSize) {
    return NotBitmapText();
  }
  uint8_t info[kInfoHeaderSize];
  if (!ReadExactly(*file, info, kInfoHeaderSize)) return InfoReadText();
  auto width = static_cast<int32_t>(LoadUint32LE(info + kInfoWidth));
  auto height = static_cast<int32_t>(LoadUint32LE(info + kInfoHeight));
  uint32_t bits = LoadUint16LE(info + kInfoBitCount);
  // Beyond the size and compression, the sizes must be usable: an icon's
  // rows run bottom-up, and its height is doubled.
  bool usable_bits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (LoadUint32LE(info) != kInfoHeaderSize || LoadUint32LE(info + kInfoCompression) != 0 || !usable_bits ||
      width <= 0 || height <= 0 || width > kDimensionLimit || height > kDimensionLimit) {
    return BadBitmapText();
  }

  uint64_t colors = 0;
  if (bits <= 8) {
    colors = LoadUint32LE(info + kInfoColorsUsed);
    // A stored 0 means the full table, so 8 bits gives 256 colours and 1024 palette bytes.
    if (colors == 0) colors = uint64_t{1} << bits;
  }
  uint64_t palette_bytes = colors * 4;
  // Computed in 64 bits, so a huge colour count cannot wrap; passing this test also keeps the
  // subtraction for the remaining bytes from going below 0.
  if (palette_bytes > Remaining(*file)) return PaletteReadText();
  // Five pixels of 24 bits take 120 bits, padded to 16 bytes per row.
  uint64_t rows_bytes = RowBytes(static_cast<uint64_t>(width), bits) * static_cast<uint64_t>(height);
  uint64_t pixel_bytes = LoadUint32LE(info + kInfoImageSize);
  // Uncompressed bitmaps may leave the image size at 0, so the computed one stands in.
  if (pixel_bytes == 0) pixel_bytes = rows_bytes;
  // The pixel data are read directly after the colour table; the whole
  // bitmap must be there before anything is allocated.
  uint64_t remaining = Remaining(*file) - palette_bytes;
  if (pixel_bytes > remaining || rows_bytes > remaining) return PixelReadText();
  // The mask has one bit per pixel, with rows padded likewise: a width of 33 takes 8 bytes per
  // row.
  uint64_t mask_bytes = RowBytes(static_cast<uint64_t>(width), 1) * static_cast<uint64_t>(height);
  uint64_t size = kInfoHeaderSize + palette_bytes + pixel_bytes + mask_bytes;
  // The entry's size field and the read counts are 32 bits wide, so the casts below depend on this
  // test.
  if (size > UINT32_MAX) return PixelReadText();

  codec::HeapBlock block = codec::AllocateHeapBlock(static_cast<size_t>(size), true);
  if (block == nullptr) return NoMemoryText();
  uint8_t* dib = block.get();
  std::memcpy(dib, info, kInfoHeaderSize);
  // Must come before AddOwnedImage, which halves this height to make the entry; a 32-row bitmap is
  // stored as 64 and entered as 32.
  StoreUint32LE(dib + kInfoHeight, static_cast<uint32_t>(height) * 2);
  if (!ReadExactly(*file, dib + kInfoHeaderSize, static_cast<uint32_t>(palette_bytes))) return PaletteReadText();
  if (!ReadExactly(*file, dib + kInfoHeaderSize + palette_bytes, static_cast<uint32_t>(pixel_bytes))) {
    return PixelReadText();
  }
  if (TNLRESULT error = AddOwnedImage(std::move(block), static_cast<uint32_t>(size), nullptr)) return error;
  m_header = {0, WIN32_ICON_TYPE_ICON, 1};
  return TNL_RESULT_SUCCESS;
}

// ---- icon images from image buffers ----

TNLRESULT codec::BuildIconImage(const KRW_IMAGE_VIEW& image, std::vector<uint8_t>& block) {
  // Cleared first, so a refused image leaves the caller an empty block.
  block.clear();
  int32_t width = image.nWidth;
  int32_t height = image.nHeight;
  auto bits = static_cast<uint32_t>(image.nBitsPerPixel);
  bool usable_bits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (!usable_bits || image.ptrPixels == nullptr || width <= 0 || height <= 0 || width > kDimensionLimit ||
      height > kDimensionLimit) {
    return BadImageDataText();
  }
  // A palette longer than the depth can index is cut: 300 entries at 8 bits become 256.
  uint32_t used_colors = bits <= 8 ? std::min<uint32_t>(image.nPaletteCount, 1u << bits) : 0;
  if (image.ptrPalette == nullptr) used_colors = 0;
  // Without a palette the table is still full size, filled with greys, while the header's colour
  // count stays 0, which readers take as 2^bits.
  uint32_t table_entries = used_colors != 0 ? used_colors : (bits <= 8 ? 1u << bits : 0);
  uint64_t row_bytes = RowBytes(static_cast<uint64_t>(width), bits);
  uint64_t pixel_bytes = row_bytes * static_cast<uint64_t>(height);
  // The second pixel_bytes is room for the AND mask, whose one-bit rows are never longer than the
  // colour rows. A 16 x 16 image of 32 bits gives 40 + 2 * 1024 = 2088 bytes, though its mask
  // needs only 64.
  uint64_t size = kInfoHeaderSize + table_entries * 4 + 2 * pixel_bytes;
  if (size > INT32_MAX) return BadImageDataText();
  block.assign(static_cast<size_t>(size), 0);

  uint8_t* info = block.data();
  StoreUint32LE(info, kInfoHeaderSize);
  StoreUint32LE(info + kInfoWidth, static_cast<uint32_t>(width));
  StoreUint32LE(info + kInfoHeight, static_cast<uint32_t>(height) * 2);
  StoreUint16LE(info + kInfoPlanes, 1);
  StoreUint16LE(info + kInfoBitCount, static_cast<uint16_t>(bits));
  StoreUint32LE(info + kInfoImageSize, static_cast<uint32_t>(pixel_bytes));
  StoreUint32LE(info + kInfoColorsUsed, used_colors);

  uint8_t* table = info + kInfoHeaderSize;
  // The ramp runs evenly from black to white: at 4 bits, step 1 is 255 / 15 = 17, or 0x111111. Its
  // divisor is at least 1, since a table without a palette has two or more entries.
  for (uint32_t i = 0; i < table_entries; ++i) {
    // Palette entries are 0x00RRGGBB, stored B, G, R, 0 as the colour table's.
    uint32_t color = used_colors != 0 ? image.ptrPalette[i] & 0x00FFFFFF : (i * 255 / (table_entries - 1)) * 0x010101;
    StoreUint32LE(table + i * 4, color);
  }
  uint8_t* pixels = table + table_entries * 4;
  // Counts only the bytes that hold pixels, so the source row's end is not overrun and the padding
  // stays zero: five 24-bit pixels copy 15 bytes into a 16-byte row.
  size_t copy_bytes = (size_t{bits} * static_cast<size_t>(width) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) {
    // Row 0 of the image is its top row; the DIB starts with the bottom one.
    const uint8_t* source = image.ptrPixels + static_cast<ptrdiff_t>(y) * image.nLineBytes;
    std::memcpy(pixels + static_cast<size_t>(height - 1 - y) * row_bytes, source, copy_bytes);
  }
  return TNL_RESULT_SUCCESS;
}
