#include "codec/exe_image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/faulty_file.h"
#include "base/memory_file.h"
#include "base/raw_file.h"
#include "base/result.h"
#include "support/scratch_directory.h"

namespace {

using ByteVector = std::vector<uint8_t>;

uint32_t LoadU32(const ByteVector& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t{bytes[at + 3]} << 24);
}
void StoreU32(ByteVector& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void StoreU16(ByteVector& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

ByteVector BytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

const char* Text(const char8_t* utf8) { return base::AnsiLiteral(utf8); }
// The message text of a result word, null for success.
const char* ResultText(TNLRESULT result) { return result == TNL_RESULT_SUCCESS ? nullptr : tnlGetErrorMessage(result); }

// ---------------------------------------------------------------------------
// A PE image put together from the published layout
// ---------------------------------------------------------------------------

// Where the fixture puts things.
constexpr uint32_t kPEHeader = 0x40;
constexpr uint32_t kFileHeader = kPEHeader + 4;
constexpr uint32_t kOptionalHeader = kFileHeader + 20;
constexpr uint32_t kOptionalSize = 224;
constexpr uint32_t kSectionTable = kOptionalHeader + kOptionalSize;
constexpr uint32_t kRawStart = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
// Optional-header fields.
constexpr uint32_t kSizeOfInitializedData = kOptionalHeader + 8;
constexpr uint32_t kSizeOfImage = kOptionalHeader + 56;
constexpr uint32_t kResourceDirectory = kOptionalHeader + 96 + 2 * 8;

struct FixtureResource {
  // A number, or a name when the text is not empty.
  uint16_t type_id;
  std::u16string type_name;
  uint16_t name_id;
  std::u16string name;
  uint32_t language;
  ByteVector data;
};

struct FixtureSection {
  const char* name;
  ByteVector raw;  // for ".rsrc" the tree is built from the resources
};

struct ResourceLayout {
  uint32_t lowest_data = 0;  // the lowest data offset inside the section
  std::vector<uint32_t> data_offsets;
};

// A resource directory tree: depth first (each type's directory followed by
// its names' directories), then the data entries, the names and the data.
// resources must come grouped by type and name, named keys first.
ByteVector BuildResourceSection(const std::vector<FixtureResource>& resources, uint32_t address,
                                ResourceLayout* layout = nullptr) {
  struct Name {
    const FixtureResource* first;
    std::vector<const FixtureResource*> languages;
  };
  struct Type {
    const FixtureResource* first;
    std::vector<Name> names;
  };
  std::vector<Type> types;
  for (const FixtureResource& r : resources) {
    if (types.empty() || types.back().first->type_id != r.type_id || types.back().first->type_name != r.type_name) {
      types.push_back({&r, {}});
    }
    auto& names = types.back().names;
    if (names.empty() || names.back().first->name_id != r.name_id || names.back().first->name != r.name) {
      names.push_back({&r, {}});
    }
    names.back().languages.push_back(&r);
  }
  ByteVector out;
  auto directory = [&](uint16_t named, uint16_t numbered) {
    size_t at = out.size();
    out.resize(at + 16 + 8 * (named + numbered), 0);
    StoreU16(out, at + 12, named);
    StoreU16(out, at + 14, numbered);
    return at;
  };
  struct Fixup {
    size_t entry;
    const std::u16string* name;
  };
  std::vector<Fixup> name_fixups;
  std::vector<std::pair<size_t, const FixtureResource*>> data_fixups;
  auto count_named = [](const auto& list, auto is_named) {
    return static_cast<uint16_t>(std::count_if(list.begin(), list.end(), is_named));
  };
  uint16_t named_types = count_named(types, [](const Type& t) { return !t.first->type_name.empty(); });
  size_t root = directory(named_types, static_cast<uint16_t>(types.size() - named_types));
  for (size_t t = 0; t < types.size(); ++t) {
    const Type& type = types[t];
    size_t entry = root + 16 + 8 * t;
    if (type.first->type_name.empty())
      StoreU32(out, entry, type.first->type_id);
    else
      name_fixups.push_back({entry, &type.first->type_name});
    uint16_t named = count_named(type.names, [](const Name& n) { return !n.first->name.empty(); });
    size_t names_at = directory(named, static_cast<uint16_t>(type.names.size() - named));
    StoreU32(out, entry + 4, static_cast<uint32_t>(names_at) | 0x80000000u);
    for (size_t n = 0; n < type.names.size(); ++n) {
      const Name& name = type.names[n];
      size_t name_entry = names_at + 16 + 8 * n;
      if (name.first->name.empty())
        StoreU32(out, name_entry, name.first->name_id);
      else
        name_fixups.push_back({name_entry, &name.first->name});
      size_t languages_at = directory(0, static_cast<uint16_t>(name.languages.size()));
      StoreU32(out, name_entry + 4, static_cast<uint32_t>(languages_at) | 0x80000000u);
      for (size_t l = 0; l < name.languages.size(); ++l) {
        size_t language_entry = languages_at + 16 + 8 * l;
        StoreU32(out, language_entry, name.languages[l]->language);
        data_fixups.push_back({language_entry, name.languages[l]});
      }
    }
  }
  std::vector<size_t> data_entries;
  for (auto& [entry, resource] : data_fixups) {
    StoreU32(out, entry + 4, static_cast<uint32_t>(out.size()));
    data_entries.push_back(out.size());
    out.resize(out.size() + 16, 0);
  }
  for (const Fixup& fixup : name_fixups) {
    StoreU32(out, fixup.entry, static_cast<uint32_t>(out.size()) | 0x80000000u);
    size_t at = out.size();
    out.resize(at + 2 + 2 * fixup.name->size());
    StoreU16(out, at, static_cast<uint16_t>(fixup.name->size()));
    for (size_t i = 0; i < fixup.name->size(); ++i) StoreU16(out, at + 2 + 2 * i, (*fixup.name)[i]);
  }
  if (layout != nullptr) layout->lowest_data = UINT32_MAX;
  for (size_t i = 0; i < data_fixups.size(); ++i) {
    out.resize((out.size() + 3) & ~size_t{3}, 0);
    const FixtureResource& resource = *data_fixups[i].second;
    StoreU32(out, data_entries[i], address + static_cast<uint32_t>(out.size()));
    StoreU32(out, data_entries[i] + 4, static_cast<uint32_t>(resource.data.size()));
    if (layout != nullptr) {
      layout->lowest_data = std::min(layout->lowest_data, static_cast<uint32_t>(out.size()));
      layout->data_offsets.push_back(static_cast<uint32_t>(out.size()));
    }
    out.insert(out.end(), resource.data.begin(), resource.data.end());
  }
  return out;
}

// An image: DOS header, PE header, the optional header (224 bytes, or 240
// for a 64-bit image), the section table and each section's raw data at the
// next 512-byte boundary, one 4 KiB page of memory a section apart.
struct ImageShape {
  bool wide = false;
  uint32_t OptionalSize() const { return wide ? 240 : kOptionalSize; }
  uint32_t SectionTable() const { return kOptionalHeader + OptionalSize(); }
  uint32_t ResourceDirectory() const { return kOptionalHeader + (wide ? 112 : 96) + 2 * 8; }
};

ByteVector BuildImage(const std::vector<FixtureSection>& sections, const std::vector<FixtureResource>& resources,
                      ResourceLayout* layout = nullptr, ImageShape shape = {}) {
  ByteVector image(kRawStart, 0);
  image[0] = 'M';
  image[1] = 'Z';
  StoreU32(image, 60, kPEHeader);
  std::memcpy(&image[kPEHeader], "PE\0\0", 4);
  StoreU16(image, kFileHeader, shape.wide ? 0x8664 : 0x014C);
  StoreU16(image, kFileHeader + 2, static_cast<uint16_t>(sections.size()));
  StoreU16(image, kFileHeader + 16, static_cast<uint16_t>(shape.OptionalSize()));
  StoreU16(image, kFileHeader + 18, 0x0102);
  StoreU16(image, kOptionalHeader, shape.wide ? 0x20B : 0x10B);
  StoreU32(image, kOptionalHeader + 28, 0x400000);
  StoreU32(image, kOptionalHeader + 32, kSectionAlignment);
  StoreU32(image, kOptionalHeader + 36, 0x200);
  StoreU32(image, kOptionalHeader + 60, kRawStart);
  StoreU16(image, kOptionalHeader + 68, 2);
  StoreU32(image, kOptionalHeader + (shape.wide ? 108 : 92), 16);
  uint32_t address = kSectionAlignment;
  uint32_t initialised = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    bool resource = std::string(sections[i].name) == ".rsrc";
    ByteVector raw = resource ? BuildResourceSection(resources, address, layout) : sections[i].raw;
    size_t header = shape.SectionTable() + 40 * i;
    std::memcpy(&image[header], sections[i].name, std::strlen(sections[i].name));
    uint32_t raw_size = static_cast<uint32_t>((raw.size() + 511) & ~size_t{511});
    StoreU32(image, header + 8, static_cast<uint32_t>(raw.size()));
    StoreU32(image, header + 12, address);
    StoreU32(image, header + 16, raw_size);
    StoreU32(image, header + 20, static_cast<uint32_t>(image.size()));
    StoreU32(image, header + 36, resource ? 0x40000040u : 0x60000020u);
    if (resource) {
      StoreU32(image, shape.ResourceDirectory(), address);
      StoreU32(image, shape.ResourceDirectory() + 4, static_cast<uint32_t>(raw.size()));
      initialised += raw_size;
    }
    raw.resize(raw_size, 0);
    image.insert(image.end(), raw.begin(), raw.end());
    address += static_cast<uint32_t>((raw.size() + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment);
  }
  StoreU32(image, kSizeOfInitializedData, initialised);
  StoreU32(image, kSizeOfImage, address);
  return image;
}

ByteVector Repeat(const std::string& text, size_t times) {
  ByteVector out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<FixtureResource> StandardResources() {
  return {
      {3, u"", 1, u"", 0x409, BytesOf("icon 409")},
      {3, u"", 1, u"", 0x411, BytesOf("icon 411")},
      {10, u"", 0, u"IDR_BRISEL", 0x411, BytesOf("<brisel caption=\"x\"/>")},
      {10, u"", 0, u"IDR_SCRIPT", 0x411, Repeat("script image ", 40)},
  };
}

const ByteVector kTextSection = Repeat("\x55\x8B\xEC code ", 64);

ByteVector StandardImage(ResourceLayout* layout = nullptr) {
  return BuildImage({{".text", kTextSection}, {".rsrc", {}}}, StandardResources(), layout);
}

// The image opened from a copy of bytes that the test may change.
class OpenedImage {
 public:
  explicit OpenedImage(ByteVector bytes) : m_bytes(std::move(bytes)) {
    m_file.Open(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
    m_result = ResultText(m_image.OpenPEImageFile(&m_file, 0));
  }
  const char* result() const { return m_result; }
  EXEImageFileObject& image() { return m_image; }

 private:
  ByteVector m_bytes;
  EMemoryFile m_file;
  EXEImageFileObject m_image;
  const char* m_result;
};

ByteVector ResourceBytes(EXEImageFileObject& image, const char* type, const char* name, uint32_t language) {
  EXE_RESOURCE_DATA found{};
  if (image.FindResource(&found, type, name, language) != TNL_RESULT_SUCCESS) return {};
  return ByteVector(found.data, found.data + found.size);
}

// Records every resource the enumeration visits; stops at the stop-th call
// when asked to.
class RecordingImage : public EXEImageFileObject {
 public:
  struct Visit {
    std::u16string type;
    std::u16string name;
    uint32_t language;
    ByteVector data;
  };
  std::vector<Visit> visits;
  size_t stop_at = SIZE_MAX;
  TNLRESULT stop_result = TNL_RESULT_ABORTED;

  TNLRESULT OnEnumResource(const char16_t* type, const char16_t* name, uint32_t language, const uint8_t* data,
                           uint32_t size) override {
    visits.push_back({type, name, language, ByteVector(data, data + size)});
    return visits.size() == stop_at ? stop_result : TNL_RESULT_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(EXEImageFileRead, FindsTheScriptResourceOfAHandBuiltImage) {
  OpenedImage opened(StandardImage());
  ASSERT_EQ(opened.result(), nullptr);
  EXE_RESOURCE_DATA found{};
  ASSERT_EQ(opened.image().FindResource(&found, EXEResourceID(EXE_RT_RCDATA), "IDR_SCRIPT", 0x411), TNL_RESULT_SUCCESS);
  EXPECT_EQ(ByteVector(found.data, found.data + found.size), Repeat("script image ", 40));
}

TEST(EXEImageFileRead, AnOpenResourceReadsAndSeeksLikeAFile) {
  OpenedImage opened(StandardImage());
  ASSERT_EQ(opened.result(), nullptr);
  EXEImageFileObject& image = opened.image();
  EXPECT_EQ(image.GetLength(), 0u);
  ASSERT_EQ(image.OpenResource(EXEResourceID(EXE_RT_RCDATA), "IDR_BRISEL", 0), TNL_RESULT_SUCCESS);
  const std::string config = "<brisel caption=\"x\"/>";
  EXPECT_EQ(image.GetLength(), config.size());

  char buffer[64] = {};
  EXPECT_EQ(image.Read(buffer, 7), 7u);
  EXPECT_EQ(std::string(buffer, 7), "<brisel");
  EXPECT_EQ(image.GetPosition(), 7u);
  // Reads stop at the resource's end, not at the image's.
  EXPECT_EQ(image.Read(buffer, sizeof buffer), config.size() - 7);
  EXPECT_EQ(image.Read(buffer, sizeof buffer), 0u);

  struct SeekCase {
    int32_t distance;
    int32_t origin;
    uint32_t position;
  };
  const SeekCase seeks[] = {
      {3, TNL_SEEK_BEGIN, 3},      {-2, TNL_SEEK_END, static_cast<uint32_t>(config.size() - 2)},
      {-100, TNL_SEEK_CURRENT, 0}, {1000, TNL_SEEK_BEGIN, static_cast<uint32_t>(config.size())},
      {-1, TNL_SEEK_BEGIN, 0},     {5, TNL_SEEK_CURRENT, 5},
  };
  for (const SeekCase& seek : seeks) {
    EXPECT_EQ(image.Seek(seek.distance, seek.origin), seek.position) << seek.distance << " from " << seek.origin;
    EXPECT_EQ(image.GetPosition(), seek.position);
  }
  EXPECT_EQ(image.Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), config.substr(5, 2));
  // The resource is read-only and cannot be duplicated.
  EXPECT_EQ(image.Write("xx", 2), 0u);
  EXPECT_EQ(image.Duplicate(), nullptr);

  image.CloseResource();
  EXPECT_EQ(image.GetLength(), 0u);
  EXPECT_EQ(image.Read(buffer, sizeof buffer), 0u);
}

TEST(EXEImageFileRead, LooksResourcesUpByTypeNameAndLanguage) {
  OpenedImage opened(StandardImage());
  ASSERT_EQ(opened.result(), nullptr);
  struct Case {
    const char* type;
    const char* name;
    uint32_t language;
    const char8_t* error;  // null when found
    const char* expected;
  };
  const Case cases[] = {
      {EXEResourceID(EXE_RT_ICON), EXEResourceID(1), 0x411, nullptr, "icon 411"},
      {EXEResourceID(EXE_RT_ICON), EXEResourceID(1), 0x409, nullptr, "icon 409"},
      // Language 0 takes the first language.
      {EXEResourceID(EXE_RT_ICON), EXEResourceID(1), 0, nullptr, "icon 409"},
      // "#n" texts are numbers.
      {"#3", "#1", 0x411, nullptr, "icon 411"},
      {"#10", "IDR_BRISEL", 0, nullptr, "<brisel caption=\"x\"/>"},
      {EXEResourceID(EXE_RT_ICON), EXEResourceID(1), 0x407, u8"言語識別子が見つかりません。", nullptr},
      {EXEResourceID(EXE_RT_ICON), EXEResourceID(2), 0, u8"リソース識別子が見つかりません。", nullptr},
      {EXEResourceID(EXE_RT_RCDATA), "IDR_MISSING", 0, u8"リソース識別子が見つかりません。", nullptr},
      // Names compare exactly.
      {EXEResourceID(EXE_RT_RCDATA), "idr_script", 0, u8"リソース識別子が見つかりません。", nullptr},
      // A number does not find a named entry, nor a name a numbered one.
      {EXEResourceID(EXE_RT_RCDATA), EXEResourceID(0), 0, u8"リソース識別子が見つかりません。", nullptr},
      {EXEResourceID(EXE_RT_ICON), "1", 0, u8"リソース識別子が見つかりません。", nullptr},
      {EXEResourceID(EXE_RT_GROUP_ICON), EXEResourceID(1), 0, u8"リソースタイプが見つかりません。", nullptr},
      {"RCDATA", "IDR_SCRIPT", 0, u8"リソースタイプが見つかりません。", nullptr},
      {"#70000", "IDR_SCRIPT", 0, u8"リソースタイプが見つかりません。", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << c.language << " expected " << (c.expected ? c.expected : ""));
    EXE_RESOURCE_DATA found{};
    const char* result = ResultText(opened.image().FindResource(&found, c.type, c.name, c.language));
    if (c.error != nullptr) {
      EXPECT_STREQ(result, Text(c.error));
      EXPECT_STREQ(ResultText(opened.image().OpenResource(c.type, c.name, c.language)), Text(c.error));
      EXPECT_EQ(opened.image().GetLength(), 0u);
    } else {
      ASSERT_EQ(result, nullptr);
      EXPECT_EQ(ByteVector(found.data, found.data + found.size), BytesOf(c.expected));
    }
  }
}

TEST(EXEImageFileRead, JapaneseNamesAreComparedAsWideText) {
  std::vector<FixtureResource> resources = {{10, u"", 0, u"台本", 0x411, BytesOf("daihon")}};
  OpenedImage opened(BuildImage({{".rsrc", {}}}, resources));
  ASSERT_EQ(opened.result(), nullptr);
  EXPECT_EQ(ResourceBytes(opened.image(), EXEResourceID(10), Text(u8"台本"), 0), BytesOf("daihon"));
}

TEST(EXEImageFileRead, EnumerationVisitsEveryMatchingResourceInOrder) {
  struct Case {
    const char* type;
    const char* name;
    uint32_t language;
    std::vector<std::u16string> expected;  // type/name/language of each visit
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, {u"#3/#1/1033", u"#3/#1/1041", u"#10/IDR_BRISEL/1041", u"#10/IDR_SCRIPT/1041"}},
      {EXEResourceID(EXE_RT_RCDATA), nullptr, 0, {u"#10/IDR_BRISEL/1041", u"#10/IDR_SCRIPT/1041"}},
      {nullptr, nullptr, 0x409, {u"#3/#1/1033"}},
      {"#3", EXEResourceID(1), 0x411, {u"#3/#1/1041"}},
      {nullptr, "IDR_SCRIPT", 0, {u"#10/IDR_SCRIPT/1041"}},
      {EXEResourceID(EXE_RT_GROUP_ICON), nullptr, 0, {}},
  };
  std::vector<FixtureResource> resources = StandardResources();
  for (const Case& c : cases) {
    ByteVector bytes = StandardImage();
    EMemoryFile file;
    file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    RecordingImage image;
    ASSERT_EQ(image.OpenPEImageFile(&file, 0), TNL_RESULT_SUCCESS);
    EXPECT_EQ(image.EnumerateResources(c.type, c.name, c.language), TNL_RESULT_SUCCESS);
    std::vector<std::u16string> seen;
    for (const auto& visit : image.visits) {
      std::u16string language;
      for (char digit : std::to_string(visit.language)) language.push_back(static_cast<char16_t>(digit));
      seen.push_back(visit.type + u"/" + visit.name + u"/" + language);
      // Every visit carries the resource's own bytes.
      auto same = std::find_if(resources.begin(), resources.end(), [&](const FixtureResource& r) {
        return r.language == visit.language && r.data == visit.data;
      });
      EXPECT_NE(same, resources.end());
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(EXEImageFileRead, AnEnumerationStopsAtTheFirstAnswerOtherThanSuccess) {
  // A code or a message text: either stops the walk and is handed back.
  const TNLRESULT answers[] = {TNL_RESULT_ABORTED, reinterpret_cast<TNLRESULT>(Text(u8"中止しました。"))};
  for (TNLRESULT answer : answers) {
    ByteVector bytes = StandardImage();
    EMemoryFile file;
    file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    RecordingImage image;
    ASSERT_EQ(image.OpenPEImageFile(&file, 0), TNL_RESULT_SUCCESS);
    image.stop_at = 2;
    image.stop_result = answer;
    EXPECT_EQ(image.EnumerateResources(nullptr, nullptr, 0), answer);
    EXPECT_EQ(image.visits.size(), 2u);
  }
}

TEST(EXEImageFileRead, OperationsNeedAnOpenedImageWithAResourceSection) {
  EXEImageFileObject closed;
  const char* not_opened = Text(u8"OpenPEImageFile 関数でイメージファイルが開かれていません。");
  EXPECT_STREQ(ResultText(closed.OpenResource(EXEResourceID(10), "IDR_SCRIPT", 0)), not_opened);
  EXPECT_STREQ(ResultText(closed.FindResource(nullptr, EXEResourceID(10), "IDR_SCRIPT", 0)), not_opened);
  EXPECT_STREQ(ResultText(closed.EnumerateResources(nullptr, nullptr, 0)), not_opened);
  EMemoryFile output;
  output.Create(0);
  EXPECT_STREQ(ResultText(closed.BeginWritingPEImage(&output)), not_opened);
  EXPECT_EQ(output.GetLength(), 0u);

  // An image without a resource section opens; its resources are missing.
  OpenedImage plain(BuildImage({{".text", kTextSection}}, {}));
  ASSERT_EQ(plain.result(), nullptr);
  const char* no_section = Text(u8"リソースセクションがありません。");
  EXPECT_STREQ(ResultText(plain.image().FindResource(nullptr, EXEResourceID(10), "IDR_SCRIPT", 0)), no_section);
  EXPECT_STREQ(ResultText(plain.image().EnumerateResources(nullptr, nullptr, 0)), no_section);
  EXPECT_STREQ(ResultText(plain.image().BeginWritingPEImage(&output)), no_section);
  EXPECT_EQ(output.GetLength(), 0u);

  // Closing forgets the image and the open resource.
  OpenedImage opened(StandardImage());
  ASSERT_EQ(opened.image().OpenResource(EXEResourceID(10), "IDR_SCRIPT", 0), TNL_RESULT_SUCCESS);
  opened.image().Close();
  EXPECT_EQ(opened.image().GetLength(), 0u);
  EXPECT_STREQ(ResultText(opened.image().FindResource(nullptr, EXEResourceID(10), "IDR_SCRIPT", 0)), not_opened);
}

TEST(EXEImageFileRead, TheHeadersAloneStopBeforeTheFirstResourceData) {
  // A file that remembers how far it was read.
  class WatchedFile : public EMemoryFile {
   public:
    uint32_t furthest = 0;
    uint32_t Read(void* buffer, uint32_t count) override {
      uint32_t n = EMemoryFile::Read(buffer, count);
      furthest = std::max(furthest, GetPosition());
      return n;
    }
  };
  ResourceLayout layout;
  ByteVector bytes = StandardImage(&layout);
  const uint32_t resource_raw = LoadU32(bytes, kSectionTable + 40 + 20);
  WatchedFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXEImageFileObject image;
  ASSERT_EQ(image.OpenPEImageHeaders(&file), TNL_RESULT_SUCCESS);
  EXPECT_EQ(file.furthest, resource_raw + layout.lowest_data);
  // The tree is there, the data are not.
  EXPECT_STREQ(ResultText(image.FindResource(nullptr, EXEResourceID(10), "IDR_SCRIPT", 0)),
               Text(u8"データエントリが不正です。"));
  EXPECT_STREQ(ResultText(image.FindResource(nullptr, EXEResourceID(10), "IDR_NONE", 0)),
               Text(u8"リソース識別子が見つかりません。"));
}

TEST(EXEImageFileRead, ADiskFileIsMappedWhenAsked) {
  test::ScratchDirectory scratch("brisel_pe_");
  const std::string path = (scratch.path() / "game.exe").string();
  ResourceLayout layout;
  const ByteVector bytes = StandardImage(&layout);
  auto write_at = [&](size_t offset, const ByteVector& data, bool truncate) {
    std::ofstream out(path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::in));
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  };
  write_at(0, bytes, true);
  const uint32_t script_at = LoadU32(bytes, kSectionTable + 40 + 20) + layout.data_offsets.back();

  // A mapping shares the file's bytes, so a later write shows; a copy keeps
  // the bytes it read.
  for (int32_t map : {1, 0}) {
    SCOPED_TRACE(map);
    write_at(script_at, BytesOf("script"), false);
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), TNL_FILE_READ), 0);
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&file, map), TNL_RESULT_SUCCESS);
    file.Close();
    ASSERT_EQ(ResourceBytes(image, EXEResourceID(10), "IDR_SCRIPT", 0), Repeat("script image ", 40));
    write_at(script_at, BytesOf("SCRIPT"), false);
    ByteVector seen = ResourceBytes(image, EXEResourceID(10), "IDR_SCRIPT", 0);
    ASSERT_EQ(seen.size(), 40u * 13);
    EXPECT_EQ(std::string(seen.begin(), seen.begin() + 6), map != 0 ? "SCRIPT" : "script");
  }

  // The mapping's own failures.
  struct Case {
    const char* content;
    uint32_t flags;
    int32_t map;
    const char8_t* error;
  };
  const Case cases[] = {
      {"", TNL_FILE_READ, 1, u8"ファイルマッピングオブジェクトの生成に失敗しました。"},
      {"", TNL_FILE_READ, 0, u8"有効な PE イメージファイルではありません。"},
      {"MZ", TNL_FILE_WRITE, 1, u8"ファイルマッピングに失敗しました。"},
      {"MZ", TNL_FILE_READ, 1, u8"有効な PE イメージファイルではありません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.content << " flags " << c.flags << " map " << c.map);
    write_at(0, BytesOf(c.content), true);
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), c.flags), 0);
    EXEImageFileObject image;
    EXPECT_STREQ(ResultText(image.OpenPEImageFile(&file, c.map)), Text(c.error));
  }
}

// ---------------------------------------------------------------------------
// Damaged images
// ---------------------------------------------------------------------------

// Offsets inside the standard image's resource section, as BuildResourceSection
// lays it out: root, type 3, its name 1, type 10, its two names.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kTypeIcon = 16 + 2 * 8;
constexpr uint32_t kNameIcon = kTypeIcon + 16 + 8;
constexpr uint32_t kTypeData = kNameIcon + 16 + 2 * 8;
constexpr uint32_t kNameBrisel = kTypeData + 16 + 2 * 8;
constexpr uint32_t kNameScript = kNameBrisel + 16 + 8;
constexpr uint32_t kDataEntries = kNameScript + 16 + 8;
// The script's data: after the data entries, the two names and the three
// smaller blocks, each aligned to 4. The section lies at 0x2000 in memory.
constexpr uint32_t kScriptData = kDataEntries + 4 * 16 + 2 * 22 + 8 + 8 + 24;
constexpr uint32_t kSectionAddress = 0x2000;

struct Damage {
  const char* what;
  uint32_t offset;  // in the file; section offsets are added to the resource section's raw start
  bool in_section;
  int width;  // 2 or 4 bytes
  uint32_t value;
  // The results expected (null: success) of opening; of looking up the
  // script; of enumerating everything; of a rewrite, when it differs from
  // the enumeration's.
  const char8_t* open_error;
  const char8_t* find_error;
  const char8_t* walk_error;
  const char8_t* write_error = kSameAsWalk;

  static constexpr const char8_t* kSameAsWalk = u8"";
};

ByteVector Damaged(const Damage& damage) {
  ByteVector bytes = StandardImage();
  uint32_t at = damage.offset + (damage.in_section ? LoadU32(bytes, kSectionTable + 40 + 20) : 0);
  if (damage.width == 2)
    StoreU16(bytes, at, static_cast<uint16_t>(damage.value));
  else
    StoreU32(bytes, at, damage.value);
  return bytes;
}

const char* TextOrNull(const char8_t* utf8) { return utf8 != nullptr ? Text(utf8) : nullptr; }

TEST(EXEImageFileDamage, DamagedFieldsGiveErrorsNotCrashes) {
  const char8_t* not_pe = u8"有効な PE イメージファイルではありません。";
  const char8_t* bad_section = u8"セクションヘッダが不正です。";
  const char8_t* walk = u8"リソースデータが見つかりませんでした。";
  const char8_t* bad_data = u8"データエントリが不正です。";
  const char8_t* no_type = u8"リソースタイプが見つかりません。";
  const char8_t* no_name = u8"リソース識別子が見つかりません。";
  ResourceLayout layout;
  StandardImage(&layout);
  ASSERT_EQ(layout.data_offsets.back(), kScriptData);
  const uint32_t rsrc = kSectionTable + 40;
  const uint32_t script_data_entry = kDataEntries + 3 * 16;
  const uint32_t type_data_entry = kRoot + 16 + 8;
  const uint32_t script_name_entry = kTypeData + 16 + 8;
  const Damage damages[] = {
      {"PE header offset 0", 60, false, 4, 0, not_pe, nullptr, nullptr},
      {"PE header offset all ones", 60, false, 4, 0xFFFFFFFF, not_pe, nullptr, nullptr},
      {"PE header offset past the end", 60, false, 4, 0x10000, not_pe, nullptr, nullptr},
      {"PE header too near the end", 60, false, 4, 0x1000 - 200, not_pe, nullptr, nullptr},
      {"signature", kPEHeader, false, 2, 'P' | ('X' << 8), not_pe, nullptr, nullptr},
      {"section count all ones", kFileHeader + 2, false, 2, 0xFFFF, not_pe, nullptr, nullptr},
      {"optional header size 0", kFileHeader + 16, false, 2, 0, not_pe, nullptr, nullptr},
      {"optional header size all ones", kFileHeader + 16, false, 2, 0xFFFF, not_pe, nullptr, nullptr},
      {"optional header magic", kOptionalHeader, false, 2, 0x107, not_pe, nullptr, nullptr},
      {"raw size all ones", rsrc + 16, false, 4, 0xFFFFFFFF, bad_section, nullptr, nullptr},
      {"raw size past the end", rsrc + 16, false, 4, 0x1000, bad_section, nullptr, nullptr},
      {"raw offset all ones", rsrc + 20, false, 4, 0xFFFFFFFF, bad_section, nullptr, nullptr},
      {"raw offset past the end", rsrc + 20, false, 4, 0x10000, bad_section, nullptr, nullptr},
      // The DOS header read as an empty tree; a rewrite would overwrite the headers.
      {"raw offset 0: inside the headers", rsrc + 20, false, 4, 0, nullptr, no_type, nullptr, bad_section},
      {"text raw offset past the end", kSectionTable + 20, false, 4, 0x7FFFFFF0, bad_section, nullptr, nullptr},
      // The section now lies below the code section in memory, so it cannot grow.
      {"section address 0", rsrc + 12, false, 4, 0, nullptr, bad_data, bad_data,
       u8"リソースセクションの位置がファイルの末端にありません。"},
      {"section address all ones", rsrc + 12, false, 4, 0xFFFFFFFF, nullptr, bad_data, bad_data},
      {"root counts all ones", kRoot + 12, true, 4, 0xFFFFFFFF, nullptr, walk, walk},
      {"root numbered count past the end", kRoot + 14, true, 2, 0x200, nullptr, walk, walk},
      {"root counts 0: an empty tree", kRoot + 12, true, 4, 0, nullptr, no_type, nullptr},
      {"type directory offset 0: the root again", type_data_entry + 4, true, 4, 0x80000000, nullptr, walk, walk},
      {"type directory offset all ones", type_data_entry + 4, true, 4, 0xFFFFFFFF, nullptr, walk, walk},
      {"type directory offset past the end", type_data_entry + 4, true, 4, 0x80010000, nullptr, walk, walk},
      {"type entry is data, not a directory", type_data_entry + 4, true, 4, kDataEntries, nullptr, walk, walk},
      {"type directory overlapping the root", type_data_entry + 4, true, 4, 0x80000008, nullptr, walk, walk},
      {"name directory is the type directory", script_name_entry + 4, true, 4, 0x80000000 | kTypeData, nullptr, walk,
       walk},
      {"name directory counts all ones", kNameScript + 12, true, 4, 0xFFFFFFFF, nullptr, walk, walk},
      {"name offset all ones", kTypeData + 16, true, 4, 0xFFFFFFFF, nullptr, walk, walk},
      {"name offset past the end", kTypeData + 16, true, 4, 0x80010000, nullptr, walk, walk},
      // The root's first word read as a name: an empty one.
      {"name offset 0", script_name_entry, true, 4, 0x80000000, nullptr, no_name, nullptr},
      {"language entry is a directory", kNameScript + 16 + 4, true, 4, 0x80000000 | kNameIcon, nullptr, walk, walk},
      {"language entry is named", kNameScript + 16, true, 4, 0x80000000, nullptr, walk, walk},
      {"data entry offset all ones", kNameScript + 16 + 4, true, 4, 0x7FFFFFFF, nullptr, walk, walk},
      {"data entry offset past the end", kNameScript + 16 + 4, true, 4, 0x10000, nullptr, walk, walk},
      {"data address 0", script_data_entry, true, 4, 0, nullptr, bad_data, bad_data},
      {"data address all ones", script_data_entry, true, 4, 0xFFFFFFFF, nullptr, bad_data, bad_data},
      {"data size all ones", script_data_entry + 4, true, 4, 0xFFFFFFFF, nullptr, bad_data, bad_data},
      {"data size past the end", script_data_entry + 4, true, 4, 0x10000, nullptr, bad_data, bad_data},
      // The script lookup does not pass these; a full walk does.
      {"icon type shares the rcdata names", kRoot + 16 + 4, true, 4, 0x80000000 | kTypeData, nullptr, nullptr, walk},
      {"icon data size past the end", kDataEntries + 4, true, 4, 0x10000, nullptr, nullptr, bad_data},
      // Shared data would make a rewrite copy them once for every resource.
      {"icon data overlapping the script", kDataEntries, true, 4, kSectionAddress + kScriptData + 100, nullptr, nullptr,
       bad_data},
      {"icon language entry is a directory", kNameIcon + 16 + 4, true, 4, 0x80000000 | kRoot, nullptr, nullptr, walk},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    OpenedImage opened(Damaged(damage));
    EXPECT_STREQ(opened.result(), TextOrNull(damage.open_error));
    if (damage.open_error != nullptr) continue;
    EXPECT_STREQ(ResultText(opened.image().FindResource(nullptr, EXEResourceID(10), "IDR_SCRIPT", 0)),
                 TextOrNull(damage.find_error));
    EXPECT_STREQ(ResultText(opened.image().EnumerateResources(nullptr, nullptr, 0)), TextOrNull(damage.walk_error));
    // A rewrite refuses to lose what it cannot read.
    EMemoryFile output;
    output.Create(0);
    const char8_t* write_error = damage.write_error == Damage::kSameAsWalk ? damage.walk_error : damage.write_error;
    EXPECT_STREQ(ResultText(opened.image().BeginWritingPEImage(&output)), TextOrNull(write_error));
    if (write_error != nullptr) {
      EXPECT_EQ(output.GetLength(), 0u);
    }
  }
}

TEST(EXEImageFileDamage, EveryTruncationIsRefused) {
  ByteVector bytes = StandardImage();
  for (size_t length = 0; length < bytes.size(); length += 16) {
    SCOPED_TRACE(length);
    OpenedImage opened(ByteVector(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)));
    EXPECT_NE(opened.result(), nullptr);
    ByteVector cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
    EMemoryFile file;
    file.Open(cut.data(), static_cast<uint32_t>(cut.size()));
    EXEImageFileObject headers;
    EXPECT_NE(headers.OpenPEImageHeaders(&file), TNL_RESULT_SUCCESS);
  }
}

TEST(EXEImageFileDamage, HugeCountsAskForNoMemory) {
  // A root that claims 131070 entries in a section of one 512-byte block: the
  // count is checked against the section before any table is read.
  ByteVector bytes = StandardImage();
  const uint32_t raw = LoadU32(bytes, kSectionTable + 40 + 20);
  StoreU32(bytes, raw + 12, 0xFFFFFFFF);
  OpenedImage opened(bytes);
  ASSERT_EQ(opened.result(), nullptr);
  EXPECT_STREQ(ResultText(opened.image().EnumerateResources(nullptr, nullptr, 0)),
               Text(u8"リソースデータが見つかりませんでした。"));
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXEImageFileObject headers;
  EXPECT_STREQ(ResultText(headers.OpenPEImageHeaders(&file)), Text(u8"有効な PE イメージファイルではありません。"));
}

// ---------------------------------------------------------------------------
// Rewriting the resource section
// ---------------------------------------------------------------------------

ByteVector FileBytes(EMemoryFile& file) { return ByteVector(file.GetData(), file.GetData() + file.GetLength()); }

TEST(EXEImageFileWrite, ARewriteAddsAndReplacesAndKeepsTheRest) {
  ByteVector source = StandardImage();
  OpenedImage opened(source);
  ASSERT_EQ(opened.result(), nullptr);
  EXEImageFileObject& image = opened.image();
  const ByteVector script = Repeat("new script ", 100);
  const ByteVector config = BytesOf("<brisel/>");
  const ByteVector custom = BytesOf("custom payload");
  ASSERT_EQ(
      image.AddResourceEntry(EXEResourceID(EXE_RT_RCDATA), "IDR_SCRIPT", 0x411, static_cast<uint32_t>(script.size())),
      TNL_RESULT_SUCCESS);
  ASSERT_EQ(
      image.AddResourceEntry(EXEResourceID(EXE_RT_RCDATA), "IDR_ADDED", 0x411, static_cast<uint32_t>(config.size())),
      TNL_RESULT_SUCCESS);
  ASSERT_EQ(image.AddResourceEntry("CUSTOM", EXEResourceID(7), 0, static_cast<uint32_t>(custom.size())),
            TNL_RESULT_SUCCESS);
  ASSERT_EQ(image.AddResourceEntry(EXEResourceID(EXE_RT_ICON), EXEResourceID(1), 0x407, 4), TNL_RESULT_SUCCESS);
  EMemoryFile output;
  output.Create(0);
  ASSERT_EQ(image.BeginWritingPEImage(&output), TNL_RESULT_SUCCESS);
  EXPECT_STREQ(ResultText(image.AddResourceEntry(EXEResourceID(EXE_RT_ICON), EXEResourceID(9), 0, 4)),
               Text(u8"PE イメージの書き出し中はリソースエントリを追加できません。"));
  EXPECT_EQ(image.SetResourceData(EXEResourceID(EXE_RT_RCDATA), "IDR_SCRIPT", 0x411, script.data(),
                                  static_cast<uint32_t>(script.size())),
            TNL_RESULT_SUCCESS);
  EXPECT_EQ(image.SetResourceData("#10", "IDR_ADDED", 0x411, config.data(), static_cast<uint32_t>(config.size())),
            TNL_RESULT_SUCCESS);
  EMemoryFile custom_file;
  custom_file.Open(custom.data(), static_cast<uint32_t>(custom.size()));
  EXPECT_EQ(image.SetResourceFromFile("CUSTOM", "#7", 0, &custom_file), TNL_RESULT_SUCCESS);
  image.EndWritingPEImage();
  ByteVector written = FileBytes(output);

  OpenedImage reread(written);
  ASSERT_EQ(reread.result(), nullptr);
  EXEImageFileObject& copy = reread.image();
  EXPECT_EQ(ResourceBytes(copy, EXEResourceID(10), "IDR_SCRIPT", 0x411), script);
  EXPECT_EQ(ResourceBytes(copy, EXEResourceID(10), "IDR_ADDED", 0x411), config);
  EXPECT_EQ(ResourceBytes(copy, "CUSTOM", EXEResourceID(7), 0), custom);
  EXPECT_EQ(ResourceBytes(copy, EXEResourceID(10), "IDR_BRISEL", 0x411), BytesOf("<brisel caption=\"x\"/>"));
  EXPECT_EQ(ResourceBytes(copy, EXEResourceID(3), EXEResourceID(1), 0x409), BytesOf("icon 409"));
  EXPECT_EQ(ResourceBytes(copy, EXEResourceID(3), EXEResourceID(1), 0x411), BytesOf("icon 411"));
  // A reserved entry that was never set reads as zeros.
  EXPECT_EQ(ResourceBytes(copy, EXEResourceID(3), EXEResourceID(1), 0x407), ByteVector(4, 0));

  // The whole new tree, in the stored order: named types first, then by
  // number; named entries first, then by number; languages by number.
  RecordingImage walker;
  EMemoryFile written_file;
  written_file.Open(written.data(), static_cast<uint32_t>(written.size()));
  ASSERT_EQ(walker.OpenPEImageFile(&written_file, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(walker.EnumerateResources(nullptr, nullptr, 0), TNL_RESULT_SUCCESS);
  std::vector<std::u16string> order;
  for (const auto& visit : walker.visits) order.push_back(visit.type + u"/" + visit.name);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"CUSTOM/#7", u"#3/#1", u"#3/#1", u"#3/#1", u"#10/IDR_ADDED",
                                                u"#10/IDR_BRISEL", u"#10/IDR_SCRIPT"}));
  std::vector<uint32_t> icon_languages;
  for (const auto& visit : walker.visits) {
    if (visit.type == u"#3") icon_languages.push_back(visit.language);
  }
  EXPECT_EQ(icon_languages, (std::vector<uint32_t>{0x407, 0x409, 0x411}));

  // Everything before the resource section is the source's, except the
  // size fields of the headers.
  const uint32_t rsrc = kSectionTable + 40;
  const uint32_t raw_start = LoadU32(source, rsrc + 20);
  ASSERT_GE(written.size(), raw_start);
  ByteVector before(written.begin(), written.begin() + raw_start);
  ByteVector expected(source.begin(), source.begin() + raw_start);
  for (uint32_t field : {kSizeOfInitializedData, kSizeOfImage, kResourceDirectory + 4, rsrc + 8, rsrc + 16}) {
    StoreU32(before, field, 0);
    StoreU32(expected, field, 0);
  }
  EXPECT_EQ(before, expected);

  // The size fields describe the new section.
  const uint32_t virtual_size = LoadU32(written, rsrc + 8);
  const uint32_t raw_size = LoadU32(written, rsrc + 16);
  const uint32_t address = LoadU32(written, rsrc + 12);
  EXPECT_EQ(raw_size % 512, 0u);
  EXPECT_GE(raw_size, virtual_size);
  EXPECT_LT(raw_size - virtual_size, 512u);
  EXPECT_EQ(written.size(), raw_start + raw_size);
  EXPECT_EQ(LoadU32(written, kSizeOfImage),
            (address + virtual_size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment);
  EXPECT_EQ(LoadU32(written, kSizeOfInitializedData),
            LoadU32(source, kSizeOfInitializedData) + raw_size - LoadU32(source, rsrc + 16));
  EXPECT_EQ(LoadU32(written, kResourceDirectory), address);
  EXPECT_EQ(LoadU32(written, kResourceDirectory + 4), virtual_size);
  // Every data block starts on an 8-byte boundary of the section.
  for (const ByteVector* data : {&script, &config, &custom}) {
    auto at = std::search(written.begin() + raw_start, written.end(), data->begin(), data->end());
    ASSERT_NE(at, written.end());
    EXPECT_EQ((at - written.begin() - raw_start) % 8, 0);
  }
}

// Writes image's copy with the tree it holds into a new memory file.
ByteVector Rewrite(EXEImageFileObject& image, const char** error = nullptr) {
  EMemoryFile output;
  output.Create(0);
  const char* result = ResultText(image.BeginWritingPEImage(&output));
  if (error != nullptr) *error = result;
  image.EndWritingPEImage();
  return FileBytes(output);
}

TEST(EXEImageFileWrite, ARewriteOfARewriteIsTheSameFile) {
  // Nothing added: the new section holds the old resources, and laying the
  // same tree out again gives the same bytes.
  OpenedImage first(StandardImage());
  ASSERT_EQ(first.result(), nullptr);
  const char* error = "not run";
  ByteVector once = Rewrite(first.image(), &error);
  ASSERT_EQ(error, nullptr);
  OpenedImage second(once);
  ASSERT_EQ(second.result(), nullptr);
  ByteVector twice = Rewrite(second.image(), &error);
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(twice, once);
  for (const FixtureResource& resource : StandardResources()) {
    std::string name(resource.name.begin(), resource.name.end());
    const char* name_argument = resource.name.empty() ? EXEResourceID(resource.name_id) : name.c_str();
    EXPECT_EQ(ResourceBytes(second.image(), EXEResourceID(resource.type_id), name_argument, resource.language),
              resource.data)
        << name;
  }
}

TEST(EXEImageFileWrite, A64BitImageIsRewrittenToo) {
  ImageShape shape{true};
  ByteVector source = BuildImage({{".text", kTextSection}, {".rsrc", {}}}, StandardResources(), nullptr, shape);
  OpenedImage opened(source);
  ASSERT_EQ(opened.result(), nullptr);
  ASSERT_EQ(opened.image().AddResourceEntry(EXEResourceID(10), "IDR_SCRIPT", 0x411, 3000), TNL_RESULT_SUCCESS);
  const char* error = "not run";
  ByteVector written = Rewrite(opened.image(), &error);
  ASSERT_EQ(error, nullptr);
  const uint32_t rsrc = shape.SectionTable() + 40;
  const uint32_t virtual_size = LoadU32(written, rsrc + 8);
  EXPECT_EQ(LoadU32(written, shape.ResourceDirectory()), LoadU32(written, rsrc + 12));
  EXPECT_EQ(LoadU32(written, shape.ResourceDirectory() + 4), virtual_size);
  EXPECT_GT(virtual_size, 3000u);
  EXPECT_EQ(LoadU32(written, kSizeOfImage), 0x2000 + (virtual_size + 0xFFF) / 0x1000 * 0x1000);
  OpenedImage reread(written);
  ASSERT_EQ(reread.result(), nullptr);
  EXPECT_EQ(ResourceBytes(reread.image(), EXEResourceID(10), "IDR_SCRIPT", 0x411), ByteVector(3000, 0));
  EXPECT_EQ(ResourceBytes(reread.image(), EXEResourceID(3), EXEResourceID(1), 0x411), BytesOf("icon 411"));
}

TEST(EXEImageFileWrite, ASectionWithoutRawDataMayPointAnywhere) {
  // An uninitialised-data section before the resources, its raw offset left
  // past the end of the file (and past the end of a smaller copy).
  ByteVector source = BuildImage({{".bss", {}}, {".rsrc", {}}}, StandardResources());
  StoreU32(source, kSectionTable + 20, 0x7FFFFFF0);
  OpenedImage opened(source);
  ASSERT_EQ(opened.result(), nullptr);
  const char* error = "not run";
  ByteVector written = Rewrite(opened.image(), &error);
  ASSERT_EQ(error, nullptr);
  OpenedImage reread(written);
  ASSERT_EQ(reread.result(), nullptr);
  EXPECT_EQ(ResourceBytes(reread.image(), EXEResourceID(10), "IDR_BRISEL", 0), BytesOf("<brisel caption=\"x\"/>"));
}

TEST(EXEImageFileWrite, TheRawSizeIsRoundedToTheFileAlignment) {
  // Alignments outside the format's 512 to 64 KiB (and crafted ones that
  // would pad the copy by megabytes) round to 512.
  struct Case {
    uint32_t file_alignment;
    uint32_t unit;
  };
  const Case cases[] = {{0x200, 0x200}, {0x1000, 0x1000}, {0x10000, 0x10000}, {0, 0x200},         {0x100, 0x200},
                        {3000, 0x200},  {0x20000, 0x200}, {0x2000000, 0x200}, {0xFFFFFFFF, 0x200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_alignment);
    ByteVector source = StandardImage();
    StoreU32(source, kOptionalHeader + 36, c.file_alignment);
    OpenedImage opened(source);
    ASSERT_EQ(opened.result(), nullptr);
    const char* error = "not run";
    ByteVector written = Rewrite(opened.image(), &error);
    ASSERT_EQ(error, nullptr);
    const uint32_t rsrc = kSectionTable + 40;
    const uint32_t virtual_size = LoadU32(written, rsrc + 8);
    const uint32_t raw_size = LoadU32(written, rsrc + 16);
    EXPECT_EQ(raw_size, (virtual_size + c.unit - 1) / c.unit * c.unit);
    EXPECT_EQ(written.size(), LoadU32(written, rsrc + 20) + raw_size);
  }
}

TEST(EXEImageFileWrite, AfterTheHeadersAloneTheSectionHoldsOnlyWhatIsAdded) {
  ByteVector source = StandardImage();
  EMemoryFile file;
  file.Open(source.data(), static_cast<uint32_t>(source.size()));
  EXEImageFileObject image;
  ASSERT_EQ(image.OpenPEImageHeaders(&file), TNL_RESULT_SUCCESS);
  const ByteVector script = Repeat("bound script ", 30);
  ASSERT_EQ(image.AddResourceEntry(EXEResourceID(10), Text(u8"台本"), 0x411, static_cast<uint32_t>(script.size())),
            TNL_RESULT_SUCCESS);
  EMemoryFile output;
  output.Create(0);
  ASSERT_EQ(image.BeginWritingPEImage(&output), TNL_RESULT_SUCCESS);
  ASSERT_EQ(image.SetResourceData(EXEResourceID(10), Text(u8"台本"), 0x411, script.data(),
                                  static_cast<uint32_t>(script.size())),
            TNL_RESULT_SUCCESS);
  image.EndWritingPEImage();
  ByteVector written = FileBytes(output);

  RecordingImage reread;
  EMemoryFile written_file;
  written_file.Open(written.data(), static_cast<uint32_t>(written.size()));
  ASSERT_EQ(reread.OpenPEImageFile(&written_file, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(reread.EnumerateResources(nullptr, nullptr, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(reread.visits.size(), 1u);
  EXPECT_EQ(reread.visits[0].name, u"台本");
  EXPECT_EQ(reread.visits[0].data, script);
  // The code section is untouched.
  const uint32_t text_raw = LoadU32(source, kSectionTable + 20);
  EXPECT_EQ(ByteVector(written.begin() + text_raw, written.begin() + text_raw + kTextSection.size()), kTextSection);
}

TEST(EXEImageFileWrite, EntriesAreFoundByTheirKeysAndReplacedInPlace) {
  EXEImageFileObject image;
  ASSERT_EQ(image.AddResourceEntry(EXEResourceID(10), "IDR_X", 0x411, 10), TNL_RESULT_SUCCESS);
  ASSERT_EQ(image.AddResourceEntry("#10", "IDR_X", 0x411, 20), TNL_RESULT_SUCCESS);
  EXEImageFileObject::ResourceEntry* entry = image.GetResourceEntry(EXEResourceID(10), "IDR_X", 0x411);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->size, 20u);
  EXPECT_EQ(image.GetResourceEntry("#10", "IDR_X", 0x411), entry);
  EXPECT_EQ(image.GetResourceEntry(EXEResourceID(10), "IDR_X", 0x409), nullptr);
  EXPECT_EQ(image.GetResourceEntry(EXEResourceID(10), "idr_x", 0x411), nullptr);
  EXPECT_EQ(image.GetResourceEntry(EXEResourceID(11), "IDR_X", 0x411), nullptr);
}

TEST(EXEImageFileWrite, WritingErrorsAreReported) {
  const char* not_writing = Text(u8"BeginWritingPEImage 関数が呼び出されていません。");
  const char* no_entry = Text(u8"リソースデータエントリが見つかりません。");
  const char* too_long = Text(u8"リソースデータが予約されたサイズを超えています。");
  OpenedImage opened(StandardImage());
  ASSERT_EQ(opened.result(), nullptr);
  EXEImageFileObject& image = opened.image();
  ASSERT_EQ(image.AddResourceEntry(EXEResourceID(10), "IDR_SCRIPT", 0x411, 8), TNL_RESULT_SUCCESS);
  EMemoryFile source;
  source.Open("123456789", 9);
  EXPECT_STREQ(ResultText(image.SetResourceData(EXEResourceID(10), "IDR_SCRIPT", 0x411, "1234", 4)), not_writing);
  EXPECT_STREQ(ResultText(image.SetResourceFromFile(EXEResourceID(10), "IDR_SCRIPT", 0x411, &source)), not_writing);

  EMemoryFile output;
  output.Create(0);
  ASSERT_EQ(image.BeginWritingPEImage(&output), TNL_RESULT_SUCCESS);
  const uint32_t length = output.GetLength();
  EXPECT_STREQ(ResultText(image.SetResourceData(EXEResourceID(10), "IDR_OTHER", 0x411, "1234", 4)), no_entry);
  EXPECT_STREQ(ResultText(image.SetResourceData(EXEResourceID(10), "IDR_SCRIPT", 0x409, "1234", 4)), no_entry);
  // More than was reserved would spill into the next resource.
  EXPECT_STREQ(ResultText(image.SetResourceData(EXEResourceID(10), "IDR_SCRIPT", 0x411, "123456789", 9)), too_long);
  EXPECT_STREQ(ResultText(image.SetResourceFromFile(EXEResourceID(10), "IDR_SCRIPT", 0x411, &source)), too_long);
  EXPECT_EQ(output.GetLength(), length);
  // A carried resource may be overwritten within its own size.
  EXPECT_EQ(image.SetResourceData(EXEResourceID(3), EXEResourceID(1), 0x409, "ICON", 4), TNL_RESULT_SUCCESS);
  image.EndWritingPEImage();
  EXPECT_STREQ(ResultText(image.SetResourceData(EXEResourceID(3), EXEResourceID(1), 0x409, "ICON", 4)), not_writing);
  OpenedImage reread(FileBytes(output));
  EXPECT_EQ(ResourceBytes(reread.image(), EXEResourceID(3), EXEResourceID(1), 0x409), BytesOf("ICON 409"));
}

TEST(EXEImageFileWrite, TheResourceSectionMustBeLast) {
  const FixtureSection relocations{".reloc", Repeat("relocation", 10)};
  const char* not_at_end = Text(u8"リソースセクションの位置がファイルの末端にありません。");
  for (const auto& sections : {std::vector<FixtureSection>{{".rsrc", {}}, relocations},
                               std::vector<FixtureSection>{{".text", kTextSection}, {".rsrc", {}}, relocations}}) {
    OpenedImage opened(BuildImage(sections, StandardResources()));
    ASSERT_EQ(opened.result(), nullptr);
    EXPECT_EQ(ResourceBytes(opened.image(), EXEResourceID(3), EXEResourceID(1), 0x409), BytesOf("icon 409"));
    const char* error = nullptr;
    EXPECT_TRUE(Rewrite(opened.image(), &error).empty());
    EXPECT_STREQ(error, not_at_end);
  }
}

TEST(EXEImageFileWrite, FailingOutputsGiveTheStepThatFailed) {
  ByteVector source = StandardImage();
  const uint32_t raw_start = LoadU32(source, kSectionTable + 40 + 20);
  // How long the section is: a rewrite into a file that takes everything.
  uint32_t section_end;
  {
    OpenedImage opened(source);
    section_end = static_cast<uint32_t>(Rewrite(opened.image()).size());
  }
  struct Case {
    uint64_t budget;
    bool refuse_cut;
    uint32_t stale_bytes;  // the output's old length beyond the new end
    const char8_t* error;
  };
  const char8_t* image_failed = u8"PE イメージの書き出し中に失敗しました。";
  const char8_t* data_failed = u8"リソースデータの書き出しに失敗しました。";
  const Case cases[] = {
      {0, false, 0, image_failed},
      {raw_start - 1, false, 0, image_failed},
      {raw_start, false, 0, data_failed},
      {section_end - 1, false, 0, data_failed},
      // The headers are patched last.
      {section_end, false, 0, image_failed},
      {UINT64_MAX, false, 0, nullptr},
      // An old, longer output must be cut at the new end.
      {UINT64_MAX, false, 5000, nullptr},
      {UINT64_MAX, true, 5000, image_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "budget " << c.budget << " stale " << c.stale_bytes);
    OpenedImage opened(source);
    test::FaultyFile output;
    ByteVector stale(section_end + c.stale_bytes, 0xEE);
    output.Write(stale.data(), static_cast<uint32_t>(stale.size()));
    output.write_budget = c.budget;
    output.refuse_cut = c.refuse_cut;
    EXPECT_STREQ(ResultText(opened.image().BeginWritingPEImage(&output)), TextOrNull(c.error));
    if (c.error == nullptr) {
      EXPECT_EQ(output.GetLength(), section_end);
    }
  }
  // A write failure after the layout.
  OpenedImage opened(source);
  ASSERT_EQ(opened.image().AddResourceEntry(EXEResourceID(10), "IDR_NEW", 0, 4), TNL_RESULT_SUCCESS);
  test::FaultyFile output;
  ASSERT_EQ(opened.image().BeginWritingPEImage(&output), TNL_RESULT_SUCCESS);
  output.write_budget = 0;
  EXPECT_STREQ(ResultText(opened.image().SetResourceData(EXEResourceID(10), "IDR_NEW", 0, "data", 4)),
               Text(u8"ファイルへの書き出しに失敗しました。"));
  test::FaultyFile unreadable;
  unreadable.Write("data", 4);
  unreadable.refuse_reads = true;
  output.write_budget = UINT64_MAX;
  EXPECT_STREQ(ResultText(opened.image().SetResourceFromFile(EXEResourceID(10), "IDR_NEW", 0, &unreadable)),
               Text(u8"リソースデータの読み込みに失敗しました。"));
}

}  // namespace
