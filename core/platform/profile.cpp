/*
 * Works out where the profile folder lives, checks names before they become file names in it, and
 * creates owner-only folders. An explicit or $VERDALIS_PROFILE folder is made absolute;
 * $XDG_CONFIG_HOME counts only when it already starts with '/', so a relative value falls through
 * to $HOME/.config/Verdalis, or /tmp/.config/Verdalis when HOME is empty.
 */
#include "core/platform/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vd::platform {

std::filesystem::path resolveProfileDir(const std::optional<std::filesystem::path>& explicitDir) {
  if (explicitDir && !explicitDir->empty()) return std::filesystem::absolute(*explicitDir);
  if (const char* env = std::getenv("VERDALIS_PROFILE"); env && *env) return std::filesystem::absolute(env);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "Verdalis";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "Verdalis";
}

Result<std::filesystem::path> childPath(const std::filesystem::path& dir, std::string_view name,
                                        std::string_view suffix) {
  constexpr std::string_view allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";
  // Examples: "a/b" fails on '/', ".hidden" and "..x" fail on the leading dot, "user-42" passes.
  // The error quotes at most 60 characters of the name.
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.find_first_not_of(allowed) != std::string_view::npos) {
    return Error::make("invalid", "not a usable file name: " + std::string(name.substr(0, 60)));
  }
  return dir / (std::string(name) + std::string(suffix));
}

Result<std::filesystem::path> ensureOwnerOnlyDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::make("io", "cannot create " + dir.string() + ": " + ec.message());
  // The mode is set on every call, so a folder that already existed with wider rights is narrowed
  // too. Only the last folder gets 0700; parents made along the way keep the default mode.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return Error::make("io", "cannot protect " + dir.string() + ": " + std::strerror(errno));
  }
  return dir;
}

}  // namespace vd::platform
