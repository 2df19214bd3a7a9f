/*
 * Wraps OpenSSL's RAND_bytes as the one fill routine. The free helpers and the RandomSource
 * convenience methods each allocate a buffer of n bytes and pass it to a fill. systemRandom hands
 * out a single process-wide source whose fill is fillRandom.
 */
#include "core/crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vd::crypto {

void fillRandom(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int count, so larger requests are served in pieces of at most INT_MAX
    // bytes. A zero n never calls it.
    const int chunk = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    if (RAND_bytes(out, chunk) != 1) {
      std::fputs("verdalis: the cryptographic random source failed; stopping\n", stderr);
      std::abort();
    }
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

Bytes randomBytes(std::size_t n) {
  Bytes out(n);
  fillRandom(out.data(), n);
  return out;
}

SecretBytes randomSecret(std::size_t n) {
  SecretBytes out(n);
  fillRandom(out.data(), n);
  return out;
}

Bytes RandomSource::bytes(std::size_t n) {
  Bytes out(n);
  fill(out.data(), n);
  return out;
}

SecretBytes RandomSource::secret(std::size_t n) {
  SecretBytes out(n);
  fill(out.data(), n);
  return out;
}

RandomSource& systemRandom() {
  class System final : public RandomSource {
   public:
    void fill(std::uint8_t* out, std::size_t n) override { fillRandom(out, n); }
  };
  // A function-local static: it is built on the first call, and every call returns the same
  // object.
  static System source;
  return source;
}

}  // namespace vd::crypto
