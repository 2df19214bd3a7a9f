#pragma once
// The encrypted backup file: a notes archive sealed with a passphrase the service never sees.
//
//   offset  length  field
//   0       4       "VDBK"
//   4       1       format version, 1
//   5       4       PBKDF2 iteration count, big-endian
//   9       16      salt
//   25      12      AES-GCM nonce
//   37      rest    AES-256-GCM ciphertext of the archive, then the 16-byte tag
//
// The first 9 bytes are the additional authenticated data, so a changed count fails to open.
#include "core/util/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vd::exchange {

inline constexpr std::string_view kBackupExt = ".vdbak";
inline constexpr std::uint32_t kKdfIters = 600'000;
inline constexpr std::uint32_t kMinBackupIters = 100'000;
inline constexpr std::uint32_t kMaxBackupIters = 5'000'000;
inline constexpr std::size_t kMinPassphraseChars = 8;
inline constexpr std::size_t kBackupHeaderSize = 37;
inline constexpr std::size_t kMinBackupSize = kBackupHeaderSize + 16;

// Fails with code "passphrase" when the passphrase is shorter than 8 characters (counted as
// the page counts them).
Result<std::string> sealBackup(std::string_view payload, std::string_view passphrase,
                               std::uint32_t iterations = kKdfIters);

// Fails with "format" (too short, another magic or version, an iteration count out of range:
// all found before any key is derived) or "passphrase" (wrong passphrase, damaged or altered).
Result<std::string> openBackup(std::string_view file, std::string_view passphrase);

// "verdalis-backup-2024-05-01T10-20-30.vdbak" for that time.
std::string backupName(std::int64_t ms);

}  // namespace vd::exchange
