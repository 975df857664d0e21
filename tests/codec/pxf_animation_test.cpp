// PXF animations laid out record by record and played: decode order, skips,
// seeks, read-ahead, palettes, sound hand-off and bad files.
#include "codec/pxf_animation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/decode_context.h"
#include "base/memory_file.h"
#include "codec/kavro_decoder.h"
#include "pxf_test_streams.h"

namespace {

using codec_test::BitWriter;
using codec_test::Build;
using codec_test::LosslessHeader;
using codec_test::LossyFrame;
using codec_test::LossyHeader;
using codec_test::PXFFileBuilder;

// A lossless 8 x 8 colour frame whose blue byte is `value` everywhere (with
// both predictions the first sample fills the block); as a difference frame
// it adds `value`.
std::vector<uint8_t> FlatFrame(int8_t value) {
  BitWriter writer;
  writer.Bits(0x01000000, 32);
  writer.Bit(0);
  writer.Bits(0, 4);
  std::vector<int8_t> samples(192, 0);
  samples[0] = value;
  writer.GammaBlock(samples);
  return writer.Bytes();
}

// Key frames hold 10 x their index (up to 120), difference frames add 1.
PXFFileBuilder LosslessAnimation(uint32_t frames, uint32_t interval) {
  PXFFileBuilder builder;
  builder.info = LosslessHeader(8, 8, KRW_IMAGE_RGB, 24);
  builder.interval = interval;
  builder.totalTime = 100 * frames;
  for (uint32_t k = 0; k < frames; ++k) {
    const bool key = interval == 1 || k == 0 || (interval != 0 && k % interval == 0);
    builder.Frame(key, FlatFrame(key ? static_cast<int8_t>(10 * (k % 13)) : 1));
  }
  return builder;
}

// An animation opened over bytes it keeps alive; the animation goes first
// when it ends, as it reads the file until it closes.
template <class Animation = PXFAnimation>
struct Playing {
  explicit Playing(std::vector<uint8_t> data, int32_t queue = 0, uint32_t flags = 0) : bytes(std::move(data)) {
    file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
    result = animation.Open(&file, queue, flags);
  }
  std::vector<uint8_t> bytes;
  EMemoryFile file;
  Animation animation;
  TNLRESULT result = TNL_RESULT_ERROR;
};

int Blue(const PXFAnimation& animation) { return animation.GetCurrentImage()->ptrPixels[0]; }

// Counts the frames the decoder is asked for.
class CountingDecoder : public KAVRODecoder {
 public:
  explicit CountingDecoder(int* count) : m_count(count) {}
  int32_t DecodeImage(const KRW_IMAGE_VIEW* image, KAVRODecodeContext* context, uint32_t flags) override {
    ++*m_count;
    return KAVRODecoder::DecodeImage(image, context, flags);
  }

 private:
  int* m_count;
};

class CountingAnimation : public PXFAnimation {
 public:
  ~CountingAnimation() override { Close(); }
  KAVRODecoder* CreateImageDecoder() override { return new CountingDecoder(&decodes); }
  int decodes = 0;
};

// ---- lossless streams --------------------------------------------------------------

TEST(PXFAnimation, KeyAndDifferenceFramesSkipsAndSeeks) {
  Playing<PXFAnimation> opened(LosslessAnimation(7, 3).Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  EXPECT_EQ(animation.GetTotalFrame(), 7u);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(animation), 0);
  ASSERT_EQ(animation.SkipFrames(0), 0);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 1);
  EXPECT_EQ(Blue(animation), 1);
  ASSERT_EQ(animation.SkipFrames(1), 0);  // frame 2 passed, key frame 3 shown
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 3);
  EXPECT_EQ(Blue(animation), 30);

  struct Seek {
    int32_t frame;
    int blue;
  };
  const Seek seeks[] = {{2, 2}, {5, 32}, {6, 60}, {4, 31}, {0, 0}, {6, 60}, {1, 1}};
  for (const Seek& s : seeks) {
    ASSERT_EQ(animation.SeekFrame(s.frame), 0) << s.frame;
    EXPECT_EQ(animation.GetCurrentFrameIndex(), s.frame);
    EXPECT_EQ(Blue(animation), s.blue) << "seek to " << s.frame;
  }
  EXPECT_EQ(animation.SeekFrame(-1), 1);
  ASSERT_EQ(animation.Rewind(), 0);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(animation), 0);
}

// With interval 10, seeking to 25 from frame 3 starts again at key frame 20
// and decodes 20 to 25; seeking to 7 only goes on from 3.
TEST(PXFAnimation, SeekingWithinAndAcrossKeyFrameGroups) {
  Playing<CountingAnimation> opened(LosslessAnimation(30, 10).Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  ASSERT_EQ(animation.SeekFrame(3), 0);
  animation.decodes = 0;
  ASSERT_EQ(animation.SeekFrame(25), 0);
  EXPECT_EQ(animation.decodes, 6);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 25);
  EXPECT_EQ(Blue(animation), 10 * (20 % 13) + 5);

  ASSERT_EQ(animation.SeekFrame(3), 0);
  animation.decodes = 0;
  ASSERT_EQ(animation.SeekFrame(7), 0);
  EXPECT_EQ(animation.decodes, 4);
  EXPECT_EQ(Blue(animation), 7);

  // Skipping up to a key frame decodes the key frame alone.
  ASSERT_EQ(animation.SeekFrame(8), 0);
  animation.decodes = 0;
  ASSERT_EQ(animation.SkipFrames(1), 0);
  EXPECT_EQ(animation.decodes, 1);
  EXPECT_EQ(Blue(animation), 100);

  // A frame past the stream's end cannot be reached: the reader goes round
  // the stream once and gives up.
  EXPECT_EQ(animation.SeekFrame(95), 1);
  ASSERT_EQ(animation.Rewind(), 0);
  EXPECT_EQ(Blue(animation), 0);
}

// With interval 0 only frame 0 is a key frame: a backward seek must start
// there again and not count forward.
TEST(PXFAnimation, BackwardSeekWithoutKeyFramesStartsOver) {
  Playing<PXFAnimation> opened(LosslessAnimation(5, 0).Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  ASSERT_EQ(animation.SeekFrame(3), 0);
  EXPECT_EQ(Blue(animation), 3);
  ASSERT_EQ(animation.SeekFrame(1), 0);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 1);
  EXPECT_EQ(Blue(animation), 1);
}

TEST(PXFAnimation, StillImageAndTheEndOfTheStream) {
  Playing<PXFAnimation> opened(LosslessAnimation(1, 1).Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 0);
  ASSERT_EQ(animation.SkipFrames(1), 0);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(animation), 0);
  EXPECT_TRUE(animation.IsKeyFrame(5));
}

TEST(PXFAnimation, QueueLengthSetsTheReadAhead) {
  struct Case {
    int32_t length;
    size_t limit;
  };
  for (const Case& c : {Case{0, 30}, Case{-5, 5}, Case{7, 7}}) {
    Playing<PXFAnimation> opened(LosslessAnimation(40, 10).Bytes(), c.length);
    auto& animation = opened.animation;
    ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
    EXPECT_EQ(animation.GetQueueLimit(), c.limit) << c.length;
    EXPECT_EQ(animation.GetQueuedRecordCount(), c.limit) << c.length;
  }
}

// 100 ms a frame, key frames every third: at 450 ms frame 4 is due, and
// skipping the two queued frames before key frame 3 makes it the next.
TEST(PXFAnimation, FramesToSkipAndTiming) {
  Playing<PXFAnimation> opened(LosslessAnimation(7, 3).Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  EXPECT_EQ(animation.GetFramesToSkip(50), 0);
  EXPECT_EQ(animation.GetFramesToSkip(450), 2);
  EXPECT_EQ(animation.GetFramesToSkip(250), 0);  // no key frame before frame 2
  EXPECT_EQ(animation.FrameToTime(3), 300u);
  EXPECT_EQ(animation.TimeToFrame(650), 6u);
  EXPECT_TRUE(animation.IsKeyFrame(6));
  EXPECT_FALSE(animation.IsKeyFrame(4));

  PXFFileBuilder untimed = LosslessAnimation(3, 1);
  untimed.totalTime = 0;
  Playing<PXFAnimation> stillOpened(untimed.Bytes());
  auto& still = stillOpened.animation;
  ASSERT_EQ(stillOpened.result, TNL_RESULT_SUCCESS);
  EXPECT_EQ(still.GetFramesToSkip(100000), 0);
  EXPECT_EQ(still.TimeToFrame(500), 0u);
}

// A palette before the first frame reaches every frame buffer.
TEST(PXFAnimation, PaletteBeforeTheFirstFrame) {
  PXFFileBuilder builder;
  builder.info = LosslessHeader(8, 8, KRW_IMAGE_RGB | KRW_IMAGE_PALETTE, 8);
  std::vector<uint8_t> palette;
  for (uint32_t i = 0; i < 256; ++i) codec_test::AppendUint32LE(palette, 0x00010203u * i);
  builder.Add(PXF_RECORD_PALETTE, palette);
  BitWriter writer;
  writer.Bits(0x01000000, 32);
  writer.Bit(0);
  writer.GammaBlock(std::vector<int8_t>(64, 7));
  builder.Frame(true, writer.Bytes());
  Playing<PXFAnimation> opened(builder.Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  const uint32_t* current = animation.GetCurrentPalette();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current[5], 0x00050A0Fu);
  EXPECT_EQ(current[255], 0x00010203u * 255);
  EXPECT_EQ(animation.GetCurrentImage()->ptrPixels[0], 7);
}

// ---- lossy streams ------------------------------------------------------------------

// Stored I0 B1 B2 P3: I0 and P3 decode at Open (I0 current), then B1 and
// B2, each between its two references; at the end P3 shows.
TEST(PXFAnimation, BidirectionalFramesFollowTheirLaterReference) {
  auto frame = [](int8_t y, uint8_t flags, std::vector<int8_t> modes) {
    LossyFrame f(1, 6);
    f.flags = flags;
    f.modes = std::move(modes);
    f.vectors.assign(4, 0);
    f.areaColumns = 1;
    f.Coefficient(0, 0, 0) = y;
    return Build(f);
  };
  PXFFileBuilder builder;
  builder.info = LossyHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411);
  builder.interval = 0;
  builder.totalTime = 400;
  builder.Frame(true, frame(40, 0, {}));
  builder.Frame(false, frame(0, 3, {2}));  // average of 40 and 100
  builder.Frame(false, frame(5, 3, {2}));
  builder.Frame(false, frame(30, 0, {}));  // 40 + 2 x 30
  Playing<CountingAnimation> opened(builder.Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  EXPECT_EQ(animation.decodes, 2);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 0);
  EXPECT_EQ(Blue(animation), 40);
  const int expected[3] = {70, 80, 100};
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(animation.SkipFrames(0), 0);
    EXPECT_EQ(animation.GetCurrentFrameIndex(), step + 1);
    EXPECT_EQ(Blue(animation), expected[step]) << "frame " << step + 1;
  }
  ASSERT_EQ(animation.SeekFrame(2), 0);
  EXPECT_EQ(Blue(animation), 80);
}

// ---- sound ----------------------------------------------------------------------------------

// Each block's body is its first sample's index (32 bits, top byte first);
// the decoder fills 16-bit mono samples with the running index.
class CountingSoundDecoder : public PXFSoundDecoder {
 public:
  int32_t Initialize(const uint8_t*) override { return 0; }
  void Delete() override {}
  int32_t DecodeSound(KAVRODecodeContext* context, const uint8_t header[PXF_SOUND_BLOCK_HEADER_SIZE],
                      void* output) override {
    PXF_SOUND_BLOCK_HEADER block;
    kavroReadSoundBlockHeader(&block, header);
    const uint32_t first = kavroReadBits(context, 32);
    auto* samples = static_cast<uint16_t*>(output);
    for (uint32_t i = 0; i < block.nSamples; ++i) samples[i] = static_cast<uint16_t>(first + i);
    return 0;
  }
};

class SoundAnimation : public PXFAnimation {
 public:
  ~SoundAnimation() override { Close(); }
  bool OpenSoundStream(uint32_t channels, uint32_t frequency, uint32_t bits) override {
    opened = channels == 1 && frequency == 1500 && bits == 16;
    return opened;
  }
  void PushSoundData(void* data, uint32_t bytes) override {
    const auto* samples = static_cast<const uint16_t*>(data);
    pushed.insert(pushed.end(), samples, samples + bytes / 2);
    FreeMemory(data);
  }
  bool opened = false;
  std::vector<uint16_t> pushed;
};

PXFSoundDecoder* MakeCountingSoundDecoder() { return new CountingSoundDecoder; }

// Seven lossless frames, 100 ms each; before frame k a block of 100 sample
// frames starting at 100 k, seek points at even k; at 1500 Hz frame 1 starts
// at sample 150.
TEST(PXFAnimation, SoundStartsAtTheCurrentFrameFromTheSeekPointBefore) {
  PXFFileBuilder builder = LosslessAnimation(0, 3);
  builder.totalTime = 700;
  builder.soundInfo.assign(PXF_SOUND_INFO_SIZE, 0);
  builder.soundInfo[12] = 1;
  builder.soundInfo[16] = 1500 & 0xFF;
  builder.soundInfo[17] = 1500 >> 8;
  builder.soundInfo[36] = 16;
  for (uint32_t k = 0; k < 7; ++k) {
    const uint32_t first = 100 * k;
    builder.Sound(k % 2 == 0 ? PXF_SOUND_SEEK_POINT : 0, 100,
                  {static_cast<uint8_t>(first >> 24), static_cast<uint8_t>(first >> 16), static_cast<uint8_t>(first >> 8),
                   static_cast<uint8_t>(first)});
    builder.Frame(k % 3 == 0, FlatFrame(k % 3 == 0 ? static_cast<int8_t>(10 * k) : 1));
  }
  builder.Sound(0, 0xFFFFFFFF, {0, 0, 0, 0});  // far too large: dropped
  kavroRegisterSoundDecoder(MakeCountingSoundDecoder);
  Playing<SoundAnimation> opened(builder.Bytes(), -2);
  auto& animation = opened.animation;
  kavroRegisterSoundDecoder(nullptr);
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  ASSERT_TRUE(animation.opened);
  ASSERT_EQ(animation.SkipFrames(0), 0);
  EXPECT_TRUE(animation.pushed.empty()) << "sound is read but not played before BeginPlay";

  animation.BeginPlay();
  EXPECT_TRUE(animation.IsSoundPlaying());
  ASSERT_FALSE(animation.pushed.empty());
  for (int i = 0; i < 5; ++i) animation.SkipFrames(0);
  ASSERT_EQ(animation.pushed.front(), 150);
  for (size_t i = 0; i < animation.pushed.size(); ++i) ASSERT_EQ(animation.pushed[i], 150 + i) << i;
  EXPECT_EQ(animation.pushed.back(), 699);

  ASSERT_EQ(animation.SeekFrame(1), 0);
  EXPECT_FALSE(animation.IsSoundPlaying());
}

// ---- bad files ---------------------------------------------------------------------------

std::string Text(TNLRESULT result) {
  return tnlIsResultText(result) ? std::string(reinterpret_cast<const char*>(result)) : std::string();
}

TEST(PXFAnimation, FilesThatCannotBePlayedAreRefused) {
  const std::string badFile = base::AnsiLiteral(u8"ファイルヘッダを開けませんでした。");
  const std::string badDecoder = base::AnsiLiteral(u8"デコーダーの初期化に失敗しました。");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;
    TNLRESULT code;
  };
  PXFFileBuilder soundOnly = LosslessAnimation(2, 1);
  soundOnly.imageInfo = false;
  soundOnly.soundInfo.assign(PXF_SOUND_INFO_SIZE, 0);
  PXFFileBuilder badDegree = LosslessAnimation(2, 1);
  badDegree.info.nBlockingDegree = 0;
  // The largest lossless image in a stream of two tiny frames: refused
  // before any frame buffer is made.
  PXFFileBuilder huge = LosslessAnimation(2, 1);
  huge.info.nWidth = huge.info.nHeight = KAVRO_MAX_IMAGE_SIDE;
  PXFFileBuilder noFrames = LosslessAnimation(0, 1);
  const Case cases[] = {
      {"no record file", std::vector<uint8_t>(100, 7), badFile, 0},
      {"sound only", soundOnly.Bytes(), badDecoder, 0},
      {"bad image header", badDegree.Bytes(), badDecoder, 0},
      {"image larger than the stream", huge.Bytes(), "", TNL_RESULT_ERROR},
      {"no frames", noFrames.Bytes(), "", TNL_RESULT_ERROR},
  };
  for (const Case& c : cases) {
    Playing<PXFAnimation> opened(c.bytes);
    if (c.text.empty()) {
      EXPECT_EQ(opened.result, c.code) << c.name;
    } else {
      EXPECT_EQ(Text(opened.result), c.text) << c.name;
    }
  }
}

// The lossless image is checked against the stream before any frame buffer
// is asked for.
TEST(PXFAnimation, ImageLargerThanItsStreamMakesNoFrameBuffer) {
  class BufferCounting : public PXFAnimation {
   public:
    ~BufferCounting() override { Close(); }
    KRW_IMAGE_VIEW* CreateImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bits) override {
      ++buffers;
      return PXFAnimation::CreateImageBuffer(format, width, height, bits);
    }
    int buffers = 0;
  };
  PXFFileBuilder huge = LosslessAnimation(2, 1);
  huge.info.nWidth = huge.info.nHeight = 4096;
  Playing<BufferCounting> opened(huge.Bytes());
  auto& animation = opened.animation;
  EXPECT_EQ(opened.result, TNL_RESULT_ERROR);
  EXPECT_EQ(animation.buffers, 0);

  PXFFileBuilder small = LosslessAnimation(2, 1);
  Playing<BufferCounting> fitting(small.Bytes());
  auto& fits = fitting.animation;
  EXPECT_EQ(fitting.result, TNL_RESULT_SUCCESS);
  EXPECT_EQ(fits.buffers, 2);
}

// Huge counts and lengths in the file size nothing: a frame count of 2^32 -
// 1 and a last record claiming 2^40 bytes open and play.
TEST(PXFAnimation, CountsAndLengthsAreBoundByTheFile) {
  PXFFileBuilder builder = LosslessAnimation(3, 1);
  builder.frameCount = 0xFFFFFFFF;
  const auto last = codec_test::TCXRecord(PXF_RECORD_DIFFERENCE_FRAME, FlatFrame(1), uint64_t{1} << 40);
  builder.stream.insert(builder.stream.end(), last.begin(), last.end());
  Playing<PXFAnimation> opened(builder.Bytes());
  auto& animation = opened.animation;
  ASSERT_EQ(opened.result, TNL_RESULT_SUCCESS);
  ASSERT_EQ(animation.SkipFrames(2), 0);
  EXPECT_EQ(animation.GetCurrentFrameIndex(), 3);
  EXPECT_EQ(Blue(animation), 21);
}

// Every cut of an animation with sound, and bytes flipped in it, either
// fail to open or open and play without a fault.
TEST(PXFAnimation, CutAndCorruptedFilesFailCleanly) {
  PXFFileBuilder builder;
  builder.info = LossyHeader(16, 16, KRW_IMAGE_RGB, 24, KAVRO_SAMPLING_411);
  builder.interval = 2;
  builder.totalTime = 300;
  builder.soundInfo.assign(PXF_SOUND_INFO_SIZE, 0);
  builder.soundInfo[12] = 1;
  builder.soundInfo[16] = 1500 & 0xFF;
  builder.soundInfo[17] = 1500 >> 8;
  builder.soundInfo[36] = 16;
  LossyFrame key(1, 6), bidirectional(1, 6);
  key.Coefficient(0, 0, 0) = 50;
  bidirectional.flags = 3;
  bidirectional.modes = {2};
  bidirectional.vectors = {2, 0, -2, 0};
  bidirectional.areaColumns = 1;
  builder.Sound(PXF_SOUND_SEEK_POINT, 10, {0, 0, 0, 0});
  builder.Frame(true, Build(key));
  builder.Frame(false, Build(bidirectional));
  builder.Sound(0, 10, {0, 0, 0, 10});
  builder.Frame(true, Build(key));
  const std::vector<uint8_t> bytes = builder.Bytes();
  kavroRegisterSoundDecoder(MakeCountingSoundDecoder);
  auto play = [](const std::vector<uint8_t>& file) {
    Playing<SoundAnimation> opened(file, -1);
    auto& animation = opened.animation;
    if (opened.result != TNL_RESULT_SUCCESS) return;
    animation.BeginPlay();
    animation.SkipFrames(1);
    animation.SeekFrame(1);
    animation.GetFramesToSkip(200);
    animation.Rewind();
    animation.SeekFrame(2);
    volatile uint8_t sink = animation.GetCurrentImage()->ptrPixels[0];
    (void)sink;
  };
  for (size_t length = 0; length <= bytes.size(); ++length)
    play(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)));
  std::mt19937 random(53);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> corrupted = bytes;
    corrupted[random() % corrupted.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
    play(corrupted);
  }
  kavroRegisterSoundDecoder(nullptr);
  Playing<SoundAnimation> opened(bytes, -1);
  EXPECT_EQ(opened.result, TNL_RESULT_SUCCESS);
}

}  // namespace
