/*
 * Builds the backend's sign-in address and makes the blocking token and logout requests. `token()`
 * serves both `exchangeCode` and `refresh`: it posts a JSON body to the token endpoint with the
 * grant type in the query, then parses a successful answer into a session stamped with the clock's
 * current time. An HTTP status outside success becomes an `Error` through `authError`, while a
 * transport failure returns early through `VD_TRY`.
 */
#include "core/auth/auth_api.h"

#include "core/backend/http.h"

#include <cctype>

namespace vd::auth {
namespace {

constexpr auto kTimeout = std::chrono::seconds(30);

// The backend's auth errors: {error, error_description} or {code, message}.
Error authError(const backend::HttpResponse& response) {
  const json body = response.jsonBody();
  auto field = [&](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
  };
  // Each part falls back in turn. For example, status 400 with body {"code":"x"} gives code "x"
  // and message "sign-in request failed (400)", and a body that is not an object gives code
  // "http_400".
  std::string code = field("error");
  if (code.empty()) code = field("code");
  if (code.empty()) code = "http_" + std::to_string(response.status);
  std::string message = field("error_description");
  if (message.empty()) message = field("message");
  if (message.empty()) message = "sign-in request failed (" + std::to_string(response.status) + ")";
  return Error::make(std::move(code), std::move(message), {{"status", response.status}});
}

}  // namespace

// Each byte is handled alone, so every byte of a multi-byte UTF-8 character is escaped. Reading it
// as unsigned keeps `c >> 4` within 0..15. For example, "a b/c" becomes "a%20b%2Fc".
std::string encodeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string AuthApi::authorizeUrl(const std::string& redirectTo, const std::string& challenge,
                                  const std::string& provider) const {
  // The method is fixed to S256, so `challenge` must be the S256 form of the verifier that is
  // later passed to `exchangeCode`.
  return settings_.url + "/auth/v1/authorize?provider=" + encodeQueryValue(provider) +
         "&redirect_to=" + encodeQueryValue(redirectTo) + "&code_challenge=" + encodeQueryValue(challenge) +
         "&code_challenge_method=S256";
}

Result<AuthSession> AuthApi::token(const std::string& grant, const json& body) const {
  backend::HttpRequest request;
  request.method = "POST";
  // The grant is not encoded; the only callers pass "pkce" or "refresh_token".
  request.url = settings_.url + "/auth/v1/token?grant_type=" + grant;
  request.headers = {{"apikey", settings_.anonKey}, {"content-type", "application/json"}};
  request.body = body.dump();
  request.timeout = kTimeout;
  // Caps the answer read at 1 << 20 = 1,048,576 bytes.
  request.maxBodyBytes = 1 << 20;
  const auto response = VD_TRY(backend::httpRequest(request));
  if (!response.success()) return authError(response);
  return parseTokenAnswer(response.jsonBody(), clock_.nowMs());
}

Result<AuthSession> AuthApi::exchangeCode(const std::string& code, const std::string& verifier) const {
  return token("pkce", json{{"auth_code", code}, {"code_verifier", verifier}});
}

Result<AuthSession> AuthApi::refresh(const std::string& refreshToken) const {
  return token("refresh_token", json{{"refresh_token", refreshToken}});
}

Result<void> AuthApi::logout(const std::string& accessToken, const std::string& scope) const {
  backend::HttpRequest request;
  request.method = "POST";
  request.url = settings_.url + "/auth/v1/logout?scope=" + encodeQueryValue(scope);
  // No body is sent; the session to end is named only by the bearer token.
  request.headers = {{"apikey", settings_.anonKey}, {"authorization", "Bearer " + accessToken}};
  request.timeout = kTimeout;
  request.maxBodyBytes = 1 << 20;
  const auto response = VD_TRY(backend::httpRequest(request));
  if (!response.success()) return authError(response);
  return okResult();
}

}  // namespace vd::auth
