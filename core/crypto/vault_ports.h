#pragma once
// What the vault is given from outside: where its record is kept, the device's local storage,
// the session store, and what the page's WebAuthn can do. The vault itself touches no storage,
// network or page; the shell plugs real ones in, tests plug their own.
#include "core/crypto/bytes.h"
#include "core/util/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::crypto {

// The record and the revision the backend keeps for it.
struct VaultLoad {
  json data;                         // null when the user has no vault yet
  std::optional<std::int64_t> rev;   // nothing when none
};

// Where the record is kept: the server (per user) or the local database. Both calls answer once,
// on the engine thread, never before they return. Failures carry the code "missing" when the
// backend lacks vault support, and "conflict" (or "40001") when a save names a stale revision.
class VaultBackend {
 public:
  virtual ~VaultBackend() = default;
  virtual void load(std::function<void(Result<VaultLoad>)> done) = 0;
  // Saves the whole record if `rev` is still the stored revision; answers the new one.
  virtual void save(const json& record, std::optional<std::int64_t> rev,
                    std::function<void(Result<std::int64_t>)> done) = 0;
};

// The device's local storage, as far as the vault uses it. Failures are swallowed: a cache
// that cannot be written only costs the offline start.
class VaultLocalStorage {
 public:
  virtual ~VaultLocalStorage() = default;
  virtual std::optional<std::string> get(std::string_view key) = 0;
  virtual void set(std::string_view key, std::string_view value) = 0;
};

// A passkey's PRF output left by the service's sign-in page, so the passkey that signed the
// user in can unlock the vault too.
struct SignInHandoff {
  std::string credId;
  std::string rpId;
  SecretBytes prf;
};

// Keeps an unlocked vault unlocked across reloads and restarts (the app-lock feature supplies
// it; absent in the signed-out mode).
class VaultSessionStore {
 public:
  virtual ~VaultSessionStore() = default;
  // The kept master key, or nothing; answers once on the engine thread.
  virtual void get(std::function<void(std::optional<SecretBytes>)> done) = 0;
  virtual void set(const SecretBytes& master) = 0;
  // Forgets the key here and tells the other windows to lock.
  virtual void clear() = 0;
  // Forgets the key without telling anyone.
  virtual void forget() = 0;
  virtual std::optional<SignInHandoff> peekHandoff() = 0;
  virtual void dropHandoff() = 0;
};

// What the page's WebAuthn offers, as the page reports it: passkeys run there, the vault only
// prepares each ceremony and checks its answer.
struct WebAuthnEnvironment {
  bool supported = false;
  std::string rpId;                 // the relying party this page registers under
  std::vector<std::string> rpIds;   // every relying party a passkey of this page may belong to
};

// Inputs of a credential creation, handed to the page.
struct PasskeyCreation {
  std::string ticket;   // names these inputs when the answer comes back
  std::string rpId;
  Bytes userId;         // "vault:" + user id, at most 64 bytes
  std::string userName;
  std::string displayName;
  Bytes salt;           // the PRF input
  std::vector<std::string> exclude;  // credential ids (key text) already set up for this rpId
};

// The page's answer to a creation.
struct PasskeyCreated {
  std::string ticket;
  std::string credId;              // key text of the raw credential id
  std::optional<SecretBytes> prf;  // the PRF output for the ticket's salt
  std::string label;
};

// Inputs of an assertion: the passkeys that may answer, each with its own PRF input.
struct PasskeyCandidate {
  std::string credId;
  Bytes salt;
};
struct PasskeyRequest {
  std::string rpId;
  std::vector<PasskeyCandidate> creds;
};

// The page's answer to an assertion.
struct PasskeyAnswer {
  std::string rpId;  // empty: the relying party the vault would pick
  std::string credId;
  std::optional<SecretBytes> prf;
};

}  // namespace vd::crypto
