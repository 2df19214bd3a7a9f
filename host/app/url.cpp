/*
 * Checks URLs and decodes query strings by hand. parseUrl drops the fragment, splits off the raw
 * query, then checks the scheme, the authority's port and the percent escapes of what remains. The
 * query's own escapes are checked later by parseQuery, which skips broken pairs instead of
 * failing. authFromQuery builds the fixed six-field payload from parseQuery's result.
 */
#include "host/app/url.h"

#include <optional>

namespace vd::host {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a "%XY" escape at s[i] stands for, or -1 when the escape is broken.
int escapedByte(std::string_view s, std::size_t i) {
  // Both hex digits must follow the '%', so "%4" at the end or "%G1" gives -1, while "%2F" gives
  // 47.
  if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return -1;
  return hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]);
}

bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (escapedByte(s, i) < 0) return false;
    // Skips the two digits, so "%25" is not examined again as an escape.
    i += 2;
  }
  return true;
}

std::optional<std::string> unescapeQueryPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // '+' is handled before escapes, so a bare '+' becomes a space while "%2B" stays a literal
    // '+'.
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      const int byte = escapedByte(s, i);
      if (byte < 0) return std::nullopt;
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The port after the last ':' of an authority must be digits (or empty); IPv6 literals in
// brackets keep their colons.
bool validAuthority(std::string_view authority) {
  // User info is cut at the last '@', so in "u:p@host:80" the password's colon is not taken for
  // the port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    authority.remove_prefix(close + 1);
    // "[::1]" and "[::1]:8080" pass; "[::1]x" fails.
    if (authority.empty()) return true;
    if (authority.front() != ':') return false;
  }
  const auto colon = authority.rfind(':');
  // An empty port such as "host:" passes, since the loop finds nothing to reject.
  if (colon == std::string_view::npos) return true;
  for (char c : authority.substr(colon + 1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Error::make("invalid", "invalid url: control character");
  }
  Url url;
  std::string_view rest = text;
  // The fragment is removed first, so a '?' inside it does not start a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme is letters, digits, '+', '-' or '.' after a first letter, ended by ':'. A colon
  // that comes after a '/' belongs to the path of a relative reference.
  const auto colon = rest.find(':');
  const auto slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    if (colon == 0) return Error::make("invalid", "invalid url: missing scheme");
    const std::string_view scheme = rest.substr(0, colon);
    bool ok = isAlpha(scheme[0]);
    for (char c : scheme) ok = ok && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
    if (!ok) return Error::make("invalid", "invalid url: malformed scheme");
    for (char c : scheme) url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    rest.remove_prefix(colon + 1);
  }
  // The authority ends at the next '/', so "//host:80/a" checks only "host:80".
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (!validAuthority(authority)) return Error::make("invalid", "invalid url: invalid port");
  }
  // Only the text before '?' is checked, since the query was removed above.
  if (!validEscapes(rest)) return Error::make("invalid", "invalid url: invalid escape");
  return url;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair holding ';' is dropped whole, and so is an empty pair from "&&" or a trailing '&'.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    auto key = unescapeQueryPart(pair.substr(0, eq));
    // A pair without '=' keeps its name with an empty value: "code" gives code "".
    auto value = unescapeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace(std::move(*key), std::move(*value));  // emplace keeps the first value
  }
  return out;
}

json authFromQuery(std::string_view query) {
  const auto params = parseQuery(query);
  auto first = [&](const char* name) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  };
  // The query name "error_description" becomes the key "errorDescription"; absent names give "",
  // so every payload has all six string fields.
  return json{{"code", first("code")},
              {"state", first("state")},
              {"error", first("error")},
              {"errorDescription", first("error_description")},
              {"integration", first("integration")},
              {"service", first("service")}};
}

}  // namespace vd::host
