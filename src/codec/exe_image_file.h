#pragma once
// EXEImageFileObject: a file object over a PE image (an executable or a DLL)
// that finds the resources of its ".rsrc" section by type, name and
// language, reads one of them through the ordinary file operations,
// enumerates them, and writes a copy of the image with the resource section
// rebuilt.
//
// The parts of the stored layout used here, every integer little-endian:
//
//   at 60 the u32 offset of the PE header; there "PE\0\0", then
//   file header (20 bytes): u16 machine, u16 section count, 12 bytes,
//     u16 optional-header size, u16 characteristics
//   optional header: u16 magic 0x10B (32-bit) or 0x20B (64-bit);
//     8 u32 size of initialised data, 32 u32 section alignment,
//     36 u32 file alignment, 56 u32 size of image; the data directories
//     (u32 address, u32 size each) from 96 (32-bit) or 112 (64-bit), the
//     resource directory third, their count in the u32 just before them
//   section table after the optional header, 40 bytes a section:
//     8 name bytes, u32 virtual size, u32 virtual address,
//     u32 raw size, u32 raw data offset, 16 bytes
//   resource section: a tree of three levels (type, name, language) of
//     directories: 16 bytes (12 bytes, u16 named count, u16 numbered count)
//     followed by 8-byte entries {u32 name, u32 offset}, named entries first.
//     A name with the top bit set is the offset of a u16 length and that many
//     UTF-16 units; otherwise it is a number. An offset with the top bit set
//     is a subdirectory; otherwise a 16-byte data entry {u32 address of the
//     data (relative to the image base), u32 size, u32 code page, u32 0}.
//     Offsets count from the section's start.
//
// Every walk is bounded: the tree has exactly three levels, each directory
// must lie inside the section, and no two directories of one walk may
// overlap, so a crafted tree can neither loop nor make a walk read more
// entries than the section holds. Walks over the whole tree also refuse
// resources whose data overlap, so that the data they hand on (and copy into
// a rewritten image) are never more than the section.
//
// Types and names passed in follow the resource convention: a value below
// 0x10000 is a number (EXEResourceID), anything else a zero-terminated ANSI
// text; a text "#n" with n a decimal number up to 65535 is that number.
// Results are the library's result word: 0 on success, else a message text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_object.h"
#include "base/result.h"
#include "codec/heap_block.h"
#include "platform/file_mapping.h"

// Resource types used by the system.
enum : uint16_t {
  EXE_RT_ICON = 3,
  EXE_RT_RCDATA = 10,
  EXE_RT_GROUP_ICON = 14,
};

// The number n in a type or name argument.
inline const char* EXEResourceID(uint16_t n) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(n)); }

// A resource found in the image: its bytes (inside the image) and size.
struct EXE_RESOURCE_DATA {
  const uint8_t* data;
  uint32_t size;
};

class EXEImageFileObject : public TNLFileObject {
  TNL_DECLARE_CLASS("EXEImageFileObject", TNLFileObject)

 public:
  // A key of the tree for writing: a number or a name.
  struct ResourceKey {
    bool numbered = true;
    uint16_t id = 0;
    std::u16string name;

    // "#n" for a number, else the name.
    std::u16string GetText() const;
  };
  // A language entry of the tree for writing.
  struct ResourceEntry {
    uint32_t language = 0;
    const uint8_t* data = nullptr;  // bytes carried from the open image, or null: size bytes reserved
    uint32_t size = 0;
    uint32_t data_offset = 0;  // the data's offset in the new section, once laid out
  };

  EXEImageFileObject() = default;
  ~EXEImageFileObject() override;

  // Takes the whole image from the file object: with map non-zero a plain
  // disk file (ERawFile) is mapped read-only, anything else is read into a
  // heap copy.
  TNLRESULT OpenPEImageFile(TNLFileObject* file, int32_t map);
  // Reads the headers and the file up to the lowest offset of any resource's
  // data: enough to write a copy with a new resource section, without
  // reading the old resource data.
  TNLRESULT OpenPEImageHeaders(TNLFileObject* file);
  // Releases the image; closes the open resource and ends writing, which
  // empties the tree for writing (so entries are added after opening).
  void Close();

  TNLRESULT FindResource(EXE_RESOURCE_DATA* result, const char* type, const char* name, uint32_t language);
  TNLRESULT OpenResource(const char* type, const char* name, uint32_t language);
  void CloseResource();
  // Calls OnEnumResource for every resource of the type and name (null for
  // any) and the language (0 for any). The whole tree is checked first, so
  // a corrupted one gives its error before any call.
  TNLRESULT EnumerateResources(const char* type, const char* name, uint32_t language);
  // Called for each resource; keys are "#n" or the name. 0 continues; any
  // other word stops the enumeration and is returned.
  virtual TNLRESULT OnEnumResource(const char16_t* type, const char16_t* name, uint32_t language, const uint8_t* data,
                                   uint32_t size);

  // Creates (or finds and empties) the entry and reserves size bytes for its
  // data. Entries are added after opening and before BeginWritingPEImage.
  TNLRESULT AddResourceEntry(const char* type, const char* name, uint32_t language, uint32_t size);
  ResourceEntry* GetResourceEntry(const char* type, const char* name, uint32_t language);
  // Writes the image with a new resource section to output, from its start:
  // the entries added, and every resource of an image opened in full that
  // no added entry replaces. Reserved data are zeros until SetResourceData.
  TNLRESULT BeginWritingPEImage(TNLFileObject* output);
  // Writes an entry's data at its place; at most its reserved size.
  TNLRESULT SetResourceData(const char* type, const char* name, uint32_t language, const void* bytes, uint32_t length);
  // The same with the whole content of a file object.
  TNLRESULT SetResourceFromFile(const char* type, const char* name, uint32_t language, TNLFileObject* file);
  void EndWritingPEImage();

  TNLFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  uint32_t GetLength() override;
  uint32_t Seek(int32_t distance, int32_t origin) override;
  uint32_t GetPosition() override;

 private:
  struct NameEntry {
    ResourceKey key;
    std::vector<ResourceEntry> languages;  // by language
  };
  struct TypeEntry {
    ResourceKey key;
    std::vector<NameEntry> names;  // named first, then by number
  };

  // Reads the first bytes of the file as the image.
  TNLRESULT ReadImage(TNLFileObject* file, uint64_t bytes);
  TNLRESULT MapImage(const platform::File& file);
  void ReleaseImage();
  TNLRESULT ParseHeaders(uint64_t file_length);
  const uint8_t* GetSectionHeader(uint32_t index) const;
  TNLRESULT CarryResources(std::vector<TypeEntry>& types);
  TNLRESULT WriteHeaders(TNLFileObject& output, uint32_t old_raw_size, uint32_t section_size, uint32_t raw_size);

  // The image's bytes: a mapping of the file or a heap copy of it.
  const uint8_t* m_image = nullptr;
  std::unique_ptr<platform::FileMapping> m_mapping;
  codec::HeapBlock m_copy;
  uint32_t m_image_length = 0;
  bool m_image_complete = false;  // false after OpenPEImageHeaders

  // Offsets in the image, valid while it is open.
  uint32_t m_file_header = 0;
  uint32_t m_optional_header = 0;
  uint32_t m_optional_size = 0;
  bool m_wide_optional_header = false;  // the 64-bit form
  uint32_t m_section_table = 0;
  uint32_t m_section_count = 0;
  int32_t m_resource_section = -1;  // index, or -1 when there is none

  // The open resource: the file window.
  bool m_resource_open = false;
  uint32_t m_window_offset = 0;
  uint32_t m_window_length = 0;
  uint32_t m_window_position = 0;

  std::vector<TypeEntry> m_types;     // named first, then by number
  TNLFileObject* m_output = nullptr;  // not owned; set while writing
  uint32_t m_output_section = 0;      // the new section's offset in the output
};
