#pragma once
// One PostgreSQL cluster and one verdalis-server per test program, started on first use and
// stopped after the last test. Tests keep apart by signing up their own accounts.
#include "server/database.h"
#include "tests/server/support/pg_cluster.h"
#include "tests/server/support/server_process.h"

namespace vd::test {

inline const std::string kAllowedWebCallback = "https://notes.example.test/auth/callback";

struct ServerEnv {
  std::unique_ptr<PgCluster> pg;
  TempDir staticDir;  // served under /updates/
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<server::Database> db;  // direct access for fixtures

  BackendClient client() const { return BackendClient(server->url(), server->anonKey()); }
};

ServerEnv& serverEnv();

// A fresh account, signed up through the real flow; every call makes a new address.
Session newAccount(BackendClient& client, const std::string& password = "correct horse battery");
std::string uniqueEmail();

}  // namespace vd::test
