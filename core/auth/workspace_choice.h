#pragma once
// Which workspace a signed-in start opens, and the per-user entries that remember it.
#include "core/util/result.h"

#include <optional>
#include <string>

namespace vd::auth {

// Per-user entries of the profile's key-value store: "vn-" + kind + "-" + user id.
std::string userKey(const std::string& kind, const std::string& userId);
inline constexpr const char* kLastUserKey = "vn-last-user";
inline constexpr const char* kWorkspaceListKind = "wss";
inline constexpr const char* kLastWorkspaceKind = "ws";

// From a "my_workspaces" list: the workspace with the wanted id when listed; else the first the
// user created that is not a single-notebook space, else the first that is not one, else the
// first. Nothing for an empty list. Entries that are not workspace objects are passed over.
std::optional<json> chooseWorkspace(const json& workspaces, const std::string& wantedId);

}  // namespace vd::auth
