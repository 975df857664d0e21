#pragma once
// PXFBshfBuffer: the archive entry cipher. Every 32-byte block is a bit
// permutation of the plain block; the permutation is drawn from the key and
// the key's start moves one byte per block, so equal plain blocks differ.
// The cipher only permutes bits and adds no check value.
//
// Bits of a block are numbered 0 to 255 from the top bit of byte 0: bit i is
// bit (7 - i mod 8) of byte i / 8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/object.h"

namespace base {

// The two values the key derivation takes from the system: the byte appended
// to a short pass phrase, and the one-character pass phrase that stands for a
// null or empty one. Both sides must use the same values; archives written
// with other values cannot be read. Set once at start-up, before other
// threads run.
struct BshfCipherConstants {
  uint8_t extension_byte;
  char default_pass_phrase;
};

inline constexpr BshfCipherConstants kDefaultBshfCipherConstants{0xA5, '*'};

BshfCipherConstants GetBshfCipherConstants();
void SetBshfCipherConstants(BshfCipherConstants constants);

// The key for a pass phrase: the phrase itself when it has 32 bytes or more,
// else extended to exactly 32 bytes.
std::string DeriveBshfKey(const char* pass_phrase);

}  // namespace base

class PXFBshfBuffer : public TNLObject {
  TNL_DECLARE_CLASS("PXFBshfBuffer", TNLObject)

 public:
  static constexpr uint32_t kBlockSize = 32;

  // Derives the key from the pass phrase (null or empty: the default) and
  // starts again at key position 0.
  void SetPassPhrase(const char* pass_phrase);

  // Input block to output block, and the inverse; each advances the key
  // position by one.
  void EncodeBlock();
  void DecodeBlock();

  uint8_t* GetInputBlock() { return m_input; }
  const uint8_t* GetOutputBlock() const { return m_output; }
  std::string_view GetKey() const { return m_key; }

 private:
  // The block's 256 bit positions, in step order; advances the key position.
  const uint8_t* ChooseBitPositions();
  void ComputeBitPositions(uint32_t start, uint8_t positions[256]);

  // The positions depend only on the block's start in the key, so they are
  // kept per start for keys up to this length (256 KiB of positions).
  static constexpr uint32_t kCachedKeyLength = 1024;

  // FIXME: an EString once strings land.
  std::string m_key;
  std::vector<uint8_t> m_position_cache;  // 256 per start, when cached
  std::vector<bool> m_position_cached;
  uint8_t m_positions[256] = {};
  uint32_t m_key_position = 0;
  uint8_t m_output[kBlockSize] = {};
  uint8_t m_input[kBlockSize] = {};
  uint8_t m_mask[kBlockSize] = {};
};
