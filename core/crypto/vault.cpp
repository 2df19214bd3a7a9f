/*
 * Holds one user's vault record, a JSON list of unlockers that each wrap the same master key, and,
 * while unlocked, the master key itself. Loading runs init, then the backend's load, then loaded,
 * then settle. It falls back to a local cache or the record already in memory, then tries a key
 * kept by the session and a sign-in hand-off. Every unlock path derives a key-encryption key,
 * unwraps the master and ends in finishUnlock. Every change to the unlockers edits a copy of the
 * record and goes through save, which reloads on a conflict. Deferred callbacks hold a weak
 * reference to alive_, so none of them runs after destruction.
 */
#include "core/crypto/vault.h"

#include "core/crypto/crypto_error.h"
#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/recovery_code.h"
#include "core/util/json_input.h"
#include "core/util/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace vd::crypto {
namespace {

constexpr std::chrono::milliseconds kLockHookWait{1500};
constexpr std::size_t kMinPassphraseChars = 8;
constexpr std::size_t kMaxUserIdBytes = 64;

bool isConflict(const Error& error) {
  // A backend error counts as a conflict when its code is "conflict" or "40001", or its message
  // contains "conflict" in any letter case. save answers these by reloading instead of failing
  // outright.
  if (error.code == "conflict" || error.code == "40001") return true;
  std::string lower = error.message;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("conflict") != std::string::npos;
}

// A plain std::string that held a secret is overwritten before it goes.
void wipeText(std::string& text) {
  wipeMemory(text.data(), text.size());
  text.clear();
}

// Weak means fewer than kMinPassphraseChars as counted by text::utf16Length.
// makePassphraseUnlocker checks this before any derivation starts.
bool weak(const std::string& passphrase) { return text::utf16Length(passphrase) < kMinPassphraseChars; }

}  // namespace

Error vaultError(std::string code, std::string message) {
  // An empty message is replaced by the code, so every vault error carries some message text.
  if (message.empty()) message = code;
  return Error::make(std::move(code), std::move(message));
}

Error lockedError(std::string reason) {
  // The reason appears both in the message ("vault " + reason) and as a detail field.
  // isLockedError looks only at the code.
  return Error::make("LOCKED", "vault " + reason, {{"locked", true}, {"reason", reason}});
}

bool isLockedError(const Error& error) { return error.code == "LOCKED"; }

std::string_view vaultStatusName(VaultStatus status) {
  switch (status) {
    case VaultStatus::Loading: return "loading";
    case VaultStatus::Missing: return "missing";
    case VaultStatus::Error: return "error";
    case VaultStatus::None: return "none";
    case VaultStatus::Locked: return "locked";
    case VaultStatus::Unlocked: return "unlocked";
  }
  // None of the listed statuses reaches this line. An out-of-range value gives an empty name.
  return "";
}

Vault::Vault(VaultOptions options)
    : options_(std::move(options)), random_(options_.random != nullptr ? options_.random : &systemRandom()) {
  if (!options_.makeKeyPair) options_.makeKeyPair = generateUserKeyPair;
  init();
}

Vault::~Vault() {
  *alive_ = false;
  wipe();
}

void Vault::later(std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  options_.engine->post([alive, fn = std::move(fn)] {
    // lock() fails once alive_ has been destroyed, and *a is false from the start of the
    // destructor, so both checks are needed.
    if (auto a = alive.lock(); a && *a) fn();
  });
}

std::function<void()> Vault::subscribe(Listener listener) {
  const int id = nextId_++;
  // Listener ids and before-lock hook ids share nextId_. The returned remover does nothing once
  // the Vault is gone.
  listeners_[id] = std::move(listener);
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, id] {
    if (auto a = alive.lock(); a && *a) listeners_.erase(id);
  };
}

void Vault::notify() {
  const auto listeners = listeners_;  // a listener may unsubscribe while being told
  for (const auto& [id, listener] : listeners) listener();
}

void Vault::setWebAuthn(WebAuthnEnvironment environment) {
  webAuthn_ = std::move(environment);
  notify();
}

// ---- loading ------------------------------------------------------------------------------------

void Vault::init(std::function<void(VaultStatus)> done) {
  // Concurrent init calls join the one load already in flight. Their done callbacks queue, and all
  // of them receive the same final status.
  if (done) loadWaiters_.push_back(std::move(done));
  if (loading_) return;
  loading_ = true;
  std::weak_ptr<bool> alive = alive_;
  options_.backend->load([this, alive](Result<VaultLoad> result) {
    if (auto a = alive.lock(); !a || !*a) return;
    loaded(std::move(result), [this](VaultStatus status) {
      loading_ = false;
      // The queue is taken and loading_ cleared before any waiter runs. A waiter that calls init
      // again therefore starts a fresh load with its own queue.
      auto waiters = std::move(loadWaiters_);
      loadWaiters_.clear();
      for (auto& waiter : waiters) waiter(status);
    });
  });
}

void Vault::refresh(std::function<void(VaultStatus)> done) {
  // While unlocked or in the middle of locking, refresh does not reload; it only reports the
  // current status asynchronously.
  if (unlocked() || locking_) {
    if (done) later([this, done] { done(status_); });
    return;
  }
  init(std::move(done));
}

void Vault::loaded(Result<VaultLoad> result, std::function<void(VaultStatus)> done) {
  if (result.ok() && !result->data.is_null()) {
    // A record of the wrong shape counts as not loaded: it is never adopted, let alone saved over.
    if (auto problem = recordProblem(result->data)) result = invalidInput(*problem);
  }
  // Success, including null data meaning no vault exists, clears any earlier error and replaces
  // both the record and the cache.
  if (result.ok()) {
    error_.reset();
    adoptRecord(std::move(result->data), result->rev);
    writeCache();
    settle(std::move(done));
    return;
  }
  Error failure = result.takeError();
  // A "missing" failure is final. It sets status Missing without consulting the cache, and setup
  // refuses to run in that status.
  if (failure.code == "missing") {
    error_ = failure;
    status_ = VaultStatus::Missing;
    notify();
    done(status_);
    return;
  }
  error_ = failure;
  // Any other failure keeps the error but still settles on a usable record. The cache comes first,
  // with its rev if one was stored.
  if (auto cached = readCache()) {
    adoptRecord(std::move(cached->data), cached->rev);
    settle(std::move(done));
    return;
  }
  // The record already in memory is as good as a cache.
  if (record_) {
    settle(std::move(done));
    return;
  }
  // Only with no cache and no record in memory does the status become Error.
  status_ = VaultStatus::Error;
  notify();
  done(status_);
}

void Vault::adoptRecord(json data, std::optional<std::int64_t> rev) {
  rev_ = rev;
  // Null data means the user has no vault: the record is cleared and rev_ still taken.
  if (data.is_null()) {
    record_.reset();
    return;
  }
  auto record = VaultRecord::read(std::move(data));
  if (record.ok()) {
    record_ = std::move(*record);
  } else {
    record_.reset();
  }
}

void Vault::writeCache() {
  if (options_.storage == nullptr) return;
  // The cache entry is {"data", "rev"} stored under kCachePrefix plus the user id. It is written
  // only after a successful load or save.
  json entry = {{"data", record_ ? record_->data : json(nullptr)}, {"rev", rev_ ? json(*rev_) : json(nullptr)}};
  options_.storage->set(kCachePrefix + userId(), entry.dump());
}

std::optional<VaultLoad> Vault::readCache() {
  if (options_.storage == nullptr) return std::nullopt;
  const auto text = options_.storage->get(kCachePrefix + userId());
  if (!text) return std::nullopt;
  json entry = parseJsonInput(*text);
  // Cached text that is not an object, has no data or fails recordProblem yields nothing, and
  // loaded moves on to the in-memory record.
  if (!entry.is_object() || !entry.contains("data") || recordProblem(entry["data"])) return std::nullopt;
  VaultLoad load{std::move(entry["data"]), std::nullopt};
  // A rev that is missing or not an integer leaves the load without one.
  if (const auto rev = entry.find("rev"); rev != entry.end() && rev->is_number_integer()) load.rev = rev->get<std::int64_t>();
  return load;
}

void Vault::settle(std::function<void(VaultStatus)> done) {
  const auto finish = [this, done] {
    // An unlocked status is kept. Otherwise the status is Locked when a record exists and None
    // when it does not, and only then is a sign-in hand-off tried.
    if (!unlocked()) {
      status_ = record_ ? VaultStatus::Locked : VaultStatus::None;
      tryHandoff();
    }
    notify();
    done(status_);
  };
  if (master_) {
    // A key held for a vault that was set up again elsewhere would seal notes nobody can open.
    if (!record_ || record_->vid != masterVid_) {
      wipe();
      status_ = VaultStatus::Locked;
      lockReason_ = "remote";
    } else {
      status_ = VaultStatus::Unlocked;
    }
    finish();
    return;
  }
  // With no record or no session store, there is no kept key to try.
  if (!record_ || options_.session == nullptr) {
    finish();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  options_.session->get([this, alive, finish](std::optional<SecretBytes> kept) {
    if (auto a = alive.lock(); !a || !*a) return;
    // A kept key of the wrong size is ignored. So is one that arrives after another path has
    // already unlocked.
    if (!kept || kept->size() != kKeySize || master_) {
      finish();
      return;
    }
    // fromSession is true, so finishUnlock does not write the same key back to the session.
    finishUnlock(std::move(*kept), true, [this, finish](Result<void> r) {
      // A kept key that does not open this vault's key pair belongs to an older vault.
      if (!r.ok() && r.error().code == "wrong") options_.session->clear();
      finish();
    });
  });
}

// ---- the sign-in hand-off -----------------------------------------------------------------------

void Vault::tryHandoff() {
  if (options_.session == nullptr || unlocked()) return;
  auto handoff = options_.session->peekHandoff();
  // A hand-off needs both a credential id and PRF output. It is remembered even when it cannot
  // unlock now, so storePendingHandoff can register it after some other unlock.
  if (!handoff || handoff->credId.empty() || handoff->prf.empty()) return;
  pendingHandoff_ = std::move(*handoff);
  // It can unlock only a Locked vault whose record has a passkey unlocker with this credential id.
  if (status_ != VaultStatus::Locked || !record_) return;
  const Unlocker* unlocker = record_->passkeyWithCredential(pendingHandoff_->credId);
  if (unlocker == nullptr) return;
  // The same derivation as unlockWithPasskey: HKDF of the PRF output with that unlocker's own salt
  // under kPasskeyKekLabel.
  auto kek = labelKey(pendingHandoff_->prf.view(), unlocker->salt, kPasskeyKekLabel);
  if (!kek.ok()) return;
  auto master = unwrapMasterKey(*kek, unlocker->wrapped);
  if (!master.ok()) return;
  // The hand-off is dropped only after a successful unlock. Every earlier failure returns silently
  // and leaves it pending.
  finishUnlock(std::move(*master), false, [this](Result<void> unlocked) {
    if (!unlocked.ok()) return;
    options_.session->dropHandoff();
    pendingHandoff_.reset();
  });
}

void Vault::storePendingHandoff() {
  if (!pendingHandoff_ || !unlocked() || !record_) return;
  const auto forget = [this] {
    if (options_.session != nullptr) options_.session->dropHandoff();
    pendingHandoff_.reset();
  };
  // A credential already registered needs no new unlocker, so the hand-off is simply forgotten.
  if (record_->passkeyWithCredential(pendingHandoff_->credId) != nullptr) {
    forget();
    return;
  }
  // The new unlocker's salt is the fixed signInSalt, stored as key text. The PRF output a sign-in
  // passkey gives for that salt will then unwrap it.
  const Sha256Digest salt = signInSalt();
  auto kek = labelKey(pendingHandoff_->prf.view(), salt, kPasskeyKekLabel);
  if (!kek.ok()) return;
  auto unlocker = makeUnlocker(UnlockerKind::Passkey, *kek, *master_,
                               {{"salt", b64urlEncode(salt)},
                                {"rpId", pendingHandoff_->rpId},
                                {"credId", pendingHandoff_->credId},
                                {"label", kSignInPasskeyLabel}});
  if (!unlocker.ok()) return;
  // The unlocker is added to a copy of the record data. record_ itself changes only when save
  // succeeds and adopts the saved data.
  json data = withUnlockers([&](json& list) { list.push_back(std::move(*unlocker)); });
  // On failure the hand-off stays pending for the next unlock.
  save(std::move(data), [this, forget](Result<void> saved) {
    if (saved.ok()) forget();
    notify();
  });
}

// ---- unlocking ----------------------------------------------------------------------------------

void Vault::finishUnlock(SecretBytes master, bool fromSession, Done done) {
  // Any earlier key material is wiped first, so a failure below leaves the vault with no key at
  // all.
  wipe();
  if (master.size() != kKeySize || !record_) {
    status_ = record_ ? VaultStatus::Locked : VaultStatus::None;
    notify();
    // done is always called through later, never before finishUnlock returns. Callers can rely on
    // this in every branch.
    later([done] { done(vaultError("wrong")); });
    return;
  }
  if (record_->hasKeypair()) {
    // When the record has a key pair, the candidate master must open it. That is the only check
    // that this master belongs to this vault.
    auto pair = openKeypair(master, record_->kp());
    // A master key that does not open the key pair is not this vault's.
    if (!pair.ok()) {
      status_ = VaultStatus::Locked;
      notify();
      later([done] { done(vaultError("wrong")); });
      return;
    }
    keypair_ = std::move(*pair);
  }
  master_ = std::make_unique<SecretBytes>(std::move(master));
  // masterVid_ remembers which vault the key is for. settle compares it after each load and wipes
  // a key whose vault was replaced.
  masterVid_ = record_->vid;
  status_ = VaultStatus::Unlocked;
  lockReason_.clear();
  // A key read from the session is not written back to it. Every other unlock path stores the key
  // there for later sessions.
  if (!fromSession && options_.session != nullptr) options_.session->set(*master_);
  notify();
  // Registering a pending sign-in passkey is deferred, so it runs after this call has returned.
  later([this] { storePendingHandoff(); });
  later([done] { done(okResult()); });
}

// Tries the attempts in order and stops at the first key that unwraps. Failed derivations are
// skipped, and an empty list ends in "wrong".
void Vault::unlockWithFirst(std::vector<std::pair<Result<AesKey>, json>> attempts, Done done) {
  for (auto& [kek, wrapped] : attempts) {
    if (!kek.ok()) continue;
    auto master = unwrapMasterKey(*kek, wrapped);
    if (master.ok()) {
      finishUnlock(std::move(*master), false, std::move(done));
      return;
    }
  }
  later([done] { done(vaultError("wrong")); });
}

void Vault::unlockWithPassphrase(std::string passphrase, Done done) {
  if (!record_) {
    wipeText(passphrase);
    later([done] { done(vaultError("none")); });
    return;
  }
  struct Attempt {
    Bytes salt;
    std::uint32_t iterations;
    json wrapped;
  };
  std::vector<Attempt> attempts;
  // Salt, iterations and wrapped key are copied for each passphrase unlocker, so the worker never
  // reads record_, which may change meanwhile.
  for (const Unlocker* u : record_->ofKind(UnlockerKind::Passphrase)) attempts.push_back({u->salt, u->iterations, u->wrapped});
  const std::string vidBefore = record_->vid;
  // PBKDF2 takes a good part of a second: it runs on the worker pool, every unlocker in order.
  options_.engine->background(
      [passphrase = std::move(passphrase), attempts = std::move(attempts)]() mutable -> Result<SecretBytes> {
        // Stays "wrong" unless some unlocker unwraps. The loop stops at the first one that does.
        Result<SecretBytes> found = vaultError("wrong");
        for (const auto& a : attempts) {
          auto kek = passphraseKey(passphrase, a.salt, a.iterations);
          if (!kek.ok()) continue;
          auto master = unwrapMasterKey(*kek, a.wrapped);
          if (master.ok()) {
            found = std::move(*master);
            break;
          }
        }
        // The passphrase is wiped on the worker after every attempt, on success or failure alike.
        wipeText(passphrase);
        return found;
      },
      [this, alive = std::weak_ptr<bool>(alive_), vidBefore, done](Result<SecretBytes> master) {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!master.ok()) return done(master.takeError());
        // The record may have been replaced while the key was derived.
        if (!record_ || record_->vid != vidBefore) return done(vaultError("wrong"));
        finishUnlock(std::move(*master), false, done);
      });
}

void Vault::unlockWithRecovery(std::string code, Done done) {
  if (!record_) {
    wipeText(code);
    later([done] { done(vaultError("none")); });
    return;
  }
  // A code that does not normalise fails as "wrong" at once, without any key derivation.
  if (!normalizeRecoveryCode(code)) {
    wipeText(code);
    later([done] { done(vaultError("wrong")); });
    return;
  }
  std::vector<std::pair<Result<AesKey>, json>> attempts;
  // Each recovery unlocker has its own salt, so one key is derived per unlocker. The typed code is
  // wiped before any unwrap is attempted.
  for (const Unlocker* u : record_->ofKind(UnlockerKind::Recovery)) attempts.emplace_back(recoveryKey(code, u->salt), u->wrapped);
  wipeText(code);
  unlockWithFirst(std::move(attempts), std::move(done));
}

// An explicit rpId wins. Otherwise the first of webAuthn_.rpIds that some passkey unlocker uses is
// chosen, else the environment's default. Example: rpIds ["a", "b"] with unlockers only on "b"
// gives "b".
std::string Vault::chosenRpId(const std::string& rpId) const {
  if (!rpId.empty()) return rpId;
  if (record_) {
    for (const auto& candidate : webAuthn_.rpIds) {
      for (const Unlocker* u : record_->ofKind(UnlockerKind::Passkey)) {
        if (u->rpId == candidate) return candidate;
      }
    }
  }
  return webAuthn_.rpId;
}

Result<PasskeyRequest> Vault::passkeyRequest(const std::string& rpId) const {
  if (!record_) return vaultError("none");
  if (!webAuthn_.supported) return vaultError("no_webauthn");
  // Collects the credential id and salt of every passkey unlocker registered for the chosen rpId.
  PasskeyRequest request{chosenRpId(rpId), {}};
  for (const Unlocker* u : record_->ofKind(UnlockerKind::Passkey)) {
    if (u->rpId == request.rpId) request.creds.push_back({u->credId, u->salt});
  }
  if (request.creds.empty()) return vaultError("no_passkey_here");
  return request;
}

void Vault::unlockWithPasskey(PasskeyAnswer answer, Done done) {
  if (!record_) {
    later([done] { done(vaultError("none")); });
    return;
  }
  const std::string rpId = chosenRpId(answer.rpId);
  const Unlocker* chosen = nullptr;
  bool anyHere = false;
  for (const Unlocker* u : record_->ofKind(UnlockerKind::Passkey)) {
    if (u->rpId != rpId) continue;
    anyHere = true;
    // Among unlockers for this rpId, the last one with a matching credential id is chosen.
    if (u->credId == answer.credId) chosen = u;
  }
  if (!anyHere) {
    later([done] { done(vaultError("no_passkey_here")); });
    return;
  }
  // Only a candidate that gave a full PRF output can unwrap anything.
  if (chosen == nullptr || !answer.prf || answer.prf->size() != kPrfSize) {
    later([done] { done(vaultError("no_prf")); });
    return;
  }
  std::vector<std::pair<Result<AesKey>, json>> attempts;
  // Exactly one attempt: the chosen unlocker's salt and wrapped key.
  attempts.emplace_back(labelKey(answer.prf->view(), chosen->salt, kPasskeyKekLabel), chosen->wrapped);
  unlockWithFirst(std::move(attempts), std::move(done));
}

void Vault::unlockWithMaster(SecretBytes master, Done done) {
  if (!record_) {
    later([done] { done(vaultError("none")); });
    return;
  }
  // A master key of the wrong length fails before finishUnlock. finishUnlock would reject it too,
  // but it would also wipe the current key first.
  if (master.size() != kKeySize) {
    later([done] { done(vaultError("wrong")); });
    return;
  }
  finishUnlock(std::move(master), false, std::move(done));
}

// ---- making and changing unlockers --------------------------------------------------------------

Result<json> Vault::makeUnlocker(UnlockerKind kind, const AesKey& kek, const SecretBytes& master, json fields) {
  // The master is wrapped under kek using the vault's own random source. The caller's fields, such
  // as salt, come first, then kind, iv, ct, a random id and the creation time are set, replacing
  // any same-named fields.
  json wrapped = VD_TRY(wrapMasterKey(kek, master, random()));
  json entry = std::move(fields);
  entry["kind"] = unlockerKindName(kind);
  entry["iv"] = wrapped["iv"];
  entry["ct"] = wrapped["ct"];
  entry["id"] = randomUuid(random());
  entry["created_at"] = nowIso();
  return entry;
}

void Vault::makePassphraseUnlocker(std::string passphrase, const SecretBytes& master,
                                   std::function<void(Result<json>)> done) {
  if (weak(passphrase)) {
    wipeText(passphrase);
    later([done] { done(vaultError("weak")); });
    return;
  }
  // The salt is drawn before the background job and captured by value, so the result callback
  // stores the salt the key was derived with.
  Bytes salt = random().bytes(kPassphraseSaltSize);
  const std::uint32_t iterations = options_.iterations;
  // The caller's master is cloned into a shared_ptr, because the reference it passed need not
  // outlive the background derivation.
  options_.engine->background(
      [passphrase = std::move(passphrase), salt, iterations]() mutable {
        auto kek = passphraseKey(passphrase, salt, iterations);
        wipeText(passphrase);
        return kek;
      },
      [this, alive = std::weak_ptr<bool>(alive_), master = std::make_shared<SecretBytes>(master.clone()), salt, iterations,
       done](Result<AesKey> kek) {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!kek.ok()) return done(kek.takeError());
        // The iteration count is stored with the unlocker, so later unlocks use the count this key
        // was made with even if options_.iterations changes.
        done(makeUnlocker(UnlockerKind::Passphrase, *kek, *master, {{"salt", b64urlEncode(salt)}, {"iter", iterations}}));
      });
}

Result<PasskeyCreation> Vault::passkeyCreation(const std::string& rpId) {
  if (!webAuthn_.supported) return vaultError("no_webauthn");
  PasskeyCreation c;
  c.rpId = rpId.empty() ? webAuthn_.rpId : rpId;
  if (c.rpId.empty()) return vaultError("no_webauthn");
  const std::string handle = "vault:" + userId();
  // The WebAuthn user handle is at most 64 bytes, so "vault:" plus the user id is cut to
  // kMaxUserIdBytes.
  c.userId = Bytes(handle.begin(), handle.begin() + static_cast<std::ptrdiff_t>(std::min(handle.size(), kMaxUserIdBytes)));
  c.userName = options_.userName.empty() ? "Verdalis" : options_.userName;
  c.displayName = c.userName + " \xC2\xB7 encryption key";
  c.salt = random().bytes(kPasskeySaltSize);
  if (record_) {
    for (const Unlocker* u : record_->ofKind(UnlockerKind::Passkey)) {
      // Credentials already registered for this rpId are listed for exclusion. makePasskeyUnlocker
      // also refuses any of them.
      if (u->rpId == c.rpId) c.exclude.push_back(u->credId);
    }
  }
  c.ticket = "pk-" + std::to_string(nextTicket_++);
  // Only the latest few ceremonies can still be answered.
  if (creations_.size() >= 4) creations_.erase(creations_.begin());
  creations_[c.ticket] = {c.rpId, c.salt, c.exclude};
  return c;
}

Result<json> Vault::makePasskeyUnlocker(const PasskeyCreated& created, const SecretBytes& master) {
  const auto it = creations_.find(created.ticket);
  if (it == creations_.end()) return invalidInput("that passkey set-up is no longer pending");
  const PendingCreation pending = it->second;
  // The ticket is used up before any check, so each ceremony can be answered only once, even when
  // the answer is rejected.
  creations_.erase(it);
  if (!created.prf || created.prf->size() != kPrfSize) return vaultError("no_prf");
  // The credential id must be non-empty valid base64url text.
  if (created.credId.empty() || !b64urlDecode(created.credId).ok()) return invalidInput("bad credential id");
  if (std::find(pending.exclude.begin(), pending.exclude.end(), created.credId) != pending.exclude.end()) {
    return vaultError("exists", "this passkey is already set up");
  }
  const AesKey kek = VD_TRY(labelKey(created.prf->view(), pending.salt, kPasskeyKekLabel));
  // The label is cut to kPasskeyLabelChars by text::cutUtf16 before it is stored.
  return makeUnlocker(UnlockerKind::Passkey, kek, master,
                      {{"salt", b64urlEncode(pending.salt)},
                       {"rpId", pending.rpId},
                       {"credId", created.credId},
                       {"label", text::cutUtf16(created.label, kPasskeyLabelChars)}});
}

json Vault::withUnlockers(const std::function<void(json& unlockers)>& edit) const {
  // Edits a copy of the raw record data, so fields this code does not read survive a save. record_
  // must be set; every caller checks for a record or an unlocked vault first.
  json data = record_->data;
  edit(data["unlockers"]);
  return data;
}

void Vault::save(json data, Done done) {
  std::weak_ptr<bool> alive = alive_;
  // rev_ is sent as the revision the change builds on. The new data is captured so that it can be
  // adopted once the backend accepts it.
  options_.backend->save(data, rev_, [this, alive, data, done](Result<std::int64_t> rev) {
    if (auto a = alive.lock(); !a || !*a) return;
    if (!rev.ok()) {
      Error failure = rev.takeError();
      if (!isConflict(failure)) return done(failure);
      // Someone else changed the record: take theirs, so a retry builds on it.
      init([done](VaultStatus) { done(vaultError("conflict")); });
      return;
    }
    // A successful save is adopted exactly like a load, with the returned rev, and then cached.
    adoptRecord(data, *rev);
    writeCache();
    done(okResult());
  });
}

void Vault::setup(SetupOptions options, Done done) {
  // setup refuses while the status is Missing. It replaces an existing record only when force is
  // set.
  if (status_ == VaultStatus::Missing) {
    later([done] { done(vaultError("missing")); });
    return;
  }
  if (record_ && !options.force) {
    later([done] { done(vaultError("exists")); });
    return;
  }
  // A new random master, held in a shared_ptr so that it survives until the save completes and
  // finishUnlock takes it.
  auto master = std::make_shared<SecretBytes>(random().secret(kKeySize));
  auto withUnlocker = [this, master, done](Result<json> unlocker) {
    if (!unlocker.ok()) return done(unlocker.takeError());
    // The new record has version 1, a fresh vid and one unlocker, and no key pair.
    json data = {{"v", 1}, {"vid", randomUuid(random())}, {"created_at", nowIso()}, {"unlockers", json::array({*unlocker})}};
    save(std::move(data), [this, master, done](Result<void> saved) {
      if (!saved.ok()) return done(saved);
      finishUnlock(std::move(*master), false, done);
    });
  };
  // A passkey takes priority over a passphrase. With neither given, the empty passphrase fails as
  // "weak".
  if (options.passkey) {
    withUnlocker(makePasskeyUnlocker(*options.passkey, *master));
    return;
  }
  makePassphraseUnlocker(options.passphrase.value_or(""), *master, withUnlocker);
}

void Vault::setRecovery(std::function<void(Result<std::string>)> done) {
  if (!unlocked()) {
    later([done] { done(lockedError()); });
    return;
  }
  std::array<std::uint8_t, kRecoveryEntropySize> entropy{};
  // The entropy comes from the vault's random source, like every other value here, and is wiped
  // once encoded.
  random().fill(entropy.data(), entropy.size());
  auto code = std::make_shared<std::string>(recoveryCodeFromEntropy(entropy));
  wipeMemory(entropy.data(), entropy.size());
  const Bytes salt = random().bytes(kRecoverySaltSize);
  auto kek = recoveryKey(*code, salt);
  auto unlocker = kek.ok() ? makeUnlocker(UnlockerKind::Recovery, *kek, *master_, {{"salt", b64urlEncode(salt)}})
                           : Result<json>(kek.takeError());
  if (!unlocker.ok()) {
    later([done, error = unlocker.takeError()] { done(error); });
    return;
  }
  json data = withUnlockers([&](json& list) {
    json kept = json::array();
    for (auto& entry : list) {
      // Every existing recovery unlocker is dropped, so a record keeps at most one recovery
      // unlocker after this save.
      if (!(entry.is_object() && entry.value("kind", json()) == "recovery")) kept.push_back(std::move(entry));
    }
    kept.push_back(std::move(*unlocker));
    list = std::move(kept);
  });
  // rc_ever remembers that some earlier code was confirmed. rc_ok stays false until
  // confirmRecovery runs for the new code.
  data["rc_ever"] = record_->rcEver || record_->rcOk;
  data["rc_ok"] = false;
  save(std::move(data), [this, code, done](Result<void> saved) {
    if (!saved.ok()) {
      // On failure the code is wiped. On success it goes to the caller, and the vault keeps no
      // copy of it.
      wipeText(*code);
      return done(saved.takeError());
    }
    notify();
    done(std::move(*code));
  });
}

void Vault::confirmRecovery(Done done) {
  if (!unlocked()) {
    later([done] { done(lockedError()); });
    return;
  }
  // An already confirmed code needs no save.
  if (record_->rcOk) {
    later([done] { done(okResult()); });
    return;
  }
  json data = record_->data;
  data["rc_ok"] = true;
  save(std::move(data), [this, done](Result<void> saved) {
    if (saved.ok()) notify();
    done(saved);
  });
}

void Vault::setPassphrase(std::string passphrase, Done done) {
  if (!unlocked()) {
    wipeText(passphrase);
    later([done] { done(lockedError()); });
    return;
  }
  makePassphraseUnlocker(std::move(passphrase), *master_, [this, done](Result<json> unlocker) {
    if (!unlocker.ok()) return done(unlocker.takeError());
    // The vault may have locked during the background derivation. In that case nothing is saved.
    if (!unlocked()) return done(lockedError());
    json data = withUnlockers([&](json& list) {
      json kept = json::array();
      for (auto& entry : list) {
        // Every passphrase unlocker is replaced by the new one.
        if (!(entry.is_object() && entry.value("kind", json()) == "passphrase")) kept.push_back(std::move(entry));
      }
      kept.push_back(std::move(*unlocker));
      list = std::move(kept);
    });
    save(std::move(data), [this, done](Result<void> saved) {
      if (saved.ok()) notify();
      done(saved);
    });
  });
}

void Vault::addPasskey(PasskeyCreated created, Done done) {
  if (!unlocked()) {
    later([done] { done(lockedError()); });
    return;
  }
  auto unlocker = makePasskeyUnlocker(created, *master_);
  if (!unlocker.ok()) {
    later([done, error = unlocker.takeError()] { done(error); });
    return;
  }
  json data = withUnlockers([&](json& list) { list.push_back(std::move(*unlocker)); });
  save(std::move(data), [this, done](Result<void> saved) {
    if (saved.ok()) notify();
    done(saved);
  });
}

void Vault::removeUnlocker(const std::string& id, Done done) {
  if (!unlocked()) {
    later([done] { done(lockedError()); });
    return;
  }
  // Counts parsed unlockers whose id differs. Example: a record with a single passphrase unlocker,
  // removing its id, gives 0 and fails with "last".
  const auto usableOthers = std::count_if(record_->unlockers.begin(), record_->unlockers.end(),
                                          [&](const Unlocker& u) { return u.id != id; });
  bool found = false;
  json data = withUnlockers([&](json& list) {
    json kept = json::array();
    for (auto& entry : list) {
      // Every raw entry with this id is removed, duplicates included.
      if (entry.is_object() && entry.value("id", json()) == id) {
        found = true;
      } else {
        kept.push_back(std::move(entry));
      }
    }
    list = std::move(kept);
  });
  // An id that is not present succeeds without saving.
  if (!found) {
    later([done] { done(okResult()); });
    return;
  }
  if (usableOthers == 0) {
    later([done] { done(vaultError("last")); });
    return;
  }
  save(std::move(data), [this, done](Result<void> saved) {
    if (saved.ok()) notify();
    done(saved);
  });
}

Result<SecretBytes> Vault::copyMaster() const {
  if (!unlocked()) return lockedError();
  // The caller receives its own copy; the vault's key stays in master_.
  return master_->clone();
}

// ---- locking ------------------------------------------------------------------------------------

std::function<void()> Vault::onBeforeLock(BeforeLock hook) {
  const int id = nextId_++;
  // Each hook receives the lock reason and a callback it must call once it has finished its work.
  beforeLock_[id] = std::move(hook);
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, id] {
    if (auto a = alive.lock(); a && *a) beforeLock_.erase(id);
  };
}

void Vault::lock(std::string reason, std::function<void()> done) {
  // A second lock while one is running completes without waiting for the first.
  if (!unlocked() || locking_) {
    if (done) later(done);
    return;
  }
  locking_ = true;
  struct Progress {
    std::size_t waiting = 0;
    bool finished = false;
    Engine::Timer timeout;
  };
  auto progress = std::make_shared<Progress>();
  // finish runs once, from whichever comes first: the timeout or the last hook's answer.
  auto finish = [this, progress, reason, done] {
    if (progress->finished) return;
    progress->finished = true;
    progress->timeout.cancel();
    locking_ = false;
    // Only a vault still unlocked is wiped. The session key is cleared too, so a reload cannot
    // restore it.
    if (unlocked()) {
      if (options_.session != nullptr) options_.session->clear();
      wipe();
      status_ = VaultStatus::Locked;
      lockReason_ = reason;
      notify();
    }
    if (done) done();
  };
  // Hooks registered after this point are not waited for.
  const auto hooks = beforeLock_;
  progress->waiting = hooks.size();
  if (hooks.empty()) {
    later(finish);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // Hooks that have not answered within kLockHookWait are abandoned, and the lock goes ahead.
  progress->timeout = options_.engine->after(kLockHookWait, [alive, finish] {
    if (auto a = alive.lock(); a && *a) finish();
  });
  for (const auto& [id, hook] : hooks) {
    hook(reason, [this, alive, progress, finish] {
      if (auto a = alive.lock(); !a || !*a) return;
      // Each answer counts down once. The last answer queues finish.
      if (--progress->waiting == 0) later(finish);
    });
  }
}

void Vault::wipe() {
  master_.reset();  // SecretBytes overwrites itself
  masterVid_.clear();
  // Derived personal keys and the opened key pair are dropped along with the master.
  personalKeys_.clear();
  keypair_.reset();
}

// ---- the snapshot -------------------------------------------------------------------------------

json Vault::snapshot() const {
  json unlockers = json::array();
  bool passkeyHere = false;
  bool hasPassphrase = false;
  bool hasRecovery = false;
  std::vector<std::string> elsewhere;
  const auto& rpIds = webAuthn_.rpIds;
  if (record_) {
    for (const auto& u : record_->unlockers) {
      json entry = {{"id", u.id}, {"kind", unlockerKindName(u.kind)}, {"created_at", u.createdAt}};
      // Label and rpId are shown for passkeys only, and are null for the other kinds.
      entry["label"] = u.kind == UnlockerKind::Passkey ? json(u.label) : json(nullptr);
      entry["rpId"] = u.kind == UnlockerKind::Passkey ? json(u.rpId) : json(nullptr);
      unlockers.push_back(std::move(entry));
      if (u.kind == UnlockerKind::Passphrase) hasPassphrase = true;
      if (u.kind == UnlockerKind::Recovery) hasRecovery = true;
      if (u.kind != UnlockerKind::Passkey) continue;
      // A passkey counts as here when its rpId is one of the environment's rpIds. Any other rpId
      // is listed once in passkeyElsewhere.
      if (std::find(rpIds.begin(), rpIds.end(), u.rpId) != rpIds.end()) {
        passkeyHere = true;
      } else if (std::find(elsewhere.begin(), elsewhere.end(), u.rpId) == elsewhere.end()) {
        elsewhere.push_back(u.rpId);
      }
    }
  }
  const bool rcOk = record_ && record_->rcOk;
  const bool rcEver = record_ && record_->rcEver;
  return {{"status", vaultStatusName(status_)},
          {"lockReason", lockReason_.empty() ? json(nullptr) : json(lockReason_)},
          {"vid", record_ ? json(record_->vid) : json(nullptr)},
          {"unlockers", std::move(unlockers)},
          {"passkeyHere", passkeyHere},
          {"hasPassphrase", hasPassphrase},
          {"passkeyElsewhere", elsewhere},
          {"hasRecovery", hasRecovery},
          {"recoveryConfirmed", rcOk && hasRecovery},
          {"recoveryEver", (rcOk || rcEver) && hasRecovery},
          {"hasKeypair", record_ && record_->hasKeypair()},
          {"pub", record_ && record_->hasKeypair() ? record_->kp()["pub"] : json(nullptr)},
          {"webauthn", webAuthn_.supported},
          {"rpId", webAuthn_.rpId}};
}

}  // namespace vd::crypto
