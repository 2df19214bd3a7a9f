/*
 * Exercises the sealed-value formats built on AES-GCM with a 12-byte IV: JSON pairs of base64url
 * iv and ct fields, a compact string of IV then ciphertext, and two prefixed forms that carry a
 * key version number. Each test seals with a random 32-byte key and a context string, then opens
 * the result. A different key, a different context or an altered ciphertext fails with code auth,
 * while malformed shapes and non-JSON plaintext fail with invalid. The parse functions are checked
 * against exact patterns separately from opening.
 */
#include "core/crypto/sealed_values.h"

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

// Draws 32 random secret bytes and builds an AES key from them; value() fails the test if the key
// cannot be built.
AesKey randomKey() { return AesKey::fromBytes(randomSecret(32).view()).value(); }

TEST(CryptoSealedValues, JsonOpensOnlyWithTheSameKeyAndContext) {
  const AesKey key = randomKey();
  // The value mixes multi-byte UTF-8, null and a fraction, so the round trip must keep each JSON
  // type and every byte of text.
  const json value = {{"title", "Caf\xc3\xa9 \xf0\x9f\x98\x80"}, {"body", nullptr}, {"n", 1.5}};
  const json pair = sealJson(key, "note|n1|note|v1", value).value();
  ASSERT_TRUE(pair.is_object());
  EXPECT_EQ(pair.size(), 2u);
  // The iv field decodes to 12 bytes, the GCM nonce size.
  EXPECT_EQ(b64urlDecode(pair["iv"].get<std::string>())->size(), 12u);

  EXPECT_EQ(openJson(key, "note|n1|note|v1", pair).value(), value);
  // The context string is bound to the ciphertext: changing only the note id inside it, or
  // changing the key, fails authentication with code auth.
  EXPECT_EQ(openJson(key, "note|n2|note|v1", pair).error().code, "auth");
  EXPECT_EQ(openJson(randomKey(), "note|n1|note|v1", pair).error().code, "auth");

  json altered = pair;
  std::string ct = altered["ct"].get<std::string>();
  // One base64url character of ct changes; toggling between A and B guarantees the new character
  // differs.
  ct[5] = ct[5] == 'A' ? 'B' : 'A';
  altered["ct"] = ct;
  EXPECT_EQ(openJson(key, "note|n1|note|v1", altered).error().code, "auth");
}

// Sealing the same value twice with the same key and context must differ in both iv and ct, since
// a new iv is drawn for each seal.
TEST(CryptoSealedValues, EverySealTakesAFreshIv) {
  const AesKey key = randomKey();
  const json a = sealJson(key, "c", "same").value();
  const json b = sealJson(key, "c", "same").value();
  EXPECT_NE(a["iv"], b["iv"]);
  EXPECT_NE(a["ct"], b["ct"]);
}

TEST(CryptoSealedValues, InvalidUtf8InAValueIsSealedAsReplacementCharacters) {
  const AesKey key = randomKey();
  const json pair = sealJson(key, "c", std::string("a\xff")).value();
  // The 0xff byte comes back as the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(openJson(key, "c", pair).value(), "a\xef\xbf\xbd");
}

TEST(CryptoSealedValues, MalformedPairsAreInvalid) {
  const AesKey key = randomKey();
  const json good = sealPair(key, "c", asBytes("x")).value();
  // Each shape fails before decryption is tried: an array, a missing ct, a non-string iv, iv text
  // that is not base64url, a 16-byte iv where 12 are needed, and a bare string. All report invalid
  // rather than auth.
  const json cases[] = {
      json::array({good["iv"], good["ct"]}),
      json{{"iv", good["iv"]}},
      json{{"iv", 5}, {"ct", good["ct"]}},
      json{{"iv", "not base64!"}, {"ct", good["ct"]}},
      json{{"iv", b64urlEncode(Bytes(16, 0))}, {"ct", good["ct"]}},
      "string",
  };
  for (const auto& pair : cases) EXPECT_EQ(openPair(key, "c", pair).error().code, "invalid") << pair.dump();
}

TEST(CryptoSealedValues, OpenedJsonThatIsNotJsonIsInvalid) {
  const AesKey key = randomKey();
  // Authentication succeeds here, so the failure comes from parsing the opened bytes and is
  // reported as invalid.
  const json pair = sealPair(key, "c", asBytes("{not json")).value();
  EXPECT_EQ(openJson(key, "c", pair).error().code, "invalid");
}

TEST(CryptoSealedValues, CompactStringIsIvThenCiphertext) {
  const AesKey key = randomKey();
  const std::string compact = sealCompact(key, "ctx", asBytes("hello")).value();
  const Bytes raw = b64urlDecode(compact).value();
  // 12 IV bytes, the 5 plaintext bytes and a 16-byte GCM tag make 33 bytes, and the text carries
  // no = padding.
  ASSERT_EQ(raw.size(), 12u + 5u + 16u);
  EXPECT_EQ(compact.find('='), std::string::npos);
  EXPECT_EQ(asText(openCompact(key, "ctx", compact).value()), "hello");
  // Opening the raw layout directly with gcmOpen, using the context as associated data, gives the
  // same bytes, which pins the layout to IV then ciphertext with its tag.
  EXPECT_EQ(gcmOpen(key, ByteView(raw).first(12), asBytes("ctx"), ByteView(raw).subspan(12)).value(),
            openCompact(key, "ctx", compact).value());
  EXPECT_EQ(openCompact(key, "other", compact).error().code, "auth");
  // Thirty characters decode to at most 22 bytes, fewer than an IV plus a tag, so the cut string
  // cannot open.
  EXPECT_FALSE(openCompact(key, "ctx", compact.substr(0, 30)).ok());
}

// Versioned strings are e2e2., the key version, a dot and the compact text; numbered strings drop
// the e2e2. prefix. Key versions have at most six digits, so 999999 seals and 1000000 is invalid.
TEST(CryptoSealedValues, VersionedAndNumberedStrings) {
  const AesKey key = randomKey();
  const std::string versioned = sealVersioned(key, 7, "vn13|tags|t1|ws|7|name", asBytes("Work")).value();
  ASSERT_TRUE(versioned.starts_with("e2e2.7."));
  const auto parsed = parseVersioned(versioned).value();
  EXPECT_EQ(parsed.kv, 7u);
  EXPECT_EQ(asText(openCompact(key, "vn13|tags|t1|ws|7|name", parsed.compact).value()), "Work");

  const std::string numbered = sealNumbered(key, 999999, "live", asBytes("u")).value();
  ASSERT_TRUE(numbered.starts_with("999999."));
  EXPECT_EQ(parseNumbered(numbered)->kv, 999999u);
  EXPECT_EQ(sealNumbered(key, 1000000, "live", asBytes("u")).error().code, "invalid");
}

// Parsing is by exact pattern: one to six decimal digits, a non-empty body of base64url characters
// only, and a lower-case e2e2 prefix for the versioned form. None of these strings matches both
// forms.
TEST(CryptoSealedValues, RecognisesOnlyTheExactPatterns) {
  struct Case {
    std::string text;
    bool versioned;
    bool numbered;
  };
  const Case cases[] = {
      {"e2e2.1.AAAA", true, false},
      {"e2e2.123456.A-_z9", true, false},
      {"e2e2.1234567.AAAA", false, false},  // seven digits
      {"e2e2..AAAA", false, false},
      {"e2e2.1.", false, false},
      {"e2e2.1.AA=A", false, false},          // "=" is not key text
      {"e2e2.1.AA AA", false, false},
      {"e2e2.x.AAAA", false, false},
      {"E2E2.1.AAAA", false, false},
      {"e2e3.1.AAAA", false, false},
      {"Plain name", false, false},
      {"", false, false},
      {"12.AAAA", false, true},
      {"0.A", false, true},
      {"1234567.AAAA", false, false},
      {".AAAA", false, false},
      {"12.", false, false},
      {"12.AA+A", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseVersioned(c.text).has_value(), c.versioned) << c.text;
    EXPECT_EQ(parseNumbered(c.text).has_value(), c.numbered) << c.text;
  }
  // Leading zeros are allowed and read as decimal, so 000042 is key version 42, and compact is
  // everything after the second dot.
  EXPECT_EQ(parseVersioned("e2e2.000042.AB")->kv, 42u);
  EXPECT_EQ(parseVersioned("e2e2.000042.AB")->compact, "AB");
}

}  // namespace
}  // namespace vd::crypto
