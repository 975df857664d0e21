#pragma once
// PXFAnimationWriter: writes PXF files, single images and animations. It
// owns the record file over the caller's file, writes the "Header  "
// records, and in "Stream  " codes each frame as a key frame and, when a
// reference exists, as a difference frame too, keeping the shorter. Lossy
// animations defer the frames between references and code them
// bidirectionally once the next reference is known; every lossy reference
// is decoded back so that later differences refer to what a player shows.
//
// Everything is coded on the calling thread: EnableEncoderThread only keeps
// the switch, no second thread is ever started.
//
// Sound: the base has no sound encoder (CreateSoundEncoder returns null), so
// a stream with sound information fails to begin unless a subclass supplies
// one.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/object.h"
#include "base/pxf_file.h"
#include "base/result.h"
#include "base/stream_buffer.h"
#include "base/tcx_file.h"
#include "codec/pxf_encoder.h"
#include "codec/pxf_format.h"
#include "kernels/image_buffer.h"

enum : uint32_t {
  PXF_WRITER_VERSION = 0x00020100,
  PXF_FLAG_IMAGE_INFO = 0x001,
  PXF_FLAG_PALETTE = 0x010,
  PXF_FLAG_SOUND_INFO = 0x100,
};

// What the writer needs of a sound encoder; the audio library's HZA encoder
// implements it.
class PXFSoundEncoder {
 public:
  virtual ~PXFSoundEncoder() = default;
  // The 40-byte sound information header; 0 on success.
  virtual int32_t Initialize(const uint8_t soundInfo[PXF_SOUND_INFO_SIZE]) = 0;
  virtual void SetParameters(const uint8_t parameters[32]) = 0;
  // Codes count sample frames into the context; 0 on success.
  virtual int32_t EncodeSound(KAVROEncodeContext* context, const void* samples, uint32_t count) = 0;
};

class PXFAnimationWriter : public TNLObject {
  TNL_DECLARE_CLASS("PXFAnimationWriter", TNLObject)

 public:
  enum State : int32_t { Closed = 0, Opened = 1, InHeader = 2, InStream = 3 };

  PXFAnimationWriter();
  ~PXFAnimationWriter() override;
  PXFAnimationWriter(const PXFAnimationWriter&) = delete;
  PXFAnimationWriter& operator=(const PXFAnimationWriter&) = delete;

  virtual KAVROEncoder* CreateImageEncoder();
  // Null in the base: it has no sound encoder.
  virtual PXFSoundEncoder* CreateSoundEncoder();

  // Every operation returns 0 on success and 1 (or a message text) on
  // failure; one called in the wrong state returns 1 and does nothing.
  TNLRESULT Open(TNLFileObject* file, uint32_t descriptionIndex);
  int32_t BeginFileHeader(uint32_t keyFrameInterval, uint32_t soundSeekInterval, uint32_t referenceDistance);
  int32_t WritePreviewInfo(const uint8_t info[PXF_IMAGE_INFO_SIZE]);
  int32_t WriteImageInfo(const uint8_t info[PXF_IMAGE_INFO_SIZE]);
  int32_t WriteSoundInfo(const uint8_t info[PXF_SOUND_INFO_SIZE]);
  int32_t WriteRightsRecord(const void* bytes, uint32_t length);
  int32_t WriteDescription(const void* text, uint32_t length);
  int32_t WriteSequence(const PXF_SEQUENCE_ENTRY* entries, uint32_t count);
  int32_t EndFileHeader();
  TNLRESULT BeginStream();
  void SetEncodingParameters(const KAVROEncoder::Parameters* parameters);
  void SetSoundEncodingParameters(const uint8_t parameters[32]);
  void EnableEncoderThread(bool enable) { m_threadSwitch = enable; }
  int32_t WritePalette(const uint32_t* entries, uint32_t count);
  int32_t WritePreview(const KRW_IMAGE_VIEW* image, uint32_t flags);
  int32_t WriteImage(const KRW_IMAGE_VIEW* image, uint32_t flags);
  int32_t WriteSound(const void* samples, uint32_t count);
  int32_t EndStream(uint32_t closingValue);
  void Close();
  uint32_t GetFrameCount() const { return m_framesWritten; }

  int32_t GetState() const { return m_state; }
  const KAVROEncoder::Parameters& GetKeyParameters() const { return m_keyParameters; }
  const KAVROEncoder::Parameters& GetDifferenceParameters() const { return m_differenceParameters; }
  const KAVROEncoder::Parameters& GetBidirectionalParameters() const { return m_bidirectionalParameters; }

 private:
  struct ImageDeleter {
    void operator()(KRW_IMAGE_INFO* image) const { krwReleaseImageBuffer(image); }
  };
  using Image = std::unique_ptr<KRW_IMAGE_INFO, ImageDeleter>;
  struct Deferred {
    Image image;
    uint32_t flags;
  };

  bool Lossless() const { return m_imageInfo.nTransformation == KAVRO_TRANSFORM_LOSSLESS; }
  int32_t WriteHeaderRecord(const char* id, const void* bytes, uint32_t length);
  int32_t WriteRecord(const char* id, EStreamBuffer& stream);
  Image NewFrame() const;
  int32_t WriteFrame(const KRW_IMAGE_VIEW* image, uint32_t flags, uint32_t keyFrameInterval);
  // Decodes the chosen stream into the decoded frame; 0 on success.
  int32_t DecodeBack(EStreamBuffer& stream, bool difference);
  void WriteDeferredFrames();
  int32_t WritePendingSound();
  void ReleaseStream();

  int32_t m_state = Closed;
  TCXFile m_file;
  PXF_FILE_HEADER m_header{};
  uint8_t m_previewInfoBytes[PXF_IMAGE_INFO_SIZE]{};
  uint8_t m_imageInfoBytes[PXF_IMAGE_INFO_SIZE]{};
  uint8_t m_soundInfoBytes[PXF_SOUND_INFO_SIZE]{};
  PXF_IMAGE_INFO m_imageInfo{};
  PXF_IMAGE_INFO m_previewInfo{};
  uint64_t m_headerEnd = 0;
  uint64_t m_soundInfoPosition = 0;
  uint32_t m_keyFrameInterval = 0;
  uint32_t m_referenceDistance = 1;
  uint32_t m_soundSeekInterval = 0;
  uint32_t m_framesWritten = 0;
  uint32_t m_soundBlocks = 0;
  uint32_t m_sinceKey = 0;
  uint64_t m_totalSamples = 0;
  bool m_sequenceWritten = false;

  EStreamBuffer m_keyStream;
  EStreamBuffer m_differenceStream;
  std::unique_ptr<KAVROEncodeContext> m_keyContext;
  std::unique_ptr<KAVROEncodeContext> m_differenceContext;
  std::unique_ptr<KAVROEncoder> m_keyEncoder;
  std::unique_ptr<KAVROEncoder> m_differenceEncoder;
  std::unique_ptr<KAVROEncodeContext> m_soundContext;
  std::unique_ptr<PXFSoundEncoder> m_soundEncoder;
  Image m_reference;
  Image m_decoded;
  Image m_difference;
  std::vector<Deferred> m_deferred;

  bool m_keySeen = true;
  uint32_t m_pendingSamples = 0;
  std::vector<uint8_t> m_pendingSound;
  bool m_threadSwitch = false;

  KAVROEncoder::Parameters m_keyParameters;
  KAVROEncoder::Parameters m_differenceParameters;
  KAVROEncoder::Parameters m_bidirectionalParameters;
  uint8_t m_soundParameters[32]{};
};
