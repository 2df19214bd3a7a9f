#pragma once
// Secrets at rest (the saved sign-in session, wrap keys): kept by the desktop's data-protection
// service, never in the profile's ordinary files. On Linux that is the Secret Service through
// libsecret; where no Secret Service runs (headless machines, CI) the secrets go to owner-only
// files in "<profile>/secrets/", which is as far as the file system can protect them.
#include "core/util/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vd::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Names are plain file names (letters, digits, '-', '_', '.'), unique within the profile.
  virtual Result<std::optional<std::string>> load(std::string_view name) = 0;
  virtual Result<void> save(std::string_view name, std::string_view secret) = 0;
  // Removing a secret that is not there succeeds.
  virtual Result<void> remove(std::string_view name) = 0;
};

// Owner-only files in dir, each written whole (".tmp", then rename).
std::unique_ptr<SecretStore> fileSecretStore(std::filesystem::path dir);

// The platform's store for this profile: the Secret Service when the session bus offers one,
// else fileSecretStore(profileDir / "secrets").
std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& profileDir);

}  // namespace vd::platform
