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

}  // namespace

BshfCipherConstants GetBshfCipherConstants() {
  return {g_extension_byte.load(std::memory_order_relaxed), g_default_pass_phrase.load(std::memory_order_relaxed)};
}

void SetBshfCipherConstants(BshfCipherConstants constants) {
  g_extension_byte.store(constants.extension_byte, std::memory_order_relaxed);
  g_default_pass_phrase.store(constants.default_pass_phrase, std::memory_order_relaxed);
}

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

}  // namespace base

namespace {

inline uint32_t BlockBit(const uint8_t* block, uint32_t bit) { return (block[bit >> 3] >> (7 - (bit & 7))) & 1u; }
inline void SetBlockBit(uint8_t* block, uint32_t bit) { block[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7)); }

}  // namespace

void PXFBshfBuffer::SetPassPhrase(const char* pass_phrase) {
  m_key = base::DeriveBshfKey(pass_phrase);
  m_key_position = 0;
  m_position_cached.assign(m_key.size() <= kCachedKeyLength ? m_key.size() : 0, false);
  m_position_cache.resize(m_position_cached.size() * 256);
}

const uint8_t* PXFBshfBuffer::ChooseBitPositions() {
  uint32_t start = m_key_position;
  m_key_position = m_key_position + 1 >= m_key.size() ? 0 : m_key_position + 1;
  if (m_position_cached.empty()) {
    ComputeBitPositions(start, m_positions);
    return m_positions;
  }
  uint8_t* positions = m_position_cache.data() + size_t{start} * 256;
  if (!m_position_cached[start]) {
    ComputeBitPositions(start, positions);
    m_position_cached[start] = true;
  }
  return positions;
}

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
    if ((full >> byte) & 1u) byte = (byte + static_cast<uint32_t>(std::countr_zero(std::rotr(~full, static_cast<int>(byte))))) & 31;
    uint32_t free = ~m_mask[byte] & (0xFFu >> bit);
    if (free == 0) {
      // The start byte is open, so this finds it again at the latest.
      uint32_t parity = (byte & 1) != 0 ? 0xAAAAAAAAu : 0x55555555u;
      uint32_t next = (byte + 2) & 31;
      byte = (next + static_cast<uint32_t>(std::countr_zero(std::rotr(~full & parity, static_cast<int>(next))))) & 31;
      free = ~m_mask[byte] & 0xFFu;
    }
    uint32_t found = static_cast<uint32_t>(std::countl_zero(free)) - 24;
    m_mask[byte] = static_cast<uint8_t>(m_mask[byte] | (0x80u >> found));
    if (m_mask[byte] == 0xFF) full |= 1u << byte;
    cursor = byte * 8 + found;
    positions[step] = static_cast<uint8_t>(cursor);
  }
}

void PXFBshfBuffer::EncodeBlock() {
  const uint8_t* positions = ChooseBitPositions();
  std::memset(m_output, 0, sizeof(m_output));
  for (uint32_t step = 0; step < 256; ++step)
    if (BlockBit(m_input, positions[step]) != 0) SetBlockBit(m_output, step);
}

void PXFBshfBuffer::DecodeBlock() {
  const uint8_t* positions = ChooseBitPositions();
  std::memset(m_output, 0, sizeof(m_output));
  for (uint32_t step = 0; step < 256; ++step)
    if (BlockBit(m_input, step) != 0) SetBlockBit(m_output, positions[step]);
}

// ---------------------------------------------------------------------------
// The cipher procedures of the contexts

int32_t KAVRODecodeContext::PrepareBlockDescrambler(const char* pass_phrase) {
  if (m_cipher == nullptr) m_cipher = new PXFBshfBuffer;
  if (m_cipher == nullptr) return 1;
  m_cipher->SetPassPhrase(pass_phrase);
  m_block_index = PXFBshfBuffer::kBlockSize;
  m_block_fill = 0;
  m_procedure = Procedure::Cipher;
  return 0;
}

uint32_t KAVRODecodeContext::DecodeScrambledBlocks(uint8_t* buffer, uint32_t count) {
  if (m_cipher == nullptr) return 0;
  uint32_t produced = 0;
  while (produced < count) {
    if (m_block_index == PXFBshfBuffer::kBlockSize) {
      // Whole bytes from the input buffer; the bit buffer is not used.
      uint8_t* input = m_cipher->GetInputBlock();
      while (m_block_fill < PXFBshfBuffer::kBlockSize) {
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
    std::memset(m_cipher->GetInputBlock() + m_block_fill, 0, PXFBshfBuffer::kBlockSize - m_block_fill);
    m_cipher->EncodeBlock();
    m_block_fill = 0;
    PutBytes(m_cipher->GetOutputBlock(), PXFBshfBuffer::kBlockSize);
  }
  return FlushBuffer();
}
