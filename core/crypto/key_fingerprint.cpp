/*
 * Builds a short fingerprint by hashing the two key texts joined with "|" and printing the first
 * 10 digest bytes as hex. Those 10 bytes give 20 hex digits, so the loop emits exactly five groups
 * of four, separated by spaces.
 */
#include "core/crypto/key_fingerprint.h"

#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"

namespace vd::crypto {

std::string keyFingerprint(std::string_view p256KeyText, std::string_view x25519KeyText) {
  std::string joined(p256KeyText);
  joined.append("|").append(x25519KeyText);
  const Sha256Digest digest = sha256(asBytes(joined));
  const std::string hex = hexEncode(ByteView(digest).first(10));
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (i > 0) out += ' ';
    out.append(hex, i, 4);
  }
  return out;
}

}  // namespace vd::crypto
