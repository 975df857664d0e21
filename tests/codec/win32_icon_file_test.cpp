/*
 * Checks an icon file class, and the function that turns an image view into an icon image, against
 * files built byte by byte. Layout helpers put together icons, packed DIBs and bitmap files; small
 * wrappers run the reader or writer over a memory file and hand back the bytes or the result word.
 * The tests compare whole byte vectors and exact message texts, with null standing for success.
 * Damage tests overwrite one field of a valid file or cut it short, then check the reported step
 * and that no image stays behind. The helpers' sizes and offsets are tied to the damage tables, so
 * a layout change in one place moves the expectations in the other.
 */
#include "codec/win32_icon_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/faulty_file.h"
#include "base/heap.h"
#include "base/memory_file.h"
#include "base/result.h"
#include "kernels/image_buffer.h"
#include "platform/virtual_memory.h"

namespace {

using ByteVector = std::vector<uint8_t>;

// Expected messages are written as UTF-8 literals and converted here, because EXPECT_STREQ
// compares them byte for byte with the text that tnlGetErrorMessage gives.
const char* Text(const char8_t* utf8) { return base::AnsiLiteral(utf8); }
// The message text of a result word, null for success.
const char* ResultText(TNLRESULT result) { return result == TNL_RESULT_SUCCESS ? nullptr : tnlGetErrorMessage(result); }
// Case tables use null for success, as ResultText does, and EXPECT_STREQ takes two null pointers
// as equal, so one comparison covers both outcomes.
const char* TextOrNull(const char8_t* utf8) { return utf8 != nullptr ? Text(utf8) : nullptr; }

uint32_t LoadU32(const uint8_t* bytes) {
  // The top byte is widened before the shift: as a plain int, a value such as 0x80 shifted by 24
  // would not fit the signed type.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
}
uint16_t LoadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Stored bytes put together field by field.
struct Bytes {
  ByteVector data;
  // Returning the object lets a layout be written in file order as one expression. The closing
  // .data names a member of an lvalue, so the vector is copied out before the temporary builder
  // goes away.
  Bytes& U8(uint8_t value) {
    data.push_back(value);
    return *this;
  }
  // Low byte first, and U32 builds on it low half first: U32(22) stores 16 00 00 00 in
  // hexadecimal.
  Bytes& U16(uint16_t value) { return U8(static_cast<uint8_t>(value)).U8(static_cast<uint8_t>(value >> 8)); }
  Bytes& U32(uint32_t value) { return U16(static_cast<uint16_t>(value)).U16(static_cast<uint16_t>(value >> 16)); }
  Bytes& Raw(const ByteVector& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& Fill(size_t count, uint8_t value) {
    data.insert(data.end(), count, value);
    return *this;
  }
  // A 40-byte info header.
  Bytes& Info(int32_t width, int32_t height, uint16_t bits, uint32_t image_size = 0, uint32_t colors_used = 0) {
    // The field order fixes the offsets that the tests read and damage: width at 4, height at 8,
    // bit count at 14, compression at 16, image size at 20, colours used at 32. In a bitmap file
    // the 14-byte file header comes first, so the same fields sit at 18, 22, 28, 30, 34 and 46.
    return U32(40)
        .U32(static_cast<uint32_t>(width))
        .U32(static_cast<uint32_t>(height))
        .U16(1)
        .U16(bits)
        .U32(0)
        .U32(image_size)
        .U32(2835)
        .U32(2835)
        .U32(colors_used)
        .U32(0);
  }
};

// A packed DIB for an icon: info header with the doubled height, pixels with
// a recognisable pattern, zero mask.
ByteVector IconDib(int32_t width, int32_t height, uint16_t bits) {
  // Rows are padded to whole 32-bit words: 16 pixels of 4 bits are 64 bits, so (64 + 31) / 32 * 4
  // = 8 bytes. The mask has one bit for a pixel, so its 16-pixel row takes 4 bytes.
  uint32_t row = (bits * static_cast<uint32_t>(width) + 31) / 32 * 4;
  uint32_t mask_row = (static_cast<uint32_t>(width) + 31) / 32 * 4;
  Bytes dib;
  // The height covers colour and mask rows together, while the image size counts the colour rows
  // alone.
  dib.Info(width, height * 2, bits, row * static_cast<uint32_t>(height));
  if (bits <= 8) {
    for (uint32_t i = 0; i < (1u << bits); ++i) dib.U32(i * 0x030201);
  }
  // Since 7 is odd, the byte pattern repeats only after 256 bytes, so pixels read from a slightly
  // wrong position do not compare equal.
  for (uint32_t i = 0; i < row * static_cast<uint32_t>(height); ++i) dib.U8(static_cast<uint8_t>(i * 7 + 1));
  return dib.Fill(mask_row * static_cast<uint32_t>(height), 0).data;
}

ByteVector FileBytes(EMemoryFile& file) { return ByteVector(file.GetData(), file.GetData() + file.GetLength()); }

// The bytes are returned even when writing failed, so a caller that expects success has to pass
// error and look at it before it trusts the vector.
ByteVector Written(EWin32IconFile& icon, uint16_t type, const char** error = nullptr) {
  EMemoryFile file;
  file.Create(0);
  const char* result = ResultText(icon.WriteIconFile(&file, type));
  if (error != nullptr) *error = result;
  return FileBytes(file);
}

// The memory file ends with this call, and callers often pass a temporary vector, so the icon must
// hold image bytes of its own for the later comparisons. A start above zero places the file inside
// a larger one.
TNLRESULT ReadFrom(EWin32IconFile& icon, const ByteVector& bytes, uint32_t start = 0) {
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  file.Seek(static_cast<int32_t>(start), TNL_SEEK_BEGIN);
  return icon.ReadIconFile(&file);
}

// A null data pointer becomes an empty vector, so the result alone does not tell a missing image
// from an empty one; tests that care check the count or the pointer as well.
ByteVector ImageOf(const EWin32IconFile& icon, uint32_t index) {
  const uint8_t* data = icon.GetImageData(index);
  return data != nullptr ? ByteVector(data, data + icon.GetImageSize(index)) : ByteVector{};
}

// The offset takes part in the comparison, so an expected entry must state it: 0 for an entry the
// class built itself, the stored file position for one read from an icon file.
bool SameEntry(const WIN32_ICON_ENTRY& a, const WIN32_ICON_ENTRY& b) {
  return a.width == b.width && a.height == b.height && a.color_count == b.color_count && a.reserved == b.reserved &&
         a.planes == b.planes && a.bit_count == b.bit_count && a.image_size == b.image_size &&
         a.image_offset == b.image_offset;
}

// An image buffer of the kernels, released at the end of the scope.
class ImageBuffer {
 public:
  ImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bits)
      : m_record(krwCreateImageBuffer(format, width, height, bits, 0)) {}
  ~ImageBuffer() {
    // A buffer that could not be created leaves a null record, which must not be released; tests
    // assert on the pointer before they use the picture.
    if (m_record != nullptr) krwReleaseImageBuffer(m_record);
  }
  // Copies would release the same record twice.
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;
  KRW_IMAGE_INFO* operator->() const { return m_record; }
  KRW_IMAGE_INFO& operator*() const { return *m_record; }

 private:
  KRW_IMAGE_INFO* m_record;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(Win32IconFileWrite, WithoutImagesNothingIsWritten) {
  EWin32IconFile icon;
  const char* error = nullptr;
  // The empty vector shows that the missing images are noticed before the file header goes out.
  EXPECT_TRUE(Written(icon, WIN32_ICON_TYPE_ICON, &error).empty());
  EXPECT_STREQ(error, Text(u8"アイコンデータがありません。"));
}

TEST(Win32IconFileWrite, AnImageBufferBecomesAOneImageIcon) {
  ImageBuffer image(KRW_IMAGE_RGB | KRW_IMAGE_ALPHA, 32, 32, 32);
  ASSERT_NE(&*image, nullptr);
  // Two opposite corners with different values are enough to show a flipped or mirrored picture.
  krwSetImagePixel(&*image, 0, 0, 0x80112233);    // top left
  krwSetImagePixel(&*image, 31, 31, 0xFF445566);  // bottom right
  std::vector<uint8_t> block;
  ASSERT_EQ(codec::BuildIconImage(*image, block), TNL_RESULT_SUCCESS);
  const uint32_t pixel_bytes = 32 * 32 * 4;
  // BuildIconImage gives the mask half the same size as the colour half: 4096 bytes each, so 40 +
  // 8192 = 8232. IconDib and the bitmap reader use the shorter one-bit mask rows, so the sizes of
  // the two kinds of block must not be mixed.
  ASSERT_EQ(block.size(), 40 + 2 * pixel_bytes);
  EXPECT_EQ(LoadU32(&block[4]), 32u);
  EXPECT_EQ(LoadU32(&block[8]), 64u);  // colour rows and mask rows
  EXPECT_EQ(LoadU16(&block[14]), 32u);
  // The size field counts the colour half only, although the height of 64 counts both.
  EXPECT_EQ(LoadU32(&block[20]), pixel_bytes);
  // Bottom-up rows: the top-left pixel is in the last row, the bottom-right
  // one at the end of the first.
  EXPECT_EQ(LoadU32(&block[40 + 31 * 128]), 0x80112233u);
  // The first stored row is the picture's bottom row, and its last pixel starts at 31 * 4 = 124
  // bytes.
  EXPECT_EQ(LoadU32(&block[40 + 124]), 0xFF445566u);
  EXPECT_EQ(ByteVector(block.begin() + 40 + pixel_bytes, block.end()), ByteVector(pixel_bytes, 0));

  EWin32IconFile icon;
  ASSERT_EQ(icon.AddImage(block.data(), static_cast<uint32_t>(block.size())), TNL_RESULT_SUCCESS);
  const char* error = "not run";
  ByteVector file = Written(icon, WIN32_ICON_TYPE_ICON, &error);
  ASSERT_EQ(error, nullptr);
  // An icon header of 6 bytes and one entry of 16 put the image at 22. Planes and bit count are
  // zero although the picture has 32 bits, because an entry built from a DIB leaves both unset.
  ByteVector expected = Bytes()
                            .U16(0)
                            .U16(1)
                            .U16(1)
                            .U8(32)
                            .U8(32)
                            .U8(0)
                            .U8(0)
                            .U16(0)
                            .U16(0)
                            .U32(static_cast<uint32_t>(block.size()))
                            .U32(22)
                            .Raw(block)
                            .data;
  EXPECT_EQ(file, expected);
}

TEST(Win32IconFileWrite, EntriesAreBuiltFromTheDibHeader) {
  struct Case {
    int32_t width;
    int32_t height;
    uint16_t bits;
    uint8_t entry_width;
    uint8_t entry_height;
    uint8_t color_count;
  };
  // The entry has one byte for each of width, height and colour count, so 256 is stored as 0. That
  // is why 256 x 256 gives 0, 0 and an 8-bit image gives a colour count of 0, while 4 bits give 16
  // and 1 bit gives 2. The 24-bit and 32-bit images have no table and give 0 too. In the 48 x 24
  // case the entry holds the real height, not the doubled one.
  const Case cases[] = {
      {32, 32, 32, 32, 32, 0}, {256, 256, 32, 0, 0, 0}, {48, 24, 24, 48, 24, 0},
      {16, 16, 8, 16, 16, 0},  {16, 16, 4, 16, 16, 16}, {16, 16, 1, 16, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    ByteVector dib = IconDib(c.width, c.height, c.bits);
    EWin32IconFile icon;
    ASSERT_EQ(icon.AddImage(dib.data(), static_cast<uint32_t>(dib.size())), TNL_RESULT_SUCCESS);
    const WIN32_ICON_ENTRY* entry = icon.GetEntry(0);
    ASSERT_NE(entry, nullptr);
    // The offset stays 0 here because a position is only settled when the icon is written.
    WIN32_ICON_ENTRY expected{
        c.entry_width, c.entry_height, c.color_count, 0, 0, 0, static_cast<uint32_t>(dib.size()), 0};
    EXPECT_TRUE(SameEntry(*entry, expected));
    EXPECT_EQ(ImageOf(icon, 0), dib);
  }
}

TEST(Win32IconFileWrite, WrittenIconsReadBackEqual) {
  EWin32IconFile icon;
  const ByteVector small = IconDib(16, 16, 4);
  const ByteVector large = IconDib(48, 48, 32);
  const ByteVector odd = {1, 2, 3, 4, 5};  // anything goes with an entry of its own
  // In a cursor file these two words, 3 and 7, are the hot spot, so they have to survive the round
  // trip unchanged. The offset 12345 is deliberately stale: it must not reach the file.
  const WIN32_ICON_ENTRY hot_spot{16, 16, 16, 0, 3, 7, static_cast<uint32_t>(small.size()), 12345};
  const WIN32_ICON_ENTRY odd_entry{1, 1, 0, 0, 0, 0, static_cast<uint32_t>(odd.size()), 0};
  ASSERT_EQ(icon.AddImage(small.data(), static_cast<uint32_t>(small.size()), &hot_spot), TNL_RESULT_SUCCESS);
  ASSERT_EQ(icon.AddImage(large.data(), static_cast<uint32_t>(large.size())), TNL_RESULT_SUCCESS);
  // These five bytes hold no info header, so they are accepted only because the caller brings the
  // entry along.
  ASSERT_EQ(icon.AddImage(odd.data(), static_cast<uint32_t>(odd.size()), &odd_entry), TNL_RESULT_SUCCESS);
  const char* error = "not run";
  ByteVector file = Written(icon, WIN32_ICON_TYPE_CURSOR, &error);
  ASSERT_EQ(error, nullptr);
  // With images of 296, 9640 and 5 bytes after a 54-byte header and table, the file has 9995 bytes
  // and the images start at 54, 350 and 9990.
  EXPECT_EQ(file.size(), 6 + 3 * 16 + small.size() + large.size() + odd.size());

  EWin32IconFile reread;
  ASSERT_EQ(ReadFrom(reread, file), TNL_RESULT_SUCCESS);
  EXPECT_EQ(reread.GetHeader().type, WIN32_ICON_TYPE_CURSOR);
  ASSERT_EQ(reread.GetImageCount(), 3u);
  uint32_t offset = 6 + 3 * 16;
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    WIN32_ICON_ENTRY expected = *icon.GetEntry(i);
    expected.image_offset = offset;  // offsets are recomputed on writing
    offset += expected.image_size;
    EXPECT_TRUE(SameEntry(*reread.GetEntry(i), expected));
    EXPECT_EQ(ImageOf(reread, i), ImageOf(icon, i));
  }
  // Writing what was read gives the same file.
  EXPECT_EQ(Written(reread, WIN32_ICON_TYPE_CURSOR), file);
}

TEST(Win32IconFileWrite, FailingFilesGiveTheStepThatFailed) {
  EWin32IconFile icon;
  ByteVector dib = IconDib(16, 16, 32);
  ASSERT_EQ(icon.AddImage(dib.data(), static_cast<uint32_t>(dib.size())), TNL_RESULT_SUCCESS);
  struct Case {
    uint64_t budget;
    const char8_t* error;
  };
  // The budget is the number of bytes the file accepts. The 6-byte header, the 16-byte entry and
  // the image are written in that order, so each pair of budgets sits just short of a step's end:
  // 5 stops the header, 21 the entry, and 1149 the last image byte of a 1150-byte file.
  const Case cases[] = {
      {0, u8"ファイルヘッダの書き出しに失敗しました。"},
      {5, u8"ファイルヘッダの書き出しに失敗しました。"},
      {6, u8"アイコンエントリの書き出しに失敗しました。"},
      {21, u8"アイコンエントリの書き出しに失敗しました。"},
      {22, u8"画像データの書き出しに失敗しました。"},
      {22 + dib.size() - 1, u8"画像データの書き出しに失敗しました。"},
      {22 + dib.size(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    test::FaultyFile file;
    file.write_budget = c.budget;
    EXPECT_STREQ(ResultText(icon.WriteIconFile(&file, WIN32_ICON_TYPE_ICON)), TextOrNull(c.error));
  }
}

TEST(Win32IconFileWrite, BadImagesAreRefused) {
  EWin32IconFile icon;
  const char* bad = Text(u8"画像データが不正です。");
  ByteVector dib = IconDib(16, 16, 32);
  // Without an entry the info header must be there.
  EXPECT_STREQ(ResultText(icon.AddImage(dib.data(), 39)), bad);
  // A refused image must leave the icon as it was. The calls that follow also fix the answers for
  // an index that does not exist: null pointers and size 0.
  EXPECT_EQ(icon.GetImageCount(), 0u);
  EXPECT_EQ(icon.GetEntry(0), nullptr);
  EXPECT_EQ(icon.GetImageData(0), nullptr);
  EXPECT_EQ(icon.GetImageSize(0), 0u);

  struct Case {
    int32_t width, height, bits;
  };
  // One field is out of range in each case: zero width, negative height, a depth of 2 bits, too
  // great a width. The last view would need 160000 bytes of pixels and the array has 64, so the
  // refusal has to come before any pixel is read.
  const Case images[] = {{0, 16, 32}, {16, -1, 32}, {16, 16, 2}, {40000, 1, 32}};
  uint8_t pixels[64] = {};
  for (const Case& c : images) {
    KRW_IMAGE_VIEW view{};
    view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
    view.ptrPixels = pixels;
    view.nWidth = c.width;
    view.nHeight = c.height;
    view.nBitsPerPixel = c.bits;
    view.nLineBytes = 4;
    // The vector starts with one byte so that the check below proves it is emptied on failure, not
    // merely left alone.
    std::vector<uint8_t> block = {1};
    EXPECT_STREQ(ResultText(codec::BuildIconImage(view, block)), bad) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_TRUE(block.empty());
  }
}

TEST(Win32IconFileWrite, PalettesAndStridesAreTakenFromTheImage) {
  // An 8-bit image with a palette of its own.
  ImageBuffer indexed(KRW_IMAGE_RGB | KRW_IMAGE_PALETTE, 5, 2, 8);
  ASSERT_NE(&*indexed, nullptr);
  // A count below 256 has to shorten the stored table and show up as the colours used.
  indexed->nPaletteCount = 3;
  indexed->ptrPalette[0] = 0x00FF0000;
  indexed->ptrPalette[1] = 0x0000FF00;
  indexed->ptrPalette[2] = 0x000000FF;
  for (int32_t x = 0; x < 5; ++x) {
    // The top row gets index 1 and the bottom row index 2, so the 2s must come first in the block.
    krwSetImagePixel(&*indexed, x, 0, 1);
    krwSetImagePixel(&*indexed, x, 1, 2);
  }
  std::vector<uint8_t> block;
  ASSERT_EQ(codec::BuildIconImage(*indexed, block), TNL_RESULT_SUCCESS);
  // The header of 40, three palette entries of 4 bytes, then two rows each for colours and mask; 5
  // pixels are padded to 8 bytes, giving 84 in all.
  ASSERT_EQ(block.size(), 40u + 3 * 4 + 2 * 2 * 8);
  EXPECT_EQ(LoadU32(&block[32]), 3u);  // colours used
  EXPECT_EQ(ByteVector(block.begin() + 40, block.begin() + 52),
            (ByteVector{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0}));
  EXPECT_EQ(ByteVector(block.begin() + 52, block.begin() + 68),
            (ByteVector{2, 2, 2, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0}));

  // A 1-bit view without a palette, its rows stored bottom-up in memory
  // (a negative stride): a two-entry grey table, and row 0 still on top.
  uint8_t memory[2][4] = {{0x00, 0, 0, 0}, {0xA0, 0, 0, 0}};  // memory row 1 is the picture's top row
  KRW_IMAGE_VIEW view{};
  view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  // The pointer names the top row, which is last in memory, and the stride of -4 leads from there
  // back to memory[0]. Starting at memory[0] would step outside the array.
  view.ptrPixels = memory[1];
  view.nWidth = 3;
  view.nHeight = 2;
  view.nBitsPerPixel = 1;
  view.nLineBytes = -4;
  // The block still holds the 84 bytes of the indexed image, so the size check also shows that the
  // old content is replaced.
  ASSERT_EQ(codec::BuildIconImage(view, block), TNL_RESULT_SUCCESS);
  ASSERT_EQ(block.size(), 40u + 2 * 4 + 2 * 2 * 4);
  // Zero stands for a full table, two entries at 1 bit; the indexed image above wrote its count
  // because its table was shorter than the depth allows.
  EXPECT_EQ(LoadU32(&block[32]), 0u);
  EXPECT_EQ(LoadU32(&block[40]), 0x000000u);
  EXPECT_EQ(LoadU32(&block[44]), 0xFFFFFFu);
  EXPECT_EQ(block[48], 0x00);  // the bottom row first
  // 0xA0 is 1010 0000, the top row's pixels 1, 0, 1 from the high bit down.
  EXPECT_EQ(block[52], 0xA0);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

ByteVector OneImageIcon(const ByteVector& dib) {
  // The entry says 16 x 16 with 32 bits whatever DIB is passed; only the size follows the DIB. The
  // reader keeps entries as stored, which is why an 8 x 8 image of 24 bits can also be wrapped
  // here. The image offset is 6 + 16 = 22.
  return Bytes()
      .U16(0)
      .U16(1)
      .U16(1)
      .U8(16)
      .U8(16)
      .U8(0)
      .U8(0)
      .U16(1)
      .U16(32)
      .U32(static_cast<uint32_t>(dib.size()))
      .U32(22)
      .Raw(dib)
      .data;
}

TEST(Win32IconFileRead, AHandBuiltIconReadsBack) {
  const ByteVector dib = IconDib(16, 16, 32);
  EWin32IconFile icon;
  ASSERT_EQ(ReadFrom(icon, OneImageIcon(dib)), TNL_RESULT_SUCCESS);
  EXPECT_EQ(icon.GetHeader().type, WIN32_ICON_TYPE_ICON);
  ASSERT_EQ(icon.GetImageCount(), 1u);
  // Planes, bit count and offset are kept from the file, unlike in an entry that AddImage builds.
  WIN32_ICON_ENTRY expected{16, 16, 0, 0, 1, 32, static_cast<uint32_t>(dib.size()), 22};
  EXPECT_TRUE(SameEntry(*icon.GetEntry(0), expected));
  EXPECT_EQ(ImageOf(icon, 0), dib);
  // Reading again forgets what was there.
  ASSERT_EQ(ReadFrom(icon, OneImageIcon(IconDib(8, 8, 24))), TNL_RESULT_SUCCESS);
  EXPECT_EQ(icon.GetImageCount(), 1u);
  EXPECT_EQ(ImageOf(icon, 0), IconDib(8, 8, 24));
  icon.RemoveAll();
  EXPECT_EQ(icon.GetImageCount(), 0u);
  EXPECT_EQ(icon.GetImageData(0), nullptr);
}

ByteVector BitmapFile(int32_t width, int32_t height, uint16_t bits, uint32_t colors_used = 0, uint32_t image_size = 0) {
  uint32_t row = (bits * static_cast<uint32_t>(width) + 31) / 32 * 4;
  // Zero colours used means a full table for the depth, 256 entries at 8 bits; above 8 bits there
  // is no table at all.
  uint32_t colors = bits <= 8 ? (colors_used != 0 ? colors_used : 1u << bits) : 0;
  uint32_t pixels = image_size != 0 ? image_size : row * static_cast<uint32_t>(height);
  Bytes file;
  // 0x4D42 is stored as the letters BM. The pixel offset is the end of the table: with 4 colours,
  // 14 + 40 + 16 = 70.
  file.U16(0x4D42).U32(14 + 40 + colors * 4 + pixels).U16(0).U16(0).U32(14 + 40 + colors * 4);
  file.Info(width, height, bits, image_size, colors_used);
  // With the default image size the header field stays 0, and a reader has to work out the pixel
  // bytes from the rows.
  for (uint32_t i = 0; i < colors; ++i) file.U32(0x00102030 + i);
  for (uint32_t i = 0; i < pixels; ++i) file.U8(static_cast<uint8_t>(i * 13 + 5));
  return file.data;
}

TEST(Win32IconFileRead, ABitmapBecomesAOneImageIcon) {
  struct Case {
    int32_t width, height;
    uint16_t bits;
    uint32_t colors_used;
    uint32_t table_bytes;
    uint8_t color_count;
  };
  // The colour count follows the depth and not the colours used: the 8-bit bitmap with a table of
  // 2 entries, 8 bytes, still gives 0.
  const Case cases[] = {
      {3, 2, 24, 0, 0, 0}, {40, 3, 32, 0, 0, 0}, {5, 5, 8, 0, 1024, 0},
      {5, 5, 8, 2, 8, 0},  {9, 4, 4, 0, 64, 16}, {33, 2, 1, 0, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    ByteVector bitmap = BitmapFile(c.width, c.height, c.bits, c.colors_used);
    // Through the icon reader from a position inside a larger file.
    ByteVector file = Bytes().Fill(7, 0xAA).Raw(bitmap).data;
    EWin32IconFile icon;
    // The reader has to choose the bitmap path from the first word at the current position and
    // count from there, not from the start of the file.
    ASSERT_EQ(ReadFrom(icon, file, 7), TNL_RESULT_SUCCESS);
    ASSERT_EQ(icon.GetImageCount(), 1u);
    EXPECT_EQ(icon.GetHeader().count, 1u);
    EXPECT_EQ(icon.GetHeader().type, WIN32_ICON_TYPE_ICON);
    ByteVector dib = ImageOf(icon, 0);
    uint32_t row = (c.bits * static_cast<uint32_t>(c.width) + 31) / 32 * 4;
    uint32_t mask = (static_cast<uint32_t>(c.width) + 31) / 32 * 4 * static_cast<uint32_t>(c.height);
    // For 33 x 2 at 1 bit, a row of 33 bits takes 8 bytes, for the mask as well: 40 + 8 + 16 + 16
    // = 80.
    ASSERT_EQ(dib.size(), 40 + c.table_bytes + row * c.height + mask);
    EXPECT_EQ(LoadU32(&dib[8]), 2u * c.height);
    // Everything but the height is the bitmap's.
    ByteVector expected(bitmap.begin() + 14, bitmap.end());
    // Changing the low byte is enough because the doubled heights in the table reach only 10. The
    // resize then appends the mask, which must be all zero.
    expected[8] = static_cast<uint8_t>(2 * c.height);
    expected.resize(dib.size(), 0);
    EXPECT_EQ(dib, expected);
    WIN32_ICON_ENTRY entry{static_cast<uint8_t>(c.width),
                           static_cast<uint8_t>(c.height),
                           c.color_count,
                           0,
                           0,
                           0,
                           static_cast<uint32_t>(dib.size()),
                           0};
    EXPECT_TRUE(SameEntry(*icon.GetEntry(0), entry));
  }
}

// ---------------------------------------------------------------------------
// Damaged files
// ---------------------------------------------------------------------------

struct Damage {
  const char* what;
  uint32_t offset;
  int width;  // 2 or 4 bytes
  uint32_t value;
  const char8_t* error;  // null: still read
};

// The vector is taken by value, so the intact file can be damaged anew for each case. The value
// goes in low byte first, and offset plus width must lie within the file.
ByteVector WithDamage(ByteVector bytes, const Damage& damage) {
  for (int i = 0; i < damage.width; ++i) bytes[damage.offset + i] = static_cast<uint8_t>(damage.value >> (8 * i));
  return bytes;
}

TEST(Win32IconFileDamage, DamagedIconFieldsGiveErrors) {
  const ByteVector icon_file = OneImageIcon(IconDib(16, 16, 32));
  const auto length = static_cast<uint32_t>(icon_file.size());
  const char8_t* not_icon = u8"アイコンファイルではありません。";
  const char8_t* no_entries = u8"アイコンエントリテーブルを読み込めませんでした。";
  const char8_t* no_image = u8"画像データの読み込みに失敗しました。";
  // The file has 1150 bytes, 1128 of them image. A count of 1150 / 16 + 1 = 72 needs a table of
  // 1152 bytes, more than the whole file. An offset of 23 ends at 1151, one byte too far. Offset 0
  // is accepted: the image only has to lie within the file and may overlap the header. With BM in
  // front the bitmap reader takes over and finds the entry's 16 and 16 at offset 6, where it
  // demands zero.
  const Damage damages[] = {
      {"reserved all ones", 0, 2, 0xFFFF, not_icon},
      {"reserved 1", 0, 2, 1, not_icon},
      {"reserved BM: read as a bitmap", 0, 2, 0x4D42, u8"ビットマップファイルではありません。"},
      {"count all ones", 4, 2, 0xFFFF, no_entries},
      {"count past the end", 4, 2, length / 16 + 1, no_entries},
      {"count 0: an empty icon", 4, 2, 0, nullptr},
      {"size 0: an empty image", 14, 4, 0, nullptr},
      {"size all ones", 14, 4, 0xFFFFFFFF, no_image},
      {"size past the end", 14, 4, length - 22 + 1, no_image},
      {"offset 0: the header read as the image", 18, 4, 0, nullptr},
      {"offset all ones", 18, 4, 0xFFFFFFFF, no_image},
      {"offset past the end", 18, 4, length, no_image},
      {"offset one too far", 18, 4, 23, no_image},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    EWin32IconFile icon;
    EXPECT_STREQ(ResultText(ReadFrom(icon, WithDamage(icon_file, damage))), TextOrNull(damage.error));
    if (damage.error != nullptr) {
      // An error must not leave the images that were read before it.
      EXPECT_EQ(icon.GetImageCount(), 0u);
    }
  }
}

TEST(Win32IconFileDamage, ImagesTogetherNoLargerThanTheFile) {
  // A hundred entries that all point at the same 4 KiB image would ask for
  // a hundred copies of it.
  const ByteVector dib = IconDib(32, 32, 32);
  Bytes file;
  file.U16(0).U16(1).U16(100);
  for (int i = 0; i < 100; ++i)
    file.U8(32).U8(32).U8(0).U8(0).U16(1).U16(32).U32(static_cast<uint32_t>(dib.size())).U32(6 + 1600);
  file.Raw(dib);
  EWin32IconFile icon;
  EXPECT_STREQ(ResultText(ReadFrom(icon, file.data)), Text(u8"画像データの読み込みに失敗しました。"));
  EXPECT_EQ(icon.GetImageCount(), 0u);
  // Two that share it still fit.
  Bytes two;
  two.U16(0).U16(1).U16(2);
  for (int i = 0; i < 2; ++i)
    two.U8(32).U8(32).U8(0).U8(0).U16(1).U16(32).U32(static_cast<uint32_t>(dib.size() / 4)).U32(38);
  two.Raw(dib);
  EXPECT_EQ(ReadFrom(icon, two.data), TNL_RESULT_SUCCESS);
  EXPECT_EQ(icon.GetImageCount(), 2u);
}

TEST(Win32IconFileDamage, DamagedBitmapFieldsGiveErrors) {
  // The file has 94 bytes: 54 of headers, 4 palette entries in 16 bytes and three rows of 8.
  const ByteVector bitmap = BitmapFile(5, 3, 8, 4);
  const auto length = static_cast<uint32_t>(bitmap.size());
  const char8_t* not_bitmap = u8"ビットマップファイルではありません。";
  const char8_t* bad = u8"有効なビットマップではありません。";
  const char8_t* palette = u8"パレットテーブルの読み込みに失敗しました。";
  const char8_t* pixels = u8"ビットマップの読み込みに失敗しました。";
  // The cases also fix the order of the checks. Header values out of range are a bad bitmap, even
  // a height of 0x00100000; values that are allowed but need more bytes than remain fail at the
  // palette or the pixels. Colours used of 94 / 4 = 23 asks for 92 table bytes where 40 are left.
  // A width of 5000 needs 15000 pixel bytes. The pixel offset must be at least 54 but is otherwise
  // ignored, and a stored pixel size is used instead of the computed one, so size 1 still reads.
  const Damage damages[] = {
      {"magic", 0, 2, 0x4D43, not_bitmap},
      {"first reserved word", 6, 2, 1, not_bitmap},
      {"second reserved word", 8, 2, 0xFFFF, not_bitmap},
      {"pixel offset 0", 10, 4, 0, not_bitmap},
      {"pixel offset 53", 10, 4, 53, not_bitmap},
      {"pixel offset all ones: not looked at", 10, 4, 0xFFFFFFFF, nullptr},
      {"file size all ones: not looked at", 2, 4, 0xFFFFFFFF, nullptr},
      {"info size 0", 14, 4, 0, bad},
      {"info size all ones", 14, 4, 0xFFFFFFFF, bad},
      {"info size 108", 14, 4, 108, bad},
      {"width 0", 18, 4, 0, bad},
      {"width all ones", 18, 4, 0xFFFFFFFF, bad},
      {"width huge", 18, 4, 0x7FFFFFFF, bad},
      {"height 0", 22, 4, 0, bad},
      {"height negative: top-down", 22, 4, 0xFFFFFFFD, bad},
      {"height huge", 22, 4, 0x00100000, bad},
      {"bit count 0", 28, 2, 0, bad},
      {"bit count 7", 28, 2, 7, bad},
      {"bit count all ones", 28, 2, 0xFFFF, bad},
      {"compressed", 30, 4, 1, bad},
      {"pixel size all ones", 34, 4, 0xFFFFFFFF, pixels},
      {"pixel size past the end", 34, 4, length, pixels},
      {"pixel size 1: the rest is not read", 34, 4, 1, nullptr},
      {"colours used all ones", 46, 4, 0xFFFFFFFF, palette},
      {"colours used past the end", 46, 4, length / 4, palette},
      {"colours used 0: 256 entries", 46, 4, 0, palette},
      {"rows past the end", 18, 4, 5000, pixels},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    ByteVector damaged = WithDamage(bitmap, damage);
    EWin32IconFile icon;
    // Without its magic the file is no bitmap to the icon reader either.
    const char* via_icon = damage.offset == 0 ? Text(u8"アイコンファイルではありません。") : TextOrNull(damage.error);
    EXPECT_STREQ(ResultText(ReadFrom(icon, damaged)), via_icon);
    EMemoryFile file;
    file.Open(damaged.data(), static_cast<uint32_t>(damaged.size()));
    EXPECT_STREQ(ResultText(icon.ReadBitmapFile(&file)), TextOrNull(damage.error));
    // The same icon has already gone through ReadFrom, so a count of 1 and not 2 shows that
    // ReadBitmapFile drops the earlier image first.
    EXPECT_EQ(icon.GetImageCount(), damage.error == nullptr ? 1u : 0u);
  }
}

// While every large reservation fails, a reader that allocated from a size
// in the file before checking it against the file would report the memory,
// not the missing bytes.
int32_t GiveUp(int32_t) { return 1; }

TEST(Win32IconFileDamage, SizesAreCheckedBeforeAnythingIsAllocated) {
  const ByteVector bitmap = BitmapFile(5, 3, 8, 4);
  const Damage damages[] = {
      {"colours used all ones", 46, 4, 0xFFFFFFFF, u8"パレットテーブルの読み込みに失敗しました。"},
      {"pixel size all ones", 34, 4, 0xFFFFFFFF, u8"ビットマップの読み込みに失敗しました。"},
      {"width of 30000 rows", 18, 4, 30000, u8"ビットマップの読み込みに失敗しました。"},
  };
  // The hook is shared by the whole process and is put back at the end. The loop must therefore
  // not use ASSERT, which would return early and leave GiveUp installed for later tests.
  TNLHeapNoMemoryHook saved = tnlHeapHookNoMemory(GiveUp);
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    ByteVector damaged = WithDamage(bitmap, damage);
    // 0x7530 is 30000, stored low byte first. In the last case 30000 x 30000 pixels at one byte
    // each ask for 900 million bytes.
    damaged[22] = 0x30;  // 30000 rows high as well
    damaged[23] = 0x75;
    platform::FailNextVirtualMemoryReservations(1000);
    EWin32IconFile icon;
    const char* result = ResultText(ReadFrom(icon, damaged));
    // Reservations work again before the comparison, so that the test framework can allocate while
    // it reports a failure.
    platform::FailNextVirtualMemoryReservations(0);
    EXPECT_STREQ(result, Text(damage.error));
  }
  tnlHeapHookNoMemory(saved);
}

TEST(Win32IconFileDamage, EveryTruncationIsRefused) {
  struct File {
    const char* what;
    ByteVector bytes;
  };
  const File files[] = {{"icon", OneImageIcon(IconDib(16, 16, 32))},
                        {"bitmap", BitmapFile(7, 5, 24)},
                        {"indexed bitmap", BitmapFile(7, 5, 4)}};
  for (const File& file : files) {
    // Cuts go in steps of 16 from the empty file and stop short of the full length, which would be
    // read successfully: the 1150-byte icon is cut last at 1136.
    for (size_t length = 0; length < file.bytes.size(); length += 16) {
      SCOPED_TRACE(testing::Message() << file.what << " cut at " << length);
      EWin32IconFile icon;
      // Only success is ruled out, because the message depends on which part the cut falls in.
      EXPECT_NE(ReadFrom(icon, ByteVector(file.bytes.begin(), file.bytes.begin() + static_cast<ptrdiff_t>(length))),
                TNL_RESULT_SUCCESS);
      EXPECT_EQ(icon.GetImageCount(), 0u);
    }
  }
}

}  // namespace
