#pragma once
// EWin32IconFile: the images of an icon file, written out as one; it also
// reads icon files, and plain bitmap files as a one-image icon.
//
// Stored layout, every integer little-endian:
//
//   header (6 bytes): u16 reserved 0, u16 type (1 icon, 2 cursor), u16 count
//   count entries (16 bytes each): u8 width, u8 height, u8 colour count,
//     u8 reserved, u16 planes, u16 bit count, u32 image size, u32 image
//     offset (from the file's start)
//   the images: each a packed DIB (40-byte info header, colour table, colour
//     pixels bottom-up, then the AND mask), its info header's height counting
//     both the colour rows and the mask rows
//
//   bitmap file: a 14-byte file header ("BM", u32 file size, two u16
//     reserved words 0, u32 pixel offset) followed by the packed DIB
//
// Readers check every size and offset against the bytes the file holds
// before they allocate; the images of one icon file hold at most as many
// bytes as the file. Results are the library's result word: 0 on success,
// else a message text.

#include <cstdint>
#include <vector>

#include "base/file_object.h"
#include "base/object.h"
#include "base/result.h"
#include "codec/heap_block.h"

struct KRW_IMAGE_VIEW;

struct WIN32_ICON_HEADER {
  uint16_t reserved;
  uint16_t type;
  uint16_t count;
};

struct WIN32_ICON_ENTRY {
  uint8_t width;
  uint8_t height;
  uint8_t color_count;
  uint8_t reserved;
  uint16_t planes;
  uint16_t bit_count;
  uint32_t image_size;
  uint32_t image_offset;
};

enum : uint16_t {
  WIN32_ICON_TYPE_ICON = 1,
  WIN32_ICON_TYPE_CURSOR = 2,
};

class EWin32IconFile : public TNLObject {
  TNL_DECLARE_CLASS("EWin32IconFile", TNLObject)

 public:
  EWin32IconFile() = default;
  EWin32IconFile(const EWin32IconFile&) = delete;
  EWin32IconFile& operator=(const EWin32IconFile&) = delete;
  ~EWin32IconFile() override = default;

  // Copies a packed DIB as a new image. Without an entry, the entry is built
  // from the DIB's info header, which the data must then hold.
  TNLRESULT AddImage(const void* data, uint32_t size, const WIN32_ICON_ENTRY* entry = nullptr);
  // Writes the header {0, type, count}, the entries with sizes and offsets
  // recomputed, then the images.
  TNLRESULT WriteIconFile(TNLFileObject* file, uint16_t type);
  // Reads an icon file, or a bitmap file, from the file's position.
  TNLRESULT ReadIconFile(TNLFileObject* file);
  TNLRESULT ReadBitmapFile(TNLFileObject* file);
  void RemoveAll();

  const WIN32_ICON_HEADER& GetHeader() const { return m_header; }
  uint32_t GetImageCount() const { return static_cast<uint32_t>(m_images.size()); }
  // Null or 0 for an index out of range.
  const WIN32_ICON_ENTRY* GetEntry(uint32_t index) const;
  const uint8_t* GetImageData(uint32_t index) const;
  uint32_t GetImageSize(uint32_t index) const;

 private:
  struct Image {
    WIN32_ICON_ENTRY entry;
    codec::HeapBlock data;
  };

  TNLRESULT AddOwnedImage(codec::HeapBlock data, uint32_t size, const WIN32_ICON_ENTRY* entry);

  WIN32_ICON_HEADER m_header{0, WIN32_ICON_TYPE_ICON, 0};
  std::vector<Image> m_images;
};

namespace codec {

// The icon image of an image buffer, as the script resource saves it: a
// zero-filled block of 40 + colour table + 2 × pixel bytes holding the info
// header (height doubled), the colour table (the palette, or a grey ramp for
// images of 8 bits or less without one) and the rows bottom-up, so that the
// AND mask and the rest stay zero. 0 on success, else a message text.
TNLRESULT BuildIconImage(const KRW_IMAGE_VIEW& image, std::vector<uint8_t>& block);

}  // namespace codec
