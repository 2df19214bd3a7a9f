#include "server/migrations.h"

#include "server/database.h"

#include <set>

namespace vd::server {
namespace {

// Any fixed number; every server of one deployment uses the same.
constexpr const char* kLock = "select pg_advisory_xact_lock(72091145);\n";

}  // namespace

Result<std::vector<std::string>> migrate(Database& db, const std::vector<Migration>& migrations) {
  VD_TRY_VOID(db.script(std::string(kLock) +
                        "create table if not exists schema_migrations ("
                        "version text primary key, applied_at timestamptz not null default now())"));
  const auto rows = VD_TRY(db.query("select version from schema_migrations"));
  std::set<std::string> applied;
  for (const auto& row : rows) applied.insert(row[0].value_or(""));
  std::vector<std::string> done;
  for (const auto& m : migrations) {
    if (applied.count(m.version)) continue;
    if (m.version.empty() || m.version.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
      return Error::make("invalid", "bad migration name: " + m.version);
    // The version is recorded first: a server that lost the race fails on the key before
    // running the migration a second time. Versions are our own file names, never input.
    auto result = db.script(std::string(kLock) + "insert into schema_migrations (version) values ('" + m.version +
                            "');\n" + m.sql);
    if (!result.ok()) {
      if (result.error().code == "23505" &&
          result.error().message.find("schema_migrations_pkey") != std::string::npos)
        continue;
      return Error::make(result.error().code, m.version + ": " + result.error().message);
    }
    done.push_back(m.version);
  }
  return done;
}

}  // namespace vd::server
