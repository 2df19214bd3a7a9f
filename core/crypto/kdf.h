#pragma once
// Hashing and key derivation: SHA-256, PBKDF2-HMAC-SHA-256 for passphrases, HKDF-SHA-256 for
// every labelled key.
#include "core/crypto/aes_gcm.h"
#include "core/crypto/bytes.h"
#include "core/util/result.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vd::crypto {

inline constexpr std::uint32_t kPassphraseIterations = 600000;

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(ByteView data);

// Raw derivations, with every parameter open (the test vectors use other lengths).
Result<SecretBytes> pbkdf2Sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length);
// Fails with code "invalid" when length exceeds 255 * 32 bytes, as HKDF defines.
Result<SecretBytes> hkdfSha256(ByteView keyMaterial, ByteView salt, ByteView info, std::size_t length);

// The passphrase unlocker's key: the passphrase normalised to NFKC (so composed and decomposed
// spellings give one key), as UTF-8, through PBKDF2-HMAC-SHA-256. Ill-formed UTF-8 counts as
// U+FFFD, as the web platform's text encoder does. Iterations must be 1 to 2^31 - 1.
Result<AesKey> passphraseKey(std::string_view passphrase, ByteView salt,
                             std::uint32_t iterations = kPassphraseIterations);

// An AES-256-GCM key by HKDF-SHA-256 (256 bits of output) under an info label such as
// "vn-ws-v1". Callers pass an empty salt except for the two unlocker derivations.
Result<AesKey> labelKey(ByteView keyMaterial, ByteView salt, std::string_view info);

// The salt a sign-in passkey's PRF is evaluated with: SHA-256 of "verdalis-signin-prf-v1".
Sha256Digest signInSalt();

}  // namespace vd::crypto
