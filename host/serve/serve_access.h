#pragma once
// Who may use `verdalis serve`: requests that name our own address as Host (no DNS
// rebinding), come from our own page or from no page at all (Origin), and carry the secret
// token of this launch (session cookie, header or query).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::host::serve {

struct ServeIdentity {
  std::uint16_t port = 0;
  std::string token;
};

struct RequestFacts {
  std::string_view host;                   // the Host header
  std::optional<std::string_view> origin;  // the Origin header, when sent
  std::string_view cookie;                 // the Cookie header ("" when absent)
  std::string_view tokenHeader;            // X-Verdalis-Token ("" when absent)
  std::string_view queryToken;             // the "token" query parameter ("" when absent)
};

enum class Access { Allowed, Unauthorized, Forbidden };

// Forbidden (403) for a foreign Host or Origin; else Unauthorized (401) without the right token.
Access checkAccess(const RequestFacts& request, const ServeIdentity& self);

// The session cookie's name; it carries the port because browsers share cookies across the
// ports of one host, and two profiles may be served at once.
std::string sessionCookieName(std::uint16_t port);
// The Set-Cookie value that lets the page reload and open new tabs without the token in the URL.
std::string sessionCookie(const ServeIdentity& self);
// The value of one cookie in a Cookie header.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

// 32 random bytes as 64 hexadecimal characters.
std::string newToken();

}  // namespace vd::host::serve
