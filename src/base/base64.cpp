/*
 * Converts between base64 text and bytes, four characters to three bytes. Decoding asks the buffer
 * for an upper bound of room, writes each group once it has been checked, and then flushes the
 * count really written. Encoding knows its exact length beforehand and fills the string's buffer
 * in one pass.
 */
#include "base/base64.h"

#include "base/estring.h"
#include "base/generic_string.h"
#include "base/stream_buffer.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, -1 for the padding, -2 for anything else.
int SextetValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? -1 : -2;
}

}  // namespace

int32_t tnlDecodeBase64(EStreamBuffer& buffer, const char* text) {
  return tnlDecodeBase64(buffer, text != nullptr ? std::string_view(text) : std::string_view());
}

int32_t tnlDecodeBase64(EStreamBuffer& buffer, std::string_view text) {
  if (text.empty()) return 0;
  // Three bytes for each whole group and three to spare: 10 characters give 2 x 3 + 3 = 9. The
  // 64-bit sum lets a size past PutBuffer's 32-bit count be refused instead of wrapping.
  uint64_t room = uint64_t{text.size()} / 4 * 3 + 3;
  uint8_t* out = room <= UINT32_MAX ? buffer.PutBuffer(static_cast<uint32_t>(room)) : nullptr;
  if (out == nullptr) return 1;
  uint32_t written = 0;
  int32_t result = 0;
  size_t i = 0;
  while (true) {
    while (i < text.size() && static_cast<uint8_t>(text[i]) <= 32) ++i;
    if (i == text.size()) break;
    if (text.size() - i < 4) {
      result = 1;
      break;
    }
    int values[4];
    for (int k = 0; k < 4; ++k) values[k] = SextetValue(static_cast<uint8_t>(text[i + k]));
    // Padding may only fill the last one or two places of a group.
    int bytes = values[3] != -1 ? 3 : values[2] != -1 ? 2 : 1;
    // "TQ==" gives 19, 16, -1, -1 and passes as one byte; "TQ=x" counts as three bytes and fails
    // on its third value. A blank inside a group is -2 and fails as well.
    bool valid = values[0] >= 0 && values[1] >= 0 && (bytes == 1 ? values[2] == -1 : values[2] >= 0) &&
                 (bytes == 3 ? values[3] >= 0 : true);
    if (!valid) {
      result = 1;
      break;
    }
    // The -1 of a padding place must become 0 here, or its set bits would spill over the whole
    // group.
    uint32_t group = uint32_t(values[0]) << 18 | uint32_t(values[1]) << 12 |
                     uint32_t(values[2] > 0 ? values[2] : 0) << 6 | uint32_t(values[3] > 0 ? values[3] : 0);
    out[written++] = static_cast<uint8_t>(group >> 16);
    if (bytes > 1) out[written++] = static_cast<uint8_t>(group >> 8);
    if (bytes > 2) out[written++] = static_cast<uint8_t>(group);
    i += 4;
  }
  buffer.Flush(written);
  return result;
}

int32_t tnlEncodeBase64(EString& target, const void* bytes, uint32_t count) {
  uint64_t length = (uint64_t{count} + 2) / 3 * 4;
  target = "";
  if (count == 0 || length > base::kStringCapacityLimit) return 0;
  char* out = target.GetBuffer(static_cast<uint32_t>(length));
  if (out == nullptr) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  uint32_t o = 0;
  for (uint32_t i = 0; i < count; i += 3) {
    uint32_t left = count - i;
    // Missing bytes count as 0: a last byte 0x4D alone gives 0x4D0000, so sextets 19 and 16,
    // written as "TQ==".
    uint32_t group = uint32_t{in[i]} << 16 | (left > 1 ? uint32_t{in[i + 1]} << 8 : 0) | (left > 2 ? in[i + 2] : 0);
    out[o++] = kAlphabet[group >> 18];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out[o++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  target.ReleaseBuffer(static_cast<int32_t>(o));
  return static_cast<int32_t>(o);
}
