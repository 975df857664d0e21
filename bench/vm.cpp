// The virtual machine's run loop on hand-assembled code: an empty counted
// loop, a loop of integer arithmetic on locals, a loop of calls, each
// reporting instructions per second; and the time another thread needs to
// suspend and resume a running context.

#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/thread.h"
#include "script/context.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/opcodes.h"
#include "script/value.h"
#include "script/vormula_script.h"

namespace {

// Code bytes written by hand, with labels patched afterwards.
class Code {
 public:
  Code& Byte(uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  Code& Int32(int64_t value) {
    for (int shift = 0; shift < 32; shift += 8) Byte(static_cast<uint32_t>(value) >> shift);
    return *this;
  }
  Code& Text(std::u16string_view text) {
    Int32(static_cast<int64_t>(text.size()));
    for (char16_t unit : text) Byte(unit & 0xFF).Byte(unit >> 8);
    return *this;
  }
  Code& LoadName(std::u16string_view name) { return Byte(kVSOpLoad).Byte(kVSStorageStack).Byte(6).Text(name); }
  Code& LoadInt(int32_t value) { return Byte(kVSOpLoad).Byte(kVSStorageImmediate).Byte(4).Int32(value); }
  int32_t Here() const { return static_cast<int32_t>(bytes.size()); }
  // A rel32 operand that jumps to target.
  Code& JumpTo(int32_t target) { return Int32(target - (Here() + 4)); }

  std::vector<uint8_t> bytes;
};

// main(n): i counts from 0 to n; returns i.
Code CountingLoop() {
  Code code;
  code.Byte(kVSOpEnter).Text(u"main").Int32(1).Byte(4).Text(u"n");
  code.Byte(kVSOpNew).Byte(kVSStorageStack).Byte(4).Text(u"i");
  const int32_t loop = code.Here();
  code.LoadName(u"i").LoadInt(1).Byte(kVSOpStore).Byte(0).Byte(kVSOpPop);
  code.LoadName(u"i").LoadName(u"n").Byte(kVSOpCompare).Byte(2);
  code.Byte(kVSOpConditionalJump).Byte(1).JumpTo(loop);
  code.LoadName(u"i").LoadInt(0).Byte(kVSOpBinary).Byte(0).Byte(kVSOpReturn).Byte(0);
  return code;
}

// main(n): s = (s + i * 3) ^ (i & 255) for i from 0 to n; returns i.
Code ArithmeticLoop() {
  Code code;
  code.Byte(kVSOpEnter).Text(u"main").Int32(1).Byte(4).Text(u"n");
  code.Byte(kVSOpNew).Byte(kVSStorageStack).Byte(4).Text(u"i");
  code.Byte(kVSOpNew).Byte(kVSStorageStack).Byte(4).Text(u"s");
  const int32_t loop = code.Here();
  code.LoadName(u"s");
  code.LoadName(u"s").LoadName(u"i").LoadInt(3).Byte(kVSOpBinary).Byte(kVSOperatorMultiply);
  code.Byte(kVSOpBinary).Byte(kVSOperatorAdd);
  code.LoadName(u"i").LoadInt(255).Byte(kVSOpBinary).Byte(kVSOperatorAnd);
  code.Byte(kVSOpBinary).Byte(kVSOperatorXor);
  code.Byte(kVSOpStore).Byte(255).Byte(kVSOpPop);
  code.LoadName(u"i").LoadInt(1).Byte(kVSOpStore).Byte(kVSOperatorAdd).Byte(kVSOpPop);
  code.LoadName(u"i").LoadName(u"n").Byte(kVSOpCompare).Byte(kVSCompareLess);
  code.Byte(kVSOpConditionalJump).Byte(1).JumpTo(loop);
  code.LoadName(u"i").LoadInt(0).Byte(kVSOpBinary).Byte(0).Byte(kVSOpReturn).Byte(0);
  return code;
}

// main(n): calls next(i) n times. next(k) returns k + 1.
Code CallingLoop(int32_t* next_address) {
  Code code;
  code.Byte(kVSOpEnter).Text(u"main").Int32(1).Byte(4).Text(u"n");
  code.Byte(kVSOpNew).Byte(kVSStorageStack).Byte(4).Text(u"i");
  const int32_t loop = code.Here();
  code.LoadName(u"i").LoadName(u"i").Byte(kVSOpCall).Byte(0).Int32(1).Text(u"next");
  code.Byte(kVSOpStore).Byte(255).Byte(kVSOpPop);
  code.LoadName(u"i").LoadName(u"n").Byte(kVSOpCompare).Byte(2);
  code.Byte(kVSOpConditionalJump).Byte(1).JumpTo(loop);
  code.LoadName(u"i").LoadInt(0).Byte(kVSOpBinary).Byte(0).Byte(kVSOpReturn).Byte(0);
  *next_address = code.Here();
  code.Byte(kVSOpEnter).Text(u"next").Int32(1).Byte(4).Text(u"k");
  code.LoadName(u"k").LoadInt(1).Byte(kVSOpBinary).Byte(0).Byte(kVSOpReturn).Byte(0);
  return code;
}

// An endless loop for the suspension bench.
Code Endless() {
  Code code;
  code.Byte(kVSOpJump).JumpTo(0);
  return code;
}

struct Program {
  // function_name, when given, names the code at function_address.
  explicit Program(const Code& code, const char16_t* function_name = nullptr, int32_t function_address = 0) {
    EVormulaScript::Initialize(0, nullptr);
    image.WriteCode(code.bytes.data(), static_cast<uint32_t>(code.bytes.size()));
    image.CommitCode();
    if (function_name != nullptr) image.AddFunction(function_name, static_cast<uint32_t>(function_address));
    context.AttachImage(&image, true);
  }
  ~Program() {
    context.Reset(true);
    EVormulaScript::Release();
  }
  // Runs the code at address with the argument n; the integer returned.
  int64_t Call(int32_t address, int64_t n) {
    EVSArgumentArray arguments;
    arguments.Add(new EVSInteger(n));
    if (context.CallAddress(address, &arguments) != nullptr) return -1;
    EVSObject* result = context.GetResultValue();
    return result != nullptr && result->GetTypeCode() == kVSTypeInteger ? static_cast<EVSInteger*>(result)->GetValue()
                                                                        : -1;
  }
  EVSExecutionImage image;
  EVSContext context;
};

// The instructions one call of the code at address with n executes,
// counted by the context's step limit outside the timed runs.
int64_t CountInstructions(Program& program, int32_t address, int64_t n) {
  constexpr int64_t kLimit = INT64_MAX;
  program.context.SetStepLimit(kLimit);
  const int64_t result = program.Call(address, n);
  const int64_t used = kLimit - program.context.GetStepLimit();
  program.context.SetStepLimit(-1);
  return result == n ? used : -1;
}

// Runs main(rounds) of program and reports instructions per second.
void RunLoop(benchmark::State& state, Program& program) {
  const int64_t rounds = state.range(0);
  const int64_t instructions = CountInstructions(program, 0, rounds);
  if (instructions < 0) {
    state.SkipWithError("wrong result");
    return;
  }
  for (auto _ : state) {
    if (program.Call(0, rounds) != rounds) state.SkipWithError("wrong result");
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["instructions/round"] = static_cast<double>(instructions) / static_cast<double>(rounds);
}

void BM_EmptyLoop(benchmark::State& state) {
  Program program(CountingLoop());
  RunLoop(state, program);
}
BENCHMARK(BM_EmptyLoop)->Arg(100000);

void BM_IntegerArithmetic(benchmark::State& state) {
  Program program(ArithmeticLoop());
  RunLoop(state, program);
}
BENCHMARK(BM_IntegerArithmetic)->Arg(100000);

void BM_CallingLoop(benchmark::State& state) {
  int32_t next = 0;
  const Code code = CallingLoop(&next);
  Program program(code, u"next", next);
  RunLoop(state, program);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.range(0)) *
                                                     static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallingLoop)->Arg(100000);

// One suspension and its resume from another thread while a loop runs:
// the parked loop must wake through the wake event, not its 100 ms poll.
void BM_SuspendResume(benchmark::State& state) {
  Program program(Endless());
  platform::Thread runner;
  if (!runner.Start([&] { return program.context.CallAddress(0, nullptr) == nullptr ? 0u : 1u; })) {
    state.SkipWithError("no thread");
    return;
  }
  while (program.context.GetState() != EVSContext::kStateRunning) platform::Sleep(1);
  for (auto _ : state) {
    if (program.context.Suspend(1000) != EVSContext::kWaitSignalled) state.SkipWithError("suspend failed");
    program.context.Resume();
  }
  program.context.SetState(EVSContext::kStateStopped);
  runner.Join();
}
BENCHMARK(BM_SuspendResume)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
