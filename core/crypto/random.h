#pragma once
// The cryptographic random source.
#include "core/crypto/bytes.h"

#include <cstddef>

namespace vd::crypto {

// n bytes from the operating system's CSPRNG (through OpenSSL). A random source that fails
// ends the process: continuing with predictable keys or IVs would be far worse than a crash.
Bytes randomBytes(std::size_t n);
// The same, for keys and salts that must be wiped.
SecretBytes randomSecret(std::size_t n);
// Fills memory with random bytes (same failure rule).
void fillRandom(std::uint8_t* out, std::size_t n);

// Where keys, salts, IVs and identifiers come from. Production code uses systemRandom(); a
// test hands in a fixed source to reproduce exactly the bytes another implementation wrote.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::uint8_t* out, std::size_t n) = 0;
  Bytes bytes(std::size_t n);
  SecretBytes secret(std::size_t n);
};

// The operating system's CSPRNG, as above.
RandomSource& systemRandom();

}  // namespace vd::crypto
