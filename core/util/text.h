#pragma once
// Text helpers. Stored text is UTF-8, but limits count as the page does: in UTF-16 code units.
#include <cstddef>
#include <string>
#include <string_view>

namespace vd::text {

// Number of UTF-16 code units the UTF-8 text takes (invalid bytes count as one U+FFFD each).
std::size_t utf16Length(std::string_view utf8);

// The longest prefix of at most maxUnits UTF-16 code units; never splits a character, so a
// character above U+FFFF that would straddle the limit is left out whole.
std::string cutUtf16(std::string_view utf8, std::size_t maxUnits);

// Replaces every invalid UTF-8 sequence with U+FFFD, so output is always valid UTF-8.
std::string sanitizeUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Decodes one code point at pos, advancing pos; invalid bytes give U+FFFD and advance by one.
char32_t decodeUtf8(std::string_view s, std::size_t& pos);
void appendUtf8(std::string& out, char32_t cp);

// Compares two UTF-8 strings by UTF-16 code units, as JavaScript's < does on strings.
int compareUtf16(std::string_view a, std::string_view b);

// White space as the page's regular expressions (\s) and trim() see it: Unicode White_Space
// plus U+FEFF.
bool isJsWhitespace(char32_t c);

}  // namespace vd::text
