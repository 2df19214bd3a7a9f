#pragma once
// A private PostgreSQL cluster for one test or benchmark program, started with scripts/pg.sh
// in a temporary folder on a free loopback port and stopped when the object goes.
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>

namespace vd::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

class PgCluster {
 public:
  // Throws std::runtime_error when the cluster cannot start (tests cannot go on without it).
  static std::unique_ptr<PgCluster> start();
  ~PgCluster();
  const std::string& conninfo() const { return conninfo_; }

 private:
  PgCluster() = default;
  TempDir dir_;
  std::string conninfo_;
};

}  // namespace vd::test
