// Side-by-side reporting for the micro-benchmarks: every benchmark of ours
// runs in the same process as its yardsticks, and the run ends with a table
// of time ratios (ours / yardstick, so below 1.00 means ours is faster).
//
// Each benchmark processes the same fixed corpus per iteration as the ones it
// is compared with, so the ratio of the times per iteration is the ratio of
// the times per item. With repetitions the median of the repetitions is used.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mpar::bench {

// One line of the final table: our benchmark, its yardstick and the ratio
// that counts as reached.
struct Comparison {
  std::string ours;
  std::string yardstick;
  double goal;  // ours / yardstick must not exceed this; 0 for a comparison without a goal
};

// A console reporter that also remembers the time per item of each run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a log stays plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const double items = run.counters.count("items") != 0 ? run.counters.at("items").value : 1.0;
      ns_per_item_[run.run_name.str()] = run.GetAdjustedRealTime() / items;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints the table; returns false when a goal is missed or a run is absent.
  bool print_ratios(std::string_view title, const std::vector<Comparison>& comparisons) const {
    bool all_met = true;
    std::printf("\n%.*s (time ratio ours / yardstick; ns per item, median)\n",
                static_cast<int>(title.size()), title.data());
    for (const Comparison& c : comparisons) {
      const auto ours = ns_per_item_.find(c.ours);
      const auto yard = ns_per_item_.find(c.yardstick);
      if (ours == ns_per_item_.end() || yard == ns_per_item_.end()) {
        std::printf("  %-34s vs %-28s  not run\n", c.ours.c_str(), c.yardstick.c_str());
        all_met = false;
        continue;
      }
      const double ratio = ours->second / yard->second;
      std::printf("  %-34s %7.2f ns vs %-28s %7.2f ns  ratio %5.2f", c.ours.c_str(), ours->second,
                  c.yardstick.c_str(), yard->second, ratio);
      if (c.goal > 0) {
        const bool met = ratio <= c.goal;
        all_met = all_met && met;
        std::printf("  goal <= %.2f  %s\n", c.goal, met ? "met" : "MISSED");
      } else {
        std::printf("  (no goal)\n");
      }
    }
    return all_met;
  }

 private:
  std::map<std::string, double> ns_per_item_;
};

// Runs every registered benchmark with repetitions in random interleaving
// (unless the command line says otherwise), then prints the ratio table.
// The exit status is 0 even when a goal is missed: the figures are a report,
// not a test.
inline int run_and_compare(int argc, char** argv, std::string_view title,
                           const std::vector<Comparison>& comparisons) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratios(title, comparisons);
  return 0;
}

}  // namespace mpar::bench
