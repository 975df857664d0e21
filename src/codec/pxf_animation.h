#pragma once
// PXFAnimation: plays a PXF animation frame by frame. It reads the records of
// "Stream  " ahead into a queue, decodes key, difference and bidirectional
// frames into a small set of frame buffers, hands the sound blocks between
// them to a sound output, and keeps tables of key frames and sound seek
// points for seeking.
//
// Frame buffers: 0 and 1 are the two references (the selector names the
// newer), 2 holds bidirectional frames, 3 and 4 the smoothed copies of
// references 0 and 1 (the image decoder's second output); lossless streams
// have buffers 0 and 1 only. A lossy stream is stored in decode order, each
// reference ahead of the bidirectional frames that precede it in display
// order, so it shows each reference one reference later.
//
// The class is meant to be subclassed: frame buffers, decoders, the sound
// output and memory come from virtual operations (slots 4-14 after
// TNLObject's four), and the base decodes into plain heap buffers without
// sound. Records are read on the caller's thread; a prefetch thread is not
// built, so a positive queue length reads ahead on the caller's thread too.
//
// Everything read from the file is checked before it sizes anything: the
// image against the bytes the stream holds, the frame count against the
// records the stream can hold, every record body and sound block against
// what is really there.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/memory_file.h"
#include "base/pxf_file.h"
#include "base/result.h"
#include "codec/pxf_format.h"
#include "kernels/image_buffer.h"

class KAVRODecodeContext;
class KAVRODecoder;

// What the animation decoder needs of a sound decoder; the audio library's
// HZA decoder implements it and registers its factory at start-up.
class PXFSoundDecoder {
 public:
  virtual ~PXFSoundDecoder() = default;
  // The 40-byte sound information header; 0 on success.
  virtual int32_t Initialize(const uint8_t soundInfo[PXF_SOUND_INFO_SIZE]) = 0;
  virtual void Delete() = 0;
  // Decodes the block whose 8-byte header was just read, reading its body
  // through the context from the current record, into samples x channels x
  // bits / 8 bytes of output. 0 on success.
  virtual int32_t DecodeSound(KAVRODecodeContext* context, const uint8_t header[PXF_SOUND_BLOCK_HEADER_SIZE],
                              void* output) = 0;
};
using PXFSoundDecoderFactory = PXFSoundDecoder* (*)();
// The factory PXFAnimation::CreateSoundDecoder uses; null (the start) for
// none.
void kavroRegisterSoundDecoder(PXFSoundDecoderFactory factory);

// One stream record's body held in memory, with its identifier and the
// display-order frame index at which it was read.
class PXFFrameRecord : public EMemoryFile {
  TNL_DECLARE_CLASS("PXFFrameRecord", EMemoryFile)

 public:
  enum class Kind : uint8_t { Key, Difference, Bidirectional, Palette };

  Kind GetKind() const { return m_kind; }
  int32_t GetFrameIndex() const { return m_frameIndex; }
  bool IsFrame() const { return m_kind != Kind::Palette; }

 private:
  friend class PXFAnimation;
  Kind m_kind = Kind::Key;
  int32_t m_frameIndex = 0;
};

// Largest sound block the reader decodes, in bytes of samples.
inline constexpr uint64_t PXF_MAX_SOUND_BLOCK_BYTES = 16u << 20;

class PXFAnimation : public TNLObject {
  TNL_DECLARE_CLASS("PXFAnimation", TNLObject)

 public:
  PXFAnimation();
  ~PXFAnimation() override;
  PXFAnimation(const PXFAnimation&) = delete;
  PXFAnimation& operator=(const PXFAnimation&) = delete;

  // ---- slots 4-14 ----
  // One heap block: the 48-byte view, a palette of 2^bits entries for 8 bits
  // or fewer, and the pixels, rows of (width x bits / 8 + 3) & ~3 bytes.
  virtual KRW_IMAGE_VIEW* CreateImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bitsPerPixel);
  virtual void DeleteImageBuffer(KRW_IMAGE_VIEW* image);
  virtual KAVRODecoder* CreateImageDecoder();
  // The registered factory's decoder, null without one.
  virtual PXFSoundDecoder* CreateSoundDecoder();
  // The base has no sound output.
  virtual bool OpenSoundStream(uint32_t channels, uint32_t frequency, uint32_t bitsPerSample);
  virtual void CloseSoundStream();
  // Takes the block (memory from AllocateMemory); the base frees it.
  virtual void PushSoundData(void* data, uint32_t bytes);
  virtual void* AllocateMemory(uint32_t bytes);
  virtual void FreeMemory(void* memory);
  // Starts sound at the current frame.
  virtual void BeginPlay();
  virtual void EndPlay();

  // 0 on success, 1 for a failed frame buffer or first frame, or the
  // message text of a file that does not open or a decoder that refuses
  // the image. Queue length: records read ahead (0 means 30; the sign is
  // ignored). Flags: bit 0 player mode (every frame decoded for a reversed
  // destination), the rest passed to the decoder with every frame.
  TNLRESULT Open(TNLFileObject* file, int32_t queueLength, uint32_t flags);
  void Close();
  // Back to frame 0 and decode it. 0, or 1 when the stream has no frame.
  int32_t Rewind();
  // Decodes past count frames and makes the next one current. Always 0.
  int32_t SkipFrames(int32_t count);
  // 0, or 1 when the frame cannot be reached.
  int32_t SeekFrame(int32_t frame);
  // How many frames the player may skip to be on time at `time` ms.
  int32_t GetFramesToSkip(uint32_t time);

  int32_t GetCurrentFrameIndex() const { return m_currentFrame; }
  // The first of buffers 4, 3, 2, 1 that holds the current frame, else 0.
  KRW_IMAGE_VIEW* GetCurrentImage() const;
  // The newer reference's palette; null without buffers.
  uint32_t* GetCurrentPalette() const;
  PXFFile& GetPXFFile() { return m_file; }
  uint32_t GetKeyFrameInterval() const { return m_file.GetPXFHeader().key_frame_interval; }
  uint32_t GetTotalFrame() const { return m_file.GetPXFHeader().frame_count; }
  uint32_t GetTotalTime() const { return m_file.GetPXFHeader().total_time; }
  uint32_t FrameToTime(uint32_t frame) const;
  uint32_t TimeToFrame(uint32_t time) const;
  bool IsKeyFrame(int32_t frame) const;
  void EnterLock() { m_lock.lock(); }
  void LeaveLock() { m_lock.unlock(); }

  // For tests and subclasses: the queued records and the tables.
  size_t GetQueuedRecordCount() const { return m_queue.size(); }
  size_t GetQueueLimit() const { return m_queueLimit; }
  int32_t GetBufferFrameIndex(int32_t buffer) const { return m_bufferFrame[buffer]; }
  bool IsSoundPlaying() const { return m_soundPlaying; }

 private:
  struct KeyFrameEntry {
    int32_t frame;
    uint32_t samples;
    uint64_t position;
  };
  struct SoundSeekEntry {
    uint32_t samples;
    int32_t frame;
    uint64_t position;
  };
  // Where the caller's reader stands in the stream.
  struct ReaderState {
    int32_t nextFrame;
    uint32_t samples;
  };
  using Record = std::unique_ptr<PXFFrameRecord>;

  // The next frame or palette record, or null at the end of the stream or
  // after 1024 other records.
  Record ReadNextRecord();
  // A "SoundStm" record just entered: registers seek points, advances the
  // sample count and, while sound plays, decodes and pushes the block.
  void ReadSoundRecord(uint64_t position, bool push);
  // Decodes the current sound record's block into slot 11 memory; null
  // when it cannot be had or decoded. bytes receives its size.
  void* DecodeSoundBlock(const uint8_t header[PXF_SOUND_BLOCK_HEADER_SIZE], uint32_t* bytes);
  void AddKeyFrame(int32_t frame, uint32_t samples, uint64_t position);
  void AddSoundSeekPoint(uint32_t samples, int32_t frame, uint64_t position);
  Record TakeNextRecord();
  void FillQueue();
  void DecodeFrameRecord(PXFFrameRecord* record, uint32_t extraFlags);
  void ApplyPalette(PXFFrameRecord* record);
  // Decodes up to the next frame past count; false when there was none.
  bool Skip(int32_t count);
  bool SeekReader(int32_t frame);
  void ResynchroniseSound();

  bool m_playerMode = false;
  bool m_soundOpen = false;
  bool m_soundPlaying = false;
  PXFFile m_file;
  std::unique_ptr<KAVRODecodeContext> m_imageContext;
  KAVRODecoder* m_decoder = nullptr;  // owned, from slot 6
  std::unique_ptr<KAVRODecodeContext> m_soundContext;
  PXFSoundDecoder* m_soundDecoder = nullptr;  // owned, from slot 7
  PXF_SOUND_FORMAT m_soundFormat{};
  bool m_lossless = false;
  uint32_t m_openFlags = 0;
  int32_t m_currentFrame = 0;
  int32_t m_selector = 0;
  int32_t m_pending = -1;
  KRW_IMAGE_VIEW* m_buffers[5] = {};
  int32_t m_bufferFrame[5] = {-1, -1, -1, -1, -1};
  ReaderState m_reader{};
  uint64_t m_streamStart = 0;
  size_t m_queueLimit = 0;
  std::deque<Record> m_queue;
  std::vector<KeyFrameEntry> m_keyFrames;    // by frame
  std::vector<SoundSeekEntry> m_soundSeeks;  // by sample position
  std::recursive_mutex m_lock;
};
