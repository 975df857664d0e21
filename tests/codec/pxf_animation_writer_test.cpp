// PXF files written by the animation writer: the records it lays out, and
// the frames read back by the animation reader.
#include "codec/pxf_animation_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/encode_context.h"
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
  // The standard fixes the output of mt19937 for a given seed, so equal arguments give equal
  // pixels, and a test can make frames repeat by repeating a seed.
  std::mt19937 random(seed);
  // Each colour byte is noise of 0 to 63 plus a ramp: 4 per column in the low byte, 2 per row in
  // the next. At 24 x 16 the largest low byte is 63 + 92 = 155, so nothing carries into the next
  // colour. A width above 49 would let it carry.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      krwSetImagePixel(image.get(), x, y, (random() & 0x3F3F3F) + static_cast<uint32_t>(x * 4 + y * 0x0200));
  return image;
}

// Returns an empty string for equal pictures, otherwise the first mismatch in row order, so that a
// failed EXPECT_EQ against "" prints where the frames part.
std::string Differences(const KRW_IMAGE_VIEW* a, const KRW_IMAGE_VIEW* b) {
  if (a == nullptr || b == nullptr) return "no image";
  // Heights are compared without their sign, as the still image test writes a header of height -13
  // for a picture of height 13. The top byte of each pixel is masked off below and may differ.
  if (a->nWidth != b->nWidth || std::abs(a->nHeight) != std::abs(b->nHeight)) return "size";
  for (int32_t y = 0; y < std::abs(a->nHeight); ++y)
    for (int32_t x = 0; x < a->nWidth; ++x)
      if ((krwGetImagePixel(a, x, y) & 0xFFFFFF) != (krwGetImagePixel(b, x, y) & 0xFFFFFF))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

// The result of one writer run. Only bytes comes from the writer; ReadRecords derives stream and
// header from it, so bytes must be filled first.
struct Written {
  std::vector<uint8_t> bytes;
  std::vector<std::string> stream;  // record identifiers inside "Stream  "
  PXF_FILE_HEADER header{};
};

// The identifiers of the records of "Stream  " and the file header, read
// back through the container readers.
void ReadRecords(Written* written) {
  // The file is declared before its reader, so the reader is destroyed first, while the file it
  // was opened on still exists.
  EMemoryFile file;
  file.Open(written->bytes.data(), static_cast<uint32_t>(written->bytes.size()));
  PXFFile pxf;
  // ASSERT macros need a function returning void, hence the output pointer. A failure leaves this
  // helper only: the caller goes on with an empty stream list and a zero header.
  ASSERT_EQ(pxf.Open(&file, PXF_OPEN_STREAM), TNL_RESULT_SUCCESS);
  written->header = pxf.GetPXFHeader();
  while (pxf.DescendRecord(nullptr) == 0) {
    // An identifier is 8 characters, padded with spaces, so the length is given explicitly and the
    // padding stays: the tests compare with "Palette ", not "Palette".
    written->stream.emplace_back(reinterpret_cast<const char*>(pxf.GetRecordHeader()->id), 8);
    // Leaves the record before the next descend; otherwise the loop would not move on to its
    // neighbour at the same level.
    pxf.AscendRecord();
  }
}

// Writes the frames as the engine does: one still image with interval 1,
// an animation with interval 0, reference distance 3 either way.
Written Write(const PXF_IMAGE_INFO& info, const std::vector<Image>& frames, uint32_t interval,
              const std::vector<uint32_t>& palette = {}, const KAVROEncoder::Parameters* parameters = nullptr,
              uint32_t flags = 0) {
  // The calls run in the order the writer's states demand: open, file header, stream, close.
  // EXPECT is used throughout because ASSERT cannot be used in a function that returns a value, so
  // a failing step does not stop the later ones.
  Written written;
  EMemoryFile file;
  EXPECT_EQ(file.Create(0x1000), 0);
  PXFAnimationWriter writer;
  uint8_t infoBytes[PXF_IMAGE_INFO_SIZE];
  kavroWriteImageInfo(infoBytes, info);
  EXPECT_EQ(writer.Open(&file, 0), TNL_RESULT_SUCCESS);
  writer.SetEncodingParameters(parameters);
  // The arguments are the key frame interval, the sound seek interval (no sound here, so 0) and
  // the reference distance.
  EXPECT_EQ(writer.BeginFileHeader(interval, 0, 3), 0);
  EXPECT_EQ(writer.WriteImageInfo(infoBytes), 0);
  EXPECT_EQ(writer.EndFileHeader(), 0);
  EXPECT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
  for (const Image& frame : frames) {
    // A given palette is written again before every frame, unchanged, so two frames give two
    // palette records.
    if (!palette.empty()) {
      EXPECT_EQ(writer.WritePalette(palette.data(), static_cast<uint32_t>(palette.size())), 0);
    }
    EXPECT_EQ(writer.WriteImage(frame.get(), flags), 0);
  }
  // The total time is 100 for each frame, which is where the 100 expected for a single still image
  // comes from.
  EXPECT_EQ(writer.EndStream(100 * static_cast<uint32_t>(frames.size())), 0);
  EXPECT_EQ(writer.GetFrameCount(), frames.size());
  writer.Close();
  // The bytes are taken after Close, from the memory file this function owns, so they include
  // whatever the writer put there up to its end.
  written.bytes.assign(file.GetData(), file.GetData() + file.GetLength());
  ReadRecords(&written);
  return written;
}

// Meant for lossless streams, as it compares pixels exactly; the lossy tests use LargestLossyError
// instead.
void ExpectFramesBack(const Written& written, const std::vector<Image>& frames) {
  EMemoryFile file;
  file.Open(written.bytes.data(), static_cast<uint32_t>(written.bytes.size()));
  PXFAnimation animation;
  ASSERT_EQ(animation.Open(&file, 0, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(animation.GetTotalFrame(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    // Open already shows frame 0, so the first pass must not step. After that SkipFrames(0) passes
    // over nothing and moves to the very next frame.
    if (k > 0) {
      ASSERT_EQ(animation.SkipFrames(0), 0);
    }
    EXPECT_EQ(animation.GetCurrentFrameIndex(), static_cast<int32_t>(k));
    EXPECT_EQ(Differences(animation.GetCurrentImage(), frames[k].get()), "") << "frame " << k;
  }
}

TEST(PXFAnimationWriter, StillImageRecordsAndPixelsBack) {
  // Both signs of the header's height are written from the same picture, built with height 13, and
  // both must read back as that picture.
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
    // The size check above keeps this in bounds: the name takes bytes 16 to 37. It is compared
    // without a terminator.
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
  // Each row repeats a single picture, so the interval alone decides the key frames. Interval 0
  // leaves just frame 0, interval 2 over five frames gives 0, 2 and 4, and interval 1 makes every
  // frame one.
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
  // Integer division pairs the frames: seeds 10, 10, 11, 11, 12, 12. Frames 1, 3 and 5 start as
  // copies of the one before, while 2 and 4 bring new noise.
  for (uint32_t k = 0; k < 6; ++k) frames.push_back(Frame(19, 11, k / 2 + 10));
  // A small change on a repeated frame: its difference is nearly all zero.
  krwSetImagePixel(frames[3].get(), 4, 5, 0x123456);
  const Written written = Write(info, frames, 0);
  // Must hold before the indexing below. Records 2, 4 and 5 are not checked by identifier; the
  // exact read-back covers their content whichever coding was kept.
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
  // The image information is plain 24-bit RGB without a palette flag, so the palette flag in the
  // file header can only stem from the palette records written to the stream.
  EXPECT_EQ(written.header.flags, PXF_FLAG_IMAGE_INFO | PXF_FLAG_PALETTE);
  ExpectFramesBack(written, frames);
}

// Walks the writer through Closed, Opened, InHeader and InStream and back, trying calls that
// belong to another state. A refused call returns 1 and must leave the state as it was, since the
// valid call that follows each group has to succeed.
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
  // The refused calls must not have put a single byte into the file.
  EXPECT_EQ(file.GetLength(), 0u);
  ASSERT_EQ(writer.Open(&file, 0), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Opened);
  // Open: no header records, no frames.
  EXPECT_EQ(writer.WriteImageInfo(info), 1);
  EXPECT_EQ(writer.WriteImage(frame.get(), 0), 1);
  EXPECT_EQ(writer.EndFileHeader(), 1);
  ASSERT_EQ(writer.BeginFileHeader(1, 0, 0), 0);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::InHeader);
  // The image information is still to come, so the stream cannot begin. The writer stays in the
  // header, which is why WriteImageInfo below still works.
  EXPECT_NE(writer.BeginStream(), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.WritePalette(nullptr, 0), 1);
  ASSERT_EQ(writer.WriteImageInfo(info), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::InStream);
  EXPECT_EQ(writer.WriteImageInfo(info), 1);
  // Here the state is right and the image is null: the call is refused and the frame count stays
  // 0.
  EXPECT_EQ(writer.WriteImage(nullptr, 0), 1);
  EXPECT_EQ(writer.GetFrameCount(), 0u);
  // Without sound information there is nothing to queue sound for.
  const int16_t samples[4] = {};
  EXPECT_EQ(writer.WriteSound(samples, 2), 1);
  EXPECT_EQ(writer.EndStream(0), 0);
  // Ending the stream goes back to Opened, not to Closed; Close is a separate step.
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Opened);
  writer.Close();
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Closed);
}

// Opens the writer on a new memory file and begins the stream of an 8 x 8
// lossless animation, with a "Sequence" record when entries are given.
void BeginAnimation(PXFAnimationWriter* writer, EMemoryFile* file, const std::vector<PXF_SEQUENCE_ENTRY>& sequence) {
  // As in ReadRecords, a failed ASSERT returns from this helper only, and the calling test carries
  // on. Callers own both objects and declare the file before the writer, so that the writer is
  // destroyed first.
  ASSERT_EQ(file->Create(0x1000), 0);
  uint8_t info[PXF_IMAGE_INFO_SIZE];
  kavroWriteImageInfo(info, LosslessHeader(8, 8, KRW_IMAGE_RGB, 24));
  ASSERT_EQ(writer->Open(file, 0), TNL_RESULT_SUCCESS);
  ASSERT_EQ(writer->BeginFileHeader(0, 0, 3), 0);
  ASSERT_EQ(writer->WriteImageInfo(info), 0);
  // The sequence belongs to the file header, so it goes in before EndFileHeader. An empty vector
  // writes no such record.
  if (!sequence.empty()) {
    ASSERT_EQ(writer->WriteSequence(sequence.data(), static_cast<uint32_t>(sequence.size())), 0);
  }
  ASSERT_EQ(writer->EndFileHeader(), 0);
  ASSERT_EQ(writer->BeginStream(), TNL_RESULT_SUCCESS);
}

// A "Sequence" with fewer entries than the stream has frames: the header
// still counts every frame written, so a reader plays all of them.
TEST(PXFAnimationWriter, SequenceDoesNotCutTheFrameCount) {
  EMemoryFile file;
  PXFAnimationWriter writer;
  // One entry, with the numbers 0 and 2, against three frames: a count of 3 in the header cannot
  // have come from the sequence.
  BeginAnimation(&writer, &file, {{0, 2}});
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

// Closing inside the stream keeps the frames but not the counts: the file
// header stays as first written.
TEST(PXFAnimationWriter, CloseWithoutEndingTheStreamLeavesTheFirstHeader) {
  EMemoryFile file;
  PXFAnimationWriter writer;
  BeginAnimation(&writer, &file, {});
  const Image frame = Frame(8, 8, 9);
  ASSERT_EQ(writer.WriteImage(frame.get(), 0), 0);
  ASSERT_EQ(writer.WriteImage(frame.get(), 0), 0);
  writer.Close();
  Written written;
  written.bytes.assign(file.GetData(), file.GetData() + file.GetLength());
  ReadRecords(&written);
  // EndStream was skipped, so count and flags are still 0. The records are found all the same,
  // because ReadRecords walks the stream itself and does not use the count. The second frame
  // repeats the first and so is a difference.
  EXPECT_EQ(written.header.frame_count, 0u);
  EXPECT_EQ(written.header.flags, 0u);
  EXPECT_EQ(written.stream, (std::vector<std::string>{"ImageFrm", "DiffeFrm"}));
}

// A smooth picture moving one pixel a frame, which the lossy code keeps
// well.
Image Smooth(int32_t width, int32_t height, int32_t shift) {
  Image image(krwCreateImageBuffer(KRW_IMAGE_RGB, width, height, 24, 0));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The three colours are joined with OR, so each must stay below 256. For 32 x 32 and shift 1
      // the largest values are 64 + 96 = 160 for blue, 80 + 62 = 142 for green and 100 + 63 = 163
      // for red.
      const uint32_t blue = static_cast<uint32_t>(64 + 3 * (x + shift));
      const uint32_t green = static_cast<uint32_t>(80 + 2 * y);
      const uint32_t red = static_cast<uint32_t>(100 + (x + shift + y));
      krwSetImagePixel(image.get(), x, y, blue | green << 8 | red << 16);
    }
  return image;
}

// The largest difference of any colour byte between the frames read back
// and those written.
int LargestLossyError(const Written& written, const std::vector<Image>& frames) {
  EMemoryFile file;
  file.Open(written.bytes.data(), static_cast<uint32_t>(written.bytes.size()));
  PXFAnimation animation;
  EXPECT_EQ(animation.Open(&file, 0, 0), TNL_RESULT_SUCCESS);
  EXPECT_EQ(animation.GetTotalFrame(), frames.size());
  int largest = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    if (k > 0) {
      EXPECT_EQ(animation.SkipFrames(0), 0);
    }
    EXPECT_EQ(animation.GetCurrentFrameIndex(), static_cast<int32_t>(k));
    const KRW_IMAGE_VIEW* image = animation.GetCurrentImage();
    // Larger than any possible byte difference (255), so a missing image fails whatever limit the
    // caller sets.
    if (image == nullptr) return 256;
    // The height is used without abs, so the frames passed in must have a positive one, as those
    // from Smooth do.
    for (int32_t y = 0; y < frames[k]->nHeight; ++y)
      for (int32_t x = 0; x < frames[k]->nWidth; ++x) {
        const uint32_t a = krwGetImagePixel(image, x, y), b = krwGetImagePixel(frames[k].get(), x, y);
        for (int shift = 0; shift < 24; shift += 8)
          largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
      }
  }
  return largest;
}

// Reference distance 3: frames 1 and 2 wait for frame 3, are written as
// bidirectional differences after it was decoded back and before its own
// record; frame 4, still waiting at the end, becomes a key frame. A frame
// whose measure reaches the limit is always a key frame.
TEST(PXFAnimationWriter, LossyFramesAreDeferredBetweenReferences) {
  const PXF_IMAGE_INFO info = codec_test::LossyHeader(32, 32, KRW_IMAGE_RGB, 24);
  KAVROEncoder::Parameters keyAlways;
  // Any measure of 0 or more reaches this limit, so a frame that could have been a forward
  // difference turns into a key frame.
  keyAlways.nDifferenceLimit = 0;
  struct Case {
    const char* name;
    const KAVROEncoder::Parameters* parameters;
    uint32_t flags;
    std::vector<std::string> records;
  };
  // Records stand in display order, 0 to 4. With limit 0 only the fourth record changes, from
  // difference to key frame: frames 1 and 2 remain bidirectional differences between frames 0 and
  // 3.
  const Case cases[] = {
      {"motion", nullptr, 0, {"ImageFrm", "DiffeFrm", "DiffeFrm", "DiffeFrm", "ImageFrm"}},
      {"plain", nullptr, KAVRO_ENCODE_PLAIN_DIFFERENCE, {"ImageFrm", "DiffeFrm", "DiffeFrm", "DiffeFrm", "ImageFrm"}},
      {"limit 0", &keyAlways, 0, {"ImageFrm", "DiffeFrm", "DiffeFrm", "ImageFrm", "ImageFrm"}},
  };
  for (const Case& c : cases) {
    std::vector<Image> frames;
    // The shift k / 4 is 0 for frames 0 to 3 and 1 for frame 4, so the first four pictures are
    // equal and the last has moved by one pixel.
    for (int32_t k = 0; k < 5; ++k) frames.push_back(Smooth(32, 32, k / 4));
    // Interval 0 asks for no key frame after the first, so each later "ImageFrm" comes from the
    // limit or from the end of the stream.
    const Written written = Write(info, frames, 0, {}, c.parameters, c.flags);
    EXPECT_EQ(written.stream, c.records) << c.name;
    EXPECT_EQ(written.header.frame_count, 5u) << c.name;
    EXPECT_LE(LargestLossyError(written, frames), 12) << c.name;
  }
}

TEST(PXFAnimationWriter, DerivedParameterRecords) {
  KAVROEncoder::Parameters r;
  r.rLumaLow = 0.8f;
  r.rChromaLow = 0.4f;
  r.nLumaCoefficients = 40;
  r.nChromaCoefficients = 10;
  r.rDifferenceFactor = 2.0f;
  r.rBidirectionalFactor = 3.0f;
  r.nUpperSize = 1000;
  r.nLowerSize = 600;
  // The writer is not opened here: the derived parameter sets need no file.
  PXFAnimationWriter writer;
  writer.SetEncodingParameters(&r);
  const KAVROEncoder::Parameters& d = writer.GetDifferenceParameters();
  const KAVROEncoder::Parameters& b = writer.GetBidirectionalParameters();
  EXPECT_FLOAT_EQ(writer.GetKeyParameters().rLumaLow, 0.8f);
  // The low value is scaled by the difference factor: 0.8 x 2 = 1.6. The bidirectional set uses
  // its own factor, so its low chroma value is 0.4 x 3 = 1.2.
  EXPECT_FLOAT_EQ(d.rLumaLow, 1.6f);
  EXPECT_FLOAT_EQ(d.rChromaMiddle, 0.6f);
  EXPECT_FLOAT_EQ(d.rLumaHigh, 0.8f);
  EXPECT_EQ(d.nLumaCoefficients, 56);   // 64 - 24 / 3
  EXPECT_EQ(d.nChromaCoefficients, 46);  // 64 - 54 / 3
  EXPECT_EQ(d.nUpperSize, 1300);
  EXPECT_EQ(d.nLowerSize, 480);
  EXPECT_FLOAT_EQ(b.rChromaLow, 1.2f);
  EXPECT_FLOAT_EQ(b.rLumaMiddle, 1.8f);
  EXPECT_FLOAT_EQ(b.rChromaHigh, 0.6f);
  // Here the distance to 64 is divided by 6 instead of 3: 64 - 24 / 6 = 60, and for chroma 64 - 54
  // / 6 = 55.
  EXPECT_EQ(b.nLumaCoefficients, 60);
  EXPECT_EQ(b.nChromaCoefficients, 55);
  EXPECT_EQ(b.nUpperSize, 1500);
  EXPECT_EQ(b.nLowerSize, 599);
}

// Stores the samples as they are, one byte at a time.
class RawSoundEncoder : public PXFSoundEncoder {
 public:
  // frameBytes is the size of one sample frame over all channels; 16-bit stereo gives 2 x 2 = 4.
  explicit RawSoundEncoder(uint32_t frameBytes) : m_frameBytes(frameBytes) {}
  int32_t Initialize(const uint8_t*) override { return 0; }
  void SetParameters(const uint8_t*) override {}
  int32_t EncodeSound(KAVROEncodeContext* context, const void* samples, uint32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(samples);
    // count is in sample frames, not bytes, hence the product. OutNBits takes its bits from the
    // top of the 32-bit word, so each byte is shifted up by 24 first.
    for (uint32_t i = 0; i < count * m_frameBytes; ++i)
      if (context->OutNBits(static_cast<uint32_t>(bytes[i]) << 24, 8) != 0) return 1;
    // Ends the block by flushing the context, and a failure there becomes the result of the whole
    // call.
    return context->FlushBuffer();
  }

 private:
  uint32_t m_frameBytes;
};

class SoundWriter : public PXFAnimationWriter {
 public:
  // The object is handed over to the writer; the test keeps no pointer to it and does not delete
  // it. The 4 must match the format that SoundInfo describes.
  PXFSoundEncoder* CreateSoundEncoder() override { return new RawSoundEncoder(4); }
};

// 16-bit stereo at 22050 Hz.
void SoundInfo(uint8_t info[PXF_SOUND_INFO_SIZE]) {
  // Everything not set below is zero, including the sample total in bytes 28 to 31, so the total
  // ReadSound finds there was filled in by the writer. Bytes 16 and 17 hold the frequency low byte
  // first: 0x5622 = 22050.
  std::memset(info, 0, PXF_SOUND_INFO_SIZE);
  info[12] = 2;
  info[16] = 0x22;
  info[17] = 0x56;
  info[36] = 16;
}

// Opens the writer and writes the header records up to the stream: the
// image information when image is set, then the sound information.
void BeginSoundStream(PXFAnimationWriter* writer, EMemoryFile* file, bool image, uint32_t keyInterval,
                      uint32_t seekInterval) {
  // Stops short of BeginStream on purpose of use: callers check that result themselves, and one of
  // them expects it to fail.
  ASSERT_EQ(file->Create(0x1000), 0);
  uint8_t imageInfo[PXF_IMAGE_INFO_SIZE];
  kavroWriteImageInfo(imageInfo, LosslessHeader(8, 8, KRW_IMAGE_RGB, 24));
  uint8_t sound[PXF_SOUND_INFO_SIZE];
  SoundInfo(sound);
  // Opened with 0 for a file with images and 1 for sound alone.
  ASSERT_EQ(writer->Open(file, image ? 0 : 1), TNL_RESULT_SUCCESS);
  ASSERT_EQ(writer->BeginFileHeader(keyInterval, seekInterval, 3), 0);
  if (image) {
    ASSERT_EQ(writer->WriteImageInfo(imageInfo), 0);
  }
  ASSERT_EQ(writer->WriteSoundInfo(sound), 0);
  ASSERT_EQ(writer->EndFileHeader(), 0);
}

// ids lists every record of the stream, while the next two vectors have one entry for each
// "SoundStm", so their indexes do not line up with ids once frames lie in between.
struct SoundRecords {
  std::vector<std::string> ids;
  std::vector<int> seekPoints;        // of each "SoundStm"
  std::vector<uint32_t> sampleCounts;  // of each "SoundStm"
  uint32_t total = 0;                  // the sound information's sample total
};

SoundRecords ReadSound(const std::vector<uint8_t>& bytes) {
  SoundRecords out;
  EMemoryFile file;
  file.Open(bytes.data(), static_cast<uint32_t>(bytes.size()));
  PXFFile pxf;
  EXPECT_EQ(pxf.Open(&file, PXF_OPEN_STREAM), TNL_RESULT_SUCCESS);
  const uint8_t* info = pxf.GetSoundInfo();
  // Low byte first. The top byte is cast to unsigned before the shift, as a uint8_t would be
  // promoted to int and could reach its sign bit.
  out.total = info[28] | info[29] << 8 | info[30] << 16 | static_cast<uint32_t>(info[31]) << 24;
  while (pxf.DescendRecord(nullptr) == 0) {
    out.ids.emplace_back(reinterpret_cast<const char*>(pxf.GetRecordHeader()->id), 8);
    if (out.ids.back() == "SoundStm") {
      // Of the 8-byte block header, byte 1 is the seek point mark and bytes 4 to 7 are the sample
      // count, low byte first.
      uint8_t header[8] = {};
      EXPECT_EQ(pxf.Read(header, 8), 8u);
      EXPECT_EQ(header[0], 1);
      out.seekPoints.push_back(header[1]);
      out.sampleCounts.push_back(header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24);
      // The tests fill their samples with 0x11, so this value right after the header shows that
      // the data starts at byte 8.
      uint8_t first[4] = {};
      EXPECT_EQ(pxf.Read(first, 4), 4u);
      EXPECT_EQ(first[0], 0x11) << "the samples follow the block header";
    }
    pxf.AscendRecord();
  }
  return out;
}

TEST(PXFAnimationWriter, SoundOnlyBlocksAndSeekPoints) {
  struct Case {
    uint32_t seekInterval;
    std::vector<int> seekPoints;
  };
  // Interval 0 marks the first block alone, 2 marks blocks 0 and 2, and 1 marks each block.
  const Case cases[] = {{0, {1, 0, 0, 0}}, {2, {1, 0, 1, 0}}, {1, {1, 1, 1, 1}}};
  const std::vector<uint8_t> samples(4 * 10, 0x11);
  for (const Case& c : cases) {
    EMemoryFile file;
    SoundWriter writer;
    BeginSoundStream(&writer, &file, false, 0, c.seekInterval);
    ASSERT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
    // Without images every call makes a block of its own. The lengths 10, 9, 8 and 7 differ so
    // that a swapped or merged block would show, and they add up to the total of 34.
    for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(writer.WriteSound(samples.data(), 10 - k), 0);
    ASSERT_EQ(writer.EndStream(0), 0);
    writer.Close();
    const std::vector<uint8_t> bytes(file.GetData(), file.GetData() + file.GetLength());
    const SoundRecords records = ReadSound(bytes);
    EXPECT_EQ(records.ids, std::vector<std::string>(4, "SoundStm"));
    EXPECT_EQ(records.seekPoints, c.seekPoints) << "interval " << c.seekInterval;
    EXPECT_EQ(records.sampleCounts, (std::vector<uint32_t>{10, 9, 8, 7}));
    EXPECT_EQ(records.total, 34u);
  }
}

// With images the sound waits for the next frame and is written before its
// record; the block after a key frame is a seek point.
TEST(PXFAnimationWriter, SoundBetweenFrames) {
  EMemoryFile file;
  SoundWriter writer;
  BeginSoundStream(&writer, &file, true, 0, 0);
  ASSERT_EQ(writer.BeginStream(), TNL_RESULT_SUCCESS);
  const std::vector<uint8_t> samples(4 * 6, 0x11);
  const Image frame = Frame(8, 8, 5);
  // Two calls before each frame must merge into one block: 3 + 2 = 5, then 3 + 3 = 6, then 3 + 4 =
  // 7 sample frames.
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(writer.WriteSound(samples.data(), 3), 0);
    ASSERT_EQ(writer.WriteSound(samples.data(), 2 + k), 0);
    ASSERT_EQ(writer.WriteImage(frame.get(), 0), 0);
  }
  // No frame follows this sound, so EndStream has to write it out: it is the fourth block, after
  // the last frame, and brings the total to 5 + 6 + 7 + 6 = 24.
  ASSERT_EQ(writer.WriteSound(samples.data(), 6), 0);
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  const std::vector<uint8_t> bytes(file.GetData(), file.GetData() + file.GetLength());
  const SoundRecords records = ReadSound(bytes);
  EXPECT_EQ(records.ids, (std::vector<std::string>{"SoundStm", "ImageFrm", "SoundStm", "DiffeFrm", "SoundStm",
                                                   "DiffeFrm", "SoundStm"}));
  // With seek interval 0, the one mark is on the first block, which stands before the key frame.
  EXPECT_EQ(records.seekPoints, (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(records.sampleCounts, (std::vector<uint32_t>{5, 6, 7, 6}));
  EXPECT_EQ(records.total, 24u);
}

// The base writer has no sound encoder: a stream with sound information
// does not begin.
TEST(PXFAnimationWriter, SoundWithoutAnEncoderFailsToBegin) {
  EMemoryFile file;
  PXFAnimationWriter writer;
  BeginSoundStream(&writer, &file, false, 0, 0);
  const TNLRESULT result = writer.BeginStream();
  // A result that is neither of the two codes is a pointer to a message. Both checks must stop the
  // test, since the cast below would otherwise read from a plain number as if it were an address.
  ASSERT_NE(result, TNL_RESULT_SUCCESS);
  ASSERT_NE(result, TNL_RESULT_ERROR);
  EXPECT_STREQ(reinterpret_cast<const char*>(result), base::AnsiLiteral(u8"音声エンコーダの初期化に失敗しました"));
  // The failed start must not leave the writer in the stream state.
  EXPECT_EQ(writer.GetState(), PXFAnimationWriter::Opened);
}

}  // namespace
