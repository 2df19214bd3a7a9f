#pragma once
// Where vault records are kept, and the device cache, as the vault's ports: the server's two
// procedures for a signed-in user, the local database's meta entry "vault" for the signed-out
// user "local", and the profile's key-value store for the cache.
#include "core/backend/client.h"
#include "core/crypto/vault_ports.h"
#include "core/platform/key_value_store.h"
#include "core/util/engine.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace vd::store {
class Store;
}

namespace vd::shell {

// "get_my_vault" and "save_my_vault" on the worker pool. A backend without them answers
// "missing".
class RpcVaultBackend final : public crypto::VaultBackend {
 public:
  RpcVaultBackend(Engine& engine, std::shared_ptr<const backend::BackendClient> client)
      : engine_(engine), client_(std::move(client)) {}
  void load(std::function<void(Result<crypto::VaultLoad>)> done) override;
  void save(const json& record, std::optional<std::int64_t> rev, std::function<void(Result<std::int64_t>)> done) override;

 private:
  Engine& engine_;
  std::shared_ptr<const backend::BackendClient> client_;
};

// The meta entry "vault" ({data, rev}) of the local database. A save checks and bumps the
// revision under the profile's named lock "vault", so two windows saving at once cannot both
// win: the later one gets "conflict". Runs on the worker pool with its own connection.
class LocalVaultBackend final : public crypto::VaultBackend {
 public:
  static constexpr const char* kMetaKey = "vault";
  LocalVaultBackend(Engine& engine, std::filesystem::path profileDir);
  ~LocalVaultBackend() override;
  void load(std::function<void(Result<crypto::VaultLoad>)> done) override;
  void save(const json& record, std::optional<std::int64_t> rev, std::function<void(Result<std::int64_t>)> done) override;

 private:
  struct Shared;
  Engine& engine_;
  std::shared_ptr<Shared> shared_;  // outlives this object while work is on the pool
};

// The cache entries in the profile's key-value store; failures are swallowed.
class KeyValueVaultStorage final : public crypto::VaultLocalStorage {
 public:
  explicit KeyValueVaultStorage(platform::KeyValueStore& store) : store_(store) {}
  std::optional<std::string> get(std::string_view key) override;
  void set(std::string_view key, std::string_view value) override;

 private:
  platform::KeyValueStore& store_;
};

}  // namespace vd::shell
