#pragma once
// Sign-in with the authorisation-code flow and PKCE (S256), token refresh with rotation,
// sign-out and the current user, in the request and answer shapes of a GoTrue-style service:
//   GET/POST /auth/v1/authorize, POST /auth/v1/token?grant_type=pkce|refresh_token,
//   POST /auth/v1/logout?scope=local|global|others, GET /auth/v1/user.
#include "core/util/time.h"
#include "server/config.h"
#include "server/database.h"
#include "server/http.h"
#include "server/jwt.h"
#include "server/sign_in_page.h"

#include <optional>

namespace vd::server {

class AuthService {
 public:
  AuthService(Database& db, const ServerConfig& config, const JwtSigner& jwt, const Clock& clock)
      : db_(db), config_(config), jwt_(jwt), clock_(clock) {}

  HttpResponse authorizePage(const HttpRequest& request);
  HttpResponse authorizeSubmit(const HttpRequest& request);
  HttpResponse token(const HttpRequest& request);
  HttpResponse logout(const HttpRequest& request);
  HttpResponse user(const HttpRequest& request);

  // The verified access token of a request: nothing when it carries none (or carries the
  // public client key, as clients without a session do); an error for a bad or expired one.
  Result<std::optional<AccessClaims>> bearer(const HttpRequest& request) const;

  // The GoTrue-style error answer: {error, error_description, code, message}.
  static HttpResponse authError(int status, const std::string& code, const std::string& description);

 private:
  HttpResponse issueSession(const std::string& userId, const std::string& email, const std::string& sessionId,
                            const std::string& refreshToken);
  HttpResponse finishWithCode(const AuthorizeParams& params, const std::string& userId);
  HttpResponse signIn(const AuthorizeParams& params, const std::string& email, const std::string& password);
  HttpResponse signUp(const AuthorizeParams& params, const std::string& email, const std::string& password);

  Database& db_;
  const ServerConfig& config_;
  const JwtSigner& jwt_;
  const Clock& clock_;
};

// RFC 7636: 43 to 128 characters of [A-Za-z0-9-._~].
bool isValidCodeVerifier(std::string_view verifier);
// base64url(SHA-256(verifier)).
std::string s256Challenge(std::string_view verifier);

}  // namespace vd::server
