#pragma once
// Access tokens: compact JWS with HS256 only. The key comes from the server's configuration.
#include "core/util/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vd::server {

struct AccessClaims {
  std::string userId;     // "sub"
  std::string sessionId;  // "session_id"
  std::string email;
  std::int64_t issuedAt = 0;   // seconds since the epoch
  std::int64_t expiresAt = 0;  // seconds since the epoch
};

class JwtSigner {
 public:
  explicit JwtSigner(std::string key, std::string issuer) : key_(std::move(key)), issuer_(std::move(issuer)) {}

  std::string sign(const AccessClaims& claims) const;
  // Checks the header (alg HS256 and nothing else), the signature, the audience and the expiry
  // against nowSeconds. Errors: "bad_jwt" (malformed, wrong alg or signature), "jwt_expired".
  Result<AccessClaims> verify(std::string_view token, std::int64_t nowSeconds) const;

 private:
  std::string key_;
  std::string issuer_;
};

}  // namespace vd::server
