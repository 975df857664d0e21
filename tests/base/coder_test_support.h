#pragma once
// Shared pieces of the coder tests: an encoder that keeps its output in
// memory, a decoder over a byte vector delivered in random word-sized pieces,
// and the table of inputs every procedure must survive.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/decode_context.h"
#include "base/encode_context.h"

namespace coder_test {

using Bytes = std::vector<uint8_t>;

// Keeps everything written; refuses bytes past refuse_after when set.
class MemoryEncoder : public KAVROEncodeContext {
 public:
  explicit MemoryEncoder(uint32_t buffer_size = 0x4000) : KAVROEncodeContext(buffer_size) {}
  uint32_t WriteNextData(const void* buffer, uint32_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t take = count;
    if (refuse_after >= 0) {
      size_t room = output.size() < static_cast<size_t>(refuse_after) ? refuse_after - output.size() : 0;
      if (take > room) take = static_cast<uint32_t>(room);
    }
    output.insert(output.end(), bytes, bytes + take);
    ++calls;
    return take;
  }
  Bytes output;
  int64_t refuse_after = -1;
  int calls = 0;
};

// Delivers the bytes in pieces of random multiples of 4 (the reader pads a
// short piece with zeros, so only the last one may be short).
class MemoryDecoder : public KAVRODecodeContext {
 public:
  MemoryDecoder(Bytes bytes, uint32_t seed, uint32_t buffer_size = 0x1000)
      : KAVRODecodeContext(buffer_size), m_bytes(std::move(bytes)), m_random(seed) {}
  uint32_t ReadNextData(void* buffer, uint32_t size) override {
    size_t left = m_bytes.size() - m_position;
    uint32_t words = std::uniform_int_distribution<uint32_t>(1, size / 4)(m_random);
    size_t take = std::min<size_t>(left, size_t{words} * 4);
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position), take, static_cast<uint8_t*>(buffer));
    m_position += take;
    return static_cast<uint32_t>(take);
  }

 private:
  Bytes m_bytes;
  size_t m_position = 0;
  std::mt19937 m_random;
};

struct NamedInput {
  std::string name;
  Bytes bytes;
};

inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

inline Bytes TextBytes(size_t size) {
  static const char* const words[] = {"the ",   "script ", "window ", "sprite ", "message ", "を",    "表示",
                                      "します", "\n",      "if ",     "(x) ",    "{ ",       "} ",    "return ",
                                      "0x1F; ", "name=",   "\"",      "archive", ", ",       "entry "};
  std::mt19937 random(7);
  std::string text;
  while (text.size() < size) text += words[random() % (sizeof(words) / sizeof(words[0]))];
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Runs of every length class, zeros among them, with short noisy gaps.
inline Bytes RunBytes(size_t size) {
  std::mt19937 random(11);
  Bytes bytes;
  while (bytes.size() < size) {
    uint32_t length = random() % 4 == 0 ? 1 + random() % 2000 : 1 + random() % 40;
    uint8_t value = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random());
    bytes.insert(bytes.end(), length, value);
    for (uint32_t k = random() % 5; k > 0; --k) bytes.push_back(static_cast<uint8_t>(random()));
  }
  bytes.resize(size);
  return bytes;
}

// The table of inputs every procedure must return unchanged.
inline std::vector<NamedInput> RoundTripInputs() {
  Bytes all_values(256);
  for (int k = 0; k < 256; ++k) all_values[k] = static_cast<uint8_t>(k);
  return {
      {"empty", {}},
      {"one_byte", {0x5A}},
      {"one_zero", {0}},
      {"all_256_values", all_values},
      {"long_zero_run", Bytes(100000, 0)},
      {"long_value_run", Bytes(70000, 0xC3)},
      {"runs", RunBytes(300000)},
      {"random_1MiB", RandomBytes(1 << 20, 1)},
      {"text", TextBytes(400000)},
  };
}

// Splits size into random chunk lengths (0 included now and then).
inline std::vector<uint32_t> RandomChunks(size_t size, uint32_t seed, uint32_t largest = 70000) {
  std::mt19937 random(seed);
  std::vector<uint32_t> chunks;
  size_t done = 0;
  while (done < size) {
    uint32_t kind = random() % 8;
    uint32_t length = kind == 0 ? 0 : kind < 4 ? 1 + random() % 16 : 1 + random() % largest;
    length = static_cast<uint32_t>(std::min<size_t>(length, size - done));
    chunks.push_back(length);
    done += length;
  }
  return chunks;
}

// Feeds the input to a prepared encoder in the given pieces and finishes,
// running before_finish (when given) just before.
inline Bytes EncodeInPieces(MemoryEncoder& encoder, const Bytes& input, const std::vector<uint32_t>& pieces,
                            const std::function<void()>& before_finish = {}) {
  size_t offset = 0;
  for (uint32_t length : pieces) {
    EXPECT_EQ(encoder.EncodeSymbols(input.data() + offset, length), length);
    offset += length;
  }
  if (before_finish) before_finish();
  EXPECT_EQ(encoder.Finish(), 0);
  return encoder.output;
}

inline std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (k != 0) text += ' ';
    text += digits[bytes[k] >> 4];
    text += digits[bytes[k] & 15];
  }
  return text;
}

}  // namespace coder_test
