/*
 * Tests AuthService through the dispatcher, the way the program calls it. Each ProgramRun is one
 * start on a profile directory, with backend settings supplied through a fake environment. Runs
 * follow one another on the same directory to cover first sign-in, restoring, offline start,
 * sign-out and the workspace cache. The tests cover an unconfigured backend, refused redirect
 * targets, the guarded sign-out of unsynced data, and offline workspace listing.
 */
#include "core/auth/auth_service.h"

#include "core/store/row.h"
#include "core/store/store.h"
#include "tests/core/auth/server/auth_server_kit.h"

#include <gtest/gtest.h>

namespace vd::auth {
namespace {

using test::serverEnv;

// Stands in for the process environment: it answers only the two backend variables, and answers
// neither when the settings have no URL.
backend::EnvLookup envFor(const backend::BackendSettings& settings) {
  return [settings](const char* name) -> std::optional<std::string> {
    // No backend at all: the variable is not set, as on a machine without one.
    if (settings.url.empty()) return std::nullopt;
    if (std::string_view(name) == "VERDALIS_BACKEND_URL") return settings.url;
    if (std::string_view(name) == "VERDALIS_ANON_KEY") return settings.anonKey;
    return std::nullopt;
  };
}

// One run of the program on a profile: its engine, dispatcher and sign-in service.
struct ProgramRun {
  ProgramRun(const std::filesystem::path& profile, const backend::BackendSettings& settings, const Clock& clock) {
    // The subscription is made before the service opens, so events sent while opening are recorded
    // too.
    dispatcher.subscribe([this](const std::string& name, const json& payload) {
      // The test takes mu before reading events, so every access goes through mu.
      std::lock_guard lock(mu);
      events.emplace_back(name, payload);
    });
    // A failure to open throws, so a broken setup stops the test.
    auto opened = AuthService::open(profile, engine, dispatcher, clock, envFor(settings));
    if (!opened.ok()) throw std::runtime_error(opened.error().message);
    service = std::move(*opened);
    service->registerOperations();
  }
  // Resetting in the body destroys the service while mu and events still exist. Members are
  // destroyed in reverse order, so otherwise those two would go before service.
  ~ProgramRun() { service.reset(); }
  Result<json> call(const std::string& op, json args = json::array()) { return dispatcher.callSync(op, args); }

  std::string signUp(const std::string& email) {
    const auto url = call("auth.beginSignIn", {test::kAppCallback});
    if (!url.ok()) throw std::runtime_error(url.error().message);
    const auto user = call("auth.completeSignIn", {test::browserSignIn(url->get<std::string>(), email)});
    if (!user.ok()) throw std::runtime_error(user.error().message);
    // completeSignIn answers with the user object. Its id is returned.
    return (*user)["id"];
  }

  Engine engine;
  bridge::Dispatcher dispatcher;
  std::unique_ptr<AuthService> service;
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
};

TEST(AuthServiceWithServer, WithoutABackendOnlyTheLocalModeIsOffered) {
  test::TempDir profile;
  // Empty settings make envFor answer nothing, so the service counts as not configured.
  ProgramRun run(profile.path(), {}, SystemClock::instance());
  EXPECT_EQ(*run.call("auth.config"), (json{{"configured", false}, {"serviceOrigin", ""}, {"problem", ""}}));
  EXPECT_EQ(*run.call("auth.restoreSession", {true}), (json{{"user", nullptr}, {"offline", false}}));
  EXPECT_EQ(run.call("auth.beginSignIn", {test::kAppCallback}).error().code, "not_configured");
  EXPECT_EQ(*run.call("auth.startOffline", {""}), json(nullptr));
}

TEST(AuthServiceWithServer, RefusesToSendTheCodeAnywhereButBackHere) {
  test::TempDir profile;
  ProgramRun run(profile.path(), test::testBackend(), SystemClock::instance());
  // Only the program's own loopback callback is allowed. A foreign host, a loopback look-alike
  // host, a script URL and an empty string are all refused.
  for (const char* redirect : {"https://evil.example/callback", "http://127.0.0.1.evil.example/", "javascript:x", ""}) {
    EXPECT_FALSE(run.call("auth.beginSignIn", {redirect}).ok()) << redirect;
  }
}

TEST(AuthServiceWithServer, FirstStartSecondStartOfflineStartAndSignOut) {
  test::TempDir profile;
  const std::string email = test::uniqueEmail();
  std::string userId;
  std::string homeId;
  std::int64_t expiresAt = 0;
  {
    // A brand-new account gets one workspace, "My Notes", and it is remembered.
    ProgramRun run(profile.path(), test::testBackend(), SystemClock::instance());
    userId = run.signUp(email);
    // The first enter creates the default workspace for a new account.
    auto started = run.call("auth.enterSignedIn", {""});
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ((*started)["user"], (json{{"id", userId}, {"email", email}}));
    EXPECT_EQ((*started)["offline"], false);
    ASSERT_EQ((*started)["workspaces"].size(), 1u);
    EXPECT_EQ((*started)["workspace"]["name"], "My Notes");
    homeId = (*started)["workspace"]["id"];

    // Entering again lists the same workspace: no second "My Notes".
    started = run.call("auth.enterSignedIn", {""});
    ASSERT_TRUE(started.ok());
    EXPECT_EQ((*started)["workspaces"].size(), 1u);
    EXPECT_EQ((*started)["workspace"]["id"], homeId);
    auto text = platform::fileSecretStore(profile / "secrets")->load(kSavedSessionName);
    // The stored expiry places the offline run below an hour after the token has expired.
    expiresAt = json::parse(**text)["expires_at"];
  }
  {
    // The next start restores the saved session.
    ProgramRun run(profile.path(), test::testBackend(), SystemClock::instance());
    EXPECT_EQ(*run.call("auth.restoreSession", {true}), (json{{"user", {{"id", userId}, {"email", email}}}, {"offline", false}}));
  }
  {
    // Later, with the token expired and the backend out of reach: no session, but offline, and
    // the last user starts in the cached workspace without a single backend call.
    ManualClock later((expiresAt + 3600) * 1000);
    // A dead backend with an expired token leaves no session. Offline start still works from the
    // cached user and workspace.
    ProgramRun run(profile.path(), test::deadBackend(), later);
    EXPECT_EQ(*run.call("auth.restoreSession", {true}), (json{{"user", nullptr}, {"offline", true}}));
    auto offline = run.call("auth.startOffline", {""});
    ASSERT_TRUE(offline.ok());
    ASSERT_TRUE(offline->is_object()) << offline->dump();
    EXPECT_EQ((*offline)["workspace"]["id"], homeId);
    EXPECT_EQ((*offline)["user"]["id"], userId);
    EXPECT_EQ((*offline)["offline"], true);
  }
  {
    // Sign-out with an unsynced change asks first; confirmed, it clears the account's data.
    ProgramRun run(profile.path(), test::testBackend(), SystemClock::instance());
    ASSERT_TRUE(run.call("auth.restoreSession", {true})->at("user").is_object());
    {
      // A note written straight into the user's database with _dirty = 1 counts as one unsynced
      // change.
      auto db = store::openDatabase(profile.path(), store::databaseName(userId));
      ASSERT_TRUE(db.ok());
      json note = {{"id", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"}, {"workspace_id", homeId}, {"title", "unsynced"},
                   {"deleted", false}, {"_dirty", 1}};
      ASSERT_TRUE((*db)->put("notes", note).ok());
    }
    // Without confirmation, signOut refuses with code unsynced and the count, and the session
    // stays.
    auto refused = run.call("auth.signOut", {false});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "unsynced");
    EXPECT_EQ(refused.error().extra["count"], 1);
    EXPECT_TRUE(run.service->tokenProvider().accessToken());  // still signed in

    // Confirmed, it deletes the account's local rows, drops the token, and ends with a SIGNED_OUT
    // event for the user's own sign-out.
    ASSERT_TRUE(run.call("auth.signOut", {true}).ok());
    auto db = store::openDatabase(profile.path(), store::databaseName(userId));
    EXPECT_EQ(*(*db)->countDirty(), 0u);
    EXPECT_TRUE((*db)->all("notes")->empty());
    EXPECT_FALSE(run.service->tokenProvider().accessToken());
    EXPECT_EQ(*run.call("auth.startOffline", {""}), json(nullptr));
    std::lock_guard lock(run.mu);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().second, (json{{"event", "SIGNED_OUT"}, {"user", nullptr}, {"own", true}}));
  }
  {
    // After sign-out, nothing is stored for a later run to restore.
    ProgramRun run(profile.path(), test::testBackend(), SystemClock::instance());
    EXPECT_EQ(*run.call("auth.restoreSession", {true}), (json{{"user", nullptr}, {"offline", false}}));
  }
}

TEST(AuthServiceWithServer, ListingOfflineUsesTheCachedListOrFails) {
  test::TempDir profile;
  std::string userId;
  {
    ProgramRun run(profile.path(), test::testBackend(), SystemClock::instance());
    userId = run.signUp(test::uniqueEmail());
    // Entering while online caches the workspace list in the profile.
    ASSERT_TRUE(run.call("auth.enterSignedIn", {""}).ok());
  }
  {
    // Signed in (a fresh token) but the backend is gone: the cached list, offline.
    ProgramRun run(profile.path(), test::deadBackend(), SystemClock::instance());
    ASSERT_TRUE(run.call("auth.restoreSession", {true})->at("user").is_object());
    auto started = run.call("auth.enterSignedIn", {""});
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ((*started)["offline"], true);
  }
  {
    // Without a cached list there is nothing to start in.
    test::TempDir other;
    // Only the secrets are copied, so the new profile has a session but no cached list. Entering
    // offline then fails with code network.
    std::filesystem::copy(profile / "secrets", other / "secrets");
    ProgramRun run(other.path(), test::deadBackend(), SystemClock::instance());
    ASSERT_TRUE(run.call("auth.restoreSession", {true})->at("user").is_object());
    auto failed = run.call("auth.enterSignedIn", {""});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "network");
  }
}

}  // namespace
}  // namespace vd::auth
