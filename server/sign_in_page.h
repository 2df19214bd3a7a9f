#pragma once
// The server's own sign-in page: e-mail and password, with sign-up, for deployments that
// have no outside identity provider. Everything shown from a request is HTML-escaped.
#include <string>
#include <string_view>

namespace vd::server {

// The parameters of the authorisation request, carried through the form as hidden fields.
struct AuthorizeParams {
  std::string redirectTo;
  std::string codeChallenge;
  std::string codeChallengeMethod;
  std::string state;
  std::string provider;
};

std::string htmlEscape(std::string_view text);

// error: a message shown above the form (empty for none); email: the address to prefill.
std::string renderSignInPage(const AuthorizeParams& params, const std::string& error, const std::string& email);
// A page that only says the link cannot be used (no form, no redirect).
std::string renderBadLinkPage(const std::string& message);

}  // namespace vd::server
