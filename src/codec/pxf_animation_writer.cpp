/*
 * Writes a record file in stages guarded by m_state: header records, then a stream of image,
 * palette, preview and sound records, then a second pass over the header with the final counts.
 * The expected order is Open, BeginFileHeader, the info records, EndFileHeader, BeginStream,
 * frames and sound, EndStream, Close. Flags gathered in m_header by the info records decide which
 * encoders BeginStream builds. Images are coded into memory first, so they can be compared by
 * length before one reaches the file; sound is coded straight into the file.
 */
#include "codec/pxf_animation_writer.h"

#include <cstdlib>
#include <iterator>
#include <cstring>

#include "base/decode_context.h"
#include "base/memory_file.h"
#include "codec/frame_functions.h"
#include "codec/frame_image.h"
#include "codec/kavro_decoder.h"
#include "base/ansi.h"
#include "base/result.h"

namespace {

// Size given to the encode contexts and to the decode context of DecodeBack.
constexpr uint32_t kContextBufferSize = 0x10000;
// Largest sound block one call may queue.
constexpr uint64_t kMaxSoundBytes = 16u << 20;

// An encode context whose full buffers go to a stream buffer in memory.
class StreamEncodeContext : public KAVROEncodeContext {
 public:
  explicit StreamEncodeContext(EStreamBuffer* stream) : KAVROEncodeContext(kContextBufferSize), m_stream(stream) {}
  uint32_t WriteNextData(const void* buffer, uint32_t count) override { return m_stream->Write(buffer, count); }

 private:
  // Not owned. The stream must outlive the context; in the writer the stream members are declared
  // before the contexts, so they are destroyed after them.
  EStreamBuffer* m_stream;
};

// The descriptions of the record file header, by index.
const char* const kDescriptions[] = {
    "Velka Rasterized Image",
    "Harmonic Zoned Audio and Lapped Transforming",
    "Moving Velka Image",
};

// Stores the value in little-endian order whatever the host's byte order: 0x00020100 becomes 00 01
// 02 00.
void Put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A copy of r whose lowest-frequency levels are scaled by the factor, with
// the middle and highest frequencies at 3/4 and 1/2 of them.
void ScaleLevels(KAVROEncoder::Parameters* out, const KAVROEncoder::Parameters& r, float factor) {
  *out = r;
  // The middle and high levels of r are discarded, not scaled. With rLumaLow 0.8 and factor 0.5
  // the result is low 0.4, middle 0.3 and high 0.2.
  out->rLumaLow = r.rLumaLow * factor;
  out->rChromaLow = r.rChromaLow * factor;
  out->rLumaMiddle = 0.75f * out->rLumaLow;
  out->rChromaMiddle = 0.75f * out->rChromaLow;
  out->rLumaHigh = 0.5f * out->rLumaLow;
  out->rChromaHigh = 0.5f * out->rChromaLow;
}

}  // namespace

PXFAnimationWriter::PXFAnimationWriter() = default;

// Close does not write the final counts, so EndStream has to run before the object goes away.
PXFAnimationWriter::~PXFAnimationWriter() { Close(); }

// BeginStream calls this twice per image stream and owns both results through unique_ptr, so an
// override must return a separate object from new each time.
KAVROEncoder* PXFAnimationWriter::CreateImageEncoder() { return new KAVROEncoder; }

PXFSoundEncoder* PXFAnimationWriter::CreateSoundEncoder() { return nullptr; }

// Whatever was open is closed first, so a failed call leaves the writer in Closed and not with the
// previous file. Valid description indexes are 0 to 2.
TNLRESULT PXFAnimationWriter::Open(TNLFileObject* file, uint32_t descriptionIndex) {
  Close();
  const TNLRESULT failed = base::MessageResult(u8"ファイルヘッダの書き出しに失敗しました。");
  if (file == nullptr || descriptionIndex >= std::size(kDescriptions)) return failed;
  TCX_FILE_HEADER header;
  TCXFile::SetFileHeader(&header, TCX_FILE_ID_RASTERIZED_IMAGE, kDescriptions[descriptionIndex]);
  if (m_file.Open(file, &header) != 0) {
    m_file.Close();
    return failed;
  }
  m_state = Opened;
  return TNL_RESULT_SUCCESS;
}

// Writes one complete record inside the one now open. It ascends even after a short write, so the
// nesting stays balanced for the caller. Length 0 gives an empty record without touching bytes,
// which may then be null.
int32_t PXFAnimationWriter::WriteHeaderRecord(const char* id, const void* bytes, uint32_t length) {
  if (m_file.DescendRecord(id) != 0) return 1;
  const uint32_t written = length == 0 ? 0 : m_file.Write(bytes, length);
  m_file.AscendRecord();
  return written == length ? 0 : 1;
}

// Leaves the "Header" record open on success; the info records nest in it until EndFileHeader. On
// failure it ascends again and the state stays Opened.
int32_t PXFAnimationWriter::BeginFileHeader(uint32_t keyFrameInterval, uint32_t soundSeekInterval,
                                            uint32_t referenceDistance) {
  if (m_state != Opened) return 1;
  if (m_file.DescendRecord(PXF_RECORD_HEADER) != 0) return 1;
  // Clears the flags and counts of an earlier header. The zeros go to the file as placeholders, in
  // a record of the same size as the final one, so that EndStream can overwrite it in place.
  m_header = {PXF_WRITER_VERSION, 0, keyFrameInterval, 0, 0};
  uint8_t bytes[PXF_FILE_HEADER_SIZE];
  Put32(bytes, m_header.version);
  Put32(bytes + 4, 0);
  Put32(bytes + 8, keyFrameInterval);
  Put32(bytes + 12, 0);
  Put32(bytes + 16, 0);
  if (WriteHeaderRecord(PXF_RECORD_FILE_HEADER, bytes, sizeof bytes) != 0) {
    m_file.AscendRecord();
    return 1;
  }
  m_keyFrameInterval = keyFrameInterval;
  m_soundSeekInterval = soundSeekInterval;
  // The distance is used as a modulus and a divisor in WriteFrame, so zero must not get through. A
  // distance of 1 means that no frame is deferred.
  m_referenceDistance = referenceDistance == 0 ? 1 : referenceDistance;
  m_framesWritten = 0;
  m_soundBlocks = 0;
  m_sinceKey = 0;
  m_totalSamples = 0;
  m_sequenceWritten = false;
  // Starts as true so that the first sound block of an image stream is marked even if no frame has
  // been written before it.
  m_keySeen = true;
  m_pendingSamples = 0;
  m_pendingSound.clear();
  m_state = InHeader;
  return 0;
}

int32_t PXFAnimationWriter::WritePreviewInfo(const uint8_t info[PXF_IMAGE_INFO_SIZE]) {
  if (m_state != InHeader || WriteHeaderRecord(PXF_RECORD_PREVIEW_INFO, info, PXF_IMAGE_INFO_SIZE) != 0) return 1;
  std::memcpy(m_previewInfoBytes, info, PXF_IMAGE_INFO_SIZE);
  // WritePreview initializes its encoder from this parsed form.
  kavroReadImageInfo(&m_previewInfo, info);
  return 0;
}

int32_t PXFAnimationWriter::WriteImageInfo(const uint8_t info[PXF_IMAGE_INFO_SIZE]) {
  if (m_state != InHeader || WriteHeaderRecord(PXF_RECORD_IMAGE_INFO, info, PXF_IMAGE_INFO_SIZE) != 0) return 1;
  std::memcpy(m_imageInfoBytes, info, PXF_IMAGE_INFO_SIZE);
  kavroReadImageInfo(&m_imageInfo, info);
  // Set only once the record is written. BeginStream builds the image encoders and frame buffers
  // only if it finds this flag.
  m_header.flags |= PXF_FLAG_IMAGE_INFO;
  return 0;
}

int32_t PXFAnimationWriter::WriteSoundInfo(const uint8_t info[PXF_SOUND_INFO_SIZE]) {
  if (m_state != InHeader) return 1;
  // Taken before the record is opened, so it marks the record's start. EndStream seeks here to
  // write the whole record again with the sample count.
  const uint64_t position = m_file.GetLargePosition();
  if (WriteHeaderRecord(PXF_RECORD_SOUND_INFO, info, PXF_SOUND_INFO_SIZE) != 0) return 1;
  std::memcpy(m_soundInfoBytes, info, PXF_SOUND_INFO_SIZE);
  m_soundInfoPosition = position;
  m_header.flags |= PXF_FLAG_SOUND_INFO;
  return 0;
}

int32_t PXFAnimationWriter::WriteRightsRecord(const void* bytes, uint32_t length) {
  if (m_state != InHeader) return 1;
  return WriteHeaderRecord(PXF_RECORD_COPYRIGHT, bytes, length);
}

int32_t PXFAnimationWriter::WriteDescription(const void* text, uint32_t length) {
  if (m_state != InHeader) return 1;
  return WriteHeaderRecord(PXF_RECORD_DESCRIPTION, text, length);
}

// The limit on count keeps the byte length within the 32 bits a record write takes. Each entry is
// stored as its frame number followed by its repeat count.
int32_t PXFAnimationWriter::WriteSequence(const PXF_SEQUENCE_ENTRY* entries, uint32_t count) {
  if (m_state != InHeader || (count != 0 && entries == nullptr) || count > UINT32_MAX / PXF_SEQUENCE_ENTRY_SIZE)
    return 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * PXF_SEQUENCE_ENTRY_SIZE);
  for (uint32_t i = 0; i < count; ++i) {
    Put32(&bytes[i * 8], entries[i].frame);
    Put32(&bytes[i * 8 + 4], entries[i].repeat);
  }
  if (WriteHeaderRecord(PXF_RECORD_SEQUENCE, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return 1;
  m_header.frame_count = count;
  m_sequenceWritten = true;
  return 0;
}

int32_t PXFAnimationWriter::EndFileHeader() {
  if (m_state != InHeader) return 1;
  // Must be read before ascending. EndStream rewrites only some of the header records and returns
  // to this position before it leaves the header, past the records it did not touch.
  m_headerEnd = m_file.GetLargePosition();
  m_file.AscendRecord();
  // Opened serves both before the header and after it, and is the state BeginStream asks for.
  m_state = Opened;
  return 0;
}

// Derives the difference and bidirectional sets from the key set; null leaves all three as they
// are. Calls are accepted in any state, and BeginStream hands the stored sets to new encoders.
void PXFAnimationWriter::SetEncodingParameters(const KAVROEncoder::Parameters* parameters) {
  if (parameters == nullptr) return;
  const KAVROEncoder::Parameters& r = *parameters;
  m_keyParameters = r;

  KAVROEncoder::Parameters& d = m_differenceParameters;
  ScaleLevels(&d, r, r.rDifferenceFactor);
  // Cuts the distance to 64 to a third, in integer division: 34 gives 64 - 30 / 3 = 54, and 64
  // stays 64.
  d.nLumaCoefficients = 64 - (64 - r.nLumaCoefficients) / 3;
  d.nChromaCoefficients = 64 - (64 - r.nChromaCoefficients) / 3;
  // Truncated toward zero. An upper size of 1000 with a difference factor of 0.5 gives 1000 * 0.5
  // * 0.65 = 325.
  d.nUpperSize = static_cast<int32_t>(r.nUpperSize * r.rDifferenceFactor * 0.65);
  d.nLowerSize = static_cast<int32_t>(r.nLowerSize * r.rDifferenceFactor * 0.4);

  KAVROEncoder::Parameters& b = m_bidirectionalParameters;
  ScaleLevels(&b, r, r.rBidirectionalFactor);
  // Builds on the difference value just computed, so d must be filled first. It goes halfway to 64
  // again: 54 gives 59.
  b.nLumaCoefficients = (d.nLumaCoefficients + 64) / 2;
  b.nChromaCoefficients = (d.nChromaCoefficients + 64) / 2;
  b.nUpperSize = static_cast<int32_t>(r.nUpperSize * r.rBidirectionalFactor * 0.5);
  b.nLowerSize = static_cast<int32_t>(r.nLowerSize * r.rBidirectionalFactor * 0.333);

  // Encoders exist only during a stream; there the change applies at once. The bidirectional set
  // has no encoder of its own and is loaded by WriteDeferredFrames.
  if (m_keyEncoder != nullptr) m_keyEncoder->SetParameters(&m_keyParameters);
  if (m_differenceEncoder != nullptr) m_differenceEncoder->SetParameters(&m_differenceParameters);
}

void PXFAnimationWriter::SetSoundEncodingParameters(const uint8_t parameters[32]) {
  std::memcpy(m_soundParameters, parameters, sizeof m_soundParameters);
  if (m_soundEncoder != nullptr) m_soundEncoder->SetParameters(m_soundParameters);
}

// Allocates a zero-filled frame in the format of the image information, or returns null. The
// height there may be negative, while the buffer needs its magnitude.
PXFAnimationWriter::Image PXFAnimationWriter::NewFrame() const {
  Image image(krwCreateImageBuffer(m_imageInfo.nFormat, m_imageInfo.nWidth, std::abs(m_imageInfo.nHeight),
                                   static_cast<int32_t>(m_imageInfo.nBitsPerPixel), 0));
  if (image != nullptr) krwFillImageBuffer(image.get(), 0);
  return image;
}

// Builds all encoders, contexts and frames before opening the "Stream" record, so a failure among
// them writes nothing to the file. Each failure path releases what was built and leaves the state
// at Opened.
TNLRESULT PXFAnimationWriter::BeginStream() {
  if (m_state != Opened) return TNL_RESULT_ERROR;
  const bool image = (m_header.flags & PXF_FLAG_IMAGE_INFO) != 0;
  const bool sound = (m_header.flags & PXF_FLAG_SOUND_INFO) != 0;
  if (image) {
    m_keyEncoder.reset(CreateImageEncoder());
    m_differenceEncoder.reset(CreateImageEncoder());
    if (m_keyEncoder == nullptr || m_differenceEncoder == nullptr || m_keyEncoder->Initialize(&m_imageInfo) != 0 ||
        m_differenceEncoder->Initialize(&m_imageInfo) != 0) {
      ReleaseStream();
      return base::MessageResult(u8"画像エンコーダの初期化に失敗しました");
    }
    m_keyEncoder->SetParameters(&m_keyParameters);
    m_differenceEncoder->SetParameters(&m_differenceParameters);
    // Key and difference versions go to separate memory streams, because WriteFrame needs both
    // lengths before it picks one.
    m_keyContext = std::make_unique<StreamEncodeContext>(&m_keyStream);
    m_differenceContext = std::make_unique<StreamEncodeContext>(&m_differenceStream);
  }
  if (sound) {
    m_soundContext = std::make_unique<KAVROEncodeContext>(kContextBufferSize);
    // Sound has no competing version, so its context writes directly into whichever record is open
    // in m_file.
    m_soundContext->AttachOutputFile(&m_file);
    m_soundEncoder.reset(CreateSoundEncoder());
    if (m_soundEncoder == nullptr || m_soundEncoder->Initialize(m_soundInfoBytes) != 0) {
      ReleaseStream();
      return base::MessageResult(u8"音声エンコーダの初期化に失敗しました");
    }
    m_soundEncoder->SetParameters(m_soundParameters);
  }
  if (image) {
    m_reference = NewFrame();
    m_decoded = NewFrame();
    m_difference = NewFrame();
    if (m_reference == nullptr || m_decoded == nullptr || m_difference == nullptr) {
      ReleaseStream();
      return base::MessageResult(u8"画像エンコーダの初期化に失敗しました");
    }
  }
  if (m_file.DescendRecord(PXF_RECORD_STREAM) != 0) {
    ReleaseStream();
    return TNL_RESULT_ERROR;
  }
  m_state = InStream;
  return TNL_RESULT_SUCCESS;
}

// Entries are stored as 32-bit little-endian values. The palette flag set here reaches the file
// only when EndStream rewrites the header.
int32_t PXFAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
  if (m_state != InStream || (count != 0 && entries == nullptr) || count > UINT32_MAX / 4) return 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4);
  for (uint32_t i = 0; i < count; ++i) Put32(&bytes[i * 4], entries[i]);
  if (WriteHeaderRecord(PXF_RECORD_PALETTE, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return 1;
  m_header.flags |= PXF_FLAG_PALETTE;
  return 0;
}

// Moves a finished stream into one record. Once the record is open, the stream is emptied whether
// or not the write succeeds.
int32_t PXFAnimationWriter::WriteRecord(const char* id, EStreamBuffer& stream) {
  if (m_file.DescendRecord(id) != 0) return 1;
  const int32_t result = stream.WriteToFile(m_file);
  m_file.AscendRecord();
  stream.Delete();
  return result;
}

// Uses an encoder of its own, set up from the preview information, so SetEncodingParameters has no
// effect on it and the frame counters do not move. The image is coded completely before the record
// opens, so a failed encode leaves no record behind.
int32_t PXFAnimationWriter::WritePreview(const KRW_IMAGE_VIEW* image, uint32_t flags) {
  if (m_state != InStream || image == nullptr) return 1;
  KAVROEncoder encoder;
  if (encoder.Initialize(&m_previewInfo) != 0) return 1;
  EStreamBuffer stream;
  StreamEncodeContext context(&stream);
  if (encoder.EncodeImage(image, &context, flags) != 0) return 1;
  return WriteRecord(PXF_RECORD_PREVIEW, stream);
}

// The result goes to m_decoded while a difference is decoded against m_reference, so the two must
// remain distinct buffers.
int32_t PXFAnimationWriter::DecodeBack(EStreamBuffer& stream, bool difference) {
  const EStreamBuffer::View view = stream.GetBuffer();
  if (view.pointer == nullptr) return 1;
  KAVRODecoder decoder;
  if (decoder.Initialize(&m_imageInfo) != 0) return 1;
  EMemoryFile file;
  file.Open(view.pointer, view.size);
  KAVRODecodeContext context(kContextBufferSize);
  context.AttachFile(&file);
  if (difference) decoder.SetReferences(m_reference.get(), nullptr);
  return decoder.DecodeImage(m_decoded.get(), &context, difference ? static_cast<uint32_t>(KAVRO_DECODE_DIFFERENCE) : 0u);
}

// Runs while m_reference still holds the reference before the deferred frames and m_decoded the
// one after them, that is, before WriteFrame swaps the two. m_difference is free as working space
// here, since the frame that triggered the call is already coded in its stream.
void PXFAnimationWriter::WriteDeferredFrames() {
  // The difference encoder is shared, so this replaces its parameters; WriteFrame loads the
  // difference set again before its next difference encode.
  m_differenceEncoder->SetParameters(&m_bidirectionalParameters);
  for (Deferred& frame : m_deferred) {
    int32_t measure = 0;
    kavroCopyFrameImage(m_difference.get(), frame.image.get());
    if ((frame.flags & KAVRO_ENCODE_PLAIN_DIFFERENCE) != 0) {
      // The encoder keeps motion data between calls, and a plain difference must not be coded with
      // that of an earlier frame.
      m_differenceEncoder->ClearMotionData();
      kavroMeasureFrameDifference(m_difference.get(), m_reference.get());
    } else {
      // Passes both neighbouring references. The measure is not looked at, because a deferred
      // frame is not turned into a key frame here.
      m_differenceEncoder->AnalyzeFrameMotion(m_difference.get(), m_reference.get(), &measure, m_decoded.get());
    }
    EStreamBuffer stream;
    StreamEncodeContext context(&stream);
    if (m_differenceEncoder->EncodeImage(m_difference.get(), &context, frame.flags | KAVRO_ENCODE_DIFFERENCE) == 0)
      WriteRecord(PXF_RECORD_DIFFERENCE_FRAME, stream);
    frame.image.reset();
  }
  m_deferred.clear();
}

// The encoder check rejects images in a stream whose header had no image information.
int32_t PXFAnimationWriter::WriteImage(const KRW_IMAGE_VIEW* image, uint32_t flags) {
  if (m_state != InStream || m_keyEncoder == nullptr || image == nullptr) return 1;
  return WriteFrame(image, flags, m_keyFrameInterval);
}

// Either defers the frame or codes it as a key frame and, where possible, as a difference too,
// then writes one of them. The interval is a parameter so that EndStream can force a key frame.
// Returning 0 for a deferred frame means it was queued, not yet written.
int32_t PXFAnimationWriter::WriteFrame(const KRW_IMAGE_VIEW* image, uint32_t flags, uint32_t keyFrameInterval) {
  const bool lossless = Lossless();
  // Interval 10 forces frames 0, 10, 20 and so on to be key frames; interval 0 forces only the
  // first.
  bool key = keyFrameInterval != 0 ? m_framesWritten % keyFrameInterval == 0 : m_framesWritten == 0;
  uint32_t differenceFlags = flags;
  if (!key) {
    // With a reference distance of 3, the two frames after a key frame give remainders 1 and 2 and
    // are deferred; the third gives 0 and becomes the next reference. Lossless streams do not
    // defer.
    if (!lossless && (m_sinceKey + 1) % m_referenceDistance != 0) {
      // The image belongs to the caller and is needed after this call returns, so a copy is
      // queued.
      Image copy(krwCloneImageBuffer(image, 0));
      if (copy == nullptr) return 1;
      m_deferred.push_back({std::move(copy), flags});
      // Deferred frames count at once, which keeps the key frame interval in step with the frames
      // submitted.
      ++m_framesWritten;
      ++m_sinceKey;
      return 0;
    }
    // A frame the difference functions cannot take is coded as a key frame.
    if (kavroCopyFrameImage(m_difference.get(), image) != 0) {
      key = true;
    } else if (lossless) {
      // A nonzero result means the subtraction could not be used, so the frame falls back to a key
      // frame.
      key = kavroSubtractFrame(m_difference.get(), m_reference.get()) != 0;
    } else {
      int32_t measure = 0;
      if ((flags & KAVRO_ENCODE_PLAIN_DIFFERENCE) != 0) {
        m_differenceEncoder->ClearMotionData();
        measure = kavroMeasureFrameDifference(m_difference.get(), m_reference.get());
      } else {
        m_differenceEncoder->AnalyzeFrameMotion(m_difference.get(), m_reference.get(), &measure, nullptr);
      }
      // A frame this far from its reference is coded only as a key frame, and the motion data just
      // gathered for it is dropped.
      if (measure >= m_keyParameters.nDifferenceLimit) {
        m_differenceEncoder->ClearMotionData();
        key = true;
      }
    }
    // Kept apart from flags, because the key encode below must run without the difference bit.
    differenceFlags |= KAVRO_ENCODE_DIFFERENCE;
  }
  bool differenceCoded = false;
  if (!key) {
    m_differenceStream.Delete();
    m_differenceEncoder->SetParameters(&m_differenceParameters);
    if (m_differenceEncoder->EncodeImage(m_difference.get(), m_differenceContext.get(), differenceFlags) != 0) {
      m_differenceStream.Delete();
      return 1;
    }
    differenceCoded = true;
  }
  // The key version is coded even when a difference exists, since only its real length can decide
  // between them.
  m_keyStream.Delete();
  m_keyEncoder->SetParameters(&m_keyParameters);
  if (m_keyEncoder->EncodeImage(image, m_keyContext.get(), flags) != 0) {
    m_keyStream.Delete();
    m_differenceStream.Delete();
    return 1;
  }

  bool writeKey = true;
  if (differenceCoded) {
    uint64_t d = m_differenceStream.GetLength();
    // Makes a difference look an eighth longer for each further reference since the last key
    // frame, which favours a fresh key frame over a long chain. At distance 3 the first difference
    // counts as 8/8; the second, with m_sinceKey at 5, as 9/8, so 8000 bytes count as 9000 and a
    // key version of 8500 wins.
    if (!lossless) d = d * ((m_sinceKey + 1) / m_referenceDistance + 7) / 8;
    ++m_sinceKey;
    // On equal lengths the difference is kept.
    writeKey = m_keyStream.GetLength() < d;
  }
  if (writeKey) m_sinceKey = 0;
  EStreamBuffer& chosen = writeKey ? m_keyStream : m_differenceStream;

  ++m_framesWritten;
  if (lossless) {
    // Lossless coding gives back the image itself, so the source can stand in for a decoded
    // reference.
    kavroCopyFrameImage(m_reference.get(), image);
  } else {
    if (DecodeBack(chosen, !writeKey) == 0) {
      kavroAverageFrameImages(m_decoded.get(), m_decoded.get(), image);
      WriteDeferredFrames();
    }
    std::swap(m_reference, m_decoded);
  }
  // Must come before the sound is written, so that the block in front of a key frame carries the
  // mark.
  if (writeKey) m_keySeen = true;
  WritePendingSound();
  const int32_t result = WriteRecord(writeKey ? PXF_RECORD_IMAGE_FRAME : PXF_RECORD_DIFFERENCE_FRAME, chosen);
  m_keyStream.Delete();
  m_differenceStream.Delete();
  return result;
}

// Writes the queued samples as one block: a small header with the kind, the key mark and the
// sample count at offset 4, then the coded sound. With nothing queued it writes no record and
// returns 0.
int32_t PXFAnimationWriter::WritePendingSound() {
  if (m_pendingSamples == 0 || m_soundEncoder == nullptr) return 0;
  if (m_file.DescendRecord(PXF_RECORD_SOUND_STREAM) != 0) return 1;
  uint8_t header[PXF_SOUND_BLOCK_HEADER_SIZE] = {PXF_SOUND_BLOCK_KIND, static_cast<uint8_t>(m_keySeen ? 1 : 0)};
  Put32(header + 4, m_pendingSamples);
  // The mark belongs to one block; later blocks stay unmarked until the next key frame.
  m_keySeen = false;
  int32_t result = m_file.Write(header, sizeof header) == sizeof header ? 0 : 1;
  if (result == 0) result = m_soundEncoder->EncodeSound(m_soundContext.get(), m_pendingSound.data(), m_pendingSamples);
  m_file.AscendRecord();
  m_totalSamples += m_pendingSamples;
  m_pendingSamples = 0;
  m_pendingSound.clear();
  return result;
}

// In a stream with images the samples only join the queue, which goes out before the next frame
// record that is not deferred, or in EndStream. The count is in sample frames.
int32_t PXFAnimationWriter::WriteSound(const void* samples, uint32_t count) {
  if (m_state != InStream || m_soundEncoder == nullptr || (count != 0 && samples == nullptr)) return 1;
  PXF_SOUND_FORMAT format;
  kavroReadSoundFormat(&format, m_soundInfoBytes);
  // For 4410 sample frames of two channels at 16 bits this is 4410 * 2 * 16 / 8 = 17640 bytes. The
  // size limit applies to one call, not to the whole queue.
  const uint64_t bytes = static_cast<uint64_t>(count) * format.nChannels * format.nBitsPerSample / 8;
  if (bytes > kMaxSoundBytes || m_pendingSamples > UINT32_MAX - count) return 1;
  const auto* data = static_cast<const uint8_t*>(samples);
  m_pendingSound.insert(m_pendingSound.end(), data, data + bytes);
  m_pendingSamples += count;
  if ((m_header.flags & PXF_FLAG_IMAGE_INFO) != 0) return 0;
  // Without images every call is one block.
  m_keySeen = m_soundSeekInterval != 0 ? m_soundBlocks % m_soundSeekInterval == 0 : m_soundBlocks == 0;
  ++m_soundBlocks;
  return WritePendingSound();
}

// Also called for a partly built stream and by Close when nothing was begun, hence the null
// checks. Frames still deferred are discarded, so EndStream has to code them first.
void PXFAnimationWriter::ReleaseStream() {
  m_keyStream.Delete();
  m_differenceStream.Delete();
  if (m_keyEncoder != nullptr) m_keyEncoder->Delete();
  if (m_differenceEncoder != nullptr) m_differenceEncoder->Delete();
  m_keyEncoder.reset();
  m_differenceEncoder.reset();
  m_keyContext.reset();
  m_differenceContext.reset();
  m_soundEncoder.reset();
  m_soundContext.reset();
  m_reference.reset();
  m_decoded.reset();
  m_difference.reset();
  m_deferred.clear();
}

// Failures are gathered in result instead of ending the call, so the stream record is still closed
// and the header counts are still attempted.
int32_t PXFAnimationWriter::EndStream(uint32_t closingValue) {
  if (m_state != InStream) return 1;
  int32_t result = 0;
  if (!m_deferred.empty()) {
    // The last deferred frame becomes a key frame and brings the others out.
    Deferred last = std::move(m_deferred.back());
    m_deferred.pop_back();
    // The frame was counted when it was deferred and WriteFrame counts it again: 5 becomes 4, then
    // 5.
    --m_framesWritten;
    // Any frame number modulo 1 is 0, so this interval forces a key frame and the last frame is
    // not deferred a second time.
    result |= WriteFrame(last.image.get(), last.flags, 1);
  }
  // Brings out sound queued after the last written frame; it needs the sound encoder, so it must
  // precede ReleaseStream.
  result |= WritePendingSound();
  ReleaseStream();
  m_file.AscendRecord();
  m_state = Opened;

  // The header again, now with the counts.
  m_file.SeekLarge(0, TNL_SEEK_BEGIN);
  if (m_file.DescendRecord(PXF_RECORD_HEADER) != 0) return 1;
  // The true number of frames, also with a "Sequence": a reader plays only
  // as many frames as this says, whatever the sequence refers to.
  m_header.frame_count = m_framesWritten;
  m_header.total_time = closingValue;
  uint8_t bytes[PXF_FILE_HEADER_SIZE];
  Put32(bytes, m_header.version);
  // By now the flags include image, sound and palette records, which were unknown when the
  // placeholder was written.
  Put32(bytes + 4, m_header.flags);
  Put32(bytes + 8, m_header.key_frame_interval);
  Put32(bytes + 12, m_header.frame_count);
  Put32(bytes + 16, m_header.total_time);
  result |= WriteHeaderRecord(PXF_RECORD_FILE_HEADER, bytes, sizeof bytes);
  if ((m_header.flags & PXF_FLAG_SOUND_INFO) != 0) {
    m_file.SeekLarge(static_cast<int64_t>(m_soundInfoPosition), TNL_SEEK_BEGIN);
    // The sample total belongs at offset 28 of the sound information; the rest of the record
    // repeats the caller's bytes.
    Put32(m_soundInfoBytes + 28, static_cast<uint32_t>(m_totalSamples));
    result |= WriteHeaderRecord(PXF_RECORD_SOUND_INFO, m_soundInfoBytes, PXF_SOUND_INFO_SIZE);
  }
  m_file.SeekLarge(static_cast<int64_t>(m_headerEnd), TNL_SEEK_BEGIN);
  m_file.AscendRecord();
  return result != 0 ? 1 : 0;
}

// Allowed in any state, and a repeated call does nothing to the file. A stream still open is
// abandoned along with its deferred frames and queued sound.
void PXFAnimationWriter::Close() {
  ReleaseStream();
  if (m_state != Closed) m_file.Close();
  m_state = Closed;
}
