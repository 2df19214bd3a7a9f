/*
 * Measures, trims and collapses white space by vd::text::isJsWhitespace, walking strings forward
 * one UTF-8 character at a time so multibyte spaces are found; spaceAt is the primitive the other
 * functions build on. Also caps blank-line runs and writes percent escapes.
 */
#include "core/document/document_text.h"

#include "core/util/text.h"

namespace vd::notes::text {

std::size_t spaceAt(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return vd::text::isJsWhitespace(b) ? 1 : 0;
  std::size_t next = pos;
  const char32_t cp = vd::text::decodeUtf8(s, next);
  // An invalid sequence decodes to U+FFFD and never counts as space.
  return cp != 0xFFFD && vd::text::isJsWhitespace(cp) ? next - pos : 0;
}

std::string_view trimEnd(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended; decoding backwards
  // through possibly invalid UTF-8 is not worth the trouble.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t space = spaceAt(s, pos);
    if (space) {
      pos += space;
    } else {
      vd::text::decodeUtf8(s, pos);
      // `end` moves only past non-space characters, so trailing white space falls outside the
      // result.
      end = pos;
    }
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (const std::size_t space = spaceAt(s, start)) start += space;
  return trimEnd(s.substr(start));
}

std::string squeezeBlankLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t run = 0;
  for (const char c : s) {
    // Counts consecutive '\n' bytes only: "a\n\n\n\nb" becomes "a\n\nb".
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

void appendPercentEncoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::string collapseSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (std::size_t pos = 0; pos < s.size();) {
    if (const std::size_t space = spaceAt(s, pos)) {
      // A space is pending only after some output, so leading white space is dropped. It is
      // written only before a following character, so trailing white space is too.
      pendingSpace = !out.empty();
      pos += space;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    const std::size_t start = pos;
    vd::text::decodeUtf8(s, pos);
    out.append(s, start, pos - start);
  }
  return out;
}

}  // namespace vd::notes::text
