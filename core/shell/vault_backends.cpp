/*
 * Implements the vault's storage ports. The RPC backend calls two server procedures, and the local
 * backend keeps a revisioned meta entry in the local database. Both run their work through
 * engine_.background and hand the result to done. KeyValueVaultStorage wraps the key-value store
 * for the device cache and ignores its failures.
 */
#include "core/shell/vault_backends.h"

#include "core/platform/named_lock.h"
#include "core/store/store.h"

#include <chrono>

namespace vd::shell {
namespace {

constexpr std::chrono::milliseconds kLockWait{5000};

// The code is replaced with "missing" when extra carries missing:true, keeping the message and
// extra. Any other error passes through unchanged.
Error missingOr(Error error) {
  if (error.extra.is_object() && error.extra.value("missing", false)) {
    return Error::make("missing", error.message, error.extra);
  }
  return error;
}

// A revision as stored or answered: a whole number, else nothing.
std::optional<std::int64_t> revisionOf(const json& value) {
  // For example, 7 gives 7, while "7" or 7.5 gives nullopt.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

void RpcVaultBackend::load(std::function<void(Result<crypto::VaultLoad>)> done) {
  engine_.background(
      [client = client_]() -> Result<crypto::VaultLoad> {
        auto answer = client->rpc("get_my_vault", json::object());
        if (!answer.ok()) return missingOr(answer.takeError());
        if (!answer->is_object()) return Error::make("invalid", "get_my_vault answered no object");
        // A missing "data" becomes null JSON, and a missing "rev" becomes nullopt.
        return crypto::VaultLoad{answer->value("data", json()), revisionOf(answer->value("rev", json()))};
      },
      std::move(done));
}

void RpcVaultBackend::save(const json& record, std::optional<std::int64_t> rev,
                           std::function<void(Result<std::int64_t>)> done) {
  // A save with no known revision sends p_rev as null.
  json args = {{"p_data", record}, {"p_rev", rev ? json(*rev) : json(nullptr)}};
  engine_.background(
      [client = client_, args = std::move(args)]() -> Result<std::int64_t> {
        auto answer = client->rpc("save_my_vault", args);
        if (!answer.ok()) return missingOr(answer.takeError());
        const auto revision = revisionOf(*answer);
        if (!revision) return Error::make("invalid", "save_my_vault answered no revision");
        return *revision;
      },
      std::move(done));
}

struct LocalVaultBackend::Shared {
  std::filesystem::path profileDir;
  std::mutex mu;  // one worker at a time uses the connection
  std::unique_ptr<store::Store> db;

  // The connection opens lazily on first use and is kept. A failed open leaves db null, so the
  // next call tries again.
  Result<store::Store*> open() {
    if (!db) db = VD_TRY(store::openDatabase(profileDir, store::LOCAL_DATABASE_NAME));
    return db.get();
  }
  Result<crypto::VaultLoad> read() {
    store::Store* s = VD_TRY(open());
    const auto stored = VD_TRY(s->getMeta(kMetaKey));
    // No entry, or one that is not an object, reads as an empty vault with no revision.
    if (!stored || !stored->is_object()) return crypto::VaultLoad{nullptr, std::nullopt};
    return crypto::VaultLoad{stored->value("data", json()), revisionOf(stored->value("rev", json()))};
  }
};

LocalVaultBackend::LocalVaultBackend(Engine& engine, std::filesystem::path profileDir)
    : engine_(engine), shared_(std::make_shared<Shared>()) {
  shared_->profileDir = std::move(profileDir);
}

LocalVaultBackend::~LocalVaultBackend() = default;

void LocalVaultBackend::load(std::function<void(Result<crypto::VaultLoad>)> done) {
  engine_.background(
      [shared = shared_] {
        std::lock_guard lock(shared->mu);
        return shared->read();
      },
      std::move(done));
}

void LocalVaultBackend::save(const json& record, std::optional<std::int64_t> rev,
                             std::function<void(Result<std::int64_t>)> done) {
  engine_.background(
      [shared = shared_, record, rev]() -> Result<std::int64_t> {
        // mu keeps this process's workers apart, and the named lock keeps other windows out.
        std::lock_guard lock(shared->mu);
        // Another window of this profile may be saving at this very moment.
        auto held = VD_TRY(platform::NamedLock::acquire(shared->profileDir, "vault", kLockWait));
        const crypto::VaultLoad current = VD_TRY(shared->read());
        // A save needs the caller's revision to match the stored one, except that none and 0 count
        // as equal. For example, stored none with rev 0 passes and writes rev 1, while stored 4
        // with rev 3 answers "conflict".
        if (current.rev != rev && !(current.rev.value_or(0) == 0 && rev.value_or(0) == 0)) {
          return Error::make("conflict", "conflict: the vault changed in another window");
        }
        const std::int64_t next = current.rev.value_or(0) + 1;
        store::Store* s = VD_TRY(shared->open());
        VD_TRY_VOID(s->setMeta(kMetaKey, json{{"data", record}, {"rev", next}}));
        return next;
      },
      std::move(done));
}

std::optional<std::string> KeyValueVaultStorage::get(std::string_view key) {
  auto value = store_.getItem(key);
  // A failed read looks the same as a missing entry.
  return value.ok() ? *value : std::nullopt;
}

// Any write error is discarded.
void KeyValueVaultStorage::set(std::string_view key, std::string_view value) { (void)store_.setItem(key, value); }

}  // namespace vd::shell
