/*
 * Imports, generates and combines P-256 and X25519 keys through OpenSSL 3's EVP_PKEY interface.
 * Private keys arrive as PKCS#8 DER in SecretBytes, and public keys arrive as raw bytes.
 * importPrivate and importPublic turn these into owned handles checked against the requested
 * curve, and ecdhSecret derives the shared secret from that pair. generateKeyPair goes the other
 * way, exporting a fresh key through exportPublic and exportPrivate. Failures on caller-supplied
 * input clear the error queue and report code "invalid".
 */
#include "core/crypto/ecdh.h"

#include "core/crypto/crypto_error.h"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace vd::crypto {
namespace {

constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kP256PublicSize = 65;  // 0x04, X, Y
constexpr std::size_t kX25519PublicSize = 32;
constexpr char kP256Group[] = "prime256v1";

// Deleters for the unique_ptr aliases below, so keys and contexts are freed on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Error rejected(std::string message) {
  ERR_clear_error();
  return invalidInput(std::move(message));
}

// An EC key on another group, such as secp384r1, passes the "EC" test but fails the group-name
// comparison.
bool isCurve(EVP_PKEY* key, Curve curve) {
  if (curve == Curve::X25519) return EVP_PKEY_is_a(key, "X25519") == 1;
  if (EVP_PKEY_is_a(key, "EC") != 1) return false;
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 && std::strcmp(group, kP256Group) == 0;
}

// d2i advances p past what it parsed, so p != end rejects trailing bytes after the DER. An empty
// buffer skips parsing altogether.
Result<Pkey> importPrivate(Curve curve, const SecretBytes& der) {
  const unsigned char* p = der.data();
  const unsigned char* end = der.data() + der.size();
  PKCS8_PRIV_KEY_INFO* info = der.empty() ? nullptr : d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr || p != end) {
    PKCS8_PRIV_KEY_INFO_free(info);
    return rejected("not a PKCS#8 private key");
  }
  Pkey key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key || !isCurve(key.get(), curve)) return rejected("private key of another kind or curve");
  return key;
}

// X25519 takes any 32 bytes. P-256 takes only the 65-byte uncompressed form, so a 33-byte
// compressed point starting 0x02 or 0x03 is rejected.
Result<Pkey> importPublic(Curve curve, ByteView raw) {
  if (curve == Curve::X25519) {
    if (raw.size() != kX25519PublicSize) return rejected("an X25519 public key has 32 bytes");
    Pkey key(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size()));
    if (!key) return rejected("bad X25519 public key");
    return key;
  }
  if (raw.size() != kP256PublicSize || raw[0] != 0x04) return rejected("a P-256 public key is an uncompressed point");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // A mutable copy, because OSSL_PARAM_construct_utf8_string takes char*. The size 0 lets OpenSSL
  // measure the string itself.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(raw.data()), raw.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    // Context creation failures and import failures get the same message.
    return rejected("P-256 public point is not on the curve");
  }
  Pkey key(made);
  // Importing already refuses points off the curve; the full check also covers the point at
  // infinity and the subgroup, so an invalid-curve attack has nothing to work with.
  PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return rejected("P-256 public point is not on the curve");
  return key;
}

// The length reported back must equal the fixed size, so a differently sized encoding fails as
// "public key export".
Result<Bytes> exportPublic(Curve curve, EVP_PKEY* key) {
  Bytes out(curve == Curve::P256 ? kP256PublicSize : kX25519PublicSize);
  std::size_t length = out.size();
  const int ok = curve == Curve::P256
                     ? EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(),
                                                       out.size(), &length)
                     : EVP_PKEY_get_raw_public_key(key, out.data(), &length);
  if (ok != 1 || length != out.size()) return libraryFailure("public key export");
  return out;
}

// OpenSSL allocates data. It is copied into SecretBytes, then cleared and freed, so no plain copy
// of the DER stays on the heap.
Result<SecretBytes> exportPrivate(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr);
  unsigned char* data = nullptr;
  std::size_t length = 0;
  const bool ok = ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &length) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) {
    ERR_clear_error();
    return libraryFailure("private key export");
  }
  SecretBytes out(ByteView(data, length));
  OPENSSL_clear_free(data, length);
  return out;
}

}  // namespace

// Any curve other than P256 is named "x25519".
std::string_view curveName(Curve curve) { return curve == Curve::P256 ? "p256" : "x25519"; }

std::optional<Curve> curveFromName(std::string_view name) {
  if (name == "p256") return Curve::P256;
  if (name == "x25519") return Curve::X25519;
  return std::nullopt;
}

// The public and private parts are exported from the same freshly generated key. Either export
// failing fails the whole call.
Result<KeyPair> generateKeyPair(Curve curve) {
  Pkey key(curve == Curve::P256 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                : EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) {
    ERR_clear_error();
    return libraryFailure("key generation");
  }
  Bytes publicRaw = VD_TRY(exportPublic(curve, key.get()));
  SecretBytes privatePkcs8 = VD_TRY(exportPrivate(key.get()));
  return KeyPair{std::move(privatePkcs8), std::move(publicRaw)};
}

// Both keys are imported fresh on each call and checked against the same curve, so the pair can
// never mix curves. The secret buffer starts zeroed at 32 bytes, and the derived length must stay
// 32.
Result<SecretBytes> ecdhSecret(Curve curve, const SecretBytes& privatePkcs8, ByteView publicRaw) {
  const Pkey own = VD_TRY(importPrivate(curve, privatePkcs8));
  const Pkey peer = VD_TRY(importPublic(curve, publicRaw));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return rejected("keys do not agree");
  }
  SecretBytes secret(kSecretSize);
  std::size_t length = secret.size();
  // X25519 refuses the all-zero result of a low-order public key here, as the web platform does.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != kSecretSize) {
    // secret is a SecretBytes, so returning here wipes any partial output when it is destroyed.
    return rejected("key agreement refused");
  }
  return secret;
}

}  // namespace vd::crypto
