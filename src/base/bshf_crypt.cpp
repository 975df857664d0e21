#include "base/bshf_crypt.h"

#include <algorithm>
#include <atomic>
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
}

void PXFBshfBuffer::ChooseBitPositions(uint8_t positions[256]) {
  const auto* key = reinterpret_cast<const uint8_t*>(m_key.data());
  uint32_t length = static_cast<uint32_t>(m_key.size());
  uint32_t step_key = m_key_position;
  m_key_position = m_key_position + 1 >= length ? 0 : m_key_position + 1;
  std::memset(m_mask, 0, sizeof(m_mask));
  uint32_t cursor = 0;
  for (uint32_t step = 0; step < 256; ++step) {
    cursor = (cursor + key[step_key]) & 0xFF;
    if (++step_key == length) step_key = 0;
    while (m_mask[cursor >> 3] == 0xFF) cursor = (cursor + 8) & 0xFF;
    // The first free bit at or after the cursor's bit in its byte, else on
    // from bit 0 of every second byte. The start byte has a free bit, so the
    // search returns to it at the latest after passing the bytes of its
    // parity.
    uint32_t byte = cursor >> 3;
    uint32_t free = ~m_mask[byte] & (0xFFu >> (cursor & 7));
    while (free == 0) {
      byte = (byte + 2) & 31;
      free = ~m_mask[byte] & 0xFFu;
    }
    cursor = byte * 8 + (static_cast<uint32_t>(__builtin_clz(free)) - 24);
    SetBlockBit(m_mask, cursor);
    positions[step] = static_cast<uint8_t>(cursor);
  }
}

void PXFBshfBuffer::EncodeBlock() {
  uint8_t positions[256];
  ChooseBitPositions(positions);
  std::memset(m_output, 0, sizeof(m_output));
  for (uint32_t step = 0; step < 256; ++step)
    if (BlockBit(m_input, positions[step]) != 0) SetBlockBit(m_output, step);
}

void PXFBshfBuffer::DecodeBlock() {
  uint8_t positions[256];
  ChooseBitPositions(positions);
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
