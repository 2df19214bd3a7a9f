// sync_simulation: many seeds of the convergence simulation, longer than the test suite runs.
//
//   sync_simulation [--seeds 200] [--first 1] [--steps 3000] [--devices 4]
// Prints each failing seed; VERDALIS_SYNC_SEED=<seed> reruns one in the test.
#include "tests/core/sync/support/sync_sim.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::uint64_t seeds = 200, first = 1;
  int steps = 3000, devices = 4;
  // Flags are read in pairs, each followed by its value. An unknown flag is skipped together with
  // its value, a last flag with no value is ignored, and a value that is not a number reads as 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const auto value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--seeds") seeds = value;
    else if (flag == "--first") first = value;
    else if (flag == "--steps") steps = static_cast<int>(value);
    else if (flag == "--devices") devices = static_cast<int>(value);
  }
  int failures = 0;
  std::size_t edits = 0, runs = 0, failed = 0, copies = 0;
  // Runs the seeds first to first+seeds-1, so --first 5 --seeds 3 runs seeds 5, 6 and 7.
  for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
    vd::test::SimOptions options;
    options.seed = seed;
    options.steps = steps;
    options.devices = devices;
    const auto report = vd::test::runSyncSimulation(options);
    edits += report.edits;
    runs += report.runs;
    failed += report.failedRuns;
    copies += report.conflictCopies;
    // A non-empty failure text marks the seed as failed; the counters above are summed over every
    // seed, failed or not.
    if (!report.failure.empty()) {
      ++failures;
      std::printf("seed %llu FAILED: %s\n", static_cast<unsigned long long>(seed), report.failure.c_str());
    }
  }
  std::printf("%llu seeds, %d failed; %zu edits, %zu runs (%zu failed by injected faults), %zu conflict copies\n",
              static_cast<unsigned long long>(seeds), failures, edits, runs, failed, copies);
  // The exit status is 1 when any seed failed, so a script can stop on it.
  return failures == 0 ? 0 : 1;
}
