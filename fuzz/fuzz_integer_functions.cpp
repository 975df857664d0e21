// Reads the input as code for the integer runner and runs what qualifies:
// the first 24 bytes name four function addresses (what call constants 0
// to 3 resolve to; constant 4 is "Push"), a seed for the arguments and the frame of a loop; the
// rest is the code, with three globals beside it (two Arrays and a
// number). Each named function that qualifies runs with arguments
// made from the seed, and each named address is tried as a loop head over
// a frame made from it. Endless loops and recursion are sound code, so a
// watchdog stops the runs after a few milliseconds. Translation and runs
// must end without a crash or a read outside the code and the frames, and
// a run that is given back must leave the Arrays as they were.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "script/array.h"
#include "script/global.h"
#include "script/integer.h"
#include "script/integer_functions.h"

namespace {

constexpr int32_t kRunning = 1;
constexpr int32_t kStopped = 0;
constexpr size_t kHeader = 24;
constexpr uint32_t kRecords = 4;
// How long the runs of one input may take in all.
constexpr auto kRunTime = std::chrono::milliseconds(20);

class FuzzImage final : public script::IntegerFunctionImage {
 public:
  explicit FuzzImage(const uint32_t* records) : m_records(records) {}
  const uint32_t* FindCalledRecord(uint32_t /*call_address*/, int32_t constant) override {
    return constant >= 0 && static_cast<uint32_t>(constant) < kRecords ? &m_records[constant] : nullptr;
  }
  // Constant 4, the Array method the runner takes, names no record.
  bool GetConstantText(int32_t number, std::u16string_view& text) override {
    static const char16_t* const kTexts[kRecords + 1] = {u"f0", u"f1", u"f2", u"f3", u"Push"};
    if (number < 0 || static_cast<uint32_t>(number) > kRecords) return false;
    text = kTexts[number];
    return true;
  }

 private:
  const uint32_t* m_records;
};

// Sets state to stopped after kRunTime unless the runs ended first.
class Watchdog {
 public:
  explicit Watchdog(std::atomic<int32_t>& state)
      : m_thread([this, &state] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!m_ended.wait_for(lock, kRunTime, [this] { return m_done; })) state.store(kStopped);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_ended.notify_one();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  std::thread m_thread;
};

// Argument i from the seed: small numbers (recursion on them ends soon),
// with the edges of the range among them.
int64_t Argument(uint64_t seed, uint32_t i) {
  switch ((seed >> (i % 8 * 8)) & 7) {
    case 0: return std::numeric_limits<int64_t>::min();
    case 1: return std::numeric_limits<int64_t>::max();
    case 2: return -1;
    case 3: return 0;
    default: return static_cast<int64_t>((seed >> (i % 32)) % 40) - 4;
  }
}

// An array's numbers and storage, which a run that is given back must
// leave as they were.
struct ArrayState {
  std::vector<int64_t> numbers;
  EVSArray::StorageMark storage;
  explicit ArrayState(const EVSArray& array) : storage(array.MarkStorage()) {
    for (uint32_t i = 0; i < array.GetLength(); ++i) {
      const EVSObject* element = array.GetAt(i);
      numbers.push_back(element != nullptr && element->GetTypeCode() == kVSTypeInteger
                            ? static_cast<const EVSInteger*>(element)->GetValue()
                            : -1);
    }
  }
  bool operator==(const ArrayState&) const = default;
};

// Runs function, trapping when a run that is given back changed an array.
script::IntegerFunctions::Outcome RunChecked(script::IntegerFunctions& functions,
                                             const script::IntegerFunction& function, const int64_t* arguments,
                                             const std::atomic<int32_t>& state, EVSGlobal& globals,
                                             const EVSArray& numbers, const EVSArray& mixed, int64_t* result) {
  const ArrayState numbers_before(numbers);
  const ArrayState mixed_before(mixed);
  const auto outcome = functions.Run(function, arguments, state, kRunning, &globals, result);
  if (outcome != script::IntegerFunctions::Outcome::kDone &&
      (!(ArrayState(numbers) == numbers_before) || !(ArrayState(mixed) == mixed_before))) {
    __builtin_trap();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > (1u << 16)) return 0;
  uint32_t records[kRecords];
  std::memcpy(records, data, sizeof records);
  uint64_t seed = 0;
  std::memcpy(&seed, data + 16, sizeof seed);
  const uint8_t* code = data + kHeader;
  const auto length = static_cast<uint32_t>(size - kHeader);

  // Globals: an Array of integers (first), a number, an Array holding a
  // string among its integers.
  EVSGlobal globals;
  auto* numbers = new EVSArray;
  for (int64_t i = 0; i < 16; ++i) numbers->Append(new EVSInteger((static_cast<int64_t>(seed) >> i) % 50 - i));
  globals.AddGlobal(u"a", numbers);
  globals.AddGlobal(u"n", new EVSInteger(7));
  auto* mixed = new EVSArray;
  mixed->Append(new EVSInteger(1));
  mixed->Append(new EVSArray);
  globals.AddGlobal(u"m", mixed);
  script::IntegerFunctions functions;
  FuzzImage image(records);
  std::atomic<int32_t> state{kRunning};
  Watchdog watchdog(state);
  volatile uint64_t sink = 0;
  for (uint32_t k = 0; k < kRecords; ++k) {
    const script::IntegerFunction* function = functions.Find(1, code, length, image, records[k]);
    if (function == nullptr) continue;
    std::vector<int64_t> arguments(function->parameter_count);
    for (uint32_t i = 0; i < arguments.size(); ++i) arguments[i] = Argument(seed, i + k);
    int64_t result = 0;
    if (RunChecked(functions, *function, arguments.data(), state, globals, *numbers, *mixed, &result) ==
        script::IntegerFunctions::Outcome::kDone) {
      sink = sink ^ static_cast<uint64_t>(result);
    }
  }
  // Loops: a frame of up to the most slots a loop takes, some of them
  // integers, with up to two blocks over it.
  const uint32_t count = static_cast<uint32_t>(seed % (script::IntegerFunctions::kMostLoopSlots + 1));
  bool integers[script::IntegerFunctions::kMostLoopSlots] = {};
  std::vector<int64_t> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    integers[i] = ((seed >> (i % 64)) & 1) != 0 || i % 3 == 0;
    values[i] = integers[i] ? Argument(seed, i) : 0;
  }
  std::vector<uint32_t> blocks;
  const uint32_t first = count == 0 ? 0 : static_cast<uint32_t>((seed >> 8) % (count + 1));
  if ((seed >> 16 & 1) != 0) blocks.push_back(first);
  if ((seed >> 17 & 1) != 0) blocks.push_back(first + static_cast<uint32_t>((seed >> 24) % (count - first + 1)));
  for (uint32_t k = 0; k < kRecords; ++k) {
    const script::IntegerFunction* loop =
        functions.FindLoop(1, code, length, image, records[k] % (length + 1), integers, count, blocks);
    if (loop == nullptr) continue;
    std::vector<int64_t> frame = values;
    int64_t exit = 0;
    const auto outcome = RunChecked(functions, *loop, frame.data(), state, globals, *numbers, *mixed, &exit);
    if (outcome == script::IntegerFunctions::Outcome::kDone) {
      const int64_t* numbers = functions.GetFrame();
      for (uint32_t i = 0; i < count; ++i) sink = sink ^ static_cast<uint64_t>(numbers[i]);
      sink = sink ^ static_cast<uint64_t>(exit);
    }
  }
  return 0;
}
