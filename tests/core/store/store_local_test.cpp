/*
 * Tests the row store's API, meaning rows per table, the dirty scan, meta values, blobs, clear and
 * nested batches. The parameterised suite runs every test against both the in-memory store and the
 * SQLite file store. The DatabaseStore tests then cover what only the file variant has: reopening,
 * two connections sharing one file, file naming and permissions, the schema version check and
 * skipping corrupt rows. Setup and inspection use only the store's public calls. A few tests also
 * reach into the file through a raw SQLite connection.
 */
#include "core/platform/sqlite.h"
#include "core/store/row.h"
#include "core/store/store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

namespace vd::store {
namespace {

// Builds the smallest row the store accepts, with an id, a workspace and the dirty flag, plus a
// title so rows are told apart.
json rowOf(const std::string& id, int dirty, const std::string& ws = "ws-1") {
  return json{{"id", id}, {"workspace_id", ws}, {"_dirty", dirty}, {"title", "t " + id}};
}

std::string idOf(int i) {
  char buf[16];
  // The ids are zero-padded to five digits so that string order matches number order; for example,
  // "id-00009" sorts before "id-00010".
  std::snprintf(buf, sizeof buf, "id-%05d", i);
  return buf;
}

// Every behaviour below holds for both variants.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A failed open stops the test in SetUp, so no test body runs with a null store.
  void SetUp() override {
    if (GetParam() == "memory") {
      store = openMemoryStore("korvel-notes-local");
    } else {
      auto opened = openDatabase(dir.path(), "korvel-notes-local");
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      store = std::move(*opened);
    }
  }

  // Created for both variants, though only the file variant uses it.
  test::TempDir dir;
  std::unique_ptr<Store> store;
};

TEST_P(StoreTest, RowsRoundTripAndReplace) {
  // The title and body hold non-ASCII text and nested JSON, so the round trip is checked for more
  // than plain strings.
  const json row = newRow("notes", {{"title", "Été 😀"}, {"body", {{"type", "doc"}, {"content", json::array()}}}},
                          {"", "ws-1", "1700000000000-0000-abcdefgh"}, SystemClock::instance());
  ASSERT_TRUE(store->put("notes", row).ok());
  EXPECT_EQ(*store->get("notes", row["id"].get<std::string>()).value(), row);
  EXPECT_FALSE(store->get("notes", "missing").value().has_value());
  // Rows are kept per table, so the same id looks up nothing in another table.
  EXPECT_FALSE(store->get("tags", row["id"].get<std::string>()).value().has_value());

  json changed = row;
  changed["title"] = "Later";
  changed.erase("body");
  ASSERT_TRUE(store->put("notes", changed).ok());
  EXPECT_EQ(*store->get("notes", row["id"].get<std::string>()).value(), changed);  // replaced, not merged
  ASSERT_TRUE(store->remove("notes", row["id"].get<std::string>()).ok());
  EXPECT_TRUE(store->all("notes").value().empty());
}

TEST_P(StoreTest, AllListsEveryWorkspaceInIdOrder) {
  // The rows span three workspaces and are given out of id order.
  ASSERT_TRUE(store->putMany("tags", {rowOf("c", 0, "ws-2"), rowOf("a", 0), rowOf("b", 1, "ws-3")}).ok());
  const auto rows = store->all("tags").value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], "a");
  EXPECT_EQ(rows[2]["workspace_id"], "ws-2");
  EXPECT_TRUE(store->putMany("tags", {}).ok());
}

TEST_P(StoreTest, BadInputIsRefusedAndStoresNothing) {
  // The cases cover an unknown table, meta used as a row table, a missing id, a non-string id and
  // a non-object row. Each is refused with the code "invalid".
  EXPECT_EQ(store->put("nope", rowOf("a", 1)).error().code, "invalid");
  EXPECT_EQ(store->get("meta", "nodeId").error().code, "invalid");
  EXPECT_EQ(store->put("notes", json{{"title", "no id"}}).error().code, "invalid");
  EXPECT_EQ(store->put("notes", json{{"id", 5}}).error().code, "invalid");
  EXPECT_EQ(store->put("notes", json::array()).error().code, "invalid");
  // One bad row spoils the whole batch.
  EXPECT_FALSE(store->putMany("notes", {rowOf("a", 1), json{{"id", ""}}}).ok());
  EXPECT_TRUE(store->all("notes").value().empty());
}

TEST_P(StoreTest, DirtyScanFollowsTableOrderThenIdUpToTheLimit) {
  std::vector<json> notebooks;
  std::vector<json> notes;
  // Notebooks are inserted in reverse id order, so the scan must sort them.
  for (int i = 0; i < 150; ++i) notebooks.push_back(rowOf(idOf(149 - i), 1));
  for (int i = 0; i < 100; ++i) notes.push_back(rowOf(idOf(i), 1));
  notes.push_back(rowOf("clean", 0));
  json boolean = rowOf("id-00000a", 1);
  // If this row counted as dirty, "id-00000a" would sort between id-00000 and id-00001 and shift
  // every later note.
  boolean["_dirty"] = true;  // only the number 1 marks a row dirty
  notes.push_back(boolean);
  ASSERT_TRUE(store->putMany("notes", notes).ok());  // notes first: insertion order must not matter
  ASSERT_TRUE(store->putMany("notebooks", notebooks).ok());
  ASSERT_TRUE(store->put("events", rowOf("e", 1)).ok());

  // The scan returns all 150 dirty notebooks first, then the notes fill the rest of the limit of
  // 200 up to id-00049.
  const auto dirty = store->dirty(200).value();
  ASSERT_EQ(dirty.size(), 200u);
  EXPECT_EQ(dirty[0].table, "notebooks");
  EXPECT_EQ(dirty[0].rec["id"], idOf(0));
  EXPECT_EQ(dirty[149].rec["id"], idOf(149));
  EXPECT_EQ(dirty[150].table, "notes");
  EXPECT_EQ(dirty[150].rec["id"], idOf(0));
  EXPECT_EQ(dirty[199].rec["id"], idOf(49));

  const auto everything = store->dirty().value();
  // The total is 150 notebooks, 100 notes and 1 event, with both the clean row and the
  // boolean-flagged row left out.
  ASSERT_EQ(everything.size(), 251u);
  EXPECT_EQ(everything.back().table, "events");
  EXPECT_EQ(store->countDirty().value(), 251u);
  EXPECT_TRUE(store->dirty(0).value().empty());
}

TEST_P(StoreTest, MetaAndBlobs) {
  // The node id is created when the store opens and is also readable as the meta key "nodeId".
  EXPECT_EQ(store->nodeId().size(), 8u);
  EXPECT_EQ(*store->getMeta("nodeId").value(), store->nodeId());
  EXPECT_FALSE(store->getMeta("cursor").value().has_value());
  ASSERT_TRUE(store->setMeta("cursor", nullptr).ok());
  ASSERT_TRUE(store->getMeta("cursor").value().has_value());  // a stored null is not "never set"
  EXPECT_TRUE(store->getMeta("cursor").value()->is_null());
  ASSERT_TRUE(store->setMeta("upload:x", json::array({1, 2, 3})).ok());
  EXPECT_EQ(*store->getMeta("upload:x").value(), json::array({1, 2, 3}));

  // The bytes include 0 and 255 to check that blobs are stored as raw binary and not as text.
  Blob blob{"image/png", {0, 1, 2, 255, 0}};
  ASSERT_TRUE(store->putBlob("att-1", blob).ok());
  // An empty blob still counts as present and reads back with zero bytes.
  ASSERT_TRUE(store->putBlob("empty", Blob{"text/plain", {}}).ok());
  const auto back = store->getBlob("att-1").value();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->mime, "image/png");
  EXPECT_EQ(back->bytes, blob.bytes);
  EXPECT_TRUE(store->getBlob("empty").value()->bytes.empty());
  ASSERT_TRUE(store->deleteBlob("att-1").ok());
  EXPECT_FALSE(store->getBlob("att-1").value().has_value());
}

TEST_P(StoreTest, ClearEmptiesEverything) {
  ASSERT_TRUE(store->put("notes", rowOf("a", 1)).ok());
  ASSERT_TRUE(store->put("attachments", rowOf("b", 0)).ok());
  ASSERT_TRUE(store->setMeta("cursor", "c").ok());
  ASSERT_TRUE(store->putBlob("b", Blob{"x/y", {1}}).ok());
  ASSERT_TRUE(store->clear().ok());
  // Every table in TABLES must be empty, including ones this test never wrote to.
  for (const auto table : TABLES) EXPECT_TRUE(store->all(table).value().empty()) << table;
  EXPECT_FALSE(store->getMeta("cursor").value().has_value());
  EXPECT_FALSE(store->getBlob("b").value().has_value());
  EXPECT_EQ(store->countDirty().value(), 0u);
}

TEST_P(StoreTest, ABatchStoresAllOfItsWritesOrNone) {
  ASSERT_TRUE(store->put("notes", rowOf("kept", 0)).ok());
  ASSERT_TRUE(store->put("notes", rowOf("gone", 0)).ok());
  ASSERT_TRUE(store->setMeta("cursor", "c1").ok());
  ASSERT_TRUE(store->putBlob("att", Blob{"x/y", {1}}).ok());
  // The snapshot dereferences the cursor and the blob, so both must exist whenever it is taken.
  // Both before and after the failed batch, they do.
  const auto snapshot = [&] {
    json all = json::object();
    for (const auto table : TABLES) all[std::string(table)] = store->all(table).value();
    all["cursor"] = *store->getMeta("cursor").value();
    all["blob"] = store->getBlob("att").value()->bytes;
    all["dirty"] = store->countDirty().value();
    return all;
  };
  const json before = snapshot();
  // Every kind of write, then a failure: all of it is taken back.
  const auto failed = store->batch([&]() -> Result<void> {
    VD_TRY_VOID(store->put("notes", rowOf("kept", 1)));
    VD_TRY_VOID(store->remove("notes", "gone"));
    VD_TRY_VOID(store->putMany("tags", {rowOf("t1", 1), rowOf("t2", 1)}));
    VD_TRY_VOID(store->setMeta("cursor", "c2"));
    VD_TRY_VOID(store->putBlob("att", Blob{"x/y", {2}}));
    // Inside the batch, reads already see the dirty flag 1 that was just written over the stored
    // 0.
    EXPECT_EQ(store->get("notes", "kept").value()->at("_dirty"), 1) << "a batch reads its own writes";
    EXPECT_FALSE(store->get("notes", "gone").value().has_value());
    // Even a clear() inside the batch is undone once the batch fails.
    VD_TRY_VOID(store->clear());
    return Error::make("stop", "the work failed");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "stop");
  EXPECT_EQ(snapshot(), before);

  // A failing inner batch takes back only its own writes; the outer one still commits.
  const auto nested = store->batch([&]() -> Result<void> {
    VD_TRY_VOID(store->put("events", rowOf("outer", 1)));
    const auto inner = store->batch([&]() -> Result<void> {
      VD_TRY_VOID(store->put("events", rowOf("inner", 1)));
      VD_TRY_VOID(store->setMeta("cursor", "inner"));
      // An empty id is refused, which fails the inner batch after two of its writes have already
      // succeeded.
      return store->put("events", json{{"id", ""}});  // refused: no id
    });
    EXPECT_EQ(inner.error().code, "invalid");
    return store->setMeta("cursor", "outer");
  });
  ASSERT_TRUE(nested.ok()) << nested.error().message;
  EXPECT_TRUE(store->get("events", "outer").value().has_value());
  EXPECT_FALSE(store->get("events", "inner").value().has_value());
  EXPECT_EQ(*store->getMeta("cursor").value(), "outer");
  // Only "outer" is dirty. The rows "kept" and "gone" are back to flag 0 after the first batch was
  // rolled back.
  EXPECT_EQ(store->countDirty().value(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Variants, StoreTest, ::testing::Values("file", "memory"));

TEST(DatabaseStore, ReopensWithItsRowsAndNodeId) {
  test::TempDir dir;
  std::string nodeId;
  {
    auto store = std::move(openDatabase(dir.path(), "korvel-notes-u1").value());
    nodeId = store->nodeId();
    ASSERT_TRUE(store->put("notes", rowOf("a", 1)).ok());
    // After close(), both reads and writes fail with the code "closed" instead of reaching the
    // file.
    store->close();
    EXPECT_EQ(store->get("notes", "a").error().code, "closed");
    EXPECT_EQ(store->put("notes", rowOf("b", 1)).error().code, "closed");
  }
  auto again = std::move(openDatabase(dir.path(), "korvel-notes-u1").value());
  EXPECT_EQ(again->nodeId(), nodeId);
  EXPECT_EQ(again->kind(), "idb");
  EXPECT_EQ(again->name(), "korvel-notes-u1");
  EXPECT_TRUE(again->get("notes", "a").value().has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "korvel-notes-u1.sqlite"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "korvel-notes-u1.sqlite").c_str(), &st), 0);
  // The database file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DatabaseStore, TwoConnectionsShareOneNodeIdAndSeeEachOthersWrites) {
  test::TempDir dir;
  auto first = std::move(openDatabase(dir.path(), "korvel-notes-local").value());
  auto second = std::move(openDatabase(dir.path(), "korvel-notes-local").value());
  EXPECT_EQ(first->nodeId(), second->nodeId());
  ASSERT_TRUE(first->put("events", rowOf("e", 1)).ok());
  // A write through one connection is counted at once by the other connection.
  EXPECT_EQ(second->countDirty().value(), 1u);
}

TEST(DatabaseStore, NamesThatAreNotPlainFileNamesAreRefused) {
  test::TempDir dir;
  // The NUL case is built with an explicit length of 5 so the embedded zero byte stays in the
  // name.
  for (const std::string& name : std::vector<std::string>{"", "../escape", "korvel-notes-a/b", ".hidden", "x\n", std::string("nul\0x", 5)}) {
    auto opened = openDatabase(dir.path(), name);
    ASSERT_FALSE(opened.ok()) << name;
    EXPECT_EQ(opened.error().code, "invalid");
  }
  // No id gives the fixed "local" suffix, and an id is appended after the shared prefix.
  EXPECT_EQ(databaseName(std::nullopt), "korvel-notes-local");
  EXPECT_EQ(databaseName("3f1c"), "korvel-notes-3f1c");
}

TEST(DatabaseStore, RefusesADatabaseFromANewerVersion) {
  test::TempDir dir;
  {
    auto db = std::move(platform::sqlite::Connection::open(dir / "korvel-notes-local.sqlite").value());
    // The raw connection stamps a user_version that the store does not accept, and the open must
    // fail with "db" instead of migrating.
    ASSERT_TRUE(db->exec("PRAGMA user_version=3").ok());
  }
  auto opened = openDatabase(dir.path(), "korvel-notes-local");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, "db");
}

TEST(DatabaseStore, CorruptRowTextIsSkippedAndTheRestLoads) {
  test::TempDir dir;
  auto store = std::move(openDatabase(dir.path(), "korvel-notes-local").value());
  ASSERT_TRUE(store->put("notes", {{"id", "y"}, {"workspace_id", "w"}, {"_dirty", 1}}).ok());
  {
    auto db = std::move(platform::sqlite::Connection::open(dir / "korvel-notes-local.sqlite").value());
    // This row's stored text is truncated JSON, written through a second raw connection.
    ASSERT_TRUE(db->exec("INSERT INTO notes (id, workspace_id, _dirty, rec) VALUES ('x', 'w', 1, '{\"id\":')").ok());
  }
  // get, dirty and all each skip the unreadable row and still return the valid row "y".
  EXPECT_FALSE(store->get("notes", "x").value().has_value());
  const auto dirty = store->dirty();
  ASSERT_TRUE(dirty.ok());
  ASSERT_EQ(dirty->size(), 1u);
  EXPECT_EQ(dirty->at(0).rec["id"], "y");
  EXPECT_EQ(store->all("notes").value().size(), 1u);
}

}  // namespace
}  // namespace vd::store
