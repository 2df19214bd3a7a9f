/*
 * Makes PKCE code verifiers, derives their S256 challenge and checks a verifier's length and
 * alphabet.
 */
#include "core/auth/pkce.h"

#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"

#include <algorithm>
#include <cctype>

namespace vd::auth {

std::string newCodeVerifier() { return crypto::b64urlEncode(crypto::randomBytes(32)); }

std::string codeChallenge(std::string_view verifier) {
  // A 32-byte digest encodes to 43 base64url characters without padding.
  const auto digest = crypto::sha256(crypto::asBytes(verifier));
  return crypto::b64urlEncode(crypto::ByteView(digest.data(), digest.size()));
}

bool isValidCodeVerifier(std::string_view verifier) {
  // Lengths count bytes, and any byte outside the listed set fails, so a verifier with spaces or
  // '=' padding is rejected.
  return verifier.size() >= 43 && verifier.size() <= 128 && std::all_of(verifier.begin(), verifier.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
         });
}

}  // namespace vd::auth
