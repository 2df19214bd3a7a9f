/*
 * Table tests for two pure rules. looksLikeNetworkFailure must tell transient failures from real
 * refusals, judging by error code, HTTP status and message text. chooseWorkspace must pick an
 * entry from a workspace list given as JSON. Each table row prints its inputs when it fails.
 */
#include "core/auth/offline.h"
#include "core/auth/workspace_choice.h"

#include <gtest/gtest.h>

namespace vd::auth {
namespace {

TEST(AuthRules, NetworkFailuresAreToldFromRefusals) {
  struct Case {
    Error error;
    bool network;
  };
  // Network-like failures: the codes network, timeout and AuthRetryableFetchError, the statuses
  // 502, 503, 504 and 429, and "rate limit" in any case with one space, a hyphen or nothing
  // between the words. A double space does not match. Statuses 400 and 500 and a bad_session code
  // count as refusals.
  const std::vector<Case> cases = {
      {Error::make("network", "Couldn't connect to server"), true},
      {Error::make("timeout", "Operation timed out"), true},
      {Error::make("http_503", "sign-in request failed (503)", {{"status", 503}}), true},
      {Error::make("http_502", "bad gateway", {{"status", 502}}), true},
      {Error::make("x", "y", {{"status", 504}}), true},
      {Error::make("over_request_rate_limit", "Too many", {{"status", 429}}), true},
      {Error::make("x", "Rate Limit reached"), true},
      {Error::make("x", "rate-limit reached"), true},
      {Error::make("x", "ratelimit"), true},
      {Error::make("x", "rate  limit"), false},
      {Error::make("AuthRetryableFetchError", "Failed to fetch"), true},
      {Error::make("invalid_grant", "Invalid Refresh Token: Already Used", {{"status", 400}}), false},
      {Error::make("bad_session", "the session is not valid: no user"), false},
      {Error::make("http_500", "sign-in request failed (500)", {{"status", 500}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeNetworkFailure(c.error), c.network) << c.error.code << " " << c.error.message;
}

TEST(AuthRules, ChoosesTheWantedThenTheHomeWorkspace) {
  const json own = {{"id", "own"}, {"kind", "personal"}, {"is_creator", true}};
  const json joined = {{"id", "joined"}, {"kind", "team"}, {"is_creator", false}};
  const json notebook = {{"id", "nb"}, {"kind", "notebook"}, {"is_creator", true}};
  struct Case {
    const char* what;
    json list;
    std::string wanted;
    std::optional<std::string> chosen;
  };
  // The order is: the wanted id if it is listed, then the user's own personal workspace, then
  // another home such as a joined team, then the first entry. Notebooks come last. A wanted id
  // does not help an empty list, a value that is not an array gives nothing, and entries that are
  // not objects or have a non-string id are skipped.
  const std::vector<Case> cases = {
      {"wanted and listed", json::array({own, joined, notebook}), "nb", "nb"},
      {"wanted but gone", json::array({joined, own}), "gone", "own"},
      {"own home first", json::array({notebook, joined, own}), "", "own"},
      {"else any home", json::array({notebook, joined}), "", "joined"},
      {"else the first", json::array({notebook}), "", "nb"},
      {"empty list", json::array(), "own", std::nullopt},
      {"not a list", json{{"id", "own"}}, "", std::nullopt},
      {"junk entries skipped", json::array({1, "own", json{{"id", 5}}, joined}), "", "joined"},
  };
  for (const auto& c : cases) {
    const auto chosen = chooseWorkspace(c.list, c.wanted);
    // ASSERT ends the loop on a mismatch, so the dereference below runs only when both sides hold
    // a value.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.what;
    if (chosen) {
      EXPECT_EQ((*chosen)["id"], *c.chosen) << c.what;
    }
  }
}

}  // namespace
}  // namespace vd::auth
