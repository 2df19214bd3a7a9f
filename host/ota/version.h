#pragma once
// Bundle versions: exactly three dot-separated decimal parts ("1.4.2").
#include <string_view>

namespace vd::ota {

// Each part is a non-empty run of digits without a leading zero ("0" alone is fine) that fits a
// signed 64-bit integer.
bool validVersion(std::string_view version);

// Compares part by part as numbers; a missing or unreadable part counts as 0.
bool semverLess(std::string_view a, std::string_view b);

}  // namespace vd::ota
