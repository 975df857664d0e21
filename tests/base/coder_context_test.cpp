// What every procedure of the contexts shares: sources and targets, chaining,
// unattached contexts and sticky write failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/ansi.h"
#include "base/coder_test_support.h"
#include "base/memory_file.h"
#include "platform/trace.h"

namespace {

using coder_test::Bytes;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

// Captures trace output for the lifetime of the object. The hook holds a pointer to the member
// text, so the recorder must stay where it was built: a copy would not receive the output, and its
// destructor would remove the hook early.
struct TraceRecorder {
  TraceRecorder() {
    platform::SetTraceCapture([](std::string_view text, void* user) { static_cast<std::string*>(user)->append(text); },
                              &text);
  }
  ~TraceRecorder() { platform::SetTraceCapture(nullptr, nullptr); }
  std::string text;
};

// Gives the encoder procedures one signature, so that one loop can run them. Zero means prepared;
// the gamma entry returns 0 itself because its prepare call reports no status.
struct Procedure {
  const char* name;
  std::function<int32_t(KAVROEncodeContext&)> prepare;
};

const Procedure kProcedures[] = {
    {"gamma", [](KAVROEncodeContext& e) { e.PrepareToEncodeGammaCode(); return 0; }},
    {"huffman", [](KAVROEncodeContext& e) { return e.PrepareToEncodeHuffmanCode(1); }},
    {"arithmetic", [](KAVROEncodeContext& e) { return e.PrepareToEncodeArithmeticCode(); }},
    {"dictionary", [](KAVROEncodeContext& e) { return e.PrepareToEncodeKAVROCode(3); }},
    {"cipher", [](KAVROEncodeContext& e) { return e.PrepareToEncodeBSHFCrypt("key"); }},
};

TEST(CoderContext, AWriterRefusingABytePoisonsEveryLaterCall) {
  Bytes input = coder_test::RandomBytes(200000, 5);
  for (const Procedure& procedure : kProcedures) {
    for (int64_t refuse : {0, 1, 37, 1000}) {
      MemoryEncoder encoder(64);
      encoder.refuse_after = refuse;
      ASSERT_EQ(procedure.prepare(encoder), 0);
      bool failed = false;
      size_t offset = 0;
      for (uint32_t length : coder_test::RandomChunks(input.size(), 3, 3000)) {
        uint32_t taken = encoder.EncodeSymbols(input.data() + offset, length);
        // Advances by the whole piece even after a short count, which keeps the offset in step
        // with the chunk list; refused symbols are not offered again.
        offset += length;
        if (failed) {
          // A piece of length 0 can only return 0, so the bound is raised to 1: 0 < 1 holds where
          // 0 < 0 would not.
          EXPECT_LT(taken, std::max<uint32_t>(length, 1)) << procedure.name << " " << refuse;
        } else if (taken < length) {
          failed = true;
        }
      }
      EXPECT_TRUE(failed || encoder.HasWriteFailed()) << procedure.name << " " << refuse;
      EXPECT_TRUE(encoder.HasWriteFailed()) << procedure.name;
      // After a failure, calls that return a status give 1, while EncodeSymbols, which returns a
      // count, gives 0.
      EXPECT_EQ(encoder.Finish(), 1) << procedure.name;
      EXPECT_EQ(encoder.OutNBits(0xFFFFFFFFu, 32), 1);
      EXPECT_EQ(encoder.OutGammaCode(5), 1);
      EXPECT_EQ(encoder.FlushBuffer(), 1);
      EXPECT_LE(encoder.output.size(), static_cast<size_t>(refuse));
      int calls = encoder.calls;
      EXPECT_EQ(encoder.EncodeSymbols(input.data(), 1000), 0u);
      EXPECT_EQ(encoder.calls, calls) << "nothing more is sent after a failure";
    }
  }
}

// Random input hardly compresses, so 10000 bytes push the dictionary stage well past the 100 bytes
// the sink accepts, and the refusal has to travel up through the cipher.
TEST(CoderContext, AFailureBelowAStackedStageFailsTheStageAbove) {
  MemoryEncoder sink(64);
  sink.refuse_after = 100;
  KAVROEncodeContext dictionary(64);
  ASSERT_EQ(sink.PrepareToEncodeBSHFCrypt("k"), 0);
  dictionary.AttachOutputContext(&sink);
  ASSERT_EQ(dictionary.PrepareToEncodeKAVROCode(1), 0);
  Bytes input = coder_test::RandomBytes(10000, 2);
  EXPECT_LT(dictionary.EncodeSymbols(input.data(), 10000), 10000u);
  EXPECT_EQ(dictionary.FinishKAVROCode(), 1);
  EXPECT_EQ(sink.FinishBSHFCrypt(), 1);
}

TEST(CoderContext, UnattachedContextsWarnAndTransferNothing) {
  TraceRecorder trace;
  KAVRODecodeContext decoder(16);
  uint8_t buffer[16];
  EXPECT_EQ(decoder.ReadNextData(buffer, 16), 0u);
  EXPECT_EQ(trace.text, std::string(base::AnsiLiteral(u8"警告：ReadNextData 関数がオーバーライドされていません。\n")));
  ASSERT_EQ(decoder.PrepareArithmeticCode(), 0);
  EXPECT_EQ(decoder.DecodeSymbols(buffer, 16), 0u);
  EXPECT_EQ(kavroReadBit(&decoder), 1);

  // The comparisons are exact. Clearing here leaves the encoder's warning as the sole expected
  // text, which also requires the unprepared decoder to trace nothing.
  trace.text.clear();
  KAVRODecodeContext unprepared(16);
  EXPECT_EQ(unprepared.DecodeSymbols(buffer, 16), 0u);

  KAVROEncodeContext encoder(16);
  EXPECT_EQ(encoder.WriteNextData("abc", 3), 0u);
  EXPECT_EQ(trace.text, std::string(base::AnsiLiteral(u8"警告：WriteNextData 関数がオーバーライドされていません。\n")));
  // Eight bits are only collected in the context, so this succeeds; the missing target shows when
  // they are flushed.
  EXPECT_EQ(encoder.OutNBits(0xFFFFFFFFu, 8), 0);
  EXPECT_EQ(encoder.FlushBuffer(), 1);  // the output went nowhere
}

TEST(CoderContext, ContextsReadFromFilesAndFromOtherContexts) {
  // A Huffman stream enciphered, in a file: the cipher context reads the
  // file, the Huffman context reads the cipher context.
  Bytes input = coder_test::RunBytes(50000);
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  {
    KAVROEncodeContext cipher(100), huffman(36);
    cipher.AttachOutputFile(&file);
    ASSERT_EQ(cipher.PrepareToEncodeBSHFCrypt("chain"), 0);
    huffman.AttachOutputContext(&cipher);
    ASSERT_EQ(huffman.PrepareToEncodeHuffmanCode(0), 0);
    ASSERT_EQ(huffman.EncodeSymbols(input.data(), 50000), 50000u);
    // The upper stage finishes first, because its last bits still have to pass through the cipher,
    // which then pads its final block.
    ASSERT_EQ(huffman.Finish(), 0);
    ASSERT_EQ(cipher.Finish(), 0);
  }
  file.Seek(0, TNL_SEEK_BEGIN);
  KAVRODecodeContext cipher(50), huffman(20);
  cipher.AttachFile(&file);
  ASSERT_EQ(cipher.PrepareBlockDescrambler("chain"), 0);
  huffman.AttachContext(&cipher);
  ASSERT_EQ(huffman.PrepareHuffmanCode(0), 0);
  Bytes out(50000);
  ASSERT_EQ(huffman.DecodeSymbols(out.data(), 50000), 50000u);
  EXPECT_EQ(out, input);

  // Prepare again restarts on a new block with reset tables.
  file.Seek(0, TNL_SEEK_BEGIN);
  ASSERT_EQ(cipher.PrepareBlockDescrambler("chain"), 0);
  // Drops input still held from the first pass; otherwise decoding could resume on old bytes
  // instead of the start of the file.
  cipher.FlushBuffer();
  huffman.FlushBuffer();
  ASSERT_EQ(huffman.PrepareHuffmanCode(0), 0);
  // Zeroed so that the comparison cannot succeed on the first pass's output.
  out.assign(50000, 0);
  ASSERT_EQ(huffman.DecodeSymbols(out.data(), 50000), 50000u);
  EXPECT_EQ(out, input);
}

}  // namespace
