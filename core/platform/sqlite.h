#pragma once
// One SQLite connection to a file of the profile, opened the same way for every file we keep
// (WAL, full sync, secure delete, a busy wait so several processes can share it), with
// prepared statements that always reset after use so no read snapshot is held open.
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vd::platform::sqlite {

class Connection;

// A prepared statement on loan from a connection's cache; reset when the loan ends.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters are 1-based. Text and blobs are copied by SQLite.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  Statement& bind(int index, double number);
  Statement& bindNull(int index);
  Statement& bindBlob(int index, const std::uint8_t* data, std::size_t size);

  // true while a result row is ready; false when done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Result<void> run();

  // Columns are 0-based and valid until the next step.
  bool isNull(int column) const;
  std::string_view text(int column) const;
  std::int64_t integer(int column) const;
  std::vector<std::uint8_t> blob(int column) const;

 private:
  friend class Connection;
  Statement(Connection& owner, sqlite3_stmt* stmt) : owner_(&owner), stmt_(stmt) {}
  Connection* owner_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Creates the file owner-only when missing. Not thread-safe: one thread uses a connection.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<void> exec(const std::string& sql);
  // The statement for sql, prepared on first use and kept.
  Result<Statement> statement(const std::string& sql);
  // Error "db" carrying the connection's last SQLite message and code.
  Error error(std::string_view doing) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  Connection(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
  friend class Statement;
  sqlite3* db_;
  std::filesystem::path file_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// BEGIN IMMEDIATE (the write lock up front, so a busy database waits here rather than failing
// half way); rolls back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_;
};

}  // namespace vd::platform::sqlite
