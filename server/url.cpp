/*
 * Parses and builds the URL pieces the server handles: percent-decoding and percent-encoding,
 * query strings, strict absolute http(s) URLs and redirect targets. parseTargetUrl splits a URL
 * into a lower-cased scheme and host, a numeric port and a path. redirectAllowed runs both the
 * target and each configured entry through parseTargetUrl before comparing them, so both sides are
 * normalised the same way. parseQuery is built on percentDecode, and appendQuery on percentEncode.
 * None of the helpers keep state between calls.
 */
#include "server/url.h"

#include <algorithm>
#include <cctype>

namespace vd::server {
namespace {

// Gives the value of one hex digit in either case; -1 marks a non-digit, which percentDecode
// treats as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Goes through unsigned char so bytes above 0x7F never reach tolower as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.a.b.c with decimal octets only.
  int parts = 0;
  std::size_t pos = 0;
  // pos becomes size()+1 after the last part, which ends the loop. A trailing dot leaves pos ==
  // size(), so one more, empty, part is checked and refused.
  while (pos <= host.size()) {
    const auto end = std::min(host.find('.', pos), host.size());
    const auto part = std::string_view(host).substr(pos, end - pos);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
    const int value = std::stoi(std::string(part));
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    pos = end + 1;
  }
  return parts == 4;
}

}  // namespace

// Decodes into a copy, and a '%' needs two hex digits after it, so "%4" and "%G1" fail. A decoded
// "%2B" stays '+' even with plusIsSpace, because only a literal '+' is turned into a space.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      c = ' ';
    }
    // This check runs after decoding, so a raw NUL and "%00" both make the call return nothing.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

// Example: "a b/é" becomes "a%20b%2F%C3%A9". Hex digits are upper case, and '+' is encoded as
// "%2B".
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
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

// Splits on '&', then on the first '=' of each pair. Empty pairs ("a=1&&b") are skipped and do not
// count toward maxPairs, but pairs that fail to decode do count. A name without '=' maps to "".
// try_emplace keeps the first value, so "a=1&a=2" gives a=1.
std::map<std::string, std::string> parseQuery(std::string_view text, bool plusIsSpace, std::size_t maxPairs) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0, pairs = 0;
  while (pos <= text.size() && pairs < maxPairs) {
    const auto end = std::min(text.find('&', pos), text.size());
    const auto pair = text.substr(pos, end - pos);
    pos = end + 1;
    if (pair.empty()) continue;
    ++pairs;
    const auto eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), plusIsSpace);
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : percentDecode(pair.substr(eq + 1), plusIsSpace);
    if (name && value) out.try_emplace(std::move(*name), std::move(*value));
  }
  return out;
}

std::optional<TargetUrl> parseTargetUrl(std::string_view url) {
  if (url.size() > 2048) return std::nullopt;
  // Refusing every space, control and non-ASCII byte up front means the later steps only ever see
  // printable ASCII.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '#') return std::nullopt;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  TargetUrl out;
  out.scheme = lower(url.substr(0, schemeEnd));
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  const auto rest = url.substr(schemeEnd + 3);
  const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
  const auto authority = rest.substr(0, authorityEnd);
  // A '@' anywhere in the authority is refused, so user info can never be taken for the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view hostPart = authority, portPart;
  // For a bracketed IPv6 literal, the host is the text between the brackets, and only ":port" may
  // follow the ']'.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostPart = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portPart = after.substr(1);
    }
  } else {
    // An unbracketed host splits at its first ':'. An unbracketed IPv6 literal such as "::1"
    // therefore gets an empty host and is refused below.
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      hostPart = authority.substr(0, colon);
      portPart = authority.substr(colon + 1);
    }
  }
  if (hostPart.empty()) return std::nullopt;
  for (char c : hostPart)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return std::nullopt;
  out.host = lower(hostPart);
  if (portPart.empty()) {
    if (authority.back() == ':') return std::nullopt;
    out.port = out.scheme == "https" ? 443 : 80;
  } else {
    // At most five digits reach stoi, so the conversion cannot overflow; the range check then
    // keeps 1..65535.
    if (portPart.size() > 5 || !std::all_of(portPart.begin(), portPart.end(), ::isdigit)) return std::nullopt;
    out.port = std::stoi(std::string(portPart));
    if (out.port < 1 || out.port > 65535) return std::nullopt;
  }
  const auto pathAndQuery = rest.substr(authorityEnd);
  const auto path = pathAndQuery.substr(0, std::min(pathAndQuery.find('?'), pathAndQuery.size()));
  out.path = path.empty() ? "/" : std::string(path);
  if (out.path.front() != '/') return std::nullopt;
  return out;
}

bool redirectAllowed(std::string_view url, const std::vector<std::string>& configured) {
  const auto target = parseTargetUrl(url);
  if (!target) return false;
  // The loopback pass applies only to plain http; an https loopback target must match a configured
  // entry like any other.
  if (target->scheme == "http" && isLoopbackHost(target->host)) return true;
  // Dot segments could climb out of an allowed path prefix once the browser resolves them.
  if (target->path.find("/.") != std::string::npos || target->path.find('%') != std::string::npos) return false;
  for (const auto& entry : configured) {
    const auto allowed = parseTargetUrl(entry);
    if (!allowed || allowed->scheme != target->scheme || allowed->host != target->host ||
        allowed->port != target->port)
      continue;
    const auto& prefix = allowed->path;
    if (target->path == prefix) return true;
    // Prefix match at a boundary: either the prefix already ends in '/', or the next character of
    // the longer target path is '/'. The index is in range because equal paths have already
    // returned.
    if (target->path.rfind(prefix, 0) == 0 && (prefix.back() == '/' || target->path[prefix.size()] == '/'))
      return true;
  }
  return false;
}

std::string appendQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = url;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  // A sep of '\0' means no separator is written before the first pair, because the URL already
  // ends in one.
  if (!url.empty() && (url.back() == '?' || url.back() == '&')) sep = '\0';
  for (const auto& [name, value] : params) {
    if (sep) out += sep;
    out += percentEncode(name) + "=" + percentEncode(value);
    sep = '&';
  }
  return out;
}

}  // namespace vd::server
