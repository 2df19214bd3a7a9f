#pragma once
// The program's log: single lines on standard error, never written to a file by us. Never pass
// secrets (tokens, codes, keys) or bridge arguments.
#include <string_view>

namespace vd {

void logInfo(std::string_view line);
void logWarning(std::string_view line);

}  // namespace vd
