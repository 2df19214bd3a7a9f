#pragma once
// Recovery codes: 160 random bits written as 32 characters of Crockford's base32 alphabet, in
// 8 groups of 4 joined by "-" (39 characters).
#include "core/crypto/aes_gcm.h"
#include "core/crypto/bytes.h"
#include "core/util/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::crypto {

inline constexpr std::size_t kRecoveryEntropySize = 20;

std::string newRecoveryCode();
// The code for the given entropy, read most significant bit first, 5 bits per character.
std::string recoveryCodeFromEntropy(const std::array<std::uint8_t, kRecoveryEntropySize>& entropy);

// The grouped form of what the user typed: upper-cased (full Unicode case mapping), with every
// whitespace character and "-" removed, I and L read as 1, O as 0 and U as V. Nothing unless
// exactly 32 alphabet characters remain.
std::optional<std::string> normalizeRecoveryCode(std::string_view typed);

// The recovery unlocker's key: HKDF-SHA-256 of the grouped code under "vn-recovery-kek-v1".
// Fails with "bad recovery code" (code "invalid") when the text does not normalise.
Result<AesKey> recoveryKey(std::string_view typed, ByteView salt);

}  // namespace vd::crypto
