/*
 * Tests base64 and base64url. The standard form uses "+" and "/" with "=" padding; the url form
 * uses "-" and "_" without padding. The url decoder, which reads key text, also accepts the padded
 * strings made of characters both alphabets share. The decoders follow atob: they tolerate
 * whitespace and optional padding, drop leftover bits, and refuse everything else with code
 * "invalid".
 */
#include "core/crypto/encoding.h"

#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

// Copies the bytes into a string so they compare directly with the expected text.
std::string text(const Bytes& b) { return std::string(asText(b)); }

TEST(CryptoEncoding, Rfc4648Vectors) {
  struct Case {
    std::string plain, base64, base64url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.base64);
    EXPECT_EQ(b64urlEncode(asBytes(c.plain)), c.base64url);
    EXPECT_EQ(text(base64Decode(c.base64).value()), c.plain);
    EXPECT_EQ(text(b64urlDecode(c.base64url).value()), c.plain);
    // These standard strings use only characters common to both alphabets, so the url decoder must
    // read them, padding included.
    EXPECT_EQ(text(b64urlDecode(c.base64).value()), c.plain) << "key text decoding accepts padding";
  }
}

TEST(CryptoEncoding, UrlAlphabetReplacesPlusAndSlash) {
  const Bytes bytes = testing::hex("fbefff");
  // 0xfb 0xef 0xff splits into the sextets 62, 62, 63, 63, which are "+" and "/" in the standard
  // alphabet and "-" and "_" in the url one.
  EXPECT_EQ(base64Encode(bytes), "++//");
  EXPECT_EQ(b64urlEncode(bytes), "--__");
  EXPECT_EQ(b64urlDecode("--__").value(), bytes);
}

TEST(CryptoEncoding, ThirtyTwoZeroBytesAreFortyThreeA) {
  const Bytes zeros(32, 0);
  const std::string keyText = b64urlEncode(zeros);
  // 256 bits need 43 six-bit characters, the last holding 4 bits; a zero sextet is "A" and no
  // padding is written.
  EXPECT_EQ(keyText, std::string(43, 'A'));
  EXPECT_EQ(b64urlDecode(keyText).value(), zeros);
  // Adding one "=" makes the full padded length of 44, which is also accepted.
  EXPECT_EQ(b64urlDecode(keyText + "=").value(), zeros);
  // The secret variant decodes into SecretBytes of the same 32 bytes.
  EXPECT_EQ(b64urlDecodeSecret(keyText).value().view().size(), 32u);
}

TEST(CryptoEncoding, DecodesAsTheWebPlatformDoes) {
  // What atob accepts, directly (standard) and after the key-text mapping and padding (url).
  // "fails" where padding is appended before atob drops the whitespace and then sees a stray "=".
  struct Case {
    std::string input;
    const char* standard;  // nullptr: refused
    const char* url;
  };
  const Case cases[] = {
      {"Zm9v YmFy", "foobar", nullptr},
      {"Zm9v Ym F=", "fooba", nullptr},
      {"Zm9vYmFy\n", "foobar", nullptr},
      {"Zm9vYg", "foob", "foob"},    // padding is optional for atob too
      {"Zh", "f", "f"},              // leftover bits are dropped
      {"Zm9vY", nullptr, nullptr},   // one character past a group
      {"Zg===", nullptr, nullptr},
      {"Z=g", nullptr, nullptr},     // "=" inside
      {"Zm9v!", nullptr, nullptr},
      {"--__", nullptr, "\xfb\xef\xff"},
      {"Zm9v\xc3\xa9", nullptr, nullptr},  // non-ASCII
      {std::string("Zg\0=", 4), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    for (const bool url : {false, true}) {
      // Picks which column applies to the decoder under test.
      const char* expected = url ? c.url : c.standard;
      auto decoded = url ? b64urlDecode(c.input) : base64Decode(c.input);
      // Success or refusal must match the table on its own, before the text is compared.
      EXPECT_EQ(decoded.ok(), expected != nullptr) << c.input << (url ? " as key text" : " as base64");
      if (decoded.ok() && expected != nullptr) {
        EXPECT_EQ(text(decoded.value()), expected) << c.input;
      }
      // Every refusal, whatever its cause, carries code "invalid".
      if (!decoded.ok()) {
        EXPECT_EQ(decoded.error().code, "invalid");
      }
    }
  }
}

// Upper-case hex digits would also be valid hex, so this pins lower case.
TEST(CryptoEncoding, HexIsLowerCase) { EXPECT_EQ(hexEncode(testing::hex("00ff10ab")), "00ff10ab"); }

}  // namespace
}  // namespace vd::crypto
