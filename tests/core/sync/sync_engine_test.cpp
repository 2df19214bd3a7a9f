// The sync engine's own rules with a scripted backend and hand-driven time: push answers,
// batching, pulled rows, back-off and the triggers' timers.
#include "core/store/row.h"
#include "core/sync/sync_engine.h"
#include "tests/core/sync/support/manual_time.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vd::sync {
namespace {

// Workspace id given to every row the fixture makes; the membership test keeps it in both lists it
// applies.
constexpr const char* kWs = "6f1c1c7e-0000-4000-8000-00000000000a";

// Answers at once from the test's functions; every call is recorded.
class ScriptedTransport final : public SyncTransport {
 public:
  // By default every sent change is answered as applied at version 1 and seq 1, echoing its table
  // and id so each result names a row that was sent.
  std::function<Result<json>(const json& changes)> onPush = [](const json& changes) -> Result<json> {
    json results = json::array();
    for (const auto& c : changes) results.push_back({{"table", c["table"]}, {"id", c["id"]}, {"status", "applied"}, {"version", 1}, {"seq", 1}});
    return json{{"results", results}};
  };
  // By default a pull returns an empty last page and hands the same cursor back, so a run's pull
  // step ends after one call.
  std::function<Result<json>(const json& cursor)> onPull = [](const json& cursor) -> Result<json> {
    return json{{"rows", json::array()}, {"cursor", cursor}, {"has_more", false}};
  };
  // The change array of each push call, in order; tests read batch counts and sizes from it.
  std::vector<json> pushes;
  // The cursor of each pull call, in order, with null for a pull from the start.
  std::vector<json> pullCursors;
  // The answer is delivered before push returns, which is what lets a whole run end inside
  // syncOnce.
  void push(json changes, Answer done) override {
    pushes.push_back(changes);
    done(onPush(changes));
  }
  // The page size the engine asks for is ignored; page length comes only from onPull.
  void pull(json cursor, std::size_t, Answer done) override {
    pullCursors.push_back(cursor);
    done(onPull(cursor));
  }
};

// The memory store, except that writing the row named by `failWriteOf` fails as a full disk
// would: the fault a test needs to see what a half-done page or answer leaves behind.
class FaultyStore final : public store::Store {
 public:
  // Takes the wrapped memory store's node id, so the Hlc the fixture builds from nodeId() stamps
  // clocks for the node the store reports.
  FaultyStore() : Store("korvel-notes-test") { nodeId_ = inner_->nodeId(); }
  // Empty means no fault; otherwise it is compared with the row's id alone, in any table, on every
  // put until cleared.
  std::string failWriteOf;

  std::string_view kind() const override { return inner_->kind(); }
  Result<std::optional<json>> get(std::string_view t, std::string_view id) override { return inner_->get(t, id); }
  Result<std::vector<json>> all(std::string_view t) override { return inner_->all(t); }
  std::function<void()> afterPut;  // for example, time passing as rows are written
  // The fault is checked before writing, so the refused row is never stored, and afterPut runs
  // only after a write that succeeded.
  Result<void> put(std::string_view t, const json& row) override {
    if (!failWriteOf.empty() && row.value("id", "") == failWriteOf) return Error::make("db", "disk full");
    VD_TRY_VOID(inner_->put(t, row));
    if (afterPut) afterPut();
    return okResult();
  }
  // Bulk writes, like every call other than put, go straight to the memory store with neither the
  // fault nor afterPut.
  Result<void> putMany(std::string_view t, const std::vector<json>& rows) override { return inner_->putMany(t, rows); }
  Result<void> remove(std::string_view t, std::string_view id) override { return inner_->remove(t, id); }
  // The transaction is the memory store's; puts made inside work still go through this class's
  // put, so a fault there fails the work the batch wraps.
  Result<void> batch(const std::function<Result<void>()>& work) override { return inner_->batch(work); }
  Result<std::vector<store::DirtyRow>> dirty(std::optional<std::size_t> limit) override { return inner_->dirty(limit); }
  Result<std::size_t> countDirty() override { return inner_->countDirty(); }
  Result<std::optional<json>> getMeta(std::string_view key) override { return inner_->getMeta(key); }
  Result<void> setMeta(std::string_view key, const json& value) override { return inner_->setMeta(key, value); }
  Result<void> putBlob(std::string_view key, const store::Blob& blob) override { return inner_->putBlob(key, blob); }
  Result<std::optional<store::Blob>> getBlob(std::string_view key) override { return inner_->getBlob(key); }
  Result<void> deleteBlob(std::string_view key) override { return inner_->deleteBlob(key); }
  Result<void> clear() override { return inner_->clear(); }
  void close() override { inner_->close(); }

 private:
  // Declared after the public fields, it is still built before the constructor body reads its node
  // id.
  std::unique_ptr<store::Store> inner_ = store::openMemoryStore("korvel-notes-test");
};

// One engine wired to a manual clock and timers, the faulty store and the scripted transport, with
// every callback recorded. Members are built in declaration order, so st must come before hlc,
// which reads its node id, and engine must stay last because it holds references to all the
// others.
struct Fixture {
  ManualClock clock;
  test::ManualTimers timers{clock};
  test::FreeRunLock lock;
  std::unique_ptr<FaultyStore> st = std::make_unique<FaultyStore>();
  store::Hlc hlc{st->nodeId(), clock};
  ScriptedTransport transport;
  std::vector<SyncState> states;
  // Each list the change callback receives.
  std::vector<std::vector<std::string>> changes;
  // Each quota report, as its detail and count.
  std::vector<std::pair<json, std::size_t>> quotas;
  // Returned by the engine's random source and read at each call, so a test can change it between
  // runs; 0.0 gives the low end of the back-off jitter.
  double random = 0.5;
  SyncEngine engine{SyncDeps{*st, hlc, clock, transport, timers, lock, store::NewIdFn(&newUuid), [this] { return random; }},
                    SyncCallbacks{[this](const auto& t) { changes.push_back(t); }, [this](const SyncState& s) { states.push_back(s); },
                                  [this](const json& d, std::size_t n) { quotas.emplace_back(d, n); }}};

  // Makes a new row in the given table under kWs with a fresh clock tick and stores it, so it
  // waits as a local change for the next push; the returned row is what was stored.
  json note(const std::string& title, const std::string& table = "notes") {
    json row = store::newRow(table, {{"title", title}}, {"", kWs, hlc.tick()}, clock);
    EXPECT_TRUE(st->put(table, row).ok());
    return row;
  }
  // A missing row comes back as null json, which tests use to check that a row was removed.
  json get(const std::string& id, const std::string& table = "notes") { return st->get(table, id).value().value_or(json()); }
  // Works only because the scripted transport answers at once; if syncOnce returns before its
  // callback is called, the test fails and an error named pending is returned.
  Result<RunCounters> runOnce() {
    std::optional<Result<RunCounters>> out;
    engine.syncOnce([&](Result<RunCounters> r) { out.emplace(std::move(r)); });
    EXPECT_TRUE(out.has_value()) << "the scripted run should end at once";
    return out ? std::move(*out) : Result<RunCounters>(Error::make("pending", "run did not end"));
  }
};

// Copies table and id from the sent change into the answer's fields, so the answer names the row
// it is about.
json resultFor(const json& change, json fields) {
  fields["table"] = change["table"];
  fields["id"] = change["id"];
  return fields;
}

TEST(SyncEngine, EachPushAnswerLeavesTheRowAsItShould) {
  // One push answer and the row it is given to, with what the store must hold afterwards and what
  // the run counts.
  struct Case {
    const char* name;
    const char* table;
    json answer;  // status and its fields
    bool tombstone;
    bool editInFlight;
    // expected
    bool exists, dirty;
    json rejected;
    std::size_t pushed, rejectedCount;
  };
  // An applied tombstone removes the row unless it was edited in flight. A bad_change on events
  // leaves the row dirty and unmarked, as e2e_wait does, while on tags it is a refusal like quota
  // and forbidden. Only applied answers count as pushed.
  const Case cases[] = {
      {"applied", "notes", {{"status", "applied"}, {"version", 4}, {"seq", 9}}, false, false, true, false, nullptr, 1, 0},
      {"applied, edited while in flight", "notes", {{"status", "applied"}, {"version", 4}, {"seq", 9}}, false, true, true, true, nullptr, 1, 0},
      {"applied tombstone", "notes", {{"status", "applied"}, {"version", 4}}, true, false, false, false, nullptr, 1, 0},
      {"applied tombstone edited again", "notes", {{"status", "applied"}, {"version", 4}}, true, true, true, true, nullptr, 1, 0},
      {"quota", "notes", {{"status", "quota_db"}, {"code", "quota_db"}, {"quota", {{"kind", "note"}, {"add", 10}}}}, false, false, true, false, "quota_db", 0, 1},
      {"forbidden", "notes", {{"status", "forbidden"}, {"code", "forbidden"}, {"message", "no write access"}}, false, false, true, false, "forbidden", 0, 1},
      {"events without calendar support", "events", {{"status", "bad_change"}, {"code", "bad_change"}}, false, false, true, true, nullptr, 0, 0},
      {"bad_change elsewhere", "tags", {{"status", "bad_change"}, {"code", "bad_change"}}, false, false, true, false, "bad_change", 0, 1},
      {"not sealable yet", "notes", {{"status", "error"}, {"code", "e2e_wait"}}, false, false, true, true, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    json row = f.note("hello", c.table);
    // Turns the new note into a tombstone with its own clock for the deleted field, stored before
    // the run.
    if (c.tombstone) {
      row["deleted"] = true;
      row["clocks"]["deleted"] = f.hlc.tick();
      ASSERT_TRUE(f.st->put(c.table, row).ok());
    }
    // The first push gets the case's answer; a row sent again in the same run waits.
    f.transport.onPush = [&](const json& changes) -> Result<json> {
      // Only a row edited in flight is sent a second time; answering e2e_wait keeps it dirty and
      // stops it going again in this run, which is why those cases end dirty after two pushes.
      if (f.transport.pushes.size() > 1) {
        return json{{"results", json::array({resultFor(changes[0], {{"status", "error"}, {"code", "e2e_wait"}})})}};
      }
      // The edit lands after the engine took its copy and carries a newer title clock, so the
      // applied answer must not mark the row clean.
      if (c.editInFlight) {
        json edited = f.get(row["id"], c.table);
        edited["clocks"]["title"] = f.hlc.tick();
        edited["title"] = "edited meanwhile";
        EXPECT_TRUE(f.st->put(c.table, edited).ok());
      }
      return json{{"results", json::array({resultFor(changes[0], c.answer)})}};
    };
    auto counters = f.runOnce();
    ASSERT_TRUE(counters.ok()) << counters.error().message;
    EXPECT_EQ(counters->pushed, c.pushed);
    EXPECT_EQ(counters->rejected, c.rejectedCount);
    // A refused or waiting row is not sent twice in one run; one edited in flight goes again.
    EXPECT_EQ(f.transport.pushes.size(), c.editInFlight ? 2u : 1u);
    const json after = f.get(row["id"], c.table);
    ASSERT_EQ(!after.is_null(), c.exists);
    // A removed tombstone has nothing more to check.
    if (!c.exists) continue;
    EXPECT_EQ(after["_dirty"], c.dirty ? 1 : 0);
    EXPECT_EQ(after.value("_rejected", json()), c.rejected);
    // The answer's version 4 reaches both the row and its base, while the base keeps the clocks of
    // the row as first sent, not those of the later edit.
    if (c.answer["status"] == "applied") {
      EXPECT_EQ(after["version"], 4);
      EXPECT_EQ(after["_base"]["version"], 4);
      EXPECT_EQ(after["_base"]["clocks"], row["clocks"]) << "the base holds the clocks that were sent";
    }
  }
}

TEST(SyncEngine, QuotaRefusalsAreCountedReportedAndRetried) {
  Fixture f;
  const json row = f.note("big");
  // The refusal carries no quota detail, yet the report checked below expects kind media, taken
  // from the code alone.
  f.transport.onPush = [](const json& changes) -> Result<json> {
    return json{{"results", json::array({resultFor(changes[0], {{"status", "quota_media"}, {"code", "quota_media"}})})}};
  };
  ASSERT_TRUE(f.runOnce().ok());
  EXPECT_EQ(f.engine.state().quotaRejected, 1u);
  ASSERT_EQ(f.quotas.size(), 1u);
  EXPECT_EQ(f.quotas[0].first, (json{{"kind", "media"}}));
  EXPECT_EQ(f.quotas[0].second, 1u);

  // retryQuota returns how many rows it released: each loses its refusal marker and is dirty
  // again, and the state's quota count goes back to zero.
  EXPECT_EQ(f.engine.retryQuota().value(), 1u);
  const json again = f.get(row["id"]);
  EXPECT_EQ(again["_dirty"], 1);
  EXPECT_FALSE(again.contains("_rejected"));
  EXPECT_EQ(f.engine.state().quotaRejected, 0u);
}

TEST(SyncEngine, BatchesByCountAndSize) {
  Fixture f;
  const std::string kilobyte(1000, 'x');
  // 250 rows of about one kilobyte each: the count limit of 100 splits them 100, 100 and 50 before
  // size matters.
  for (int i = 0; i < 250; ++i) f.note(kilobyte);
  ASSERT_TRUE(f.runOnce().ok());
  std::vector<std::size_t> sizes;
  for (const auto& p : f.transport.pushes) sizes.push_back(p.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

  Fixture big;
  json huge = big.note("huge");
  // A body with one text node of a million characters, far over the batch size limit.
  huge["body"] = {{"type", "doc"}, {"content", json::array({{{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", std::string(1'000'000, 'y')}}})}}})}};
  ASSERT_TRUE(big.st->put("notes", huge).ok());
  big.note("small");
  ASSERT_TRUE(big.runOnce().ok());
  ASSERT_EQ(big.transport.pushes.size(), 2u);
  EXPECT_EQ(big.transport.pushes[0].size(), 1u) << "a change over the size limit goes alone";
  // Both rows were acknowledged, so nothing is left pending.
  EXPECT_EQ(big.engine.state().pending, 0u);

  // More refused rows than a batch holds, still dirty and first in line: the rows behind them go.
  Fixture refused;
  // 150 refused notebooks are more than a batch of 100; if they filled the batch, the waiting note
  // would never be sent.
  for (int i = 0; i < 150; ++i) {
    json row = store::newRow("notebooks", {{"name", "refused"}}, {"", kWs, refused.hlc.tick()}, refused.clock);
    row["_rejected"] = "forbidden";
    ASSERT_TRUE(refused.st->put("notebooks", row).ok());
  }
  const json waiting = refused.note("waiting");
  ASSERT_TRUE(refused.runOnce().ok());
  // The single push starts with the waiting note, so refused rows are passed over rather than
  // sent.
  ASSERT_EQ(refused.transport.pushes.size(), 1u);
  EXPECT_EQ(refused.transport.pushes[0][0]["id"], waiting["id"]);
}

TEST(SyncEngine, PulledRowsMergeOrAreIgnoredAndTheCursorFollows) {
  Fixture f;
  // A clean local row at version 3 and a dirty one whose base is version 2.
  json clean = f.note("clean");
  // A clean row at version 3: a pulled copy at version 2 is older and must be ignored.
  clean["version"] = 3;
  clean["_dirty"] = 0;
  clean["_base"] = {{"version", 3}, {"clocks", clean["clocks"]}};
  ASSERT_TRUE(f.st->put("notes", clean).ok());
  json dirty = f.note("local title");
  // A dirty row whose base is version 2: a pulled version 3 is newer and merges field by field.
  dirty["_base"] = {{"version", 2}, {"clocks", dirty["clocks"]}};
  ASSERT_TRUE(f.st->put("notes", dirty).ok());
  // A clock a minute ahead of the manual clock, so remote fields stamped with it win over local
  // ones.
  const std::string later = store::formatHlc(f.clock.nowMs() + 60'000, 0, "zzzzzzzz");

  json older = clean;
  older["version"] = 2;
  older["title"] = "stale";
  // The server's version 3 of the dirty note, without local markers: its title clock equals the
  // local one, so the local title stays, and only pinned carries the later clock and is taken.
  json remoteEdit = dirty;
  remoteEdit.erase("_dirty");
  remoteEdit.erase("_base");
  remoteEdit["version"] = 3;
  remoteEdit["pinned"] = true;
  remoteEdit["clocks"]["pinned"] = later;
  // A tag not known locally. It comes under the table "unknown" on page 1 and as tags on page 2,
  // where it is stored; gone is a tombstone for a row never seen.
  const json fresh = store::newRow("tags", {{"name", "new"}}, {"", kWs, later}, f.clock);
  json gone = fresh;
  gone["id"] = newUuid();
  gone["deleted"] = true;
  int page = 0;
  // Page 1 hands back cursor c1 with has_more, so the engine pulls again from c1 and gets the last
  // page.
  f.transport.onPull = [&](const json&) -> Result<json> {
    ++page;
    if (page == 1) {
      return json{{"rows", json::array({{{"table", "notes"}, {"row", older}}, {{"table", "unknown"}, {"row", fresh}}})},
                  {"cursor", "c1"}, {"has_more", true}};
    }
    return json{{"rows", json::array({{{"table", "notes"}, {"row", remoteEdit}}, {{"table", "tags"}, {"row", fresh}},
                                      {{"table", "tags"}, {"row", gone}}})},
                {"cursor", "c2"}, {"has_more", false}};
  };
  // Every push is applied at version 4, so the merged dirty note is sent and acknowledged.
  f.transport.onPush = [](const json& changes) -> Result<json> {
    json results = json::array();
    for (const auto& c : changes) results.push_back(resultFor(c, {{"status", "applied"}, {"version", 4}}));
    return json{{"results", results}};
  };
  auto counters = f.runOnce();
  ASSERT_TRUE(counters.ok()) << counters.error().message;
  // Five rows arrive over the two pages and four count as pulled.
  EXPECT_EQ(counters->pulled, 4u);
  EXPECT_EQ(f.get(clean["id"])["title"], "clean") << "an older pulled row is ignored";
  const json merged = f.get(dirty["id"]);
  EXPECT_EQ(merged["title"], "local title");
  EXPECT_EQ(merged["pinned"], true);
  EXPECT_EQ(f.get(fresh["id"], "tags")["name"], "new");
  EXPECT_TRUE(f.get(gone["id"], "tags").is_null()) << "a tombstone for an unknown row is not stored";
  EXPECT_EQ(f.st->getMeta("cursor").value(), json("c2"));
  // The first pull starts from null, as no cursor was stored, and the second from the first page's
  // cursor.
  EXPECT_EQ(f.transport.pullCursors, (std::vector<json>{nullptr, "c1"}));
  ASSERT_FALSE(f.changes.empty());

  // A rescan pulls from the start again.
  ASSERT_TRUE(f.st->setMeta("cursor", "c2").ok());
  f.transport.pullCursors.clear();
  page = 1;
  f.engine.rescan();
  EXPECT_EQ(f.transport.pullCursors.front(), nullptr);
}

TEST(SyncEngine, PulledRowsOfAnyShapeNeitherStopTheRunNorBringForeignMarkers) {
  Fixture f;
  json local = f.note("local edit");
  // A local edit whose base is version 1, so a pulled version 2 is merged with it.
  local["_base"] = {{"version", 1}, {"clocks", local["clocks"]}};
  ASSERT_TRUE(f.st->put("notes", local).ok());
  const std::string later = store::formatHlc(f.clock.nowMs() + 60'000, 0, "zzzzzzzz");
  // The backend's newer version of the locally edited note, carrying markers that are only
  // ever this device's: they must not make the merged note look refused (it would never push).
  json remote = local;
  remote["version"] = 2;
  remote["title"] = "an older title";
  // The remote title's clock is a minute behind and pinned's a minute ahead, so the merge keeps
  // the local title and takes pinned.
  remote["clocks"]["title"] = store::formatHlc(f.clock.nowMs() - 60'000, 0, "aaaaaaaa");
  remote["pinned"] = true;
  remote["clocks"]["pinned"] = later;
  remote["_rejected"] = "forbidden";
  remote["_rejectedMsg"] = "no write access";
  remote["_quota"] = {{"kind", "note"}};
  remote["_dirty"] = 0;
  const json good = store::newRow("tags", {{"name", "good"}}, {"", kWs, later}, f.clock);
  // A null name, stored as an empty string.
  json nullName = store::newRow("tags", {{"name", "x"}}, {"", kWs, later}, f.clock);
  nullName["name"] = nullptr;
  // A notebook with a version too large to hold, clocks that are not an object and a base that is
  // a number; it is stored with version 0 and object clocks.
  json hugeVersion = store::newRow("notebooks", {{"name", "nb"}}, {"", kWs, later}, f.clock);
  hugeVersion["version"] = 1e300;
  hugeVersion["clocks"] = "not an object";
  hugeVersion["_base"] = 5;
  // Rows with no id, a numeric id, a string or null in place of the row, or a numeric table are
  // dropped without failing the run; good appears first under the bad table and later under tags,
  // where it is stored.
  const json rows = json::array({
      {{"table", "notes"}, {"row", {{"id", nullptr}, {"title", "no id"}}}},
      {{"table", "notes"}, {"row", {{"id", 42}}}},
      {{"table", "notes"}, {"row", "a string"}},
      {{"table", "notes"}, {"row", nullptr}},
      {{"table", 5}, {"row", good}},
      {{"table", "tags"}, {"row", nullName}},
      {{"table", "notebooks"}, {"row", hugeVersion}},
      {{"table", "notes"}, {"row", remote}},
      {{"table", "tags"}, {"row", good}},
  });
  f.transport.onPull = [&](const json&) -> Result<json> {
    return json{{"rows", rows}, {"cursor", "c1"}, {"has_more", false}};
  };
  const auto counters = f.runOnce();
  ASSERT_TRUE(counters.ok()) << counters.error().message;
  EXPECT_EQ(f.get(good["id"], "tags")["name"], "good");
  EXPECT_EQ(f.get(nullName["id"], "tags")["name"], "");
  const json notebook = f.get(hugeVersion["id"], "notebooks");
  EXPECT_EQ(notebook["version"], 0);
  EXPECT_TRUE(notebook["clocks"].is_object());
  ASSERT_FALSE(f.transport.pushes.empty()) << "the merged note is pushed";
  const json merged = f.get(local["id"]);
  EXPECT_EQ(merged["title"], "local edit");
  EXPECT_EQ(merged["pinned"], true);
  for (const char* marker : {"_rejected", "_rejectedMsg", "_quota"}) EXPECT_FALSE(merged.contains(marker)) << marker;
  EXPECT_EQ(merged["_dirty"], 0) << "pushed and acknowledged";
}

TEST(SyncEngine, ARefusedEditOutlivesTheNewerVersionAsAConflictCopy) {
  Fixture f;
  // The local note at version 1 with an empty document body.
  json row = f.note("mine");
  row["body"] = {{"type", "doc"}, {"content", json::array()}};
  row["version"] = 1;
  ASSERT_TRUE(f.st->put("notes", row).ok());
  f.transport.onPush = [](const json& changes) -> Result<json> {
    return json{{"results", json::array({resultFor(changes[0], {{"status", "forbidden"}, {"code", "forbidden"}})})}};
  };
  // The forbidden answer leaves the edit refused, still dirty and carrying its marker.
  ASSERT_TRUE(f.runOnce().ok());
  ASSERT_EQ(f.get(row["id"])["_rejected"], "forbidden");

  // The server's version 2 with a newer title clock, stripped of this device's markers.
  json theirs = row;
  for (const char* marker : {"_dirty", "_base", "_rejected"}) theirs.erase(marker);
  theirs["version"] = 2;
  theirs["title"] = "theirs";
  theirs["clocks"]["title"] = store::formatHlc(f.clock.nowMs() + 60'000, 0, "zzzzzzzz");
  f.transport.onPull = [&](const json&) -> Result<json> {
    return json{{"rows", json::array({{{"table", "notes"}, {"row", theirs}}})}, {"cursor", "c1"}, {"has_more", false}};
  };
  // Back to the default answers, which apply every change.
  f.transport.onPush = ScriptedTransport().onPush;
  const auto counters = f.runOnce();
  ASSERT_TRUE(counters.ok()) << counters.error().message;
  // The newer version keeps the original id and takes its title, and the refused edit survives as
  // a second note whose title gains the conflict-copy suffix.
  EXPECT_EQ(counters->conflictCopies, 1u);
  EXPECT_EQ(f.get(row["id"])["title"], "theirs");
  std::vector<std::string> titles;
  const auto notes = f.st->all("notes");
  for (const auto& note : notes.value()) titles.push_back(note["title"]);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "mine (conflict copy)"), titles.end());
}

TEST(SyncEngine, AFailureMidPageOrMidAnswerKeepsNoneOfItAndTheNextRunRedoesIt) {
  // Storing fails at the third row of the first page. Stored quickly, the page is one
  // transaction and nothing of it stays; stored slowly (300 ms a row), it is committed in
  // parts and the part before the failure stays, but never the cursor.
  struct Case {
    // Clock time that passes after each stored row.
    std::int64_t msPerRow;
    // How many tags the failed run leaves stored: 2 means a and b, the rows before x.
    std::size_t kept;
  };
  for (const Case c : {Case{0, 0}, Case{300, 2}}) {
    SCOPED_TRACE(c.msPerRow);
    Fixture f;
    const auto tag = [&](const char* name) {
      json row = store::newRow("tags", {{"name", name}}, {"", kWs, f.hlc.tick()}, f.clock);
      row["version"] = 1;
      return row;
    };
    // Four tags at version 1; x is the one whose write fails.
    const json a = tag("a"), b = tag("b"), x = tag("x"), d = tag("d");
    f.transport.onPull = [&](const json& cursor) -> Result<json> {
      const auto rows = [](std::initializer_list<json> list) {
        json out = json::array();
        for (const auto& row : list) out.push_back({{"table", "tags"}, {"row", row}});
        return out;
      };
      // No stored cursor gives the first page (a, b and x); c1 gives the last page (d); any other
      // cursor gives an empty page.
      if (cursor.is_null()) return json{{"rows", rows({a, b, x})}, {"cursor", "c1"}, {"has_more", true}};
      if (cursor == "c1") return json{{"rows", rows({d})}, {"cursor", "c2"}, {"has_more", false}};
      return json{{"rows", json::array()}, {"cursor", cursor}, {"has_more", false}};
    };
    // Each successful write moves the clock on by the case's step, which is what makes the storing
    // slow.
    f.st->afterPut = [&] { f.clock.advance(c.msPerRow); };
    f.st->failWriteOf = x["id"];
    ASSERT_FALSE(f.runOnce().ok());
    EXPECT_EQ(f.st->all("tags").value().size(), c.kept) << "the next page must not be stored either";
    EXPECT_FALSE(f.st->getMeta("cursor").value().has_value()) << "the cursor stays before the page";
    f.st->failWriteOf.clear();
    f.transport.pullCursors.clear();
    // As no cursor was saved, the second run pulls both pages again from null and ends with all
    // four tags and the last cursor.
    ASSERT_TRUE(f.runOnce().ok());
    EXPECT_EQ(f.transport.pullCursors, (std::vector<json>{nullptr, "c1"}));
    EXPECT_EQ(f.st->all("tags").value().size(), 4u);
    EXPECT_EQ(f.st->getMeta("cursor").value(), json("c2")) << "pages are stored in the order they were pulled";
  }

  Fixture f;
  // Two rows acknowledged, the second not storable: both stay dirty and go again.
  const json first = f.note("first"), second = f.note("second");
  f.st->failWriteOf = second["id"];
  // The default answers acknowledge both notes, but the second cannot be written, so the first
  // keeps version 0 rather than the answer's version 1.
  ASSERT_FALSE(f.runOnce().ok());
  EXPECT_EQ(f.get(first["id"])["_dirty"], 1);
  EXPECT_EQ(f.get(first["id"])["version"], 0);
  f.st->failWriteOf.clear();
  ASSERT_TRUE(f.runOnce().ok());
  // The second run sends both notes again in one batch.
  ASSERT_EQ(f.transport.pushes.size(), 2u);
  EXPECT_EQ(f.transport.pushes[1].size(), 2u);
  EXPECT_EQ(f.engine.state().pending, 0u);
}

TEST(SyncEngine, BackoffDelayStaysWithinItsBounds) {
  struct Case {
    int failures;
    std::int64_t low, high;
  };
  // The table fits a low end of 2 to the power of failures seconds, capped at 150 s from eight
  // failures on, with the jitter adding up to as much again: three failures give 8 s at random 0.0
  // and just under 16 s near 1.0.
  const Case cases[] = {{1, 2'000, 4'000}, {2, 4'000, 8'000}, {3, 8'000, 16'000}, {7, 128'000, 256'000},
                        {8, 150'000, 300'000}, {30, 150'000, 300'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(backoffDelay(c.failures, 0.0).count(), c.low);
    EXPECT_LE(backoffDelay(c.failures, 0.999999).count(), c.high);
    // Near the top of the jitter, the delay lies within a millisecond below the high end.
    EXPECT_GE(backoffDelay(c.failures, 0.999999).count(), c.high - 1);
  }
}

TEST(SyncEngine, TriggersArmTheRightTimers) {
  Fixture f;
  int pulls = 0;
  bool down = true;
  // Each pull is counted; while down, it fails as a refused connection.
  f.transport.onPull = [&](const json& cursor) -> Result<json> {
    ++pulls;
    if (down) return Error::make("network", "connection refused");
    return json{{"rows", json::array()}, {"cursor", cursor}, {"has_more", false}};
  };

  // Before start, a schedule request arms no timer.
  f.engine.schedule(100);
  EXPECT_TRUE(f.timers.armed().empty()) << "a stopped engine schedules nothing";

  f.engine.start(90'000);
  // Start arms the first run at 200 ms and the interval at 90 s.
  EXPECT_EQ(f.timers.armed(), (std::vector<std::int64_t>{200, 90'000}));
  // Jitter at zero makes each back-off exactly its low end.
  f.random = 0.0;
  f.timers.advance(200);
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(f.engine.state().status, "error");
  EXPECT_EQ(f.engine.state().lastError, "connection refused");
  // Failures back off 2 s, 4 s, 8 s (the jitter's low end).
  for (std::int64_t wait : {2'000, 4'000, 8'000}) {
    EXPECT_EQ(f.timers.armed().front(), wait);
    f.timers.advance(wait);
  }
  // The first run and three retries, all failing.
  EXPECT_EQ(pulls, 4);

  // A burst of edits gives one run 2.5 s after the last.
  f.engine.localWrite();
  f.timers.advance(1'000);
  f.engine.localWrite();
  f.timers.advance(2'499);
  EXPECT_EQ(pulls, 4);
  f.timers.advance(1);
  EXPECT_EQ(pulls, 5);

  // Offline: the state says so at once, and a failing run stays "offline", not "error".
  f.engine.setOnline(false);
  EXPECT_EQ(f.engine.state().status, "offline");
  // A run started by hand with no callback, failing as the network is still down.
  f.engine.syncOnce();
  EXPECT_EQ(f.engine.state().status, "offline");

  // Back online: the failure count restarts and a run follows in 300 ms.
  down = false;
  f.engine.setOnline(true);
  // The run armed by going online fires after 300 ms and succeeds, and lastSyncAt takes the manual
  // clock's time.
  f.timers.advance(300);
  EXPECT_EQ(f.engine.state().status, "idle");
  EXPECT_EQ(f.engine.state().lastSyncAt, f.clock.nowMs());

  // The interval skips while the window is hidden.
  f.engine.setVisible(false);
  const int before = pulls;
  // A full interval passes with no run while hidden; becoming visible arms a run 500 ms later.
  f.timers.advance(90'000);
  EXPECT_EQ(pulls, before);
  f.engine.setVisible(true);
  f.timers.advance(500);
  EXPECT_EQ(pulls, before + 1);

  f.engine.stop();
  // Stopping disarms every timer.
  EXPECT_TRUE(f.timers.armed().empty());
}

TEST(SyncEngine, LockedVaultEndsTheRunQuietly) {
  Fixture f;
  // Started with no interval given, the engine still arms 200 ms and 90 s, as checked below.
  f.engine.start();
  // The error carries a locked flag in its details; the run treats it as an ending, not a failure.
  f.transport.onPull = [](const json&) -> Result<json> { return Error::make("LOCKED", "vault is locked", {{"locked", true}}); };
  auto counters = f.runOnce();
  EXPECT_TRUE(counters.ok());
  EXPECT_EQ(f.engine.state().status, "locked");
  EXPECT_EQ(f.engine.state().lastError, std::nullopt);
  EXPECT_EQ(f.timers.armed(), (std::vector<std::int64_t>{200, 90'000})) << "no back-off for a locked vault";
}

TEST(SyncEngine, AnAnswerAboutNoSentRowFailsTheRun) {
  Fixture f;
  f.note("x");
  // No result for the one sent note: the run fails and the note stays pending.
  f.transport.onPush = [](const json&) -> Result<json> { return json{{"results", json::array()}}; };
  auto counters = f.runOnce();
  ASSERT_FALSE(counters.ok());
  EXPECT_EQ(counters.error().message, "push returned no results");
  EXPECT_EQ(f.transport.pushes.size(), 1u);
  EXPECT_EQ(f.engine.state().pending, 1u);
}

TEST(SyncEngine, WorkspaceMembershipForgetsAndRescans) {
  Fixture f;
  const std::string kept = kWs, removed = "6f1c1c7e-0000-4000-8000-00000000000b", added = "6f1c1c7e-0000-4000-8000-00000000000c";
  // A note in the workspace about to be removed, next to one in the kept workspace.
  json other = store::newRow("notes", {{"title", "theirs"}}, {"", removed, f.hlc.tick()}, f.clock);
  ASSERT_TRUE(f.st->put("notes", other).ok());
  const json mine = f.note("mine");

  bool ok = false;
  // The first list seen only becomes the known list: no rows are dropped and no pull is made.
  f.engine.applyWorkspaceList({kept, removed}, [&](Result<void> r) { ok = r.ok(); });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(f.transport.pullCursors.empty()) << "the first list only records what is known";

  // A stored cursor, so the reset to null on the next pull can be seen.
  ASSERT_TRUE(f.st->setMeta("cursor", "c9").ok());
  // Every pull fails, so the rescan after the new list fails too.
  f.transport.onPull = [](const json&) -> Result<json> { return Error::make("network", "down"); };
  // removed drops out and added comes in: rows of removed are deleted at once and the rescan
  // starts from null.
  f.engine.applyWorkspaceList({kept, added}, [&](Result<void> r) { ok = r.ok(); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(f.get(other["id"]).is_null());
  EXPECT_FALSE(f.get(mine["id"]).is_null());
  EXPECT_EQ(f.transport.pullCursors.back(), nullptr) << "a new workspace pulls everything again";
  EXPECT_EQ(f.st->getMeta("known-ws").value(), json({kept, removed})) << "a failed rescan is tried again next time";
}

}  // namespace
}  // namespace vd::sync
