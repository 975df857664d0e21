#pragma once
// Runs the registered benchmarks, then prints each pair side by side: ours
// and the other library's time per iteration from the same run, and the
// ratio of their speeds (above 1: ours is faster). With repetitions the
// medians are compared, which keeps a busy machine's outliers out.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

// Benchmarks named ours + "/..." are compared with theirs + "/..." of the
// same suffix (sizes, thread counts).
struct Pair {
  std::string ours;
  std::string theirs;
};

class PairReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.str();
      if (!median && (run.run_type != Run::RT_Iteration || m_medians.count(name) != 0)) continue;
      if (median) m_medians.insert(name);
      if (m_times.count(name) == 0) m_order.push_back(name);
      m_times[name] = run.GetAdjustedRealTime();
      m_units[name] = benchmark::GetTimeUnitString(run.time_unit);
    }
  }

  void PrintPairs(const std::vector<Pair>& pairs) const {
    for (const Pair& pair : pairs) {
      std::printf("\n%-58s %14s %14s %8s\n", (pair.ours + " against " + pair.theirs).c_str(), "ours", "theirs",
                  "speed");
      const std::string prefix = pair.ours + "/";
      for (const std::string& name : m_order) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const double time = m_times.at(name);
        const std::string counterpart = pair.theirs + name.substr(pair.ours.size());
        auto theirs = m_times.find(counterpart);
        if (theirs == m_times.end()) continue;
        std::printf("%-58s %11.1f %-2s %11.1f %-2s %7.2fx\n", name.c_str(), time, m_units.at(name).c_str(),
                    theirs->second, m_units.at(counterpart).c_str(), theirs->second / time);
      }
    }
  }

 private:
  std::map<std::string, double> m_times;
  std::map<std::string, std::string> m_units;
  std::set<std::string> m_medians;
  std::vector<std::string> m_order;  // as the runs came
};

inline int RunAndCompare(int argc, char** argv, const std::vector<Pair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPairs(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
