#pragma once
// The backend's authentication endpoints ("/auth/v1/..."): the authorisation address the browser
// opens, and the token calls this program makes itself. Calls block: run them on the worker pool.
#include "core/auth/auth_session.h"
#include "core/backend/settings.h"
#include "core/util/time.h"

#include <string>

namespace vd::auth {

class AuthApi {
 public:
  AuthApi(backend::BackendSettings settings, const Clock& clock) : settings_(std::move(settings)), clock_(clock) {}

  // The address of the provider's sign-in through the backend; it comes back to redirectTo with
  // code (and state) or error and error_description.
  std::string authorizeUrl(const std::string& redirectTo, const std::string& challenge,
                           const std::string& provider = "google") const;

  // Errors: the backend's error ("invalid_grant", ...) with extra {status}, or the transport's
  // ("network", "timeout"); an answer that is not a session is "bad_session".
  Result<AuthSession> exchangeCode(const std::string& code, const std::string& verifier) const;
  Result<AuthSession> refresh(const std::string& refreshToken) const;
  // scope: "global" (every device) or "local" (this one).
  Result<void> logout(const std::string& accessToken, const std::string& scope) const;

  const backend::BackendSettings& settings() const { return settings_; }

 private:
  Result<AuthSession> token(const std::string& grant, const json& body) const;

  backend::BackendSettings settings_;
  const Clock& clock_;
};

// Percent-encodes everything but the unreserved characters, for query values.
std::string encodeQueryValue(std::string_view value);

}  // namespace vd::auth
