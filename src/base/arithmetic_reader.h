#pragma once
// The arithmetic decoder's inner step for the decode context's procedures.
// A reader takes the context's code register, range and bit reader into
// locals for the length of one DecodeSymbols call, so that the loop keeps
// them in registers, and gives them back when it goes out of scope. A range
// of 0, which no valid step leaves, marks the decoding failed, so that the
// loops carry no separate flag.
//
// Bits come from a 64-bit reservoir filled word by word from the input
// buffer. The source is asked for more input at the same moment the
// context's own bit reader would ask (the buffer spent and the bits held
// too few), and a word taken ahead is handed back at the end, so that the
// context's other readers see exactly the position they would have seen.

#include <cstdint>

#include "base/arithmetic_model.h"
#include "base/decode_context.h"

namespace base {

class ArithmeticReader {
 public:
  explicit ArithmeticReader(KAVRODecodeContext& context)
      : m_context(context),
        m_count(context.m_bit_count),
        m_read(context.m_read),
        m_left(context.m_bytes_left),
        m_code(context.m_code),
        m_range(context.m_arithmetic_failed ? 0 : context.m_range) {
    m_bits = m_count == 0 ? 0 : (uint64_t{context.m_bit_buffer} << 32) & (~uint64_t{0} << (64 - m_count));
  }
  ArithmeticReader(const ArithmeticReader&) = delete;
  ArithmeticReader& operator=(const ArithmeticReader&) = delete;
  ~ArithmeticReader() { Store(); }

  // Ends decoding as invalid data; every later step fails. Returns false.
  bool Fail() {
    m_range = 0;
    return false;
  }

  // One step with the model: the entry's symbol (-1 the escape) in *symbol,
  // the model updated. False for invalid data or the end of input.
  // Inlined at every call, so that the registers stay registers.
  [[gnu::always_inline]] inline bool Decode(KAVROFrequencyModel* model, int32_t* symbol) {
    uint32_t code = m_code;
    const uint32_t range = m_range;
    const uint32_t total = model->total;
    // Valid streams keep C below R; anything else is invented data. A failed
    // reader's range of 0 ends here as well.
    if (code >= range) return Fail();
    // With C < R <= 0xFFFF and T < 0x2000 + 257 every product fits 32 bits.
    // The target C x T / R falls in the first entry when C x T < f x R,
    // which spares the division for the commonest case; there the code's
    // low end, (R x 0 + T - 1) / T, is 0 and nothing is taken off the code.
    uint32_t frequency = model->frequencies[0];
    uint32_t index = 0;
    if (code * total >= frequency * range) {
      uint32_t cumulative;
      if (!FindModelTarget(model, code * total / range, &index, &cumulative)) return Fail();
      frequency = model->frequencies[index];
      code -= DivideByModelTotal(range * cumulative + total - 1, model);
    }
    const uint32_t next_range = DivideByModelTotal(range * frequency, model);
    if (next_range == 0) return Fail();
    const uint32_t shift = static_cast<uint32_t>(__builtin_clz(next_range)) - 16;
    if (shift != 0) {
      if (m_count < shift && !Fill(shift)) {
        m_context.m_padding += 32;
        return Fail();
      }
      code = (code << shift) | static_cast<uint32_t>(m_bits >> (64 - shift));
      m_bits <<= shift;
      m_count -= shift;
    }
    m_code = code;
    m_range = next_range << shift;
    *symbol = model->symbols[index];
    kavroIncreaseSymbolFrequency(model, index);
    return true;
  }

  // A symbol that must not be the escape (lengths, distances, high and low
  // bytes): no encoder writes one there.
  [[gnu::always_inline]] inline bool DecodeValue(KAVROFrequencyModel* model, uint32_t* value) {
    int32_t symbol;
    if (!Decode(model, &symbol)) return false;
    if (symbol == KAVRO_ESCAPE_SYMBOL) return Fail();
    *value = static_cast<uint32_t>(symbol);
    return true;
  }

 private:
  // Tops the reservoir up to at least need bits; false at the end of input,
  // with the input then spent as the context's reader leaves it.
  bool Fill(uint32_t need) {
    while (m_count <= 32 && m_left >= 4) {
      uint32_t word = uint32_t{m_read[0]} << 24 | uint32_t{m_read[1]} << 16 | uint32_t{m_read[2]} << 8 | m_read[3];
      m_bits |= uint64_t{word} << (32 - m_count);
      m_count += 32;
      m_read += 4;
      m_left -= 4;
    }
    if (m_count >= need) return true;
    return FillSlowly(need);
  }

  // The buffer's last bytes, or the next buffer from the source.
  bool FillSlowly(uint32_t need) {
    while (m_count < need) {
      if (m_left == 0) {
        m_context.m_read = m_read;
        m_context.m_bytes_left = 0;
        bool more = m_context.RefillBuffer();
        m_read = m_context.m_read;
        m_left = m_context.m_bytes_left;
        if (!more) {
          m_bits = 0;
          m_count = 0;
          return false;
        }
      }
      // A word cut short (the cipher takes bytes, not words) is padded.
      uint32_t take = m_left < 4 ? m_left : 4;
      uint32_t word = 0;
      for (uint32_t k = 0; k < 4; ++k) word = (word << 8) | (k < take ? m_read[k] : 0u);
      m_read += take;
      m_left -= take;
      m_bits |= uint64_t{word} << (32 - m_count);
      m_count += 32;
    }
    return true;
  }

  void Store() {
    // A whole word taken ahead goes back to the buffer it came from (a step
    // always takes bits after a fill, so 32 bits or more include one).
    if (m_count >= 32) {
      m_read -= 4;
      m_left += 4;
      m_count -= 32;
    }
    m_context.m_bit_count = m_count;
    m_context.m_bit_buffer = m_count == 0 ? 0 : static_cast<uint32_t>(m_bits >> 32) & (~0u << (32 - m_count));
    m_context.m_read = m_read;
    m_context.m_bytes_left = m_left;
    m_context.m_code = m_code;
    m_context.m_range = m_range;
    m_context.m_arithmetic_failed = m_range == 0;
  }

  KAVRODecodeContext& m_context;
  uint64_t m_bits;  // left-aligned
  uint32_t m_count;
  const uint8_t* m_read;
  uint32_t m_left;
  uint32_t m_code;
  uint32_t m_range;
};

}  // namespace base
