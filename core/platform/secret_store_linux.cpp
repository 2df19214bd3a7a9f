#include "core/platform/secret_store.h"
#include "core/util/log.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace vd::platform {
namespace {

const SecretSchema* verdalisSchema() {
  static const SecretSchema schema = {
      "app.verdalis.Secret",
      SECRET_SCHEMA_NONE,
      {{"profile", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Error takeError(GError* error, const char* what) {
  Error out = Error::make("secret_service", std::string(what) + ": " + (error ? error->message : "unknown failure"));
  if (error) g_error_free(error);
  return out;
}

// The Secret Service, with the file store as the fallback for what it cannot take and as the
// place secrets saved while it was away are still found.
class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(std::string profile, std::unique_ptr<SecretStore> files)
      : profile_(std::move(profile)), files_(std::move(files)) {}

  Result<std::optional<std::string>> load(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(verdalisSchema(), nullptr, &error, "profile", profile_.c_str(), "name",
                                               key.c_str(), nullptr);
    // A failed lookup is not "no session saved": the caller would sign the user out.
    if (error) return takeError(error, "cannot read secret");
    if (!value) return files_->load(name);
    std::optional<std::string> out(value);
    secret_password_free(value);
    return out;
  }

  Result<void> save(std::string_view name, std::string_view secret) override {
    const std::string key(name), text(secret), label = "Verdalis " + key;
    GError* error = nullptr;
    const bool stored = secret_password_store_sync(verdalisSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   text.c_str(), nullptr, &error, "profile", profile_.c_str(), "name",
                                                   key.c_str(), nullptr);
    if (!stored) {
      logWarning(takeError(error, "the system secret store refused a secret, keeping it in an owner-only file").message);
      return files_->save(name, secret);
    }
    return files_->remove(name);  // an older copy from a time without the service
  }

  Result<void> remove(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    secret_password_clear_sync(verdalisSchema(), nullptr, &error, "profile", profile_.c_str(), "name", key.c_str(),
                               nullptr);
    Result<void> fromService = error ? Result<void>(takeError(error, "cannot remove secret")) : okResult();
    VD_TRY_VOID(files_->remove(name));
    return fromService;
  }

 private:
  std::string profile_;
  std::unique_ptr<SecretStore> files_;
};

// Without a session bus libsecret would try to start one (X11 autolaunch) or wait for a
// service that cannot come; go straight to the files instead.
bool sessionBusAvailable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus");
}

bool secretServiceRunning() {
  if (!sessionBusAvailable()) return false;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error) g_error_free(error);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

}  // namespace

std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& profileDir) {
  auto files = fileSecretStore(profileDir / "secrets");
  if (!secretServiceRunning()) {
    logWarning("no system secret store is running: secrets are kept in owner-only files of the profile");
    return files;
  }
  return std::make_unique<SecretServiceStore>(profileDir.string(), std::move(files));
}

}  // namespace vd::platform
