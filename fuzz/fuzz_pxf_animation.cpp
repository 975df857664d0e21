// Opens the input as a PXF animation and plays it: skips, seeks forward
// and back, rewinds, timing queries and sound from the current frame, with
// a sound decoder that reads a few bits of each block. Images over a
// megapixel are refused by the frame buffer slot; every pixel of the
// current image is summed after each step.
#include <cstddef>
#include <cstdint>

#include "base/decode_context.h"
#include "base/memory_file.h"
#include "codec/pxf_animation.h"

namespace {

constexpr int64_t kMaxPixels = 1 << 20;

class ReadingSoundDecoder : public PXFSoundDecoder {
 public:
  int32_t Initialize(const uint8_t*) override { return 0; }
  void Delete() override {}
  // Reads the first bits of the block; an odd first word fails the block.
  int32_t DecodeSound(KAVRODecodeContext* context, const uint8_t*, void* output) override {
    const uint32_t bits = kavroReadBits(context, 16);
    static_cast<uint8_t*>(output)[0] = static_cast<uint8_t>(bits);
    return (bits & 1) != 0 ? 1 : 0;
  }
};

PXFSoundDecoder* MakeSoundDecoder() { return new ReadingSoundDecoder; }

class BoundedAnimation : public PXFAnimation {
 public:
  ~BoundedAnimation() override { Close(); }
  KRW_IMAGE_VIEW* CreateImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bits) override {
    if (static_cast<int64_t>(width) * height > kMaxPixels) return nullptr;
    return PXFAnimation::CreateImageBuffer(format, width, height, bits);
  }
  bool OpenSoundStream(uint32_t, uint32_t, uint32_t) override { return true; }
  void PushSoundData(void* data, uint32_t bytes) override {
    if (bytes > 0) pushed += static_cast<const uint8_t*>(data)[0];
    FreeMemory(data);
  }
  uint32_t pushed = 0;
};

uint32_t SumImage(const PXFAnimation& animation) {
  const KRW_IMAGE_VIEW* image = animation.GetCurrentImage();
  if (image == nullptr) return 0;
  uint32_t sum = 0;
  const int32_t rowBytes = (image->nWidth * image->nBitsPerPixel + 7) / 8;
  for (int32_t y = 0; y < image->nHeight; ++y) {
    const uint8_t* row = image->ptrPixels + static_cast<ptrdiff_t>(y) * image->nLineBytes;
    for (int32_t x = 0; x < rowBytes; ++x) sum += row[x];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  kavroRegisterSoundDecoder(MakeSoundDecoder);
  EMemoryFile input;
  input.Open(data, static_cast<uint32_t>(size));
  BoundedAnimation animation;
  const uint32_t options = size > 0 ? data[size - 1] : 0;
  volatile uint32_t sum = 0;
  if (animation.Open(&input, (options & 1) != 0 ? -3 : 0, options & 0x101) == TNL_RESULT_SUCCESS) {
    sum = sum + SumImage(animation);
    animation.BeginPlay();
    for (int step = 0; step < 4; ++step) {
      animation.SkipFrames(step % 2);
      sum = sum + SumImage(animation) + static_cast<uint32_t>(animation.GetFramesToSkip(100u * step));
    }
    const int32_t total = static_cast<int32_t>(animation.GetTotalFrame() & 0xFF);
    animation.SeekFrame(total / 2);
    sum = sum + SumImage(animation);
    animation.SeekFrame(1);
    sum = sum + SumImage(animation);
    animation.EndPlay();
    animation.Rewind();
    sum = sum + SumImage(animation) + animation.pushed;
  }
  kavroRegisterSoundDecoder(nullptr);
  (void)sum;
  return 0;
}
