#pragma once
// Starting other programs: note windows (this executable again) and the desktop's URL opener.
// Arguments go straight to exec; no shell ever sees them.
#include "core/util/result.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vd::host::platform {

// The path of the running executable.
Result<std::filesystem::path> currentExecutable();

struct DetachedProcess {
  std::string program;  // absolute path, or a name looked up in PATH
  std::vector<std::string> args;
  std::filesystem::path workDir;  // empty: keep ours
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) our environment
};

// Starts the program without waiting for it and without keeping a handle: it outlives us and
// is never left as a zombie. Fails with the system's text when it cannot be started.
Result<void> startDetached(const DetachedProcess& process);

}  // namespace vd::host::platform
