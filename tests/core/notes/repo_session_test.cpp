// The signed-out session through the bridge, as the page uses it: starting it (with demo
// content on a fresh profile), the repo.* operations and their refusals, and repo:changed.
#include "core/bridge/dispatcher.h"
#include "core/shell/local_session.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vd::shell {
namespace {

class RepoSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the session operations against `slot`, which stays empty until session.startLocal
    // fills it.
    vaults = VaultService::open(profile.path(), engine, dispatcher, SystemClock::instance()).value();
    registerLocalSessionOperations(dispatcher, engine, profile.path(), SystemClock::instance(), *vaults, slot);
    // Keeps only repo:changed payloads, under `mu` because the test thread reads the same vector.
    dispatcher.subscribe([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu);
      if (name == "repo:changed") events.push_back(payload);
    });
  }
  void TearDown() override {
    // Releases the session before the vault service, on the engine thread.
    engine.runSync([&] {
      slot.reset();
      vaults.reset();
    });
  }
  // On failure it records the operation and message as a test failure and returns null json.
  json call(const std::string& op, json args = json::array()) {
    auto r = dispatcher.callSync(op, args);
    EXPECT_TRUE(r.ok()) << op << ": " << r.error().message;
    return r.ok() ? *r : json();
  }
  std::string errorOf(const std::string& op, json args) {
    auto r = dispatcher.callSync(op, args);
    // Success yields "(ok)", which no error code equals, so a wrongly accepted call fails the
    // comparison.
    return r.ok() ? "(ok)" : r.error().code;
  }

  vd::test::TempDir profile;
  Engine engine;
  bridge::Dispatcher dispatcher;
  std::unique_ptr<VaultService> vaults;
  std::unique_ptr<WorkspaceSession> slot;
  std::mutex mu;
  std::vector<json> events;
};

TEST_F(RepoSession, AFreshProfileStartsWithDemoContentOnce) {
  // Before any start there is no session, so repo.* calls are refused.
  EXPECT_EQ(errorOf("repo.listNotes", json::array()), "no_session");

  const json started = call("session.startLocal");
  EXPECT_EQ(started["workspaceId"], "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(started["database"], "korvel-notes-local");
  EXPECT_EQ(started["seeded"], true);
  // Seeding happens only while the profile is empty, so a second start reports false.
  EXPECT_EQ(call("session.startLocal")["seeded"], false);

  const json counts = call("repo.counts");
  EXPECT_EQ(counts["all"], 6);
  EXPECT_EQ(counts["pinned"], 1);
  EXPECT_EQ(counts["archive"], 1);
  EXPECT_EQ(counts["trash"], 1);
  EXPECT_EQ(call("repo.listNotebooks").size(), 4u);
  EXPECT_EQ(call("repo.listTags").size(), 5u);
  // Each flag needs at least one seeded note with code, tasks or a source link.
  bool code = false, tasks = false, clipped = false;
  for (const auto& n : call("repo.listNotes", {{{"view", "all"}}})) {
    code = code || n["has_code"] == true;
    tasks = tasks || n["tasks"]["total"].get<int>() > 0;
    clipped = clipped || n["source_url"].is_string();
  }
  EXPECT_TRUE(code && tasks && clipped);
  EXPECT_FALSE(call("repo.listNotes", {{{"query", "pancakes"}}}).empty());

  // A second process start on the same profile finds the notes and seeds nothing.
  engine.runSync([&] { slot.reset(); });
  EXPECT_EQ(call("session.startLocal")["seeded"], false);
  EXPECT_EQ(call("repo.counts")["all"], 6);
}

TEST_F(RepoSession, OperationsAnswerInTheContractsShapes) {
  call("session.startLocal");
  {
    std::lock_guard lock(mu);
    // Clearing drops the events from starting and seeding, so only this test's writes are counted.
    events.clear();
  }
  // Takes one note through every operation in turn. Each step checks the field that operation
  // changes in the answered row.
  const json row = call("repo.createNote", {{{"title", "Bridge"}, {"body", {{"type", "doc"}}}}});
  const std::string id = row["id"];
  const json updated = call("repo.updateNote", {id, {{"title", "Bridge 2"}}});
  EXPECT_EQ(updated["title"], "Bridge 2");
  EXPECT_EQ(call("repo.getNote", {id})["title"], "Bridge 2");
  // A well-formed id that is unknown answers null rather than an error.
  EXPECT_TRUE(call("repo.getNote", {"00000000-0000-4000-8000-00000000beef"}).is_null());
  const json summary = call("repo.peekNote", {id});
  EXPECT_EQ(summary["title"], "Bridge 2");
  EXPECT_FALSE(summary.contains("body"));
  EXPECT_EQ(call("repo.togglePin", {id})["pinned"], true);
  EXPECT_TRUE(call("repo.trashNote", {id})["trashed_at"].is_string());
  EXPECT_TRUE(call("repo.restoreNote", {id})["trashed_at"].is_null());
  EXPECT_EQ(call("repo.snapshotNote", {id, {{"force", true}}}).is_string(), true);
  EXPECT_EQ(call("repo.listVersions", {id}).size(), 1u);
  EXPECT_TRUE(call("repo.deleteNoteForever", {id}).is_null());
  EXPECT_TRUE(call("repo.peekNote", {id}).is_null());
  // With 2030 as today, the demo checklist's dated task is in the past, hence overdue.
  const json board = call("repo.tasksBoard", {{{"today", "2030-02-01"}, {"now", "2030-02-01T08:00"}}});
  EXPECT_EQ(board["overdue"].size(), 1u) << "the demo checklist's dated task";
  EXPECT_EQ(call("repo.purgeExpiredTrash", json::array())["notes"], 0);
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (json{{"tables", {"notes"}}}));
  }

  struct Case {
    const char* op;
    json args;
  };
  // Each case has a wrong argument count, a wrong type, a negative number, an impossible date, an
  // unknown table or an id that is not a valid id. All must answer "invalid".
  const std::vector<Case> refused = {
      {"repo.updateNote", json::array()},
      {"repo.updateNote", {id, "not a patch"}},
      {"repo.updateNote", {id, {{"pinned", "yes"}}}},
      {"repo.listNotes", {5}},
      {"repo.listNotes", {{{"view", 3}}}},
      {"repo.archiveNote", {id, "yes"}},
      {"repo.trashNote", {id, "whenever"}},
      {"repo.updateTask", {id, -1, json::object()}},
      {"repo.updateTask", {id, 0, {{"due", "2025-02-30"}}}},
      {"repo.purgeExpiredTrash", {{{"days", -1}}}},
      {"repo.tasksBoard", {{{"today", "tomorrow"}}}},
      {"repo.reload", {{"notes", "secrets"}}},
      {"repo.createNote", {{{"id", "../../etc"}}}},
      {"repo.createNotebook", {7}},
      {"repo.ensureTag", json::array()},
  };
  for (const auto& c : refused) EXPECT_EQ(errorOf(c.op, c.args), "invalid") << c.op << " " << c.args.dump();
  // A well-formed but unknown id gives not_found rather than invalid.
  EXPECT_EQ(errorOf("repo.restoreNote", {"00000000-0000-4000-8000-00000000beef"}), "not_found");
}

}  // namespace
}  // namespace vd::shell
