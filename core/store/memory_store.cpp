// The store kept in memory, for when no database file can be used. Values are copied both
// ways (json is a value type), so callers never share objects with the store.
#include "core/store/row.h"
#include "core/store/store.h"
#include "core/store/usable_row.h"

#include <functional>
#include <map>
#include <optional>

namespace vd::store {
namespace {

// Keeps rows per table in maps ordered by id. Writes made inside batch() push closures onto undo_
// that restore what they replaced, so a failed batch can roll back.
class MemoryStore final : public Store {
 public:
  // The node id lives in meta_ as "nodeId", so clear() removes it along with everything else.
  explicit MemoryStore(std::string name) : Store(std::move(name)) {
    nodeId_ = makeNodeId();
    meta_["nodeId"] = nodeId_;
  }

  std::string_view kind() const override { return "memory"; }

  Result<std::optional<json>> get(std::string_view table, std::string_view id) override {
    VD_TRY_VOID(checkTable(table));
    // operator[] adds an empty table the first time a checked name is read.
    const auto& rows = tables_[std::string(table)];
    const auto it = rows.find(id);
    if (it == rows.end()) return std::optional<json>();
    return std::optional<json>(it->second);
  }

  Result<std::vector<json>> all(std::string_view table) override {
    VD_TRY_VOID(checkTable(table));
    std::vector<json> out;
    // Rows come back in id order, because each table is a std::map.
    for (const auto& [id, row] : tables_[std::string(table)]) out.push_back(row);
    return out;
  }

  Result<void> put(std::string_view table, const json& row) override {
    VD_TRY_VOID(checkTable(table));
    // A row whose id rowId refuses returns here, before anything is remembered or stored.
    auto id = VD_TRY(rowId(row));
    rememberRow(table, id);
    // Kept in the shape readers expect, as the database file gives rows back.
    tables_[std::string(table)][std::move(id)] = *usableRow(table, row);
    return okResult();
  }

  Result<void> putMany(std::string_view table, const std::vector<json>& rows) override {
    VD_TRY_VOID(checkTable(table));
    // All or nothing, like the database: check every row before storing any.
    for (const auto& row : rows) VD_TRY(rowId(row));
    auto& target = tables_[std::string(table)];
    for (const auto& row : rows) {
      // Rows sharing an id overwrite one another; the last one in the list is kept.
      const auto& id = row["id"].get_ref<const std::string&>();
      rememberRow(table, id);
      target[id] = *usableRow(table, row);
    }
    return okResult();
  }

  Result<void> batch(const std::function<Result<void>()>& work) override {
    // Nested batches share one undo log; mark is where this batch's entries begin.
    const std::size_t mark = undo_.size();
    ++depth_;
    auto done = work();
    --depth_;
    if (!done.ok()) {
      // Newest first, back to where this batch began; an outer batch keeps its own undo.
      while (undo_.size() > mark) {
        undo_.back()();
        undo_.pop_back();
      }
    }
    // Only the outermost batch drops the log. An inner batch that succeeds leaves its entries, so
    // if the outer work then fails, those entries are undone as well, newest first.
    if (depth_ == 0) undo_.clear();
    return done;
  }

  Result<void> remove(std::string_view table, std::string_view id) override {
    VD_TRY_VOID(checkTable(table));
    // This is recorded even when the id is absent; undoing it then erases nothing.
    rememberRow(table, id);
    auto& rows = tables_[std::string(table)];
    if (const auto it = rows.find(id); it != rows.end()) rows.erase(it);
    return okResult();
  }

  // Tables go in TABLES order and rows in id order. The limit is checked before each row, so a
  // limit of 0 returns nothing.
  Result<std::vector<DirtyRow>> dirty(std::optional<std::size_t> limit) override {
    std::vector<DirtyRow> out;
    for (const auto table : TABLES) {
      for (const auto& [id, row] : tables_[std::string(table)]) {
        if (limit && out.size() >= *limit) return out;
        if (isDirty(row)) out.push_back(DirtyRow{std::string(table), row});
      }
    }
    return out;
  }

  Result<std::size_t> countDirty() override {
    std::size_t n = 0;
    for (const auto& [table, rows] : tables_) {
      for (const auto& [id, row] : rows) n += isDirty(row) ? 1 : 0;
    }
    return n;
  }

  Result<std::optional<json>> getMeta(std::string_view key) override {
    const auto it = meta_.find(key);
    if (it == meta_.end()) return std::optional<json>();
    return std::optional<json>(it->second);
  }

  Result<void> setMeta(std::string_view key, const json& value) override {
    remember(meta_, key);
    meta_[std::string(key)] = value;
    return okResult();
  }

  Result<void> putBlob(std::string_view key, const Blob& blob) override {
    remember(blobs_, key);
    blobs_[std::string(key)] = blob;
    return okResult();
  }

  Result<std::optional<Blob>> getBlob(std::string_view key) override {
    const auto it = blobs_.find(key);
    if (it == blobs_.end()) return std::optional<Blob>();
    return std::optional<Blob>(it->second);
  }

  Result<void> deleteBlob(std::string_view key) override {
    remember(blobs_, key);
    if (const auto it = blobs_.find(key); it != blobs_.end()) blobs_.erase(it);
    return okResult();
  }

  Result<void> clear() override {
    if (depth_ > 0) {
      // Inside a batch the whole maps move into the undo closure, and undo moves them back. The
      // clear() calls below then leave the moved-from members empty.
      undo_.push_back([this, tables = std::move(tables_), meta = std::move(meta_), blobs = std::move(blobs_)]() mutable {
        tables_ = std::move(tables);
        meta_ = std::move(meta);
        blobs_ = std::move(blobs);
      });
    }
    tables_.clear();
    meta_.clear();
    blobs_.clear();
    return okResult();
  }

  void close() override {}

 private:
  // Inside a batch, every write first records how to put back what it replaces.
  template <typename Map>
  void remember(Map& map, std::string_view key) {
    // Outside any batch a write is never recorded.
    if (depth_ == 0) return;
    const auto it = map.find(key);
    using Value = typename Map::mapped_type;
    // A missing key is stored as nullopt, so undoing it erases the key instead of writing a value
    // back.
    std::optional<Value> old = it == map.end() ? std::nullopt : std::optional<Value>(it->second);
    undo_.push_back([&map, key = std::string(key), old = std::move(old)] {
      if (old) {
        map[key] = *old;
      } else {
        map.erase(key);
      }
    });
  }
  void rememberRow(std::string_view table, std::string_view id) {
    // Reaching the table through operator[] creates it, so remember always has a map to record
    // against.
    if (depth_ > 0) remember(tables_[std::string(table)], id);
  }

  std::map<std::string, std::map<std::string, json, std::less<>>, std::less<>> tables_;
  std::map<std::string, json, std::less<>> meta_;
  std::map<std::string, Blob, std::less<>> blobs_;
  // Raised and lowered around each batch's work; undo entries are recorded only while it is above
  // zero.
  int depth_ = 0;  // batches in progress
  std::vector<std::function<void()>> undo_;
};

}  // namespace

// Each call returns a separate store with its own node id and empty tables.
std::unique_ptr<Store> openMemoryStore(std::string_view name) { return std::make_unique<MemoryStore>(std::string(name)); }

}  // namespace vd::store
