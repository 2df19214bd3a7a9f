#pragma once
#include <string>
#include <string_view>

namespace vd {

// A random version-4 UUID in lower-case text.
std::string newUuid();
// The UUID form: 36 characters, '-' at 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
bool isUuid(std::string_view s);

}  // namespace vd
