/*
 * Reads vault record JSON that may come from the server, the device cache or the local database,
 * and holds the master-key wrapping helpers. recordProblem checks only the top-level shape.
 * VaultRecord::read calls it first, then passes each unlocker entry through readUnlocker, keeps
 * only the usable ones and stores the original JSON untouched. The small field readers below
 * return nothing or false rather than failing, so one bad field makes an entry unusable instead of
 * making the read fail. wrapMasterKey and unwrapMasterKey seal and open the 32-byte master key
 * under one fixed context, and randomUuid shapes 16 random bytes into a UUID.
 */
#include "core/crypto/vault_record.h"

#include "core/crypto/crypto_error.h"
#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sealed_values.h"

#include <cmath>

namespace vd::crypto {
namespace {

const std::string* textField(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Needs a string that decodes as base64url to exactly `size` bytes. For example, an iv must decode
// to kIvSize bytes, and a salt one byte short counts as absent.
std::optional<Bytes> keyTextOfSize(const json& object, const char* key, std::size_t size) {
  const std::string* text = textField(object, key);
  if (text == nullptr) return std::nullopt;
  auto bytes = b64urlDecode(*text);
  if (!bytes.ok() || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// Unlike keyTextOfSize, this checks no length. It only requires non-empty text that decodes.
bool decodesAsKeyText(const json& object, const char* key) {
  const std::string* text = textField(object, key);
  return text != nullptr && !text->empty() && b64urlDecode(*text).ok();
}

// An iteration count a reader may take: a whole number from 1 to the cap. A missing one means
// the count every record was made with.
std::optional<std::uint32_t> iterationsOf(const json& entry) {
  const auto it = entry.find("iter");
  // A missing count falls back to kPassphraseIterations. A count that is present but not a number
  // is refused, not defaulted.
  if (it == entry.end()) return kPassphraseIterations;
  if (!it->is_number()) return std::nullopt;
  // The value is read as a double, so JSON integers and floats go through the same checks. 600000
  // and 600000.0 pass, while 1.5 fails the trunc test, 0 fails the lower bound and 2e7 is over the
  // cap.
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::trunc(value) != value || value < 1 ||
      value > static_cast<double>(kMaxPassphraseIterations)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<UnlockerKind> kindOf(const std::string& name) {
  if (name == "passphrase") return UnlockerKind::Passphrase;
  if (name == "passkey") return UnlockerKind::Passkey;
  if (name == "recovery") return UnlockerKind::Recovery;
  // Any other name yields nothing, so readUnlocker drops the entry.
  return std::nullopt;
}

bool flagOf(const json& data, const char* key) {
  const auto it = data.find(key);
  // Only a JSON boolean true counts. The string "true", the number 1 or a missing key all read as
  // false.
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string_view unlockerKindName(UnlockerKind kind) {
  switch (kind) {
    case UnlockerKind::Passphrase: return "passphrase";
    case UnlockerKind::Passkey: return "passkey";
    case UnlockerKind::Recovery: return "recovery";
  }
  // This is reached only for a value outside the three enumerators.
  return "";
}

std::optional<Unlocker> readUnlocker(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* id = textField(entry, "id");
  const std::string* kindName = textField(entry, "kind");
  if (id == nullptr || id->empty() || kindName == nullptr) return std::nullopt;
  const auto kind = kindOf(*kindName);
  if (!kind) return std::nullopt;
  auto iv = keyTextOfSize(entry, "iv", kIvSize);
  // The common fields are checked before any kind-specific one: a non-empty id, a known kind, a
  // 12-byte-class iv of kIvSize and a decodable ct. Failing any of them rejects the entry.
  if (!iv || !decodesAsKeyText(entry, "ct")) return std::nullopt;

  Unlocker u;
  u.id = *id;
  u.kind = *kind;
  // A passkey salt must be kPasskeySaltSize (32) bytes. Passphrase and recovery entries are both
  // checked against kPassphraseSaltSize (16).
  const std::size_t saltSize = *kind == UnlockerKind::Passkey ? kPasskeySaltSize : kPassphraseSaltSize;
  auto salt = keyTextOfSize(entry, "salt", saltSize);
  if (!salt) return std::nullopt;
  u.salt = std::move(*salt);
  if (*kind == UnlockerKind::Passphrase) {
    const auto iterations = iterationsOf(entry);
    if (!iterations) return std::nullopt;
    u.iterations = *iterations;
  }
  if (*kind == UnlockerKind::Passkey) {
    const std::string* rpId = textField(entry, "rpId");
    if (rpId == nullptr || rpId->empty() || !decodesAsKeyText(entry, "credId")) return std::nullopt;
    u.rpId = *rpId;
    // textField cannot return null here, because decodesAsKeyText has just found this text.
    u.credId = *textField(entry, "credId");
    if (const std::string* label = textField(entry, "label")) u.label = *label;
  }
  if (const std::string* at = textField(entry, "created_at")) u.createdAt = *at;
  // Only iv and ct go into wrapped, both already validated above. The other fields stay only in
  // the entry's JSON.
  u.wrapped = json{{"iv", entry["iv"]}, {"ct", entry["ct"]}};
  return u;
}

std::optional<std::string> recordProblem(const json& data) {
  if (!data.is_object()) return "the vault record is not an object";
  const auto v = data.find("v");
  // The version is compared as a number, so 1 and 1.0 pass, while "1" or 2 give the version
  // problem.
  if (v == data.end() || !v->is_number() || v->get<double>() != 1) return "unknown vault record version";
  const std::string* vid = textField(data, "vid");
  if (vid == nullptr || vid->empty()) return "the vault record has no vault id";
  const auto unlockers = data.find("unlockers");
  if (unlockers == data.end() || !unlockers->is_array()) return "the vault record has no unlockers";
  // A key pair of the wrong shape cannot be checked at unlock, and must never be replaced by
  // a new one: that would orphan everything sealed for the old pair.
  if (const auto kp = data.find("kp"); kp != data.end()) {
    if (!kp->is_object() || textField(*kp, "iv") == nullptr || textField(*kp, "ct") == nullptr ||
        !kp->contains("pub") || !(*kp)["pub"].is_object()) {
      return "the vault record's key pair is malformed";
    }
  }
  return std::nullopt;
}

Result<VaultRecord> VaultRecord::read(json data) {
  if (auto problem = recordProblem(data)) return invalidInput(*problem);
  VaultRecord record;
  record.vid = *textField(data, "vid");
  // An entry readUnlocker rejects is skipped, not fatal, so a record can read with zero usable
  // unlockers.
  for (const auto& entry : data["unlockers"]) {
    if (auto u = readUnlocker(entry)) record.unlockers.push_back(std::move(*u));
  }
  record.rcOk = flagOf(data, "rc_ok");
  record.rcEver = flagOf(data, "rc_ever");
  // vid is copied out of data before data is moved into the record. The pointer textField returned
  // points into data.
  record.data = std::move(data);
  return record;
}

std::vector<const Unlocker*> VaultRecord::ofKind(UnlockerKind kind) const {
  std::vector<const Unlocker*> out;
  for (const auto& u : unlockers) {
    if (u.kind == kind) out.push_back(&u);
  }
  return out;
}

const Unlocker* VaultRecord::passkeyWithCredential(std::string_view credId) const {
  for (const auto& u : unlockers) {
    if (u.kind == UnlockerKind::Passkey && u.credId == credId) return &u;
  }
  return nullptr;
}

Result<json> wrapMasterKey(const AesKey& kek, const SecretBytes& master, RandomSource& random) {
  // Every wrapped master key uses kMasterKeyContext, which unwrapMasterKey must repeat to open it.
  return sealPair(kek, kMasterKeyContext, master.view(), random);
}

Result<SecretBytes> unwrapMasterKey(const AesKey& kek, const json& wrapped) {
  SecretBytes master = VD_TRY(openPair(kek, kMasterKeyContext, wrapped));
  // The length is checked after opening, so a correctly sealed value of the wrong length still
  // fails.
  if (master.size() != kKeySize) return invalidInput("bad master key");
  return master;
}

std::string randomUuid(RandomSource& random) {
  Bytes b = random.bytes(16);
  // The high nibble of byte 6 becomes 4 (version 4), so 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10 (the variant), so 0xFF becomes 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string hex = hexEncode(b);
  // The 32 hex characters are split 8-4-4-4-12 with hyphens.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace vd::crypto
