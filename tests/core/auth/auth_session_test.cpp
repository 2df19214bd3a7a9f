/*
 * Tests the token-answer reader. parseTokenAnswer turns a backend JSON answer into an AuthSession
 * relative to a clock time in milliseconds. sessionToJson and sessionFromJson round-trip the
 * stored form. The tests refuse malformed answers with the code bad_session and fuzz the reader
 * with damaged text. A full valid answer comes from answer(), and each test spoils it in a
 * different way.
 */
#include "core/auth/auth_session.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::auth {
namespace {

// Fixed "now" in milliseconds, so expiry arithmetic is exact: kNowMs / 1000 = 1'700'000'000
// seconds.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

json answer() {
  // expires_at equals now plus expires_in (1'700'000'000 + 3600), so both ways of reading the
  // expiry agree.
  return json{{"access_token", "at"},
              {"token_type", "bearer"},
              {"expires_in", 3600},
              {"expires_at", 1'700'003'600},
              {"refresh_token", "rt"},
              {"user", {{"id", "u1"}, {"email", "a@example.test"}, {"role", "authenticated"}}}};
}

TEST(AuthSession, ReadsTheTokenAnswer) {
  const auto session = parseTokenAnswer(answer(), kNowMs);
  ASSERT_TRUE(session.ok()) << session.error().message;
  EXPECT_EQ(session->accessToken, "at");
  EXPECT_EQ(session->refreshToken, "rt");
  EXPECT_EQ(session->expiresAt, 1'700'003'600);
  EXPECT_EQ(session->user.id, "u1");
  EXPECT_EQ(session->user.email, "a@example.test");
  EXPECT_EQ(session->secondsLeft(kNowMs), 3600);

  // Without expires_at the expiry counts from now.
  json relative = answer();
  relative.erase("expires_at");
  relative["expires_in"] = 90;
  // With only expires_in = 90, expiresAt = 1'700'000'000 + 90 = 1'700'000'090.
  EXPECT_EQ(parseTokenAnswer(relative, kNowMs)->expiresAt, kNowMs / 1000 + 90);

  // The saved form reads back to the same session, and nothing else passes for it.
  const auto back = sessionFromJson(sessionToJson(*session));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(sessionToJson(*back), sessionToJson(*session));
  // The relative answer has no expires_at, and sessionFromJson does not accept it as a stored
  // session.
  EXPECT_FALSE(sessionFromJson(relative).ok());
}

TEST(AuthSession, RefusesAnswersThatAreNotSessions) {
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  };
  // Each case breaks one thing: a missing or empty token, a wrong type, a missing or out-of-range
  // expiry (an expires_in whose sum with now overflows counts too), a missing or malformed user, a
  // 1 MiB token, or a top level that is not an object. Every case must fail with bad_session, not
  // with some other code.
  const std::vector<Case> cases = {
      {"no access token", [](json& j) { j.erase("access_token"); }},
      {"empty access token", [](json& j) { j["access_token"] = ""; }},
      {"numeric refresh token", [](json& j) { j["refresh_token"] = 5; }},
      {"no expiry", [](json& j) { j.erase("expires_at"), j.erase("expires_in"); }},
      {"expiry as text", [](json& j) { j["expires_at"] = "soon"; }},
      {"negative expiry", [](json& j) { j["expires_at"] = -1; }},
      {"expiry past year 9999", [](json& j) { j["expires_at"] = 1e15; }},
      {"expires_in overflowing", [](json& j) { j.erase("expires_at"), j["expires_in"] = 253402300799.0; }},
      {"no user", [](json& j) { j.erase("user"); }},
      {"user as text", [](json& j) { j["user"] = "u1"; }},
      {"user without id", [](json& j) { j["user"].erase("id"); }},
      {"huge token", [](json& j) { j["access_token"] = std::string(1 << 20, 'a'); }},
      {"not an object", [](json& j) { j = json::array({1, 2}); }},
  };
  for (const auto& c : cases) {
    json spoiled = answer();
    c.spoil(spoiled);
    const auto parsed = parseTokenAnswer(spoiled, kNowMs);
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_EQ(parsed.error().code, "bad_session") << c.what;
  }
}

// Hostile answers: random edits of a real one never crash the reader, and whatever it accepts
// is a complete session.
TEST(AuthSession, RandomlyDamagedAnswersAreReadSafely) {
  // A fixed seed makes the 3000 rounds the same on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const std::string original = answer().dump();
  const std::vector<json> values = {nullptr, true, -5, 1e308, "", "x", json::array(), json::object()};
  for (int round = 0; round < 3000; ++round) {
    std::string text = original;
    // One to four edits per round.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // The text is never empty here, because the check below refills it with "{", so the modulo
      // never divides by zero.
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        // Inserts one of ten structural JSON characters to make near-valid syntax.
        default: text.insert(at, 1, "{}[]\",:0a\\"[rng() % 10]); break;
      }
      if (text.empty()) text = "{";
    }
    // With exceptions turned off, bad text gives a discarded value, and that value is still handed
    // to the reader.
    json parsed = json::parse(text, nullptr, false);
    // Half the time, when the parse gives a non-empty object, one top-level value is swapped for a
    // value of the wrong type or an edge value.
    if (!parsed.is_discarded() && parsed.is_object() && !parsed.empty() && rng() % 2) {
      auto it = parsed.begin();
      std::advance(it, rng() % parsed.size());
      *it = values[rng() % values.size()];
    }
    const auto session = parseTokenAnswer(parsed, kNowMs);
    // Anything accepted must have both tokens and a user id.
    if (session.ok()) {
      EXPECT_FALSE(session->accessToken.empty());
      EXPECT_FALSE(session->refreshToken.empty());
      EXPECT_FALSE(session->user.id.empty());
    }
  }
}

}  // namespace
}  // namespace vd::auth
