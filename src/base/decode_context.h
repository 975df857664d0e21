#pragma once
// KAVRODecodeContext: the bit-level reader of the system's coders. It pulls
// bytes from a file object, from another decode context (so that stages can
// be chained: a dictionary stage over a cipher stage) or from a subclass's
// ReadNextData, and decodes them with the procedure the last Prepare call
// chose:
//   - gamma codes with zero runs and runs of values (PrepareGammaCode),
//   - adaptive Huffman codes with zero runs (PrepareHuffmanCode),
//   - adaptive arithmetic codes over bytes or 16-bit values
//     (PrepareArithmeticCode),
//   - the dictionary code (PrepareDictionaryCode),
//   - the archive entry cipher (PrepareBlockDescrambler).
//
// The bit stream is the byte stream read from its first byte on, each byte
// from its top bit down. Input arrives in 32-bit big-endian words; a read
// that is not a multiple of 4 bytes is padded with zero bytes.
//
// End of input and invalid data both show as a short count from
// DecodeSymbols; nothing is ever produced past the count asked for, and no
// input is ever read past what the source delivered.

#include <cstdint>

#include "base/arithmetic_model.h"
#include "base/coder_tables.h"
#include "base/file_object.h"
#include "base/huffman_tree.h"
#include "base/object.h"

class PXFBshfBuffer;
namespace base {
struct DictionaryModels;
class ArithmeticReader;
}  // namespace base

class KAVRODecodeContext : public TNLObject {
  TNL_DECLARE_CLASS("KAVRODecodeContext", TNLObject)

 public:
  // The input buffer holds buffer_size bytes rounded up to a multiple of 4.
  explicit KAVRODecodeContext(uint32_t buffer_size);
  KAVRODecodeContext(const KAVRODecodeContext&) = delete;
  KAVRODecodeContext& operator=(const KAVRODecodeContext&) = delete;
  ~KAVRODecodeContext() override;

  // Neither source is owned; attaching one detaches the other.
  void AttachFile(TNLFileObject* file);
  void AttachContext(KAVRODecodeContext* context);

  // Fills the buffer from the source and returns the byte count, 0 at the
  // end of input. Without a source it leaves a warning in the debug trace.
  virtual uint32_t ReadNextData(void* buffer, uint32_t size);
  // Forgets buffered input, after the source has been repositioned.
  void FlushBuffer();

  // Runs the chosen procedure: the bytes produced, fewer than count when the
  // input ends or the data is invalid; 0 when no procedure was chosen.
  uint32_t DecodeSymbols(void* buffer, uint32_t count);

  // Gamma blocks: each block starts with its flag bit, which PrepareGammaCode
  // reads; the caller prepares again for every block. Both select the gamma
  // procedure.
  void PrepareGammaCode();
  void SelectVariableCodeDecoder();
  // Huffman codes: 257 trees keyed by the previous byte when per_context is
  // non-zero, else one shared tree. 0 on success, 1 when the trees cannot be
  // allocated.
  int32_t PrepareHuffmanCode(int32_t per_context);
  // Arithmetic codes over bytes; DecodeArithmeticSymbols reads 16-bit values
  // from the same preparation. 0 on success, 1 when out of memory.
  int32_t PrepareArithmeticCode();
  // Restarts the arithmetic decoder on a new code stream, keeping the models.
  void InitializeArithmeticCode();
  // The dictionary code. 0 on success, 1 when out of memory.
  int32_t PrepareDictionaryCode();
  // The archive entry cipher; a null or empty pass phrase takes the built-in
  // default. 0 on success, 1 when out of memory.
  int32_t PrepareBlockDescrambler(const char* pass_phrase);

  uint32_t DecodeArithmeticBytes(uint8_t* buffer, uint32_t count);
  uint32_t DecodeArithmeticSymbols(int16_t* buffer, uint32_t count);
  uint32_t DecodeDictionaryCode(uint8_t* buffer, uint32_t count);
  uint32_t DecodeScrambledBlocks(uint8_t* buffer, uint32_t count);

  // Set by the dictionary code's end code; cleared by PrepareDictionaryCode.
  bool IsEndOfStream() const { return m_end_of_stream; }

 private:
  friend int32_t kavroReadBit(KAVRODecodeContext* context);
  friend uint32_t kavroReadBits(KAVRODecodeContext* context, uint32_t count);
  friend uint32_t kavroReadGammaCode(KAVRODecodeContext* context);
  friend uint32_t kavroDecodeHuffmanSymbol(KAVRODecodeContext* context, KAVROHuffmanTree* tree);
  friend class base::ArithmeticReader;

  enum class Procedure : uint8_t { None, Gamma, Huffman, Arithmetic, Dictionary, Cipher };

  // Refills the input buffer from the source; false at the end of input.
  bool RefillBuffer();
  // Loads the next 32-bit word into the bit buffer; false at the end.
  bool LoadWord();
  // The next count (1 to 32) bits right-aligned; false at the end of input.
  bool TakeBits(uint32_t count, uint32_t* bits);
  bool TakeBit(uint32_t* bit);
  // A gamma code; false at the end of input or past 31 doublings.
  bool TakeGammaCode(uint32_t* value);
  // The next 32 bits at the top of a word, without taking them: the bit
  // buffer's, completed from the input buffer when it holds a whole word.
  // *valid says how many of them the input holds.
  uint32_t PeekBits(uint32_t* valid) const;
  // Takes count bits (at most *valid of the last PeekBits).
  void SkipBits(uint32_t count);

  uint32_t kavroDecodeVariableCodes(uint8_t* buffer, uint32_t count);
  uint32_t kavroDecodeHuffmanRuns(uint8_t* buffer, uint32_t count);
  // A byte (0..255) or a run length; KAVRO_HUFFMAN_SYMBOL_LIMIT at the end
  // of input or for an invalid length.
  uint32_t kavroDecodeHuffmanSymbol(KAVROHuffmanTree* tree) { return DecodeHuffmanLeaf(tree, false); }
  uint32_t kavroDecodeHuffmanLength(KAVROHuffmanTree* tree) { return DecodeHuffmanLeaf(tree, true); }
  uint32_t DecodeHuffmanLeaf(KAVROHuffmanTree* tree, bool is_length);
  // Adds a symbol to a tree of the run procedure, keeping its lookups right:
  // a frozen shared tree's are built again where the add changed them.
  void AddRunSymbol(KAVROHuffmanTree* tree, uint32_t symbol, bool is_length);

  // A copy of the bit reader held in locals by the decoding loops.
  struct LocalBits;

  // Emits up to count pending zeros of a run cut by an earlier call.
  uint32_t TakePendingZeros(uint8_t* buffer, uint32_t count);

  // Bit reader.
  uint32_t m_bit_count = 0;
  uint32_t m_bit_buffer = 0;  // the next bit at the top
  uint32_t m_buffer_size = 0;
  uint32_t m_bytes_left = 0;
  uint8_t* m_buffer = nullptr;
  const uint8_t* m_read = nullptr;

  TNLFileObject* m_source_file = nullptr;
  KAVRODecodeContext* m_source_context = nullptr;
  Procedure m_procedure = Procedure::None;

  // Run state shared by the gamma, Huffman and arithmetic procedures.
  uint32_t m_run_kind = 0;  // 0 zero run, all ones run of values
  uint32_t m_pending = 0;

  // Huffman codes.
  int32_t m_per_context = 0;
  KAVROHuffmanTree* m_current_tree = nullptr;
  base::CoderTable<base::HuffmanTrees> m_trees;
  base::CoderTable<base::HuffmanLookups> m_lookups;

  // Arithmetic codes.
  uint32_t m_code = 0;
  uint32_t m_range = 0;
  uint32_t m_padding = 0;
  bool m_arithmetic_failed = false;
  KAVROFrequencyModel* m_current_model = nullptr;
  base::CoderTable<base::ArithmeticModels> m_models;
  base::RunModels m_run_models;

  // Dictionary code.
  base::CoderTable<base::DictionaryModels> m_dictionary;
  uint32_t m_copy_length = 0;
  int32_t m_copy_source = -1;
  bool m_end_of_stream = false;

  // Cipher.
  PXFBshfBuffer* m_cipher = nullptr;  // owned
  uint32_t m_block_index = 32;
  uint32_t m_block_fill = 0;
};

// Bit reading for the procedures and for the image and sound decoders.
// 0 for a 0 bit, -1 for a 1 bit, 1 at the end of input.
int32_t kavroReadBit(KAVRODecodeContext* context);
// The next count (at most 32) bits right-aligned; 0 at the end of input.
uint32_t kavroReadBits(KAVRODecodeContext* context, uint32_t count);
// The next gamma code; 0xFFFFFFFF (-1) at the end of input or for a code of
// more than 31 doublings.
uint32_t kavroReadGammaCode(KAVRODecodeContext* context);

// One symbol of a caller's own model, read from the context's bit stream
// between the symbols of its installed procedure (the image decoder keeps
// such models for its operation codes). Each updates the model as the
// encoder's twin does.
//
// A byte of the caller's Huffman tree; KAVRO_HUFFMAN_SYMBOL_LIMIT at the end
// of input.
uint32_t kavroDecodeHuffmanSymbol(KAVRODecodeContext* context, KAVROHuffmanTree* tree);
// A symbol of the caller's frequency model from the arithmetic stream that
// PrepareArithmeticCode started: 0..255, KAVRO_ESCAPE_SYMBOL (-1) for the
// escape, KAVRO_ARITHMETIC_INVALID for invalid data or the end of input.
inline constexpr int32_t KAVRO_ARITHMETIC_INVALID = -2;
int32_t kavroDecodeArithmeticSymbol(KAVRODecodeContext* context, KAVROFrequencyModel* model);
