#include "core/crypto/key_fingerprint.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

// Expected values: the first 20 hex digits of SHA-256 over the joined text, computed apart.
TEST(CryptoKeyFingerprint, HashesBothKeyTextsJoinedByABar) {
  EXPECT_EQ(keyFingerprint("p", "x"), "ab31 fff7 1f06 0545 372d");
}

TEST(CryptoKeyFingerprint, SetWithoutX25519EndsInTheBar) {
  EXPECT_EQ(keyFingerprint("AAAA", ""), "0057 db7d 6779 7d05 fac9");
}

}  // namespace
}  // namespace vd::crypto
