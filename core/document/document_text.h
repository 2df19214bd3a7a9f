#pragma once
// Trimming and collapsing white space as the page's scripts do (vd::text::isJsWhitespace), so
// the text derived here matches what the editor shows.
#include <string>
#include <string_view>

namespace vd::notes::text {

// Byte length of the white-space character at `pos` (0 when there is none).
std::size_t spaceAt(std::string_view s, std::size_t pos);

std::string_view trim(std::string_view s);
std::string_view trimEnd(std::string_view s);

// Runs of three or more line breaks made exactly two: blocks end with one, so empty paragraphs
// would otherwise pile up blank lines.
std::string squeezeBlankLines(std::string_view s);

// "%" and the byte in two upper-case hexadecimal digits, as URLs escape bytes.
void appendPercentEncoded(std::string& out, unsigned char byte);

// Every run of white space made one space, then trimmed.
std::string collapseSpaces(std::string_view s);

}  // namespace vd::notes::text
