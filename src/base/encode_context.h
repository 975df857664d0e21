#pragma once
// KAVROEncodeContext: writes the codes KAVRODecodeContext reads. Output goes
// to a file object, to another encode context (stacked stages: dictionary
// code into cipher) or to a subclass's WriteNextData. The procedure and its
// finisher are chosen by the last Prepare call; the models and trees follow
// exactly the decoder's update rules.
//
// Write failures are sticky: once WriteNextData takes fewer bytes than it
// was given, every later bit write, flush, encode call and finisher fails,
// so an incomplete stream can never be reported as written.

#include <cstdint>

#include "base/arithmetic_model.h"
#include "base/coder_tables.h"
#include "base/file_object.h"
#include "base/huffman_tree.h"
#include "base/object.h"

class PXFBshfBuffer;
namespace base {
struct DictionaryModels;
}  // namespace base

class KAVROEncodeContext : public TNLObject {
  TNL_DECLARE_CLASS("KAVROEncodeContext", TNLObject)

 public:
  // The output buffer holds buffer_size bytes rounded up to a multiple of 4.
  explicit KAVROEncodeContext(uint32_t buffer_size);
  KAVROEncodeContext(const KAVROEncodeContext&) = delete;
  KAVROEncodeContext& operator=(const KAVROEncodeContext&) = delete;
  ~KAVROEncodeContext() override;

  // Neither target is owned; attaching one detaches the other.
  void AttachOutputFile(TNLFileObject* file);
  void AttachOutputContext(KAVROEncodeContext* context);

  // Sends bytes to the target and returns the count taken. Without a target
  // it leaves a warning in the debug trace and takes nothing.
  virtual uint32_t WriteNextData(const void* buffer, uint32_t count);

  // Runs the chosen procedure: the count consumed, less after a write
  // failure. Finish runs the chosen finisher: 0, or 1 after a write failure.
  uint32_t EncodeSymbols(const void* data, uint32_t count);
  int32_t Finish();

  // Appends the top count (at most 32) bits of value. 0, or 1 on a write
  // failure.
  int32_t OutNBits(uint32_t value, uint32_t count);
  // Appends the gamma code of value, which must be at least 1 (1 is returned
  // for 0 and nothing is written).
  int32_t OutGammaCode(uint32_t value);
  // Pushes the pending bits, zero-filled to a 32-bit word, and the buffer.
  int32_t FlushBuffer();

  void PrepareToEncodeGammaCode();
  // 0 on success, 1 when the tables cannot be allocated.
  int32_t PrepareToEncodeHuffmanCode(int32_t per_context);
  int32_t PrepareToEncodeArithmeticCode();
  // Search flags: bit 0 copies from earlier occurrences, bit 1 runs of the
  // last byte.
  int32_t PrepareToEncodeKAVROCode(uint32_t search_flags);
  // A null or empty pass phrase takes the built-in default.
  int32_t PrepareToEncodeBSHFCrypt(const char* pass_phrase);

  uint32_t EncodeVariableCodes(const uint8_t* data, uint32_t count);
  uint32_t EncodeHuffmanBytes(const uint8_t* data, uint32_t count);
  uint32_t EncodeArithmeticBytes(const uint8_t* data, uint32_t count);
  uint32_t EncodeArithmeticSymbols(const int16_t* values, uint32_t count);
  uint32_t EncodeKAVROCodeBytes(const uint8_t* data, uint32_t count);
  uint32_t EncodeBSHFCryptBytes(const uint8_t* data, uint32_t count);

  // Writes the dictionary code's end code (after the data given so far).
  int32_t EncodeKAVROCodeEnd();
  // Completes the arithmetic stream (later symbols start a new one over the
  // same models); for the dictionary code it first codes the bytes still
  // held for look-ahead.
  int32_t FinishKAVROCode();
  // Completes the last block with zeros and flushes.
  int32_t FinishBSHFCrypt();

  // One Huffman-coded byte or run length with the given tree.
  int32_t EncodeHuffmanSymbol(KAVROHuffmanTree* tree, uint32_t byte);
  int32_t EncodeHuffmanLength(KAVROHuffmanTree* tree, uint32_t length);
  // One arithmetic-coded entry of a model, by index or by symbol (-1 the
  // escape; the symbol must be present).
  int32_t EncodeArithmeticIndex(KAVROFrequencyModel* model, uint32_t index);
  int32_t EncodeArithmeticSymbol(KAVROFrequencyModel* model, int32_t symbol);

  bool HasWriteFailed() const { return m_write_failed; }

 private:
  enum class Procedure : uint8_t { None, Gamma, Huffman, Arithmetic, Dictionary, Cipher };

  void StoreWord(uint32_t word);
  // Appends whole bytes at the write position (the bit accumulator must be
  // empty). 0, or 1 on a write failure.
  int32_t PutBytes(const uint8_t* bytes, uint32_t count);
  int32_t OutRepeatedBit(uint32_t bit, uint32_t count);
  // Writes the path from the root to the node.
  void OutHuffmanPath(const KAVROHuffmanTree* tree, uint32_t node);
  // Writes the leaf's code and updates its weight when the tree adapts.
  void OutHuffmanLeaf(KAVROHuffmanTree* tree, uint32_t node);
  bool ShouldUpdate(const KAVROHuffmanTree* tree) const;

  // Dictionary code: one step over the look-ahead bytes.
  void EncodeDictionaryStep(const uint8_t* data, uint32_t available, uint32_t* consumed);
  void EncodeDictionaryLiteral(uint8_t byte, KAVROFrequencyModel* model, uint32_t depth);
  // Codes held look-ahead bytes until fewer than keep remain.
  void DrainLookahead(uint32_t keep);

  // Bit writer.
  uint32_t m_bit_count = 0;
  uint32_t m_bit_accumulator = 0;  // right-aligned
  uint32_t m_buffer_size = 0;
  uint32_t m_write_position = 0;
  uint8_t* m_buffer = nullptr;
  bool m_write_failed = false;

  TNLFileObject* m_output_file = nullptr;
  KAVROEncodeContext* m_output_context = nullptr;
  Procedure m_procedure = Procedure::None;

  // Huffman codes.
  int32_t m_per_context = 0;
  KAVROHuffmanTree* m_current_tree = nullptr;
  base::CoderTable<base::HuffmanTrees> m_trees;

  // Arithmetic coder: low, range, carry register and pending count.
  uint32_t m_low = 0;
  uint32_t m_range = 0xFFFF;
  uint32_t m_carry = 0;
  int32_t m_pending_bits = -1;
  KAVROFrequencyModel* m_current_model = nullptr;
  base::CoderTable<base::ArithmeticModels> m_models;
  base::RunModels m_run_models;

  // Dictionary code. The encoder's choices look up to 255 bytes ahead, so it
  // holds that many input bytes between calls; a stream then comes out the
  // same however its input is divided into calls.
  base::CoderTable<base::DictionaryModels> m_dictionary;
  uint32_t m_search_flags = 0;
  uint8_t m_lookahead[4096] = {};
  uint32_t m_lookahead_begin = 0;
  uint32_t m_lookahead_end = 0;

  // Cipher.
  PXFBshfBuffer* m_cipher = nullptr;  // owned
  uint32_t m_block_fill = 0;
};

// The length in bits of the gamma code of value (at least 1): 2i + 1 with i
// the highest set bit; 0 for 0, which has no code.
uint32_t kavroGammaCodeLength(uint32_t value);
// The number of bits the gamma procedure writes for this block.
uint64_t kavroEstimateGammaCodeBits(const uint8_t* bytes, uint32_t count);
