#pragma once
// Proof Key for Code Exchange: the sign-in code the browser brings back is only worth something
// together with the verifier that never left this program.
#include <string>
#include <string_view>

namespace vd::auth {

// 43 characters of base64url over 32 random bytes (the shortest verifier allowed, full entropy).
std::string newCodeVerifier();
// The "S256" challenge: base64url without padding of SHA-256 over the verifier's ASCII.
std::string codeChallenge(std::string_view verifier);
// 43 to 128 characters of [A-Za-z0-9-._~].
bool isValidCodeVerifier(std::string_view verifier);

}  // namespace vd::auth
