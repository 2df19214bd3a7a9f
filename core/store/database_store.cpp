// The store on an SQLite file: one table per row table (the row as JSON text beside the two
// indexed columns), plus meta and blobs.
#include "core/platform/profile.h"
#include "core/platform/sqlite.h"
#include "core/store/row.h"
#include "core/store/store.h"
#include "core/store/usable_row.h"
#include "core/util/json_input.h"
#include "core/util/log.h"

namespace vd::store {
namespace {

using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;

constexpr int kSchemaVersion = 2;

std::string schemaSql() {
  std::string sql;
  for (const auto table : TABLES) {
    const std::string t(table);
    // _dirty has no declared type, so 1 stays an integer and the index sees what was written.
    sql += "CREATE TABLE IF NOT EXISTS " + t + " (id TEXT PRIMARY KEY NOT NULL, workspace_id TEXT, _dirty, rec TEXT NOT NULL);";
    sql += "CREATE INDEX IF NOT EXISTS " + t + "__dirty ON " + t + " (_dirty, id);";
    sql += "CREATE INDEX IF NOT EXISTS " + t + "_workspace_id ON " + t + " (workspace_id);";
  }
  sql += "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
  sql += "CREATE TABLE IF NOT EXISTS blobs (key TEXT PRIMARY KEY NOT NULL, mime TEXT NOT NULL, bytes BLOB NOT NULL);";
  sql += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
  return sql;
}

std::string toText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> fromText(std::string_view text) {
  json value = parseJsonInput(text);
  if (value.is_discarded()) return Error::make("db", "a stored value is not valid JSON");
  return value;
}

// A stored row as the engine can use it. One that cannot be used (not JSON, no id) is left in
// the file untouched and skipped with a line in the log: the rest of the table still loads.
std::optional<json> rowFromText(std::string_view table, std::string_view id, std::string_view text) {
  std::optional<json> row = usableRow(table, parseJsonInput(text));
  if (!row) logWarning("skipped an unreadable row " + std::string(table) + "/" + std::string(id.substr(0, 40)));
  return row;
}

class DatabaseStore final : public Store {
 public:
  DatabaseStore(std::string name, std::unique_ptr<Connection> db) : Store(std::move(name)), db_(std::move(db)) {}

  Result<void> initialise() {
    {
      auto version = VD_TRY(db_->statement("PRAGMA user_version"));
      if (VD_TRY(version.step()) && version.integer(0) > kSchemaVersion) {
        // A newer program changed the layout; writing with the old one could damage it.
        return Error::make("db", "the database was made by a newer version of Verdalis");
      }
    }
    {
      auto tx = VD_TRY(Transaction::begin(*db_));
      VD_TRY_VOID(db_->exec(schemaSql()));
      // Two processes may open a new database at once: the first node id written wins and
      // both read it back.
      auto insert = VD_TRY(db_->statement("INSERT OR IGNORE INTO meta (key, value) VALUES ('nodeId', ?)"));
      VD_TRY_VOID(insert.bind(1, toText(makeNodeId())).run());
      VD_TRY_VOID(tx.commit());
    }
    const auto stored = VD_TRY(getMeta("nodeId"));
    if (!stored || !stored->is_string()) return Error::make("db", "the database has no node id");
    nodeId_ = stored->get<std::string>();
    return okResult();
  }

  std::string_view kind() const override { return "idb"; }

  Result<std::optional<json>> get(std::string_view table, std::string_view id) override {
    VD_TRY_VOID(checkTable(table));
    auto db = VD_TRY(open());
    auto select = VD_TRY(db->statement("SELECT rec FROM " + std::string(table) + " WHERE id = ?"));
    select.bind(1, id);
    if (!VD_TRY(select.step())) return std::optional<json>();
    return rowFromText(table, id, select.text(0));
  }

  Result<std::vector<json>> all(std::string_view table) override {
    VD_TRY_VOID(checkTable(table));
    auto db = VD_TRY(open());
    auto select = VD_TRY(db->statement("SELECT id, rec FROM " + std::string(table) + " ORDER BY id"));
    std::vector<json> rows;
    while (VD_TRY(select.step())) {
      if (auto row = rowFromText(table, select.text(0), select.text(1))) rows.push_back(std::move(*row));
    }
    return rows;
  }

  Result<void> put(std::string_view table, const json& row) override {
    VD_TRY_VOID(checkTable(table));
    return write(table, row);
  }

  Result<void> putMany(std::string_view table, const std::vector<json>& rows) override {
    VD_TRY_VOID(checkTable(table));
    if (rows.empty()) return okResult();
    return batch([&]() -> Result<void> {
      for (const auto& row : rows) VD_TRY_VOID(write(table, row));
      return okResult();
    });
  }

  Result<void> batch(const std::function<Result<void>()>& work) override {
    auto db = VD_TRY(open());
    if (depth_ == 0) {
      auto tx = VD_TRY(Transaction::begin(*db));
      VD_TRY_VOID(runNested(work));
      return tx.commit();
    }
    // Inside a batch: a savepoint, so a failing inner batch takes back only its own writes.
    const std::string savepoint = "batch" + std::to_string(depth_);
    VD_TRY_VOID(db->exec("SAVEPOINT " + savepoint));
    auto done = runNested(work);
    if (!done.ok()) (void)db->exec("ROLLBACK TO " + savepoint);
    auto released = db->exec("RELEASE " + savepoint);
    VD_TRY_VOID(done);
    return released;
  }

  Result<void> remove(std::string_view table, std::string_view id) override {
    VD_TRY_VOID(checkTable(table));
    auto db = VD_TRY(open());
    auto del = VD_TRY(db->statement("DELETE FROM " + std::string(table) + " WHERE id = ?"));
    return del.bind(1, id).run();
  }

  Result<std::vector<DirtyRow>> dirty(std::optional<std::size_t> limit) override {
    auto db = VD_TRY(open());
    // One read transaction, so the scan sees a single state of all five tables.
    VD_TRY_VOID(db->exec("BEGIN"));
    auto rows = scanDirty(*db, limit);
    (void)db->exec("COMMIT");
    return rows;
  }

  Result<std::size_t> countDirty() override {
    auto db = VD_TRY(open());
    std::string sql = "SELECT 0";
    for (const auto table : TABLES) sql += " + (SELECT count(*) FROM " + std::string(table) + " WHERE _dirty = 1)";
    auto count = VD_TRY(db->statement(sql));
    VD_TRY(count.step());
    return static_cast<std::size_t>(count.integer(0));
  }

  Result<std::optional<json>> getMeta(std::string_view key) override {
    auto db = VD_TRY(open());
    auto select = VD_TRY(db->statement("SELECT value FROM meta WHERE key = ?"));
    select.bind(1, key);
    if (!VD_TRY(select.step())) return std::optional<json>();
    return std::optional<json>(VD_TRY(fromText(select.text(0))));
  }

  Result<void> setMeta(std::string_view key, const json& value) override {
    auto db = VD_TRY(open());
    auto upsert = VD_TRY(db->statement("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    return upsert.bind(1, key).bind(2, toText(value)).run();
  }

  Result<void> putBlob(std::string_view key, const Blob& blob) override {
    auto db = VD_TRY(open());
    auto upsert = VD_TRY(db->statement("INSERT OR REPLACE INTO blobs (key, mime, bytes) VALUES (?, ?, ?)"));
    return upsert.bind(1, key).bind(2, blob.mime).bindBlob(3, blob.bytes.data(), blob.bytes.size()).run();
  }

  Result<std::optional<Blob>> getBlob(std::string_view key) override {
    auto db = VD_TRY(open());
    auto select = VD_TRY(db->statement("SELECT mime, bytes FROM blobs WHERE key = ?"));
    select.bind(1, key);
    if (!VD_TRY(select.step())) return std::optional<Blob>();
    return std::optional<Blob>(Blob{std::string(select.text(0)), select.blob(1)});
  }

  Result<void> deleteBlob(std::string_view key) override {
    auto db = VD_TRY(open());
    auto del = VD_TRY(db->statement("DELETE FROM blobs WHERE key = ?"));
    return del.bind(1, key).run();
  }

  Result<void> clear() override {
    auto db = VD_TRY(open());
    const auto cleared = batch([&]() -> Result<void> {
      for (const auto table : TABLES) VD_TRY_VOID(db->exec("DELETE FROM " + std::string(table)));
      return db->exec("DELETE FROM meta; DELETE FROM blobs");
    });
    if (!cleared.ok()) return cleared;
    // Clearing is how sign-out removes an account from this computer: fold the log into the
    // file (whose freed pages secure_delete has zeroed) and truncate it, so the old pages do
    // not stay behind in the log. Another process reading at this moment can hold the log
    // open; the next checkpoint finishes the job then.
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return okResult();
  }

  void close() override { db_.reset(); }

 private:
  Result<Connection*> open() {
    if (!db_) return Error::make("closed", "the database " + name_ + " is closed");
    return db_.get();
  }

  Result<void> runNested(const std::function<Result<void>()>& work) {
    ++depth_;
    auto done = work();
    --depth_;
    return done;
  }

  Result<void> write(std::string_view table, const json& row) {
    const std::string id = VD_TRY(rowId(row));
    auto db = VD_TRY(open());
    auto upsert = VD_TRY(db->statement("INSERT OR REPLACE INTO " + std::string(table) +
                                       " (id, workspace_id, _dirty, rec) VALUES (?, ?, ?, ?)"));
    upsert.bind(1, id);
    const auto ws = row.find("workspace_id");
    if (ws != row.end() && ws->is_string()) {
      upsert.bind(2, ws->get_ref<const std::string&>());
    } else {
      upsert.bindNull(2);
    }
    // Only numbers are index keys (true or a text would not be), as the dirty scan expects.
    const auto dirtyMark = row.find("_dirty");
    if (dirtyMark == row.end() || !dirtyMark->is_number()) {
      upsert.bindNull(3);
    } else if (dirtyMark->is_number_float()) {
      upsert.bind(3, dirtyMark->get<double>());
    } else {
      upsert.bind(3, dirtyMark->get<std::int64_t>());
    }
    upsert.bind(4, toText(row));
    return upsert.run();
  }

  Result<std::vector<DirtyRow>> scanDirty(Connection& db, std::optional<std::size_t> limit) {
    std::vector<DirtyRow> rows;
    for (const auto table : TABLES) {
      if (limit && rows.size() >= *limit) break;
      auto select = VD_TRY(db.statement("SELECT id, rec FROM " + std::string(table) + " WHERE _dirty = 1 ORDER BY id LIMIT ?"));
      select.bind(1, limit ? static_cast<std::int64_t>(*limit - rows.size()) : std::int64_t{-1});
      while (VD_TRY(select.step())) {
        if (auto row = rowFromText(table, select.text(0), select.text(1))) rows.push_back(DirtyRow{std::string(table), std::move(*row)});
      }
    }
    return rows;
  }

  std::unique_ptr<Connection> db_;
  int depth_ = 0;  // batches in progress
};

}  // namespace

Result<std::unique_ptr<Store>> openDatabase(const std::filesystem::path& profileDir, std::string_view name) {
  const auto file = VD_TRY(databasePath(profileDir, name));
  VD_TRY(platform::ensureOwnerOnlyDir(profileDir));
  auto db = VD_TRY(Connection::open(file));
  auto store = std::make_unique<DatabaseStore>(std::string(name), std::move(db));
  VD_TRY_VOID(store->initialise());
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace vd::store
