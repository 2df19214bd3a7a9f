/*
 * Issues and checks HS256 access tokens. sign encodes header and payload as base64url JSON and
 * appends an HMAC of "header.payload". verify works from cheap to costly: size, shape and MAC come
 * before any JSON is parsed, then the algorithm, the claims and the expiry.
 */
#include "server/jwt.h"

#include "server/crypto_util.h"

namespace vd::server {
namespace {

// Caps the work spent on HMAC and decoding for an oversized token.
constexpr std::size_t kMaxTokenBytes = 8192;

Error badJwt(std::string message) { return Error::make("bad_jwt", std::move(message)); }

// The canonical 36-character text form; ids in tokens are always written that way.
bool isUuidText(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Dashes sit at offsets 8, 13, 18 and 23, giving the 8-4-4-4-12 layout; isxdigit also accepts
    // upper-case hex.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

std::string JwtSigner::sign(const AccessClaims& claims) const {
  const json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const json payload = {{"aud", "authenticated"}, {"role", "authenticated"},
                        {"iss", issuer_},         {"sub", claims.userId},
                        {"email", claims.email},  {"session_id", claims.sessionId},
                        {"iat", claims.issuedAt}, {"exp", claims.expiresAt}};
  std::string signingInput = b64urlEncode(header.dump()) + "." + b64urlEncode(payload.dump());
  return signingInput + "." + b64urlEncode(hmacSha256(key_, signingInput));
}

Result<AccessClaims> JwtSigner::verify(std::string_view token, std::int64_t nowSeconds) const {
  if (token.size() > kMaxTokenBytes) return badJwt("token too long");
  const auto dot1 = token.find('.');
  // Example: "a.b.c" gives dot1 1 and dot2 3 with no third dot, so it passes; "a.b" and "a.b.c.d"
  // are refused.
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return badJwt("token is not a compact JWS");
  const auto signature = b64urlDecode(token.substr(dot2 + 1));
  // The MAC covers the header and payload text exactly as received, not a re-encoding of them.
  if (!signature || !constantTimeEquals(*signature, hmacSha256(key_, token.substr(0, dot2))))
    return badJwt("invalid signature");
  // Only signed content is parsed; the header is still checked so no other algorithm is
  // ever accepted even with a valid MAC.
  const auto headerText = b64urlDecode(token.substr(0, dot1));
  const auto payloadText = b64urlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!headerText || !payloadText) return badJwt("malformed token");
  // With exceptions off, bad JSON yields a discarded value that is not an object, so the checks
  // below refuse it.
  const json header = json::parse(*headerText, nullptr, false);
  const json payload = json::parse(*payloadText, nullptr, false);
  if (!header.is_object() || header.value("alg", json()) != "HS256") return badJwt("unsupported algorithm");
  if (!payload.is_object()) return badJwt("malformed claims");
  const auto str = [&](const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto num = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  // A missing iat becomes 0; a missing or non-integer exp is refused just below.
  AccessClaims claims{str("sub"), str("session_id"), str("email"), num("iat").value_or(0), num("exp").value_or(0)};
  if (!isUuidText(claims.userId) || !isUuidText(claims.sessionId) || str("aud") != "authenticated" ||
      str("role") != "authenticated" || !num("exp"))
    return badJwt("missing or wrong claims");
  // A token whose expiry equals nowSeconds already counts as expired.
  if (claims.expiresAt <= nowSeconds) return Error::make("jwt_expired", "token has expired");
  return claims;
}

}  // namespace vd::server
