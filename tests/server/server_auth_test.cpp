// Sign-in with PKCE, token refresh and sign-out against a real server and database.
#include "server/crypto_util.h"
#include "server/jwt.h"
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace vd::test {
namespace {

// Unix time in seconds, compared with expires_at and used as the issue time when minting tokens.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Signs up or in through the browser part and returns the code from the redirect.
std::string codeFor(BackendClient& client, const std::string& email, const std::string& verifier,
                    const std::string& action = "sign_up") {
  // The challenge is derived from the verifier, so the code must later be exchanged with that same
  // verifier.
  const auto reply = client.submitSignIn(kAppCallback, challengeFor(verifier), email, "correct horse battery", action);
  EXPECT_EQ(reply.status, 303) << reply.body;
  // Takes the code parameter from the Location of the expected 303 redirect.
  return queryParam(reply.header("location"), "code");
}

// Passing false makes a bad body a discarded value instead of an exception, so a failing test
// reports a mismatch rather than aborting.
json bodyOf(const HttpReply& reply) { return json::parse(reply.body, nullptr, false); }

TEST(ServerAuth, PkceFlowSignsUpAndReturnsToTheAppWithCodeAndState) {
  auto client = serverEnv().client();
  // This challenge is thrown away, because the page fetch only checks the form and the framing
  // header; the sign-up below uses its own verifier.
  const auto page = client.openSignInPage(kAppCallback, challengeFor(newCodeVerifier()), "st-1");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<form method=\"post\""), std::string::npos);
  EXPECT_EQ(page.header("x-frame-options"), "DENY");

  const std::string verifier = newCodeVerifier();
  const std::string email = uniqueEmail();
  // Spaces around the address and upper-case letters, yet the session must still report the plain
  // unique address.
  std::string shouted = " " + email + " ";
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
  // Addresses are trimmed and compared without case.
  const auto form = client.submitSignIn(kAppCallback, challengeFor(verifier), shouted, "correct horse battery", "sign_up", "st-1");
  ASSERT_EQ(form.status, 303);
  const std::string location = form.header("location");
  // rfind at position 0 checks that Location starts with the callback followed by ?code=.
  EXPECT_EQ(location.rfind(kAppCallback + "?code=", 0), 0u) << location;
  EXPECT_EQ(queryParam(location, "state"), "st-1");

  // The code is exchanged with the verifier whose challenge was submitted with the form.
  const auto token = client.exchangeCode(queryParam(location, "code"), verifier);
  ASSERT_EQ(token.status, 200) << token.body;
  const json session = bodyOf(token);
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["user"]["email"], email);
  // expires_at counts seconds since the epoch and must lie in the future.
  EXPECT_GT(session["expires_at"].get<std::int64_t>(), nowSeconds());
  EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());

  const auto user = client.user(session["access_token"]);
  ASSERT_EQ(user.status, 200) << user.body;
  // The user endpoint must agree with the session on id and address.
  EXPECT_EQ(bodyOf(user)["id"], session["user"]["id"]);
  EXPECT_EQ(bodyOf(user)["email"], email);

  // Signing in again with the same password works; a wrong one does not.
  EXPECT_NO_THROW(client.signIn(email, "correct horse battery"));
  const auto wrong = client.submitSignIn(kAppCallback, challengeFor(verifier), email, "wrong password!", "sign_in");
  EXPECT_EQ(wrong.status, 401);
  // A refused sign-in must not redirect back to the app at all.
  EXPECT_TRUE(wrong.header("location").empty());
}

TEST(ServerAuth, CodeExchangeRefusals) {
  auto client = serverEnv().client();
  struct Case {
    const char* name;
    std::function<HttpReply(BackendClient&)> run;
  };
  // Each case ends with an exchange that must fail the same way: 400, invalid_grant and no access
  // token.
  const std::vector<Case> cases = {
      {"wrong verifier", [](BackendClient& c) {
         const std::string code = codeFor(c, uniqueEmail(), newCodeVerifier());
         return c.exchangeCode(code, newCodeVerifier());
       }},
      {"code used twice", [](BackendClient& c) {
         const std::string verifier = newCodeVerifier();
         const std::string code = codeFor(c, uniqueEmail(), verifier);
         EXPECT_EQ(c.exchangeCode(code, verifier).status, 200);
         // Second use of a code that already produced a session.
         return c.exchangeCode(code, verifier);
       }},
      {"code burnt by a wrong verifier", [](BackendClient& c) {
         const std::string verifier = newCodeVerifier();
         const std::string code = codeFor(c, uniqueEmail(), verifier);
         // A failed exchange uses up the code, so even the right verifier fails afterwards.
         EXPECT_EQ(c.exchangeCode(code, newCodeVerifier()).status, 400);
         return c.exchangeCode(code, verifier);
       }},
      {"expired code", [](BackendClient& c) {
         const std::string verifier = newCodeVerifier();
         const std::string code = codeFor(c, uniqueEmail(), verifier);
         // Backdates the stored row, matching it by the hex SHA-256 of the code through decode($1,
         // 'hex').
         EXPECT_TRUE(serverEnv().db->query("update auth.codes set expires_at = now() - interval '1 second' "
                                           "where code_hash = decode($1, 'hex')", {server::sha256Hex(code)}).ok());
         return c.exchangeCode(code, verifier);
       }},
      {"unknown code", [](BackendClient& c) { return c.exchangeCode("no-such-code", newCodeVerifier()); }},
      {"verifier too short", [](BackendClient& c) {
         // A verifier below the allowed length is refused as invalid_grant too.
         return c.exchangeCode(codeFor(c, uniqueEmail(), newCodeVerifier()), "short");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.run(client);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(bodyOf(reply)["error"], "invalid_grant");
    EXPECT_FALSE(bodyOf(reply).contains("access_token"));
  }
}

TEST(ServerAuth, OnlyLoopbackAndConfiguredRedirectTargetsAreServed) {
  auto client = serverEnv().client();
  const std::string challenge = challengeFor(newCodeVerifier());
  // Loopback hosts on any port and the configured web callback or paths below it are allowed.
  // Refused are lookalike paths, dot segments, http for the web host, other hosts, userinfo
  // tricks, loopback-prefixed host names, https to loopback, non-http schemes, and scheme-relative
  // or empty targets.
  const std::vector<std::pair<std::string, bool>> targets = {
      {"http://127.0.0.1:52847/callback", true},
      {"http://localhost:9999/cb", true},
      {"http://[::1]:52847/callback", true},
      {kAllowedWebCallback, true},
      {kAllowedWebCallback + "/deeper", true},
      {"https://notes.example.test/auth/callbackevil", false},
      {"https://notes.example.test/auth/callback/../../steal", false},
      {"http://notes.example.test/auth/callback", false},
      {"https://evil.example.test/auth/callback", false},
      {"http://127.0.0.1@evil.example.test/callback", false},
      {"http://127.0.0.1.evil.example.test/callback", false},
      {"https://127.0.0.1/callback", false},
      {"javascript:alert(1)", false},
      {"//evil.example.test/x", false},
      {"", false},
  };
  for (const auto& [target, allowed] : targets) {
    SCOPED_TRACE(target);
    const auto page = client.openSignInPage(target, challenge);
    // Page and form both check the target: 200 and 303 when allowed, 400 otherwise.
    EXPECT_EQ(page.status, allowed ? 200 : 400);
    const auto form = client.submitSignIn(target, challenge, uniqueEmail(), "correct horse battery", "sign_up");
    EXPECT_EQ(form.status, allowed ? 303 : 400);
    if (!allowed) {
      // A refused target must never be redirected to.
      EXPECT_TRUE(form.header("location").empty());
    }
  }
}

TEST(ServerAuth, BadChallengeGoesBackToTheAppAsAnError) {
  auto client = serverEnv().client();
  // An empty challenge, plain text, and 43 '+' characters, which are outside the base64url
  // alphabet.
  for (const std::string& challenge : std::vector<std::string>{"", "plain-text-challenge", std::string(43, '+')}) {
    const auto page = client.openSignInPage(kAppCallback, challenge);
    // The redirect target itself is valid, so a bad challenge goes back to the app as
    // error=invalid_request with no code rather than as a 400 page.
    ASSERT_EQ(page.status, 303);
    EXPECT_EQ(queryParam(page.header("location"), "error"), "invalid_request");
    EXPECT_TRUE(queryParam(page.header("location"), "code").empty());
  }
}

TEST(ServerAuth, SignInPageEscapesWhatItEchoes) {
  auto client = serverEnv().client();
  // Echoed raw, this state value would close an attribute and open a script tag.
  const std::string hostile = "\"><script>alert(1)</script>";
  const auto page = client.openSignInPage(kAppCallback, challengeFor(newCodeVerifier()), hostile);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);
  // A malformed address and a short password make the form fail, and the address must not come
  // back with its markup intact.
  const auto form = client.submitSignIn(kAppCallback, challengeFor(newCodeVerifier()), "a<b>@example.test", "short", "sign_in");
  EXPECT_EQ(form.status, 400);
  EXPECT_EQ(form.body.find("<b>"), std::string::npos);
}

TEST(ServerAuth, AccountRulesAndRepeatedFailuresAreSlowedDown) {
  auto client = serverEnv().client();
  const std::string email = uniqueEmail();
  const std::string challenge = challengeFor(newCodeVerifier());
  // The account is created first so the following attempts hit an existing address.
  ASSERT_EQ(client.submitSignIn(kAppCallback, challenge, email, "correct horse battery", "sign_up").status, 303);
  // Signing up an address that already exists gives 409.
  EXPECT_EQ(client.submitSignIn(kAppCallback, challenge, email, "another password", "sign_up").status, 409);
  EXPECT_EQ(client.submitSignIn(kAppCallback, challenge, "not-an-address", "correct horse battery", "sign_up").status, 400);
  EXPECT_EQ(client.submitSignIn(kAppCallback, challenge, uniqueEmail(), "short", "sign_up").status, 400);
  // Unknown addresses answer like wrong passwords.
  EXPECT_EQ(client.submitSignIn(kAppCallback, challenge, uniqueEmail(), "correct horse battery", "sign_in").status, 401);

  // Five wrong passwords for the same address, each answered 401.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(client.submitSignIn(kAppCallback, challenge, email, "wrong password " + std::to_string(i), "sign_in").status, 401);
  // Even the right password waits now.
  const auto held = client.submitSignIn(kAppCallback, challenge, email, "correct horse battery", "sign_in");
  // The expected answer is 429 with "Too many attempts" in the body.
  EXPECT_EQ(held.status, 429);
  EXPECT_NE(held.body.find("Too many attempts"), std::string::npos);
}

TEST(ServerAuth, RefreshRotatesAndAReusedTokenEndsTheSession) {
  auto client = serverEnv().client();
  const Session s = newAccount(client);
  const auto first = client.refresh(s.refreshToken);
  ASSERT_EQ(first.status, 200) << first.body;
  const json rotated = bodyOf(first);
  // Refreshing returns a different refresh token for the same user.
  EXPECT_NE(rotated["refresh_token"], s.refreshToken);
  EXPECT_EQ(rotated["user"]["id"], s.userId);

  // The old token is spent; presenting it again ends the session, rotated token included.
  const auto reused = client.refresh(s.refreshToken);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(bodyOf(reused)["error"], "invalid_grant");
  EXPECT_EQ(client.refresh(rotated["refresh_token"]).status, 400);
  EXPECT_EQ(client.user(rotated["access_token"]).status, 401);
  // A token that was never issued is refused with 400 as well.
  EXPECT_EQ(client.refresh("never-issued").status, 400);
}

TEST(ServerAuth, TamperedAndExpiredAccessTokensAreRefused) {
  auto& env = serverEnv();
  auto client = env.client();
  const Session s = newAccount(client);
  ASSERT_EQ(client.rpc(s.accessToken, "my_workspaces", json::object()).status, 200);

  // A signer holding the server's own secret can mint tokens the server accepts; the other signer
  // uses a random key.
  const server::JwtSigner rightKey(env.server->jwtSecret(), "test");
  const server::JwtSigner wrongKey(server::randomToken(48), "test");
  // Reads session_id from the payload, which is the middle base64url segment between the first and
  // last dots.
  const auto sessionId = [&] {
    const auto dot1 = s.accessToken.find('.');
    const auto payload = server::b64urlDecode(s.accessToken.substr(dot1 + 1, s.accessToken.rfind('.') - dot1 - 1));
    return json::parse(*payload)["session_id"].get<std::string>();
  }();
  const std::int64_t now = nowSeconds();
  std::string flipped = s.accessToken;
  // Flips one bit in a payload character while keeping the original signature.
  flipped[flipped.find('.') + 5] ^= 1;
  const std::string header = server::b64urlEncode(R"({"alg":"none","typ":"JWT"})");
  // A header claiming alg none, the original payload, and an empty signature after the final dot.
  const std::string unsigned_ = header + s.accessToken.substr(s.accessToken.find('.'), s.accessToken.rfind('.') - s.accessToken.find('.')) + ".";

  const std::vector<std::pair<const char*, std::string>> tokens = {
      {"payload changed", flipped},
      {"alg none", unsigned_},
      {"signed with another key", wrongKey.sign({s.userId, sessionId, s.email, now, now + 600})},
      {"expired", rightKey.sign({s.userId, sessionId, s.email, now - 700, now - 100})},
      {"not a token", "abc"},
  };
  for (const auto& [name, token] : tokens) {
    SCOPED_TRACE(name);
    const auto rpc = client.rpc(token, "my_workspaces", json::object());
    EXPECT_EQ(rpc.status, 401);
    // Either of two error codes from the REST endpoint counts as a refusal.
    EXPECT_TRUE(bodyOf(rpc)["code"] == "PGRST301" || bodyOf(rpc)["code"] == "PGRST303");
    EXPECT_EQ(client.user(token).status, 401);
  }
  // A token minted with the server's key for the real session is accepted: the checks above
  // refused the faults, not the minting.
  EXPECT_EQ(client.rpc(rightKey.sign({s.userId, sessionId, s.email, now, now + 600}), "my_workspaces", json::object()).status, 200);
}

TEST(ServerAuth, SignOutLocalEndsOneSessionGlobalEndsAll) {
  auto client = serverEnv().client();
  const std::string email = uniqueEmail();
  const Session laptop = client.signIn(email, "correct horse battery", "sign_up");
  const Session desktop = client.signIn(email, "correct horse battery");
  const Session phone = client.signIn(email, "correct horse battery");

  // Local sign-out ends only the laptop session: its access and refresh tokens fail while the
  // desktop's still work.
  EXPECT_EQ(client.logout(laptop.accessToken, "local").status, 204);
  EXPECT_EQ(client.user(laptop.accessToken).status, 401);
  EXPECT_EQ(client.rpc(laptop.accessToken, "my_workspaces", json::object()).status, 401);
  EXPECT_EQ(client.refresh(laptop.refreshToken).status, 400);
  EXPECT_EQ(client.user(desktop.accessToken).status, 200);

  // Global sign-out from the desktop also ends the phone session, which was signed in separately.
  EXPECT_EQ(client.logout(desktop.accessToken, "global").status, 204);
  EXPECT_EQ(client.user(desktop.accessToken).status, 401);
  EXPECT_EQ(client.user(phone.accessToken).status, 401);
  EXPECT_EQ(client.refresh(phone.refreshToken).status, 400);
}

TEST(ServerAuth, AuthEndpointsNeedTheClientKey) {
  auto& env = serverEnv();
  HttpClient http;
  // No apikey header at all gets 401, even on the token endpoint.
  const auto token = http.request("POST", env.server->url() + "/auth/v1/token?grant_type=pkce",
                                  {"Content-Type: application/json"}, R"({"auth_code":"x","code_verifier":"y"})");
  EXPECT_EQ(token.status, 401);
  const auto rpc = http.request("POST", env.server->url() + "/rest/v1/rpc/my_workspaces",
                                {"apikey: wrong-key-wrong-key", "Content-Type: application/json"}, "{}");
  EXPECT_EQ(rpc.status, 401);
  EXPECT_EQ(json::parse(rpc.body)["message"], "Invalid API key");
}

}  // namespace
}  // namespace vd::test
