/*
 * Reads where the backend is from an optional JSON file in the profile directory, lets environment
 * variables override each field, and checks every value before use. loadBackendSettings reads the
 * file with a size cap and hands its text to parseBackendSettings. A missing file is parsed as no
 * file, so the environment alone can configure the backend. Parsing returns nothing when neither
 * source gives a URL, and an "invalid" error for a malformed file, a bad URL or a bad client key.
 * The service origin falls back to the checked backend URL.
 */
#include "core/backend/settings.h"

#include "core/util/json_input.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vd::backend {
namespace {

// Cap on the settings file, checked against the file size before reading and again on the text
// before parsing.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// Longest URL or client key accepted.
constexpr std::size_t kMaxValueChars = 4096;

// True only when every byte is visible ASCII: space, control bytes and anything from 0x7f up fail.
// An empty string passes.
bool printableAscii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// The host of "host[:port]" names this computer.
bool isLoopbackAuthority(std::string_view authority) {
  std::string_view host = authority;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only digits and dots may follow "127.", so "127.example.com" is not loopback.
  const bool dottedDigits = lower.find_first_not_of("0123456789.") == std::string::npos;
  return lower == "localhost" || lower == "[::1]" || (lower.starts_with("127.") && dottedDigits);
}

// An absolute http(s) URL with a host and no user name or password in it.
Result<std::string> checkUrl(std::string_view what, std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  const auto scheme = url.find("://");
  const std::string_view rest = scheme == std::string::npos ? std::string_view() : std::string_view(url).substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const bool ok = url.size() <= kMaxValueChars && printableAscii(url) &&
                  (url.starts_with("http://") || url.starts_with("https://")) && !authority.empty() &&
                  authority.find('@') == std::string_view::npos && url.find_first_of("?#") == std::string::npos;
  if (!ok) return Error::make("invalid", std::string(what) + " must be an http or https URL without credentials");
  // Tokens and notes travel to the backend: in plain text only to this computer itself.
  if (url.starts_with("http://") && !isLoopbackAuthority(authority)) {
    return Error::make("invalid", std::string(what) + " must use https unless it is on this computer (127.0.0.1, localhost or [::1])");
  }
  return url;
}

// An absent key, a null and an empty string all read as unset, so the environment can still supply
// the value; any other non-text value is an error.
Result<std::optional<std::string>> stringField(const json& file, const char* key) {
  if (!file.contains(key) || file[key].is_null()) return std::optional<std::string>();
  if (!file[key].is_string()) return Error::make("invalid", std::string("backend setting \"") + key + "\" must be text");
  std::string value = file[key];
  if (value.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

}  // namespace

// An empty variable counts as unset, the same as a missing one.
std::optional<std::string> processEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Result<std::optional<BackendSettings>> parseBackendSettings(std::optional<std::string_view> fileText,
                                                            const EnvLookup& env) {
  // Without file text, parsing starts from an empty object, so only the environment supplies
  // values.
  json file = json::object();
  if (fileText) {
    if (fileText->size() > kMaxFileBytes) return Error::make("invalid", "backend settings file is too large");
    file = parseJsonInput(*fileText);
    // Any parsed result other than an object is refused, including arrays and plain values.
    if (!file.is_object()) return Error::make("invalid", "backend settings file is not a JSON object");
  }
  auto url = VD_TRY(stringField(file, "url"));
  auto anonKey = VD_TRY(stringField(file, "anonKey"));
  auto origin = VD_TRY(stringField(file, "serviceOrigin"));
  // Each environment variable overrides its own field independently; a file URL combined with
  // VERDALIS_ANON_KEY uses the file's URL and the environment's key.
  if (auto v = env("VERDALIS_BACKEND_URL")) url = v;
  if (auto v = env("VERDALIS_ANON_KEY")) anonKey = v;
  if (auto v = env("VERDALIS_SERVICE_ORIGIN")) origin = v;
  // With no URL from either source, the result is empty and the key and origin are not checked at
  // all.
  if (!url) return std::optional<BackendSettings>();

  BackendSettings settings;
  settings.url = VD_TRY(checkUrl("the backend URL", *url));
  if (!anonKey || anonKey->size() > kMaxValueChars || !printableAscii(*anonKey)) {
    return Error::make("invalid", "the backend's client key is missing or not printable text");
  }
  settings.anonKey = *anonKey;
  // An unset origin takes the URL already checked and stripped of trailing slashes.
  settings.serviceOrigin = origin ? VD_TRY(checkUrl("the service origin", *origin)) : settings.url;
  return std::optional<BackendSettings>(std::move(settings));
}

Result<std::optional<BackendSettings>> loadBackendSettings(const std::filesystem::path& profileDir,
                                                           const EnvLookup& env) {
  const auto path = profileDir / kBackendSettingsFile;
  std::error_code ec;
  // exists also reports false when the check itself fails, and either way the environment alone is
  // used.
  if (!std::filesystem::exists(path, ec)) return parseBackendSettings(std::nullopt, env);
  const auto size = std::filesystem::file_size(path, ec);
  // The size is checked before reading, so an oversized file is never buffered; a failed size
  // query gives the same error.
  if (ec || size > kMaxFileBytes) return Error::make("invalid", "cannot read " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open or read of the stream reports the same error as a size failure.
  if (!in) return Error::make("invalid", "cannot read " + path.string());
  return parseBackendSettings(text.str(), env);
}

}  // namespace vd::backend
