#include "host/serve/serve_access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace vd::host::serve {
namespace {

// ASCII-only folding; other bytes must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isOwnHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return equalsIgnoreCase(host, "127.0.0.1" + suffix) || equalsIgnoreCase(host, "localhost" + suffix);
}

bool tokenMatches(std::string_view given, const std::string& token) {
  // An empty token never matches; the length is compared first, then the bytes in time that does
  // not depend on where they differ.
  return !token.empty() && given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

Access checkAccess(const RequestFacts& request, const ServeIdentity& self) {
  if (!isOwnHost(request.host, self.port)) return Access::Forbidden;
  if (request.origin) {
    const std::string_view origin = *request.origin;
    if (origin.substr(0, 7) != "http://" || !isOwnHost(origin.substr(7), self.port)) return Access::Forbidden;
  }
  const auto cookie = cookieValue(request.cookie, sessionCookieName(self.port));
  if ((cookie && tokenMatches(*cookie, self.token)) || tokenMatches(request.tokenHeader, self.token) ||
      tokenMatches(request.queryToken, self.token)) {
    return Access::Allowed;
  }
  return Access::Unauthorized;
}

std::string sessionCookieName(std::uint16_t port) { return "verdalis_session_" + std::to_string(port); }

std::string sessionCookie(const ServeIdentity& self) {
  return sessionCookieName(self.port) + "=" + self.token + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    // Pairs split on ';' and are trimmed of spaces; the first pair whose name matches exactly
    // wins.
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

std::string newToken() {
  std::array<unsigned char, 32> bytes{};
  // Without random bytes the process aborts rather than issue a guessable token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();  // no entropy: nothing is safe
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xA7 becomes "a7".
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

}  // namespace vd::host::serve
