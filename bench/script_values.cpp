// Script values against plain C++, through the entry points the virtual
// machine uses (the virtual operations and the context's pools):
//   - an integer loop (compare, test, two additions per turn) against the
//     same loop on int64_t: the overhead factor of value arithmetic;
//   - one million short pieces appended to a String against the same
//     pieces appended to a std::u16string (the same bytes);
//   - 100 000 tags in random order inserted into a Hash and then looked up
//     against a std::map keyed by the same texts.
// Each pair checks that both sides computed the same result.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "script/context.h"
#include "script/hash.h"
#include "script/integer.h"
#include "script/string.h"
#include "script/vormula_script.h"

namespace {

// Runs turn(context) once per benchmark iteration with the library started
// and a context of its own; the last turn's result comes back.
template <class Result, class Turn>
Result RunWithContext(benchmark::State& state, Turn turn) {
  EVormulaScript::Initialize(0, nullptr);
  Result result{};
  {
    EVSContext context;
    for (auto _ : state) {
      result = turn(context);
      benchmark::DoNotOptimize(result);
    }
  }
  EVormulaScript::Release();
  return result;
}

// ---- integers ---------------------------------------------------------------

constexpr int64_t kLoopTurns = 1'000'000;

int64_t PlainSum(int64_t turns) {
  int64_t sum = 0;
  for (int64_t i = 0; i < turns; ++i) {
    benchmark::DoNotOptimize(i);  // keeps the loop a loop, as a script's is
    sum += i;
  }
  return sum;
}

// for (i = 0; i < turns; i += 1) sum += i: the comparison result is pushed as
// an Integer and tested, the operands of the additions are fresh values
// from the pool as the load opcode makes them, and each Operate consumes
// its operand back into the pool.
int64_t ValueSum(EVSContext& context, int64_t turns) {
  EVSInteger sum(0);
  EVSInteger i(0);
  EVSInteger limit(turns);
  for (;;) {
    int32_t less = 0;
    i.Compare(&context, &less, kVSCompareLess, &limit);
    EVSInteger* flag = context.NewInteger(less);
    const bool go = flag->GetValue() != 0;
    context.ReleaseObject(flag);
    if (!go) break;
    sum.Operate(&context, kVSOperatorAdd, context.NewInteger(i.GetValue()));
    i.Operate(&context, kVSOperatorAdd, context.NewInteger(1));
  }
  return sum.GetValue();
}

void PlainIntegerLoop(benchmark::State& state) {
  int64_t sum = 0;
  for (auto _ : state) {
    sum = PlainSum(kLoopTurns);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLoopTurns);
}

void ValueIntegerLoop(benchmark::State& state) {
  const auto sum = RunWithContext<int64_t>(state, [](EVSContext& context) { return ValueSum(context, kLoopTurns); });
  if (sum != PlainSum(kLoopTurns)) state.SkipWithError("the loops disagree");
  state.SetItemsProcessed(state.iterations() * kLoopTurns);
}

// ---- strings ----------------------------------------------------------------

constexpr int32_t kPieces = 1'000'000;
const std::u16string kPieceTexts[] = {u"ab", u"選択肢", u"piece", u"\r\n", u"x", u"message", u"、", u"1234"};
constexpr size_t kPieceKinds = std::size(kPieceTexts);

void PlainStringAppend(benchmark::State& state) {
  size_t length = 0;
  for (auto _ : state) {
    std::u16string text;
    for (int32_t i = 0; i < kPieces; ++i) text.append(kPieceTexts[i % kPieceKinds]);
    length = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["units"] = static_cast<double>(length);
  state.SetItemsProcessed(state.iterations() * kPieces);
}

// text += piece for each piece: the piece is loaded as a new String
// from the pool, and Operate appends it and gives it back.
void ValueStringAppend(benchmark::State& state) {
  const auto length = RunWithContext<size_t>(state, [](EVSContext& context) {
    EVSString text;
    for (int32_t i = 0; i < kPieces; ++i) {
      const std::u16string& piece = kPieceTexts[i % kPieceKinds];
      text.Operate(&context, kVSOperatorAdd, context.NewString(piece.data(), static_cast<int32_t>(piece.size())));
    }
    return size_t{text.GetStream().GetLength()};
  });
  size_t expected = 0;
  for (int32_t i = 0; i < kPieces; ++i) expected += kPieceTexts[i % kPieceKinds].size();
  if (length != expected) state.SkipWithError("the texts disagree");
  state.counters["units"] = static_cast<double>(length);
  state.SetItemsProcessed(state.iterations() * kPieces);
}

// ---- hashes -----------------------------------------------------------------

constexpr int32_t kTags = 100'000;

// Tags "tag0" to "tag99999" in a fixed random order.
const std::vector<std::u16string>& Tags() {
  static const std::vector<std::u16string> tags = [] {
    std::vector<std::u16string> made;
    for (int32_t i = 0; i < kTags; ++i) {
      std::u16string tag = u"tag";
      for (char c : std::to_string(i)) tag.push_back(static_cast<char16_t>(c));
      made.push_back(tag);
    }
    std::shuffle(made.begin(), made.end(), std::mt19937(20240601));
    return made;
  }();
  return tags;
}

void PlainHashTags(benchmark::State& state) {
  const std::vector<std::u16string>& tags = Tags();
  int64_t total = 0;
  for (auto _ : state) {
    std::map<std::u16string, int64_t> map;
    for (int32_t i = 0; i < kTags; ++i) map[tags[static_cast<size_t>(i)]] = i;
    total = 0;
    for (int32_t i = kTags - 1; i >= 0; --i) total += map.find(tags[static_cast<size_t>(i)])->second;
    benchmark::DoNotOptimize(total);
  }
  state.counters["sum"] = static_cast<double>(total);
  state.SetItemsProcessed(state.iterations() * kTags * 2);
}

// h[tag] = i for every tag, then the sum of h[tag]: each access resolves the
// key String to a slot (creating it on the first store), then reads or
// writes the element, as the element opcodes do.
void ValueHashTags(benchmark::State& state) {
  EVormulaScript::Initialize(0, nullptr);
  const std::vector<std::u16string>& tags = Tags();
  std::vector<std::unique_ptr<EVSString>> keys;
  for (const std::u16string& tag : tags) {
    keys.push_back(std::make_unique<EVSString>(tag.data(), static_cast<int32_t>(tag.size())));
  }
  int64_t total = 0;
  for (auto _ : state) {
    EVSHash hash;
    for (int32_t i = 0; i < kTags; ++i) {
      int32_t slot = -1;
      hash.GetElementReference(&slot, keys[static_cast<size_t>(i)].get());
      hash.SetElementAt(slot, new EVSInteger(i));
    }
    total = 0;
    for (int32_t i = kTags - 1; i >= 0; --i) {
      int32_t slot = -1;
      hash.GetElementReference(&slot, keys[static_cast<size_t>(i)].get());
      total += static_cast<EVSInteger*>(hash.GetElementAt(slot))->GetValue();
    }
    benchmark::DoNotOptimize(total);
  }
  keys.clear();
  EVormulaScript::Release();
  if (total != int64_t{kTags} * (kTags - 1) / 2) state.SkipWithError("the sums disagree");
  state.counters["sum"] = static_cast<double>(total);
  state.SetItemsProcessed(state.iterations() * kTags * 2);
}

BENCHMARK(PlainIntegerLoop)->Name("PlainIntegerLoop/1M")->Unit(benchmark::kMillisecond);
BENCHMARK(ValueIntegerLoop)->Name("ValueIntegerLoop/1M")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainStringAppend)->Name("PlainStringAppend/1M")->Unit(benchmark::kMillisecond);
BENCHMARK(ValueStringAppend)->Name("ValueStringAppend/1M")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainHashTags)->Name("PlainHashTags/100k")->Unit(benchmark::kMillisecond);
BENCHMARK(ValueHashTags)->Name("ValueHashTags/100k")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv,
                              {{"ValueIntegerLoop", "PlainIntegerLoop"},
                               {"ValueStringAppend", "PlainStringAppend"},
                               {"ValueHashTags", "PlainHashTags"}});
}
