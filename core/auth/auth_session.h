#pragma once
// The signed-in session: what the backend's token endpoint answers, and what is kept (as a
// secret) between runs.
#include "core/util/result.h"

#include <cstdint>
#include <string>

namespace vd::auth {

struct AuthUser {
  std::string id;
  std::string email;
};

struct AuthSession {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresAt = 0;  // seconds since the epoch
  AuthUser user;

  // Seconds left before the access token expires (negative once it has).
  std::int64_t secondsLeft(std::int64_t nowMs) const { return expiresAt - nowMs / 1000; }
};

// The token endpoint's answer {access_token, refresh_token, expires_at | expires_in, user{id,
// email}}. Anything else (missing or mistyped fields, an absurd expiry) is "bad_session".
Result<AuthSession> parseTokenAnswer(const json& answer, std::int64_t nowMs);

// The saved form and its reader; the reader accepts exactly what the writer produces.
json sessionToJson(const AuthSession& session);
Result<AuthSession> sessionFromJson(const json& saved);

json userToJson(const AuthUser& user);

}  // namespace vd::auth
