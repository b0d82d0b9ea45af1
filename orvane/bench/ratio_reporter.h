#pragma once

// Runs the registered benchmarks and, after the usual table, prints how each measured subject
// compares with the baseline measured in the same run, so figures from different machines can
// be compared.

#include <string>
#include <vector>

namespace orvane::bench {

struct Ratio {
  std::string subject;  // benchmark function names, as registered
  std::string baseline;
  std::string label;  // what the ratio says, e.g. "recording / formatting only"
};

// Initialises Google Benchmark with the command line, runs the benchmarks and prints the
// ratios of those pairs that both ran. Returns the process's exit status.
int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios);

}  // namespace orvane::bench
