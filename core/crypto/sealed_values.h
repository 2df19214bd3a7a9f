#pragma once
// The sealed text forms: the iv/ct pair (a JSON object), the compact string (key text of IV
// followed by ciphertext and tag), and the compact string prefixed with a key version, either
// "e2e2.<kv>." (versioned, for sealed names) or "<kv>." (numbered, for live-edit updates).
// Every seal takes a fresh random IV and uses the context string as AES-GCM additional data.
#include "core/crypto/aes_gcm.h"
#include "core/crypto/bytes.h"
#include "core/crypto/random.h"
#include "core/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::crypto {

// {"iv": key text, "ct": key text} for raw bytes (wrapped keys).
Result<json> sealPair(const AesKey& key, std::string_view context, ByteView plaintext,
                      RandomSource& random = systemRandom());
// Fails with code "invalid" when the pair is malformed, "auth" when it does not open.
Result<SecretBytes> openPair(const AesKey& key, std::string_view context, const json& pair);

// An iv/ct pair holding the UTF-8 JSON text of the value. Text that is not valid UTF-8 inside
// the value is sealed with U+FFFD in its place.
Result<json> sealJson(const AesKey& key, std::string_view context, const json& value,
                      RandomSource& random = systemRandom());
// The parsed value; "invalid" also when the opened text is not JSON.
Result<json> openJson(const AesKey& key, std::string_view context, const json& pair);

Result<std::string> sealCompact(const AesKey& key, std::string_view context, ByteView plaintext,
                                RandomSource& random = systemRandom());
Result<Bytes> openCompact(const AesKey& key, std::string_view context, std::string_view compact);

// Key versions are 0 to 999999 (one to six digits).
inline constexpr std::uint32_t kMaxKeyVersion = 999999;

// A versioned or numbered compact string taken apart; compact points into the parsed text.
struct NumberedCompact {
  std::uint32_t kv = 0;
  std::string_view compact;
};

Result<std::string> sealVersioned(const AesKey& key, std::uint32_t kv, std::string_view context, ByteView plaintext);
// Recognises exactly: "e2e2.", 1 to 6 digits, ".", one or more key-text characters.
std::optional<NumberedCompact> parseVersioned(std::string_view text);

Result<std::string> sealNumbered(const AesKey& key, std::uint32_t kv, std::string_view context, ByteView plaintext);
// Recognises exactly: 1 to 6 digits, ".", one or more key-text characters.
std::optional<NumberedCompact> parseNumbered(std::string_view text);

}  // namespace vd::crypto
