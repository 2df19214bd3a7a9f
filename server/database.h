#pragma once
// A fixed pool of PostgreSQL connections (libpqxx inside database.cpp only). Every statement
// is fixed text with $n parameters; values never become part of SQL text.
#include "core/util/result.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::server {

using SqlValue = std::optional<std::string>;  // nothing is SQL NULL
using SqlRow = std::vector<SqlValue>;

// A failed statement: `code` is the SQLSTATE ("42501", "P0001" ...; "08006" when the
// connection is gone) and `message` the primary message only, without context lines.
class Database {
 public:
  static Result<std::unique_ptr<Database>> open(const std::string& conninfo, int poolSize);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // One statement in its own transaction; waits for a free connection.
  Result<std::vector<SqlRow>> query(const std::string& sql, const std::vector<SqlValue>& params = {});
  // Several statements in one transaction (the simple query protocol; no parameters).
  Result<void> script(const std::string& sql);

  struct Connection;

 private:
  Database(std::string conninfo, int poolSize);
  std::unique_ptr<Connection> acquire(Error* error);
  void release(std::unique_ptr<Connection> connection);

  std::string conninfo_;
  std::mutex mu_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int free_ = 0;  // connections not lent out (open or not yet opened)
};

}  // namespace vd::server
