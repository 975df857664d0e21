// PXFAnimation: the record queue, frame decoding order, skipping, seeking
// and the sound hand-off.
#include "codec/pxf_animation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/ansi.h"
#include "base/decode_context.h"
#include "base/heap.h"
#include "codec/kavro_decoder.h"

namespace {

// Shared by the whole process. While it is null, the base CreateSoundDecoder returns null and Open
// carries on without sound.
PXFSoundDecoderFactory g_soundDecoderFactory = nullptr;

constexpr uint32_t kContextBufferSize = 65536;
constexpr size_t kDefaultQueueLimit = 30;
// Records read in one call without finding a frame or palette.
constexpr int kRecordsPerRead = 1024;
// A frame record is at least its 16-byte record header and 4-byte frame
// header.
constexpr uint64_t kSmallestFrameRecord = TCX_RECORD_HEADER_SIZE + 4;

bool IsRecord(const TCX_RECORD_HEADER& header, const char* id) { return std::memcmp(header.id, id, 8) == 0; }

using base::MessageResult;

// The view at the start of an image buffer's heap block, and where its
// palette and pixels follow.
struct BufferLayout {
  // Byte offsets from the start of the block, and the size of the whole block.
  size_t paletteOffset, pixelsOffset, total;
  uint32_t paletteCount;
  int32_t stride;
};

bool LayoutBuffer(int32_t width, int32_t height, int32_t bits, BufferLayout* layout) {
  if (width < 1 || height < 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return false;
  // Rounds a row up to a multiple of 4 bytes in 64-bit arithmetic. A row of 5 pixels at 24 bits
  // takes 15 bytes: 15 + 3 = 18, masked to 16.
  const int64_t stride = (static_cast<int64_t>(width) * bits / 8 + 3) & ~int64_t{3};
  if (stride > INT32_MAX) return false;
  const uint64_t pixels = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  // Keeping the pixel total within INT32_MAX lets CreateImageBuffer store stride times height in a
  // signed 32-bit field without overflow.
  if (pixels > static_cast<uint64_t>(INT32_MAX)) return false;
  layout->paletteCount = bits <= 8 ? 1u << bits : 0;
  layout->paletteOffset = (sizeof(KRW_IMAGE_VIEW) + 15) & ~size_t{15};
  // Palette and pixels both start on multiples of 16 from the block's start. With the 48-byte
  // view, an 8-bit image has its palette at 48 and, after 256 entries of 4 bytes, its pixels at
  // 1072.
  layout->pixelsOffset = layout->paletteOffset + ((size_t{layout->paletteCount} * 4 + 15) & ~size_t{15});
  layout->total = layout->pixelsOffset + static_cast<size_t>(pixels);
  layout->stride = static_cast<int32_t>(stride);
  return true;
}

}  // namespace

void kavroRegisterSoundDecoder(PXFSoundDecoderFactory factory) { g_soundDecoderFactory = factory; }

PXFAnimation::PXFAnimation() = default;

// Virtual calls made from here reach PXFAnimation's own versions, so a subclass that overrides
// DeleteImageBuffer, CloseSoundStream or similar has to call Close in its own destructor.
PXFAnimation::~PXFAnimation() { Close(); }

// ---- slots 4-14 --------------------------------------------------------------------

KRW_IMAGE_VIEW* PXFAnimation::CreateImageBuffer(uint32_t format, int32_t width, int32_t height, int32_t bitsPerPixel) {
  BufferLayout layout;
  if (!LayoutBuffer(width, height, bitsPerPixel, &layout)) return nullptr;
  auto* block = static_cast<uint8_t*>(tnlHeapAllocate(nullptr, layout.total, TNL_HEAP_ZERO_MEMORY));
  if (block == nullptr) return nullptr;
  // The view sits at the very start of the block, so its address is also the address that
  // DeleteImageBuffer gives back to the heap. Palette and pixels lie behind it and must not be
  // freed on their own.
  auto* view = new (block) KRW_IMAGE_VIEW{};
  view->nInfoSize = KRW_IMAGE_VIEW_SIZE;
  view->nFormat = format;
  view->ptrPixels = block + layout.pixelsOffset;
  view->ptrPalette = layout.paletteCount != 0 ? reinterpret_cast<uint32_t*>(block + layout.paletteOffset) : nullptr;
  view->nPaletteCount = layout.paletteCount;
  view->nWidth = width;
  view->nHeight = height;
  view->nBitsPerPixel = bitsPerPixel;
  view->nLineBytes = layout.stride;
  view->nImageBytes = layout.stride * height;
  return view;
}

// Close passes null for buffers that were not made, so an override must accept null. One that
// replaces CreateImageBuffer with other memory needs its match here.
void PXFAnimation::DeleteImageBuffer(KRW_IMAGE_VIEW* image) {
  if (image != nullptr) tnlHeapFree(nullptr, image, 0);
}

// Close calls Delete on the decoder and then releases it with the delete operator, so an override
// has to return an object made with new.
KAVRODecoder* PXFAnimation::CreateImageDecoder() { return new KAVRODecoder; }

PXFSoundDecoder* PXFAnimation::CreateSoundDecoder() {
  return g_soundDecoderFactory != nullptr ? g_soundDecoderFactory() : nullptr;
}

// False leaves m_soundOpen false, which makes BeginPlay do nothing and keeps the reader from
// decoding sound.
bool PXFAnimation::OpenSoundStream(uint32_t, uint32_t, uint32_t) { return false; }

void PXFAnimation::CloseSoundStream() {}

void PXFAnimation::PushSoundData(void* data, uint32_t) { FreeMemory(data); }

void* PXFAnimation::AllocateMemory(uint32_t bytes) { return tnlHeapAllocate(nullptr, bytes, 0); }

void PXFAnimation::FreeMemory(void* memory) {
  if (memory != nullptr) tnlHeapFree(nullptr, memory, 0);
}

void PXFAnimation::BeginPlay() {
  // From here on ReadSoundRecord pushes the sound blocks it reads. The blocks the reader has
  // already passed while filling the queue are replayed by ResynchroniseSound.
  if (!m_soundOpen) return;
  m_soundPlaying = true;
  ResynchroniseSound();
}

// Stops the pushing of further blocks; the sound stream itself stays open until Close.
void PXFAnimation::EndPlay() { m_soundPlaying = false; }

// ---- opening and closing -------------------------------------------------------------

TNLRESULT PXFAnimation::Open(TNLFileObject* file, int32_t queueLength, uint32_t flags) {
  // Reopening starts from an empty object. A failure further down returns with what has been made
  // so far still held, and the next Close releases it.
  Close();
  if (file == nullptr || m_file.Open(file, PXF_OPEN_STREAM) != TNL_RESULT_SUCCESS)
    return MessageResult(u8"ファイルヘッダを開けませんでした。");
  const TNLRESULT decoderFailed = MessageResult(u8"デコーダーの初期化に失敗しました。");
  m_decoder = CreateImageDecoder();
  if (m_decoder == nullptr || (m_file.GetRecordsRead() & PXF_READ_IMAGE_INFO) == 0) return decoderFailed;
  PXF_IMAGE_INFO info;
  kavroReadImageInfo(&info, m_file.GetImageInfo());
  if (m_decoder->Initialize(&info) != 0) return decoderFailed;
  m_lossless = info.nTransformation == KAVRO_TRANSFORM_LOSSLESS;
  // Every lossless block costs more than a sixteenth of a bit, so a stream
  // too short for one frame of the image's blocks holds no frame of it: no
  // frame buffer is made for it.
  const uint64_t streamBytes = m_file.GetLargeLength();
  if (m_lossless) {
    const uint64_t blocks = static_cast<uint64_t>(m_decoder->GetBlockColumns()) *
                            static_cast<uint64_t>(m_decoder->GetBlockRows());
    // A sixteenth of a bit per block is blocks / 128 bytes. For 12800 blocks that is 100 bytes,
    // plus 20 for the smallest frame record, so a stream under 120 bytes is refused.
    if (streamBytes < kSmallestFrameRecord + blocks / 128) return TNL_RESULT_ERROR;
  }
  m_imageContext = std::make_unique<KAVRODecodeContext>(kContextBufferSize);

  if ((m_file.GetRecordsRead() & PXF_READ_SOUND_INFO) != 0) {
    // Trouble with sound does not fail Open. m_soundOpen is set last, so when it is true the
    // decoder, the format and the context are all in place, and the code behind it relies on that.
    m_soundDecoder = CreateSoundDecoder();
    if (m_soundDecoder != nullptr && m_soundDecoder->Initialize(m_file.GetSoundInfo()) == 0) {
      kavroReadSoundFormat(&m_soundFormat, m_file.GetSoundInfo());
      m_soundContext = std::make_unique<KAVRODecodeContext>(kContextBufferSize);
      m_soundContext->AttachFile(&m_file);
      m_soundOpen = OpenSoundStream(m_soundFormat.nChannels, m_soundFormat.nFrequency, m_soundFormat.nBitsPerSample);
    }
  }

  m_openFlags = flags;
  m_playerMode = (flags & 1) != 0;
  const int32_t height = info.nHeight < 0 ? -info.nHeight : info.nHeight;
  // A 24-bit image is decoded into 32-bit buffers. Other depths pass through unchanged, and the
  // base CreateImageBuffer returns null for one it does not support.
  const int32_t bits = info.nBitsPerPixel == 24 ? 32 : static_cast<int32_t>(info.nBitsPerPixel);
  const int buffers = m_lossless ? 2 : 5;
  for (int i = 0; i < buffers; ++i) {
    m_buffers[i] = CreateImageBuffer(info.nFormat, info.nWidth, height, bits);
    if (m_buffers[i] == nullptr) return TNL_RESULT_ERROR;
  }

  // Widened before the sign is dropped, because the smallest int32_t has no positive counterpart
  // in 32 bits.
  const int64_t length = queueLength < 0 ? -static_cast<int64_t>(queueLength) : queueLength;
  m_queueLimit = length == 0 ? kDefaultQueueLimit : static_cast<size_t>(length);
  // The tables hold at most one entry per frame the stream can hold.
  const uint64_t frames = std::min<uint64_t>(GetTotalFrame(), streamBytes / kSmallestFrameRecord);
  m_keyFrames.reserve(static_cast<size_t>(std::min<uint64_t>(frames + 1, 1u << 20)));
  m_soundSeeks.reserve(static_cast<size_t>(std::min<uint64_t>(frames + 1, 1u << 20)));

  m_currentFrame = 0;
  m_selector = 0;
  // m_pending steers TakeNextRecord: -1 takes records in stored order, 0 looks for the next
  // reference, and a positive value counts the queued records to hand out before the next search.
  m_pending = m_lossless ? -1 : 0;
  // Has to be noted before the first record is read: walks that pass the end of the stream return
  // to this position.
  m_streamStart = m_file.GetLargePosition();
  m_reader = {0, 0};
  // Frame 0 is entered by hand because ReadNextRecord registers a key frame only on finishing the
  // frame before it.
  AddKeyFrame(0, 0, m_streamStart);
  FillQueue();
  // Rewind normally finds frame 0 already in the queue, so nothing is read twice; it then decodes
  // the first picture.
  if (Rewind() != 0) return TNL_RESULT_ERROR;
  return TNL_RESULT_SUCCESS;
}

// Can be called on an object that was not opened, or twice: pointers are nulled as they are
// released, and a buffer frame of -1 marks a buffer that holds no frame.
void PXFAnimation::Close() {
  std::lock_guard lock(m_lock);
  m_queue.clear();
  m_keyFrames.clear();
  m_soundSeeks.clear();
  for (int i = 0; i < 5; ++i) {
    DeleteImageBuffer(m_buffers[i]);
    m_buffers[i] = nullptr;
    m_bufferFrame[i] = -1;
  }
  if (m_decoder != nullptr) {
    m_decoder->Delete();
    delete m_decoder;
    m_decoder = nullptr;
  }
  if (m_soundDecoder != nullptr) {
    m_soundDecoder->Delete();
    delete m_soundDecoder;
    m_soundDecoder = nullptr;
  }
  m_imageContext.reset();
  m_soundContext.reset();
  if (m_soundOpen) CloseSoundStream();
  m_soundOpen = m_soundPlaying = false;
  // Closed after the sound context is gone, since that context is attached to this file.
  m_file.Close();
}

// ---- reading records -------------------------------------------------------------------

bool PXFAnimation::IsKeyFrame(int32_t frame) const {
  const uint32_t interval = GetKeyFrameInterval();
  // Judged from the header's interval, not from the record's kind. An interval of 15 gives frames
  // 0, 15, 30 and so on; an interval of 0 leaves frame 0 alone.
  return interval == 1 || frame == 0 || (interval != 0 && frame >= 0 && static_cast<uint32_t>(frame) % interval == 0);
}

// Keeps the table sorted by frame with one entry per frame, as the binary search in SeekReader
// requires. The same stretch may be read again after a seek, so a known frame is ignored and its
// first entry stays.
void PXFAnimation::AddKeyFrame(int32_t frame, uint32_t samples, uint64_t position) {
  std::lock_guard lock(m_lock);
  auto at = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), frame,
                             [](const KeyFrameEntry& entry, int32_t value) { return entry.frame < value; });
  if (at != m_keyFrames.end() && at->frame == frame) return;
  m_keyFrames.insert(at, {frame, samples, position});
}

// Sorted by sample position without duplicates, for the binary search in ResynchroniseSound.
void PXFAnimation::AddSoundSeekPoint(uint32_t samples, int32_t frame, uint64_t position) {
  std::lock_guard lock(m_lock);
  auto at = std::lower_bound(m_soundSeeks.begin(), m_soundSeeks.end(), samples,
                             [](const SoundSeekEntry& entry, uint32_t value) { return entry.samples < value; });
  if (at != m_soundSeeks.end() && at->samples == samples) return;
  m_soundSeeks.insert(at, {samples, frame, position});
}

// Expects the file just behind the block header, inside the sound record. On success the caller
// owns the memory and must push or free it; on failure bytes is left unset.
void* PXFAnimation::DecodeSoundBlock(const uint8_t header[PXF_SOUND_BLOCK_HEADER_SIZE], uint32_t* bytes) {
  PXF_SOUND_BLOCK_HEADER block;
  kavroReadSoundBlockHeader(&block, header);
  const uint64_t size = uint64_t{block.nSamples} * (m_soundFormat.nBitsPerSample / 8) * m_soundFormat.nChannels;
  // The upper limit also makes the narrowing to uint32_t below lossless. A block of 2304 samples
  // in 16-bit stereo needs 2304 x 2 x 2 = 9216 bytes.
  if (m_soundDecoder == nullptr || size == 0 || size > PXF_MAX_SOUND_BLOCK_BYTES) return nullptr;
  void* memory = AllocateMemory(static_cast<uint32_t>(size));
  if (memory == nullptr) return nullptr;
  // One context serves all sound blocks, so it is flushed before each new one.
  m_soundContext->FlushBuffer();
  if (m_soundDecoder->DecodeSound(m_soundContext.get(), header, memory) != 0) {
    FreeMemory(memory);
    return nullptr;
  }
  *bytes = static_cast<uint32_t>(size);
  return memory;
}

void PXFAnimation::ReadSoundRecord(uint64_t position, bool push) {
  uint8_t header[PXF_SOUND_BLOCK_HEADER_SIZE];
  if (m_file.Read(header, sizeof header) != sizeof header) return;
  PXF_SOUND_BLOCK_HEADER block;
  kavroReadSoundBlockHeader(&block, header);
  // Registered before the count moves on, so the entry names the block's first sample. At 4608
  // samples, a block of 2304 is entered under 4608 and the count becomes 6912. The position is
  // that of the record's header, so a later seek can descend into it again.
  if ((block.nFlags & PXF_SOUND_SEEK_POINT) != 0) AddSoundSeekPoint(m_reader.samples, m_reader.nextFrame, position);
  m_reader.samples += block.nSamples;
  // Samples are counted even when nothing is pushed; key frame entries and seek points depend on
  // the count while sound is off.
  if (!push) return;
  uint32_t bytes;
  if (void* data = DecodeSoundBlock(header, &bytes)) PushSoundData(data, bytes);
}

PXFAnimation::Record PXFAnimation::ReadNextRecord() {
  for (int n = 0; n < kRecordsPerRead; ++n) {
    // Taken before descending, so that it points at the record header.
    const uint64_t position = m_file.GetLargePosition();
    if (m_file.DescendRecord(nullptr) != 0) return nullptr;
    const TCX_RECORD_HEADER& header = *m_file.GetRecordHeader();
    const bool key = IsRecord(header, PXF_RECORD_IMAGE_FRAME);
    const bool difference = IsRecord(header, PXF_RECORD_DIFFERENCE_FRAME);
    const bool palette = IsRecord(header, PXF_RECORD_PALETTE);
    if (!key && !difference && !palette) {
      if (IsRecord(header, PXF_RECORD_SOUND_STREAM)) ReadSoundRecord(position, m_soundOpen && m_soundPlaying);
      m_file.AscendRecord();
      continue;
    }
    // The body is held whole; the record file has already bounded it by
    // the bytes that are really there.
    Record record(new PXFFrameRecord);
    // Clamped so that the length fits the 32-bit sizes used by the memory file.
    const uint64_t length = std::min<uint64_t>(header.length, UINT32_MAX - 4096);
    if (record == nullptr || record->Create(static_cast<uint32_t>(length)) != 0) {
      m_file.AscendRecord();
      return nullptr;
    }
    uint8_t chunk[4096];
    for (uint64_t left = length; left > 0;) {
      const uint32_t got = m_file.Read(chunk, static_cast<uint32_t>(std::min<uint64_t>(left, sizeof chunk)));
      // A short read or write ends the copy, and the record is still returned with what arrived.
      if (got == 0 || record->Write(chunk, got) != got) break;
      left -= got;
    }
    m_file.AscendRecord();
    record->Seek(0, TNL_SEEK_BEGIN);
    // A palette gets the index of the frame that follows it and does not advance the count.
    record->m_frameIndex = m_reader.nextFrame;
    if (palette) {
      record->m_kind = PXFFrameRecord::Kind::Palette;
      return record;
    }
    record->m_kind = PXFFrameRecord::Kind::Key;
    if (difference) {
      const uint8_t* body = record->GetData();
      // The second body byte is looked at only when it exists. A lossless stream yields no
      // Bidirectional records, so its records are taken in stored order throughout.
      const bool bidirectional = !m_lossless && record->GetLength() >= 2 && (body[1] & 2) != 0;
      record->m_kind = bidirectional ? PXFFrameRecord::Kind::Bidirectional : PXFFrameRecord::Kind::Difference;
    }
    ++m_reader.nextFrame;
    // The entry of a key frame is where its record starts: the position
    // after the frame before it.
    if (IsKeyFrame(m_reader.nextFrame)) AddKeyFrame(m_reader.nextFrame, m_reader.samples, m_file.GetLargePosition());
    return record;
  }
  return nullptr;
}

void PXFAnimation::FillQueue() {
  std::lock_guard lock(m_lock);
  // Palettes occupy places in the queue too. The lock is recursive because reading a record may
  // call AddKeyFrame, which locks again.
  while (m_queue.size() < m_queueLimit) {
    Record record = ReadNextRecord();
    if (record == nullptr) break;
    m_queue.push_back(std::move(record));
  }
}

// Turns stored order into decoding order. With B3 B4 P5 B6 queued, where P is a reference and B
// bidirectional, the call returns 5 and sets m_pending to 2. The next two calls return 3 and 4,
// and then the search starts again.
PXFAnimation::Record PXFAnimation::TakeNextRecord() {
  std::lock_guard lock(m_lock);
  if (m_queue.size() < m_queueLimit) {
    if (Record record = ReadNextRecord()) m_queue.push_back(std::move(record));
  }
  Record taken;
  if (m_pending != 0) {
    if (m_queue.empty()) return nullptr;
    taken = std::move(m_queue.front());
    m_queue.pop_front();
    // The -1 of a lossless stream is left alone, so that stream stays in this branch.
    if (m_pending > 0) --m_pending;
  } else {
    // The next reference goes first; the bidirectional frames queued before
    // it in display order follow.
    for (;;) {
      auto found = std::find_if(m_queue.begin(), m_queue.end(), [](const Record& record) {
        // A palette also ends the search, so it is handed out ahead of the bidirectional frames
        // queued before it.
        return record->GetKind() != PXFFrameRecord::Kind::Bidirectional;
      });
      if (found != m_queue.end()) {
        m_pending = static_cast<int32_t>(found - m_queue.begin());
        taken = std::move(*found);
        m_queue.erase(found);
        break;
      }
      // Reads on even when the queue is at its limit, since without a reference nothing can be
      // decoded. If the stream gives none, the bidirectional records stay queued.
      Record record = ReadNextRecord();
      if (record == nullptr) return nullptr;
      m_queue.push_back(std::move(record));
    }
  }
  if (m_queue.size() < m_queueLimit) {
    if (Record record = ReadNextRecord()) m_queue.push_back(std::move(record));
  }
  return taken;
}

// ---- decoding --------------------------------------------------------------------------

void PXFAnimation::ApplyPalette(PXFFrameRecord* record) {
  KRW_IMAGE_VIEW* first = m_buffers[0];
  if (first == nullptr || first->ptrPalette == nullptr) return;
  const uint32_t bytes = std::min(record->GetLength(), 4 * first->nPaletteCount);
  record->Seek(0, TNL_SEEK_BEGIN);
  // Read into buffer 0 and copied to the others, so that the palettes agree whichever buffer is
  // shown. A short record replaces the leading entries only: 64 bytes change the first 16.
  const uint32_t got = record->Read(first->ptrPalette, bytes);
  for (int i = 1; i < 5; ++i) {
    if (m_buffers[i] != nullptr && m_buffers[i]->ptrPalette != nullptr)
      std::memcpy(m_buffers[i]->ptrPalette, first->ptrPalette, std::min(got, 4 * m_buffers[i]->nPaletteCount));
  }
}

void PXFAnimation::DecodeFrameRecord(PXFFrameRecord* record, uint32_t extraFlags) {
  if (record == nullptr) return;
  if (!record->IsFrame()) {
    ApplyPalette(record);
    return;
  }
  // Player mode replaces the caller's flags rather than adding to them; m_openFlags is still
  // joined in at the decode call.
  if (m_playerMode) extraFlags = KAVRO_DECODE_REVERSED;
  KRW_IMAGE_VIEW* output;
  KRW_IMAGE_VIEW* second;
  int32_t outputIndex, secondIndex;
  uint32_t flags;
  const bool key = record->GetKind() == PXFFrameRecord::Kind::Key;
  if (record->GetKind() == PXFFrameRecord::Kind::Bidirectional) {
    // The older reference goes first, the newer second. The selector does not move, so a run of
    // bidirectional frames uses the same pair.
    m_decoder->SetReferences(m_buffers[m_selector ^ 1], m_buffers[m_selector]);
    flags = extraFlags | KAVRO_DECODE_DIFFERENCE;
    outputIndex = secondIndex = 2;
  } else {
    if (key) {
      // Cleared in both sets of flags because they are joined at the decode call, and a key frame
      // must not be decoded as a difference.
      m_openFlags &= ~uint32_t{KAVRO_DECODE_DIFFERENCE};
      flags = extraFlags & ~uint32_t{KAVRO_DECODE_DIFFERENCE};
    } else {
      // Must come before the selector flips. With selector 0, the frame is predicted from buffer
      // 0, the selector becomes 1, and the result goes to buffer 1 with its second output in
      // buffer 4.
      m_decoder->SetReferences(m_buffers[m_selector], nullptr);
      flags = extraFlags | KAVRO_DECODE_DIFFERENCE;
    }
    m_selector ^= 1;
    outputIndex = m_selector;
    secondIndex = 3 + m_selector;
  }
  output = m_buffers[outputIndex];
  second = m_buffers[secondIndex];
  record->Seek(0, TNL_SEEK_BEGIN);
  m_imageContext->AttachFile(record);
  // Null for a lossless stream, which has no buffers 3 and 4.
  m_decoder->SetSecondOutput(second);
  m_decoder->DecodeImage(output, m_imageContext.get(), flags | m_openFlags);
  // Cleared after the decode, so the key frame itself still ran with the flag. Once set, it stays
  // on for the frames that follow until a key frame has been decoded.
  if (key) m_openFlags &= ~uint32_t{KAVRO_DECODE_FAST};
  m_bufferFrame[outputIndex] = record->GetFrameIndex();
  // The second buffer is marked only if the decoder still has a second output after decoding;
  // GetCurrentImage then prefers it to the plain one.
  if (second != nullptr && m_decoder->GetSecondOutput() != nullptr) m_bufferFrame[secondIndex] = record->GetFrameIndex();
}

bool PXFAnimation::Skip(int32_t count) {
  std::vector<Record> passed;
  for (int32_t i = 0; i < count;) {
    Record record = TakeNextRecord();
    if (record == nullptr) {
      // A missing record counts as a frame; otherwise a count beyond the end of the stream would
      // loop forever.
      ++i;
      continue;
    }
    if (!record->IsFrame()) {
      DecodeFrameRecord(record.get(), 0);  // a palette, not counted
      continue;
    }
    ++i;
    // Nothing depends on a bidirectional frame.
    if (record->GetKind() != PXFFrameRecord::Kind::Bidirectional) passed.push_back(std::move(record));
  }
  Record target = TakeNextRecord();
  while (target != nullptr && !target->IsFrame()) {
    DecodeFrameRecord(target.get(), 0);
    target = TakeNextRecord();
  }
  if (target == nullptr) {
    const int32_t last = static_cast<int32_t>(GetTotalFrame()) - 1;
    // At the end no further reference arrives to bring the newest one on show, so it is marked as
    // the last frame and made current here.
    m_bufferFrame[m_selector] = last;
    m_currentFrame = last;
    return false;
  }
  const bool bidirectional = target->GetKind() == PXFFrameRecord::Kind::Bidirectional;
  // A lossless key frame stands alone, so none of the references passed on the way need decoding.
  if (m_lossless && target->GetKind() == PXFFrameRecord::Kind::Key) passed.clear();
  size_t first = 0;
  for (size_t i = passed.size(); i-- > 0;) {
    if (passed[i]->GetKind() != PXFFrameRecord::Kind::Key) continue;
    if (m_lossless) {
      // For lossless streams decoding starts at the latest key frame passed, in the loop below.
      first = i;
    } else if (!(i + 1 == passed.size() && bidirectional)) {
      DecodeFrameRecord(passed[i].get(), KAVRO_DECODE_FAST);
      first = i + 1;
    }
    break;
  }
  for (size_t i = first; i < passed.size(); ++i) {
    // Set again on each round because decoding a key frame clears it.
    m_openFlags |= KAVRO_DECODE_FAST;
    DecodeFrameRecord(passed[i].get(), 0);
  }
  if (count > 0) m_openFlags |= KAVRO_DECODE_FAST;
  DecodeFrameRecord(target.get(), 0);
  if (m_lossless) {
    m_currentFrame = m_bufferFrame[m_selector];
  } else {
    // A new lossy reference puts the older one on show: decoding reference 3 after key frame 0
    // makes 0 current, frames 1 and 2 follow from buffer 2, and 3 appears when the next reference
    // is decoded.
    m_currentFrame = bidirectional ? m_bufferFrame[2] : m_bufferFrame[m_selector ^ 1];
  }
  return true;
}

int32_t PXFAnimation::SkipFrames(int32_t count) {
  if (m_decoder == nullptr) return 0;
  Skip(count);
  return 0;
}

bool PXFAnimation::SeekReader(int32_t frame) {
  {
    std::lock_guard lock(m_lock);
    bool found = false;
    while (!m_queue.empty()) {
      PXFFrameRecord* first = m_queue.front().get();
      if (first->GetKind() == PXFFrameRecord::Kind::Key && first->GetFrameIndex() == frame) {
        found = true;
        break;
      }
      // Palettes passed over are still applied, since later frames may rely on them.
      if (!first->IsFrame()) DecodeFrameRecord(first, 0);
      m_queue.pop_front();
    }
    if (!found) {
      auto entry = std::lower_bound(m_keyFrames.begin(), m_keyFrames.end(), frame,
                                    [](const KeyFrameEntry& e, int32_t value) { return e.frame < value; });
      // The queue is empty here, so the file can jump and the reader's counters are replaced to
      // match the new position.
      if (entry != m_keyFrames.end() && entry->frame == frame) {
        m_file.SeekLarge(static_cast<int64_t>(entry->position), TNL_SEEK_BEGIN);
        m_reader = {frame, entry->samples};
      } else {
        // Walk on without decoding, learning key frames and seek points,
        // round the stream's end once at most.
        bool wrapped = false;
        while (m_reader.nextFrame != frame) {
          const uint64_t position = m_file.GetLargePosition();
          if (m_file.DescendRecord(nullptr) != 0) {
            if (wrapped) return false;
            wrapped = true;
            m_file.SeekLarge(static_cast<int64_t>(m_streamStart), TNL_SEEK_BEGIN);
            m_reader = {0, 0};
            continue;
          }
          const TCX_RECORD_HEADER& header = *m_file.GetRecordHeader();
          if (IsRecord(header, PXF_RECORD_IMAGE_FRAME) || IsRecord(header, PXF_RECORD_DIFFERENCE_FRAME)) {
            m_file.AscendRecord();
            ++m_reader.nextFrame;
            if (IsKeyFrame(m_reader.nextFrame))
              AddKeyFrame(m_reader.nextFrame, m_reader.samples, m_file.GetLargePosition());
            continue;
          }
          if (IsRecord(header, PXF_RECORD_SOUND_STREAM)) ReadSoundRecord(position, false);
          m_file.AscendRecord();
        }
      }
    }
  }
  if (!m_lossless) {
    // The reference at the key frame.
    m_pending = 0;
    Record reference = TakeNextRecord();
    DecodeFrameRecord(reference.get(), 0);
  }
  return true;
}

int32_t PXFAnimation::Rewind() {
  if (m_decoder == nullptr) return 1;
  if (!SeekReader(0)) return 1;
  FillQueue();
  return Skip(0) ? 0 : 1;
}

int32_t PXFAnimation::SeekFrame(int32_t frame) {
  if (m_decoder == nullptr || frame < 0) return 1;
  if (frame == m_currentFrame) return 0;
  const uint32_t interval = GetKeyFrameInterval();
  // Forward within the key frame's group only: a backward seek needs the
  // key frame again.
  if (frame > m_currentFrame && m_currentFrame >= 0 &&
      (interval == 0 || static_cast<uint32_t>(frame) / interval == static_cast<uint32_t>(m_currentFrame) / interval)) {
    // With an interval of 10, going from 12 to 17 passes four frames, 13 to 16, and shows 17. An
    // interval of 0 makes the whole stream one group.
    SkipFrames(frame - m_currentFrame - 1);
    return 0;
  }
  // Sound is not restarted after the jump; BeginPlay does that from the new frame.
  if (m_soundPlaying) EndPlay();
  // Going from 5 to 17 with an interval of 10 seeks to 10, shows it, then passes the six frames 11
  // to 16 and shows 17.
  const int32_t key = interval == 0 ? 0 : static_cast<int32_t>(interval * (static_cast<uint32_t>(frame) / interval));
  if (!SeekReader(key)) return 1;
  SkipFrames(0);
  if (key < frame) SkipFrames(frame - key - 1);
  return 0;
}

int32_t PXFAnimation::GetFramesToSkip(uint32_t time) {
  const uint32_t due = TimeToFrame(time);
  if (m_currentFrame >= 0 && static_cast<uint32_t>(m_currentFrame) >= due) return 0;
  // At least 1 here, because the check above has returned for a current frame at or past the due
  // one.
  const int64_t lag = static_cast<int64_t>(due) - m_currentFrame;
  const int32_t pending = m_pending > 0 ? m_pending : 0;
  if (!m_lossless && pending > 0) {
    if (lag == pending) return pending;
    // With 3 pending and a lag of 2 the answer is 1: one frame is passed and the second is shown.
    if (lag < pending) return static_cast<int32_t>(lag - 1);
  }
  std::lock_guard lock(m_lock);
  const size_t from = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(m_queue.size()), lag));
  // Searches backwards for the latest key frame within the lag, as the frames before it can be
  // passed cheaply. With D11 D12 K13 D14 queued in a lossless stream and a lag of 4, the answer is
  // 2 and frame 13 is shown next. Palettes are not counted.
  for (size_t i = from; i-- > 0;) {
    if (m_queue[i]->GetKind() != PXFFrameRecord::Kind::Key) continue;
    int32_t frames = 0;
    for (size_t k = 0; k < i; ++k) frames += m_queue[k]->IsFrame() ? 1 : 0;
    return frames;
  }
  return pending;
}

// ---- sound -------------------------------------------------------------------------------

void PXFAnimation::ResynchroniseSound() {
  // The target is a sample position: 44100 Hz at 2000 ms gives 88200.
  const int64_t target = static_cast<int64_t>(m_soundFormat.nFrequency) *
                         FrameToTime(static_cast<uint32_t>(std::max(m_currentFrame, 0))) / 1000;
  std::lock_guard lock(m_lock);
  auto after = std::upper_bound(m_soundSeeks.begin(), m_soundSeeks.end(), target,
                                [](int64_t value, const SoundSeekEntry& e) { return value < int64_t{e.samples}; });
  if (after == m_soundSeeks.begin()) return;
  // The last seek point at or before the target. Without one nothing is replayed, and sound goes
  // on with the blocks read from now on.
  const SoundSeekEntry entry = *(after - 1);
  // Replay the sound from the seek point up to where the reader stands.
  const uint64_t resume = m_file.GetLargePosition();
  const ReaderState saved = m_reader;
  // Local counters stand in for m_reader, which must keep describing the place where the queue's
  // reading resumes.
  int32_t frame = entry.frame;
  uint32_t running = entry.samples;
  m_file.SeekLarge(static_cast<int64_t>(entry.position), TNL_SEEK_BEGIN);
  bool wrapped = false;
  while (m_file.GetLargePosition() != resume) {
    const uint64_t position = m_file.GetLargePosition();
    if (m_file.DescendRecord(nullptr) != 0) {
      if (wrapped) break;
      // The seek point may lie behind the reader's place in the file after the stream has been
      // restarted, so the walk may pass the end once.
      wrapped = true;
      m_file.SeekLarge(static_cast<int64_t>(m_streamStart), TNL_SEEK_BEGIN);
      frame = 0;
      running = 0;
      continue;
    }
    const TCX_RECORD_HEADER& header = *m_file.GetRecordHeader();
    if (IsRecord(header, PXF_RECORD_IMAGE_FRAME) || IsRecord(header, PXF_RECORD_DIFFERENCE_FRAME)) {
      m_file.AscendRecord();
      ++frame;
      if (IsKeyFrame(frame)) AddKeyFrame(frame, running, m_file.GetLargePosition());
      continue;
    }
    if (!IsRecord(header, PXF_RECORD_SOUND_STREAM)) {
      m_file.AscendRecord();
      continue;
    }
    uint8_t bytes[PXF_SOUND_BLOCK_HEADER_SIZE];
    if (m_file.Read(bytes, sizeof bytes) == sizeof bytes) {
      PXF_SOUND_BLOCK_HEADER block;
      kavroReadSoundBlockHeader(&block, bytes);
      if ((block.nFlags & PXF_SOUND_SEEK_POINT) != 0) AddSoundSeekPoint(running, frame, position);
      uint32_t size = 0;
      void* data = DecodeSoundBlock(bytes, &size);
      const int64_t end = int64_t{running} + block.nSamples;
      if (data != nullptr && end > target) {
        if (running >= target) {
          PushSoundData(data, size);
          // The block now belongs to PushSoundData and must not be freed below.
          data = nullptr;
        } else {
          // The block that holds the target starts there.
          const uint32_t frameBytes = (m_soundFormat.nBitsPerSample / 8) * m_soundFormat.nChannels;
          // With a target of 88200 and a block starting at 87552 in 16-bit stereo, 648 samples of
          // 4 bytes are dropped, 2592 bytes. The rest is copied into its own allocation because
          // PushSoundData takes ownership and frees from the start of a block.
          const uint32_t skip = static_cast<uint32_t>(target - running) * frameBytes;
          if (void* rest = AllocateMemory(size - skip)) {
            std::memcpy(rest, static_cast<uint8_t*>(data) + skip, size - skip);
            PushSoundData(rest, size - skip);
          }
        }
      }
      // Null after a push or a failed decode, so an override of FreeMemory must accept null.
      FreeMemory(data);
      running += block.nSamples;
    }
    m_file.AscendRecord();
  }
  m_reader = saved;
}

// ---- queries ---------------------------------------------------------------------------------

KRW_IMAGE_VIEW* PXFAnimation::GetCurrentImage() const {
  // Buffers 4 and 3 come first, so a second output is preferred to the plain reference when both
  // hold the current frame.
  for (int i = 4; i >= 1; --i) {
    if (m_buffers[i] != nullptr && m_bufferFrame[i] == m_currentFrame) return m_buffers[i];
  }
  return m_buffers[0];
}

uint32_t* PXFAnimation::GetCurrentPalette() const {
  const KRW_IMAGE_VIEW* newer = m_buffers[m_selector];
  return newer != nullptr ? newer->ptrPalette : nullptr;
}

uint32_t PXFAnimation::FrameToTime(uint32_t frame) const {
  const uint32_t frames = GetTotalFrame();
  if (frames == 0) return 0;
  // The product is formed in 64 bits and the quotient rounds down. With 300 frames in 10000 ms,
  // frame 100 gives 3333 ms, and TimeToFrame turns that back into 99.
  return static_cast<uint32_t>(uint64_t{GetTotalTime()} * frame / frames);
}

uint32_t PXFAnimation::TimeToFrame(uint32_t time) const {
  const uint32_t total = GetTotalTime();
  if (total == 0) return 0;
  // Not limited to the last frame: a time equal to the total gives the frame count itself.
  return static_cast<uint32_t>(uint64_t{GetTotalFrame()} * time / total);
}
