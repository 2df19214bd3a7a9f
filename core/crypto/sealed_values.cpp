/*
 * Builds the sealed text forms on top of gcmSeal and gcmOpen. seal draws a fresh IV from the given
 * RandomSource, and every form stores that IV next to the ciphertext and tag. The openers decode,
 * check sizes and pass the same context as additional data, so a value sealed under one context
 * fails to open under another. The versioned and numbered forms are a compact string with a
 * decimal key-version prefix: sealWithVersion builds them and parseNumberedTail takes them apart.
 */
#include "core/crypto/sealed_values.h"

#include "core/crypto/crypto_error.h"
#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "core/util/json_input.h"

namespace vd::crypto {
namespace {

struct Sealed {
  Bytes iv;
  Bytes ciphertext;  // with the tag
};

Result<Sealed> seal(const AesKey& key, std::string_view context, ByteView plaintext, RandomSource& random) {
  Bytes iv = random.bytes(kIvSize);
  Bytes ciphertext = VD_TRY(gcmSeal(key, iv, asBytes(context), plaintext));
  return Sealed{std::move(iv), std::move(ciphertext)};
}

bool isKeyTextChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "<1-6 digits>.<key text>" at the start of text.
std::optional<NumberedCompact> parseNumberedTail(std::string_view text) {
  std::size_t digits = 0;
  std::uint32_t kv = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // The digit count is checked before the digit is added, so a seventh digit is refused and kv
    // stays at most 999999. Leading zeros are read as numbers: "007.abc" gives kv 7 and compact
    // "abc".
    if (++digits > 6) return std::nullopt;
    kv = kv * 10 + static_cast<std::uint32_t>(text[digits - 1] - '0');
  }
  // digits reaching the end means the digits were not followed by a dot, as in "12".
  if (digits == 0 || digits >= text.size() || text[digits] != '.') return std::nullopt;
  const std::string_view compact = text.substr(digits + 1);
  if (compact.empty()) return std::nullopt;
  // Only base64url characters are allowed, so a padded or standard-base64 tail is rejected.
  for (char c : compact) {
    if (!isKeyTextChar(c)) return std::nullopt;
  }
  return NumberedCompact{kv, compact};
}

Result<std::string> sealWithVersion(std::string_view prefix, const AesKey& key, std::uint32_t kv,
                                    std::string_view context, ByteView plaintext) {
  if (kv > kMaxKeyVersion) return invalidInput("key version out of range");
  // std::to_string writes kv without leading zeros, so parsing the result gives back the same kv.
  // sealCompact runs here with its default random source.
  return std::string(prefix) + std::to_string(kv) + "." + VD_TRY(sealCompact(key, context, plaintext));
}

constexpr std::string_view kVersionedPrefix = "e2e2.";

}  // namespace

Result<json> sealPair(const AesKey& key, std::string_view context, ByteView plaintext, RandomSource& random) {
  const Sealed s = VD_TRY(seal(key, context, plaintext, random));
  return json{{"iv", b64urlEncode(s.iv)}, {"ct", b64urlEncode(s.ciphertext)}};
}

Result<SecretBytes> openPair(const AesKey& key, std::string_view context, const json& pair) {
  if (!pair.is_object()) return invalidInput("not an iv/ct pair");
  const auto iv = pair.find("iv");
  const auto ct = pair.find("ct");
  if (iv == pair.end() || ct == pair.end() || !iv->is_string() || !ct->is_string()) {
    return invalidInput("not an iv/ct pair");
  }
  const Bytes ivBytes = VD_TRY(b64urlDecode(iv->get_ref<const std::string&>()));
  const Bytes ciphertext = VD_TRY(b64urlDecode(ct->get_ref<const std::string&>()));
  // The IV length is checked after both fields decode, so a bad encoding in either field fails
  // first with the decoder's error.
  if (ivBytes.size() != kIvSize) return invalidInput("an AES-GCM IV has 12 bytes");
  return gcmOpenSecret(key, ivBytes, asBytes(context), ciphertext);
}

Result<json> sealJson(const AesKey& key, std::string_view context, const json& value, RandomSource& random) {
  // Compact JSON text with no indentation. The replace handler puts U+FFFD where text is not valid
  // UTF-8 instead of throwing.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  auto pair = sealPair(key, context, asBytes(text), random);
  // The plaintext JSON text is overwritten whether or not sealing succeeded.
  wipeMemory(text.data(), text.size());
  return pair;
}

Result<json> openJson(const AesKey& key, std::string_view context, const json& pair) {
  const SecretBytes text = VD_TRY(openPair(key, context, pair));
  json value = parseJsonInput(asText(text.view()));
  if (value.is_discarded()) return invalidInput("the opened text is not JSON");
  return value;
}

Result<std::string> sealCompact(const AesKey& key, std::string_view context, ByteView plaintext, RandomSource& random) {
  const Sealed s = VD_TRY(seal(key, context, plaintext, random));
  return b64urlEncode(concatBytes({s.iv, s.ciphertext}));
}

Result<Bytes> openCompact(const AesKey& key, std::string_view context, std::string_view compact) {
  const Bytes raw = VD_TRY(b64urlDecode(compact));
  // Anything shorter cannot hold an IV and a tag. An empty plaintext, sealed as just IV and tag,
  // still passes this check.
  if (raw.size() < kIvSize + kTagSize) return invalidInput("compact string too short");
  const ByteView all(raw);
  // The first kIvSize bytes are the IV; the rest, tag included, goes to gcmOpen as ciphertext.
  return gcmOpen(key, all.first(kIvSize), asBytes(context), all.subspan(kIvSize));
}

Result<std::string> sealVersioned(const AesKey& key, std::uint32_t kv, std::string_view context, ByteView plaintext) {
  return sealWithVersion(kVersionedPrefix, key, kv, context, plaintext);
}

std::optional<NumberedCompact> parseVersioned(std::string_view text) {
  if (!text.starts_with(kVersionedPrefix)) return std::nullopt;
  // Only the prefix is removed. The digits, the dot and the key text follow the same rules as the
  // numbered form.
  return parseNumberedTail(text.substr(kVersionedPrefix.size()));
}

Result<std::string> sealNumbered(const AesKey& key, std::uint32_t kv, std::string_view context, ByteView plaintext) {
  return sealWithVersion("", key, kv, context, plaintext);
}

std::optional<NumberedCompact> parseNumbered(std::string_view text) { return parseNumberedTail(text); }

}  // namespace vd::crypto
