// The archive entry cipher: key derivation, block permutations and the
// cipher procedures of both contexts.
#include <gtest/gtest.h>

#include "base/bshf_crypt.h"
#include "base/coder_test_support.h"

namespace {

using coder_test::Bytes;
using coder_test::MemoryDecoder;
using coder_test::MemoryEncoder;

Bytes Encipher(const char* phrase, const Bytes& plain, const std::vector<uint32_t>& chunks) {
  MemoryEncoder encoder(0x1000);
  EXPECT_EQ(encoder.PrepareToEncodeBSHFCrypt(phrase), 0);
  return coder_test::EncodeInPieces(encoder, plain, chunks);
}

Bytes Encipher(const char* phrase, const Bytes& plain) {
  return Encipher(phrase, plain, {static_cast<uint32_t>(plain.size())});
}

Bytes Decipher(const char* phrase, const Bytes& cipher, size_t ask, uint32_t seed = 1) {
  MemoryDecoder decoder(cipher, seed);
  EXPECT_EQ(decoder.PrepareBlockDescrambler(phrase), 0);
  Bytes out(ask);
  size_t done = 0;
  std::mt19937 random(seed);
  while (done < ask) {
    uint32_t piece = std::min<uint32_t>(1 + random() % 100, static_cast<uint32_t>(ask - done));
    uint32_t got = decoder.DecodeSymbols(out.data() + done, piece);
    done += got;
    if (got < piece) break;
  }
  out.resize(done);
  return out;
}

class BshfCrypt : public ::testing::Test {
 protected:
  void SetUp() override { base::SetBshfCipherConstants(base::kDefaultBshfCipherConstants); }
};

TEST_F(BshfCrypt, ShortPhrasesAreExtendedToExactly32Bytes) {
  const uint8_t extension = base::kDefaultBshfCipherConstants.extension_byte;
  std::string phrase31(31, 'k'), phrase32(32, 'k'), phrase40(40, 'z');
  std::string key31 = base::DeriveBshfKey(phrase31.c_str());
  ASSERT_EQ(key31.size(), 32u);
  EXPECT_EQ(key31.substr(0, 31), phrase31);
  EXPECT_EQ(static_cast<uint8_t>(key31[31]), extension);
  EXPECT_EQ(base::DeriveBshfKey(phrase32.c_str()), phrase32);
  EXPECT_EQ(base::DeriveBshfKey(phrase40.c_str()), phrase40);

  // "ab": a, b, the extension, then key[i] = key[i - 1] + key[i mod 3].
  std::string key = base::DeriveBshfKey("ab");
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(key[2]), extension);
  EXPECT_EQ(static_cast<uint8_t>(key[3]), static_cast<uint8_t>(extension + 'a'));
  EXPECT_EQ(static_cast<uint8_t>(key[4]), static_cast<uint8_t>(extension + 'a' + 'b'));
  EXPECT_EQ(static_cast<uint8_t>(key[5]), static_cast<uint8_t>(extension + 'a' + 'b' + extension));

  // Null and empty both stand for the default phrase.
  std::string fallback(1, base::kDefaultBshfCipherConstants.default_pass_phrase);
  EXPECT_EQ(base::DeriveBshfKey(nullptr), base::DeriveBshfKey(fallback.c_str()));
  EXPECT_EQ(base::DeriveBshfKey(""), base::DeriveBshfKey(fallback.c_str()));
}

TEST_F(BshfCrypt, TheConstantsAreSettings) {
  std::string before = base::DeriveBshfKey(nullptr);
  base::SetBshfCipherConstants({0x11, 'Q'});
  std::string after = base::DeriveBshfKey(nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after[0], 'Q');
  EXPECT_EQ(after[1], 0x11);
}

TEST_F(BshfCrypt, AKeyOfOnesRotatesTheBlockLeftByOneBit) {
  // Every step adds 1 to the cursor: step i takes bit i + 1, the last step
  // wraps to bit 0. Output bit i is input bit p(i).
  std::string ones(32, '\x01');
  PXFBshfBuffer buffer;
  buffer.SetPassPhrase(ones.c_str());
  uint8_t* input = buffer.GetInputBlock();
  std::fill(input, input + 32, 0);
  input[0] = 0xC0;  // bits 0 and 1
  input[31] = 0x01;  // bit 255
  buffer.EncodeBlock();
  Bytes out(buffer.GetOutputBlock(), buffer.GetOutputBlock() + 32);
  Bytes expected(32, 0);
  expected[0] = 0x80;  // bit 0 from input bit 1
  expected[31] = 0x03;  // bit 254 from input bit 255, bit 255 from input bit 0
  EXPECT_EQ(out, expected);
}

TEST_F(BshfCrypt, ThirtyThreeBytesBecomeTwoBlocksAndComeBackZeroPadded) {
  Bytes plain = coder_test::RandomBytes(33, 4);
  Bytes cipher = Encipher("pass", plain, {10, 0, 23});
  ASSERT_EQ(cipher.size(), 64u);
  EXPECT_EQ(Encipher("pass", plain), cipher);
  Bytes back = Decipher("pass", cipher, 100);
  ASSERT_EQ(back.size(), 64u);
  Bytes expected = plain;
  expected.resize(64, 0);
  EXPECT_EQ(back, expected);
  EXPECT_TRUE(Encipher("pass", {}).empty());
}

TEST_F(BshfCrypt, EqualPlainBlocksGiveDifferentCipherBlocks) {
  Bytes plain(64, 0);
  for (size_t k = 0; k < 64; ++k) plain[k] = static_cast<uint8_t>(k % 32 * 7 + 1);
  Bytes cipher = Encipher("same blocks", plain);
  ASSERT_EQ(cipher.size(), 64u);
  EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + 32), Bytes(cipher.begin() + 32, cipher.end()));
  // A wrong phrase is not detected: it yields other bytes of the same length.
  Bytes wrong = Decipher("other", cipher, 64);
  EXPECT_EQ(wrong.size(), 64u);
  EXPECT_NE(wrong, plain);
}

TEST_F(BshfCrypt, NullAndEmptyPhrasesGiveTheSameCipherText) {
  Bytes plain = coder_test::TextBytes(1000);
  Bytes with_null = Encipher(nullptr, plain);
  EXPECT_EQ(Encipher("", plain), with_null);
  EXPECT_EQ(Decipher(nullptr, with_null, 1000), plain);
  EXPECT_EQ(Decipher("", with_null, 1000), plain);
}

TEST_F(BshfCrypt, EveryBlockIsAPermutationOfItsBitsForAnyKey) {
  std::mt19937 random(9);
  for (int trial = 0; trial < 300; ++trial) {
    std::string phrase;
    for (uint32_t k = 1 + random() % 70; k > 0; --k) phrase += static_cast<char>(1 + random() % 255);
    PXFBshfBuffer encoder, decoder;
    encoder.SetPassPhrase(phrase.c_str());
    decoder.SetPassPhrase(phrase.c_str());
    for (int block = 0; block < 3; ++block) {
      Bytes plain = coder_test::RandomBytes(32, trial * 3 + block);
      std::copy(plain.begin(), plain.end(), encoder.GetInputBlock());
      encoder.EncodeBlock();
      int ones_in = 0, ones_out = 0;
      for (int k = 0; k < 32; ++k) {
        ones_in += __builtin_popcount(plain[k]);
        ones_out += __builtin_popcount(encoder.GetOutputBlock()[k]);
      }
      EXPECT_EQ(ones_in, ones_out);
      std::copy(encoder.GetOutputBlock(), encoder.GetOutputBlock() + 32, decoder.GetInputBlock());
      decoder.DecodeBlock();
      EXPECT_EQ(Bytes(decoder.GetOutputBlock(), decoder.GetOutputBlock() + 32), plain) << trial;
    }
    // Each single bit lands on a distinct position.
    std::vector<bool> seen(256, false);
    PXFBshfBuffer single;
    for (uint32_t bit = 0; bit < 256; ++bit) {
      single.SetPassPhrase(phrase.c_str());
      std::fill(single.GetInputBlock(), single.GetInputBlock() + 32, 0);
      single.GetInputBlock()[bit / 8] = static_cast<uint8_t>(0x80u >> (bit % 8));
      single.EncodeBlock();
      int found = -1;
      for (uint32_t k = 0; k < 256; ++k)
        if ((single.GetOutputBlock()[k / 8] >> (7 - k % 8)) & 1) found = static_cast<int>(k);
      ASSERT_GE(found, 0);
      EXPECT_FALSE(seen[found]);
      seen[found] = true;
    }
  }
}

TEST_F(BshfCrypt, RoundTripsEveryInputInRandomPieces) {
  for (const auto& input : coder_test::RoundTripInputs()) {
    Bytes cipher = Encipher("a pass phrase", input.bytes, coder_test::RandomChunks(input.bytes.size(), 6));
    EXPECT_EQ(cipher.size(), (input.bytes.size() + 31) / 32 * 32);
    Bytes back = Decipher("a pass phrase", cipher, input.bytes.size(), 3);
    EXPECT_EQ(back, input.bytes) << input.name;
  }
}

TEST_F(BshfCrypt, ATruncatedCipherStreamGivesOnlyWholeBlocks) {
  Bytes cipher = Encipher("cut", coder_test::RandomBytes(200, 1));
  cipher.resize(100);  // three blocks and four bytes
  EXPECT_EQ(Decipher("cut", cipher, 200).size(), 96u);
}

}  // namespace

namespace {

// The bit positions of one block as the rules state them, step by step: the
// cursor adds the key byte, skips full bytes by 8, and walks to the next bit
// (or from bit 7 to bit 0 two bytes on) while the bit is taken.
std::vector<uint32_t> ReferencePositions(const std::string& key, uint32_t start) {
  std::vector<bool> taken(256, false);
  std::vector<uint32_t> positions;
  uint32_t cursor = 0, s = start;
  for (uint32_t step = 0; step < 256; ++step) {
    cursor = (cursor + static_cast<uint8_t>(key[s])) % 256;
    s = (s + 1) % key.size();
    auto byte_full = [&](uint32_t byte) {
      for (uint32_t k = 0; k < 8; ++k)
        if (!taken[byte * 8 + k]) return false;
      return true;
    };
    while (byte_full(cursor / 8)) cursor = (cursor + 8) % 256;
    while (taken[cursor]) cursor = cursor % 8 < 7 ? cursor + 1 : (cursor + 9) % 256;
    taken[cursor] = true;
    positions.push_back(cursor);
  }
  return positions;
}

TEST_F(BshfCrypt, BlocksFollowTheStepRulesForRandomKeys) {
  std::mt19937 random(17);
  for (int trial = 0; trial < 200; ++trial) {
    std::string phrase;
    // Now and then a key too long to keep its positions.
    uint32_t length = trial % 50 == 1 ? 1500 : 1 + random() % 60;
    for (uint32_t k = length; k > 0; --k) phrase += static_cast<char>(1 + random() % 255);
    // Keys of small bytes make the cursor crowd into few bytes.
    if (trial % 4 == 0)
      for (char& c : phrase) c = static_cast<char>(1 + static_cast<uint8_t>(c) % 3);
    std::string key = base::DeriveBshfKey(phrase.c_str());
    PXFBshfBuffer buffer;
    buffer.SetPassPhrase(phrase.c_str());
    for (uint32_t block = 0; block < 3; ++block) {
      std::vector<uint32_t> positions = ReferencePositions(key, block % key.size());
      Bytes plain = coder_test::RandomBytes(32, trial * 5 + block);
      std::copy(plain.begin(), plain.end(), buffer.GetInputBlock());
      buffer.EncodeBlock();
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t expected = (plain[positions[i] / 8] >> (7 - positions[i] % 8)) & 1;
        uint32_t got = (buffer.GetOutputBlock()[i / 8] >> (7 - i % 8)) & 1;
        ASSERT_EQ(got, expected) << "trial " << trial << " block " << block << " bit " << i;
      }
    }
  }
}

}  // namespace

namespace {

// Cases that switch the shuffle permutation off allow it again after.
class BshfVariants : public BshfCrypt {
 protected:
  void TearDown() override { base::AllowBshfSSSE3(true); }
};

// Plans from real keys at several starts, in both directions, and a few
// made by hand: the identity, reversals, every bit from one byte's.
std::vector<base::BshfBlockPlan> TablePlans() {
  std::vector<std::vector<uint8_t>> sources;
  std::vector<uint8_t> identity(256), reversed(256), within(256), rotated(256);
  for (uint32_t i = 0; i < 256; ++i) {
    identity[i] = static_cast<uint8_t>(i);
    reversed[i] = static_cast<uint8_t>(255 - i);
    within[i] = static_cast<uint8_t>(i / 8 * 8 + 7 - i % 8);  // bits reversed within each byte
    rotated[i] = static_cast<uint8_t>((i + 128 + 3) % 256);   // crosses the block's halves
  }
  sources = {identity, reversed, within, rotated};
  std::mt19937 random(23);
  for (int k = 0; k < 40; ++k) {
    std::vector<uint8_t> shuffled = identity;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    sources.push_back(shuffled);
  }
  std::vector<base::BshfBlockPlan> plans;
  for (const auto& source : sources) {
    base::BshfBlockPlan plan;
    base::MakeBshfBlockPlan(source.data(), &plan);
    plans.push_back(plan);
  }
  return plans;
}

TEST_F(BshfVariants, TheShufflePermutationMatchesThePortableOne) {
  if (!base::BshfBlocksUseSSSE3()) GTEST_SKIP() << "no byte shuffles on this processor";
  std::vector<Bytes> inputs = {Bytes(32, 0), Bytes(32, 0xFF)};
  for (uint32_t bit = 0; bit < 256; bit += 37) {
    Bytes single(32, 0);
    single[bit / 8] = static_cast<uint8_t>(0x80u >> (bit % 8));
    inputs.push_back(single);
  }
  for (uint32_t seed = 0; seed < 8; ++seed) inputs.push_back(coder_test::RandomBytes(32, 100 + seed));
  for (const base::BshfBlockPlan& plan : TablePlans()) {
    for (const Bytes& input : inputs) {
      uint8_t portable[32], shuffled[32];
      base::PermuteBshfBlockPortable(plan, input.data(), portable);
      base::ssse3::PermuteBshfBlock(plan, input.data(), shuffled);
      ASSERT_EQ(Bytes(shuffled, shuffled + 32), Bytes(portable, portable + 32));
    }
  }
}

TEST_F(BshfVariants, PlansMoveEachBitWhereTheirSourcesSay) {
  for (const base::BshfBlockPlan& plan : TablePlans()) {
    // Recover the sources from the plan and check single bits through the
    // portable permutation.
    for (uint32_t out_bit = 0; out_bit < 256; out_bit += 5) {
      const uint32_t source = plan.byte_of[out_bit % 8][out_bit / 8] * 8u +
                              static_cast<uint32_t>(std::countl_zero(plan.bit_of[out_bit % 8][out_bit / 8]));
      Bytes input(32, 0), output(32, 0);
      input[source / 8] = static_cast<uint8_t>(0x80u >> (source % 8));
      base::PermuteBshfBlockPortable(plan, input.data(), output.data());
      Bytes expected(32, 0);
      expected[out_bit / 8] = static_cast<uint8_t>(0x80u >> (out_bit % 8));
      ASSERT_EQ(output, expected) << out_bit;
    }
  }
}

// The cipher procedures give the same bytes with either permutation, for
// odd lengths, block edges, keys short, of one block and too long to keep
// plans for, read in pieces of every kind.
TEST_F(BshfVariants, StreamsAreTheSameWithEitherPermutation) {
  const std::string long_phrase(1500, 'L');
  const char* const phrases[] = {"p", "exactly thirty-two bytes long!!!", "thirty-three bytes long, just so.",
                                 long_phrase.c_str()};
  const size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 65, 97, 1000, 4096 + 5};
  const uint32_t pieces[] = {1, 31, 32, 33, 64, 4096};
  for (const char* phrase : phrases) {
    for (size_t length : lengths) {
      const Bytes plain = coder_test::RandomBytes(length, static_cast<uint32_t>(length));
      base::AllowBshfSSSE3(false);
      const Bytes portable = Encipher(phrase, plain);
      base::AllowBshfSSSE3(true);
      const Bytes vector = Encipher(phrase, plain);
      ASSERT_EQ(vector, portable) << length;
      ASSERT_EQ(portable.size(), (length + 31) / 32 * 32);
      for (uint32_t piece : pieces) {
        for (bool allowed : {false, true}) {
          base::AllowBshfSSSE3(allowed);
          MemoryDecoder decoder(portable, piece);
          ASSERT_EQ(decoder.PrepareBlockDescrambler(phrase), 0);
          Bytes back(length);
          size_t done = 0;
          while (done < length) {
            uint32_t ask = static_cast<uint32_t>(std::min<size_t>(piece, length - done));
            uint32_t got = decoder.DecodeSymbols(back.data() + done, ask);
            done += got;
            if (got < ask) break;
          }
          ASSERT_EQ(done, length);
          EXPECT_EQ(back, plain) << "length " << length << " piece " << piece << " allowed " << allowed;
        }
      }
    }
  }
}

// Archives prepare every entry again with the same phrase; another phrase in
// between must not leave the first phrase's blocks behind.
TEST_F(BshfCrypt, PreparingAgainStartsEachPhraseFromItsFirstBlock) {
  const Bytes plain = coder_test::TextBytes(300);
  const Bytes first = Encipher("first", plain);
  const Bytes second = Encipher("second", plain);
  PXFBshfBuffer buffer;
  for (const auto& [phrase, cipher] : {std::pair{"first", &first}, std::pair{"second", &second},
                                       std::pair{"first", &first}, std::pair{"first", &first}}) {
    buffer.SetPassPhrase(phrase);
    Bytes back;
    for (size_t at = 0; at + 32 <= cipher->size(); at += 32) {
      uint8_t block[32];
      buffer.DecodeBlock(cipher->data() + at, block);
      back.insert(back.end(), block, block + 32);
    }
    back.resize(plain.size());
    EXPECT_EQ(back, plain) << phrase;
  }
}

}  // namespace
