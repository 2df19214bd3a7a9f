/*
 * Lends PostgreSQL connections from a bounded pool and turns libpqxx failures into Error values
 * that carry a SQLSTATE. A slot counter, guarded by the mutex and condition variable, limits how
 * many connections exist at once. acquire takes a slot and either reuses an idle open connection
 * or opens a new one. query and script hand the slot back through release on every path they take,
 * passing nullptr when the connection should be dropped.
 */
#include "server/database.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <cctype>

namespace vd::server {

struct Database::Connection {
  // Verbose errors carry the SQLSTATE in the text; libpqxx 6 leaves sqlstate() empty for
  // most of its specialised exception classes.
  explicit Connection(const std::string& conninfo) : conn(conninfo) { conn.set_verbosity(pqxx::connection_base::verbose); }
  pqxx::connection conn;
};

namespace {

// libpq's verbose message is "ERROR:  42501: text\nCONTEXT: ...\nLOCATION: ..."; callers get
// the SQLSTATE and the first line of text alone.
Error statementError(const std::string& what, const std::string& fallbackCode) {
  // Example: "ERROR:  42501: permission denied\nCONTEXT: ..." keeps only the first line and drops
  // the "ERROR:  " prefix, giving code "42501" and message "permission denied".
  std::string text = what.substr(0, what.find('\n'));
  for (const char* prefix : {"ERROR:  ", "FATAL:  "})
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::char_traits<char>::length(prefix));
  std::string code = fallbackCode;
  // Five upper-case letters or digits followed by ": " count as a SQLSTATE; any other text stays
  // whole as the message, with the fallback code.
  if (text.size() > 7 && text[5] == ':' && text[6] == ' ' &&
      std::all_of(text.begin(), text.begin() + 5, [](unsigned char c) { return std::isupper(c) || std::isdigit(c); })) {
    code = text.substr(0, 5);
    text.erase(0, 7);
  }
  return Error::make(code, text);
}

std::string primaryMessage(const std::string& what) { return statementError(what, "").message; }

}  // namespace

Database::Database(std::string conninfo, int poolSize) : conninfo_(std::move(conninfo)), free_(poolSize) {}

Database::~Database() = default;

Result<std::unique_ptr<Database>> Database::open(const std::string& conninfo, int poolSize) {
  // The pool holds at least one slot, so a zero or negative size cannot leave acquire waiting
  // forever.
  std::unique_ptr<Database> db(new Database(conninfo, std::max(1, poolSize)));
  // One connection up front, so a wrong address or password fails at start-up.
  Error error;
  auto first = db->acquire(&error);
  if (!first) return error;
  db->release(std::move(first));
  return db;
}

std::unique_ptr<Database::Connection> Database::acquire(Error* error) {
  {
    std::unique_lock lock(mu_);
    // Blocks while every slot is lent out; only release gives a slot back.
    available_.wait(lock, [&] { return free_ > 0; });
    --free_;
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      // A closed idle connection is destroyed here, and a fresh one is opened outside the lock so
      // a slow connect does not hold up other threads.
      if (c->conn.is_open()) return c;
    }
  }
  try {
    return std::make_unique<Connection>(conninfo_);
  } catch (const std::exception& e) {
    *error = Error::make("08006", "database unavailable: " + primaryMessage(e.what()));
    // The slot taken above must go back even though no connection was made.
    release(nullptr);
    return nullptr;
  }
}

void Database::release(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mu_);
    if (connection && connection->conn.is_open()) idle_.push_back(std::move(connection));
    ++free_;
  }
  available_.notify_one();
}

Result<std::vector<SqlRow>> Database::query(const std::string& sql, const std::vector<SqlValue>& params) {
  Error error;
  auto c = acquire(&error);
  if (!c) return error;
  std::vector<SqlRow> rows;
  try {
    pqxx::nontransaction tx(c->conn);
    const pqxx::result result = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    rows.reserve(result.size());
    for (const auto& row : result) {
      SqlRow out;
      out.reserve(row.size());
      for (const auto& field : row) out.push_back(field.is_null() ? SqlValue() : SqlValue(field.c_str()));
      rows.push_back(std::move(out));
    }
  } catch (const pqxx::broken_connection& e) {
    // The dead connection is discarded but its slot is returned, so the next acquire opens a new
    // one.
    release(nullptr);
    return Error::make("08006", "database connection lost");
  } catch (const pqxx::sql_error& e) {
    // A statement error leaves the connection usable, so it goes back to the idle list.
    release(std::move(c));
    return statementError(e.what(), e.sqlstate().empty() ? "XX000" : e.sqlstate());
  } catch (const pqxx::transaction_rollback& e) {
    release(std::move(c));
    return statementError(e.what(), "40000");
  } catch (const std::exception& e) {
    release(nullptr);
    return Error::make("XX000", primaryMessage(e.what()));
  }
  release(std::move(c));
  return rows;
}

Result<void> Database::script(const std::string& sql) {
  Error error;
  auto c = acquire(&error);
  if (!c) return error;
  try {
    pqxx::work tx(c->conn);
    tx.exec(sql);
    tx.commit();
  } catch (const pqxx::sql_error& e) {
    release(std::move(c));
    return statementError(e.what(), e.sqlstate().empty() ? "XX000" : e.sqlstate());
  } catch (const std::exception& e) {
    // Anything other than an SQL error may have left the connection broken, so it is dropped and
    // reported as 08006.
    release(nullptr);
    return Error::make("08006", primaryMessage(e.what()));
  }
  release(std::move(c));
  return okResult();
}

}  // namespace vd::server
