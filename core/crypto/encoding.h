#pragma once
// Text encodings of bytes. Key text is base64url without padding; the bridge and the session
// store use standard base64 with padding. Decoding follows the web platform's forgiving base64
// (what atob accepts), so any text another device could decode decodes here too.
#include "core/crypto/bytes.h"
#include "core/util/result.h"

#include <string>
#include <string_view>

namespace vd::crypto {

// Base64url (RFC 4648 section 5) without "=" padding.
std::string b64urlEncode(ByteView bytes);
// Accepts base64url with or without padding; fails with code "invalid" on anything else.
Result<Bytes> b64urlDecode(std::string_view text);
// The same, for key material: the decoded bytes never sit in ordinary memory.
Result<SecretBytes> b64urlDecodeSecret(std::string_view text);

// Standard base64 (RFC 4648 section 4) with padding.
std::string base64Encode(ByteView bytes);
Result<Bytes> base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string hexEncode(ByteView bytes);

}  // namespace vd::crypto
