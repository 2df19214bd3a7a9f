#pragma once
// Query strings, HTML form bodies and the redirect targets the sign-in flow may send a browser
// back to.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::server {

// Percent-decoding; with plusIsSpace (form bodies) "+" means a space. Nothing for a broken
// escape or a decoded NUL byte.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
// Encodes everything except the unreserved characters of RFC 3986.
std::string percentEncode(std::string_view text);

// "a=1&b=2" -> {a: 1, b: 2}. The first value of a repeated name wins; pairs that do not decode
// are dropped. At most maxPairs pairs are read.
std::map<std::string, std::string> parseQuery(std::string_view text, bool plusIsSpace = false,
                                              std::size_t maxPairs = 64);

struct TargetUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; IPv6 literals without brackets
  int port = 0;        // explicit or the scheme's default
  std::string path;    // begins with "/"
};

// A strict parser for absolute http(s) URLs: no user info, no fragment, no backslashes,
// control characters or spaces. Nothing for anything else.
std::optional<TargetUrl> parseTargetUrl(std::string_view url);

// Loopback targets (127.0.0.0/8, ::1, localhost; any port, http) are always allowed, as the
// desktop app listens there; any other target must match a configured entry by scheme, host
// and port, with the entry's path as a prefix that ends at a "/" boundary.
bool redirectAllowed(std::string_view url, const std::vector<std::string>& configured);

// url + "?" or "&" + the given parameters, percent-encoded.
std::string appendQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace vd::server
