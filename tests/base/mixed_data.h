#pragma once
// The mixed data that the coder bench measures on (text, binary records and
// runs, in segments of 16 to 80 KiB), so that tests can pin what the coders
// write for the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace coder_test {

inline std::vector<uint8_t> MakeMixedData(size_t size) {
  static const char* const words[] = {"the ",     "script ", "window ", "sprite ",  "message ", "を",   "表示",
                                      "します。", "\r\n",    "if ",     "(x) ",     "{ ",       "} ",   "return ",
                                      "0x1F; ",   "name=",   "\"",      "archive ", ", ",       "entry ", "\t"};
  std::mt19937 random(1);
  std::vector<uint8_t> data;
  data.reserve(size);
  while (data.size() < size) {
    size_t segment = 16384 + random() % 65536;
    switch (random() % 3) {
      case 0:  // text
        while (segment > 0) {
          const char* word = words[random() % (sizeof(words) / sizeof(words[0]))];
          size_t n = std::strlen(word);
          data.insert(data.end(), word, word + n);
          segment = segment > n ? segment - n : 0;
        }
        break;
      case 1: {  // binary records: small counters, flags, offsets and noise
        uint32_t counter = random();
        for (; segment >= 16; segment -= 16) {
          uint32_t record[4] = {counter++, static_cast<uint32_t>(random() % 64), counter * 24,
                                random() % 4 == 0 ? static_cast<uint32_t>(random()) : 0};
          for (uint32_t word : record)
            for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(word >> shift));
        }
        break;
      }
      default:  // runs, as in images and sound
        while (segment > 0) {
          size_t n = std::min<size_t>(segment, 1 + random() % 300);
          data.insert(data.end(), n, random() % 2 == 0 ? 0 : static_cast<uint8_t>(random()));
          segment -= n;
        }
        break;
    }
  }
  data.resize(size);
  return data;
}

}  // namespace coder_test
