#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>

namespace orvane::bench {
namespace {

// Keeps the mean real time per iteration of every benchmark function while the console
// reporter prints the table.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal, as the library's own console output does.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) {
        continue;
      }
      Sum& sum = sums_[run.run_name.function_name];
      sum.seconds += run.real_accumulated_time;
      sum.iterations += static_cast<double>(run.iterations);
    }
  }

  // Seconds per iteration, or a negative value when the function did not run.
  double PerIteration(const std::string& name) const {
    auto it = sums_.find(name);
    return it == sums_.end() ? -1 : it->second.seconds / it->second.iterations;
  }

 private:
  struct Sum {
    double seconds = 0;
    double iterations = 0;
  };
  std::map<std::string, Sum> sums_;
};

}  // namespace

int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const Ratio& r : ratios) {
    const double subject = reporter.PerIteration(r.subject);
    const double baseline = reporter.PerIteration(r.baseline);
    if (subject <= 0 || baseline <= 0) continue;
    std::printf("ratio %-36s %7.2f  (%s %.1f us, %s %.1f us per iteration)\n", r.label.c_str(),
                subject / baseline, r.subject.c_str(), subject * 1e6, r.baseline.c_str(),
                baseline * 1e6);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace orvane::bench
