#pragma once
// Shared by the sign-in tests against the reference server: the backend settings of the test
// server, and the browser's part of a sign-in (the identity page's form) for an authorize URL
// this program produced.
#include "core/backend/settings.h"
#include "tests/server/support/server_env.h"

#include <gtest/gtest.h>

namespace vd::test {

inline backend::BackendSettings testBackend() {
  const auto& env = serverEnv();
  return {env.server->url(), env.server->anonKey(), env.server->url()};
}

// Settings for a backend that is not there: connections to it are refused at once.
inline backend::BackendSettings deadBackend() {
  const std::string url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  return {url, "key", url};
}

// Plays the browser: fills the identity page reached from authorizeUrl and returns the code the
// backend sends to the callback address.
inline std::string browserSignIn(const std::string& authorizeUrl, const std::string& email,
                                 const std::string& action = "sign_up") {
  auto client = serverEnv().client();
  const std::string redirect = queryParam(authorizeUrl, "redirect_to");
  const std::string challenge = queryParam(authorizeUrl, "code_challenge");
  EXPECT_EQ(queryParam(authorizeUrl, "code_challenge_method"), "S256");
  EXPECT_EQ(client.openSignInPage(redirect, challenge).status, 200);
  const auto form = client.submitSignIn(redirect, challenge, email, "correct horse battery", action);
  EXPECT_EQ(form.status, 303) << form.body;
  const std::string location = form.header("location");
  EXPECT_EQ(location.rfind(redirect + "?", 0), 0u) << location;
  return queryParam(location, "code");
}

}  // namespace vd::test
