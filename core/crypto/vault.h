#pragma once
// The vault: the one place a user's master key lives. The key (32 random bytes) is made once
// per user and kept only wrapped, one copy per way to unlock (a passphrase, a passkey's PRF
// output, a recovery code), in the vault record (vault_record.h). Unlocking derives one
// key-encryption key, unwraps the master key into memory and from then on derives the personal
// sealing keys and opens the user's key pair; locking wipes all of it.
//
// Lives on the engine thread: every call and every callback happens there. Operations answer
// through a callback, never before they return; PBKDF2 runs on the worker pool. Record changes
// are read-modify-save of the whole record, serialised by the backend's revision: a save that
// lost the race reloads and fails with "conflict", so a retry works on the other change.
#include "core/crypto/aes_gcm.h"
#include "core/crypto/blob.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/crypto/vault_ports.h"
#include "core/crypto/vault_record.h"
#include "core/util/engine.h"
#include "core/util/result.h"
#include "core/util/time.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::crypto {

// Codes of vault errors: "missing", "exists", "none", "wrong", "weak", "no_webauthn", "no_prf",
// "no_passkey_here", "last", "conflict".
Error vaultError(std::string code, std::string message = "");
// Code "LOCKED", extra {locked: true, reason}, message "vault " + reason. Writes refused by the
// personal layer use reason "foreign".
Error lockedError(std::string reason = "locked");
bool isLockedError(const Error& error);

enum class VaultStatus { Loading, Missing, Error, None, Locked, Unlocked };
std::string_view vaultStatusName(VaultStatus status);

// The user's agreement keys: public halves as key text ({p256, x25519?}), private halves as
// PKCS#8 bytes (x25519 empty when there is none).
struct UserKeyPair {
  json pub;
  SecretBytes p256;
  SecretBytes x25519;
};
// A new pair on P-256, plus X25519 (the curves the web platform offers).
Result<UserKeyPair> generateUserKeyPair();

// A personally sealed note's content.
struct OpenedNote {
  std::string title;
  json body;  // a document, or null
};

struct VaultOptions {
  std::string userId;    // "local" for the signed-out installation
  std::string userName;  // the account e-mail; may be empty
  Engine* engine = nullptr;
  const Clock* clock = nullptr;
  std::shared_ptr<VaultBackend> backend;
  VaultLocalStorage* storage = nullptr;   // the device cache "vn-vault-cache:" + user id
  VaultSessionStore* session = nullptr;   // nothing in the signed-out mode
  RandomSource* random = nullptr;         // nothing: the system's
  std::uint32_t iterations = kPassphraseIterations;
  std::function<Result<UserKeyPair>()> makeKeyPair;  // empty: generateUserKeyPair
};

struct SetupOptions {
  std::optional<std::string> passphrase;
  std::optional<PasskeyCreated> passkey;  // wins over a passphrase
  bool force = false;                     // replace an existing vault (start over)
};

class Vault {
 public:
  using Done = std::function<void(Result<void>)>;
  using Listener = std::function<void()>;
  // Hooks run when a lock starts; each calls `settled` once it is ready (or it is given up on
  // after 1.5 s).
  using BeforeLock = std::function<void(const std::string& reason, std::function<void()> settled)>;

  inline static const std::string kCachePrefix = "vn-vault-cache:";

  // Starts in "loading" and loads at once.
  explicit Vault(VaultOptions options);
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  const std::string& userId() const { return options_.userId; }
  // Loads the record (falling back to the device cache when the backend fails), then settles:
  // unlocked when a key is held, else restored from the session store, else "locked" or "none".
  void init(std::function<void(VaultStatus)> done = {});
  // `init`, unless unlocked or a lock is running (then the status as it is).
  void refresh(std::function<void(VaultStatus)> done = {});
  // Called after every change of status or record; the returned function unsubscribes.
  std::function<void()> subscribe(Listener listener);

  VaultStatus status() const { return status_; }
  const std::string& lockReason() const { return lockReason_; }
  const std::optional<Error>& error() const { return error_; }
  bool unlocked() const { return status_ == VaultStatus::Unlocked; }
  // The vault id of the current record; empty without one.
  std::string vid() const { return record_ ? record_->vid : std::string(); }
  // What the screens show: status, the ways to unlock (without key material), recovery state,
  // whether passkeys work here.
  json snapshot() const;

  void setWebAuthn(WebAuthnEnvironment environment);
  const WebAuthnEnvironment& webAuthn() const { return webAuthn_; }

  void setup(SetupOptions options, Done done);
  // Inputs of a passkey creation (for `setup` or `addPasskey`); "no_webauthn" when passkeys do
  // not work here. rpId empty: this page's.
  Result<PasskeyCreation> passkeyCreation(const std::string& rpId);
  // Inputs of a passkey unlock; "none", "no_webauthn" or "no_passkey_here".
  Result<PasskeyRequest> passkeyRequest(const std::string& rpId) const;

  void unlockWithPassphrase(std::string passphrase, Done done);
  void unlockWithPasskey(PasskeyAnswer answer, Done done);
  void unlockWithRecovery(std::string code, Done done);
  // A key that is not 32 bytes, or does not open the key pair, is "wrong".
  void unlockWithMaster(SecretBytes master, Done done);

  // All of these need the vault unlocked.
  void setRecovery(std::function<void(Result<std::string>)> done);
  void confirmRecovery(Done done);
  void setPassphrase(std::string passphrase, Done done);
  void addPasskey(PasskeyCreated created, Done done);
  void removeUnlocker(const std::string& id, Done done);
  // A copy of the master key: the caller wipes it (it is SecretBytes) after use.
  Result<SecretBytes> copyMaster() const;

  // The key pair: held in memory, else opened from the record, else made, sealed into `kp` and
  // saved. Needs the vault unlocked.
  void ensureKeypair(std::function<void(Result<const UserKeyPair*>)> done);
  const UserKeyPair* keypair() const { return keypair_ ? &*keypair_ : nullptr; }

  // ---- the personal layer ----------------------------------------------------------------
  // True when the envelope was sealed by this user under this vault's id.
  bool canOpen(const json& envelope) const;
  // A personal envelope {enc 1, v 1, kid, by, vid, iv, ct}; needs the vault unlocked.
  Result<json> seal(const std::string& noteId, const std::string& kid, const OpenedNote& note);
  // Nothing when locked, not this vault's, not authentic, or not {title, body}. Never fails.
  std::optional<OpenedNote> open(const std::string& noteId, const json& envelope);
  // A sealed blob with key id `kid` and scope the vault id; needs the vault unlocked.
  Result<Bytes> sealBytes(const std::string& attachmentId, const std::string& kid, std::string_view mime,
                          ByteView content);
  // Nothing unless unlocked and the blob's scope is this vault's id.
  std::optional<OpenedBlob> openBytes(const std::string& attachmentId, ByteView blob);

  // ---- locking ---------------------------------------------------------------------------
  std::function<void()> onBeforeLock(BeforeLock hook);
  // Runs the hooks (at most 1.5 s), then wipes the master key, every derived key and the key
  // pair. Nothing unless unlocked and no lock is running.
  void lock(std::string reason = "manual", std::function<void()> done = {});

 private:
  struct Held;
  class Ops;

  RandomSource& random() const { return *random_; }
  std::string nowIso() const { return isoFromMs(options_.clock->nowMs()); }
  void notify();
  // Runs fn on the engine thread unless this vault is gone by then.
  void later(std::function<void()> fn);

  void loaded(Result<VaultLoad> result, std::function<void(VaultStatus)> done);
  void adoptRecord(json data, std::optional<std::int64_t> rev);
  void writeCache();
  std::optional<VaultLoad> readCache();
  void settle(std::function<void(VaultStatus)> done);
  void tryHandoff();
  void finishUnlock(SecretBytes master, bool fromSession, Done done);
  void storePendingHandoff();
  void wipe();

  // Saves `data` under the remembered revision, then adopts it and notifies.
  void save(json data, Done done);
  // Tries each (key-encryption key, unlocker) in turn and finishes with the first that opens.
  void unlockWithFirst(std::vector<std::pair<Result<AesKey>, json>> attempts, Done done);
  Result<json> makeUnlocker(UnlockerKind kind, const AesKey& kek, const SecretBytes& master, json fields);
  void makePassphraseUnlocker(std::string passphrase, const SecretBytes& master,
                              std::function<void(Result<json>)> done);
  Result<json> makePasskeyUnlocker(const PasskeyCreated& created, const SecretBytes& master);
  // The record with its unlocker list changed by `edit`.
  json withUnlockers(const std::function<void(json& unlockers)>& edit) const;
  Result<const AesKey*> personalKey(const std::string& kid);
  Result<UserKeyPair> openKeypair(const SecretBytes& master, const json& kp);
  std::string chosenRpId(const std::string& rpId) const;

  VaultOptions options_;
  RandomSource* random_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  VaultStatus status_ = VaultStatus::Loading;
  std::string lockReason_;
  std::optional<Error> error_;
  std::optional<VaultRecord> record_;
  std::optional<std::int64_t> rev_;
  WebAuthnEnvironment webAuthn_;

  std::unique_ptr<SecretBytes> master_;       // while unlocked
  std::string masterVid_;                     // the vault id the held key belongs to
  std::map<std::string, AesKey> personalKeys_;  // per key id, until the next lock
  std::optional<UserKeyPair> keypair_;
  bool locking_ = false;
  bool loading_ = false;
  std::vector<std::function<void(VaultStatus)>> loadWaiters_;
  std::optional<SignInHandoff> pendingHandoff_;

  struct PendingCreation {
    std::string rpId;
    Bytes salt;
    std::vector<std::string> exclude;
  };
  std::map<std::string, PendingCreation> creations_;
  int nextTicket_ = 1;

  std::map<int, Listener> listeners_;
  std::map<int, BeforeLock> beforeLock_;
  int nextId_ = 1;
};

}  // namespace vd::crypto
