// Manifest decoding, the signed payload, URL rules and signature verification.
#include "host/ota/manifest.h"
#include "host/ota/version.h"
#include "tests/host/ota/ota_testkit.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::ota {
namespace {

using test::SigningKey;

// A 64-character lowercase hex digest that serves as the well-formed sha256 throughout; tests that
// pad or uppercase it expect it to match this form once trimmed and lowercased.
const std::string kSha = "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4";

TEST(OtaVersion, ValidAndOrdered) {
  // The largest accepted first part still fits a signed 64-bit integer, and one more is refused
  // below, along with leading zeros, signs, white space, empty parts and any count of parts other
  // than three.
  for (const char* ok : {"0.0.0", "1.2.3", "10.0.1", "9223372036854775807.0.0"}) EXPECT_TRUE(validVersion(ok)) << ok;
  for (const char* bad : {"1.2", "01.2.3", "1.2.3.4", "1..3", "1.2.x", "-1.2.3", "+1.2.3", " 1.2.3", "",
                          "9223372036854775808.0.0", "1.02.3"}) {
    EXPECT_FALSE(validVersion(bad)) << bad;
  }
  // Parts compare as numbers, not text: 9 < 10, so "1.9.9" is less than "1.10.0" although the
  // strings sort the other way.
  EXPECT_TRUE(semverLess("1.9.9", "1.10.0"));
  EXPECT_FALSE(semverLess("1.10.0", "1.9.9"));
  EXPECT_FALSE(semverLess("1.2.3", "1.2.3"));
  EXPECT_TRUE(semverLess("0.1.0", "0.2.0"));
  EXPECT_TRUE(semverLess("1.2", "1.2.1"));    // a missing part counts as 0
  EXPECT_TRUE(semverLess("1.x.4", "1.0.5"));  // so does an unreadable one
}

TEST(OtaManifest, PayloadIsExactBytes) {
  // Each field carries stray white space and the digest is upper case, so the expected output
  // shows the payload trims every field and lowercases the digest; the empty signature field never
  // appears in it.
  OtaManifest m{" 1.4.2 ", "0.1.0\n", " https://u.example/b.zip ", " 8F434346648F6B96DF89DDA901C5176B10A6D83961DD3C1AC88B59B2DC327AA4 ", "", 0};
  EXPECT_EQ(manifestPayload(m),
            "verdalis-ota-v1\n1.4.2\n0.1.0\nhttps://u.example/b.zip\n" + kSha + "\n");
  // A positive builtAt switches the header to v2 and appends the number as a sixth line, so the
  // signature also covers the build time.
  m.builtAt = 1795644400;
  EXPECT_EQ(manifestPayload(m),
            "verdalis-ota-v2\n1.4.2\n0.1.0\nhttps://u.example/b.zip\n" + kSha + "\n1795644400\n");
  // A negative builtAt is treated like zero, giving the v1 header with no time line.
  m.builtAt = -5;
  EXPECT_TRUE(manifestPayload(m).starts_with("verdalis-ota-v1\n"));
}

TEST(OtaManifest, ParsesWireFormAndRefusesWrongTypes) {
  // The unknown "extra" key is ignored, and "ab" and "cd" pass as sha256 and signature because
  // their format is checked at verification, not at parse time.
  auto m = parseManifest(R"({"version":"1.2.3","minNativeVersion":"0.1.0","url":"https://x/y.zip",
      "sha256":"ab","signature":"cd","builtAt":1795644400,"extra":[1,2]})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->version, "1.2.3");
  EXPECT_EQ(m->builtAt, 1795644400);
  // A JSON null in a string field reads as an empty string, while wrong types, a fractional
  // builtAt or one too large to store are refused.
  EXPECT_EQ(parseManifest(R"({"version":null})")->version, "");

  for (const char* bad : {"", "[]", "\"x\"", "{", R"({"version":1})", R"({"builtAt":"12"})",
                          R"({"builtAt":1.5})", R"({"builtAt":18446744073709551615})"}) {
    EXPECT_FALSE(parseManifest(bad).ok()) << bad;
  }
}

TEST(OtaManifest, MetaRecordRoundTripsAndOmitsZeroBuiltAt) {
  OtaManifest m{"1.2.3", "0.1.0", "", kSha, "", 0};
  const std::string text = manifestJson(m);
  // A zero builtAt is left out of the JSON entirely, which matches the v1 payload that has no time
  // line.
  EXPECT_EQ(text.find("builtAt"), std::string::npos);
  EXPECT_NE(text.find("\n  \"version\": \"1.2.3\""), std::string::npos);  // two-space indentation
  m.builtAt = 42;
  auto back = parseManifest(manifestJson(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->builtAt, 42);
  EXPECT_EQ(back->sha256, kSha);
}

TEST(OtaManifest, DownloadUrlRules) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://updates.example.com/b.zip", nullptr},
      {"HTTPS://updates.example.com/b.zip", nullptr},
      {"http://127.0.0.1:8080/b.zip", nullptr},
      {"http://localhost/b.zip", nullptr},
      {"http://LOCALHOST:99/b.zip", nullptr},
      {"http://[::1]:8080/b.zip", nullptr},
      {"http://example.com/b.zip", "url must be https"},
      {"http://127.0.0.2/b.zip", "url must be https"},
      {"http://localhost.example.com/b.zip", "url must be https"},
      {"ftp://example.com/b.zip", "url must be https"},
      {"file:///etc/passwd", "invalid url"},
      {"https:///b.zip", "invalid url"},
      {"https:/b.zip", "invalid url"},
      {"https://", "invalid url"},
      {"https://?x", "invalid url"},
      {"not a url", "invalid url"},
      {"", "invalid url"},
  };
  for (const auto& c : cases) {
    auto r = checkDownloadURL(c.url);
    if (c.error == nullptr) {
      // The error is read only when the result failed, so an accepted case never touches
      // r.error().
      EXPECT_TRUE(r.ok()) << c.url << ": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error().message, c.error) << c.url;
    }
  }
}

TEST(OtaManifest, VerificationRefusesEveryTamperedField) {
  SigningKey key;
  // A nonzero builtAt makes this a v2 signature, which is what lets the "builtAt dropped" case
  // below fail.
  const OtaManifest good = test::signedManifest(key, "1.2.3", "https://u.example/b.zip", kSha, 1795644400);
  ASSERT_TRUE(verifyManifest(good, key.publicHex()).ok());

  // Format errors win over the signature check: a malformed version gets "invalid version", not
  // "signature rejected", even though the signature no longer matches either. Setting builtAt to 0
  // turns the payload back into v1, so dropping the time cannot reuse a v2 signature.
  struct Case {
    const char* what;
    void (*tamper)(OtaManifest&);
    const char* error;
  } cases[] = {
      {"version", [](OtaManifest& m) { m.version = "1.2.4"; }, "signature rejected"},
      {"minNativeVersion", [](OtaManifest& m) { m.minNativeVersion = "0.0.1"; }, "signature rejected"},
      {"url", [](OtaManifest& m) { m.url = "https://u.example/c.zip"; }, "signature rejected"},
      {"sha256", [](OtaManifest& m) { m.sha256[0] = m.sha256[0] == 'a' ? 'b' : 'a'; }, "signature rejected"},
      {"builtAt", [](OtaManifest& m) { m.builtAt += 1; }, "signature rejected"},
      {"builtAt dropped", [](OtaManifest& m) { m.builtAt = 0; }, "signature rejected"},
      {"bad version", [](OtaManifest& m) { m.version = "1.2"; }, "invalid version"},
      {"bad minimum", [](OtaManifest& m) { m.minNativeVersion = "01.0.0"; }, "invalid version"},
      {"http url", [](OtaManifest& m) { m.url = "http://u.example/b.zip"; }, "url must be https"},
      {"short sha", [](OtaManifest& m) { m.sha256.pop_back(); }, "invalid sha256"},
      // 84 base64 characters without padding are exactly 63 bytes.
      {"63-byte signature", [](OtaManifest& m) { m.signature = std::string(84, 'A'); }, "invalid signature"},
      {"not base64", [](OtaManifest& m) { m.signature[3] = '!'; }, "invalid signature"},
      {"other signer", [](OtaManifest& m) { m.signature = SigningKey().sign(manifestPayload(m)); }, "signature rejected"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh copy of the good manifest, so each tamper is tested alone.
    OtaManifest m = good;
    c.tamper(m);
    auto r = verifyManifest(m, key.publicHex());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
  // Case and white space around the digest and signature are not part of what is signed.
  OtaManifest relaxed = good;
  // The digest gains leading spaces and a trailing newline and is then uppercased.
  relaxed.sha256 = "  " + std::string(good.sha256) + "\n";
  for (char& ch : relaxed.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  relaxed.signature = " " + good.signature + " ";
  EXPECT_TRUE(verifyManifest(relaxed, key.publicHex()).ok());

  // An empty key, one that is too short and one of full length with non-hex characters all fail
  // with the same message.
  for (const char* badKey : {"", "abcd", "zz40763b9cfe1a8b0568a6fce743859618f747778401757e8e24bacc19d6dd09"}) {
    auto r = verifyManifest(good, badKey);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "bad public key");
  }
}

TEST(OtaManifest, HostileJsonNeverCrashes) {
  SigningKey key;
  const std::string base = manifestJson(test::signedManifest(key, "1.2.3", "https://u.example/b.zip", kSha, 9));
  // A fixed seed makes the 3000 mutated inputs the same on every run, so a crash can be
  // reproduced.
  std::mt19937 rng(20261215);
  // JSON punctuation, literal letters, escapes and number characters, plus a control byte and a
  // 0xff byte, let edits produce both near-valid and broken input.
  const std::string alphabet = "{}[]\":,0123456789.eE+-truefalsnl\\u \x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    // Each round applies 1 to 8 edits: a replacement, a deletion of 1 to 4 characters, or an
    // insertion.
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 4); break;
        default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    auto parsed = parseManifest(text);
    // Verification runs only on input that parsed, and its result is thrown away because the test
    // only checks that nothing crashes.
    if (parsed.ok()) (void)verifyManifest(*parsed, key.publicHex());
  }
  // Deep nesting at the size limit and an oversized run of braces must both be refused rather than
  // crash the parser.
  EXPECT_FALSE(parseManifest(std::string(kMaxManifest, '[')).ok());
  EXPECT_FALSE(parseManifest(std::string(100000, '{')).ok());
}

}  // namespace
}  // namespace vd::ota
