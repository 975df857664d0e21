/*
 * Enciphers 256-bit blocks by moving their bits to places that depend on a key; no bit changes its
 * value. A pass phrase is stretched to a key, a walk over the key yields a permutation of the 256
 * positions, and the permutation becomes a plan that a portable or an SSSE3 routine applies. The
 * walk starts one key byte further on for each block, so both sides must set the same pass phrase
 * and take the blocks in the same order. The context procedures gather bytes into whole blocks
 * around this.
 */
#include "base/bshf_crypt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "base/decode_context.h"
#include "base/encode_context.h"

namespace base {
namespace {

std::atomic<uint8_t> g_extension_byte{kDefaultBshfCipherConstants.extension_byte};
std::atomic<char> g_default_pass_phrase{kDefaultBshfCipherConstants.default_pass_phrase};
std::atomic<bool> g_ssse3_allowed{true};

}  // namespace

BshfCipherConstants GetBshfCipherConstants() {
  return {g_extension_byte.load(std::memory_order_relaxed), g_default_pass_phrase.load(std::memory_order_relaxed)};
}

void SetBshfCipherConstants(BshfCipherConstants constants) {
  // The constants are read when a key is derived, so a cipher keeps its present key until its pass
  // phrase is set again. They are two separate atomics, not exchanged as a pair.
  g_extension_byte.store(constants.extension_byte, std::memory_order_relaxed);
  g_default_pass_phrase.store(constants.default_pass_phrase, std::memory_order_relaxed);
}

// A phrase of at least a block's length is the key as it stands. A shorter one gets the extension
// byte and then grows by sums modulo 256 of the byte before and the start of the key read
// cyclically. With bytes 0x41, 0x42 and an extension byte of 1, the next are 0x01 + 0x41 = 0x42
// and 0x42 + 0x42 = 0x84.
std::string DeriveBshfKey(const char* pass_phrase) {
  BshfCipherConstants constants = GetBshfCipherConstants();
  std::string key = pass_phrase != nullptr && *pass_phrase != '\0' ? std::string(pass_phrase)
                                                                   : std::string(1, constants.default_pass_phrase);
  if (key.size() >= PXFBshfBuffer::kBlockSize) return key;
  key.push_back(static_cast<char>(constants.extension_byte));
  size_t reached = key.size();
  while (key.size() < PXFBshfBuffer::kBlockSize) {
    size_t i = key.size();
    key.push_back(static_cast<char>(static_cast<uint8_t>(key[i - 1]) + static_cast<uint8_t>(key[i % reached])));
  }
  return key;
}

// sources[bit] names the input bit that output bit takes, bit 0 being the top bit of byte 0. If
// sources[10] is 37, output byte 1 gets its bit 2 from byte 4 under the mask 0x80 >> 5 = 0x04.
// Each row holds one bit place for all the bytes of the block.
void MakeBshfBlockPlan(const uint8_t sources[256], BshfBlockPlan* plan) {
  for (uint32_t bit = 0; bit < 256; ++bit) {
    const uint32_t source = sources[bit];
    plan->byte_of[bit % 8][bit / 8] = static_cast<uint8_t>(source / 8);
    plan->bit_of[bit % 8][bit / 8] = static_cast<uint8_t>(0x80u >> (source % 8));
  }
}

// Output bytes are stored while input is still being read, so the two blocks must not overlap.
void PermuteBshfBlockPortable(const BshfBlockPlan& plan, const uint8_t* input, uint8_t* output) {
  for (uint32_t byte = 0; byte < PXFBshfBuffer::kBlockSize; ++byte) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < 8; ++j)
      value |= uint32_t{(input[plan.byte_of[j][byte]] & plan.bit_of[j][byte]) != 0} << (7 - j);
    output[byte] = static_cast<uint8_t>(value);
  }
}

bool BshfBlocksUseSSSE3() {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is asked once; the switch is read at every call and can only turn the SSSE3
  // routine off.
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return runs && g_ssse3_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void AllowBshfSSSE3(bool allowed) { g_ssse3_allowed.store(allowed, std::memory_order_relaxed); }

void PermuteBshfBlock(const BshfBlockPlan& plan, const uint8_t* input, uint8_t* output) {
#if defined(__x86_64__) || defined(__i386__)
  if (BshfBlocksUseSSSE3()) return ssse3::PermuteBshfBlock(plan, input, output);
#endif
  PermuteBshfBlockPortable(plan, input, output);
}

}  // namespace base

void PXFBshfBuffer::SetPassPhrase(const char* pass_phrase) {
  std::string key = base::DeriveBshfKey(pass_phrase);
  // The position restarts even for an unchanged key, since a new stream begins with the first key
  // byte. The plans depend on the key alone and are dropped only when it changes.
  m_key_position = 0;
  if (key == m_key) return;
  m_key = std::move(key);
  for (PlanCache& cache : m_caches) {
    cache.plans.clear();
    cache.ready.clear();
  }
}

// Both directions advance the same key position, so each call uses up one block's turn. The
// reference may point to m_plan, which a later call can overwrite.
const base::BshfBlockPlan& PXFBshfBuffer::ChoosePlan(Direction direction) {
  const uint32_t start = m_key_position;
  m_key_position = m_key_position + 1 >= m_key.size() ? 0 : m_key_position + 1;
  if (m_key.empty() || m_key.size() > kCachedKeyLength) {
    ComputePlan(start, direction, &m_plan);
    return m_plan;
  }
  PlanCache& cache = m_caches[direction == Direction::Encode ? 0 : 1];
  if (cache.ready.empty()) {
    cache.plans.resize(m_key.size());
    cache.ready.assign(m_key.size(), 0);
  }
  // Plans are made when a start is first met. With a key of 32 bytes, block 32 starts at byte 0
  // again and reuses the plan of block 0.
  if (cache.ready[start] == 0) {
    ComputePlan(start, direction, &cache.plans[start]);
    cache.ready[start] = 1;
  }
  return cache.plans[start];
}

void PXFBshfBuffer::ComputePlan(uint32_t start, Direction direction, base::BshfBlockPlan* plan) {
  ComputeBitPositions(start, m_positions);
  // Enciphering takes step i's bit from its position; deciphering puts it
  // back there.
  uint8_t sources[256];
  // If step 0 has position 65, enciphering fills output bit 0 from input bit 65, and deciphering
  // fills output bit 65 from input bit 0. The positions are all different, so every source is set.
  for (uint32_t step = 0; step < 256; ++step) {
    if (direction == Direction::Encode)
      sources[step] = m_positions[step];
    else
      sources[m_positions[step]] = static_cast<uint8_t>(step);
  }
  base::MakeBshfBlockPlan(sources, plan);
}

// Each step adds a key byte to the last position and takes the next free bit from there. A first
// key byte of 65 takes bit 65 (byte 8, bit 1); a following key byte of 0 finds that taken and gets
// 66.
void PXFBshfBuffer::ComputeBitPositions(uint32_t start, uint8_t positions[256]) {
  const auto* key = reinterpret_cast<const uint8_t*>(m_key.data());
  uint32_t length = static_cast<uint32_t>(m_key.size());
  uint32_t step_key = start;
  std::memset(m_mask, 0, sizeof(m_mask));
  // Bit k of full: mask byte k has all eight bits taken. The cursor moves by
  // whole bytes past full ones, and the search for a free bit goes on from
  // bit 0 of every second byte; both come down to the first open byte in a
  // rotated view of full.
  uint32_t full = 0;
  uint32_t cursor = 0;
  for (uint32_t step = 0; step < 256; ++step) {
    cursor = (cursor + key[step_key]) & 0xFF;
    if (++step_key == length) step_key = 0;
    uint32_t byte = cursor >> 3;
    uint32_t bit = cursor & 7;
    // Rotating brings this byte's flag to bit 0, so the trailing zeros count the bytes to skip:
    // from 30, with 30 and 31 full, 2 are skipped and byte 0 is reached. Fewer than 256 bits are
    // taken here, so an open byte exists.
    if ((full >> byte) & 1u) byte = (byte + static_cast<uint32_t>(std::countr_zero(std::rotr(~full, static_cast<int>(byte))))) & 31;
    uint32_t free = ~m_mask[byte] & (0xFFu >> bit);
    if (free == 0) {
      // The start byte is open, so this finds it again at the latest.
      uint32_t parity = (byte & 1) != 0 ? 0xAAAAAAAAu : 0x55555555u;
      uint32_t next = (byte + 2) & 31;
      // Only bytes of the same parity are looked at: from byte 5 the search begins at 7, and goes
      // on to 9 if 7 is full.
      byte = (next + static_cast<uint32_t>(std::countr_zero(std::rotr(~full & parity, static_cast<int>(next))))) & 31;
      free = ~m_mask[byte] & 0xFFu;
    }
    // free is not zero and fits 8 bits, so its leading zeros less 24 give the lowest free bit
    // number, counted from the top.
    uint32_t found = static_cast<uint32_t>(std::countl_zero(free)) - 24;
    m_mask[byte] = static_cast<uint8_t>(m_mask[byte] | (0x80u >> found));
    if (m_mask[byte] == 0xFF) full |= 1u << byte;
    cursor = byte * 8 + found;
    positions[step] = static_cast<uint8_t>(cursor);
  }
}

void PXFBshfBuffer::EncodeBlock() { base::PermuteBshfBlock(ChoosePlan(Direction::Encode), m_input, m_output); }

void PXFBshfBuffer::DecodeBlock() { DecodeBlock(m_input, m_output); }

void PXFBshfBuffer::DecodeBlock(const uint8_t* input, uint8_t* output) {
  base::PermuteBshfBlock(ChoosePlan(Direction::Decode), input, output);
}

// ---------------------------------------------------------------------------
// The cipher procedures of the contexts

int32_t KAVRODecodeContext::PrepareBlockDescrambler(const char* pass_phrase) {
  if (m_cipher == nullptr) m_cipher = new PXFBshfBuffer;
  if (m_cipher == nullptr) return 1;
  m_cipher->SetPassPhrase(pass_phrase);
  // An index at the block's end means that no deciphered bytes are waiting, so the first read
  // fetches a block.
  m_block_index = PXFBshfBuffer::kBlockSize;
  m_block_fill = 0;
  m_procedure = Procedure::Cipher;
  return 0;
}

uint32_t KAVRODecodeContext::DecodeScrambledBlocks(uint8_t* buffer, uint32_t count) {
  if (m_cipher == nullptr) return 0;
  uint32_t produced = 0;
  while (produced < count) {
    // The direct way is open only when no bytes are held in either block; otherwise they would be
    // overtaken.
    if (m_block_index == PXFBshfBuffer::kBlockSize && m_block_fill == 0) {
      // Whole blocks that the input buffer holds go straight to the caller.
      while (count - produced >= PXFBshfBuffer::kBlockSize && m_bytes_left >= PXFBshfBuffer::kBlockSize) {
        m_cipher->DecodeBlock(m_read, buffer + produced);
        m_read += PXFBshfBuffer::kBlockSize;
        m_bytes_left -= PXFBshfBuffer::kBlockSize;
        produced += PXFBshfBuffer::kBlockSize;
      }
      if (produced == count) break;
    }
    if (m_block_index == PXFBshfBuffer::kBlockSize) {
      // Whole bytes from the input buffer; the bit buffer is not used.
      uint8_t* input = m_cipher->GetInputBlock();
      while (m_block_fill < PXFBshfBuffer::kBlockSize) {
        // At the end of input a partial block stays in the input block with its fill count and is
        // not delivered.
        if (m_bytes_left == 0 && !RefillBuffer()) return produced;
        uint32_t take = std::min(m_bytes_left, PXFBshfBuffer::kBlockSize - m_block_fill);
        std::memcpy(input + m_block_fill, m_read, take);
        m_read += take;
        m_bytes_left -= take;
        m_block_fill += take;
      }
      m_cipher->DecodeBlock();
      m_block_fill = 0;
      m_block_index = 0;
    }
    // What the caller has no room for stays in the output block, and the next call goes on from
    // m_block_index.
    uint32_t take = std::min(PXFBshfBuffer::kBlockSize - m_block_index, count - produced);
    std::memcpy(buffer + produced, m_cipher->GetOutputBlock() + m_block_index, take);
    m_block_index += take;
    produced += take;
  }
  return produced;
}

int32_t KAVROEncodeContext::PrepareToEncodeBSHFCrypt(const char* pass_phrase) {
  if (m_cipher == nullptr) m_cipher = new PXFBshfBuffer;
  if (m_cipher == nullptr) return 1;
  m_cipher->SetPassPhrase(pass_phrase);
  m_block_fill = 0;
  m_procedure = Procedure::Cipher;
  return 0;
}

uint32_t KAVROEncodeContext::EncodeBSHFCryptBytes(const uint8_t* data, uint32_t count) {
  if (m_cipher == nullptr || m_write_failed) return 0;
  uint8_t* input = m_cipher->GetInputBlock();
  uint32_t consumed = 0;
  while (consumed < count) {
    uint32_t take = std::min(PXFBshfBuffer::kBlockSize - m_block_fill, count - consumed);
    std::memcpy(input + m_block_fill, data + consumed, take);
    m_block_fill += take;
    // The rest of the data now waits in the input block, so all of it counts as consumed: 40 bytes
    // into an empty block write 32 and keep 8.
    if (m_block_fill < PXFBshfBuffer::kBlockSize) return count;
    m_cipher->EncodeBlock();
    m_block_fill = 0;
    // A refused write leaves the block's own bytes unconsumed.
    if (PutBytes(m_cipher->GetOutputBlock(), PXFBshfBuffer::kBlockSize) != 0) return consumed;
    consumed += take;
  }
  return consumed;
}

int32_t KAVROEncodeContext::FinishBSHFCrypt() {
  if (m_cipher != nullptr && m_block_fill > 0 && !m_write_failed) {
    // The last block is filled up with zeros, which deciphering returns as well, since no length
    // is written here. An empty block adds nothing.
    std::memset(m_cipher->GetInputBlock() + m_block_fill, 0, PXFBshfBuffer::kBlockSize - m_block_fill);
    m_cipher->EncodeBlock();
    m_block_fill = 0;
    PutBytes(m_cipher->GetOutputBlock(), PXFBshfBuffer::kBlockSize);
  }
  return FlushBuffer();
}
