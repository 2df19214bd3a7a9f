#pragma once
// The vault record: the wrapped copies of a user's master key, one per way to unlock, as the
// backend stores it and the device caches it.
//
//   {v: 1, vid, created_at, unlockers: [...], rc_ok?, rc_ever?, kp?}
//   unlocker: {id, kind: "passphrase" | "passkey" | "recovery", salt, iter?, rpId?, credId?,
//              label?, iv, ct, created_at}
//
// Records come from the server, the device cache and the local database, so nothing here
// trusts them: a record without the shape above does not count as loaded, and an unlocker with
// a wrong type, an unknown kind, a bad salt or bad key text is simply not usable. The record is
// kept as the JSON it came in, so saving it back never drops what this version does not read.
#include "core/crypto/aes_gcm.h"
#include "core/crypto/bytes.h"
#include "core/crypto/random.h"
#include "core/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::crypto {

inline constexpr std::string_view kMasterKeyContext = "vn-mk-v1";
inline constexpr std::string_view kPasskeyKekLabel = "vn-vault-kek-v1";
inline constexpr std::string_view kSignInPasskeyLabel = "Sign-in passkey";
inline constexpr std::size_t kPassphraseSaltSize = 16;
inline constexpr std::size_t kRecoverySaltSize = 16;
inline constexpr std::size_t kPasskeySaltSize = 32;
inline constexpr std::size_t kPrfSize = 32;
inline constexpr std::size_t kPasskeyLabelChars = 80;
// A count past this would keep an unlock busy for minutes; such an unlocker is not usable.
inline constexpr std::int64_t kMaxPassphraseIterations = 10'000'000;

enum class UnlockerKind { Passphrase, Passkey, Recovery };
std::string_view unlockerKindName(UnlockerKind kind);

// One usable unlocker, read from its JSON entry.
struct Unlocker {
  std::string id;
  UnlockerKind kind = UnlockerKind::Passphrase;
  Bytes salt;
  std::uint32_t iterations = 0;  // passphrase only
  std::string rpId;              // passkey only
  std::string credId;            // passkey only, key text
  std::string label;             // passkey only
  std::string createdAt;
  json wrapped;                  // {iv, ct}: the master key under this unlocker's key
};

// Nothing when the entry cannot be used to unlock.
std::optional<Unlocker> readUnlocker(const json& entry);

// Why the JSON does not count as a loaded record; nothing when it does.
std::optional<std::string> recordProblem(const json& data);

// A record that passed recordProblem, with its usable unlockers.
struct VaultRecord {
  json data;
  std::string vid;
  std::vector<Unlocker> unlockers;
  bool rcOk = false;
  bool rcEver = false;

  static Result<VaultRecord> read(json data);
  bool hasKeypair() const { return data.contains("kp"); }
  const json& kp() const { return data.at("kp"); }
  std::vector<const Unlocker*> ofKind(UnlockerKind kind) const;
  const Unlocker* passkeyWithCredential(std::string_view credId) const;
};

// The master key wrapped under a key-encryption key: {iv, ct}.
Result<json> wrapMasterKey(const AesKey& kek, const SecretBytes& master, RandomSource& random);
// The master key again; anything but 32 bytes is "bad master key", a wrong key "auth".
Result<SecretBytes> unwrapMasterKey(const AesKey& kek, const json& wrapped);

// A random version-4 UUID from the given source.
std::string randomUuid(RandomSource& random);

}  // namespace vd::crypto
