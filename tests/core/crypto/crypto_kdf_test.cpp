/*
 * Tests HKDF-SHA256 and PBKDF2-HMAC-SHA256 against Wycheproof vectors, then the keys built on
 * them. passphraseKey runs PBKDF2 over the NFKC-normalized passphrase to give a 32-byte AES key.
 * labelKey runs HKDF with the label as info. signInSalt is pinned to a fixed value.
 */
#include "core/crypto/kdf.h"

#include "core/crypto/encoding.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

using testing::hex;

TEST(CryptoKdf, WycheproofHkdfSha256IncludingRfc5869) {
  const json vectors = testing::loadJson("wycheproof/hkdf_sha256_test.json");
  int checked = 0;
  for (const auto& group : vectors["testGroups"]) {
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
      auto okm = hkdfSha256(hex(t["ikm"].get<std::string>()), hex(t["salt"].get<std::string>()),
                            hex(t["info"].get<std::string>()), t["size"].get<std::size_t>());
      if (t["result"] == "invalid") {
        EXPECT_FALSE(okm.ok());
      } else {
        ASSERT_TRUE(okm.ok());
        EXPECT_EQ(hexEncode(okm->view()), t["okm"].get<std::string>());
      }
      ++checked;
    }
  }
  // Ensures every case in the file was run, none skipped by the loop.
  EXPECT_EQ(checked, vectors["numberOfTests"].get<int>());
}

TEST(CryptoKdf, WycheproofPbkdf2HmacSha256) {
  const json vectors = testing::loadJson("wycheproof/pbkdf2_hmacsha256_test.json");
  for (const auto& group : vectors["testGroups"]) {
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
      // The PBKDF2 file is expected to hold only valid cases; an invalid one stops the test.
      ASSERT_EQ(t["result"], "valid");
      auto dk = pbkdf2Sha256(hex(t["password"].get<std::string>()), hex(t["salt"].get<std::string>()),
                             t["iterationCount"].get<std::uint32_t>(), t["dkLen"].get<std::size_t>());
      ASSERT_TRUE(dk.ok());
      EXPECT_EQ(hexEncode(dk->view()), t["dk"].get<std::string>());
    }
  }
}

TEST(CryptoKdf, PassphraseKeyIsPbkdf2OfTheNfkcText) {
  const Bytes salt = hex("000102030405060708090a0b0c0d0e0f");
  struct Case {
    const char* typed;
    const char* normal;
  };
  const Case cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},         // precomposed e-acute
      {"cafe\xcc\x81", "caf\xc3\xa9"},        // e + combining acute accent
      {"\xef\xac\x81re", "fire"},             // the "fi" ligature folds to two letters
      {"\xef\xbc\xa1\xef\xbc\xa2", "AB"},     // full-width letters
      {"bad\xff", "bad\xef\xbf\xbd"},         // ill-formed UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The same 1000 iterations are used on both sides, so only the text differs.
    const AesKey key = passphraseKey(c.typed, salt, 1000).value();
    // The expected key is derived from the already-normalized bytes, which proves the typed text
    // was normalized first.
    const AesKey expected = AesKey::fromBytes(pbkdf2Sha256(asBytes(c.normal), salt, 1000, 32)->view()).value();
    EXPECT_TRUE(testing::sameKey(key, expected));
  }
  // NFKC keeps the accent, so "café" and "cafe" must give different keys.
  EXPECT_FALSE(testing::sameKey(passphraseKey("caf\xc3\xa9", salt, 1000).value(),
                                passphraseKey("cafe", salt, 1000).value()));
}

TEST(CryptoKdf, PassphraseKeyRefusesImpossibleIterationCounts) {
  const Bytes salt(16, 1);
  // Zero and 2^31 are both refused with code "invalid" instead of producing a key.
  EXPECT_EQ(passphraseKey("x", salt, 0).error().code, "invalid");
  EXPECT_EQ(passphraseKey("x", salt, 0x80000000u).error().code, "invalid");
}

TEST(CryptoKdf, LabelKeyIsHkdfWithTheLabelAsInfo) {
  const Bytes material(32, 0x42);
  // An empty salt is allowed; the label alone decides the info input.
  const AesKey key = labelKey(material, {}, "vn-ws-v1").value();
  const SecretBytes bits = hkdfSha256(material, {}, asBytes("vn-ws-v1"), 32).value();
  EXPECT_TRUE(testing::sameKey(key, AesKey::fromBytes(bits.view()).value()));
  // A different label or a different salt must each change the key.
  EXPECT_FALSE(testing::sameKey(key, labelKey(material, {}, "vn-share-v1").value()));
  EXPECT_FALSE(testing::sameKey(key, labelKey(material, Bytes(16, 1), "vn-ws-v1").value()));
}

TEST(CryptoKdf, SignInSaltIsTheDigestOfItsLabel) {
  // The fixed expected value pins the salt, so any change to how it is derived fails here.
  EXPECT_EQ(hexEncode(signInSalt()), "134f4c63e60f7714c426654fd7832b9d661684401aacd22ad29ceaddf7e95d5a");
}

}  // namespace
}  // namespace vd::crypto
