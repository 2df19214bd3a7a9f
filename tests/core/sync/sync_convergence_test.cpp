// Devices editing at random under network faults and restarts all end with the backend's rows,
// and no edit is lost. Each seed is reproducible; VERDALIS_SYNC_SEED runs one seed alone.
#include "tests/core/sync/support/sync_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vd::test {
namespace {

TEST(SyncConvergence, DevicesAgreeAndKeepEveryEditUnderFaults) {
  std::vector<std::uint64_t> seeds;
  if (const char* env = std::getenv("VERDALIS_SYNC_SEED"); env && *env) {
    seeds.push_back(std::strtoull(env, nullptr, 10));
  } else {
    for (std::uint64_t s = 1; s <= 8; ++s) seeds.push_back(s);
  }
  for (const auto seed : seeds) {
    SimOptions options;
    options.seed = seed;
    options.devices = 2 + static_cast<int>(seed % 3);
    options.steps = 250;
    const SimReport report = runSyncSimulation(options);
    EXPECT_EQ(report.failure, "") << "seed " << seed << " (rerun with VERDALIS_SYNC_SEED=" << seed << ")";
    // The faults must really have bitten, or the run proves little.
    EXPECT_GT(report.failedRuns, 0u) << "seed " << seed;
    EXPECT_GT(report.edits, 50u) << "seed " << seed;
  }
}

// Without faults and with two devices that edit the same paragraphs, conflict copies appear
// and still nothing is lost.
TEST(SyncConvergence, ConflictingBodiesLeaveCopiesWithoutLosingText) {
  std::size_t copies = 0;
  for (std::uint64_t seed = 100; seed < 104; ++seed) {
    SimOptions options;
    options.seed = seed;
    options.devices = 2;
    options.steps = 300;
    options.faults = {};
    options.restartRate = 0;
    const SimReport report = runSyncSimulation(options);
    EXPECT_EQ(report.failure, "") << "seed " << seed;
    copies += report.conflictCopies;
  }
  EXPECT_GT(copies, 0u);
}

}  // namespace
}  // namespace vd::test
