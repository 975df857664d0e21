#pragma once
// PXFFile: the reader of the PXF container, a record file (file identifier
// 0x03000100, not checked) that holds a still image, an animation or a
// sound. Open reads the small header records into the object and leaves the
// record file positioned for the codec, the animation decoder or the sound
// stream, which read the frame and sound records from there.
//
// Records (identifiers are 8 bytes, blank-padded; integers little-endian):
//
//   "Header  "              the header records, "FileHdr " first
//     "FileHdr "  20 bytes  u32 version (at most 0x00020100), u32 flags,
//                           u32 key-frame interval, u32 frame count,
//                           u32 total time
//     "PrevwInf"  68 bytes  preview image information (the codec's)
//     "ImageInf"  68 bytes  image information (the codec's)
//     "SoundInf"  40 bytes  sound information (the sound codec's)
//     "Sequence"  8n bytes  n entries {u32 frame index, u32 repeat count}
//     "cpyright"  text      rights notice
//     "descript"  text      description, in the tag format of
//                           PXFDescriptionTags
//   "Stream  "              the data records, in file order:
//     "Palette "  1024 bytes, 256 entries {blue, green, red, reserved}
//     "Preview ", "ImageFrm", "DiffeFrm", "SoundStm"  (the codec's)
//
// A text record whose body starts with FF FE is UTF-16LE after those two
// bytes (an odd last byte is ignored); any other body is text in the ANSI
// code page. Either ends at the body's end or at its first zero character.
//
// The information blocks and the palette are kept as the stored bytes: their
// fields belong to the codecs.

#include <cstdint>

#include "base/ewide_string.h"
#include "base/result.h"
#include "base/tcx_file.h"

// Which header records Open has read (GetRecordsRead).
enum : uint32_t {
  PXF_READ_FILE_HEADER = 0x01,
  PXF_READ_PREVIEW_INFO = 0x02,
  PXF_READ_IMAGE_INFO = 0x04,
  PXF_READ_SOUND_INFO = 0x08,
  PXF_READ_COPYRIGHT = 0x10,
  PXF_READ_DESCRIPTION = 0x20,
  PXF_READ_PALETTE = 0x40,
  PXF_READ_SEQUENCE = 0x80,
};

enum : uint32_t {
  PXF_FILE_VERSION = 0x00020100,  // the newest version a reader accepts
  PXF_FILE_HEADER_SIZE = 20,
  PXF_IMAGE_INFO_SIZE = 68,
  PXF_SOUND_INFO_SIZE = 40,
  PXF_PALETTE_SIZE = 1024,
  PXF_SEQUENCE_ENTRY_SIZE = 8,
};

// Where Open leaves the record file.
enum : int32_t {
  PXF_OPEN_RECORD_FILE = 0,  // the record file only
  PXF_OPEN_HEADER = 1,       // the header records read, at the root again
  PXF_OPEN_STREAM = 2,       // inside "Stream  ", before its first record
  PXF_OPEN_IMAGE_FRAME = 3,  // inside the first "ImageFrm", at its body's start
};

struct PXF_FILE_HEADER {
  uint32_t version;
  uint32_t flags;               // bit 0 ImageInf, bit 4 Palette, bit 8 SoundInf written
  uint32_t key_frame_interval;  // 1 every frame, 0 only frame 0, n frames k with k mod n = 0
  uint32_t frame_count;
  uint32_t total_time;          // milliseconds
};

struct PXF_SEQUENCE_ENTRY {
  uint32_t frame;
  uint32_t repeat;
};

class PXFFile : public TCXFile {
  TNL_DECLARE_CLASS("PXFFile", TCXFile)

 public:
  PXFFile() = default;
  ~PXFFile() override;

  // Opens the file (not owned) as a record file and reads as far as depth
  // (PXF_OPEN_*; 3 and above go to the first key frame). Returns
  // TNL_RESULT_SUCCESS, TNL_RESULT_ERROR when a record operation failed (not
  // a record file, or a required record missing), or a message text (narrow,
  // constant) when the header records are unreadable, of a newer version,
  // or describe neither an image nor a sound. After a failure the record
  // file stays open wherever the failure left it. Everything read by an
  // earlier Open is forgotten first.
  TNLRESULT Open(TNLFileObject* file, int32_t depth);

  // The "Sequence" entries, null when none were read; their count through
  // count when it is not null.
  const PXF_SEQUENCE_ENTRY* GetSequenceTable(uint32_t* count) const;

  uint32_t GetRecordsRead() const { return m_records_read; }
  const PXF_FILE_HEADER& GetPXFHeader() const { return m_pxf_header; }
  const uint8_t* GetPreviewInfo() const { return m_preview_info; }
  const uint8_t* GetImageInfo() const { return m_image_info; }
  const uint8_t* GetSoundInfo() const { return m_sound_info; }
  const uint8_t* GetPalette() const { return m_palette; }
  const EWideString& GetCopyright() const { return m_copyright; }
  const EWideString& GetDescription() const { return m_description; }

 private:
  void Forget();
  void FreeSequenceTable();
  // The header record just entered, by its identifier.
  void ReadHeaderRecord();
  void ReadSequence();
  bool ReadText(EWideString* text);

  uint32_t m_records_read = 0;
  PXF_FILE_HEADER m_pxf_header{};
  uint8_t m_preview_info[PXF_IMAGE_INFO_SIZE]{};
  uint8_t m_image_info[PXF_IMAGE_INFO_SIZE]{};
  uint8_t m_sound_info[PXF_SOUND_INFO_SIZE]{};
  uint8_t m_palette[PXF_PALETTE_SIZE]{};
  EWideString m_copyright;
  EWideString m_description;
  uint32_t m_sequence_count = 0;
  PXF_SEQUENCE_ENTRY* m_sequence_table = nullptr;  // global heap, owned
};
