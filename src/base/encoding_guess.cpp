#include "base/encoding_guess.h"

#include <bit>

int32_t tnlDetectEncoding(const char* text) {
  return tnlDetectEncoding(text != nullptr ? std::string_view(text) : std::string_view());
}

int32_t tnlDetectEncoding(std::string_view bytes) {
  bool shift_jis = true;
  bool utf8 = true;
  bool iso2022jp = true;
  bool euc_jp = true;
  bool escape_seen = false;
  bool shift_jis_second = false;  // the next byte completes a Shift-JIS pair
  int utf8_expected = 0;          // continuation bytes still to come
  bool euc_odd = false;           // an odd number of EUC-JP bytes so far
  for (size_t i = 0; i < bytes.size() && shift_jis + utf8 + iso2022jp + euc_jp > 1; ++i) {
    auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte >= 0x80) {
      iso2022jp = false;
      if (byte <= 0x9F && byte != 0x8E && byte != 0x8F) euc_jp = false;
      euc_odd = !euc_odd;
    } else if (euc_odd) {
      euc_jp = false;
    }

    if (shift_jis_second) {
      if (byte >= 0xFD || byte < 0x40) shift_jis = false;
      shift_jis_second = false;
    } else if (byte >= 0xF0) {
      shift_jis = false;
    } else if ((byte >= 0x80 && byte <= 0x9F) || byte >= 0xE0) {
      shift_jis_second = true;
    }

    if (utf8_expected > 0) {
      if (byte < 0x80) utf8 = false;
      --utf8_expected;
    } else if (byte >= 0x80) {
      // The one bits after the top bit of a lead byte count what follows.
      utf8_expected = std::countl_one(static_cast<uint8_t>(byte << 1));
    }

    if (byte == 0x1B && bytes.substr(i + 1, 2) == "$B") escape_seen = true;
  }
  if (iso2022jp && escape_seen) return 2;
  if (shift_jis && utf8 && euc_jp) return 0;
  if (euc_jp) return 3;
  if (!shift_jis) return utf8 ? 1 : -1;
  return 0;
}
