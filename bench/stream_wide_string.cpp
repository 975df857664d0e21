// Token reading, the compiler's inner loop, over a source of about ten
// million units (20 MB of UTF-16): the text stream's readers against a plain
// std::u16string_view tokenizer that classifies tokens the same way (word,
// operator run or blank, single). Both count the tokens of each class and
// sum their lengths, and the counts are checked to agree. StreamSkipToken
// passes blanks and tokens without making strings, as the pattern matcher
// does; StreamGetToken makes each token's string, as the compiler does, and
// is set against the view tokenizer making a std::u16string of each token
// (ViewStrings), so that both sides make strings.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/stream_wide_string.h"
#include "compare.h"

namespace {

constexpr size_t kSourceUnits = 10'000'000;

// Statement lines of the kind scripts are made of, with changing names and
// numbers, some Japanese text and comments.
const std::u16string& Source() {
  static const std::u16string source = [] {
    const char16_t* const lines[] = {
        u"\tIf (count%u >= 10) && !done Then result := Func(a, b) + 0FFH * 3.14\r\n",
        u"\tmessage%u.Print(\"選択肢を表示します\", 101B, -7) ; 日本語のコメント\r\n",
        u"\tFor i := 0 To length%u - 1 Step 2\r\n",
        u"\t\tarray[i] = {x: .5, y: 12T, name: 'value%u'}\r\n",
        u"\tEndIf\r\n",
    };
    std::u16string text;
    text.reserve(kSourceUnits + 256);
    uint32_t counter = 0;
    while (text.size() < kSourceUnits) {
      for (const char16_t* line : lines) {
        for (const char16_t* unit = line; *unit != 0; ++unit) {
          if (unit[0] == u'%' && unit[1] == u'u') {
            for (char c : std::to_string(counter++ % 1000)) text.push_back(static_cast<char16_t>(c));
            ++unit;
          } else {
            text.push_back(*unit);
          }
        }
      }
    }
    return text;
  }();
  return source;
}

struct Tally {
  std::array<uint64_t, 3> count{};
  uint64_t units = 0;
  bool operator==(const Tally&) const = default;
};

// The reference: the same token classes over a string view.
class ViewTokenizer {
 public:
  explicit ViewTokenizer(std::u16string_view text) : m_text(text) {
    for (char16_t code = 0; code < 128; ++code) {
      const bool word = (code >= u'0' && code <= u'9') || (code >= u'A' && code <= u'Z') ||
                        (code >= u'a' && code <= u'z') || code == u'?' || code == u'@' || code == u'_';
      m_delimiter[code] = !word;
    }
    for (char16_t code : std::u16string_view(u"\"'(),;<>[]{}")) m_single[code] = true;
  }

  // The next token after blanks; false at the end.
  bool Next(std::u16string_view& token, int& token_class) {
    while (m_position < m_text.size() && m_text[m_position] <= 32) ++m_position;
    if (m_position >= m_text.size()) return false;
    const size_t start = m_position;
    const char16_t first = m_text[m_position++];
    if (first < 128 && m_single[first]) {
      token_class = 2;
    } else if (first < 128 && m_delimiter[first]) {
      token_class = 1;
      while (m_position < m_text.size()) {
        const char16_t unit = m_text[m_position];
        if (unit <= 32 || unit >= 128 || m_single[unit] || !m_delimiter[unit]) break;
        ++m_position;
      }
    } else {
      token_class = 0;
      while (m_position < m_text.size() && (m_text[m_position] >= 128 || !m_delimiter[m_text[m_position]])) {
        ++m_position;
      }
    }
    token = m_text.substr(start, m_position - start);
    return true;
  }

 private:
  std::u16string_view m_text;
  size_t m_position = 0;
  std::array<bool, 128> m_delimiter{};
  std::array<bool, 128> m_single{};
};

// With copies, each token is also copied into a string of its own: the
// reference for GetToken.
template <bool kCopies>
Tally ReadWithView() {
  ViewTokenizer tokenizer(Source());
  Tally tally;
  std::u16string_view token;
  int token_class = 0;
  while (tokenizer.Next(token, token_class)) {
    if constexpr (kCopies) {
      std::u16string copy(token);
      benchmark::DoNotOptimize(copy.data());
    }
    ++tally.count[token_class];
    tally.units += token.size();
  }
  return tally;
}

Tally ReadWithSkipToken(EStreamWideString& stream) {
  stream.SetPosition(0);
  Tally tally;
  while (stream.PassSpace() == 0) {
    const uint32_t start = stream.GetPosition();
    int32_t token_class = 0;
    stream.SkipToken(&token_class);
    ++tally.count[token_class];
    tally.units += stream.GetPosition() - start;
  }
  return tally;
}

Tally ReadWithGetToken(EStreamWideString& stream) {
  stream.SetPosition(0);
  Tally tally;
  for (;;) {
    int32_t token_class = 0;
    EWideString token = stream.GetToken(&token_class);
    if (token_class < 0) break;
    ++tally.count[token_class];
    tally.units += token.GetLength();
  }
  return tally;
}

EStreamWideString& SourceStream() {
  static EStreamWideString stream(Source().data(), static_cast<uint32_t>(Source().size()));
  return stream;
}

void SetRate(benchmark::State& state, const Tally& tally) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Source().size() * sizeof(char16_t)));
  state.counters["tokens"] = static_cast<double>(tally.count[0] + tally.count[1] + tally.count[2]);
}

template <bool kCopies>
void ViewTokens(benchmark::State& state) {
  Tally tally;
  for (auto _ : state) {
    tally = ReadWithView<kCopies>();
    benchmark::DoNotOptimize(tally);
  }
  SetRate(state, tally);
}

template <Tally (*Read)(EStreamWideString&)>
void StreamTokens(benchmark::State& state) {
  EStreamWideString& stream = SourceStream();
  Tally tally;
  for (auto _ : state) {
    tally = Read(stream);
    benchmark::DoNotOptimize(tally);
  }
  if (!(tally == ReadWithView<false>())) state.SkipWithError("the readers disagree on the tokens");
  SetRate(state, tally);
}

BENCHMARK(ViewTokens<false>)->Name("ViewTokenizer/10M")->Unit(benchmark::kMillisecond);
BENCHMARK(ViewTokens<true>)->Name("ViewStrings/10M")->Unit(benchmark::kMillisecond);
BENCHMARK(StreamTokens<ReadWithSkipToken>)->Name("StreamSkipToken/10M")->Unit(benchmark::kMillisecond);
BENCHMARK(StreamTokens<ReadWithGetToken>)->Name("StreamGetToken/10M")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, {{"StreamSkipToken", "ViewTokenizer"}, {"StreamGetToken", "ViewStrings"}});
}
