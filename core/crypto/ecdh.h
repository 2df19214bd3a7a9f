#pragma once
// Key agreement on P-256 and X25519, with keys in the web platform's exchange forms: public
// keys raw (the uncompressed point 0x04|X|Y for P-256, 32 bytes for X25519), private keys as
// PKCS#8 DER.
#include "core/crypto/bytes.h"
#include "core/util/result.h"

#include <optional>
#include <string_view>

namespace vd::crypto {

enum class Curve { P256, X25519 };

// "p256" and "x25519", as the curves are named in stored records.
std::string_view curveName(Curve curve);
std::optional<Curve> curveFromName(std::string_view name);

struct KeyPair {
  SecretBytes privatePkcs8;
  Bytes publicRaw;
};

Result<KeyPair> generateKeyPair(Curve curve);

// The 32-byte shared secret (for P-256 the X coordinate of the shared point). Fails with code
// "invalid" when a key is malformed, of another curve, or the public point is not on the curve,
// and when X25519 yields the all-zero secret of a low-order public key.
Result<SecretBytes> ecdhSecret(Curve curve, const SecretBytes& privatePkcs8, ByteView publicRaw);

}  // namespace vd::crypto
