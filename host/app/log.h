#pragma once
// The host logs through the core's log (single lines on standard error); the names stay in the
// host's namespace so its files read as before. Never pass secrets or bridge arguments.
#include "core/util/log.h"

namespace vd::host {

using vd::logInfo;
using vd::logWarning;

}  // namespace vd::host
