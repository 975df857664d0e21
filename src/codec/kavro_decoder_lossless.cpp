// The lossless path of KAVRODecoder (transformation 0x03020000).
//
// The image is cut into square blocks of 2^degree pixels, taken in rows from
// the first stored row, left to right. Each block's samples are planar
// (channel k at k * area, rows of side), were predicted from their left and
// upper neighbours, decorrelated between colour channels, reordered and
// entropy-coded; a one-byte operation code per block says which steps to
// undo:
//   bits 0-3  colour transform: bits 2-3 name the base channel (1 = C0,
//             2 = C1, 3 = C2, 0 none); bit 0 adds it to the first, bit 1 to
//             the second of the other two channels in channel order
//   bits 4-5  scan order: 0 planar by rows, 1 planar by columns,
//             2 interleaved by rows, 3 interleaved by columns
//   bit 6     each line is a running sum from the block's left neighbour
//   bit 7     each row is a running sum from the block's upper neighbour
// Undone in the order scan, colour, horizontal, vertical. The alpha channel
// is never decorrelated.
//
// Frame body: four 8-bit fields kind, 0, flags, depth ((1, 0) gamma, (8, 8)
// Huffman, (16, 8) arithmetic with flags 0); flag bit 0 puts every block's
// operation code up front. Then one 0 bit and the blocks: operation code
// (4 raw bits plus 0xC0 with gamma codes, else one symbol of the decoder's
// own tree or model) and the samples: in gamma frames read by the decoder
// itself from the context's source, otherwise through the context's decoder.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/arithmetic_model.h"
#include "base/decode_context.h"
#include "base/huffman_tree.h"
#include "codec/frame_image.h"
#include "codec/kavro_decoder.h"
#include "codec/lossless_loops.h"
#include "codec/variants.h"

namespace codec {
namespace {

// ---- byte loops ------------------------------------------------------------------

void AddBytes(uint8_t* dst, const uint8_t* src, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(dst[i] + src[i]);
}

void StoreThreeChannels(uint8_t* dst, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, size_t count) {
  for (size_t x = 0; x < count; ++x, dst += 3) {
    dst[0] = c0[x];
    dst[1] = c1[x];
    dst[2] = c2[x];
  }
}

// ---- output procedures ---------------------------------------------------------------

struct Channels {
  const uint8_t* c0;
  const uint8_t* c1;
  const uint8_t* c2;
  const uint8_t* c3;
};

Channels ChannelRows(const KAVRO_BLOCK_OUTPUT& block, int32_t y) {
  const uint8_t* row = block.ptrSamples + static_cast<size_t>(y) * block.nSide;
  return {row, row + block.nArea, row + 2 * block.nArea, row + 3 * block.nArea};
}

uint8_t* PixelRow(const KAVRO_BLOCK_OUTPUT& block, int32_t y) { return block.ptrPixels + y * block.nLineBytes; }

void CopyChannel0(const KAVRO_BLOCK_OUTPUT& block) {
  for (int32_t y = 0; y < block.nHeight; ++y) std::memcpy(PixelRow(block, y), ChannelRows(block, y).c0, block.nWidth);
}

void Store555(const KAVRO_BLOCK_OUTPUT& block) {
  for (int32_t y = 0; y < block.nHeight; ++y) {
    const Channels c = ChannelRows(block, y);
    uint8_t* p = PixelRow(block, y);
    for (int32_t x = 0; x < block.nWidth; ++x, p += 2) {
      const uint32_t word = (c.c0[x] & 0x1Fu) | (c.c1[x] & 0x1Fu) << 5 | (c.c2[x] & 0x1Fu) << 10;
      p[0] = static_cast<uint8_t>(word);
      p[1] = static_cast<uint8_t>(word >> 8);
    }
  }
}

// Stores or adds (modulo 256) the first `count` channels into pixels of
// `step` bytes; bytes beyond `count` keep their value.
template <int step, int count, bool add>
void WriteChannels(const KAVRO_BLOCK_OUTPUT& block) {
  if constexpr (step == 3 && count == 3 && !add) {
    const LosslessLoops& loops = SelectedLosslessLoops();
    for (int32_t y = 0; y < block.nHeight; ++y) {
      const Channels c = ChannelRows(block, y);
      loops.storeThreeChannels(PixelRow(block, y), c.c0, c.c1, c.c2, static_cast<size_t>(block.nWidth));
    }
    return;
  }
  for (int32_t y = 0; y < block.nHeight; ++y) {
    const Channels c = ChannelRows(block, y);
    const uint8_t* planes[4] = {c.c0, c.c1, c.c2, c.c3};
    uint8_t* p = PixelRow(block, y);
    for (int32_t x = 0; x < block.nWidth; ++x, p += step) {
      for (int k = 0; k < count; ++k) p[k] = static_cast<uint8_t>(add ? p[k] + planes[k][x] : planes[k][x]);
    }
  }
}

// ---- scan orders -----------------------------------------------------------------

enum : uint32_t { kScanOrders = 4 };

// Position in the planar block of coded sample k, for each scan order.
void BuildScanOrders(uint32_t* tables, uint32_t side, uint32_t area, uint32_t channels) {
  const uint32_t samples = area * channels;
  for (uint32_t k = 0; k < samples; ++k) {
    const uint32_t plane = k / area, j = k % area;
    tables[k] = k;
    tables[samples + k] = plane * area + (j % side) * side + j / side;
    const uint32_t channel = k % channels, i = k / channels;
    tables[2 * samples + k] = channel * area + i;
    tables[3 * samples + k] = channel * area + (i % side) * side + i / side;
  }
}

// Eight bytes at once in a 64-bit word (byte i of memory in bits 8i..):
// the byte-wise sum modulo 256, and the running sum along the bytes.
uint64_t AddEightBytes(uint64_t a, uint64_t b) {
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
  return ((a & kLow) + (b & kLow)) ^ ((a ^ b) & kHigh);
}

uint64_t RunningSumOfEightBytes(uint64_t x) {
  x = AddEightBytes(x, x << 8);
  x = AddEightBytes(x, x << 16);
  return AddEightBytes(x, x << 32);
}

uint64_t LoadEight(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

void StoreEight(uint8_t* p, uint64_t word) { std::memcpy(p, &word, 8); }

// Blocks of 8 x 8 (blocking degree 3, what the engine writes) undo their
// running sums a row of eight bytes at a time.
constexpr bool kEightAtOnce = std::endian::native == std::endian::little;

void PredictEight(uint8_t* block, uint32_t channels, uint8_t operation, uint8_t* left, uint8_t* upper) {
  for (uint32_t line = 0; line < channels * 8; ++line) {
    uint8_t* p = block + static_cast<size_t>(line) * 8;
    uint64_t row = LoadEight(p);
    if ((operation & 0x40) != 0) {
      row = AddEightBytes(RunningSumOfEightBytes(row), left[line] * 0x0101010101010101ull);
      StoreEight(p, row);
    }
    left[line] = static_cast<uint8_t>(row >> 56);
  }
  if ((operation & 0x80) == 0) return;
  for (uint32_t channel = 0; channel < channels; ++channel) {
    uint8_t* plane = block + channel * 64;
    uint64_t above = LoadEight(upper + channel * 8);
    for (uint32_t y = 0; y < 8; ++y) {
      above = AddEightBytes(LoadEight(plane + y * 8), above);
      StoreEight(plane + y * 8, above);
    }
    StoreEight(upper + channel * 8, above);
  }
}

}  // namespace

// Eight bytes at a time on little-endian processors; the others' blocks of
// 8 x 8 take the byte loops of every other size, which never call this.
const LosslessLoops kPortableLosslessLoops = {AddBytes, StoreThreeChannels, PredictEight};

const LosslessLoops& SelectedLosslessLoops() {
#if defined(__SSE2__)
  if (UseSSEVariant()) return sse2::kLosslessLoops;
#endif
  return kPortableLosslessLoops;
}

namespace {

bool ValidFrameHeader(uint32_t kind, uint32_t reserved, uint32_t flags, uint32_t depth) {
  if (reserved != 0 || flags > 1) return false;
  return (kind == 1 && depth == 0) || (kind == 8 && depth == 8) || (kind == 16 && depth == 8 && flags == 0);
}

// ---- gamma frames --------------------------------------------------------------
//
// A gamma frame is read by the decoder itself, straight from the context's
// source: the decode starts by emptying the context's input buffer, so the
// source stands at the frame's first byte, and the bytes are taken as the
// context would take them (each delivery padded with zero bytes to a whole
// number of 32-bit words, every byte from its top bit down). Up to 64 bits
// sit in a register and one refill serves several codes; codes of up to 12
// bits are looked up.

constexpr uint32_t kPeekBits = 12;

// The sample buffers have this many bytes past a block's samples: the gamma
// loop stores four or eight bytes at a time and need not stop at the last
// sample.
constexpr uint32_t kSpareSampleBytes = 8;

// The value and the length of the code at the top of 12 bits
// (value | length << 8), 0 when the code is longer: a 0 bit for 1, else a 1
// bit and pairs of a data bit and a continuation bit, n pairs giving 2^n plus
// their n data bits. The signed table has a sign bit before the code and
// holds the byte of the signed value (the magnitude negated modulo 256).
//
// Two tables serve the sample loop, which takes several codes a lookup:
// - signedRuns: the signed values whose codes lie wholly within the 12 bits,
//   up to four: the length of them all in bits 0-5 (where a shift takes its
//   count from), their bytes in bits 8-39 (unused ones 0), in the nibble at
//   bit 36 + 4 m the length of the first m codes (m from 1; past the count,
//   the length of them all), and the count in bits 60-63 (0 when the first
//   code is longer than the peek). A step that ends its run takes as many
//   of the values as the run has left and skips that many codes.
// - runBoundaries: a short zero run and the length of the value run after
//   it, both within the 12 bits: zeros | length of both << 4 | values << 8,
//   0 when the two codes do not fit or the zero run is longer than the
//   spare bytes that take its one store.
struct GammaLookup {
  uint16_t plain[1u << kPeekBits] = {};
  uint16_t signedBytes[1u << kPeekBits] = {};
  uint64_t signedRuns[1u << kPeekBits] = {};
  uint16_t runBoundaries[1u << kPeekBits] = {};
};

constexpr uint32_t kRunValuesPerLookup = 4;

constexpr GammaLookup MakeGammaLookup() {
  GammaLookup lookup;
  for (uint32_t index = 0; index < (1u << kPeekBits); ++index) {
    auto bit = [index](uint32_t at) { return (index >> (kPeekBits - 1 - at)) & 1u; };
    for (uint32_t withSign = 0; withSign < 2; ++withSign) {
      uint32_t at = withSign;
      uint32_t value = 0;
      if (bit(at++) == 0) {
        value = 1;
      } else {
        for (uint32_t step = 2, rest = 0; at + 2 <= kPeekBits; step <<= 1) {
          rest = rest << 1 | bit(at);
          const uint32_t more = bit(at + 1);
          at += 2;
          if (more == 0) {
            value = step + rest;
            break;
          }
        }
      }
      if (value == 0) continue;  // longer than the peek
      if (withSign == 0) {
        lookup.plain[index] = static_cast<uint16_t>(value | at << 8);
      } else {
        const uint32_t byte = (bit(0) != 0 ? 0u - value : value) & 0xFFu;
        lookup.signedBytes[index] = static_cast<uint16_t>(byte | at << 8);
      }
    }
  }
  // Codes after the first are looked up with zeros for the bits past the
  // twelve: only a code that ends within them is taken.
  constexpr uint32_t kMask = (1u << kPeekBits) - 1;
  for (uint32_t index = 0; index < (1u << kPeekBits); ++index) {
    uint64_t entry = 0;
    uint32_t used = 0, count = 0;
    for (; count < kRunValuesPerLookup; ++count) {
      const uint32_t code = lookup.signedBytes[(index << used) & kMask];
      if (code == 0 || used + (code >> 8) > kPeekBits) break;
      entry |= uint64_t{code & 0xFFu} << (8 + 8 * count);
      used += code >> 8;
      entry |= uint64_t{used} << (36 + 4 * (count + 1));
    }
    for (uint32_t m = count + 1; m <= kRunValuesPerLookup; ++m) entry |= uint64_t{used} << (36 + 4 * m);
    lookup.signedRuns[index] = entry | used | uint64_t{count} << 60;

    const uint32_t zeros = lookup.plain[index];
    if (zeros == 0 || (zeros & 0xFFu) > kSpareSampleBytes) continue;
    const uint32_t zerosLength = zeros >> 8;
    const uint32_t values = lookup.plain[(index << zerosLength) & kMask];
    if (values == 0 || zerosLength + (values >> 8) > kPeekBits) continue;
    lookup.runBoundaries[index] =
        static_cast<uint16_t>((zeros & 0xFFu) | (zerosLength + (values >> 8)) << 4 | (values & 0xFFu) << 8);
  }
  return lookup;
}

constexpr GammaLookup kGammaLookup = MakeGammaLookup();

// Written out byte by byte, which compilers turn into one load and a swap.
uint64_t LoadBigEndian64(const uint8_t* p) {
  return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 | uint64_t{p[3]} << 32 |
         uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 | uint64_t{p[6]} << 8 | uint64_t{p[7]};
}

class FrameBitReader {
 public:
  FrameBitReader(KAVRODecodeContext* source, uint8_t* buffer, uint32_t capacity)
      : m_source(source), m_buffer(buffer), m_capacity(capacity) {}

  // The register and the bytes ahead of it, for a loop that keeps them in
  // locals (its stores of bytes could otherwise reach these fields, and every
  // step would load them again).
  struct Cursor {
    uint64_t bits;  // the next bit at the top
    uint32_t count;
    const uint8_t* next;
    const uint8_t* end;
  };
  Cursor Held() const { return {m_bits, m_count, m_next, m_end}; }
  void Save(Cursor cursor) {
    m_bits = cursor.bits;
    m_count = cursor.count;
    m_next = cursor.next;
  }

  // At least 56 bits held (and at most 63) unless the input ends first.
  void Refill() {
    Cursor cursor = Held();
    Refill(cursor);
    Save(cursor);
  }
  void Refill(Cursor& cursor) {
    if (cursor.end - cursor.next >= 8) {
      // Bits below the held ones come from bytes still ahead: the next
      // refill loads them again at the same place.
      cursor.bits |= LoadBigEndian64(cursor.next) >> cursor.count;
      cursor.next += (63 - cursor.count) >> 3;
      cursor.count |= 56;
      return;
    }
    cursor = RefillByBytes(cursor);
  }

  // count (1 to 32) bits right-aligned; false at the end of input.
  bool Take(uint32_t count, uint32_t* value) {
    if (m_count < count) Refill();
    if (m_count < count) return false;
    *value = static_cast<uint32_t>(m_bits >> (64 - count));
    Skip(count);
    return true;
  }

  bool Gamma(uint32_t* value) { return ShortCode(kGammaLookup.plain, value) || LongGamma(value); }

  // A sign bit and a gamma-coded magnitude, as the byte of the signed value.
  bool SignedByte(uint8_t* out) {
    uint32_t byte;
    if (ShortCode(kGammaLookup.signedBytes, &byte)) {
      *out = static_cast<uint8_t>(byte);
      return true;
    }
    uint32_t sign, magnitude;
    if (!Take(1, &sign) || !LongGamma(&magnitude)) return false;
    *out = static_cast<uint8_t>(sign != 0 ? 0u - magnitude : magnitude);
    return true;
  }

 private:
  // A code that one of the 12-bit tables holds and the input has whole: its
  // entry's low byte; false for anything else.
  bool ShortCode(const uint16_t* table, uint32_t* low) {
    if (m_count < kPeekBits) Refill();
    const uint32_t entry = table[m_bits >> (64 - kPeekBits)];
    if (entry == 0 || (entry >> 8) > m_count) return false;
    Skip(entry >> 8);
    *low = entry & 0xFFu;
    return true;
  }

  void Skip(uint32_t count) {
    m_bits = count < 64 ? m_bits << count : 0;
    m_count -= count;
  }

  // Taken and given by value: a cursor in the caller's locals stays there.
  Cursor RefillByBytes(Cursor cursor) {
    Save(cursor);
    RefillByBytes();
    return Held();
  }
  // Stops short of 64 held bits: a register that is full would need a shift
  // by 64 in the next refill.
  void RefillByBytes() {
    while (m_count < 56) {
      if (m_next == m_end && !Deliver()) return;
      m_bits |= uint64_t{*m_next++} << (56 - m_count);
      m_count += 8;
    }
  }

  // The next delivery of the source, padded as the context pads it.
  bool Deliver() {
    uint32_t got = m_source->ReadNextData(m_buffer, m_capacity);
    if (got == 0) return false;
    got = std::min(got, m_capacity);
    const uint32_t padded = (got + 3) & ~3u;
    std::memset(m_buffer + got, 0, padded - got);
    m_next = m_buffer;
    m_end = m_buffer + padded;
    return true;
  }

  // A code past the lookup, bit by bit; false at the end of input or past
  // 31 doublings.
  bool LongGamma(uint32_t* value) {
    uint32_t bit;
    if (!Take(1, &bit)) return false;
    if (bit == 0) {
      *value = 1;
      return true;
    }
    uint64_t step = 2;
    for (uint32_t rest = 0;;) {
      uint32_t data, more;
      if (!Take(1, &data) || !Take(1, &more)) return false;
      rest = rest << 1 | data;
      if (more == 0) {
        *value = static_cast<uint32_t>(step + rest);
        return true;
      }
      step <<= 1;
      if (step > 0x80000000u) return false;
    }
  }

  KAVRODecodeContext* m_source;
  uint8_t* m_buffer;
  uint32_t m_capacity;
  const uint8_t* m_next = nullptr;
  const uint8_t* m_end = nullptr;
  uint64_t m_bits = 0;  // the next bit at the top
  uint32_t m_count = 0;
};

// ---- symbol sources ------------------------------------------------------------

// What the block loop reads: the frame header's fields, the zero bit, the
// operation codes and each block's samples.
class LosslessSymbols {
 public:
  virtual ~LosslessSymbols() = default;
  virtual uint32_t Bits(uint32_t count) = 0;  // 0 at the end of input
  virtual bool ZeroBit() = 0;                 // false for a 1 or the end
  virtual bool Operation(uint8_t* operation) = 0;
  // Prepares the sample decoder after the zero bit.
  virtual bool Start(bool upFront) = 0;
  // The flag bit that begins a block's own gamma block.
  virtual void BeginGammaBlock() = 0;
  virtual bool Samples(uint8_t* out, uint32_t count) = 0;
};

// Gamma frames through the decoder's own reader. The samples are runs,
// alternately of zeros and of signed values, each run's length a gamma code
// ahead of it; the flag bit of a gamma block says which kind comes first,
// and a run may go on into the next block's samples.
class GammaSymbols final : public LosslessSymbols {
 public:
  GammaSymbols(KAVRODecodeContext* context, uint8_t* buffer, uint32_t capacity) : m_in(context, buffer, capacity) {}

  uint32_t Bits(uint32_t count) override {
    uint32_t value;
    return m_in.Take(count, &value) ? value : 0;
  }
  bool ZeroBit() override {
    uint32_t bit;
    return m_in.Take(1, &bit) && bit == 0;
  }
  bool Operation(uint8_t* operation) override {
    *operation = static_cast<uint8_t>(Bits(4) + 0xC0);
    return true;
  }
  bool Start(bool upFront) override {
    if (upFront) BeginGammaBlock();
    return true;
  }
  void BeginGammaBlock() override {
    uint32_t flag = 0;
    m_in.Take(1, &flag);
    m_values = flag != 0;
    m_pending = 0;
  }
  bool Samples(uint8_t* out, uint32_t count) override {
    const GammaLookup& lookup = kGammaLookup;
    FrameBitReader::Cursor in = m_in.Held();
    uint32_t pending = m_pending;
    bool values = m_values;
    // The reader's own steps, for long codes and the end of input.
    auto through = [&](auto step) {
      m_in.Save(in);
      const bool taken = step();
      in = m_in.Held();
      return taken;
    };
    auto skip = [&](uint32_t length) {
      in.bits <<= length;
      in.count -= length;
    };
    auto peek = [&] { return static_cast<uint32_t>(in.bits >> (64 - kPeekBits)); };
    auto gamma = [&](uint32_t* value) {
      if (in.count < kPeekBits) m_in.Refill(in);
      const uint32_t entry = lookup.plain[peek()];
      const uint32_t length = entry >> 8;
      if (entry == 0 || length > in.count) return through([&] { return m_in.Gamma(value); });
      skip(length);
      *value = entry & 0xFFu;
      return true;
    };

    uint8_t* const end = out + count;
    for (;;) {
      // Each run's length, when the run before it ended within the request
      // (or on entry, with none pending).
      if (pending == 0 && !gamma(&pending)) return false;
      if (!values) {
        const uint32_t run = std::min<uint32_t>(pending, static_cast<uint32_t>(end - out));
        // Zero runs in noisy pictures are mostly a sample or two long; the
        // buffer's spare bytes take what a short run's store writes past it.
        if (run <= kSpareSampleBytes) {
          std::memset(out, 0, kSpareSampleBytes);
        } else {
          std::memset(out, 0, run);
        }
        out += run;
        pending -= run;
        if (out == end) break;
        values = true;
        continue;
      }
      // A run of values, as far as it goes within this request.
      uint32_t left = std::min<uint32_t>(pending, static_cast<uint32_t>(end - out));
      pending -= left;
      // Each step looks up before it refills, so that the load of the next
      // bytes is off the path from one code to the next: the twelve bits are
      // there, as a step takes at most twelve of the 56 or more that a refill
      // leaves, unless the input has ended, and then the refill adds none and
      // the held count decides.
      if (in.count < kPeekBits) m_in.Refill(in);
      while (left != 0) {
        const uint64_t entry = lookup.signedRuns[peek()];
        m_in.Refill(in);
        const auto taken = static_cast<uint32_t>(entry >> 60);
        // All four bytes are stored; those past the values taken are the
        // next step's to overwrite, or land in the buffer's spare bytes.
        const auto word = static_cast<uint32_t>(entry >> 8);
        if (taken == 0 || (entry & 63u) > in.count) {
          // A code longer than the lookup (or the input's last bits): the
          // reader's own steps, which may leave fewer than twelve bits.
          if (!through([&] { return m_in.SignedByte(out); })) return false;
          ++out;
          --left;
          if (in.count < kPeekBits) m_in.Refill(in);
          continue;
        }
        if (taken >= left) {
          // The run's last step: its values only (at most four).
          std::memcpy(out, &word, 4);
          out += left;
          skip(static_cast<uint32_t>(entry >> (36 + 4 * left)) & 15u);
          break;
        }
        // The shift takes its count from the low six bits.
        in.bits <<= entry & 63u;
        in.count -= static_cast<uint32_t>(entry & 63u);
        std::memcpy(out, &word, 4);
        out += taken;
        left -= taken;
      }
      if (out == end) break;
      // The run is over: a zero run follows, and most often a short one
      // within the request, then the next run of values.
      if (in.count < kPeekBits) m_in.Refill(in);
      const uint32_t boundary = lookup.runBoundaries[peek()];
      const uint32_t zeros = boundary & 15u, length = (boundary >> 4) & 15u;
      if (boundary != 0 && length <= in.count && zeros < static_cast<uint32_t>(end - out)) {
        std::memset(out, 0, kSpareSampleBytes);
        out += zeros;
        pending = boundary >> 8;
        skip(length);
        continue;
      }
      values = false;
    }
    // A run that ended with the block: the next call reads the next one.
    if (pending == 0) values = !values;
    m_in.Save(in);
    m_pending = pending;
    m_values = values;
    return true;
  }

 private:
  FrameBitReader m_in;
  bool m_values = false;
  uint32_t m_pending = 0;
};

// Huffman and arithmetic frames through the context's decoders; the
// operation codes through the decoder's own tree or model.
class ContextSymbols final : public LosslessSymbols {
 public:
  ContextSymbols(KAVRODecodeContext* context, int32_t codeType, KAVROHuffmanTree* tree, KAVROFrequencyModel* model)
      : m_context(context), m_codeType(codeType), m_tree(tree), m_model(model) {}

  uint32_t Bits(uint32_t count) override { return kavroReadBits(m_context, count); }
  bool ZeroBit() override { return kavroReadBit(m_context) == 0; }
  bool Operation(uint8_t* operation) override {
    if (m_codeType == KAVRO_CODE_ARITHMETIC) {
      const int32_t symbol = kavroDecodeArithmeticSymbol(m_context, m_model);
      if (symbol < 0 || symbol > 255) return false;
      *operation = static_cast<uint8_t>(symbol);
      return true;
    }
    const uint32_t symbol = kavroDecodeHuffmanSymbol(m_context, m_tree);
    if (symbol > 255) return false;
    *operation = static_cast<uint8_t>(symbol);
    return true;
  }
  bool Start(bool) override {
    if (m_codeType == KAVRO_CODE_HUFFMAN) return m_context->PrepareHuffmanCode(1) == 0;
    return m_context->PrepareArithmeticCode() == 0;
  }
  void BeginGammaBlock() override {}
  bool Samples(uint8_t* out, uint32_t count) override { return m_context->DecodeSymbols(out, count) == count; }

 private:
  KAVRODecodeContext* m_context;
  int32_t m_codeType;
  KAVROHuffmanTree* m_tree;
  KAVROFrequencyModel* m_model;
};

}  // namespace
}  // namespace codec

bool KAVRODecoder::InitializeLossless() {
  const uint32_t degree = m_header.nBlockingDegree;
  if (degree < 1 || degree > KAVRO_MAX_BLOCKING_DEGREE) return false;
  // The adaptive models of the operation codes come with the later version
  // only; an earlier header naming them has nothing to decode them with.
  if (m_header.nVersion == PXF_VERSION_1) {
    if (m_header.nCodeType != KAVRO_CODE_GAMMA) return false;
    m_modelMode = 0;
  } else if (m_header.nVersion == PXF_VERSION_ADAPTIVE) {
    m_modelMode = 2;
  } else {
    return false;
  }
  m_blockSide = 1u << degree;
  m_blockArea = m_blockSide * m_blockSide;
  m_samplesPerBlock = m_blockArea * m_channels;
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  m_blockColumns = static_cast<int32_t>((static_cast<uint32_t>(m_header.nWidth) + m_blockSide - 1) >> degree);
  m_blockRows = static_cast<int32_t>((static_cast<uint32_t>(height) + m_blockSide - 1) >> degree);

  const size_t edge = static_cast<size_t>(m_channels) * m_blockSide;
  m_leftEdge = AllocateArray<uint8_t>(edge);
  m_upperEdge = AllocateArray<uint8_t>(edge * static_cast<size_t>(m_blockColumns));
  m_blockSamples = AllocateArray<uint8_t>(m_samplesPerBlock + codec::kSpareSampleBytes);
  m_codedSamples = AllocateArray<uint8_t>(m_samplesPerBlock + codec::kSpareSampleBytes);
  m_scanOrders = AllocateArray<uint32_t>(static_cast<size_t>(codec::kScanOrders) * m_samplesPerBlock);
  if (!m_leftEdge || !m_upperEdge || !m_blockSamples || !m_codedSamples || !m_scanOrders) return false;
  codec::BuildScanOrders(m_scanOrders.get(), m_blockSide, m_blockArea, m_channels);
  if (m_header.nCodeType == KAVRO_CODE_GAMMA) {
    m_frameBytes = AllocateArray<uint8_t>(kLosslessChunkBytes);
    if (!m_frameBytes) return false;
  }
  if (m_modelMode == 2) {
    if (m_header.nCodeType == KAVRO_CODE_HUFFMAN) {
      m_tree = AllocateArray<KAVROHuffmanTree>(1);
      if (!m_tree) return false;
    } else if (m_header.nCodeType == KAVRO_CODE_ARITHMETIC) {
      m_model = AllocateArray<KAVROFrequencyModel>(1);
      if (!m_model) return false;
    }
  }
  return true;
}

KAVROLosslessOutputProcedure KAVRODecoder::GetLosslessOutputProcedure(uint32_t format, int32_t bitsPerPixel,
                                                                      uint32_t flags) {
  const bool add = (flags & KAVRO_DECODE_DIFFERENCE) != 0;
  // Every procedure but the 8-bit one reads three colour channels.
  if (bitsPerPixel != 8 && m_channels < 3) return nullptr;
  switch (bitsPerPixel) {
    case 8:
      return codec::CopyChannel0;
    case 16:
      return codec::Store555;
    case 24:
      return add ? codec::WriteChannels<3, 3, true> : codec::WriteChannels<3, 3, false>;
    case 32:
      if (format == (KRW_IMAGE_RGB | KRW_IMAGE_ALPHA) && m_channels == 4)
        return add ? codec::WriteChannels<4, 4, true> : codec::WriteChannels<4, 4, false>;
      return add ? codec::WriteChannels<4, 3, true> : codec::WriteChannels<4, 3, false>;
    default:
      return nullptr;
  }
}

void KAVRODecoder::RestoreBlock(uint8_t operation, int32_t blockColumn) {
  const codec::LosslessLoops& loops = codec::SelectedLosslessLoops();
  const uint32_t side = m_blockSide, area = m_blockArea, samples = m_samplesPerBlock;
  uint8_t* block = m_blockSamples.get();
  const uint8_t* coded = m_codedSamples.get();
  const uint32_t order = (operation >> 4) & 3;
  if (order != 0) {  // planar by rows: decoded in place
    const uint32_t* scan = m_scanOrders.get() + static_cast<size_t>(order) * samples;
    for (uint32_t k = 0; k < samples; ++k) block[scan[k]] = coded[k];
  }

  if (m_channels >= 3) {
    const uint32_t base = (operation >> 2) & 3;
    if (base != 0) {
      static constexpr uint32_t kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
      const uint32_t from = base - 1;
      if ((operation & 1) != 0) loops.addBytes(block + kOthers[from][0] * area, block + from * area, area);
      if ((operation & 2) != 0) loops.addBytes(block + kOthers[from][1] * area, block + from * area, area);
    }
  }

  uint8_t* left = m_leftEdge.get();
  const uint32_t lines = m_channels * side;
  if (codec::kEightAtOnce && side == 8) {
    loops.predictEight(block, m_channels, operation, left,
                       m_upperEdge.get() + static_cast<size_t>(blockColumn) * m_channels * 8);
    return;
  }
  for (uint32_t line = 0; line < lines; ++line) {
    uint8_t* p = block + static_cast<size_t>(line) * side;
    if ((operation & 0x40) != 0) {
      uint8_t sum = left[line];
      for (uint32_t x = 0; x < side; ++x) p[x] = sum = static_cast<uint8_t>(sum + p[x]);
    }
    left[line] = p[side - 1];
  }

  if ((operation & 0x80) != 0) {
    uint8_t* upper = m_upperEdge.get() + static_cast<size_t>(blockColumn) * m_channels * side;
    for (uint32_t channel = 0; channel < m_channels; ++channel) {
      uint8_t* plane = block + channel * area;
      uint8_t* edge = upper + channel * side;
      loops.addBytes(plane, edge, side);
      for (uint32_t y = 1; y < side; ++y) loops.addBytes(plane + y * side, plane + (y - 1) * side, side);
      std::memcpy(edge, plane + (side - 1) * side, side);
    }
  }
}

int32_t KAVRODecoder::DecodeLossless(const KRW_IMAGE_VIEW& image, KAVRODecodeContext* context, uint32_t flags) {
  context->FlushBuffer();
  m_hasSecondOutput = false;

  const int32_t codeType = m_header.nCodeType;
  const bool gamma = codeType == KAVRO_CODE_GAMMA;
  codec::GammaSymbols gammaSymbols(context, m_frameBytes.get(), kLosslessChunkBytes);
  codec::ContextSymbols contextSymbols(context, codeType, m_tree.get(), m_model.get());
  codec::LosslessSymbols& symbols = gamma ? static_cast<codec::LosslessSymbols&>(gammaSymbols) : contextSymbols;

  const uint32_t kind = symbols.Bits(8), reserved = symbols.Bits(8);
  const uint32_t frameFlags = symbols.Bits(8), depth = symbols.Bits(8);
  if (!codec::ValidFrameHeader(kind, reserved, frameFlags, depth)) return 1;

  const bool thumbnail = (flags & KAVRO_DECODE_THUMBNAIL) != 0;
  const bool difference = (flags & KAVRO_DECODE_DIFFERENCE) != 0;
  const int32_t height = m_header.nHeight < 0 ? -m_header.nHeight : m_header.nHeight;
  const int32_t expectedWidth = thumbnail ? m_blockColumns : m_header.nWidth;
  const int32_t expectedHeight = thumbnail ? m_blockRows : height;
  if (!FitsImage(image, expectedWidth, expectedHeight)) return 1;

  if (difference && m_hasEarlier) {
    m_hasEarlier = false;
    // Depths without an adding procedure take the residual as pixels.
    if (image.nBitsPerPixel == 24 || image.nBitsPerPixel == 32) {
      if (!FitsImage(m_earlier, image.nWidth, image.nHeight)) return 1;
      if (kavroCopyFrameImage(&image, &m_earlier) != 0) return 1;
    }
  }

  const int32_t bytesPerPixel = image.nBitsPerPixel / 8;
  const KAVROLosslessOutputProcedure output =
      GetLosslessOutputProcedure(m_header.nFormat, image.nBitsPerPixel, flags);
  if (output == nullptr) return 1;

  if (codeType == KAVRO_CODE_HUFFMAN) kavroInitializeHuffmanTree(m_tree.get());
  if (codeType == KAVRO_CODE_ARITHMETIC) kavroInitFrequencyModel(m_model.get());

  const size_t blockCount = static_cast<size_t>(m_blockColumns) * static_cast<size_t>(m_blockRows);
  const bool upFront = (frameFlags & 1) != 0;
  if (upFront && m_channels >= 3) {
    // Up-front codes are Huffman symbols for every code but gamma; an
    // arithmetic header has no tree to read them with.
    if (codeType == KAVRO_CODE_ARITHMETIC) return 1;
    // The tree adapts by the per-context rule, as it does for codes read
    // block by block (the context's own trees are prepared again below).
    if (codeType == KAVRO_CODE_HUFFMAN && context->PrepareHuffmanCode(1) != 0) return 1;
    if (!m_operations) {
      m_operations = AllocateArray<uint8_t>(blockCount);
      if (!m_operations) return 1;
    }
    for (size_t i = 0; i < blockCount; ++i) {
      if (!symbols.Operation(&m_operations[i])) return 1;
    }
  }
  if (!symbols.ZeroBit()) return 1;

  // With gamma codes each block's samples are a gamma block of their own,
  // begun by its flag bit right before them; with up-front codes the samples
  // of all blocks follow the zero bit as one gamma block.
  if (!symbols.Start(upFront)) return 1;

  const bool grey = (m_header.nFormat & KRW_IMAGE_KIND_MASK) == KRW_IMAGE_GREY;
  const KAVRO_DECODE_POSITION position{m_blockColumns, m_blockRows};
  std::memset(m_upperEdge.get(), 0, static_cast<size_t>(m_channels) * m_blockSide * m_blockColumns);
  size_t blockIndex = 0;
  for (int32_t blockRow = 0; blockRow < m_blockRows; ++blockRow) {
    std::memset(m_leftEdge.get(), 0, static_cast<size_t>(m_channels) * m_blockSide);
    for (int32_t blockColumn = 0; blockColumn < m_blockColumns; ++blockColumn, ++blockIndex) {
      uint8_t operation;
      if (m_channels < 3) {
        operation = grey ? 0xC0 : 0;
      } else if (upFront) {
        operation = m_operations[blockIndex];
      } else if (!symbols.Operation(&operation)) {
        return 1;
      }
      if (gamma && !upFront) symbols.BeginGammaBlock();
      // Samples in planar row order need no reordering: they go straight
      // into the block.
      const bool planar = ((operation >> 4) & 3) == 0;
      if (!symbols.Samples(planar ? m_blockSamples.get() : m_codedSamples.get(), m_samplesPerBlock)) return 1;
      RestoreBlock(operation, blockColumn);

      KAVRO_BLOCK_OUTPUT block;
      block.ptrSamples = m_blockSamples.get();
      block.nSide = m_blockSide;
      block.nArea = m_blockArea;
      block.nLineBytes = image.nLineBytes;
      if (thumbnail) {
        block.ptrPixels = image.ptrPixels + static_cast<ptrdiff_t>(blockRow) * image.nLineBytes +
                          static_cast<ptrdiff_t>(blockColumn) * bytesPerPixel;
        block.nWidth = block.nHeight = 1;
      } else {
        const int32_t x = blockColumn * static_cast<int32_t>(m_blockSide);
        const int32_t y = blockRow * static_cast<int32_t>(m_blockSide);
        block.ptrPixels = image.ptrPixels + static_cast<ptrdiff_t>(y) * image.nLineBytes +
                          static_cast<ptrdiff_t>(x) * bytesPerPixel;
        block.nWidth = std::min(static_cast<int32_t>(m_blockSide), image.nWidth - x);
        block.nHeight = std::min(static_cast<int32_t>(m_blockSide), image.nHeight - y);
      }
      output(block);
      if (const int32_t progress = OnDecodingProgress(blockRow, blockColumn, position); progress != 0)
        return progress;
    }
  }
  return 0;
}
