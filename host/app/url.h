#pragma once
// The little URL handling the host needs: the scheme of a link it is asked to open, and the
// query of a sign-in callback. Input comes from other programs and from the page, so every
// malformed form gives a clear error instead of a guess.
#include "core/util/result.h"

#include <map>
#include <string>
#include <string_view>

namespace vd::host {

struct Url {
  std::string scheme;  // lower case; empty for a relative reference
  std::string query;   // raw text between '?' and '#', without either
};

// Checks the overall form (no control characters, a well-formed scheme, valid percent escapes
// outside the query, a numeric port) and splits out what the host looks at.
Result<Url> parseUrl(std::string_view text);

// Query parameters, the first value of each name; '+' is a space. A pair with a broken escape is
// skipped, as are pairs holding ';'.
std::map<std::string, std::string> parseQuery(std::string_view query);

// The payload of the "auth-callback" event: the six callback fields, "" where absent.
json authFromQuery(std::string_view query);

}  // namespace vd::host
