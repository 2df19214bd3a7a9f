// The signed-in workspace session as the program assembles it, against a real verdalis-server
// and PostgreSQL: two profiles of one account, each a whole core configured through its
// backend.json, signing in through the identity page and syncing through their sessions.
#include "core/shell/core.h"
#include "core/store/store.h"
#include "tests/core/auth/server/auth_server_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace vd {
namespace {

// One window of the program: its core on a profile that names the test server.
class Window {
 public:
  explicit Window(const std::filesystem::path& profile) : profile_(profile) {
    const auto backend = test::testBackend();
    std::ofstream(profile / "backend.json")
        << json{{"url", backend.url}, {"anonKey", backend.anonKey}, {"serviceOrigin", backend.serviceOrigin}}.dump();
    dispatcher_.subscribe([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(name, payload);
    });
    auto opened = Core::open({.profileDir = profile}, dispatcher_);
    if (!opened.ok()) throw std::runtime_error(opened.error().message);
    core_ = std::move(*opened);
  }

  Result<json> call(const std::string& op, json args = json::array()) { return dispatcher_.callSync(op, args); }
  json ok(const std::string& op, json args = json::array()) {
    auto r = call(op, std::move(args));
    EXPECT_TRUE(r.ok()) << op << ": " << r.error().code << " " << r.error().message;
    return r.ok() ? *r : json();
  }

  // The browser part of a sign-in, then the signed-in start the page asks for.
  json signInAndEnter(const std::string& email, const std::string& action) {
    const std::string url = ok("auth.beginSignIn", {test::kAppCallback});
    ok("auth.completeSignIn", {test::browserSignIn(url, email, action)});
    return ok("auth.enterSignedIn", {""});
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& note : ok("repo.listNotes")) out.push_back(note["title"]);
    return out;
  }

  // The last payload of the event that satisfies `wanted`, waiting up to 10 s for it.
  json waitForEvent(const std::string& name, const std::function<bool(const json&)>& wanted) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mu_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
          if (it->first == name && wanted(it->second)) return it->second;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no " << name << " event as wanted";
    return json();
  }
  void forgetEvents() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::filesystem::path profile_;
  bridge::Dispatcher dispatcher_;
  std::unique_ptr<Core> core_;
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
};

bool hasTitle(const std::vector<std::string>& titles, const std::string& title) {
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

TEST(SignedInSession, NotesTravelBetweenTwoProfilesOfOneAccountAndSignOutClosesTheSession) {
  test::TempDir laptopDir, desktopDir;
  const std::string email = test::uniqueEmail();
  Window laptop(laptopDir.path());
  Window desktop(desktopDir.path());

  // Signed out, there is no workspace and no sync yet.
  EXPECT_EQ(laptop.call("repo.listNotes").error().code, "no_session");
  EXPECT_EQ(laptop.ok("sync.state"), json(nullptr));

  const json first = laptop.signInAndEnter(email, "sign_up");
  const std::string workspace = first["workspace"]["id"];
  EXPECT_EQ(first["workspace"]["name"], "My Notes");
  EXPECT_TRUE(laptop.titles().empty());
  EXPECT_TRUE(laptop.ok("sync.state").is_object());

  // A note written on the laptop goes up with its next run.
  const json note = laptop.ok("repo.createNote", {{{"title", "Written on the laptop"}}});
  EXPECT_EQ(note["workspace_id"], workspace);
  EXPECT_GE(laptop.ok("sync.syncOnce")["pushed"].get<int>(), 1);

  // The desktop signs in to the same account and workspace; its first run brings the note
  // into its note engine's view, and the page hears of both.
  const json second = desktop.signInAndEnter(email, "sign_in");
  EXPECT_EQ(second["workspace"]["id"], workspace);
  desktop.ok("sync.syncOnce");
  EXPECT_TRUE(hasTitle(desktop.titles(), "Written on the laptop"));
  desktop.waitForEvent("repo:changed", [](const json& p) { return p["tables"].dump().find("notes") != std::string::npos; });
  desktop.waitForEvent("sync:state", [](const json& s) { return s["status"] == "idle" && s["lastSyncAt"].is_number(); });

  // An edit there counts as pending and goes up by itself, 2.5 s after the write.
  desktop.forgetEvents();
  desktop.ok("repo.updateNote", {note["id"], {{"title", "Edited on the desktop"}}});
  EXPECT_EQ(desktop.ok("sync.state")["pending"], 1);
  desktop.waitForEvent("sync:state", [](const json& s) { return s["status"] == "idle" && s["pending"] == 0; });
  laptop.ok("sync.syncOnce");
  EXPECT_TRUE(hasTitle(laptop.titles(), "Edited on the desktop"));

  // Sign-out closes the session before it empties the account's database.
  ASSERT_TRUE(desktop.call("auth.signOut", {false}).ok());
  EXPECT_EQ(desktop.call("repo.listNotes").error().code, "no_session");
  EXPECT_EQ(desktop.ok("sync.state"), json(nullptr));
  const std::string userId = second["user"]["id"];
  auto db = store::openDatabase(desktopDir.path(), store::databaseName(userId));
  ASSERT_TRUE(db.ok());
  EXPECT_TRUE((*db)->all("notes")->empty());
}

TEST(SignedInSession, TheNextStartOpensTheSameWorkspaceFromTheDeviceAtOnce) {
  test::TempDir dir;
  const std::string email = test::uniqueEmail();
  std::string workspace;
  {
    Window window(dir.path());
    workspace = window.signInAndEnter(email, "sign_up")["workspace"]["id"];
    window.ok("repo.createNote", {{{"title", "Kept on this computer"}}});
  }
  Window window(dir.path());
  ASSERT_TRUE(window.ok("auth.restoreSession", {true})["user"].is_object());
  EXPECT_EQ(window.ok("auth.enterSignedIn", {""})["workspace"]["id"], workspace);
  EXPECT_TRUE(hasTitle(window.titles(), "Kept on this computer"));
  // The note the last run left unsynced goes up now.
  window.ok("sync.syncOnce");
  EXPECT_EQ(window.ok("sync.state")["pending"], 0);

  // The page loaded again starts again: the open session stays, synced state and all.
  EXPECT_EQ(window.ok("auth.enterSignedIn", {""})["workspace"]["id"], workspace);
  EXPECT_TRUE(window.ok("sync.state")["lastSyncAt"].is_number());
}

TEST(SignedInSession, SwitchingWorkspaceSendsTheOldOnesChangesFirst) {
  test::TempDir dir;
  const std::string email = test::uniqueEmail();
  Window window(dir.path());
  const std::string home = window.signInAndEnter(email, "sign_up")["workspace"]["id"];
  auto setup = test::serverEnv().client();
  const auto session = setup.signIn(email, "correct horse battery");
  ASSERT_EQ(setup.rpc(session.accessToken, "create_workspace", json{{"p_name", "Side project"}}).status, 200);
  std::string side;
  const json started = window.ok("auth.enterSignedIn", {""});
  for (const auto& workspace : started["workspaces"]) {
    if (workspace["id"] != home) side = workspace["id"];
  }
  ASSERT_FALSE(side.empty());

  // Written just before the switch: the old session's last run takes it up.
  window.ok("repo.createNote", {{{"title", "Written at home"}}});
  EXPECT_EQ(window.ok("auth.enterSignedIn", {side})["workspace"]["id"], side);
  EXPECT_TRUE(window.titles().empty());
  EXPECT_EQ(window.ok("sync.state")["pending"], 0);

  EXPECT_EQ(window.ok("auth.enterSignedIn", {home})["workspace"]["id"], home);
  EXPECT_TRUE(hasTitle(window.titles(), "Written at home"));
}

}  // namespace
}  // namespace vd
