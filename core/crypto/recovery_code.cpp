/*
 * Turns 20 random bytes into a grouped 32-character code. It also turns typed text back into
 * exactly that grouped form, so recoveryKey feeds HKDF the same string however the user cased or
 * spaced the code. Entry is loose about case, separators and look-alike letters, but only exactly
 * 32 alphabet characters are accepted.
 */
#include "core/crypto/recovery_code.h"

#include "core/crypto/crypto_error.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/util/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vd::crypto {
namespace {

// Exactly 32 characters, so each one stands for 5 bits. I, L, O and U are absent and are mapped
// back by codeCharacter.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kCodeLength = 32;
constexpr std::size_t kMaxTypedLength = std::size_t{1} << 20;

// The character a typed (upper-case) character stands for, or 0 when it is none.
char codeCharacter(UChar32 c) {
  switch (c) {
    case 'I': case 'L': return '1';
    case 'O': return '0';
    case 'U': return 'V';
    default:
      return c < 0x80 && kAlphabet.find(static_cast<char>(c)) != std::string_view::npos ? static_cast<char>(c) : 0;
  }
}

std::string grouped(std::string_view bare) {
  std::string out;
  for (std::size_t i = 0; i < bare.size(); i += 4) {
    if (i > 0) out += '-';
    out.append(bare.substr(i, 4));
  }
  return out;
}

}  // namespace

std::string recoveryCodeFromEntropy(const std::array<std::uint8_t, kRecoveryEntropySize>& entropy) {
  std::string bare;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::uint8_t byte : entropy) {
    accumulator = ((accumulator << 8) | byte) & 0xFFFF;  // never more than 12 live bits
    bits += 8;
    // Characters are taken from the top of the live bits. 20 bytes are 160 bits, which is exactly
    // 32 characters with no bits left over, so no padding character is needed.
    while (bits >= 5) {
      bare += kAlphabet[(accumulator >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  return grouped(bare);
}

std::string newRecoveryCode() {
  std::array<std::uint8_t, kRecoveryEntropySize> entropy{};
  fillRandom(entropy.data(), entropy.size());
  std::string code = recoveryCodeFromEntropy(entropy);
  wipeMemory(entropy.data(), entropy.size());
  return code;
}

std::optional<std::string> normalizeRecoveryCode(std::string_view typed) {
  // However much whitespace surrounds it, no typed code comes near this; ICU lengths are int32.
  if (typed.size() > kMaxTypedLength) return std::nullopt;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
  // Upper-casing under the root locale gives the same result whatever the device's language. Typed
  // lower-case letters then match the upper-case alphabet.
  text.toUpper(icu::Locale::getRoot());
  std::string bare;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c == '-' || text::isJsWhitespace(static_cast<char32_t>(c))) continue;
    const char mapped = codeCharacter(c);
    // Rejects at the first character outside the alphabet, or at a 33rd character, without reading
    // the rest.
    if (mapped == 0 || bare.size() == kCodeLength) return std::nullopt;
    bare += mapped;
  }
  // Fewer than 32 characters also fails. For example, a 31-character code with one character
  // dropped gives nothing, not a shorter key.
  if (bare.size() != kCodeLength) return std::nullopt;
  return grouped(bare);
}

Result<AesKey> recoveryKey(std::string_view typed, ByteView salt) {
  auto code = normalizeRecoveryCode(typed);
  if (!code) return invalidInput("bad recovery code");
  auto key = labelKey(asBytes(*code), salt, "vn-recovery-kek-v1");
  // The grouped code is key material, so it is overwritten whether or not the derivation
  // succeeded.
  wipeMemory(code->data(), code->size());
  return key;
}

}  // namespace vd::crypto
