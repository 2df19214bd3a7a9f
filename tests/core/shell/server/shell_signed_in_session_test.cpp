// The signed-in workspace session as the program assembles it, against a real verdalis-server
// and PostgreSQL: two profiles of one account, each a whole core configured through its
// backend.json, signing in through the identity page and syncing through their sessions.
#include "core/shell/core.h"
#include "core/store/store.h"
#include "tests/core/shell/server/window_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace vd {
namespace {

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
