/*
 * End-to-end tests of AuthClient against the reference server. They cover the PKCE sign-in and the
 * stored session file, the rules restoreSession follows on expiry, a dead backend and spent
 * refresh tokens, one shared refresh among concurrent callers and between two clients of one
 * profile, a session ended on the server, and sign-out. Profile gives each test a temp directory
 * with a file secret store. Every client built from one Profile shares that store and directory,
 * so clients see each other's saved session. ManualClock puts the client at chosen times relative
 * to token expiry.
 */
#include "core/auth/auth_client.h"

#include "core/auth/pkce.h"
#include "tests/core/auth/server/auth_server_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

namespace vd::auth {
namespace {

using test::browserSignIn;
using test::serverEnv;

struct Profile {
  test::TempDir dir;
  // Member order matters: dir is built first, so the secret store can live inside it.
  std::shared_ptr<platform::SecretStore> secrets = platform::fileSecretStore(dir / "secrets");

  std::unique_ptr<AuthClient> client(const backend::BackendSettings& settings, const Clock& clock) {
    return std::make_unique<AuthClient>(AuthApi(settings, clock), secrets, clock, dir.path());
  }
  // Returns the stored session, or nothing when loading fails, nothing is stored, or the text is
  // not a session.
  std::optional<AuthSession> saved() {
    auto text = secrets->load(kSavedSessionName);
    if (!text.ok() || !*text) return std::nullopt;
    auto session = sessionFromJson(json::parse(**text));
    return session.ok() ? std::optional<AuthSession>(*session) : std::nullopt;
  }
};

// A full browser sign-up with a new address. It throws on failure, so a setup failure aborts the
// test rather than going on with no session.
AuthSession signUp(AuthClient& client) {
  const std::string code = browserSignIn(client.beginSignIn(test::kAppCallback), test::uniqueEmail());
  auto session = client.completeSignIn(code);
  if (!session.ok()) throw std::runtime_error(session.error().message);
  return *session;
}

TEST(AuthClientWithServer, SignsInWithPkceAndKeepsTheSessionAsAnOwnerOnlySecret) {
  Profile profile;
  auto client = profile.client(test::testBackend(), SystemClock::instance());
  const std::string email = test::uniqueEmail();
  const std::string url = client->beginSignIn(test::kAppCallback);
  // rfind at position 0 is a prefix test. The authorize URL must carry the encoded callback as
  // redirect_to, followed by code_challenge.
  EXPECT_EQ(url.rfind(serverEnv().server->url() + "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1"
                                                   "%3A52847%2Fcallback&code_challenge=",
                      0),
            0u)
      << url;
  const std::string code = browserSignIn(url, email);
  const auto session = client->completeSignIn(code);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->user.email, email);
  EXPECT_EQ(client->currentUser()->id, session->user.id);

  const auto saved = profile.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refreshToken, session->refreshToken);
  struct stat st {};
  ASSERT_EQ(::stat((profile.dir / "secrets" / "verdalis-desktop-auth.secret").c_str(), &st), 0);
  // Only the owner may read or write the stored secret (mode 0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A verifier serves one exchange; a code meant for another verifier is refused by the backend.
  auto again = client->completeSignIn(code);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "no_sign_in");
  // A new begin gives the client a new verifier. The code below was issued for an unrelated
  // challenge, so the backend refuses the exchange.
  client->beginSignIn(test::kAppCallback);
  auto other = test::serverEnv().client();
  const auto foreign = other.submitSignIn(test::kAppCallback, codeChallenge(newCodeVerifier()), email,
                                          "correct horse battery", "sign_in");
  auto refused = client->completeSignIn(test::queryParam(foreign.header("location"), "code"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_grant");
  EXPECT_EQ(profile.saved()->refreshToken, session->refreshToken);  // the good session stays
}

TEST(AuthClientWithServer, RestoreUsesRefreshesOrFallsBackByTheRules) {
  // Times are relative to the saved session's expiry; access tokens live an hour.
  struct Case {
    const char* what;
    std::int64_t msBeforeExpiry;
    bool backendUp;
    bool networkReported;
    bool refreshSpent;  // the saved refresh token was used elsewhere
    // wantRefreshed means the restored refresh token differs from the saved one. savedKept means
    // the session is still stored afterwards.
    bool wantSession, wantRefreshed, wantOffline, savedKept;
  };
  // msBeforeExpiry of 3'000'000 leaves 50 minutes, so the token is used unchanged. 30'000 leaves
  // 30 s, so a refresh is tried. -5'000 is 5 s past expiry. Only an expired session whose refresh
  // is refused while the network is reported up is forgotten. Every other failure keeps the stored
  // session.
  const std::vector<Case> cases = {
      {"fresh: used as is", 3'000'000, true, true, false, true, false, false, true},
      {"30 s left: refreshed", 30'000, true, true, false, true, true, false, true},
      {"30 s left, backend gone: used, offline", 30'000, false, true, false, true, false, true, true},
      {"30 s left, refused while the page reports no network", 30'000, true, false, true, true, false, true, true},
      {"expired, backend gone: none, offline, kept", -5'000, false, true, false, false, false, true, true},
      {"30 s left, refresh refused: used", 30'000, true, true, true, true, false, false, true},
      {"expired, refresh refused: none, forgotten", -5'000, true, true, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Profile profile;
    const AuthSession saved = signUp(*profile.client(test::testBackend(), SystemClock::instance()));
    if (c.refreshSpent) {
      // Spent twice: a token repeated right after its own rotation would still be honoured.
      auto http = serverEnv().client();
      // Two rotations in a row leave the saved token two generations old, so the server refuses
      // it.
      const auto once = http.refresh(saved.refreshToken);
      ASSERT_EQ(once.status, 200);
      ASSERT_EQ(http.refresh(json::parse(once.body)["refresh_token"].get<std::string>()).status, 200);
    }
    // expiresAt is in seconds and the clock in milliseconds, hence the × 1000.
    ManualClock clock(saved.expiresAt * 1000 - c.msBeforeExpiry);

    auto client = profile.client(c.backendUp ? test::testBackend() : test::deadBackend(), clock);
    const auto restored = client->restoreSession(c.networkReported);
    EXPECT_EQ(restored.session.has_value(), c.wantSession);
    EXPECT_EQ(restored.offline, c.wantOffline);
    if (restored.session) {
      EXPECT_EQ(restored.session->refreshToken != saved.refreshToken, c.wantRefreshed);
      EXPECT_EQ(restored.session->user.id, saved.user.id);
    }
    EXPECT_EQ(profile.saved().has_value(), c.savedKept);
    // The file and the client's own view of the saved session must agree.
    EXPECT_EQ(client->hasSavedSession(), c.savedKept);
  }
}

TEST(AuthClientWithServer, ConcurrentCallersShareOneRefreshAndTheSessionSurvives) {
  Profile profile;
  const AuthSession first = signUp(*profile.client(test::testBackend(), SystemClock::instance()));
  // Starts 30 s before expiry, so the restore below refreshes.
  ManualClock clock((first.expiresAt - 30) * 1000);
  auto client = profile.client(test::testBackend(), clock);
  ASSERT_TRUE(client->restoreSession(true).session);  // refreshed once here
  // 10 s before the new session expires, so every call below wants a refresh.
  clock.set((profile.saved()->expiresAt - 10) * 1000);

  // The backend spends a refresh token on use and ends the session when it sees it again, so
  // two refreshes from one token would sign the user out.
  std::vector<std::optional<std::string>> tokens(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Even-indexed threads force a refresh and odd ones ask for a token. All four must return the
    // same token, which proves one refresh served them all.
    threads.emplace_back([&, i] { tokens[i] = i % 2 ? client->accessToken() : client->refreshNow(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& token : tokens) {
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, *tokens[0]);
  }
  auto http = serverEnv().client();
  EXPECT_EQ(http.user(*tokens[0]).status, 200);

  // The backend client gets its tokens here and retries a refused one after a refresh.
  backend::BackendClient backend(test::testBackend(), client->tokenProvider());
  auto workspaces = backend.rpc("my_workspaces", json::object());
  ASSERT_TRUE(workspaces.ok()) << workspaces.error().message;
  EXPECT_TRUE(workspaces->is_array());
}

TEST(AuthClientWithServer, TwoWindowsOfOneProfileRefreshAtOnceAndStaySignedIn) {
  Profile profile;
  const AuthSession first = signUp(*profile.client(test::testBackend(), SystemClock::instance()));
  // Both windows hold the same session, ten seconds before it expires.
  ManualClock clock((first.expiresAt - 10) * 1000);
  // Two clients on one profile stand for two windows: they share the secret store and directory.
  auto main = profile.client(test::testBackend(), clock);
  auto note = profile.client(test::testBackend(), clock);
  ASSERT_TRUE(main->restoreSession(true).session);
  // Both restores happen at the same moment, 10 s before the first session's expiry.
  clock.set((first.expiresAt - 10) * 1000);
  ASSERT_TRUE(note->restoreSession(true).session);

  // Both windows then refresh at once, 10 s before the newest saved session expires. Both tokens
  // must work, and the saved refresh token must still be usable afterwards.
  clock.set((profile.saved()->expiresAt - 10) * 1000);
  std::optional<std::string> fromMain, fromNote;
  std::thread a([&] { fromMain = main->refreshNow(); });
  std::thread b([&] { fromNote = note->refreshNow(); });
  a.join();
  b.join();
  ASSERT_TRUE(fromMain && fromNote);
  auto http = serverEnv().client();
  EXPECT_EQ(http.user(*fromMain).status, 200);
  EXPECT_EQ(http.user(*fromNote).status, 200);
  const auto saved = profile.saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(http.refresh(saved->refreshToken).status, 200) << "the saved session is still good";
}

TEST(AuthClientWithServer, SessionEndedElsewhereIsForgottenAndReported) {
  Profile profile;
  // The clock starts at real time so the new tokens are current for the server, and the test can
  // still move it.
  ManualClock clock(SystemClock::instance().nowMs());
  auto client = profile.client(test::testBackend(), clock);
  const AuthSession session = signUp(*client);
  int ended = 0;
  client->onSessionEnded([&] { ++ended; });
  // A global logout ends the session on the server without telling the client.
  ASSERT_EQ(serverEnv().client().logout(session.accessToken, "global").status, 204);
  // Past the moment in which a just-received token is shared instead of refreshed again.
  clock.advance(11'000);
  // The failed refresh must fire the ended callback exactly once, clear the user and delete the
  // stored session.
  EXPECT_FALSE(client->refreshNow());
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(client->currentUser());
  EXPECT_FALSE(profile.saved());
}

TEST(AuthClientWithServer, SignOutEndsTheSessionOnTheBackendAndHere) {
  Profile profile;
  auto client = profile.client(test::testBackend(), SystemClock::instance());
  const AuthSession session = signUp(*client);
  auto http = serverEnv().client();
  ASSERT_EQ(http.user(session.accessToken).status, 200);

  ASSERT_TRUE(client->signOut().ok());
  EXPECT_EQ(http.user(session.accessToken).status, 401);
  // The refresh token must be revoked along with the access token.
  EXPECT_NE(http.refresh(session.refreshToken).status, 200);
  EXPECT_FALSE(client->currentUser());
  EXPECT_FALSE(client->accessToken());
  EXPECT_FALSE(profile.saved());

  // Signing out without a backend still forgets the session here.
  Profile offline;
  auto online = offline.client(test::testBackend(), SystemClock::instance());
  signUp(*online);
  // A fresh session is restored as is, even with an unreachable backend, so signOut runs with no
  // server to call.
  auto cut = offline.client(test::deadBackend(), SystemClock::instance());
  ASSERT_TRUE(cut->restoreSession(true).session);
  ASSERT_TRUE(cut->signOut().ok());
  EXPECT_FALSE(offline.saved());
}

}  // namespace
}  // namespace vd::auth
