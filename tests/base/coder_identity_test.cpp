// The exact bytes every procedure writes, and what the decoders make of cut
// and damaged streams, pinned by digests of what the coders wrote before
// their fast paths existed. Files written then must still decode the same,
// and new files must not differ from them by a single bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/coder_test_support.h"
#include "base/kavro_code.h"
#include "base/mixed_data.h"

namespace {

using coder_test::Bytes;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

// FNV-1a over the bytes, with the size beside it.
struct Digest {
  // Sits beside the hash so that a mismatch shows at once whether the stream grew or shrank. No
  // bytes at all give size 0 and the unchanged start value, which is the digest in the "empty"
  // rows of both Huffman codes and of Gamma.
  size_t size;
  uint64_t hash;
  // Member by member, for EXPECT_EQ to compare a computed digest with a table row.
  bool operator==(const Digest&) const = default;
};

// The xor comes before the multiplication, and the product wraps modulo 2^64 as unsigned
// arithmetic does. Changing the order, the start value or the multiplier would invalidate every
// digest in both tables.
Digest DigestOf(const Bytes& bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
  return {bytes.size(), hash};
}

// gtest finds this operator by argument-dependent lookup and uses it when a comparison fails, so
// the message shows a digest in the form of a table row. At most 42 characters are printed (20
// digits of size, 16 of hash, 6 of punctuation), which with the closing zero fits the 48.
std::ostream& operator<<(std::ostream& out, const Digest& digest) {
  char text[48];
  std::snprintf(text, sizeof(text), "{%zu, 0x%016llX}", digest.size, static_cast<unsigned long long>(digest.hash));
  return out << text;
}

// The order carries meaning: Encode subtracts Dictionary0 to get the number 0 to 3 it passes on,
// and Encode and the round-trip test take everything up to Dictionary3 for a dictionary code. New
// entries must stay behind these four, without a gap among them.
enum class Code { Dictionary0, Dictionary1, Dictionary2, Dictionary3, Arithmetic, Arithmetic16, HuffmanShared,
                  HuffmanPerContext, Gamma };

// Values of every class the 16-bit procedure treats apart: small signed
// values, zeros in runs, and wide values that take the escape.
std::vector<int16_t> SixteenBitValues(const Bytes& bytes) {
  std::vector<int16_t> values;
  // Takes the bytes in pairs and drops an odd last one. Written as k + 1 < size, the condition
  // holds up for an empty input, where size - 1 would wrap. A single byte gives no value, so
  // Arithmetic16 has the same digest for "one_byte" as for "empty".
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    // The usual case keeps only the first byte of the pair, as a signed value from -128 to 127:
    // the pair C3 C3 becomes -61.
    int32_t value = static_cast<int8_t>(bytes[k]);
    // When the low three bits of the second byte are zero, the whole pair is used, low byte first.
    // The pair 34 10 gives 0x1034 = 4148, while 34 12 stays at 0x34 = 52 because 0x12 & 7 is 2.
    if ((bytes[k + 1] & 7) == 0) value = static_cast<int16_t>(bytes[k + 1] << 8 | bytes[k]);
    values.push_back(static_cast<int16_t>(value));
  }
  return values;
}

// Runs one procedure from preparation to Finish and returns the whole stream. The checks inside
// are EXPECTs, so a failing step is reported and the digest comparison still follows.
Bytes Encode(Code code, const Bytes& input) {
  MemoryEncoder encoder(0x1000);
  switch (code) {
    case Code::Dictionary0:
    case Code::Dictionary1:
    case Code::Dictionary2:
    case Code::Dictionary3:
      // The distance from Dictionary0 is the number handed to the encoder, so Dictionary2 passes
      // 2.
      EXPECT_EQ(encoder.PrepareToEncodeKAVROCode(static_cast<uint32_t>(code) - static_cast<uint32_t>(Code::Dictionary0)), 0);
      break;
    case Code::Arithmetic: EXPECT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0); break;
    // Leaves the function on its own path: the values go through EncodeArithmeticSymbols in a
    // single call, not through the byte loop below, and so Finish has to be called here as well.
    case Code::Arithmetic16: {
      EXPECT_EQ(encoder.PrepareToEncodeArithmeticCode(), 0);
      std::vector<int16_t> values = SixteenBitValues(input);
      // Both the argument and the returned count are in 16-bit values, not bytes: 300000 input
      // bytes make 150000.
      EXPECT_EQ(encoder.EncodeArithmeticSymbols(values.data(), static_cast<uint32_t>(values.size())), values.size());
      EXPECT_EQ(encoder.Finish(), 0);
      return encoder.output;
    }
    case Code::HuffmanShared: EXPECT_EQ(encoder.PrepareToEncodeHuffmanCode(0), 0); break;
    case Code::HuffmanPerContext: EXPECT_EQ(encoder.PrepareToEncodeHuffmanCode(1), 0); break;
    case Code::Gamma: encoder.PrepareToEncodeGammaCode(); break;
  }
  // Pieces of 4 KiB (a gamma block each), the dictionary code with its end.
  for (size_t offset = 0; offset < input.size(); offset += 4096) {
    // The last piece is whatever remains: 300000 bytes make 73 pieces of 4096 and one of 992. An
    // empty input makes no EncodeSymbols call at all. Decode must cut at the same places, since a
    // gamma block is read back with a preparation of its own.
    auto piece = static_cast<uint32_t>(std::min<size_t>(4096, input.size() - offset));
    EXPECT_EQ(encoder.EncodeSymbols(input.data() + offset, piece), piece);
  }
  // Must come after the last symbol and before Finish. The round-trip test asks the dictionary
  // decoder for more than the input held and relies on this code to stop it.
  if (code <= Code::Dictionary3) {
    EXPECT_EQ(encoder.EncodeKAVROCodeEnd(), 0);
  }
  EXPECT_EQ(encoder.Finish(), 0);
  return encoder.output;
}

// Decodes what Encode wrote, up to limit bytes (16-bit values count two),
// in the same 4 KiB pieces, until a short count.
Bytes Decode(Code code, const Bytes& stream, size_t limit) {
  // The fixed seed makes the decoder receive its random word-sized pieces in the same lengths on
  // each run, so a failure can be repeated.
  MemoryDecoder decoder(stream, 5);
  switch (code) {
    case Code::Dictionary0:
    case Code::Dictionary1:
    case Code::Dictionary2:
    // The decoder is not told which of the four dictionary variants wrote the stream; one
    // preparation serves them all. The Huffman cases below do need the same 0 or 1 that Encode
    // used.
    case Code::Dictionary3: EXPECT_EQ(decoder.PrepareDictionaryCode(), 0); break;
    case Code::Arithmetic:
    case Code::Arithmetic16: EXPECT_EQ(decoder.PrepareArithmeticCode(), 0); break;
    case Code::HuffmanShared: EXPECT_EQ(decoder.PrepareHuffmanCode(0), 0); break;
    case Code::HuffmanPerContext: EXPECT_EQ(decoder.PrepareHuffmanCode(1), 0); break;
    // Nothing to prepare yet: the loop does it before each piece.
    case Code::Gamma: break;
  }
  Bytes out;
  // A limit of 0 skips the loop, so for an empty input the procedures without an end code are only
  // prepared, if that, and never asked for a symbol.
  while (out.size() < limit) {
    auto piece = static_cast<uint32_t>(std::min<size_t>(4096, limit - out.size()));
    size_t at = out.size();
    uint32_t got;
    if (code == Code::Arithmetic16) {
      // Half as many values as bytes. The limits passed in for this code come from SixteenBitBytes
      // and are even, so no byte of a piece is lost in the division.
      std::vector<int16_t> values(piece / 2);
      got = decoder.DecodeArithmeticSymbols(values.data(), static_cast<uint32_t>(values.size()));
      EXPECT_LE(got, values.size());
      // Splits each value low byte first, the order in which SixteenBitBytes lays out the expected
      // side: -61 is 0xFFC3 and becomes C3 FF.
      for (uint32_t k = 0; k < got; ++k) {
        out.push_back(static_cast<uint8_t>(values[k]));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(values[k]) >> 8));
      }
      // From values to bytes, so that the comparison with piece below works for both branches:
      // 2048 values fill a piece of 4096.
      got *= 2;
    } else {
      // Each 4 KiB piece was encoded as a block of its own, so the decoder starts anew here.
      // Preparing once before the loop would not match the stream.
      if (code == Code::Gamma) decoder.PrepareGammaCode();
      // Grows the vector by a full piece before its data pointer is taken, because growing may
      // move the storage; afterwards it shrinks to what really arrived.
      out.resize(at + piece);
      got = decoder.DecodeSymbols(out.data() + at, piece);
      EXPECT_LE(got, piece);
      out.resize(at + got);
    }
    // A short count ends decoding, after the symbols that did arrive were kept. That is how an end
    // code, a cut stream or rejected bits show up in the size of the output.
    if (got < piece) break;
  }
  return out;
}

// What the 16-bit procedure gives back for SixteenBitValues, in Decode's
// byte form.
Bytes SixteenBitBytes(const Bytes& input) {
  // Needed because SixteenBitValues is lossy: the decoder can only return the reduced values, not
  // the input. The pair 34 12 comes back as 34 00.
  Bytes bytes;
  for (int16_t value : SixteenBitValues(input)) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  }
  return bytes;
}

// The name is the key by which the rows of kStreams refer to these bytes.
struct Input {
  const char* name;
  Bytes bytes;
};

// Built on the first call and unchanged afterwards, so the references InputNamed returns stay
// valid for the rest of the run. The digests depend on each size, seed and generator used here;
// altering one means new rows for that input.
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    Bytes all_values(256);
    for (int k = 0; k < 256; ++k) all_values[k] = static_cast<uint8_t>(k);
    Bytes mixed = coder_test::MakeMixedData(1u << 20);
    return std::vector<Input>{
        {"empty", {}},
        {"one_byte", {0x5A}},
        {"all_256_values", all_values},
        {"long_zero_run", Bytes(100000, 0)},
        {"long_value_run", Bytes(70000, 0xC3)},
        {"runs", coder_test::RunBytes(300000)},
        {"random", coder_test::RandomBytes(300000, 1)},
        {"text", coder_test::TextBytes(400000)},
        {"mixed_first_MiB", mixed},
    };
  }();
  return inputs;
}

struct Expected {
  Code code;
  const char* input;
  // Digest of the encoded stream, not of the input.
  Digest stream;
};

// Nine codes times nine inputs. The rows also show which codes agree: "random" gives one digest
// for all four dictionary codes, and "text" one for Dictionary0 and 2 and another for 1 and 3. The
// stream sizes are all multiples of 4.
const Expected kStreams[] = {
    // clang-format off
    {Code::Dictionary0, "empty", {8, 0xECA8C70EC26C025A}},
    {Code::Dictionary0, "one_byte", {8, 0x7FD9ABEBB3B2FB70}},
    {Code::Dictionary0, "all_256_values", {284, 0x082329AE54A1EFCB}},
    {Code::Dictionary0, "long_zero_run", {20, 0x6DDF736092E9CC96}},
    {Code::Dictionary0, "long_value_run", {16, 0x23F87F50E140F4C9}},
    {Code::Dictionary0, "runs", {16888, 0x290934F824D0CEAF}},
    {Code::Dictionary0, "random", {323332, 0x4B96E5373ECAA3FF}},
    {Code::Dictionary0, "text", {59236, 0xF379743693A23B4C}},
    {Code::Dictionary0, "mixed_first_MiB", {241200, 0xA7F98A27D34C2073}},
    {Code::Dictionary1, "empty", {8, 0xECA8C70EC26C025A}},
    {Code::Dictionary1, "one_byte", {8, 0x7FD9ABEBB3B2FB70}},
    {Code::Dictionary1, "all_256_values", {284, 0x082329AE54A1EFCB}},
    {Code::Dictionary1, "long_zero_run", {244, 0xC6B8833CE4BEE545}},
    {Code::Dictionary1, "long_value_run", {220, 0x38998703766DE505}},
    {Code::Dictionary1, "runs", {9980, 0xADE1E0BCB26AD4D8}},
    {Code::Dictionary1, "random", {323332, 0x4B96E5373ECAA3FF}},
    {Code::Dictionary1, "text", {75092, 0xAFB0F3BBDEBFE170}},
    {Code::Dictionary1, "mixed_first_MiB", {237280, 0xD4C122F811357637}},
    {Code::Dictionary2, "empty", {8, 0xECA8C70EC26C025A}},
    {Code::Dictionary2, "one_byte", {8, 0x7FD9ABEBB3B2FB70}},
    {Code::Dictionary2, "all_256_values", {284, 0x082329AE54A1EFCB}},
    {Code::Dictionary2, "long_zero_run", {240, 0x062C9B9002943565}},
    {Code::Dictionary2, "long_value_run", {208, 0x5DC8FDC326F71242}},
    {Code::Dictionary2, "runs", {5476, 0xCAA35BD4021E7D92}},
    {Code::Dictionary2, "random", {323332, 0x4B96E5373ECAA3FF}},
    {Code::Dictionary2, "text", {59236, 0xF379743693A23B4C}},
    {Code::Dictionary2, "mixed_first_MiB", {214944, 0x5A2D77C1CD644A4B}},
    {Code::Dictionary3, "empty", {8, 0xECA8C70EC26C025A}},
    {Code::Dictionary3, "one_byte", {8, 0x7FD9ABEBB3B2FB70}},
    {Code::Dictionary3, "all_256_values", {284, 0x082329AE54A1EFCB}},
    {Code::Dictionary3, "long_zero_run", {240, 0x062C9B9002943565}},
    {Code::Dictionary3, "long_value_run", {208, 0x5DC8FDC326F71242}},
    {Code::Dictionary3, "runs", {5564, 0xCBDB6DD203D7FAED}},
    {Code::Dictionary3, "random", {323332, 0x4B96E5373ECAA3FF}},
    {Code::Dictionary3, "text", {75092, 0xAFB0F3BBDEBFE170}},
    {Code::Dictionary3, "mixed_first_MiB", {225412, 0x104BE137891517FE}},
    {Code::Arithmetic, "empty", {4, 0x4D25767F9DCE13F5}},
    {Code::Arithmetic, "one_byte", {8, 0xB058B29734DE5D2E}},
    {Code::Arithmetic, "all_256_values", {264, 0xF054A952163D9250}},
    {Code::Arithmetic, "long_zero_run", {164, 0x2C92E6BD3ADEFF02}},
    {Code::Arithmetic, "long_value_run", {704, 0x2E403D4412D8EC35}},
    {Code::Arithmetic, "runs", {22292, 0x73257C64F87ADA56}},
    {Code::Arithmetic, "random", {305872, 0xEA8F5040456ACF67}},
    {Code::Arithmetic, "text", {100356, 0xCE6E402ADB97553E}},
    {Code::Arithmetic, "mixed_first_MiB", {315572, 0x367423628DD595A5}},
    {Code::Arithmetic16, "empty", {4, 0x4D25767F9DCE13F5}},
    {Code::Arithmetic16, "one_byte", {4, 0x4D25767F9DCE13F5}},
    {Code::Arithmetic16, "all_256_values", {136, 0x2898EA6F67A57A51}},
    {Code::Arithmetic16, "long_zero_run", {116, 0x6CD934ADDCE3EDC6}},
    {Code::Arithmetic16, "long_value_run", {428, 0x23C7849CC2250225}},
    {Code::Arithmetic16, "runs", {26900, 0xB1F16F549D85E1AC}},
    {Code::Arithmetic16, "random", {175440, 0xBED0826816F1D81C}},
    {Code::Arithmetic16, "text", {103752, 0xCAA8A95F2F41495C}},
    {Code::Arithmetic16, "mixed_first_MiB", {259136, 0xEDE8389CD808D5B0}},
    {Code::HuffmanShared, "empty", {0, 0xCBF29CE484222325}},
    {Code::HuffmanShared, "one_byte", {4, 0x8B45F16DECB25EEF}},
    {Code::HuffmanShared, "all_256_values", {288, 0x1E4023B2E1CC0AD5}},
    {Code::HuffmanShared, "long_zero_run", {16, 0x2992C6CCEE841FFD}},
    {Code::HuffmanShared, "long_value_run", {8752, 0x020E3BEA1021894D}},
    {Code::HuffmanShared, "runs", {290708, 0xB4905C21BCBF8AFB}},
    {Code::HuffmanShared, "random", {301532, 0xEB59F5C3B92510F5}},
    {Code::HuffmanShared, "text", {252652, 0x004318C06FF16554}},
    {Code::HuffmanShared, "mixed_first_MiB", {1015504, 0x423EB56A502199D5}},
    {Code::HuffmanPerContext, "empty", {0, 0xCBF29CE484222325}},
    {Code::HuffmanPerContext, "one_byte", {4, 0x8B45F16DECB25EEF}},
    {Code::HuffmanPerContext, "all_256_values", {260, 0x4A4E03CC6F4381B5}},
    {Code::HuffmanPerContext, "long_zero_run", {16, 0x2992C6CCEE841FFD}},
    {Code::HuffmanPerContext, "long_value_run", {8752, 0xE2D85B4C1F9B9B9C}},
    {Code::HuffmanPerContext, "runs", {28280, 0x66ADC2D5F748FCDD}},
    {Code::HuffmanPerContext, "random", {323512, 0x6EDCB29B1F978534}},
    {Code::HuffmanPerContext, "text", {113952, 0x2289C0162CD78F92}},
    {Code::HuffmanPerContext, "mixed_first_MiB", {314396, 0x9A22B178D9AF2E41}},
    {Code::Gamma, "empty", {0, 0xCBF29CE484222325}},
    {Code::Gamma, "one_byte", {4, 0x2CA333181886AA8E}},
    {Code::Gamma, "all_256_values", {392, 0x996343D151231E8D}},
    {Code::Gamma, "long_zero_run", {84, 0xA312C0266983E319}},
    {Code::Gamma, "long_value_run", {105060, 0xCFDE580F323958CE}},
    {Code::Gamma, "runs", {295472, 0x398E8CB1175F9493}},
    {Code::Gamma, "random", {455180, 0x9175D3CACD0083D3}},
    {Code::Gamma, "text", {663068, 0xD21F755621983DDE}},
    {Code::Gamma, "mixed_first_MiB", {1161208, 0xD726CA6FC57AC905}},
    // clang-format on
};

// Linear search by name. An unknown name is reported without ending the test, and the static empty
// vector gives the returned reference something lasting to refer to.
const Bytes& InputNamed(const std::string& name) {
  for (const Input& input : Inputs())
    if (name == input.name) return input.bytes;
  ADD_FAILURE() << "no input " << name;
  static const Bytes none;
  return none;
}

TEST(CoderIdentity, EveryProcedureWritesTheSameBytesAsBeforeAndReadsThemBack) {
  for (const Expected& expected : kStreams) {
    const Bytes& input = InputNamed(expected.input);
    Bytes stream = Encode(expected.code, input);
    EXPECT_EQ(DigestOf(stream), expected.stream) << "code " << static_cast<int>(expected.code) << " on " << expected.input;
    Bytes plain = expected.code == Code::Arithmetic16 ? SixteenBitBytes(input) : input;
    // The dictionary code stops at its end code by itself.
    size_t limit = expected.code <= Code::Dictionary3 ? plain.size() + 4096 : plain.size();
    // Without an end code the decoder has to be told where to stop, so the limit is then the exact
    // plain size. For the dictionary codes it is 4096 higher, and output past the end code would
    // make the comparison fail. Comparing inside EXPECT_TRUE keeps the byte vectors out of the
    // message.
    EXPECT_TRUE(Decode(expected.code, stream, limit) == plain)
        << "code " << static_cast<int>(expected.code) << " on " << expected.input;
  }
}

// Cut and damaged streams: how far each decoder gets and what it makes of
// the bits, from the stream of the first MiB of mixed data.
enum class Damage { CutHalf, CutOdd, FlipEarly, FlipMiddle, FlipLate };

// Works on its own copy of the stream. The flips need at least 8 bytes: below that size / 8 is 0
// and FlipLate would index one past the end.
Bytes Damaged(Bytes stream, Damage damage) {
  size_t size = stream.size();
  switch (damage) {
    // Rounded down to whole 32-bit words: the 225412 bytes of Dictionary3 are halved to 112706 and
    // cut at 112704.
    case Damage::CutHalf: stream.resize(size / 2 / 4 * 4); break;
    // Ends inside a word for each code in kDamaged, so the last delivery is a short one: 237280
    // bytes of Dictionary1 are cut to 79094, two bytes past a word boundary.
    case Damage::CutOdd: stream.resize(size / 3 + 1); break;
    // Byte 5 lies in the second 32-bit word, so the first word arrives intact.
    case Damage::FlipEarly: stream[std::min<size_t>(5, size - 1)] ^= 0x10; break;
    case Damage::FlipMiddle: stream[size / 2] ^= 0x04; break;
    // Seven eighths of the way in: for the 237280 bytes of Dictionary1 this is byte 207620.
    case Damage::FlipLate: stream[size - size / 8] ^= 0x80; break;
  }
  return stream;
}

struct ExpectedDamage {
  Code code;
  Damage damage;
  // Digest of the decoded bytes, unlike Expected, which holds that of the stream.
  Digest output;
};

// Seven codes times five kinds of damage. A size of 1052672 is the limit itself, 1048576 + 4096:
// the decoder went on delivering symbols until it was no longer asked. Smaller sizes mean that it
// returned a short count.
const ExpectedDamage kDamaged[] = {
    // clang-format off
    {Code::Dictionary1, Damage::CutHalf, {661513, 0x8CACF3E7419F52AB}},
    {Code::Dictionary1, Damage::CutOdd, {459803, 0x972AAF7EB014E90A}},
    {Code::Dictionary1, Damage::FlipEarly, {168, 0x8DFFE13F5075AB36}},
    {Code::Dictionary1, Damage::FlipMiddle, {661761, 0x0F66B6815ACDAE53}},
    {Code::Dictionary1, Damage::FlipLate, {960345, 0x2661FE8FC72B21B5}},
    {Code::Dictionary3, Damage::CutHalf, {670775, 0x839D78A97DF7377E}},
    {Code::Dictionary3, Damage::CutOdd, {464875, 0x5F35E6C5D015B65E}},
    {Code::Dictionary3, Damage::FlipEarly, {529, 0x7491077056630BC4}},
    {Code::Dictionary3, Damage::FlipMiddle, {670782, 0xC6E5B279D3B6574E}},
    {Code::Dictionary3, Damage::FlipLate, {961724, 0xB68C2BFE3F14240F}},
    {Code::Arithmetic, Damage::CutHalf, {645964, 0xFCAB50879376ADE6}},
    {Code::Arithmetic, Damage::CutOdd, {443806, 0xF9AC6AEEC1C0191B}},
    {Code::Arithmetic, Damage::FlipEarly, {5208, 0xE6C5A4F936FE0802}},
    {Code::Arithmetic, Damage::FlipMiddle, {645984, 0x1AD59E2294F5E52C}},
    {Code::Arithmetic, Damage::FlipLate, {956774, 0xAF564CDB4D7376E5}},
    {Code::Arithmetic16, Damage::CutHalf, {588196, 0x09E995989740CDDA}},
    {Code::Arithmetic16, Damage::CutOdd, {411668, 0x4296B762C18A1B81}},
    {Code::Arithmetic16, Damage::FlipEarly, {8924, 0x6CEDAF88BC96D852}},
    {Code::Arithmetic16, Damage::FlipMiddle, {588600, 0xC69D14FCB757047E}},
    {Code::Arithmetic16, Damage::FlipLate, {932442, 0x6D12D55E0714700A}},
    {Code::HuffmanPerContext, Damage::CutHalf, {653863, 0x0DB04E0465CF9DE8}},
    {Code::HuffmanPerContext, Damage::CutOdd, {453775, 0xBBDB775590EDB364}},
    {Code::HuffmanPerContext, Damage::FlipEarly, {1630, 0xFBA3A9B7F27596B9}},
    {Code::HuffmanPerContext, Damage::FlipMiddle, {1052672, 0x0F28185196B1F452}},
    {Code::HuffmanPerContext, Damage::FlipLate, {1052672, 0xA5348ADD0D3B19D0}},
    {Code::HuffmanShared, Damage::CutHalf, {541037, 0xA9340EDB4E51D467}},
    {Code::HuffmanShared, Damage::CutOdd, {338190, 0x46EEC1FF0B1C7A5F}},
    {Code::HuffmanShared, Damage::FlipEarly, {288, 0xAE0CF55EF413C3AC}},
    {Code::HuffmanShared, Damage::FlipMiddle, {1052672, 0xED62109E0027D48A}},
    {Code::HuffmanShared, Damage::FlipLate, {1048331, 0x344E8238590D36A1}},
    {Code::Gamma, Damage::CutHalf, {534274, 0xBECE4D7BB2DEFC39}},
    {Code::Gamma, Damage::CutOdd, {311307, 0xE01D8D81BB15BEB8}},
    {Code::Gamma, Damage::FlipEarly, {1048587, 0x5C7978020A465FDF}},
    {Code::Gamma, Damage::FlipMiddle, {1048587, 0x017B893075587509}},
    {Code::Gamma, Damage::FlipLate, {1048587, 0x6D7728B4DB45E409}},
    // clang-format on
};

// The expectations inside Decode count here too: preparing must still return 0 for a damaged
// stream, and no call may report more symbols than were asked for.
TEST(CoderIdentity, CutAndDamagedStreamsDecodeAsBefore) {
  const Bytes& input = InputNamed("mixed_first_MiB");
  for (const ExpectedDamage& expected : kDamaged) {
    Bytes stream = Damaged(Encode(expected.code, input), expected.damage);
    // The limit is part of what the digests pin, since some decoders run right up to it. The
    // 16-bit code gets exactly its 1048576 bytes, the others 4096 more.
    size_t limit = expected.code == Code::Arithmetic16 ? SixteenBitBytes(input).size() : input.size() + 4096;
    EXPECT_EQ(DigestOf(Decode(expected.code, stream, limit)), expected.output)
        << "code " << static_cast<int>(expected.code) << " damage " << static_cast<int>(expected.damage);
  }
}

}  // namespace
