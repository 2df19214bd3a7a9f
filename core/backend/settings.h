#pragma once
// Where the backend is: its base URL, its public client key and the service's web origin. They
// are settings of the deployment, never built in: "<profile>/backend.json"
// {"url", "anonKey", "serviceOrigin"}, each overridden by the environment variables
// VERDALIS_BACKEND_URL, VERDALIS_ANON_KEY and VERDALIS_SERVICE_ORIGIN. Without a URL the program
// offers only the signed-out mode.
#include "core/util/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::backend {

inline constexpr std::string_view kBackendSettingsFile = "backend.json";

struct BackendSettings {
  std::string url;            // "http(s)://host[:port][/path]", no trailing "/"
  std::string anonKey;        // sent as the "apikey" header; not a secret, but never logged
  std::string serviceOrigin;  // "/api/" calls go here; the backend URL when not set
};

// Looks up one environment variable; nothing when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnv(const char* name);

// Nothing when no URL is configured. Error "invalid" for a malformed file or value, so a broken
// setting is reported rather than silently turned into the signed-out mode.
Result<std::optional<BackendSettings>> parseBackendSettings(std::optional<std::string_view> fileText,
                                                            const EnvLookup& env);
Result<std::optional<BackendSettings>> loadBackendSettings(const std::filesystem::path& profileDir,
                                                           const EnvLookup& env = processEnv);

}  // namespace vd::backend
