#pragma once
// The vaults of this process, one per user id, owned by the core and kept across workspace
// switches, so unlocking once unlocks every workspace of that user. The open session picks the
// current one (the signed-out user "local", or the signed-in account); the page reaches it
// through the "vault.*" operations and hears of it through "vault:status" (shapes in
// bridge/vault.json). Engine thread only.
#include "core/backend/client.h"
#include "core/bridge/dispatcher.h"
#include "core/crypto/vault.h"
#include "core/platform/key_value_store.h"
#include "core/shell/vault_backends.h"
#include "core/util/engine.h"

#include <filesystem>
#include <map>
#include <memory>

namespace vd::shell {

inline constexpr const char* kLocalVaultUser = "local";
inline constexpr const char* kVaultStatusEvent = "vault:status";

class VaultService {
 public:
  static Result<std::unique_ptr<VaultService>> open(const std::filesystem::path& profileDir, Engine& engine,
                                                    bridge::Dispatcher& dispatcher, const Clock& clock,
                                                    std::uint32_t passphraseIterations = crypto::kPassphraseIterations);
  ~VaultService();

  void registerOperations();

  // The vault of the signed-out installation, made the current one.
  crypto::Vault& useLocal();
  // The vault of a signed-in user, made the current one. An existing vault that is locked,
  // in error or without a record is asked to refresh on the way.
  crypto::Vault& useSignedIn(const std::string& userId, const std::string& userName,
                             std::shared_ptr<const backend::BackendClient> client);
  // Drops the user's vault (sign-out): its keys are wiped.
  void forget(const std::string& userId);
  crypto::Vault* current() { return current_; }

 private:
  VaultService(std::filesystem::path profileDir, Engine& engine, bridge::Dispatcher& dispatcher, const Clock& clock,
               std::uint32_t passphraseIterations, std::unique_ptr<platform::KeyValueStore> kv);
  crypto::Vault& use(const std::string& userId, const std::function<crypto::VaultOptions()>& make);
  void emitStatus();

  std::filesystem::path profileDir_;
  Engine& engine_;
  bridge::Dispatcher& dispatcher_;
  const Clock& clock_;
  std::uint32_t passphraseIterations_;
  std::unique_ptr<platform::KeyValueStore> kv_;
  KeyValueVaultStorage cache_;
  crypto::WebAuthnEnvironment webAuthn_;
  struct Entry {
    std::unique_ptr<crypto::Vault> vault;
    std::function<void()> unsubscribe;
  };
  std::map<std::string, Entry> vaults_;
  crypto::Vault* current_ = nullptr;
};

}  // namespace vd::shell
