// The vault's personal layer: the sealing keys derived from the master key, personal note
// envelopes and blobs, and the user's key pair sealed into the record.
#include "core/crypto/crypto_error.h"
#include "core/crypto/ecdh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/envelope.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sealed_values.h"
#include "core/crypto/vault.h"
#include "core/util/json_input.h"

namespace vd::crypto {
namespace {

constexpr std::string_view kPersonalLabel = "vn-e2e-v1:";
constexpr std::string_view kKeypairKid = "kp";

// Binds the sealed key pair to the user id. For example, user "u1" gives "vn-kp-v1|u1".
std::string keypairContext(const std::string& userId) { return "vn-kp-v1|" + userId; }

std::string noteContext(const std::string& noteId, const std::string& kid, const std::string& vid) {
  // seal and open both build this from the note id, the kid and the record's vid. For example,
  // "n1", "k", "v9" gives "note|n1|k|v9", so opening must use the note id it was sealed under.
  return "note|" + noteId + "|" + kid + "|" + vid;
}

// The pointer refers into `object` and stays usable only while that JSON is alive. It is null for
// a missing key or a non-string value.
const std::string* textOf(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The opened plaintext of a note: exactly a title (text, or absent) and a body (a document,
// null, or absent). Anything else is not a note this program sealed.
std::optional<OpenedNote> noteFrom(json plain) {
  if (!plain.is_object()) return std::nullopt;
  // A plaintext of {} passes, giving an empty title and a null body.
  OpenedNote note{"", nullptr};
  for (auto& [key, value] : plain.items()) {
    if (key == "title") {
      if (!value.is_string()) return std::nullopt;
      note.title = value.get<std::string>();
    } else if (key == "body") {
      if (!value.is_null() && !value.is_object()) return std::nullopt;
      note.body = std::move(value);
    } else {
      // A single unexpected key rejects the whole note. For example, {"title":"A","extra":1} gives
      // nothing.
      return std::nullopt;
    }
  }
  return note;
}

// Overwrites the key text the parsed private key set held.
void wipeKeyTexts(json& set) {
  // Only top-level string values are overwritten. These are exactly the shapes ensureKeypair
  // writes and openKeypair reads.
  for (auto& [key, value] : set.items()) {
    if (value.is_string()) {
      auto& text = value.get_ref<std::string&>();
      wipeMemory(text.data(), text.size());
    }
  }
}

}  // namespace

Result<UserKeyPair> generateUserKeyPair() {
  KeyPair p256 = VD_TRY(generateKeyPair(Curve::P256));
  KeyPair x25519 = VD_TRY(generateKeyPair(Curve::X25519));
  // The public half goes out as base64url raw keys under "p256" and "x25519". The private halves
  // stay as PKCS#8 bytes.
  return UserKeyPair{{{"p256", b64urlEncode(p256.publicRaw)}, {"x25519", b64urlEncode(x25519.publicRaw)}},
                     std::move(p256.privatePkcs8),
                     std::move(x25519.privatePkcs8)};
}

Result<UserKeyPair> Vault::openKeypair(const SecretBytes& master, const json& kp) {
  // The key is derived from the master passed in, not through personalKey's cache. Its label
  // "vn-e2e-v1:kp" is the same one personalKey("kp") builds in ensureKeypair, so both reach the
  // same key for the same master.
  const AesKey key = VD_TRY(labelKey(master.view(), {}, std::string(kPersonalLabel) + std::string(kKeypairKid)));
  const SecretBytes text = VD_TRY(openPair(key, keypairContext(userId()), kp));
  json set = parseJsonInput(asText(text.view()));
  const std::string* p256 = set.is_object() ? textOf(set, "p256") : nullptr;
  if (p256 == nullptr) return invalidInput("the key pair holds no P-256 key");
  UserKeyPair pair;
  // The public keys are taken from the record's unsealed "pub", not from the opened set.
  pair.pub = kp["pub"];
  auto p256Key = b64urlDecodeSecret(*p256);
  // x25519 is optional and becomes empty bytes when absent. This matches ensureKeypair, which
  // writes it only when non-empty.
  auto x25519Key = textOf(set, "x25519") != nullptr ? b64urlDecodeSecret(*textOf(set, "x25519")) : Result<SecretBytes>(SecretBytes());
  // The key text is wiped before the decode results are checked, so it is overwritten on the
  // failure path as well as on success.
  wipeKeyTexts(set);
  if (!p256Key.ok() || !x25519Key.ok()) return invalidInput("the key pair's key text is malformed");
  pair.p256 = std::move(*p256Key);
  pair.x25519 = std::move(*x25519Key);
  return pair;
}

void Vault::ensureKeypair(std::function<void(Result<const UserKeyPair*>)> done) {
  if (!unlocked()) {
    // Each answer goes through later or save's callback, so done is never called from inside this
    // call itself.
    later([done] { done(lockedError()); });
    return;
  }
  if (keypair_) {
    // A pair already held is answered without sealing or saving anything.
    later([this, done] { done(keypair()); });
    return;
  }
  auto made = options_.makeKeyPair();
  if (!made.ok()) {
    later([done, error = made.takeError()] { done(error); });
    return;
  }
  auto pair = std::make_shared<UserKeyPair>(std::move(*made));
  json set = {{"p256", b64urlEncode(pair->p256.view())}};
  if (!pair->x25519.empty()) set["x25519"] = b64urlEncode(pair->x25519.view());
  auto key = personalKey(std::string(kKeypairKid));
  // A failure to derive the key is turned into a failed seal. This sends both errors down one
  // path, after the wipe below.
  auto sealed = key.ok() ? sealJson(**key, keypairContext(userId()), set, random()) : Result<json>(key.takeError());
  wipeKeyTexts(set);
  if (!sealed.ok()) {
    later([done, error = sealed.takeError()] { done(error); });
    return;
  }
  json data = record_->data;
  // Only a copy of the record's JSON is changed. Nothing in record_ changes until save succeeds.
  data["kp"] = {{"v", 1}, {"pub", pair->pub}, {"iv", (*sealed)["iv"]}, {"ct", (*sealed)["ct"]}};
  save(std::move(data), [this, pair, done](Result<void> saved) {
    if (!saved.ok()) return done(saved.takeError());
    // The vault may have locked while the save was in flight. In that case the pair is not kept,
    // and the caller gets lockedError after notify.
    if (unlocked()) keypair_ = std::move(*pair);
    notify();
    if (!keypair_) return done(lockedError());
    done(keypair());
  });
}

Result<const AesKey*> Vault::personalKey(const std::string& kid) {
  if (!unlocked()) return lockedError();
  // Keys are derived once per kid and cached in personalKeys_. The returned pointer refers into
  // that cache.
  auto it = personalKeys_.find(kid);
  if (it == personalKeys_.end()) {
    AesKey key = VD_TRY(labelKey(master_->view(), {}, std::string(kPersonalLabel) + kid));
    it = personalKeys_.emplace(kid, std::move(key)).first;
  }
  return &it->second;
}

bool Vault::canOpen(const json& envelope) const {
  if (!isEnvelopeV1(envelope) || !record_) return false;
  const std::string* by = textOf(envelope, "by");
  const std::string* vid = textOf(envelope, "vid");
  // An envelope sealed by another user or under another vault id is refused before any key is
  // derived.
  return by != nullptr && vid != nullptr && *by == userId() && *vid == record_->vid;
}

Result<json> Vault::seal(const std::string& noteId, const std::string& kid, const OpenedNote& note) {
  const AesKey* key = VD_TRY(personalKey(kid));
  const std::string vid = record_->vid;
  const json plain = {{"title", note.title}, {"body", note.body}};
  const json pair = VD_TRY(sealJson(*key, noteContext(noteId, kid, vid), plain, random()));
  // The envelope repeats kid, by and vid in clear text, which is what canOpen and open read back.
  return json{{"enc", 1}, {"v", 1}, {"kid", kid}, {"by", userId()}, {"vid", vid}, {"iv", pair["iv"]}, {"ct", pair["ct"]}};
}

std::optional<OpenedNote> Vault::open(const std::string& noteId, const json& envelope) {
  if (!unlocked() || !canOpen(envelope)) return std::nullopt;
  const std::string* kid = textOf(envelope, "kid");
  // An empty kid is refused here rather than deriving a key for the bare label.
  if (kid == nullptr || kid->empty()) return std::nullopt;
  auto key = personalKey(*kid);
  if (!key.ok()) return std::nullopt;
  auto plain = openJson(**key, noteContext(noteId, *kid, record_->vid), envelope);
  if (!plain.ok()) return std::nullopt;
  // Every failure gives nothing, with no reason attached: locked, wrong owner, bad key or
  // authentication, or a plaintext that is not note-shaped.
  return noteFrom(std::move(*plain));
}

Result<Bytes> Vault::sealBytes(const std::string& attachmentId, const std::string& kid, std::string_view mime,
                               ByteView content) {
  const AesKey* key = VD_TRY(personalKey(kid));
  return sealBlob(*key, attachmentId, kid, record_->vid, mime, content, random());
}

std::optional<OpenedBlob> Vault::openBytes(const std::string& attachmentId, ByteView blob) {
  if (!unlocked()) return std::nullopt;
  const auto header = parseBlob(blob);
  // The blob's header must name this record's vid and a non-empty key id before that id picks the
  // key.
  if (!header || header->scopeId != record_->vid || header->keyId.empty()) return std::nullopt;
  auto key = personalKey(header->keyId);
  if (!key.ok()) return std::nullopt;
  auto opened = openBlob(**key, attachmentId, blob);
  if (!opened.ok()) return std::nullopt;
  return std::move(*opened);
}

}  // namespace vd::crypto
