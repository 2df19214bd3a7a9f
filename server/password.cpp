/*
 * Hashes passwords with Argon2id into the encoded string, which carries the salt and parameters,
 * so verification reads them from the stored text rather than from the constants here. A dummy
 * hash made once on first use lets a check for an unknown account cost one verification too.
 */
#include "server/password.h"

#include "server/crypto_util.h"

#include <argon2.h>

#include <mutex>

namespace vd::server {
namespace {

// OWASP's baseline for Argon2id: 19 MiB, two passes, one lane.
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19 * 1024;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

}  // namespace

std::optional<std::string> hashPassword(std::string_view password) {
  const std::string salt = randomBytes(kSaltBytes);
  const std::size_t encodedLen =
      argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id);
  // argon2_encodedlen gives an upper bound, so the buffer starts zero-filled and is cut at the
  // first NUL after hashing.
  std::string encoded(encodedLen, '\0');
  const int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(),
                                       salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return std::nullopt;
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verifyPassword(std::string_view password, const std::string& encoded) {
  // Only Argon2id strings are accepted; anything else fails without calling the library.
  if (encoded.rfind("$argon2id$", 0) != 0) return false;
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

void burnPasswordCheck(std::string_view password) {
  static std::once_flag once;
  static std::string dummy;
  std::call_once(once, [] { dummy = hashPassword(randomToken(16)).value_or(""); });
  (void)verifyPassword(password, dummy);
}

}  // namespace vd::server
