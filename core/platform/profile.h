#pragma once
// The profile folder: where one user's Verdalis data lives on this computer.
#include "core/util/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vd::platform {

// The folder to use: the explicit one when given, else $VERDALIS_PROFILE, else
// $XDG_CONFIG_HOME/Verdalis (~/.config/Verdalis when XDG_CONFIG_HOME is unset).
std::filesystem::path resolveProfileDir(const std::optional<std::filesystem::path>& explicitDir);

// dir / (name + suffix) when name is a plain file name: letters, digits, '-', '_' and '.', not
// starting with '.', at most 200 characters. Names can come partly from outside (a user id),
// so nothing that could climb out of dir or hide a file is let through.
Result<std::filesystem::path> childPath(const std::filesystem::path& dir, std::string_view name,
                                        std::string_view suffix);

// Creates the folder (and parents) when missing and makes it owner-only.
Result<std::filesystem::path> ensureOwnerOnlyDir(const std::filesystem::path& dir);

}  // namespace vd::platform
