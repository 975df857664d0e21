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

// A block permutation as gathers: output bit 8 x o + j (bit 7 - j of output
// byte o) is the bit masked by bit_of[j][o] in input byte byte_of[j][o].
// Grouped by j, so that sixteen output bytes take their bit j in one vector
// step.
struct BshfBlockPlan {
  uint8_t byte_of[8][32];
  uint8_t bit_of[8][32];
};

// The plan whose output bit i is input bit sources[i].
void MakeBshfBlockPlan(const uint8_t sources[256], BshfBlockPlan* plan);

// Applies a plan to a 32-byte block; the versions give the same bytes.
void PermuteBshfBlockPortable(const BshfBlockPlan& plan, const uint8_t* input, uint8_t* output);
#if defined(__x86_64__) || defined(__i386__)
namespace ssse3 {
// Only where BshfBlocksUseSSSE3().
void PermuteBshfBlock(const BshfBlockPlan& plan, const uint8_t* input, uint8_t* output);
}  // namespace ssse3
#endif
// The processor has byte shuffles (asked once) and AllowBshfSSSE3 has not
// turned them off.
bool BshfBlocksUseSSSE3();
void AllowBshfSSSE3(bool allowed);
void PermuteBshfBlock(const BshfBlockPlan& plan, const uint8_t* input, uint8_t* output);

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
  // DecodeBlock from and to the caller's 32 bytes.
  void DecodeBlock(const uint8_t* input, uint8_t* output);

  uint8_t* GetInputBlock() { return m_input; }
  const uint8_t* GetOutputBlock() const { return m_output; }
  std::string_view GetKey() const { return m_key; }

 private:
  enum class Direction : uint8_t { Encode, Decode };
  // The plan of the block at the key position; advances the key position.
  const base::BshfBlockPlan& ChoosePlan(Direction direction);
  void ComputeBitPositions(uint32_t start, uint8_t positions[256]);
  void ComputePlan(uint32_t start, Direction direction, base::BshfBlockPlan* plan);

  // The plans depend only on the block's start in the key and the direction,
  // so they are kept per start for keys up to this length (512 KiB of plans
  // a direction), and kept while the key stays the same: archives set the
  // same pass phrase again for every entry.
  static constexpr uint32_t kCachedKeyLength = 1024;

  struct PlanCache {
    std::vector<base::BshfBlockPlan> plans;  // one per start, when cached
    std::vector<uint8_t> ready;
  };

  // FIXME: an EString once strings land.
  std::string m_key;
  PlanCache m_caches[2];            // by direction
  base::BshfBlockPlan m_plan = {};  // for a key too long to cache
  uint8_t m_positions[256] = {};
  uint32_t m_key_position = 0;
  uint8_t m_output[kBlockSize] = {};
  uint8_t m_input[kBlockSize] = {};
  uint8_t m_mask[kBlockSize] = {};
};
