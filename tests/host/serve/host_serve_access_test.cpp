/*
 * Tests checkAccess, which decides from a request's Host, Origin, cookie, header token and query
 * token whether the server answers it, and the cookie and token helpers around it. A foreign host
 * or origin gives Forbidden even with a valid token. A local request without the right token gives
 * Unauthorized.
 */
#include "host/serve/serve_access.h"

#include <gtest/gtest.h>

namespace vd::host::serve {
namespace {

TEST(ServeAccess, HostOriginAndTokenDecide) {
  // The cookie name carries the port, so a session cookie from a server on another port does not
  // count.
  const ServeIdentity self{4321, std::string(64, 'a')};
  const std::string token = self.token;
  const std::string cookie = "other=1; verdalis_session_4321=" + token;
  const std::string otherPortCookie = "verdalis_session_4322=" + token;
  const std::string otherToken(64, 'b');
  struct Case {
    const char* name;
    RequestFacts facts;
    Access expected;
  };
  const std::vector<Case> cases = {
      {"header token", {"127.0.0.1:4321", std::nullopt, "", token, ""}, Access::Allowed},
      {"cookie", {"localhost:4321", std::nullopt, cookie, "", ""}, Access::Allowed},
      {"query token", {"LOCALHOST:4321", std::nullopt, "", "", token}, Access::Allowed},
      {"own origin", {"127.0.0.1:4321", "http://127.0.0.1:4321", "", token, ""}, Access::Allowed},
      {"own origin by name", {"127.0.0.1:4321", "http://localhost:4321", "", token, ""}, Access::Allowed},
      {"no token", {"127.0.0.1:4321", std::nullopt, "", "", ""}, Access::Unauthorized},
      {"wrong token", {"127.0.0.1:4321", std::nullopt, "", otherToken, ""}, Access::Unauthorized},
      {"token prefix", {"127.0.0.1:4321", std::nullopt, "", std::string_view(token).substr(0, 63), ""}, Access::Unauthorized},
      {"cookie of another port", {"127.0.0.1:4321", std::nullopt, otherPortCookie, "", ""},
       Access::Unauthorized},
      {"foreign host", {"evil.example:4321", std::nullopt, "", token, ""}, Access::Forbidden},
      {"host without port", {"127.0.0.1", std::nullopt, "", token, ""}, Access::Forbidden},
      {"other port", {"127.0.0.1:4322", std::nullopt, "", token, ""}, Access::Forbidden},
      {"rebinding suffix", {"127.0.0.1:4321.evil.example", std::nullopt, "", token, ""}, Access::Forbidden},
      {"foreign origin", {"127.0.0.1:4321", "http://evil.example", "", token, ""}, Access::Forbidden},
      {"null origin", {"127.0.0.1:4321", "null", "", token, ""}, Access::Forbidden},
      {"https origin", {"127.0.0.1:4321", "https://127.0.0.1:4321", "", token, ""}, Access::Forbidden},
      {"origin of another port", {"127.0.0.1:4321", "http://127.0.0.1:4322", "", token, ""}, Access::Forbidden},
      {"foreign origin without token", {"127.0.0.1:4321", "http://evil.example", "", "", ""}, Access::Forbidden},
  };
  for (const auto& c : cases) EXPECT_EQ(checkAccess(c.facts, self), c.expected) << c.name;
}

TEST(ServeAccess, CookiesAndTokens) {
  EXPECT_EQ(cookieValue("a=1; b=2;c=3", "c"), "3");
  // Names match whole, so looking up b does not match ab.
  EXPECT_EQ(cookieValue("a=1; ab=2", "b"), std::nullopt);
  EXPECT_EQ(cookieValue("", "a"), std::nullopt);
  EXPECT_EQ(sessionCookie({80, "t"}), "verdalis_session_80=t; Path=/; HttpOnly; SameSite=Strict");
  // Tokens are 64 characters long, and two calls give different tokens.
  const std::string a = newToken(), b = newToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // With an empty server token, a request carrying no token is still not allowed.
  EXPECT_FALSE(checkAccess({"127.0.0.1:1", std::nullopt, "", "", ""}, {1, ""}) == Access::Allowed);
}

}  // namespace
}  // namespace vd::host::serve
