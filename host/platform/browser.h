#pragma once
// Hands a URL to the user's default browser or mail program.
#include "core/util/result.h"

#include <string>

namespace vd::host::platform {

// The URL travels as one argument to the desktop's opener; its scheme is checked by the caller.
Result<void> openInDefaultBrowser(const std::string& url);

}  // namespace vd::host::platform
