#pragma once
// Versioned schema migrations, applied in name order and recorded in schema_migrations.
#include "core/util/result.h"

#include <string>
#include <vector>

namespace vd::server {

class Database;

struct Migration {
  std::string version;  // file name without ".sql", e.g. "0001_auth"
  std::string sql;
};

// The files of server/sql, built into the program.
const std::vector<Migration>& embeddedMigrations();

// Applies every migration not yet recorded; each runs in its own transaction under an advisory
// lock, so servers starting together apply each one exactly once. Returns the versions applied.
Result<std::vector<std::string>> migrate(Database& db, const std::vector<Migration>& migrations);

}  // namespace vd::server
