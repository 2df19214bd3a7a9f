#pragma once
// The fingerprint members compare to confirm each other's public keys.
#include <string>
#include <string_view>

namespace vd::crypto {

// SHA-256 of p256 key text + "|" + x25519 key text (empty when the set has no X25519 key); the
// first 10 bytes in lower-case hex, as 5 groups of 4 digits joined by spaces.
std::string keyFingerprint(std::string_view p256KeyText, std::string_view x25519KeyText);

}  // namespace vd::crypto
