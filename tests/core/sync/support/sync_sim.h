#pragma once
// A seeded, reproducible simulation of several devices of one account editing notes at random
// and syncing against FakeBackend with injected faults: requests failing before or after the
// backend applied them, pull pages cut short, answers arriving while the device keeps editing,
// and devices restarting mid-run. At the end, with faults off, every device and the backend
// must hold the same rows and no edit may be lost.
#include "tests/core/sync/support/fake_backend.h"

#include <cstdint>
#include <string>

namespace vd::test {

struct SimOptions {
  std::uint64_t seed = 1;
  int devices = 3;
  int steps = 400;
  FaultRates faults{0.1, 0.1, 0.3};
  double restartRate = 0.02;
};

struct SimReport {
  std::string failure;  // empty when every check held
  std::size_t edits = 0, runs = 0, failedRuns = 0, conflictCopies = 0, rows = 0;
};

SimReport runSyncSimulation(const SimOptions& options);

}  // namespace vd::test
