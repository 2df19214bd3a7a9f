#pragma once
// The local store: the five row tables plus the "meta" key-value area and the "blobs" area of
// one database. Two variants share this interface: the database file in the profile folder,
// and an in-memory one for when no file can be used. Synchronous, and used from one thread
// (the engine thread); every write is its own transaction unless it is part of a `batch`.
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::store {

inline constexpr std::string_view LOCAL_DATABASE_NAME = "korvel-notes-local";
// "korvel-notes-" + user id when signed in, LOCAL_DATABASE_NAME in the signed-out mode.
std::string databaseName(std::optional<std::string_view> userId);

struct Blob {
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

struct DirtyRow {
  std::string table;
  json rec;
};

class Store {
 public:
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // "idb" for the database file (the name other parts of the program know it by), "memory".
  virtual std::string_view kind() const = 0;
  const std::string& name() const { return name_; }
  // The 8-character id this database stamps on its clock values.
  const std::string& nodeId() const { return nodeId_; }

  // Tables are the five of TABLES; rows are JSON objects with a string "id".
  virtual Result<std::optional<json>> get(std::string_view table, std::string_view id) = 0;
  // Every row of the table, all workspaces, in id order.
  virtual Result<std::vector<json>> all(std::string_view table) = 0;
  // Stores the row under its id, replacing any earlier one.
  virtual Result<void> put(std::string_view table, const json& row) = 0;
  // All rows in one transaction: either all are stored or none.
  virtual Result<void> putMany(std::string_view table, const std::vector<json>& rows) = 0;
  // The store's `delete` (a reserved word here).
  virtual Result<void> remove(std::string_view table, std::string_view id) = 0;

  // Runs work so that every write it makes, to any table or to meta, lands in one transaction:
  // all are stored, or none when work fails (its error comes back). Reads inside work see its
  // writes. A batch inside a batch undoes only its own writes when it fails. work must not
  // close the store. Many small writes cost one commit this way instead of one each.
  virtual Result<void> batch(const std::function<Result<void>()>& work) = 0;

  // Rows whose _dirty is 1: tables in table order, by id within a table, at most limit.
  virtual Result<std::vector<DirtyRow>> dirty(std::optional<std::size_t> limit = std::nullopt) = 0;
  virtual Result<std::size_t> countDirty() = 0;

  // Nothing for a key never set; a stored null comes back as null.
  virtual Result<std::optional<json>> getMeta(std::string_view key) = 0;
  virtual Result<void> setMeta(std::string_view key, const json& value) = 0;

  virtual Result<void> putBlob(std::string_view key, const Blob& blob) = 0;
  virtual Result<std::optional<Blob>> getBlob(std::string_view key) = 0;
  virtual Result<void> deleteBlob(std::string_view key) = 0;

  // Empties the five tables, meta and blobs in one transaction.
  virtual Result<void> clear() = 0;
  // Closes the database; later calls fail with "closed". The memory variant stays usable.
  virtual void close() = 0;

 protected:
  explicit Store(std::string name) : name_(std::move(name)) {}
  // Checks both variants share, so they refuse the same input with the same error.
  static Result<void> checkTable(std::string_view table);
  static Result<std::string> rowId(const json& row);
  static bool isDirty(const json& row);
  static std::string makeNodeId();
  std::string name_;
  std::string nodeId_;
};

// The database file for name in the profile folder: "<name>.sqlite". Names come partly from
// outside (the user id), so anything but a plain file name is refused.
Result<std::filesystem::path> databasePath(const std::filesystem::path& profileDir, std::string_view name);

// Opens (creating when missing) the database file and reads or makes its node id.
Result<std::unique_ptr<Store>> openDatabase(const std::filesystem::path& profileDir, std::string_view name);
std::unique_ptr<Store> openMemoryStore(std::string_view name);

}  // namespace vd::store
