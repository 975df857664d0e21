#include "codec/exe_image_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "base/raw_file.h"
#include "base/byte_order.h"
#include "base/ansi.h"
#include "base/result.h"
#include "platform/file_mapping.h"

using base::LoadUint16LE;
using base::LoadUint32LE;
using base::StoreUint16LE;
using base::StoreUint32LE;

namespace {

// ---- messages ----

TNLRESULT NoMappingObjectText() {
  return base::MessageResult(u8"ファイルマッピングオブジェクトの生成に失敗しました。");
}
TNLRESULT MappingFailedText() { return base::MessageResult(u8"ファイルマッピングに失敗しました。"); }
TNLRESULT BadSectionHeaderText() { return base::MessageResult(u8"セクションヘッダが不正です。"); }
TNLRESULT NotPEImageText() { return base::MessageResult(u8"有効な PE イメージファイルではありません。"); }
TNLRESULT BadDataEntryText() { return base::MessageResult(u8"データエントリが不正です。"); }
TNLRESULT NoResourceSectionText() { return base::MessageResult(u8"リソースセクションがありません。"); }
TNLRESULT NoTypeText() { return base::MessageResult(u8"リソースタイプが見つかりません。"); }
TNLRESULT NoNameText() { return base::MessageResult(u8"リソース識別子が見つかりません。"); }
TNLRESULT NoLanguageText() { return base::MessageResult(u8"言語識別子が見つかりません。"); }
TNLRESULT WalkFaultText() { return base::MessageResult(u8"リソースデータが見つかりませんでした。"); }
TNLRESULT NotOpenedText() {
  return base::MessageResult(u8"OpenPEImageFile 関数でイメージファイルが開かれていません。");
}
TNLRESULT NotWritingText() { return base::MessageResult(u8"BeginWritingPEImage 関数が呼び出されていません。"); }
TNLRESULT NoEntryText() { return base::MessageResult(u8"リソースデータエントリが見つかりません。"); }
TNLRESULT WriteFailedText() { return base::MessageResult(u8"ファイルへの書き出しに失敗しました。"); }
TNLRESULT NotAtEndText() { return base::MessageResult(u8"リソースセクションの位置がファイルの末端にありません。"); }
TNLRESULT ImageWriteFailedText() { return base::MessageResult(u8"PE イメージの書き出し中に失敗しました。"); }
TNLRESULT DataWriteFailedText() { return base::MessageResult(u8"リソースデータの書き出しに失敗しました。"); }
TNLRESULT AddWhileWritingText() {
  return base::MessageResult(u8"PE イメージの書き出し中はリソースエントリを追加できません。");
}
TNLRESULT DataTooLongText() { return base::MessageResult(u8"リソースデータが予約されたサイズを超えています。"); }
TNLRESULT SourceReadFailedText() { return base::MessageResult(u8"リソースデータの読み込みに失敗しました。"); }

// ---- stored layout ----

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kPEHeaderPointer = 60;
// The PE header must start at least this far before the end of the file.
constexpr uint32_t kPEHeaderReserve = 228;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kOptionalMagic32 = 0x10B;
constexpr uint16_t kOptionalMagic64 = 0x20B;
// Offsets inside the optional header.
constexpr uint32_t kSizeOfInitializedData = 8;
constexpr uint32_t kSectionAlignment = 32;
constexpr uint32_t kFileAlignment = 36;
constexpr uint32_t kSizeOfImage = 56;
constexpr uint32_t kDataDirectories32 = 96;
constexpr uint32_t kDataDirectories64 = 112;
constexpr uint32_t kResourceDirectoryIndex = 2;

constexpr uint32_t kDirectorySize = 16;
constexpr uint32_t kDirectoryEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000;
// Every offset inside a resource section is 31 bits wide.
constexpr uint64_t kSectionSizeLimit = kHighBit;
// Raw data of the rewritten section are padded to at least this unit.
constexpr uint32_t kRawSizeUnit = 512;
constexpr uint32_t kLargestFileAlignment = 0x10000;
constexpr uint32_t kDataAlignment = 8;

constexpr uint8_t kResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};

struct SectionHeader {
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
};

SectionHeader LoadSectionHeader(const uint8_t* bytes) {
  return {LoadUint32LE(bytes + 8), LoadUint32LE(bytes + 12), LoadUint32LE(bytes + 16), LoadUint32LE(bytes + 20)};
}

uint64_t AlignUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// ---- keys ----

using ResourceKey = EXEImageFileObject::ResourceKey;

bool SameKey(const ResourceKey& a, const ResourceKey& b) {
  return a.numbered == b.numbered && (a.numbered ? a.id == b.id : a.name == b.name);
}

// Named keys come first (the stored directories list them first), by
// code-unit comparison; numbers follow in order.
bool KeyBefore(const ResourceKey& a, const ResourceKey& b) {
  if (a.numbered != b.numbered) return !a.numbered;
  return a.numbered ? a.id < b.id : a.name < b.name;
}

ResourceKey KeyFromArgument(const char* argument) {
  ResourceKey key;
  auto value = reinterpret_cast<uintptr_t>(argument);
  if (value < 0x10000) {
    key.id = static_cast<uint16_t>(value);
    return key;
  }
  if (argument[0] == '#' && argument[1] != 0) {
    uint32_t number = 0;
    size_t i = 1;
    while (argument[i] >= '0' && argument[i] <= '9' && number <= 0xFFFF) number = number * 10 + (argument[i++] - '0');
    if (argument[i] == 0 && number <= 0xFFFF) {
      key.id = static_cast<uint16_t>(number);
      return key;
    }
  }
  key.numbered = false;
  int units = tnlAnsiToWide(argument, -1, nullptr, 0);
  if (units > 1) {
    key.name.resize(static_cast<size_t>(units));
    tnlAnsiToWide(argument, -1, key.name.data(), units);
    key.name.resize(static_cast<size_t>(units - 1));
  }
  return key;
}

// ---- reading the resource tree ----

// One resource as a full walk finds it.
struct ResourceLeaf {
  ResourceKey type;
  ResourceKey name;
  uint32_t language;
  uint32_t data_offset;  // inside the section
  uint32_t size;
};

struct RawEntry {
  uint32_t name;
  uint32_t target;
};

// Reads the directories of one resource section through a reader of its
// bytes. Every read is checked against the section's size first; the reader
// may still fail (a short file). Directories read by one walker must not
// overlap, which keeps every walk linear in the section's size; neither may
// the data of the resources a full walk collects.
class ResourceWalker {
 public:
  using Reader = std::function<bool(uint32_t offset, uint8_t* out, uint32_t size)>;

  ResourceWalker(Reader reader, uint32_t section_size, uint32_t section_address)
      : m_reader(std::move(reader)), m_size(section_size), m_address(section_address) {}

  bool ReadDirectory(uint32_t offset, std::vector<RawEntry>& entries) {
    uint8_t header[kDirectorySize];
    if (!Read(offset, header, kDirectorySize)) return false;
    uint32_t count = uint32_t{LoadUint16LE(header + 12)} + LoadUint16LE(header + 14);
    uint64_t end = uint64_t{offset} + kDirectorySize + uint64_t{count} * kDirectoryEntrySize;
    if (end > m_size || !Claim(m_directories, offset, static_cast<uint32_t>(end))) return false;
    std::vector<uint8_t> table(size_t{count} * kDirectoryEntrySize);
    if (count != 0 && !Read(offset + kDirectorySize, table.data(), static_cast<uint32_t>(table.size()))) return false;
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      entries[i] = {LoadUint32LE(&table[i * kDirectoryEntrySize]), LoadUint32LE(&table[i * kDirectoryEntrySize + 4])};
    }
    return true;
  }

  // The subdirectory an entry of the first two levels must point to.
  static bool Subdirectory(const RawEntry& entry, uint32_t& offset) {
    offset = entry.target & ~kHighBit;
    return (entry.target & kHighBit) != 0;
  }

  bool ReadKey(uint32_t name_field, ResourceKey& key) {
    key = ResourceKey{};
    if ((name_field & kHighBit) == 0) {
      if (name_field > 0xFFFF) return false;
      key.id = static_cast<uint16_t>(name_field);
      return true;
    }
    key.numbered = false;
    uint32_t offset = name_field & ~kHighBit;
    uint8_t length_bytes[2];
    if (!Read(offset, length_bytes, 2)) return false;
    uint32_t length = LoadUint16LE(length_bytes);
    std::vector<uint8_t> units(size_t{length} * 2);
    if (length != 0 && !Read(offset + 2, units.data(), length * 2)) return false;
    key.name.resize(length);
    for (uint32_t i = 0; i < length; ++i) key.name[i] = static_cast<char16_t>(LoadUint16LE(&units[i * 2]));
    return true;
  }

  // Whether an entry names the key, reading its name only when needed.
  bool Matches(const RawEntry& entry, const ResourceKey& key, bool& fault) {
    if (key.numbered) return (entry.name & kHighBit) == 0 && entry.name == key.id;
    if ((entry.name & kHighBit) == 0) return false;
    ResourceKey found;
    if (!ReadKey(entry.name, found)) {
      fault = true;
      return false;
    }
    return found.name == key.name;
  }

  // The data entry a language entry points to: null when it is well formed
  // and its data lie inside the section, else the message.
  TNLRESULT ReadData(const RawEntry& entry, uint32_t& data_offset, uint32_t& size) {
    uint8_t bytes[kDataEntrySize];
    if ((entry.target & kHighBit) != 0 || (entry.name & kHighBit) != 0 || !Read(entry.target, bytes, kDataEntrySize)) {
      return WalkFaultText();
    }
    uint32_t address = LoadUint32LE(bytes);
    size = LoadUint32LE(bytes + 4);
    if (address < m_address || uint64_t{address - m_address} + size > m_size) return BadDataEntryText();
    data_offset = address - m_address;
    return TNL_RESULT_SUCCESS;
  }

  // Every resource of the tree, after checking all of it.
  TNLRESULT Collect(std::vector<ResourceLeaf>& leaves) {
    std::vector<RawEntry> types, names, languages;
    if (!ReadDirectory(0, types)) return WalkFaultText();
    for (const RawEntry& type_entry : types) {
      ResourceLeaf leaf{};
      uint32_t names_offset, languages_offset;
      if (!Subdirectory(type_entry, names_offset) || !ReadKey(type_entry.name, leaf.type) ||
          !ReadDirectory(names_offset, names)) {
        return WalkFaultText();
      }
      for (const RawEntry& name_entry : names) {
        if (!Subdirectory(name_entry, languages_offset) || !ReadKey(name_entry.name, leaf.name) ||
            !ReadDirectory(languages_offset, languages)) {
          return WalkFaultText();
        }
        for (const RawEntry& language_entry : languages) {
          if (TNLRESULT error = ReadData(language_entry, leaf.data_offset, leaf.size)) return error;
          // Nor do the data of two resources overlap, so together they are
          // no larger than the section, and neither is a rewrite's copy.
          if (leaf.size != 0 && !Claim(m_data, leaf.data_offset, leaf.data_offset + leaf.size)) {
            return BadDataEntryText();
          }
          leaf.language = language_entry.name;
          leaves.push_back(leaf);
        }
      }
    }
    return TNL_RESULT_SUCCESS;
  }

  // The one resource of a type, name and language (0: the first language).
  TNLRESULT Find(const ResourceKey& type, const ResourceKey& name, uint32_t language, uint32_t& data_offset,
                 uint32_t& size) {
    std::vector<RawEntry> entries;
    uint32_t offset = 0;
    const ResourceKey* keys[2] = {&type, &name};
    const TNLRESULT not_found[2] = {NoTypeText(), NoNameText()};
    for (int level = 0; level < 2; ++level) {
      if (!ReadDirectory(offset, entries)) return WalkFaultText();
      bool fault = false;
      auto found = std::find_if(entries.begin(), entries.end(),
                                [&](const RawEntry& entry) { return !fault && Matches(entry, *keys[level], fault); });
      if (fault) return WalkFaultText();
      if (found == entries.end()) return not_found[level];
      if (!Subdirectory(*found, offset)) return WalkFaultText();
    }
    if (!ReadDirectory(offset, entries)) return WalkFaultText();
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const RawEntry& entry) { return language == 0 || entry.name == language; });
    if (found == entries.end()) return NoLanguageText();
    return ReadData(*found, data_offset, size);
  }

 private:
  bool Read(uint32_t offset, uint8_t* out, uint32_t size) {
    return uint64_t{offset} + size <= m_size && m_reader(offset, out, size);
  }

  // Records a range in ranges; false when it overlaps one recorded before.
  static bool Claim(std::map<uint32_t, uint32_t>& ranges, uint32_t start, uint32_t end) {
    auto next = ranges.lower_bound(start);
    if (next != ranges.end() && next->first < end) return false;
    if (next != ranges.begin() && std::prev(next)->second > start) return false;
    ranges.emplace(start, end);
    return true;
  }

  Reader m_reader;
  uint32_t m_size;
  uint32_t m_address;
  std::map<uint32_t, uint32_t> m_directories;  // start to end
  std::map<uint32_t, uint32_t> m_data;
};

// ---- writing ----

bool WriteAll(TNLFileObject& output, const void* bytes, uint32_t count) { return output.Write(bytes, count) == count; }

bool WriteZeros(TNLFileObject& output, uint64_t count) {
  static const uint8_t kZeros[4096] = {};
  while (count > 0) {
    auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, sizeof kZeros));
    if (!WriteAll(output, kZeros, piece)) return false;
    count -= piece;
  }
  return true;
}

}  // namespace

// ---- keys and the tree for writing ----

std::u16string EXEImageFileObject::ResourceKey::GetText() const {
  if (!numbered) return name;
  std::u16string text = u"#";
  for (char c : std::to_string(id)) text.push_back(static_cast<char16_t>(c));
  return text;
}

EXEImageFileObject::~EXEImageFileObject() { Close(); }

EXEImageFileObject::ResourceEntry* EXEImageFileObject::GetResourceEntry(const char* type, const char* name,
                                                                        uint32_t language) {
  TNLFileLock lock(*this);
  ResourceKey type_key = KeyFromArgument(type);
  ResourceKey name_key = KeyFromArgument(name);
  for (TypeEntry& type_entry : m_types) {
    if (!SameKey(type_entry.key, type_key)) continue;
    for (NameEntry& name_entry : type_entry.names) {
      if (!SameKey(name_entry.key, name_key)) continue;
      for (ResourceEntry& entry : name_entry.languages) {
        if (entry.language == language) return &entry;
      }
    }
  }
  return nullptr;
}

namespace {

// The entry of the tree for the keys, made in its sorted place when absent.
template <class Types>
EXEImageFileObject::ResourceEntry& ProvideEntry(Types& types, const ResourceKey& type, const ResourceKey& name,
                                                uint32_t language, bool& created) {
  auto type_at = std::find_if(types.begin(), types.end(), [&](const auto& t) { return !KeyBefore(t.key, type); });
  if (type_at == types.end() || !SameKey(type_at->key, type)) {
    type_at = types.insert(type_at, {type, {}});
  }
  auto& names = type_at->names;
  auto name_at = std::find_if(names.begin(), names.end(), [&](const auto& n) { return !KeyBefore(n.key, name); });
  if (name_at == names.end() || !SameKey(name_at->key, name)) {
    name_at = names.insert(name_at, {name, {}});
  }
  auto& languages = name_at->languages;
  auto language_at = std::find_if(languages.begin(), languages.end(),
                                  [&](const EXEImageFileObject::ResourceEntry& e) { return e.language >= language; });
  created = language_at == languages.end() || language_at->language != language;
  if (created) {
    language_at = languages.insert(language_at, EXEImageFileObject::ResourceEntry{});
    language_at->language = language;
  }
  return *language_at;
}

}  // namespace

TNLRESULT EXEImageFileObject::AddResourceEntry(const char* type, const char* name, uint32_t language, uint32_t size) {
  TNLFileLock lock(*this);
  if (m_output != nullptr) return AddWhileWritingText();
  bool created;
  ResourceEntry& entry = ProvideEntry(m_types, KeyFromArgument(type), KeyFromArgument(name), language, created);
  entry.data = nullptr;
  entry.size = size;
  return TNL_RESULT_SUCCESS;
}

// ---- opening ----

void EXEImageFileObject::ReleaseImage() {
  m_image = nullptr;
  m_image_length = 0;
  m_mapping.reset();
  m_copy.reset();
}

TNLRESULT EXEImageFileObject::ReadImage(TNLFileObject* file, uint64_t bytes) {
  ReleaseImage();
  if (bytes > UINT32_MAX) return NotPEImageText();
  m_copy = codec::AllocateHeapBlock(static_cast<size_t>(bytes));
  if (m_copy == nullptr) return NoMappingObjectText();
  uint8_t* block = m_copy.get();
  if (file->SeekLarge(0, TNL_SEEK_BEGIN) != 0) return MappingFailedText();
  uint64_t done = 0;
  while (done < bytes) {
    uint32_t got = file->Read(block + done, static_cast<uint32_t>(std::min<uint64_t>(bytes - done, 1u << 20)));
    if (got == 0) return MappingFailedText();
    done += got;
  }
  m_image = block;
  m_image_length = static_cast<uint32_t>(bytes);
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EXEImageFileObject::MapImage(const platform::File& file) {
  ReleaseImage();
  platform::FileMappingError error = platform::FileMappingError::None;
  m_mapping = platform::FileMapping::Map(file, &error);
  if (m_mapping == nullptr)
    return error == platform::FileMappingError::View ? MappingFailedText() : NoMappingObjectText();
  if (m_mapping->GetSize() > UINT32_MAX) {
    m_mapping.reset();
    return NotPEImageText();
  }
  m_image = m_mapping->GetData();
  m_image_length = static_cast<uint32_t>(m_mapping->GetSize());
  return TNL_RESULT_SUCCESS;
}

// Finds the headers and the resource section in the image, which holds at
// least the headers; raw data of sections are checked against the file's
// length.
TNLRESULT EXEImageFileObject::ParseHeaders(uint64_t file_length) {
  const uint8_t* image = m_image;
  if (m_image_length < kDosHeaderSize) return NotPEImageText();
  uint32_t pe_header = LoadUint32LE(image + kPEHeaderPointer);
  if (uint64_t{pe_header} + kPEHeaderReserve > file_length ||
      uint64_t{pe_header} + 4 + kFileHeaderSize > m_image_length || image[pe_header] != 'P' ||
      image[pe_header + 1] != 'E') {
    return NotPEImageText();
  }
  m_file_header = pe_header + 4;
  m_section_count = LoadUint16LE(image + m_file_header + 2);
  m_optional_size = LoadUint16LE(image + m_file_header + 16);
  m_optional_header = m_file_header + kFileHeaderSize;
  uint64_t section_table = uint64_t{m_optional_header} + m_optional_size;
  if (section_table + uint64_t{m_section_count} * kSectionHeaderSize > m_image_length) return NotPEImageText();
  m_section_table = static_cast<uint32_t>(section_table);
  uint16_t magic = m_optional_size >= 2 ? LoadUint16LE(image + m_optional_header) : 0;
  m_wide_optional_header = magic == kOptionalMagic64;
  if ((magic != kOptionalMagic32 && !m_wide_optional_header) ||
      m_optional_size < (m_wide_optional_header ? kDataDirectories64 : kDataDirectories32)) {
    return NotPEImageText();
  }
  m_resource_section = -1;
  for (uint32_t i = 0; i < m_section_count; ++i) {
    const uint8_t* header = image + m_section_table + i * kSectionHeaderSize;
    SectionHeader section = LoadSectionHeader(header);
    // A section without raw data (uninitialised data) has none to lie past
    // the end, wherever its offset points.
    if (section.raw_size != 0 && uint64_t{section.raw_offset} + section.raw_size > file_length) {
      return BadSectionHeaderText();
    }
    if (m_resource_section < 0 && std::memcmp(header, kResourceSectionName, 8) == 0) {
      m_resource_section = static_cast<int32_t>(i);
    }
  }
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EXEImageFileObject::OpenPEImageFile(TNLFileObject* file, int32_t map) {
  TNLFileLock lock(*this);
  Close();
  if (file == nullptr) return NotPEImageText();
  ERawFile* raw = map != 0 ? CastToERawFile(file) : nullptr;
  TNLRESULT error;
  if (raw != nullptr && raw->GetHandle() != nullptr) {
    error = MapImage(*raw->GetHandle());
  } else {
    error = ReadImage(file, file->GetLargeLength());
  }
  if (error == TNL_RESULT_SUCCESS) error = ParseHeaders(m_image_length);
  if (error != TNL_RESULT_SUCCESS) {
    Close();
    return error;
  }
  m_image_complete = true;
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EXEImageFileObject::OpenPEImageHeaders(TNLFileObject* file) {
  TNLFileLock lock(*this);
  Close();
  if (file == nullptr) return NotPEImageText();
  uint64_t length = file->GetLargeLength();
  if (length > UINT32_MAX) return NotPEImageText();
  auto fail = [this](TNLRESULT error) {
    Close();
    return error;
  };
  // The headers come in three steps, each telling how far the next reaches.
  TNLRESULT error = ReadImage(file, std::min<uint64_t>(length, kDosHeaderSize));
  if (error != TNL_RESULT_SUCCESS || m_image_length < kDosHeaderSize) return fail(NotPEImageText());
  uint64_t file_header_end = uint64_t{LoadUint32LE(m_image + kPEHeaderPointer)} + 4 + kFileHeaderSize;
  if (file_header_end > length || ReadImage(file, file_header_end) != TNL_RESULT_SUCCESS) return fail(NotPEImageText());
  const uint8_t* file_header = m_image + file_header_end - kFileHeaderSize;
  uint64_t headers_end =
      file_header_end + LoadUint16LE(file_header + 16) + uint64_t{LoadUint16LE(file_header + 2)} * kSectionHeaderSize;
  if (headers_end > length || ReadImage(file, headers_end) != TNL_RESULT_SUCCESS) return fail(NotPEImageText());
  if ((error = ParseHeaders(length)) != TNL_RESULT_SUCCESS) return fail(error);

  uint64_t image_end = headers_end;
  if (m_resource_section >= 0) {
    SectionHeader section = LoadSectionHeader(GetSectionHeader(static_cast<uint32_t>(m_resource_section)));
    ResourceWalker walker(
        [&](uint32_t offset, uint8_t* out, uint32_t size) {
          return file->SeekLarge(uint64_t{section.raw_offset} + offset, TNL_SEEK_BEGIN) ==
                     uint64_t{section.raw_offset} + offset &&
                 file->Read(out, size) == size;
        },
        section.raw_size, section.virtual_address);
    std::vector<ResourceLeaf> leaves;
    if (walker.Collect(leaves) != TNL_RESULT_SUCCESS) return fail(NotPEImageText());
    uint64_t lowest = uint64_t{section.raw_offset} + section.raw_size;
    for (const ResourceLeaf& leaf : leaves) {
      lowest = std::min<uint64_t>(lowest, uint64_t{section.raw_offset} + leaf.data_offset);
    }
    image_end = std::max(image_end, lowest);
  }
  if (ReadImage(file, image_end) != TNL_RESULT_SUCCESS || ParseHeaders(length) != TNL_RESULT_SUCCESS)
    return fail(NotPEImageText());
  m_image_complete = false;
  return TNL_RESULT_SUCCESS;
}

void EXEImageFileObject::Close() {
  TNLFileLock lock(*this);
  // The tree may hold pointers into the image.
  EndWritingPEImage();
  CloseResource();
  ReleaseImage();
  m_image_complete = false;
  m_resource_section = -1;
  m_section_count = 0;
}

// ---- finding and reading resources ----

const uint8_t* EXEImageFileObject::GetSectionHeader(uint32_t index) const {
  return m_image + m_section_table + index * kSectionHeaderSize;
}

namespace {

// The resource section as far as the image holds it.
struct SectionBytes {
  const uint8_t* bytes;
  uint32_t present;
  SectionHeader header;
};

SectionBytes ResourceBytes(const uint8_t* image, uint32_t image_length, const uint8_t* section_header) {
  SectionHeader header = LoadSectionHeader(section_header);
  uint32_t start = std::min(header.raw_offset, image_length);
  return {image + start, std::min(header.raw_size, image_length - start), header};
}

ResourceWalker MemoryWalker(const SectionBytes& section) {
  const uint8_t* bytes = section.bytes;
  return ResourceWalker(
      [bytes](uint32_t offset, uint8_t* out, uint32_t size) {
        std::memcpy(out, bytes + offset, size);
        return true;
      },
      section.present, section.header.virtual_address);
}

}  // namespace

TNLRESULT EXEImageFileObject::FindResource(EXE_RESOURCE_DATA* result, const char* type, const char* name,
                                           uint32_t language) {
  TNLFileLock lock(*this);
  if (m_image == nullptr) return NotOpenedText();
  if (m_resource_section < 0) return NoResourceSectionText();
  SectionBytes section =
      ResourceBytes(m_image, m_image_length, GetSectionHeader(static_cast<uint32_t>(m_resource_section)));
  uint32_t offset = 0, size = 0;
  if (TNLRESULT error =
          MemoryWalker(section).Find(KeyFromArgument(type), KeyFromArgument(name), language, offset, size)) {
    return error;
  }
  if (result != nullptr) *result = {section.bytes + offset, size};
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EXEImageFileObject::OpenResource(const char* type, const char* name, uint32_t language) {
  TNLFileLock lock(*this);
  CloseResource();
  EXE_RESOURCE_DATA found;
  if (TNLRESULT error = FindResource(&found, type, name, language)) return error;
  m_resource_open = true;
  m_window_offset = static_cast<uint32_t>(found.data - m_image);
  m_window_length = found.size;
  m_window_position = 0;
  return TNL_RESULT_SUCCESS;
}

void EXEImageFileObject::CloseResource() {
  TNLFileLock lock(*this);
  m_resource_open = false;
  m_window_offset = 0;
  m_window_length = 0;
  m_window_position = 0;
}

uint32_t EXEImageFileObject::Read(void* buffer, uint32_t count) {
  TNLFileLock lock(*this);
  if (!m_resource_open) return 0;
  uint32_t n = std::min(count, m_window_length - m_window_position);
  std::memcpy(buffer, m_image + m_window_offset + m_window_position, n);
  m_window_position += n;
  return n;
}

uint32_t EXEImageFileObject::GetLength() {
  TNLFileLock lock(*this);
  return m_window_length;
}

uint32_t EXEImageFileObject::Seek(int32_t distance, int32_t origin) {
  TNLFileLock lock(*this);
  int64_t target;
  switch (origin) {
    case TNL_SEEK_BEGIN:
      target = distance;
      break;
    case TNL_SEEK_CURRENT:
      target = int64_t{m_window_position} + distance;
      break;
    case TNL_SEEK_END:
      target = int64_t{m_window_length} + distance;
      break;
    default:
      return m_window_position;
  }
  m_window_position = static_cast<uint32_t>(std::clamp<int64_t>(target, 0, m_window_length));
  return m_window_position;
}

uint32_t EXEImageFileObject::GetPosition() {
  TNLFileLock lock(*this);
  return m_window_position;
}

TNLRESULT EXEImageFileObject::OnEnumResource(const char16_t*, const char16_t*, uint32_t, const uint8_t*, uint32_t) {
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EXEImageFileObject::EnumerateResources(const char* type, const char* name, uint32_t language) {
  TNLFileLock lock(*this);
  if (m_image == nullptr) return NotOpenedText();
  if (m_resource_section < 0) return NoResourceSectionText();
  SectionBytes section =
      ResourceBytes(m_image, m_image_length, GetSectionHeader(static_cast<uint32_t>(m_resource_section)));
  std::vector<ResourceLeaf> leaves;
  if (TNLRESULT error = MemoryWalker(section).Collect(leaves)) return error;
  bool any_type = type == nullptr, any_name = name == nullptr;
  ResourceKey type_key = KeyFromArgument(type), name_key = KeyFromArgument(name);
  for (const ResourceLeaf& leaf : leaves) {
    if ((!any_type && !SameKey(leaf.type, type_key)) || (!any_name && !SameKey(leaf.name, name_key)) ||
        (language != 0 && leaf.language != language)) {
      continue;
    }
    std::u16string type_text = leaf.type.GetText(), name_text = leaf.name.GetText();
    if (TNLRESULT stop = OnEnumResource(type_text.c_str(), name_text.c_str(), leaf.language,
                                        section.bytes + leaf.data_offset, leaf.size)) {
      return stop;
    }
  }
  return TNL_RESULT_SUCCESS;
}

// ---- writing ----

// Every resource of an image opened in full that the tree does not hold
// yet joins it with its data, so a rewrite keeps what it does not replace.
TNLRESULT EXEImageFileObject::CarryResources(std::vector<TypeEntry>& types) {
  if (!m_image_complete) return TNL_RESULT_SUCCESS;
  SectionBytes section =
      ResourceBytes(m_image, m_image_length, GetSectionHeader(static_cast<uint32_t>(m_resource_section)));
  std::vector<ResourceLeaf> leaves;
  if (TNLRESULT error = MemoryWalker(section).Collect(leaves)) return error;
  for (const ResourceLeaf& leaf : leaves) {
    bool created;
    ResourceEntry& entry = ProvideEntry(types, leaf.type, leaf.name, leaf.language, created);
    if (!created) continue;
    entry.data = section.bytes + leaf.data_offset;
    entry.size = leaf.size;
  }
  return TNL_RESULT_SUCCESS;
}

namespace {

// Where each part of a new resource section goes.
struct SectionLayout {
  std::vector<uint8_t> tables;  // directories, data entries and names
  uint64_t size = 0;            // the whole section
};

template <class Types>
bool LayOutSection(Types& types, uint32_t section_address, SectionLayout& layout) {
  // Directories level by level, then the data entries, then the names.
  uint64_t offset = kDirectorySize + uint64_t{types.size()} * kDirectoryEntrySize;
  uint64_t data_entry_count = 0;
  for (const auto& type : types) offset += kDirectorySize + uint64_t{type.names.size()} * kDirectoryEntrySize;
  for (const auto& type : types) {
    for (const auto& name : type.names) {
      offset += kDirectorySize + uint64_t{name.languages.size()} * kDirectoryEntrySize;
      data_entry_count += name.languages.size();
    }
  }
  const uint64_t data_entries = offset;
  offset += data_entry_count * kDataEntrySize;
  const uint64_t names = offset;
  for (const auto& type : types) {
    if (!type.key.numbered) offset += 2 + 2 * uint64_t{type.key.name.size()};
    for (const auto& name : type.names) {
      if (!name.key.numbered) offset += 2 + 2 * uint64_t{name.key.name.size()};
    }
  }
  const uint64_t tables_size = offset;
  for (auto& type : types) {
    for (auto& name : type.names) {
      for (auto& language : name.languages) {
        offset = AlignUp(offset, kDataAlignment);
        if (offset >= kSectionSizeLimit) return false;
        language.data_offset = static_cast<uint32_t>(offset);
        offset += language.size;
      }
    }
  }
  if (offset >= kSectionSizeLimit || section_address + offset > UINT32_MAX) return false;
  layout.size = offset;
  layout.tables.assign(static_cast<size_t>(tables_size), 0);

  // Second pass: fill the tables in.
  uint8_t* tables = layout.tables.data();
  uint32_t next_directory = kDirectorySize + static_cast<uint32_t>(types.size()) * kDirectoryEntrySize;
  auto next_data_entry = static_cast<uint32_t>(data_entries);
  auto next_name = static_cast<uint32_t>(names);
  auto write_directory = [&](uint32_t at, const auto& children) {
    uint16_t named = 0;
    for (const auto& child : children) named += child.key.numbered ? 0 : 1;
    StoreUint16LE(tables + at + 12, named);
    StoreUint16LE(tables + at + 14, static_cast<uint16_t>(children.size() - named));
  };
  auto write_key = [&](uint8_t* entry, const ResourceKey& key) {
    if (key.numbered) {
      StoreUint32LE(entry, key.id);
      return;
    }
    StoreUint32LE(entry, next_name | kHighBit);
    StoreUint16LE(tables + next_name, static_cast<uint16_t>(key.name.size()));
    for (size_t i = 0; i < key.name.size(); ++i) StoreUint16LE(tables + next_name + 2 + 2 * i, key.name[i]);
    next_name += 2 + 2 * static_cast<uint32_t>(key.name.size());
  };
  write_directory(0, types);
  std::vector<uint32_t> name_directories;
  for (size_t t = 0; t < types.size(); ++t) {
    uint8_t* entry = tables + kDirectorySize + t * kDirectoryEntrySize;
    write_key(entry, types[t].key);
    StoreUint32LE(entry + 4, next_directory | kHighBit);
    name_directories.push_back(next_directory);
    next_directory += kDirectorySize + static_cast<uint32_t>(types[t].names.size()) * kDirectoryEntrySize;
  }
  for (size_t t = 0; t < types.size(); ++t) {
    write_directory(name_directories[t], types[t].names);
    for (size_t n = 0; n < types[t].names.size(); ++n) {
      const auto& name = types[t].names[n];
      uint8_t* entry = tables + name_directories[t] + kDirectorySize + n * kDirectoryEntrySize;
      write_key(entry, name.key);
      StoreUint32LE(entry + 4, next_directory | kHighBit);
      uint32_t languages = next_directory;
      next_directory += kDirectorySize + static_cast<uint32_t>(name.languages.size()) * kDirectoryEntrySize;
      StoreUint16LE(tables + languages + 14, static_cast<uint16_t>(name.languages.size()));
      for (size_t l = 0; l < name.languages.size(); ++l) {
        uint8_t* language_entry = tables + languages + kDirectorySize + l * kDirectoryEntrySize;
        StoreUint32LE(language_entry, name.languages[l].language);
        StoreUint32LE(language_entry + 4, next_data_entry);
        StoreUint32LE(tables + next_data_entry, section_address + name.languages[l].data_offset);
        StoreUint32LE(tables + next_data_entry + 4, name.languages[l].size);
        next_data_entry += kDataEntrySize;
      }
    }
  }
  return true;
}

}  // namespace

TNLRESULT EXEImageFileObject::BeginWritingPEImage(TNLFileObject* output) {
  TNLFileLock lock(*this);
  m_output = nullptr;
  if (m_image == nullptr) return NotOpenedText();
  if (m_resource_section < 0) return NoResourceSectionText();
  if (output == nullptr) return ImageWriteFailedText();
  auto resource_index = static_cast<uint32_t>(m_resource_section);
  SectionHeader resource = LoadSectionHeader(GetSectionHeader(resource_index));
  // The headers are patched in place, so the section must lie after them.
  if (resource.raw_offset < m_section_table + m_section_count * kSectionHeaderSize) return BadSectionHeaderText();
  // The new section may grow, so nothing may follow it in the file or in
  // memory.
  for (uint32_t i = 0; i < m_section_count; ++i) {
    if (i == resource_index) continue;
    SectionHeader other = LoadSectionHeader(GetSectionHeader(i));
    bool after_in_file = other.raw_size != 0 && uint64_t{other.raw_offset} + other.raw_size > resource.raw_offset;
    if (after_in_file || other.virtual_address > resource.virtual_address) return NotAtEndText();
  }
  if (resource.raw_offset > m_image_length) return ImageWriteFailedText();

  std::vector<TypeEntry> types = m_types;
  if (TNLRESULT error = CarryResources(types)) return error;
  SectionLayout layout;
  if (!LayOutSection(types, resource.virtual_address, layout)) return DataWriteFailedText();
  uint32_t file_alignment = LoadUint32LE(m_image + m_optional_header + kFileAlignment);
  // The format's file alignments are powers of two from 512 to 64 KiB; a
  // larger one in a crafted file must not pad the copy by megabytes.
  bool usable_alignment = IsPowerOfTwo(file_alignment) && file_alignment <= kLargestFileAlignment;
  uint32_t raw_unit = usable_alignment ? std::max(file_alignment, kRawSizeUnit) : kRawSizeUnit;
  uint64_t raw_size = AlignUp(layout.size, raw_unit);
  if (resource.raw_offset + raw_size > UINT32_MAX) return DataWriteFailedText();

  // The image up to the section, then the section.
  if (output->SeekLarge(0, TNL_SEEK_BEGIN) != 0 || !WriteAll(*output, m_image, resource.raw_offset)) {
    return ImageWriteFailedText();
  }
  if (!WriteAll(*output, layout.tables.data(), static_cast<uint32_t>(layout.tables.size()))) {
    return DataWriteFailedText();
  }
  uint64_t written = layout.tables.size();
  for (const TypeEntry& type : types) {
    for (const NameEntry& name : type.names) {
      for (const ResourceEntry& entry : name.languages) {
        bool ok = WriteZeros(*output, entry.data_offset - written) &&
                  (entry.data != nullptr ? WriteAll(*output, entry.data, entry.size) : WriteZeros(*output, entry.size));
        if (!ok) return DataWriteFailedText();
        written = uint64_t{entry.data_offset} + entry.size;
      }
    }
  }
  if (!WriteZeros(*output, raw_size - written)) return DataWriteFailedText();
  uint64_t end = resource.raw_offset + raw_size;
  if (output->GetLargeLength() != end && output->SetEndOfFile() != 0) return ImageWriteFailedText();
  if (TNLRESULT error = WriteHeaders(*output, resource.raw_size, static_cast<uint32_t>(layout.size),
                                     static_cast<uint32_t>(raw_size))) {
    return error;
  }
  m_types = std::move(types);
  m_output = output;
  m_output_section = resource.raw_offset;
  return TNL_RESULT_SUCCESS;
}

// The optional header and the resource section's header, changed for the
// new section, written over their old places.
TNLRESULT EXEImageFileObject::WriteHeaders(TNLFileObject& output, uint32_t old_raw_size, uint32_t section_size,
                                           uint32_t raw_size) {
  SectionHeader resource = LoadSectionHeader(GetSectionHeader(static_cast<uint32_t>(m_resource_section)));
  std::vector<uint8_t> optional(m_image + m_optional_header, m_image + m_optional_header + m_optional_size);
  uint8_t* fields = optional.data();
  StoreUint32LE(fields + kSizeOfInitializedData,
                LoadUint32LE(fields + kSizeOfInitializedData) + raw_size - old_raw_size);
  // The resource section is the last one in memory, so it sets the size.
  uint32_t section_alignment = LoadUint32LE(fields + kSectionAlignment);
  uint64_t image_size = uint64_t{resource.virtual_address} + section_size;
  if (IsPowerOfTwo(section_alignment)) image_size = AlignUp(image_size, section_alignment);
  StoreUint32LE(fields + kSizeOfImage, static_cast<uint32_t>(std::min<uint64_t>(image_size, UINT32_MAX)));
  uint32_t directories = m_wide_optional_header ? kDataDirectories64 : kDataDirectories32;
  uint32_t directory_count = LoadUint32LE(fields + directories - 4);
  uint64_t resource_directory = directories + uint64_t{kResourceDirectoryIndex} * 8;
  if (directory_count > kResourceDirectoryIndex && resource_directory + 8 <= m_optional_size) {
    StoreUint32LE(fields + resource_directory, resource.virtual_address);
    StoreUint32LE(fields + resource_directory + 4, section_size);
  }
  uint8_t section[kSectionHeaderSize];
  std::memcpy(section, GetSectionHeader(static_cast<uint32_t>(m_resource_section)), kSectionHeaderSize);
  StoreUint32LE(section + 8, section_size);
  StoreUint32LE(section + 16, raw_size);
  uint32_t section_at = m_section_table + static_cast<uint32_t>(m_resource_section) * kSectionHeaderSize;
  bool ok = output.SeekLarge(m_optional_header, TNL_SEEK_BEGIN) == m_optional_header &&
            WriteAll(output, fields, m_optional_size) && output.SeekLarge(section_at, TNL_SEEK_BEGIN) == section_at &&
            WriteAll(output, section, kSectionHeaderSize);
  return ok ? TNL_RESULT_SUCCESS : ImageWriteFailedText();
}

TNLRESULT EXEImageFileObject::SetResourceData(const char* type, const char* name, uint32_t language, const void* bytes,
                                              uint32_t length) {
  TNLFileLock lock(*this);
  if (m_output == nullptr) return NotWritingText();
  ResourceEntry* entry = GetResourceEntry(type, name, language);
  if (entry == nullptr) return NoEntryText();
  if (length > entry->size) return DataTooLongText();
  uint64_t at = uint64_t{m_output_section} + entry->data_offset;
  if (m_output->SeekLarge(static_cast<int64_t>(at), TNL_SEEK_BEGIN) != at || !WriteAll(*m_output, bytes, length)) {
    return WriteFailedText();
  }
  return TNL_RESULT_SUCCESS;
}

TNLRESULT EXEImageFileObject::SetResourceFromFile(const char* type, const char* name, uint32_t language,
                                                  TNLFileObject* file) {
  TNLFileLock lock(*this);
  if (m_output == nullptr) return NotWritingText();
  ResourceEntry* entry = GetResourceEntry(type, name, language);
  if (entry == nullptr) return NoEntryText();
  if (file == nullptr) return SourceReadFailedText();
  uint64_t length = file->GetLargeLength();
  if (length > entry->size) return DataTooLongText();
  uint64_t at = uint64_t{m_output_section} + entry->data_offset;
  if (m_output->SeekLarge(static_cast<int64_t>(at), TNL_SEEK_BEGIN) != at) return WriteFailedText();
  if (file->SeekLarge(0, TNL_SEEK_BEGIN) != 0) return SourceReadFailedText();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, 1u << 16)));
  for (uint64_t done = 0; done < length;) {
    auto piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, buffer.size()));
    if (file->Read(buffer.data(), piece) != piece) return SourceReadFailedText();
    if (!WriteAll(*m_output, buffer.data(), piece)) return WriteFailedText();
    done += piece;
  }
  return TNL_RESULT_SUCCESS;
}

void EXEImageFileObject::EndWritingPEImage() {
  TNLFileLock lock(*this);
  m_types.clear();
  m_output = nullptr;
  m_output_section = 0;
}
