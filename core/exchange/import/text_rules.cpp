/*
 * Text helpers for the importers: trimming and collapsing white space as notes::text::spaceAt
 * measures it, ASCII-only case folding behind the prefix, suffix and web-address tests, and
 * percent-decoding that gives nothing on a malformed escape or non-UTF-8 output.
 */
#include "core/exchange/import/text_rules.h"

#include "core/document/document_text.h"
#include "core/util/text.h"

namespace vd::exchange {

// spaceAt answers the byte width of the space at a position, or zero, so a multi-byte space is
// skipped whole and the loop stops at the first non-space.
std::string trimJsStart(std::string_view s) {
  std::size_t start = 0;
  while (const std::size_t space = notes::text::spaceAt(s, start)) start += space;
  return std::string(s.substr(start));
}
std::string trimJsEnd(std::string_view s) { return std::string(notes::text::trimEnd(s)); }
std::string trimJs(std::string_view s) { return std::string(notes::text::trim(s)); }

std::string collapseSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inSpace = false;
  // Each non-space character is copied whole: decodeUtf8 moves pos past one character and the
  // bytes from at to pos are appended; "a \t b" gives "a", one ' ' for the run " \t ", then "b".
  for (std::size_t pos = 0; pos < s.size();) {
    if (const std::size_t space = notes::text::spaceAt(s, pos)) {
      if (!inSpace) out.push_back(' ');
      inSpace = true;
      pos += space;
      continue;
    }
    inSpace = false;
    const std::size_t at = pos;
    text::decodeUtf8(s, pos);
    out.append(s.substr(at, pos - at));
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; every byte of a multi-byte UTF-8 character is 0x80 or above and stays as
    // it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && asciiLower(s.substr(0, prefix.size())) == asciiLower(prefix);
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && asciiLower(s.substr(s.size() - suffix.size())) == asciiLower(suffix);
}

std::optional<std::string> percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // An escape needs two digits after the '%': for "a%4" the size is 3, i is 1, i + 2 is 3, and
    // the whole decode fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex(s[i + 1]);
    const int lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the byte 'A'; i then skips both digits.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Escapes can form any byte sequence, so validity is checked on the decoded bytes.
  if (!text::isValidUtf8(out)) return std::nullopt;
  return out;
}

bool isWebAddress(std::string_view s) { return startsWithNoCase(s, "http://") || startsWithNoCase(s, "https://"); }

}  // namespace vd::exchange
