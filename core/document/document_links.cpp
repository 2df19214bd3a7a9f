// Link targets: note links, and typed targets made canonical the way the page's URL parser
// writes them back (the WHATWG URL rules, for the three schemes a note may link to).
#include "core/document/document.h"
#include "core/document/document_text.h"
#include "core/util/text.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vd::notes {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// lower() folds only 'A' to 'Z', so bytes of multibyte UTF-8 characters pass through unchanged and
// never match an ASCII letter by accident.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `s` is lowered, so `prefix` must already be lower case: "HTTP:x" matches "http:", but
// nothing matches "HTTP:".
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// Equal length plus a full-length case-insensitive prefix match is full equality, with `other`
// again given in lower case.
bool equalsNoCase(std::string_view s, std::string_view other) {
  return s.size() == other.size() && startsWithNoCase(s, other);
}

// ---- percent-encoding sets ----

using ByteSet = bool (*)(unsigned char);
// Covers C0 controls, DEL and every byte from 0x80 up, so non-ASCII characters are escaped byte by
// byte, e.g. "é" (C3 A9) becomes "%C3%A9".
bool controlSet(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragmentSet(unsigned char c) {
  return controlSet(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The sets nest: control, then query, then path, then userinfo. The fragment set branches off
// control on its own. The special query set adds the apostrophe, for http and https only.
bool querySet(unsigned char c) {
  return controlSet(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool specialQuerySet(unsigned char c) { return querySet(c) || c == '\''; }
bool pathSet(unsigned char c) {
  return querySet(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool userinfoSet(unsigned char c) {
  return pathSet(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Bytes in `set` become "%XX" and all others are copied. '%' is in no set, so escapes already
// present survive: "a%20b c" with querySet gives "a%20b%20c".
std::string percentEncode(std::string_view s, ByteSet set) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (set(c)) {
      text::appendPercentEncoded(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// Returns -1 for anything that is not a hex digit, which callers test before using the value.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%41" becomes "A". Incomplete or non-hex escapes such as "%G1" are copied literally rather than
// rejected.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- hosts ----

bool isForbiddenHostByte(unsigned char c) {
  // Bytes no host may contain; opaque hosts are checked against exactly this list.
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains additionally exclude controls, '%' and DEL. This is checked on the ASCII form after IDNA
// mapping.
bool isForbiddenDomainByte(unsigned char c) {
  return isForbiddenHostByte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// A number in one of the forms an IPv4 address part may take (decimal, 0x hex, 0 octal);
// saturates far above any valid part so overflow cannot pass as an address.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  // An empty part, as in "1..2", is never a number.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "0x" selects hex. "0x" alone leaves an empty string, which reads as 0.
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hexValue(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Capping at 2^40 keeps value * 16 + 15 far inside 64 bits. Every caller's limit is at most
    // 2^32, so a capped value is always rejected.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Empty parts are kept: "a..b" gives "a", "", "b", and "" gives one empty part, so the result is
// never empty and back() is always valid.
std::vector<std::string_view> splitOn(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a host must be read as IPv4. That holds when the last label (ignoring one
// trailing dot) is all decimal digits or a valid "0x" hex number: "example.com" gives false,
// "1.2.3.4." and "foo.0x1f" give true.
bool endsInNumber(std::string_view domain) {
  std::vector<std::string_view> parts = splitOn(domain, '.');
  if (parts.back().empty()) {
    // A domain that is just "" has no label to test.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), isDigit)) return true;
  return ipv4Number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         lower(last[1]) == 'x';
}

std::optional<std::string> parseIpv4(std::string_view domain) {
  std::vector<std::string_view> parts = splitOn(domain, '.');
  // Only one trailing dot is dropped; any other empty label fails in ipv4Number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = ipv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With 1 to 4 numbers the shift is 32 down to 8 bits, the room left for the last number.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", unsigned((address >> 24) & 0xFF),
                unsigned((address >> 16) & 0xFF), unsigned((address >> 8) & 0xFF),
                unsigned(address & 0xFF));
  return std::string(out);
}

// "[...]" written back with the longest run of zero pieces as "::" and lower-case hex.
std::optional<std::string> parseIpv6(std::string_view bracketed) {
  // Callers check the leading '['; the text between the brackets goes to inet_pton, which does all
  // syntax checking.
  if (bracketed.size() < 2 || bracketed.back() != ']') return std::nullopt;
  const std::string inner(bracketed.substr(1, bracketed.size() - 2));
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  // Each 16-bit piece is two network-order bytes, high byte first.
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  std::size_t bestStart = 8;
  std::size_t bestLength = 1;  // only runs of two or more are compressed
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Strictly longer only, so among equal runs the first wins: pieces 1,0,0,2,0,0,3,4 give
    // "1::2:0:0:3:4".
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    // Jumps past a zero run, or one step when the piece is non-zero.
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      // At the start "::" is needed, since no earlier piece wrote a colon. Elsewhere the previous
      // piece's trailing ':' plus this one make "::". Pieces 1,0,...,0 give "[1::]", and all zeros
      // give "[::]".
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    char piece[8];
    // Lower-case hex without leading zeros, at most four digits, fits the buffer.
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Maps a Unicode domain to its ASCII (Punycode) form under UTS #46 nontransitional rules with bidi
// and CONTEXTJ checks. The converter is created once. If ICU cannot create it, every domain is
// rejected.
std::optional<std::string> domainToAscii(const std::string& domain) {
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  // Inputs over 4096 bytes are refused before conversion.
  if (!idna || domain.size() > 4096) return std::nullopt;
  // Four bytes per input byte plus slack. Should ICU need more room it reports a failure status,
  // which the check below turns into nullopt.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()),
                                                out.data(), int32_t(out.size()), &info, &status);
  // Hyphen placement and DNS lengths are not checked by browsers.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Any error flag outside the ignored set, a failure status or an empty result rejects the
  // domain.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
  out.resize(std::size_t(length));
  return out;
}

std::optional<std::string> parseSpecialHost(std::string_view input) {
  if (input.starts_with('[')) return parseIpv6(input);
  const std::string decoded = percentDecode(input);
  if (!vd::text::isValidUtf8(decoded)) return std::nullopt;
  auto ascii = domainToAscii(decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (const char c : *ascii) {
    if (isForbiddenDomainByte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // A host ending in a number must be a whole IPv4 address, so "foo.1" fails: "foo" is not a
  // number.
  if (endsInNumber(*ascii)) return parseIpv4(*ascii);
  return ascii;
}

// Hosts of non-special URLs keep their case and their '%' escapes. Only control and non-ASCII
// bytes are encoded.
std::optional<std::string> parseOpaqueHost(std::string_view input) {
  if (input.starts_with('[')) return parseIpv6(input);
  for (const char c : input) {
    if (c != '%' && isForbiddenHostByte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return percentEncode(input, controlSet);
}

// ---- the URL ----

struct Url {
  std::string scheme;
  // True for http and https, which get backslash separators, host mapping, default ports and a
  // path of at least "/".
  bool special = false;
  // Set when the text had a host part, so href() writes "//" even for an empty opaque host.
  bool hasAuthority = false;
  std::string userinfo;  // "user[:password]" already encoded, or empty
  // Already in written-back form: ASCII domain, dotted IPv4, bracketed IPv6 or encoded opaque
  // text.
  std::string host;
  std::string port;
  // Either "/" plus segments after an authority, or an opaque path.
  std::string path;
  // Optional, so an empty query written as "?" stays distinct from no query at all.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Writes the parts back in URL order. Only the scheme is always present, and a present-but-empty
  // query or fragment still prints its delimiter.
  std::string href() const {
    std::string out = scheme + ":";
    if (hasAuthority) {
      out += "//";
      if (!userinfo.empty()) out += userinfo + "@";
      out += host;
      if (!port.empty()) out += ":" + port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

// Backslash separates path segments only in special URLs.
bool isSeparator(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Dot segments also count when percent-encoded, in either case: "%2E" and "%2e" are both ".".
bool isSingleDot(std::string_view s) { return s == "." || equalsNoCase(s, "%2e"); }
bool isDoubleDot(std::string_view s) {
  return s == ".." || equalsNoCase(s, ".%2e") || equalsNoCase(s, "%2e.") ||
         equalsNoCase(s, "%2e%2e");
}

// The path after an authority: segments split on separators, dot segments resolved.
std::string parsePath(std::string_view input, bool special) {
  // `input` is either empty or starts with the separator that ended the authority, as parseUrl
  // cuts it.
  if (input.empty()) return special ? "/" : "";
  input.remove_prefix(1);  // the separator that ended the authority
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && !isSeparator(input[i], special)) continue;
    const std::string_view segment = input.substr(start, i - start);
    const bool last = i == input.size();
    // ".." removes the previous segment. At the end it leaves an empty segment, so "/a/b/.." gives
    // "/a/", while "/a/./b" gives "/a/b".
    if (isDoubleDot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (isSingleDot(segment)) {
      if (last) segments.emplace_back();
    } else {
      // Segments are joined with '/', so in special URLs "\a\b" is written "/a/b".
      segments.push_back(percentEncode(segment, pathSet));
    }
    start = i + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  // Special URLs never have an empty path; "/.." alone gives "/".
  return out.empty() && special ? "/" : out;
}

// Sets hasAuthority before any check; on a false return parseUrl discards the whole URL. The last
// '@' splits off userinfo, so "a@b@host" has user "a%40b".
bool parseAuthority(std::string_view authority, Url& url) {
  url.hasAuthority = true;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // The first ':' divides user from password; later colons stay in the password, encoded as %3A.
    const std::size_t colon = userinfo.find(':');
    const std::string user = percentEncode(userinfo.substr(0, colon), userinfoSet);
    const std::string password =
        colon == std::string_view::npos ? "" : percentEncode(userinfo.substr(colon + 1), userinfoSet);
    // An empty password drops its colon: "user:@host" gives "user@host".
    url.userinfo = password.empty() ? user : user + ":" + password;
    authority.remove_prefix(at + 1);
    // "user@" with nothing after it has no host.
    if (authority.empty()) return false;
  }
  std::size_t colon = std::string_view::npos;
  bool inBrackets = false;
  // Colons inside brackets belong to an IPv6 address; the loop stops at the first colon outside
  // them.
  for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') inBrackets = true;
    if (authority[i] == ']') inBrackets = false;
    if (authority[i] == ':' && !inBrackets) colon = i;
  }
  const std::string_view hostText = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
    // Leading zeros are dropped before comparing: "0080" becomes "80", which http then omits as
    // default. "000" becomes "0", and an empty port ("host:") prints nothing.
    const std::size_t nonZero = std::min(port.find_first_not_of('0'), port.size());
    const std::string_view digits = port.substr(nonZero);
    // Both strings have five digits here, so string comparison orders them like numbers.
    if (digits.size() > 5 || (digits.size() == 5 && digits > "65535")) return false;
    const std::string value = port.empty() ? "" : digits.empty() ? "0" : std::string(digits);
    const bool isDefault = (url.scheme == "http" && value == "80") ||
                           (url.scheme == "https" && value == "443");
    if (!isDefault) url.port = value;
  }
  // Special URLs need a host; opaque hosts may be empty.
  if (url.special && hostText.empty()) return false;
  auto host = url.special ? parseSpecialHost(hostText) : parseOpaqueHost(hostText);
  if (!host) return false;
  url.host = std::move(*host);
  return true;
}

// The scheme is everything before the first ':', lower-cased. normalizeLink calls this only after
// checking one of three scheme prefixes, so that colon exists.
std::optional<Url> parseUrl(std::string_view input) {
  Url url;
  const std::size_t colon = input.find(':');
  url.scheme.reserve(colon);
  for (const char c : input.substr(0, colon)) url.scheme += lower(c);
  url.special = url.scheme == "http" || url.scheme == "https";
  std::string_view rest = input.substr(colon + 1);

  // The query and fragment split off first; neither may hold the other's delimiter unencoded.
  const std::size_t hash = rest.find('#');
  // The fragment splits off first at the first '#', so "x?b#c?d" has query "b" and fragment "c?d".
  if (hash != std::string_view::npos) {
    url.fragment = percentEncode(rest.substr(hash + 1), fragmentSet);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    // The apostrophe is escaped in queries of special URLs only.
    url.query = percentEncode(rest.substr(question + 1), url.special ? specialQuerySet : querySet);
    rest = rest.substr(0, question);
  }

  if (url.special || rest.starts_with("//")) {
    std::size_t start = 0;
    if (url.special) {
      while (start < rest.size() && isSeparator(rest[start], true)) ++start;
    } else {
      start = 2;
    }
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end], url.special)) ++end;
    if (!parseAuthority(rest.substr(start, end - start), url)) return std::nullopt;
    url.path = parsePath(rest.substr(end), url.special);
  } else {
    url.path = percentEncode(rest, controlSet);  // an opaque path, as mailto: addresses are
  }
  return url;
}

// "scheme:" at the start, as a URL parser would recognise it.
bool hasScheme(std::string_view s) {
  // A scheme is a letter, then letters, digits, '+', '-' or '.', up to a ':'. "example.com/a:b"
  // stops at '/', and "1ab:" fails at once.
  if (s.empty() || !isAlpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return true;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// A name, "@", and a domain with a dot, with no white space or slashes anywhere.
bool looksLikeEmail(std::string_view s) {
  const std::size_t at = s.find('@');
  // Needs exactly one '@', not at the start.
  if (at == 0 || at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (std::size_t pos = 0; pos < s.size();) {
    // White space is tested per character through spaceAt, so multibyte spaces also reject.
    if (s[pos] == '/' || text::spaceAt(s, pos)) return false;
    // Advances `pos` by one whole character so spaceAt always starts at a character boundary.
    vd::text::decodeUtf8(s, pos);
  }
  const std::string_view domain = s.substr(at + 1);
  const std::size_t dot = domain.find('.', 1);
  return dot != std::string_view::npos && dot + 1 < domain.size();
}

}  // namespace

// Requires the exact lower-case "note:" prefix and an id of 8 to 64 ASCII letters, digits or
// hyphens, returned without the prefix.
std::optional<std::string> noteLinkId(std::string_view href) {
  if (!href.starts_with("note:")) return std::nullopt;
  const std::string_view id = href.substr(5);
  if (id.size() < 8 || id.size() > 64) return std::nullopt;
  for (const char c : id) {
    if (!isAlpha(c) && !isDigit(c) && c != '-') return std::nullopt;
  }
  return std::string(id);
}

bool isNoteLink(std::string_view href) { return noteLinkId(href).has_value(); }

std::optional<std::string> normalizeLink(std::string_view typed) {
  if (typed.size() > 65536) return std::nullopt;  // nobody types a link this long
  std::string s;
  for (const char c : vd::text::sanitizeUtf8(text::trim(typed))) {
    // Control bytes such as tabs and newlines are removed wherever they are, not just at the ends;
    // bytes from 0x80 up are kept.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) s += c;
  }
  if (!hasScheme(s)) {
    if (looksLikeEmail(s)) {
      s = "mailto:" + s;
    } else if (s.starts_with("//")) {
      // A text starting with "//" gets only the scheme prepended.
      s = "https:" + s;
    } else {
      s = "https://" + s;
    }
  }
  // hasScheme accepts any scheme, so this case-insensitive prefix test is what turns away all
  // others.
  if (!startsWithNoCase(s, "http:") && !startsWithNoCase(s, "https:") &&
      !startsWithNoCase(s, "mailto:")) {
    return std::nullopt;
  }
  auto url = parseUrl(s);
  if (!url) return std::nullopt;
  return url->href();
}

bool isAllowedLink(std::string_view text) {
  // Note links are tested on the trimmed text; normalizeLink does its own trimming.
  return isNoteLink(text::trim(text)) || normalizeLink(text).has_value();
}

// Checks only the case-insensitive prefix; the rest of `href` is not parsed.
bool hasSafeLinkScheme(std::string_view href) {
  return startsWithNoCase(href, "http:") || startsWithNoCase(href, "https:") ||
         startsWithNoCase(href, "mailto:");
}

}  // namespace vd::notes
