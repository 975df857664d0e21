// Vormula against Lua 5.4 on the same programs: the run time of five small
// workloads (recursive calls, an integer loop, string building, hash inserts
// and lookups, sorting) and the compile speed of a generated 100k-line
// source against luac5.4 -p on its Lua twin.
//
// The Lua side runs the lua5.4 and luac5.4 programs as child processes (no
// Lua headers or libraries are needed); each Lua program times its own
// workload with os.clock and prints the result and the seconds, so process
// start and parsing stay out of its figure, as compiling and attaching stay
// out of ours, which is timed with std::clock (processor time, like
// os.clock). Both programs compute the same checksum; a difference fails the
// bench. The luac figure is the child's wall time less that of luac5.4 -p
// on an empty file. Speeds above 1 mean Vormula is the faster.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ansi.h"
#include "base/utf8.h"
#include "compare.h"
#include "compiler/compiler.h"
#include "script/array.h"
#include "script/context.h"
#include "script/image.h"
#include "script/integer.h"
#include "script/reference.h"
#include "script/vormula_script.h"

namespace {

struct Workload {
  const char* name;
  const char* vormula;  // main returns the checksum
  const char* lua;      // the body of a function that returns the checksum
};

const Workload kWorkloads[] = {
    {"fib30",
     "Function fib(Integer n)\n If n < 2\n  Return n\n EndIf\n Return fib(n - 1) + fib(n - 2)\nEndFunc\n"
     "Function main(Array args)\n Return fib(30)\nEndFunc\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "return fib(30)\n"},
    {"loop10M",
     "Function main(Array args)\n Integer i, s\n While i < 10000000\n  s := s + (i and 7)\n  i := i + 1\n"
     " EndWhile\n Return s\nEndFunc\n",
     "local i, s = 0, 0\nwhile i < 10000000 do\n s = s + (i & 7)\n i = i + 1\nend\nreturn s\n"},
    {"string1MB",
     "Function main(Array args)\n String s\n Integer n\n While n < 65536\n  s += 'abcdefghijklmnop'\n"
     "  n := n + 1\n EndWhile\n Return s.GetLength()\nEndFunc\n",
     "local t, n = {}, 0\nwhile n < 65536 do\n t[#t + 1] = 'abcdefghijklmnop'\n n = n + 1\nend\n"
     "return #table.concat(t)\n"},
    {"hash100k",
     "Function main(Array args)\n Hash h\n Integer i, s\n While i < 100000\n  h['k' + i.Format()] := i\n"
     "  i := i + 1\n EndWhile\n i := 0\n While i < 100000\n  s := s + h['k' + i.Format()]\n  i := i + 1\n"
     " EndWhile\n Return s\nEndFunc\n",
     "local h, s = {}, 0\nfor i = 0, 99999 do h['k' .. i] = i end\n"
     "for i = 0, 99999 do s = s + h['k' .. i] end\nreturn s\n"},
    // The same quicksort in both (not the libraries' own sorts), on the same
    // pseudo-random numbers. (Keywords are matched without case: a global
    // named data would start a Data statement.)
    {"sort100k",
     "Array values\n"
     "Function qs(Integer lo, Integer hi)\n"
     " While lo < hi\n"
     "  Integer p := values[(lo + hi) / 2]\n  Integer i := lo\n  Integer j := hi\n"
     "  While i <= j\n"
     "   While values[i] < p\n    i := i + 1\n   EndWhile\n"
     "   While values[j] > p\n    j := j - 1\n   EndWhile\n"
     "   If i <= j\n    Integer t := values[i]\n    values[i] := values[j]\n    values[j] := t\n"
     "    i := i + 1\n    j := j - 1\n   EndIf\n"
     "  EndWhile\n"
     "  qs(lo, j)\n  lo := i\n"
     " EndWhile\n"
     "EndFunc\n"
     "Function main(Array args)\n Integer x := 1, k\n"
     " While k < 100000\n  x := (x * 1103515245 + 12345) and 2147483647\n  values.Push(x)\n  k := k + 1\n"
     " EndWhile\n qs(0, 99999)\n Integer sorted := 1\n k := 1\n"
     " While k < 100000\n  If values[k - 1] > values[k]\n   sorted := 0\n  EndIf\n  k := k + 1\n EndWhile\n"
     " Return sorted * (values[0] + values[50000] + values[99999])\nEndFunc\n",
     "local values = {}\n"
     "local function qs(lo, hi)\n"
     " while lo < hi do\n"
     "  local p = values[(lo + hi) // 2]\n  local i, j = lo, hi\n"
     "  while i <= j do\n"
     "   while values[i] < p do i = i + 1 end\n"
     "   while values[j] > p do j = j - 1 end\n"
     "   if i <= j then\n    local t = values[i]\n    values[i] = values[j]\n    values[j] = t\n"
     "    i = i + 1\n    j = j - 1\n   end\n"
     "  end\n"
     "  qs(lo, j)\n  lo = i\n"
     " end\n"
     "end\n"
     "local x = 1\nfor k = 0, 99999 do x = (x * 1103515245 + 12345) & 2147483647; values[k] = x end\n"
     "qs(0, 99999)\nlocal sorted = 1\n"
     "for k = 1, 99999 do if values[k - 1] > values[k] then sorted = 0 end end\n"
     "return sorted * (values[0] + values[50000] + values[99999])\n"},
};

std::filesystem::path TemporaryFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("brisel_vormula_lua_" + name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The command's standard output, or empty when it cannot be run.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    if (pclose(pipe) != 0) text.clear();
  }
  return text;
}

// A compiler that keeps its error reports (UTF-8, with line numbers).
class ReportingCompiler : public EVSCompiler {
 public:
  intptr_t OnError(const char* message, const char* file_name, int32_t line) override {
    errors += "line " + std::to_string(line) + ": " + base::AnsiToUtf8(message != nullptr ? message : "") + "\n";
    return EVSCompiler::OnError(message, file_name, line);
  }
  std::string errors;
};

// One program compiled and attached once; each run calls main anew.
class VormulaProgram {
 public:
  explicit VormulaProgram(const char* source) {
    ReportingCompiler compiler;
    const std::u16string wide = base::Utf8ToUtf16(source);
    EVSSourceStream stream(wide.c_str());
    if (compiler.CompileUnit(m_image, stream, "bench.vs") != 0) m_errors = "compile failed: " + compiler.errors;
  }

  // The checksum main returned, or an error text.
  std::string Run(double& seconds) {
    if (!m_errors.empty()) return m_errors;
    EVSContext context;
    if (const char* error = context.AttachImage(&m_image, true)) return base::AnsiToUtf8(error);
    const uint32_t* address = m_image.FindFunction(u"main");
    if (address == nullptr) return "no main";
    EVSArgumentArray arguments;
    arguments.Add(new EVSArray());
    const std::clock_t start = std::clock();
    const char* error = context.CallAddress(static_cast<int32_t>(*address), &arguments);
    seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    std::string result;
    if (error != nullptr) {
      result = base::AnsiToUtf8(error);
    } else if (EVSObject* value = EVSObject::GetReferredObject(context.GetResultValue());
               value != nullptr && value->GetTypeCode() == kVSTypeInteger) {
      result = std::to_string(static_cast<EVSInteger*>(value)->GetValue());
    } else {
      result = "main returned no integer";
    }
    context.Reset(true);
    return result;
  }

 private:
  EVSExecutionImage m_image;
  std::string m_errors;
};

// Checksums of the Vormula runs, which the Lua runs must match.
std::vector<std::string> g_checksums(std::size(kWorkloads));

void BM_Vormula(benchmark::State& state) {
  const auto index = static_cast<size_t>(state.range(0));
  VormulaProgram program(kWorkloads[index].vormula);
  for (auto _ : state) {
    double seconds = 0;
    const std::string result = program.Run(seconds);
    if (result.empty() || result.find_first_not_of("-0123456789") != std::string::npos) {
      state.SkipWithError(result.c_str());
      return;
    }
    g_checksums[index] = result;
    state.SetIterationTime(seconds);
  }
  state.SetLabel(kWorkloads[index].name);
}

void BM_Lua(benchmark::State& state) {
  const auto index = static_cast<size_t>(state.range(0));
  const std::string program = std::string("local function work()\n") + kWorkloads[index].lua +
                              "end\nlocal start = os.clock()\nlocal result = work()\n"
                              "io.write(string.format('%d %.6f\\n', result, os.clock() - start))\n";
  const std::filesystem::path path = TemporaryFile(std::string(kWorkloads[index].name) + ".lua", program);
  for (auto _ : state) {
    std::istringstream output(Output("lua5.4 '" + path.string() + "'"));
    std::string result;
    double seconds = -1;
    output >> result >> seconds;
    if (seconds < 0) {
      state.SkipWithError("lua5.4 failed (is it installed?)");
      return;
    }
    if (!g_checksums[index].empty() && result != g_checksums[index]) {
      state.SkipWithError(("checksums differ: lua " + result + ", vormula " + g_checksums[index]).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetLabel(kWorkloads[index].name);
  std::filesystem::remove(path);
}

// ---- compile speed --------------------------------------------------------------------------------

constexpr int kFunctions = 10000;  // ten lines each

std::string VormulaSource() {
  std::string text;
  for (int n = 0; n < kFunctions; ++n) {
    const std::string f = std::to_string(n);
    text += "Function f" + f + "(Integer a, Integer b)\n Integer c := a * 3 + b - " + f +
            "\n While c > 0\n  c := c - (a + 1) * 2\n  If c == 7\n   b := b + f" + std::to_string(n / 2) +
            "(c, 1)\n  EndIf\n EndWhile\n Return c + b\nEndFunc\n";
  }
  return text;
}

std::string LuaSource() {
  std::string text;
  for (int n = 0; n < kFunctions; ++n) {
    const std::string f = std::to_string(n);
    text += "function f" + f + "(a, b)\n local c = a * 3 + b - " + f + "\n while c > 0 do\n  c = c - (a + 1) * 2\n" +
            "  if c == 7 then\n   b = b + f" + std::to_string(n / 2) + "(c, 1)\n  end\n end\n return c + b\nend\n";
  }
  return text;
}

size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// A figure of the process's memory in KiB (Linux): "VmHWM:" the peak
// resident set, "VmRSS:" the present one; 0 when unknown.
long ResidentKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

void BM_VormulaCompile(benchmark::State& state) {
  const std::string source = VormulaSource();
  const std::u16string wide = base::Utf8ToUtf16(source);
  // The compile benches run first, so the peak grows only by the compile.
  const long before = ResidentKiB("VmRSS:");
  for (auto _ : state) {
    ReportingCompiler compiler;
    EVSExecutionImage image;
    EVSSourceStream stream(wide.c_str());
    const auto start = std::chrono::steady_clock::now();
    const intptr_t failed = compiler.CompileUnit(image, stream, "generated.vs");
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (failed != 0) {
      state.SkipWithError(("the generated source does not compile: " + compiler.errors.substr(0, 500)).c_str());
      return;
    }
    state.SetIterationTime(seconds.count());
  }
  state.counters["lines"] = static_cast<double>(Lines(source));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(Lines(source)) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["peak_growth_KiB"] = static_cast<double>(ResidentKiB("VmHWM:") - before);
}

// Wall seconds of the command, and its peak resident set through
// /usr/bin/time (0 when that is missing).
double TimedChild(const std::string& command, long& peak_kib) {
  const std::filesystem::path report = std::filesystem::temp_directory_path() / "brisel_vormula_lua_time";
  const bool measured = std::filesystem::exists("/usr/bin/time");
  const std::string line =
      measured ? "/usr/bin/time -f %M -o '" + report.string() + "' " + command : command;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(line.c_str());
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  peak_kib = 0;
  if (measured) std::ifstream(report) >> peak_kib;
  return status == 0 ? seconds.count() : -1;
}

void BM_LuaCompile(benchmark::State& state) {
  const std::string source = LuaSource();
  const std::filesystem::path path = TemporaryFile("generated.lua", source);
  const std::filesystem::path empty = TemporaryFile("empty.lua", "");
  long peak = 0;
  for (auto _ : state) {
    long unused = 0;
    const double start_up = TimedChild("luac5.4 -p '" + empty.string() + "'", unused);
    const double seconds = TimedChild("luac5.4 -p '" + path.string() + "'", peak);
    if (seconds < 0 || start_up < 0) {
      state.SkipWithError("luac5.4 failed (is it installed?)");
      return;
    }
    state.SetIterationTime(seconds > start_up ? seconds - start_up : seconds);
  }
  state.counters["lines"] = static_cast<double>(Lines(source));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(Lines(source)) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["peak_KiB"] = static_cast<double>(peak);
  std::filesystem::remove(path);
  std::filesystem::remove(empty);
}

void Workloads(benchmark::internal::Benchmark* bench) {
  for (size_t index = 0; index < std::size(kWorkloads); ++index) bench->Arg(static_cast<int64_t>(index));
}

// The compiles run first (for the memory figure); Vormula runs before Lua,
// so the Lua runs can check its checksums.
BENCHMARK(BM_VormulaCompile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_LuaCompile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Vormula)->Apply(Workloads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Lua)->Apply(Workloads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  EVormulaScript::Initialize(0, nullptr);
  const int result = bench::RunAndCompare(argc, argv, {{"BM_Vormula", "BM_Lua"}, {"BM_VormulaCompile", "BM_LuaCompile"}});
  EVormulaScript::Release();
  return result;
}
