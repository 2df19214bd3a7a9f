// Workspaces, vault, flags and the procedure front: names, arguments, errors, hostile bodies.
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace vd::test {
namespace {

// Parses leniently: a body that is not JSON yields a discarded value instead of throwing, so the
// checks below fail and the test does not abort.
json bodyOf(const HttpReply& reply) { return json::parse(reply.body, nullptr, false); }

TEST(ServerRpc, ANewAccountHasExactlyOneWorkspaceMyNotes) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  // An empty object is the whole argument set; the procedure takes no parameters.
  const auto reply = client.rpc(s.accessToken, "my_workspaces", json::object());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json list = bodyOf(reply);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "My Notes");
  EXPECT_EQ(list[0]["role"], "owner");
  EXPECT_EQ(list[0]["kind"], "workspace");
  EXPECT_EQ(list[0]["is_creator"], true);
  EXPECT_EQ(list[0]["member_count"], 1);
  EXPECT_TRUE(list[0]["notebook_id"].is_null());
}

TEST(ServerRpc, CreateAndRenameWorkspaces) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  const Session stranger = newAccount(client);
  // The surrounding spaces are there to show that names are trimmed before they are stored.
  const auto created = client.rpc(s.accessToken, "create_workspace", json{{"p_name", "  Work  "}});
  ASSERT_EQ(created.status, 200) << created.body;
  const json ws = bodyOf(created);
  EXPECT_EQ(ws["name"], "Work");
  EXPECT_EQ(ws["role"], "owner");

  const auto renamed = client.rpc(s.accessToken, "rename_workspace", json{{"p_workspace", ws["id"]}, {"p_name", "Office"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(bodyOf(renamed)["name"], "Office");
  EXPECT_EQ(bodyOf(client.rpc(s.accessToken, "my_workspaces", json::object())).size(), 2u);

  // Each case names the caller, procedure, arguments, expected status and the text the error
  // message must start with.
  struct Case {
    const Session& who;
    const char* name;
    json args;
    int status;
    std::string codeInMessage;
  };
  // The 121-character name is refused while shorter names pass, so the length cap sits just below
  // it.
  const std::vector<Case> cases = {
      {s, "create_workspace", {{"p_name", ""}}, 400, "bad_name"},
      {s, "create_workspace", {{"p_name", "   "}}, 400, "bad_name"},
      {s, "create_workspace", {{"p_name", std::string(121, 'x')}}, 400, "bad_name"},
      {s, "rename_workspace", {{"p_workspace", ws["id"]}, {"p_name", ""}}, 400, "bad_name"},
      {stranger, "rename_workspace", {{"p_workspace", ws["id"]}, {"p_name", "Mine now"}}, 403, "forbidden"},
      {s, "rename_workspace", {{"p_workspace", "not-a-uuid"}, {"p_name", "x"}}, 400, ""},
  };
  // When codeInMessage is empty, as for the malformed UUID, the search below only checks that the
  // body contains a "message" string at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump().substr(0, 80));
    const auto reply = client.rpc(c.who.accessToken, c.name, c.args);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find("\"message\":\"" + c.codeInMessage), std::string::npos) << reply.body;
  }
  // Index 1 is the workspace made above; after the refused renames, including the stranger's 403,
  // it still carries "Office".
  EXPECT_EQ(bodyOf(client.rpc(s.accessToken, "my_workspaces", json::object()))[1]["name"], "Office");
}

// Four threads each make six attempts, so 24 requests race against a per-account cap of twenty
// workspaces.
TEST(ServerRpc, TwentyWorkspacesAtMostEvenWhenCreatedConcurrently) {
  auto& env = serverEnv();
  auto setup = env.client();
  const Session s = newAccount(setup);
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread builds its own client; only the session token and the atomic counters are
    // shared.
    threads.emplace_back([&] {
      auto client = env.client();
      for (int i = 0; i < 6; ++i) {
        const auto reply = client.rpc(s.accessToken, "create_workspace", json{{"p_name", "W"}});
        // Any reply other than 200 counts as refused only if its message starts with
        // "too_many_workspaces"; other errors are counted by neither, so both totals below would
        // fail.
        if (reply.status == 200) ++created;
        else if (bodyOf(reply)["message"].get<std::string>().find("too_many_workspaces") == 0) ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 19 created plus 5 refused accounts for all 24 attempts, with the starting workspace making
  // twenty.
  EXPECT_EQ(created.load(), 19);  // "My Notes" is the twentieth
  EXPECT_EQ(refused.load(), 5);
}

TEST(ServerRpc, VaultSavesOnlyOnTheCurrentRevision) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  const Session other = newAccount(client);
  // Reads the caller's own record; the server picks the record from the token, never from an
  // argument.
  auto vault = [&](const Session& who) { return bodyOf(client.rpc(who.accessToken, "get_my_vault", json::object())); };
  // p_rev is the revision the caller believes is current; null means no record has been saved yet.
  auto save = [&](const Session& who, const json& data, const json& rev) {
    return client.rpc(who.accessToken, "save_my_vault", json{{"p_data", data}, {"p_rev", rev}});
  };
  // A record as devices write it: at least one way to unlock.
  auto record = [](json fields) {
    fields["unlockers"] = json::array({{{"id", "u1"}, {"kind", "passphrase"}}});
    return fields;
  };
  // A user who has never saved gets both fields as null rather than an error.
  EXPECT_EQ(vault(s), (json{{"data", nullptr}, {"rev", nullptr}}));

  // Saving on the null revision creates the record, and the reply is the new revision, 1; saving
  // on 1 then yields 2.
  const auto first = save(s, record({{"v", 1}, {"vid", "a"}}), nullptr);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(bodyOf(first), 1);
  EXPECT_EQ(bodyOf(save(s, record({{"v", 1}, {"vid", "b"}}), 1)), 2);

  // Once the revision is 2, null, the previous 1 and the future 7 are all stale and all get 409.
  for (const json& stale : {json(nullptr), json(1), json(7)}) {
    const auto reply = save(s, record({{"v", 1}, {"vid", "stale"}}), stale);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(bodyOf(reply)["code"], "40001");
  }
  // The stale attempts left the record and revision from the second save untouched.
  EXPECT_EQ(vault(s), (json{{"data", record({{"v", 1}, {"vid", "b"}})}, {"rev", 2}}));
  EXPECT_EQ(vault(other)["data"], nullptr);  // records are per user

  EXPECT_EQ(save(s, "not an object", 2).status, 400);
  // A record with a field of 1,100,000 bytes is over the size the server accepts.
  EXPECT_EQ(save(s, record({{"big", std::string(1100000, 'x')}}), 2).status, 400);
  // A record nobody could unlock any more is refused, whatever its revision.
  for (const json& locksOut : {json{{"v", 1}}, json{{"v", 1}, {"unlockers", json::array()}}, json{{"v", 1}, {"unlockers", "x"}}}) {
    const auto reply = save(s, locksOut, 2);
    EXPECT_EQ(reply.status, 400) << locksOut.dump();
    EXPECT_EQ(bodyOf(reply)["code"], "22023");
  }
  EXPECT_EQ(vault(s)["rev"], 2);

  // Two devices saving on the same revision at once: exactly one wins.
  std::barrier start(2);
  int statuses[2] = {0, 0};
  std::vector<std::thread> devices;
  for (int d = 0; d < 2; ++d) {
    devices.emplace_back([&, d] {
      auto own = env.client();
      start.arrive_and_wait();
      statuses[d] = static_cast<int>(own.rpc(s.accessToken, "save_my_vault",
                                             json{{"p_data", record({{"v", 1}, {"device", d}})}, {"p_rev", 2}}).status);
    });
  }
  for (auto& t : devices) t.join();
  // With the smaller status 200 and the larger 409, exactly one save won and the other lost.
  EXPECT_EQ(std::min(statuses[0], statuses[1]), 200);
  EXPECT_EQ(std::max(statuses[0], statuses[1]), 409);
  // Only the winning save advanced the revision, from 2 to 3.
  EXPECT_EQ(vault(s)["rev"], 3);
}

TEST(ServerRpc, EncryptedNotebooksAreKeptPerWorkspaceAndHeldByTheMemberWhoEncrypted) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session owner = newAccount(client);
  const Session editor = newAccount(client);
  const Session viewer = newAccount(client);
  const Session stranger = newAccount(client);
  const std::string ws = bodyOf(client.rpc(owner.accessToken, "my_workspaces", json::object()))[0]["id"];
  // Members are inserted straight into the table so the test does not depend on an invitation
  // flow.
  for (const auto& [who, role] : {std::pair{&editor, "editor"}, std::pair{&viewer, "viewer"}}) {
    ASSERT_TRUE(env.db->query("insert into app.members (workspace_id, user_id, role) values ($1::uuid, $2::uuid, $3)",
                              {ws, who->userId, role}).ok());
  }
  const std::string nb = newRowId();
  auto set = [&](const Session& who, bool on, const std::string& notebook) {
    return client.rpc(who.accessToken, "set_notebook_encrypted", json{{"p_workspace", ws}, {"p_notebook", notebook}, {"p_on", on}});
  };
  auto list = [&](const Session& who) { return client.rpc(who.accessToken, "list_encrypted_notebooks", json{{"p_workspace", ws}}); };

  // Each step is applied in order, and the list is then read as the owner to see who holds the
  // notebook.
  struct Step {
    const Session* who;
    bool on;
    int status;
    std::string holder;  // the owner_id listed afterwards ("" none)
  };
  const std::vector<Step> steps = {
      {&viewer, true, 403, ""},            // viewers cannot
      {&stranger, true, 403, ""},          // nor can outsiders
      {&editor, true, 200, editor.userId}, // an editor takes it
      {&editor, true, 200, editor.userId}, // a repeat changes nothing
      {&owner, true, 403, editor.userId},  // while held, nobody else takes it over
      {&owner, false, 403, editor.userId}, // or turns it off, not even the workspace owner
      {&editor, false, 200, ""},           // its holder turns it off
      {&editor, false, 200, ""},           // again: nothing to do
      {&owner, true, 200, owner.userId},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const auto reply = set(*step.who, step.on, nb);
    EXPECT_EQ(reply.status, step.status) << reply.body;
    if (step.status == 403) {
      EXPECT_EQ(bodyOf(reply)["code"], "42501");
    }
    // The owner lists after every step, so the expected holder reflects all steps so far, not just
    // this one.
    const json rows = bodyOf(list(owner));
    if (step.holder.empty()) {
      EXPECT_EQ(rows, json::array());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0]["notebook_id"], nb);
      EXPECT_EQ(rows[0]["owner_id"], step.holder);
      // The listed email must belong to whoever holds the notebook, which is only ever the owner
      // or the editor here.
      EXPECT_EQ(rows[0]["owner_email"], step.holder == owner.userId ? owner.email : editor.email);
      EXPECT_TRUE(rows[0]["created_at"].is_string());
    }
  }
  // Every member reads the list; nobody else does.
  EXPECT_EQ(bodyOf(list(viewer)).size(), 1u);
  EXPECT_EQ(list(stranger).status, 403);
  // Another workspace's list is its own.
  const json own = bodyOf(client.rpc(stranger.accessToken, "my_workspaces", json::object()))[0];
  // The stranger's own workspace has no encrypted notebooks, so notebook nb from the other
  // workspace does not show up in it.
  EXPECT_EQ(bodyOf(client.rpc(stranger.accessToken, "list_encrypted_notebooks", json{{"p_workspace", own["id"]}})), json::array());
  // A null notebook id is a bad argument, so the owner gets 400 rather than a permission error.
  EXPECT_EQ(client.rpc(owner.accessToken, "set_notebook_encrypted", json{{"p_workspace", ws}, {"p_notebook", nullptr}, {"p_on", true}}).status, 400);
}

TEST(ServerRpc, FlagsMergeAndRemove) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  EXPECT_EQ(bodyOf(client.rpc(s.accessToken, "my_flags", json::object())), json::object());
  // A patch merges its keys into the stored flags and returns the whole result.
  EXPECT_EQ(bodyOf(client.rpc(s.accessToken, "patch_flags", json{{"p_patch", {{"tour", true}, {"e2e", "later"}}}})),
            (json{{"tour", true}, {"e2e", "later"}}));
  // A null value deletes its key instead of storing null; here "e2e" goes and "tour" stays.
  EXPECT_EQ(bodyOf(client.rpc(s.accessToken, "patch_flags", json{{"p_patch", {{"e2e", nullptr}}}})), (json{{"tour", true}}));
  EXPECT_EQ(bodyOf(client.rpc(s.accessToken, "my_flags", json::object())), (json{{"tour", true}}));
  // The patch must be an object; an array is refused.
  EXPECT_EQ(client.rpc(s.accessToken, "patch_flags", json{{"p_patch", json::array()}}).status, 400);
}

TEST(ServerRpc, UnknownProceduresAndArgumentsAnswerPgrst202) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  // Unknown names, internal helpers, an extra argument, a missing argument, a wrongly named
  // argument and encoded attempts to escape the name all answer the same way.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"no_such_procedure", "{}"},
      {"check_name", R"({"p_name": "x"})"},  // internal helpers are not procedures
      {"caller", "{}"},
      {"my_workspaces", R"({"p_extra": 1})"},
      {"create_workspace", "{}"},
      {"sync_push", R"({"changes": []})"},
      {"my_workspaces%22%3B%20drop", "{}"},
      {"..%2F..%2Fetc", "{}"},
  };
  for (const auto& [name, body] : calls) {
    SCOPED_TRACE(name);
    // The body is sent as raw text, so these argument objects reach the server exactly as written.
    const auto reply = client.rpc(s.accessToken, name, body);
    EXPECT_EQ(reply.status, 404) << reply.body;
    EXPECT_EQ(bodyOf(reply)["code"], "PGRST202");
  }
}

TEST(ServerRpc, HostileBodiesGetCleanErrors) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  // The length is passed so the embedded NUL is kept; building from a plain pointer would cut the
  // string at it.
  const std::vector<std::string> bodies = {
      "{", "[]", "null", "\"text\"", "{\"p_name\": }", std::string("{\"p_name\": \"a\0b\"}", 18),
      "{\"p_name\": \"\\ud800\"}", std::string(100000, '['),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    const auto reply = client.rpc(s.accessToken, "create_workspace", body);
    // Every hostile body must give a client error in the 400s, never a server error.
    EXPECT_GE(reply.status, 400);
    EXPECT_LT(reply.status, 500);
    const json error = bodyOf(reply);
    ASSERT_TRUE(error.is_object()) << reply.body;
    EXPECT_TRUE(error["code"].is_string());
    EXPECT_TRUE(error["message"].is_string());
  }
  // Wrong types for typed arguments.
  for (const json& args : {json{{"p_workspace", 12}, {"p_name", "x"}}, json{{"p_workspace", {{"a", 1}}}, {"p_name", "x"}}}) {
    const auto reply = client.rpc(s.accessToken, "rename_workspace", args);
    EXPECT_EQ(reply.status, 400) << reply.body;
  }
  // A body over the limit is refused before it is read in full; the server stays up.
  const auto huge = client.rpc(s.accessToken, "sync_push", std::string(40u << 20, ' '));
  // The server may answer 413 or drop the connection, which gives status 0; the next call shows it
  // still serves.
  EXPECT_TRUE(huge.status == 413 || huge.status == 0) << huge.status;
  EXPECT_EQ(client.rpc(s.accessToken, "my_workspaces", json::object()).status, 200);

  // Anonymous callers reach no data.
  const auto anonymous = client.rpc("", "my_workspaces", json::object());
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(bodyOf(anonymous)["code"], "42501");
  // The public key sent as a bearer token does not count as a signed-in user.
  const auto withKeyAsToken = client.rpc(env.server->anonKey(), "get_my_vault", json::object());
  EXPECT_EQ(withKeyAsToken.status, 401);
}

TEST(ServerRpc, MalformedHttpIsAnsweredAndTheServerCarriesOn) {
  auto& env = serverEnv();
  HttpClient http;
  // Procedures are called with POST only, so GET gets 405 even with a valid key.
  EXPECT_EQ(http.request("GET", env.server->url() + "/rest/v1/rpc/my_workspaces", {"apikey: " + env.server->anonKey()}).status, 405);
  EXPECT_EQ(http.request("GET", env.server->url() + "/nowhere").status, 404);
  EXPECT_EQ(http.request("GET", env.server->url() + "/health").status, 200);
  std::string hugeHeader = "X-Big: " + std::string(64 * 1024, 'a');
  // A 64 KiB header must not be accepted; the request after it shows the server still answers.
  EXPECT_NE(http.request("GET", env.server->url() + "/health", {hugeHeader}).status, 200);
  EXPECT_EQ(http.request("GET", env.server->url() + "/health").status, 200);
}

}  // namespace
}  // namespace vd::test
