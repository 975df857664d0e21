// PXF files written by the animation writer: the records it lays out, and
// the frames read back by the animation reader.
#include "codec/pxf_animation_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memory_file.h"
#include "base/pxf_file.h"
#include "codec/pxf_animation.h"
#include "encoder_test_support.h"
#include "pxf_test_streams.h"

namespace {

using codec_test::LosslessHeader;
using encoder_test::Image;

// Every frame is a seeded pattern; frames of one group share a seed, so
// that they repeat exactly.
Image Frame(int32_t width, int32_t height, uint32_t seed) {
  Image image(krwCreateImageBuffer(KRW_IMAGE_RGB, width, height, 24, 0));
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      krwSetImagePixel(image.get(), x, y, (random() & 0x3F3F3F) + static_cast<uint32_t>(x * 4 + y * 0x0200));
  return image;
}

std::string Differences(const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b) {
  if (a == nullptr || b == nullptr) return "no image";
  if (a->nWidth != b->nWidth || std::abs(a->nHeight) != std::abs(b->nHeight)) return "size";
  for (int32_t y = 0; y < std::abs(a->nHeight); ++y)
    for (int32_t x = 0; x < a->nWidth; ++x)
      if ((krwGetImagePixel(a, x, y) & 0xFFFFFF) != (krwGetImagePixel(b, x, y) & 0xFFFFFF))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

struct Written {
  std::vector<uint8_t> bytes;
  std::vector<std::string> stream;  // record identifiers inside "Stream  "
  PXF_FILE_HEADER header{};
};

// The identifiers of the records of "Stream  " and the file header, read
// back through the container readers.
void ReadRecords(Written* written) {
  EMemoryFile file;
  file.Open(written->bytes.data(), static_cast<uint32_t>(written->bytes.size()));
  PXFFile pxf;
  ASSERT_EQ(pxf.Open(&file, PXF_OPEN_STREAM), TNL_RESULT_SUCCESS);
  written->header = pxf.GetPXFHeader();
  while (pxf.DescendRecord(nullptr) == 0) {
    written->stream.emplace_back(reinterpret_cast<const char*>(pxf.GetRecordHeader()->id), 8);
    pxf.AscendRecord();
  }
}

// Writes the frames as the engine does: one still image with interval 1,
// an animation with interval 0, reference distance 3 either way.
Written Write(const PXF_IMAGE_INFO& info, const std::vector<Image>& frames, uint32_t interval,
              const std::vector<uint32_t>& palette = {}) {
  Written written;
  EMemoryFile file;
  EXPECT_EQ(file.Create(0x1000), 0);
  PXFAnimationWriter writer;
  uint8_t infoBytes[PXF_IMAGE_INFO_SIZE];
  kavroWriteImageInfo(infoBytes, info);
  EXPECT_EQ(writer.Open(&file, 0), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.BeginFileHeader(interval, 0, 3), 0);
  EXPECT_EQ(writer.WriteImageInfo(infoBytes), 0);
  EXPECT_EQ(writer.EndFileHeader(), 0);
  EXPECT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
  for (const Image& frame : frames) {
    if (!palette.empty()) {
      EXPECT_EQ(writer.WritePalette(palette.data(), static_cast<uint32_t>(palette.size())), 0);
    }
    EXPECT_EQ(writer.WriteImage(frame.get(), 0), 0);
  }
  EXPECT_EQ(writer.EndStream(100 * static_cast<uint32_t>(frames.size())), 0);
  EXPECT_EQ(writer.GetFrameCount(), frames.size());
  writer.Close();
  written.bytes.assign(file.GetData(), file.GetData() + file.GetLength());
  ReadRecords(&written);
  return written;
}

void ExpectFramesBack(const Written& written, const std::vector<Image>& frames) {
  EMemoryFile file;
  file.Open(written.bytes.data(), static_cast<uint32_t>(written.bytes.size()));
  PXFAnimation animation;
  ASSERT_EQ(animation.Open(&file, 0, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(animation.GetTotalFrame(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    if (k > 0) {
      ASSERT_EQ(animation.SkipFrames(0), 0);
    }
    EXPECT_EQ(animation.GetCurrentFrameIndex(), static_cast<int32_t>(k));
    EXPECT_EQ(Differences(animation.GetCurrentImage(), frames[k].get()), "") << "frame " << k;
  }
}

TEST(PXFAnimationWriter, StillImageRecordsAndPixelsBack) {
  for (const int32_t height : {13, -13}) {
    const PXF_IMAGE_INFO info = LosslessHeader(21, height, KRW_IMAGE_RGB, 24);
    std::vector<Image> frames;
    frames.push_back(Frame(21, 13, 7));
    const Written written = Write(info, frames, 1);
    EXPECT_EQ(written.header.version, 0x00020100u);
    EXPECT_EQ(written.header.flags, PXF_FLAG_IMAGE_INFO);
    EXPECT_EQ(written.header.key_frame_interval, 1u);
    EXPECT_EQ(written.header.frame_count, 1u);
    EXPECT_EQ(written.header.total_time, 100u);
    EXPECT_EQ(written.stream, std::vector<std::string>{"ImageFrm"});
    // The record file header names the still image.
    ASSERT_GE(written.bytes.size(), 64u);
    EXPECT_EQ(std::memcmp(written.bytes.data() + 16, "Velka Rasterized Image", 22), 0);
    ExpectFramesBack(written, frames);
  }
}

TEST(PXFAnimationWriter, LosslessAnimationKeepsTheShorterCoding) {
  const PXF_IMAGE_INFO info = LosslessHeader(24, 16, KRW_IMAGE_RGB, 24);
  // Frames 0-3 repeat one picture: the zero differences win. Frame 4 is new
  // noise; its difference is as costly as the key frame's, which wins.
  struct Case {
    uint32_t interval;
    std::vector<uint32_t> seeds;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {0, {1, 1, 1, 1}, {"ImageFrm", "DiffeFrm", "DiffeFrm", "DiffeFrm"}},
      {2, {1, 1, 1, 1, 1}, {"ImageFrm", "DiffeFrm", "ImageFrm", "DiffeFrm", "ImageFrm"}},
      {1, {1, 1, 1}, {"ImageFrm", "ImageFrm", "ImageFrm"}},
  };
  for (const Case& c : cases) {
    std::vector<Image> frames;
    for (const uint32_t seed : c.seeds) frames.push_back(Frame(24, 16, seed));
    const Written written = Write(info, frames, c.interval);
    EXPECT_EQ(written.stream, c.records) << "interval " << c.interval;
    EXPECT_EQ(written.header.frame_count, c.seeds.size());
    EXPECT_EQ(written.header.key_frame_interval, c.interval);
    ExpectFramesBack(written, frames);
  }
}

TEST(PXFAnimationWriter, ChangingFramesComeBackExactly) {
  const PXF_IMAGE_INFO info = LosslessHeader(19, 11, KRW_IMAGE_RGB, 24);
  std::vector<Image> frames;
  for (uint32_t k = 0; k < 6; ++k) frames.push_back(Frame(19, 11, k / 2 + 10));
  // A small change on a repeated frame: its difference is nearly all zero.
  krwSetImagePixel(frames[3].get(), 4, 5, 0x123456);
  const Written written = Write(info, frames, 0);
  ASSERT_EQ(written.stream.size(), 6u);
  EXPECT_EQ(written.stream[0], "ImageFrm");
  EXPECT_EQ(written.stream[1], "DiffeFrm");
  EXPECT_EQ(written.stream[3], "DiffeFrm");
  ExpectFramesBack(written, frames);
}

TEST(PXFAnimationWriter, PaletteRecordsPrecedeTheirFrames) {
  const PXF_IMAGE_INFO info = LosslessHeader(8, 8, KRW_IMAGE_RGB, 24);
  std::vector<Image> frames;
  frames.push_back(Frame(8, 8, 3));
  frames.push_back(Frame(8, 8, 3));
  const std::vector<uint32_t> palette(256, 0x00102030);
  const Written written = Write(info, frames, 0, palette);
  EXPECT_EQ(written.stream, (std::vector<std::string>{"Palette ", "ImageFrm", "Palette ", "DiffeFrm"}));
  EXPECT_EQ(written.header.flags, PXF_FLAG_IMAGE_INFO | PXF_FLAG_PALETTE);
  ExpectFramesBack(written, frames);
}

TEST(PXFAnimationWriter, CallsInTheWrongStateDoNothing) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0x100), 0);
  PXFAnimationWriter writer;
  const Image frame = Frame(8, 8, 1);
  uint8_t info[PXF_IMAGE_INFO_SIZE];
  kavroWriteImageInfo(info, LosslessHeader(8, 8, KRW_IMAGE_RGB, 24));
  // Closed.
  EXPECT_EQ(writer.BeginFileHeader(1, 0, 3), 1);
  EXPECT_EQ(writer.WriteImage(frame.get(), 0), 1);
  EXPECT_EQ(writer.EndStream(0), 1);
  EXPECT_EQ(file.GetLength(), 0u);
  ASSERT_EQ(writer.Open(&file, 0), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Opened);
  // Open: no header records, no frames.
  EXPECT_EQ(writer.WriteImageInfo(info), 1);
  EXPECT_EQ(writer.WriteImage(frame.get(), 0), 1);
  EXPECT_EQ(writer.EndFileHeader(), 1);
  ASSERT_EQ(writer.BeginFileHeader(1, 0, 0), 0);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::InHeader);
  EXPECT_NE(writer.BeginStream(), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.WritePalette(nullptr, 0), 1);
  ASSERT_EQ(writer.WriteImageInfo(info), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::InStream);
  EXPECT_EQ(writer.WriteImageInfo(info), 1);
  EXPECT_EQ(writer.WriteImage(nullptr, 0), 1);
  EXPECT_EQ(writer.GetFrameCount(), 0u);
  // Without sound information there is nothing to queue sound for.
  const int16_t samples[4] = {};
  EXPECT_EQ(writer.WriteSound(samples, 2), 1);
  EXPECT_EQ(writer.EndStream(0), 0);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Opened);
  writer.Close();
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Closed);
}

// A "Sequence" with fewer entries than the stream has frames: the header
// still counts every frame written, so a reader plays all of them.
TEST(PXFAnimationWriter, SequenceDoesNotCutTheFrameCount) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0x1000), 0);
  PXFAnimationWriter writer;
  uint8_t info[PXF_IMAGE_INFO_SIZE];
  kavroWriteImageInfo(info, LosslessHeader(8, 8, KRW_IMAGE_RGB, 24));
  const PXF_SEQUENCE_ENTRY sequence[] = {{0, 2}};
  ASSERT_EQ(writer.Open(&file, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
  ASSERT_EQ(writer.WriteImageInfo(info), 0);
  ASSERT_EQ(writer.WriteSequence(sequence, 1), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
  std::vector<Image> frames;
  for (uint32_t k = 0; k < 3; ++k) {
    frames.push_back(Frame(8, 8, k));
    ASSERT_EQ(writer.WriteImage(frames.back().get(), 0), 0);
  }
  ASSERT_EQ(writer.EndStream(300), 0);
  writer.Close();
  Written written;
  written.bytes.assign(file.GetData(), file.GetData() + file.GetLength());
  ReadRecords(&written);
  EXPECT_EQ(written.header.frame_count, 3u);
  ExpectFramesBack(written, frames);
}

}  // namespace
