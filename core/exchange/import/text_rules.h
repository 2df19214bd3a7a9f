#pragma once
// Small text rules the importers share, with white space as the page's \s sees it.
#include <optional>
#include <string>
#include <string_view>

namespace vd::exchange {

std::string trimJs(std::string_view text);
std::string trimJsStart(std::string_view text);
std::string trimJsEnd(std::string_view text);
// Every run of white space made one space (nothing trimmed).
std::string collapseSpaces(std::string_view text);
std::string asciiLower(std::string_view text);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool endsWithNoCase(std::string_view text, std::string_view suffix);
// Percent-decoding of a URL component; nothing when an escape is malformed or the result is
// not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
// Whether the text is an http or https address.
bool isWebAddress(std::string_view text);

}  // namespace vd::exchange
