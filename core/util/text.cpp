/*
 * Decodes, encodes, measures, cuts and compares UTF-8 text in terms of UTF-16 code units,
 * replacing malformed bytes with U+FFFD. Each reader goes through decodeUtf8, which always
 * advances pos by at least one byte, so its loops end on any input.
 */
#include "core/util/text.h"

namespace vd::text {

// pos must be below s.size(). A bad lead or continuation byte consumes one byte only, so the next
// byte is tried as a new lead.
char32_t decodeUtf8(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3; cp = b0 & 0x07; min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // With 3 bytes and a three-byte lead at pos 1, the check 1 + 2 >= 3 shows that the last
  // continuation byte is missing.
  if (pos + extra >= s.size()) {  // truncated sequence
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  // A character above U+FFFF takes a surrogate pair, so it counts 2; each replaced bad byte counts
  // 1.
  for (std::size_t pos = 0; pos < utf8.size();) units += decodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::string cutUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    const char32_t cp = decodeUtf8(utf8, next);
    const std::size_t width = cp >= 0x10000 ? 2 : 1;
    // Stops before a character that would overflow the limit, so a pair is never split: cutting an
    // emoji with maxUnits 1 yields an empty string.
    if (units + width > maxUnits) break;
    units += width;
    pos = next;
  }
  return sanitizeUtf8(utf8.substr(0, pos));
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    // A decoded U+FFFD counts as valid only when it came from its own three-byte encoding; a
    // decoding failure consumes just one byte.
    if (decodeUtf8(bytes, pos) == 0xFFFD && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      return false;
    }
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  // Each malformed byte becomes its own U+FFFD.
  for (std::size_t pos = 0; pos < bytes.size();) appendUtf8(out, decodeUtf8(bytes, pos));
  return out;
}

int compareUtf16(std::string_view a, std::string_view b) {
  // UTF-8 byte order equals code point order, which differs from UTF-16 order only where a
  // character above U+FFFF (surrogates D800-DFFF) meets one in E000-FFFF.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = decodeUtf8(a, i);
    char32_t cb = decodeUtf8(b, j);
    if (ca == cb) continue;
    // U+10000 maps to key D800 and so sorts before U+E000, though its code point is larger.
    auto key = [](char32_t c) -> char32_t { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c; };
    const char32_t ka = key(ca);
    const char32_t kb = key(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
    return ca < cb ? -1 : 1;  // same high surrogate: the low surrogates order like the code points
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool isJsWhitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace vd::text
