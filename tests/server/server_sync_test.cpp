// sync_push and sync_pull against a real server: compare-and-swap, access, paging.
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <barrier>
#include <set>
#include <thread>

namespace vd::test {
namespace {

// Parses with exceptions turned off, so a body that is not JSON gives nlohmann's discarded value
// instead of throwing inside the helper.
json bodyOf(const HttpReply& reply) { return json::parse(reply.body, nullptr, false); }

// Builds one sync_push change for the notes table: the tests pass a null base_version when
// creating a row and the version they last saw when editing it, and the row holds every note
// column, with deleted set to true for a tombstone.
json noteChange(const std::string& id, const std::string& workspace, std::optional<std::int64_t> base,
                const std::string& title, bool deleted = false) {
  return {{"table", "notes"},
          {"id", id},
          {"base_version", base ? json(*base) : json(nullptr)},
          {"row",
           {{"id", id}, {"workspace_id", workspace}, {"notebook_id", nullptr}, {"title", title},
            {"body", nullptr}, {"body_text", ""}, {"tag_ids", json::array()}, {"pinned", false},
            {"archived", false}, {"trashed_at", nullptr}, {"source_url", nullptr}, {"deleted", deleted},
            {"clocks", {{"title", "1700000000000-0000-abcd1234"}}}, {"created_at", "2026-01-01T00:00:00.000Z"}}}};
}

// Takes the first entry of my_workspaces; at() throws when the reply is not an array or is empty,
// which stops the test at once.
std::string homeWorkspace(BackendClient& client, const Session& s) {
  const json list = bodyOf(client.rpc(s.accessToken, "my_workspaces", json::object()));
  return list.at(0).at("id");
}

// A list of changes; taken as a vector because a one-element braced json list is not an array.
json push(BackendClient& client, const Session& s, const std::vector<json>& changes) {
  json body = json::object();
  body["p_changes"] = json(changes);
  const auto reply = client.rpc(s.accessToken, "sync_push", body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  // One result per change; the tests read them by position, so result i answers change i.
  return bodyOf(reply)["results"];
}

// A null cursor starts from the beginning; each reply carries rows, cursor and has_more, and the
// returned cursor is what the next call passes on.
json pull(BackendClient& client, const Session& s, const json& cursor, int limit = 500) {
  const auto reply = client.rpc(s.accessToken, "sync_pull", json{{"p_cursor", cursor}, {"p_limit", limit}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  return bodyOf(reply);
}

// Every row visible from the start, pulled page by page: id -> row.
std::map<std::string, json> pullAll(BackendClient& client, const Session& s) {
  std::map<std::string, json> rows;
  json cursor = nullptr;
  // The 100-page cap ends the loop even if has_more never turns false; a row seen twice keeps its
  // later copy in the map.
  for (int page = 0; page < 100; ++page) {
    const json p = pull(client, s, cursor);
    for (const auto& r : p["rows"]) rows[r["row"]["id"]] = r["row"];
    cursor = p["cursor"];
    if (!p["has_more"].get<bool>()) break;
  }
  return rows;
}

TEST(ServerSync, TwoUsersTwoDevicesSeeOnlyTheirOwnWorkspaces) {
  auto client = serverEnv().client();
  const std::string email = uniqueEmail();
  // The same address signs up once and then signs in again, giving two sessions of one user that
  // act as two devices.
  const Session a1 = client.signIn(email, "correct horse battery", "sign_up");
  const Session a2 = client.signIn(email, "correct horse battery");
  const Session b = newAccount(client);
  const std::string wsA = homeWorkspace(client, a1), wsB = homeWorkspace(client, b);

  const std::string n1 = newRowId(), n2 = newRowId(), nb = newRowId();
  // Both creates have no base, so each should come back applied with version 1 and an integer
  // sequence number.
  auto results = push(client, a1, {noteChange(n1, wsA, std::nullopt, "one"), noteChange(n2, wsA, std::nullopt, "two")});
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    EXPECT_EQ(r["status"], "applied");
    EXPECT_EQ(r["version"], 1);
    EXPECT_TRUE(r["seq"].is_number_integer());
  }
  EXPECT_EQ(push(client, b, {noteChange(nb, wsB, std::nullopt, "b's")})[0]["status"], "applied");

  // The second device of A sees A's rows and nothing of B's, and the reverse.
  auto seenA = pullAll(client, a2);
  EXPECT_EQ(seenA.size(), 2u);
  EXPECT_EQ(seenA[n1]["title"], "one");
  EXPECT_EQ(seenA[n1]["version"], 1);
  EXPECT_EQ(seenA[n1]["workspace_id"], wsA);
  EXPECT_FALSE(seenA[n1].contains("_dirty"));
  auto seenB = pullAll(client, b);
  EXPECT_EQ(seenB.size(), 1u);
  EXPECT_TRUE(seenB.count(nb));

  // Device 2 edits on base 1; device 1, still on base 1, gets a conflict with the server row.
  EXPECT_EQ(push(client, a2, {noteChange(n1, wsA, 1, "one, from device 2")})[0]["version"], 2);
  // Device 1 still sends base 1 while the server is at version 2, so the compare-and-swap fails
  // and the reply carries the server's current row.
  const json conflict = push(client, a1, {noteChange(n1, wsA, 1, "one, from device 1")})[0];
  EXPECT_EQ(conflict["status"], "conflict");
  EXPECT_EQ(conflict["server"]["title"], "one, from device 2");
  EXPECT_EQ(conflict["server"]["version"], 2);

  // A push into B's workspace is refused; B's row is untouched.
  const json foreign = push(client, a1, {noteChange(newRowId(), wsB, std::nullopt, "intruder"),
                                         noteChange(nb, wsB, 1, "overwrite")});
  EXPECT_EQ(foreign[0]["status"], "forbidden");
  EXPECT_EQ(foreign[1]["status"], "forbidden");
  EXPECT_EQ(pullAll(client, b)[nb]["title"], "b's");

  // Tombstones reach the other device.
  const json before = pull(client, a1, nullptr, 1000);
  EXPECT_EQ(push(client, a2, {noteChange(n2, wsA, 1, "", true)})[0]["status"], "applied");
  const json after = pull(client, a1, before["cursor"]);
  ASSERT_EQ(after["rows"].size(), 1u);
  EXPECT_EQ(after["rows"][0]["row"]["id"], n2);
  EXPECT_EQ(after["rows"][0]["row"]["deleted"], true);
  EXPECT_EQ(after["rows"][0]["table"], "notes");
}

// Two sessions of one user race on the same row id: each round both create it, then both update it
// from base 1, and exactly one of each pair may succeed.
TEST(ServerSync, ConcurrentPushesOfOneRowApplyExactlyOnce) {
  auto& env = serverEnv();
  BackendClient setup = env.client();
  const std::string email = uniqueEmail();
  const Session first = setup.signIn(email, "correct horse battery", "sign_up");
  const Session second = setup.signIn(email, "correct horse battery");
  const std::string ws = homeWorkspace(setup, first);

  constexpr int kRounds = 25;
  std::vector<std::string> ids;
  for (int i = 0; i < kRounds; ++i) ids.push_back(newRowId());
  // The barrier holds each thread until the other is ready, so both pushes of a step reach the
  // server together.
  std::barrier sync(2);
  // Each thread records two statuses per round in the same order, so index i of both vectors
  // belongs to the same step.
  std::vector<std::string> statuses[2];
  const auto device = [&](int which, const Session& s) {
    // Each thread makes its own client, because an HttpClient serves one thread.
    BackendClient client = env.client();
    for (int i = 0; i < kRounds; ++i) {
      // Both create the row, then both update it from the same base.
      sync.arrive_and_wait();
      statuses[which].push_back(push(client, s, {noteChange(ids[i], ws, std::nullopt, "create")})[0]["status"]);
      sync.arrive_and_wait();
      statuses[which].push_back(push(client, s, {noteChange(ids[i], ws, 1, "update " + std::to_string(which))})[0]["status"]);
    }
  };
  // std::cref makes std::thread pass a reference to the Session instead of a copy.
  std::thread t0(device, 0, std::cref(first));
  std::thread t1(device, 1, std::cref(second));
  t0.join();
  t1.join();
  for (std::size_t i = 0; i < statuses[0].size(); ++i) {
    SCOPED_TRACE(i);
    const std::multiset<std::string> pair = {statuses[0][i], statuses[1][i]};
    EXPECT_EQ(pair, (std::multiset<std::string>{"applied", "conflict"}));
  }
  // Every row ends at version 2: one winning create plus one winning update.
  for (const auto& [id, row] : pullAll(setup, first)) EXPECT_EQ(row["version"], 2) << id;
}

// Writes 5000 rows in ten pushes of 500, then pulls them page by page while more writes land
// between pages; the reader must finish with every id at its latest version.
TEST(ServerSync, CursorPagesThroughEverythingIncludingWritesBetweenPages) {
  auto client = serverEnv().client();
  const Session writer = newAccount(client);
  const std::string ws = homeWorkspace(client, writer);
  std::map<std::string, std::int64_t> expected;  // id -> version
  std::vector<std::string> ids;
  for (int batch = 0; batch < 10; ++batch) {
    std::vector<json> changes;
    for (int i = 0; i < 500; ++i) {
      ids.push_back(newRowId());
      changes.push_back(noteChange(ids.back(), ws, std::nullopt, "note " + std::to_string(ids.size())));
    }
    // Versions are recorded from the push results, keyed by the id each result reports.
    for (const auto& r : push(client, writer, changes)) expected[r["id"]] = r["version"];
  }
  ASSERT_EQ(expected.size(), 5000u);

  std::map<std::string, json> seen;
  json cursor = nullptr;
  int pages = 0;
  for (bool more = true; more; ++pages) {
    // A guard against a cursor that never ends; 40 is far above the number of pages this data
    // needs.
    ASSERT_LT(pages, 40);
    const json page = pull(client, writer, cursor);
    ASSERT_LE(page["rows"].size(), 500u);
    for (const auto& r : page["rows"]) seen[r["row"]["id"]] = r["row"];
    more = page["has_more"];
    if (more) {
      // Only the last page may be short; every page followed by more is full at the default limit
      // of 500.
      ASSERT_EQ(page["rows"].size(), 500u);
    }
    cursor = page["cursor"];
    // Meanwhile, another device adds a row and edits one the reader has already passed.
    if (more) {
      const std::string fresh = newRowId();
      // ids[pages * 7] is at most ids[273] for pages below 40, so it always lies in the first
      // page, which the reader has already passed.
      const std::string old = ids[static_cast<std::size_t>(pages) * 7];
      const json r = push(client, writer, {noteChange(fresh, ws, std::nullopt, "fresh"),
                                           noteChange(old, ws, expected[old], "edited")});
      expected[fresh] = r[0]["version"];
      expected[old] = r[1]["version"];
    }
  }
  // 5000 rows fill ten pages of 500, and the rows written between pages are still unread after the
  // tenth, so at least one more page must come.
  EXPECT_GE(pages, 11);
  ASSERT_EQ(seen.size(), expected.size());
  // Compares each id against the last version its push returned, so an edited row must show its
  // edit and not its first version.
  for (const auto& [id, version] : expected) EXPECT_EQ(seen[id]["version"], version) << id;
  // Nothing new: an empty page keeps the cursor.
  const json last = pull(client, writer, cursor);
  EXPECT_TRUE(last["rows"].empty());
  EXPECT_EQ(last["cursor"], cursor);
  EXPECT_FALSE(last["has_more"].get<bool>());
}

// A writer whose transaction started earlier but commits later must not be passed over by a
// reader that already saw a younger writer's row.
TEST(ServerSync, ARowCommittedLateIsStillPulled) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const std::string ws = homeWorkspace(client, s);
  const std::string slowId = newRowId(), fastId = newRowId();

  // A direct connection lets the test keep the transaction open; a push over HTTP would commit
  // before it returned.
  pqxx::connection conn(env.pg->conninfo());
  pqxx::work slow(conn);
  // The third argument true makes the setting local to this transaction, so api.sync_push inside
  // it runs as this user.
  slow.exec_params("select set_config('request.jwt.claim.sub', $1, true)", s.userId);
  slow.exec_params("select api.sync_push($1::jsonb)", json(std::vector<json>{noteChange(slowId, ws, std::nullopt, "slow")}).dump());

  EXPECT_EQ(push(client, s, {noteChange(fastId, ws, std::nullopt, "fast")})[0]["status"], "applied");
  const json during = pull(client, s, nullptr);
  // Only now does the slow row become visible to other sessions, after the fast row was already
  // pulled.
  slow.commit();
  const json after = pull(client, s, during["cursor"]);

  std::set<std::string> seen;
  for (const auto& page : {during, after})
    for (const auto& r : page["rows"]) seen.insert(r["row"]["id"]);
  EXPECT_EQ(seen, (std::set<std::string>{slowId, fastId}));
}

// Sends many refused changes and one sound change in a single push, then checks the status and
// code given for each one.
TEST(ServerSync, RefusalsPerRow) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session owner = newAccount(client);
  const Session other = newAccount(client);
  const std::string ws = homeWorkspace(client, owner);
  const std::string otherWs = homeWorkspace(client, other);
  const std::string takenByTag = newRowId(), foreignRow = newRowId();
  // A row in the tags table takes this id, so a notes change reusing the id must be refused as
  // id_taken.
  json tag = noteChange(takenByTag, ws, std::nullopt, "");
  tag["table"] = "tags";
  ASSERT_EQ(push(client, owner, {tag})[0]["status"], "applied");
  ASSERT_EQ(push(client, other, {noteChange(foreignRow, otherWs, std::nullopt, "theirs")})[0]["status"], "applied");

  const std::string id = newRowId();
  // Each case starts from a valid create of the same id and changes one thing, so that one thing
  // is what the server refuses.
  auto with = [&](const std::function<void(json&)>& edit) {
    json c = noteChange(id, ws, std::nullopt, "t");
    edit(c);
    return c;
  };
  const std::vector<std::pair<json, std::string>> cases = {
      {with([](json& c) { c["table"] = "users"; }), "bad_change"},
      {with([](json& c) { c.erase("table"); }), "bad_change"},
      {with([](json& c) { c["row"] = "text"; }), "bad_change"},
      {json(42), "bad_change"},
      {with([](json& c) { c["id"] = "not-a-uuid"; }), "invalid"},
      {with([](json& c) { c["row"]["id"] = newRowId(); }), "invalid"},
      {with([](json& c) { c["row"]["workspace_id"] = "x'; drop table app.rows; --"; }), "invalid"},
      {with([](json& c) { c["base_version"] = "1"; }), "invalid"},
      {with([](json& c) { c["base_version"] = -1; }), "invalid"},
      {with([](json& c) { c["row"]["deleted"] = "yes"; }), "invalid"},
      {with([](json& c) { c["row"]["clocks"] = json::array(); }), "invalid"},
      {with([](json& c) { c["row"]["title"] = std::string(6 << 20, 'x'); }), "invalid"},
      {with([&](json& c) { c["row"]["workspace_id"] = otherWs; }), "forbidden"},
      {with([&](json& c) { c["row"]["workspace_id"] = newRowId(); }), "forbidden"},
      {noteChange(takenByTag, ws, 1, "same id, other table"), "id_taken"},
      {noteChange(foreignRow, ws, 1, "someone else's row"), "id_taken"},
  };
  std::vector<json> changes;
  for (const auto& c : cases) changes.push_back(c.first);
  // The sound change uses the same id as the refused cases and comes last: it applies only if no
  // earlier refusal created the row or aborted the batch.
  changes.push_back(noteChange(id, ws, std::nullopt, "the sound one"));
  const json results = push(client, owner, changes);
  ASSERT_EQ(results.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first.dump().substr(0, 200));
    EXPECT_EQ(results[i]["status"], cases[i].second);
    // Each refusal must report the same word as both status and code, and give a text message.
    EXPECT_EQ(results[i]["code"], cases[i].second);
    EXPECT_TRUE(results[i]["message"].is_string());
  }
  EXPECT_EQ(results.back()["status"], "applied");
  EXPECT_EQ(pullAll(client, other)[foreignRow]["title"], "theirs");

  // A viewer may read but not write.
  ASSERT_TRUE(env.db->query("insert into app.members (workspace_id, user_id, role) values ($1::uuid, $2::uuid, 'viewer')",
                            {ws, other.userId}).ok());
  // The other account is now a viewer of the owner's workspace, so it may not create rows there.
  EXPECT_EQ(push(client, other, {noteChange(newRowId(), ws, std::nullopt, "viewer")})[0]["status"], "forbidden");
  // As a viewer it can now read the owner's row that the sound change created.
  EXPECT_TRUE(pullAll(client, other).count(id));

  // The list itself must be a list.
  for (const char* body : {R"({"p_changes": {"a": 1}})", R"({"p_changes": "x"})", R"({"p_changes": null})"}) {
    // The body is sent as raw text, so p_changes can be something other than an array; the whole
    // request must then fail with 400.
    const auto reply = client.rpc(owner.accessToken, "sync_push", std::string(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_TRUE(bodyOf(reply)["message"].is_string());
  }
}

TEST(ServerSync, MovingARowBetweenWorkspacesNeedsWriteAccessToBoth) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  const std::string home = homeWorkspace(client, s);
  // A second workspace of the same user, so the move needs no access beyond the user's own.
  const auto created = client.rpc(s.accessToken, "create_workspace", json{{"p_name", "Shared"}});
  ASSERT_EQ(created.status, 200);
  const std::string space = bodyOf(created)["id"];
  const std::string id = newRowId();
  ASSERT_EQ(push(client, s, {noteChange(id, home, std::nullopt, "moving")})[0]["status"], "applied");
  // Same id with base 1 and a new workspace_id: an edit that moves the row.
  const json moved = push(client, s, {noteChange(id, space, 1, "moving")})[0];
  EXPECT_EQ(moved["status"], "applied");
  EXPECT_EQ(pullAll(client, s)[id]["workspace_id"], space);
}

TEST(ServerSync, PullRejectsBadArguments) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  // Each body has a cursor the server must not accept or a limit that is zero, too large, a string
  // or a fraction; each must get a 400 with a code.
  const std::vector<std::string> bodies = {
      R"({"p_cursor": "1.2; drop table app.rows", "p_limit": 10})",
      R"({"p_cursor": "abc", "p_limit": 10})",
      R"({"p_cursor": null, "p_limit": 0})",
      R"({"p_cursor": null, "p_limit": 100000})",
      R"({"p_cursor": null, "p_limit": "many"})",
      R"({"p_cursor": null, "p_limit": 1.5})",
  };
  for (const auto& body : bodies) {
    const auto reply = client.rpc(s.accessToken, "sync_pull", body);
    EXPECT_EQ(reply.status, 400) << body << " -> " << reply.body;
    EXPECT_TRUE(bodyOf(reply)["code"].is_string());
  }
  // Defaults: no arguments pulls from the start.
  EXPECT_EQ(client.rpc(s.accessToken, "sync_pull", json::object()).status, 200);
}

}  // namespace
}  // namespace vd::test
