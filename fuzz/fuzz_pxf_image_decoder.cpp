// Decodes one PXF frame body. Input: the 68-byte image information header,
// one byte of options, then the frame body. The options pick the
// destination's depth, the decode flags and, for difference frames, whether
// references are set; every image byte written is summed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/decode_context.h"
#include "base/memory_file.h"
#include "codec/kavro_decoder.h"
#include "codec/pxf_format.h"

namespace {

// Checked before any image is allocated, so the largest one, 32 bits per pixel, takes about 4 MiB.
constexpr int64_t kMaxPixels = 1 << 20;

// The view points into the vector's storage, so the pixels must not be resized, nor the struct
// copied, while the view is in use.
struct Image {
  std::vector<uint8_t> pixels;
  KRW_IMAGE_VIEW view{};
};

std::unique_ptr<Image> MakeImage(int32_t width, int32_t height, int32_t bits, uint8_t fill) {
  auto image = std::make_unique<Image>();
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and get a
  // stride of 16.
  const int32_t stride = (width * bits / 8 + 3) & ~3;
  image->pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), fill);
  image->view.nInfoSize = KRW_IMAGE_VIEW_SIZE;
  image->view.nFormat = KRW_IMAGE_RGB;
  image->view.ptrPixels = image->pixels.data();
  image->view.nWidth = width;
  image->view.nHeight = height;
  image->view.nBitsPerPixel = bits;
  image->view.nLineBytes = stride;
  image->view.nImageBytes = stride * height;
  return image;
}

// Row padding is summed too, since the whole buffer is read.
uint32_t Sum(const Image& image) {
  uint32_t sum = 0;
  for (uint8_t byte : image.pixels) sum += byte;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A header and an options byte with nothing after them still pass, giving an empty frame body.
  if (size < PXF_IMAGE_INFO_SIZE + 1 || size > UINT32_MAX) return 0;
  PXF_IMAGE_INFO info;
  kavroReadImageInfo(&info, data);
  const uint8_t options = data[PXF_IMAGE_INFO_SIZE];
  KAVRODecoder decoder;
  if (decoder.Initialize(&info) != 0) return 0;
  const int32_t width = info.nWidth;
  const int32_t height = static_cast<int32_t>(std::llabs(static_cast<int64_t>(info.nHeight)));
  if (static_cast<int64_t>(width) * height > kMaxPixels) return 0;

  static constexpr int32_t kDepths[4] = {32, 24, 8, 16};
  static constexpr uint32_t kFlags[8] = {
      0, KAVRO_DECODE_REVERSED, KAVRO_DECODE_DIFFERENCE, KAVRO_DECODE_DIFFERENCE | KAVRO_DECODE_FAST,
      KAVRO_DECODE_THUMBNAIL, KAVRO_DECODE_ALWAYS_SECOND_OUTPUT, KAVRO_DECODE_FAST | KAVRO_DECODE_NOT_FAST,
      KAVRO_DECODE_DIFFERENCE | KAVRO_DECODE_ALWAYS_SECOND_OUTPUT | KAVRO_DECODE_REVERSED,
  };
  // Bits 0-1 pick the depth, 2-4 the flags, 5 the references, 6 the later one, 7 the second
  // output. For example, 0x2D gives 24 bits, difference with fast, and the earlier reference
  // alone.
  const int32_t bits = kDepths[options & 3];
  const uint32_t flags = kFlags[(options >> 2) & 7];
  const bool thumbnail = (flags & KAVRO_DECODE_THUMBNAIL) != 0;
  // A thumbnail is sized in blocks, while the references and the second output keep the full frame
  // size.
  const int32_t outWidth = thumbnail ? decoder.GetBlockColumns() : width;
  const int32_t outHeight = thumbnail ? decoder.GetBlockRows() : height;
  auto image = MakeImage(outWidth, outHeight, bits, 0x55);
  auto earlier = MakeImage(width, height, bits, 0x20);
  auto later = MakeImage(width, height, bits, 0xA0);
  auto second = MakeImage(width, height, 32, 0);
  // Bit 6 has no effect unless bit 5 is set.
  if ((options & 0x20) != 0) decoder.SetReferences(&earlier->view, (options & 0x40) != 0 ? &later->view : nullptr);
  if ((options & 0x80) != 0) decoder.SetSecondOutput(&second->view);

  EMemoryFile body;
  body.Open(data + PXF_IMAGE_INFO_SIZE + 1, static_cast<uint32_t>(size - PXF_IMAGE_INFO_SIZE - 1));
  KAVRODecodeContext context(65536);
  context.AttachFile(&body);
  volatile uint32_t sum = static_cast<uint32_t>(decoder.DecodeImage(&image->view, &context, flags));
  sum = sum + Sum(*image) + Sum(*second);
  // A second frame through the same decoder, as animations do.
  body.Seek(0, TNL_SEEK_BEGIN);
  // Only the difference flag flips, so the thumbnail choice, and with it the destination's size,
  // still holds.
  sum = sum + static_cast<uint32_t>(decoder.DecodeImage(&image->view, &context, flags ^ KAVRO_DECODE_DIFFERENCE));
  sum = sum + Sum(*image);
  (void)sum;
  return 0;
}
