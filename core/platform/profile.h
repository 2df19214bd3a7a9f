#pragma once
// The profile folder: where one user's Verdalis data lives on this computer.
#include "core/util/result.h"

#include <filesystem>
#include <optional>

namespace vd::platform {

// The folder to use: the explicit one when given, else $VERDALIS_PROFILE, else
// $XDG_CONFIG_HOME/Verdalis (~/.config/Verdalis when XDG_CONFIG_HOME is unset).
std::filesystem::path resolveProfileDir(const std::optional<std::filesystem::path>& explicitDir);

// Creates the folder (and parents) when missing and makes it owner-only.
Result<std::filesystem::path> ensureOwnerOnlyDir(const std::filesystem::path& dir);

}  // namespace vd::platform
