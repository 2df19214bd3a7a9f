/*
 * Seals a notes archive into the backup file format and opens it again. sealBackup writes the
 * header straight into the output buffer, derives an AES key from the passphrase, random salt and
 * given iteration count, and encrypts the payload in place after the header, using the first 9
 * header bytes as authenticated data and appending the tag. openBackup checks size, magic, version
 * and iteration range before deriving any key, then decrypts and authenticates, turning every
 * later failure into the single "passphrase" error. backupName builds a timestamped name usable as
 * a file name.
 */
#include "core/exchange/backup.h"

#include "core/crypto/aes_gcm.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/util/text.h"
#include "core/util/time.h"

namespace vd::exchange {
namespace {

// The AAD covers magic, version and count (4+1+4 = 9); the salt starts at 9 and the nonce at 9+16
// = 25, so with a 12-byte nonce the header ends at 37, matching kBackupHeaderSize.
constexpr std::string_view kMagic = "VDBK";
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kAadSize = 9;
constexpr std::size_t kSaltAt = 9;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceAt = 25;

Error formatError() { return Error::make("format", "This file is not a backup this program can open."); }
Error passphraseError() {
  return Error::make("passphrase", "The passphrase is wrong, or the backup file is damaged.");
}

crypto::ByteView view(std::string_view s, std::size_t at, std::size_t n) {
  return crypto::asBytes(s.substr(at, n));
}

}  // namespace

Result<std::string> sealBackup(std::string_view payload, std::string_view passphrase, std::uint32_t iterations) {
  // Length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane counts
  // as two.
  if (text::utf16Length(passphrase) < kMinPassphraseChars) {
    return Error::make("passphrase", "The passphrase must be at least 8 characters long.");
  }
  // Sized once: 37 header bytes, ciphertext as long as the payload (GCM adds no padding), then the
  // tag; a 1000-byte payload gives 1053 bytes.
  std::string file(kBackupHeaderSize + payload.size() + crypto::kTagSize, '\0');
  file.replace(0, 4, kMagic);
  file[4] = static_cast<char>(kVersion);
  // Big-endian, most significant byte first: 600000 is 0x000927C0, written as 00 09 27 C0.
  for (int i = 0; i < 4; ++i) file[5 + i] = static_cast<char>((iterations >> (24 - 8 * i)) & 0xff);
  auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
  // A fresh salt and nonce for every file mean the same passphrase still yields a different key
  // each time.
  crypto::fillRandom(bytes + kSaltAt, kSaltSize);
  crypto::fillRandom(bytes + kNonceAt, crypto::kIvSize);

  // The salt, nonce and AAD views read the file buffer itself, so the header bytes must be filled
  // before this point.
  const crypto::AesKey key = VD_TRY(crypto::passphraseKey(passphrase, view(file, kSaltAt, kSaltSize), iterations));
  auto sealer = VD_TRY(crypto::GcmSealer::start(key, view(file, kNonceAt, crypto::kIvSize), view(file, 0, kAadSize)));
  VD_TRY_VOID(sealer.update(crypto::asBytes(payload), bytes + kBackupHeaderSize));
  VD_TRY_VOID(sealer.finish(bytes + kBackupHeaderSize + payload.size()));
  return file;
}

Result<std::string> openBackup(std::string_view file, std::string_view passphrase) {
  // kMinBackupSize is header plus tag, so a file holding an empty payload is the smallest
  // accepted.
  if (file.size() < kMinBackupSize || file.substr(0, 4) != kMagic || static_cast<std::uint8_t>(file[4]) != kVersion) {
    return formatError();
  }
  std::uint32_t iterations = 0;
  for (int i = 0; i < 4; ++i) iterations = (iterations << 8) | static_cast<std::uint8_t>(file[5 + i]);
  // The range check keeps a damaged or foreign header from starting a derivation far outside what
  // this program writes.
  if (iterations < kMinBackupIters || iterations > kMaxBackupIters) return formatError();

  auto key = crypto::passphraseKey(passphrase, view(file, kSaltAt, kSaltSize), iterations);
  // Derivation or cipher setup failures report as "passphrase", the same as a wrong key, so
  // callers see one error past the format checks.
  if (!key.ok()) return passphraseError();
  // The ciphertext is everything between the header and the final 16-byte tag.
  const std::size_t length = file.size() - kMinBackupSize;
  auto opener = crypto::GcmOpener::start(*key, view(file, kNonceAt, crypto::kIvSize), view(file, 0, kAadSize));
  if (!opener.ok()) return passphraseError();
  std::string payload(length, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(payload.data());
  if (!opener->update(view(file, kBackupHeaderSize, length), out).ok() ||
      !opener->finish(view(file, kBackupHeaderSize + length, crypto::kTagSize)).ok()) {
    // Nothing unauthenticated leaves here.
    crypto::wipeMemory(payload.data(), payload.size());
    return passphraseError();
  }
  return payload;
}

std::string backupName(std::int64_t ms) {
  // The first 19 characters are "YYYY-MM-DDTHH:MM:SS"; colons become dashes because many file
  // systems refuse ":" in names.
  std::string stamp = isoFromMs(ms).substr(0, 19);
  for (char& c : stamp) {
    if (c == ':' || c == '.') c = '-';
  }
  return "verdalis-backup-" + stamp + std::string(kBackupExt);
}

}  // namespace vd::exchange
