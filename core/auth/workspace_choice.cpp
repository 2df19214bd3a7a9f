/*
 * Builds per-user store keys and picks the workspace to open from a list, in one pass that
 * remembers three fallbacks.
 */
#include "core/auth/workspace_choice.h"

namespace vd::auth {
namespace {

bool isWorkspace(const json& w) { return w.is_object() && w.contains("id") && w["id"].is_string(); }
bool isNotebookSpace(const json& w) { return w.contains("kind") && w["kind"] == "notebook"; }
bool isCreator(const json& w) { return w.contains("is_creator") && w["is_creator"] == true; }

}  // namespace

std::string userKey(const std::string& kind, const std::string& userId) { return "vn-" + kind + "-" + userId; }

std::optional<json> chooseWorkspace(const json& workspaces, const std::string& wantedId) {
  if (!workspaces.is_array()) return std::nullopt;
  const json* firstOwnHome = nullptr;
  const json* firstHome = nullptr;
  const json* first = nullptr;
  for (const auto& w : workspaces) {
    if (!isWorkspace(w)) continue;
    // The wanted id wins at once, even when it is a notebook space, and ends the scan.
    if (!wantedId.empty() && w["id"] == wantedId) return w;
    if (!first) first = &w;
    // Notebook spaces can still be the plain first pick, but never a home.
    if (isNotebookSpace(w)) continue;
    if (!firstHome) firstHome = &w;
    if (!firstOwnHome && isCreator(w)) firstOwnHome = &w;
  }
  // Example: for a notebook space the user created followed by a plain space they did not create,
  // the second is returned: there is no own home, but it is the first home.
  for (const json* pick : {firstOwnHome, firstHome, first}) {
    if (pick) return *pick;
  }
  return std::nullopt;
}

}  // namespace vd::auth
