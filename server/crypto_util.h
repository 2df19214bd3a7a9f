#pragma once
// The few cryptographic helpers the server needs: random tokens, SHA-256, HMAC-SHA-256 and
// base64url. OpenSSL stays inside crypto_util.cpp.
#include <optional>
#include <string>
#include <string_view>

namespace vd::server {

// Base64url (RFC 4648 section 5) without padding.
std::string b64urlEncode(std::string_view bytes);
// Strict decoder: base64url alphabet only, no padding, no stray bits; nothing otherwise.
std::optional<std::string> b64urlDecode(std::string_view text);

// n random bytes from the operating system's CSPRNG (raw, or base64url-encoded).
std::string randomBytes(std::size_t n);
std::string randomToken(std::size_t bytes = 32);

std::string sha256(std::string_view data);  // raw 32 bytes
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes

// Comparison whose time does not depend on where the inputs differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vd::server
