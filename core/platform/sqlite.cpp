#include "core/platform/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vd::platform::sqlite {
namespace {

// Several processes of one profile share these files; a writer waits this long for another
// process's transaction before giving up with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

// Durability: WAL with synchronous=FULL syncs the log at every commit, so a write the program
// reported as done survives a crash of the process and of the machine. A note is written at
// human pace, so one sync per write costs nothing the user notices. secure_delete overwrites
// freed pages, so deleted notes (and everything a sign-out clears) do not linger in the file;
// journal_size_limit keeps the log from staying huge after a large import.
constexpr const char* kPragmas =
    "PRAGMA synchronous=FULL;"
    "PRAGMA secure_delete=ON;"
    "PRAGMA journal_size_limit=67108864;"
    "PRAGMA trusted_schema=OFF;";

}  // namespace

Statement::Statement(Statement&& other) noexcept : owner_(other.owner_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  sqlite3_bind_int64(stmt_, index, number);
  return *this;
}

Statement& Statement::bind(int index, double number) {
  sqlite3_bind_double(stmt_, index, number);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bindBlob(int index, const std::uint8_t* data, std::size_t size) {
  sqlite3_bind_blob64(stmt_, index, size ? data : reinterpret_cast<const std::uint8_t*>(""), size, SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return owner_->error("step");
}

Result<void> Statement::run() {
  for (;;) {
    const bool row = VD_TRY(step());
    if (!row) return okResult();
  }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string_view Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file) {
  // Created owner-only here, because SQLite would create it with the process umask; the log
  // and shared-memory files SQLite adds later copy this file's permissions.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::make("db", "cannot open " + file.string() + ": " + std::strerror(errno));
  ::close(fd);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Connection> db(new Connection(raw, file));
  if (rc != SQLITE_OK) return db->error("open " + file.filename().string());
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  {
    // WAL lets readers in other processes go on while one writes.
    auto mode = VD_TRY(db->statement("PRAGMA journal_mode=WAL"));
    if (!VD_TRY(mode.step()) || mode.text(0) != "wal") {
      return Error::make("db", "cannot switch " + file.filename().string() + " to write-ahead logging");
    }
  }
  VD_TRY_VOID(db->exec(kPragmas));
  return db;
}

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Result<void> Connection::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return error("exec");
  return okResult();
}

Result<Statement> Connection::statement(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      return error("prepare");
    }
    it = cache_.emplace(sql, stmt).first;
  }
  return Statement(*this, it->second);
}

Error Connection::error(std::string_view doing) const {
  const int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
  const char* message = db_ ? sqlite3_errmsg(db_) : "out of memory";
  return Error::make("db", std::string(doing) + ": " + message, json{{"sqlite", code}});
}

Result<Transaction> Transaction::begin(Connection& db) {
  VD_TRY_VOID(db.exec("BEGIN IMMEDIATE"));
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  Connection* db = db_;
  db_ = nullptr;
  if (auto done = db->exec("COMMIT"); !done.ok()) {
    (void)db->exec("ROLLBACK");
    return done;
  }
  return okResult();
}

}  // namespace vd::platform::sqlite
