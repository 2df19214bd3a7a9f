// Hostile input for every parser of the crypto module: random and mutated text, bytes and JSON.
// The mutations follow a fixed seed (VERDALIS_FUZZ_SEED picks another); the samples they start
// from are sealed with fresh IVs, so every failure message shows the input it failed on.
#include "core/crypto/blob.h"
#include "core/crypto/ecdh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/envelope.h"
#include "core/crypto/recovery_code.h"
#include "core/crypto/sealed_values.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace vd::crypto {
namespace {

// Each test reseeds the generator in SetUp, so every test replays the same sequence for a given
// seed. The helpers draw sizes, bytes and text from it. key_ is a fixed key of 0x5a bytes that all
// the tests seal and open with.
class CryptoParsersFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* seed = std::getenv("VERDALIS_FUZZ_SEED");
    // A value that strtoull cannot read gives seed 0; every test prints the seed it used.
    seed_ = seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20260115;
    rng_.seed(seed_);
  }
  // Returns a uniform value in [0, n-1]. n of 0 returns 0 instead of building a range whose upper
  // end would wrap.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // chance(30) is true when the draw is 0 to 29, about 30 percent of the time.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }
  Bytes randomBytesOf(std::size_t max) {
    // The length is uniform over 0 to max, both ends included.
    Bytes b(below(max + 1));
    for (auto& x : b) x = byte();
    return b;
  }
  // Text drawn mostly from the characters the parsers care about.
  std::string textFrom(std::string_view alphabet, std::size_t max) {
    std::string s;
    const std::size_t n = below(max + 1);
    // About 5 percent of the characters are arbitrary bytes, which may be non-ASCII or ill-formed
    // UTF-8.
    for (std::size_t i = 0; i < n; ++i) s += chance(95) ? alphabet[below(alphabet.size())] : static_cast<char>(byte());
    return s;
  }
  std::uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  AesKey key_ = AesKey::fromBytes(Bytes(32, 0x5a)).value();
};

// Holds both alphabets plus padding and whitespace, so texts hit the edge cases more often than
// pure noise would.
constexpr std::string_view kBase64Chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_= \n\t";

TEST_F(CryptoParsersFuzz, Base64) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  for (int i = 0; i < 5000; ++i) {
    const std::string text = textFrom(kBase64Chars, 64);
    for (bool url : {true, false}) {
      auto decoded = url ? b64urlDecode(text) : base64Decode(text);
      // Refusal is an acceptable outcome; only text that decodes is checked further.
      if (!decoded.ok()) continue;
      // Whatever decodes must survive a round trip through our own encoder.
      const std::string again = url ? b64urlEncode(*decoded) : base64Encode(*decoded);
      // The re-encoded text can differ from the input (whitespace, padding, unused low bits), so
      // the decoded bytes are compared instead.
      EXPECT_EQ(url ? b64urlDecode(again).value() : base64Decode(again).value(), *decoded) << text;
    }
    const Bytes bytes = randomBytesOf(70);
    // Encoding arbitrary bytes must always decode back exactly; ASSERT stops at the first break.
    ASSERT_EQ(b64urlDecode(b64urlEncode(bytes)).value(), bytes);
    ASSERT_EQ(base64Decode(base64Encode(bytes)).value(), bytes);
  }
}

TEST_F(CryptoParsersFuzz, VersionedAndNumberedCompactStrings) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string sealed = sealVersioned(key_, 12, "ctx", asBytes("name")).value();
  // The bytes of the one genuine sealed value, the only thing any mutated text may open to.
  const Bytes sealedBytes = b64urlDecode(parseVersioned(sealed)->compact).value();
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    if (chance(50)) {
      text = sealed;
      // Zero to three edits: replace a character, erase up to 7, or insert one from the format's
      // own characters.
      for (int m = 0, n = static_cast<int>(below(4)); m < n && !text.empty(); ++m) {
        const std::size_t at = below(text.size());
        if (chance(50)) text[at] = static_cast<char>(byte());
        else if (chance(50)) text.erase(at, below(8));
        else text.insert(at, 1, "e2.0123456789A_-="[below(17)]);
      }
    } else {
      // Otherwise builds a string from scratch: an optional prefix, then digits and dots, then
      // key-text characters.
      text = (chance(50) ? "e2e2." : "") + textFrom("0123456789.", 9) + textFrom("ABCxyz019-_.=", 40);
    }
    // Both parsers see the same text, and each result is checked on its own.
    for (const auto& parsed : {parseVersioned(text), parseNumbered(text)}) {
      if (!parsed) continue;
      EXPECT_LE(parsed->kv, kMaxKeyVersion);
      EXPECT_FALSE(parsed->compact.empty());
      // The compact part must be a non-empty suffix of the input.
      EXPECT_TRUE(text.ends_with(parsed->compact));
      // The version number is bound by the caller's context string, not here; and key text
      // may differ in the unused low bits of its last character and still carry the same bytes.
      auto opened = openCompact(key_, "ctx", parsed->compact);
      // An edit can leave the decoded bytes unchanged, for example in a last character's unused
      // bits, so opening counts as correct only when those bytes match the original.
      if (opened.ok()) {
        EXPECT_EQ(b64urlDecode(parsed->compact).value(), sealedBytes) << "only the untouched bytes open";
      }
    }
  }
}

TEST_F(CryptoParsersFuzz, Blobs) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const Bytes original = sealBlob(key_, "att", "ws.1", "scope", "text/plain", asBytes("content")).value();
  for (int i = 0; i < 10000; ++i) {
    Bytes bytes;
    if (chance(70)) {
      bytes = original;
      // One to three edits: flip a bit, truncate, insert a byte, or overwrite.
      for (int m = 0, n = 1 + static_cast<int>(below(3)); m < n && !bytes.empty(); ++m) {
        const std::size_t at = below(bytes.size());
        switch (below(4)) {
          case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
          case 1: bytes.resize(at); break;
          case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), byte()); break;
          // Positions below 6 are redirected to index 4, the key id length byte, so bad lengths
          // are common.
          default: bytes[at < 6 ? 4 : at] = byte(); break;  // often a length byte
        }
      }
    } else {
      // A valid magic followed by up to 80 random bytes tests the length parsing.
      bytes = concatBytes({asBytes("VNE1"), randomBytesOf(80)});
    }
    const auto header = parseBlob(bytes);
    if (header) {
      EXPECT_EQ(header->iv.size(), kIvSize);
      // Whenever a header parses, the ciphertext view must run exactly to the end of the input.
      EXPECT_EQ(header->ciphertext.data() + header->ciphertext.size(), bytes.data() + bytes.size());
    }
    auto opened = openBlob(key_, "att", bytes);
    if (opened.ok()) {
      EXPECT_EQ(bytes, original) << "only the untouched blob may open";
    }
  }
}

TEST_F(CryptoParsersFuzz, EnvelopesAndPairs) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string keyText = "AAAAAAAAAAAAAAAA";
  for (int i = 0; i < 5000; ++i) {
    json value = json::object();
    // Each field is left out 30 percent of the time; otherwise it gets one of seven kinds of
    // value.
    const char* names[] = {"enc", "ct", "iv", "kv", "v"};
    for (const char* name : names) {
      if (chance(30)) continue;
      switch (below(7)) {
        case 0: value[name] = static_cast<int>(below(4)); break;
        // Quarter steps from 0 to 9.75 give both whole and fractional numbers.
        case 1: value[name] = static_cast<double>(below(40)) / 4; break;
        case 2: value[name] = textFrom(kBase64Chars, 40); break;
        case 3: value[name] = nullptr; break;
        case 4: value[name] = json::array({1, "x"}); break;
        case 5: value[name] = chance(50); break;
        default: value[name] = keyText; break;
      }
    }
    // Sometimes wraps the object in an array, which neither shape may accept.
    if (chance(10)) value = json::array({value});
    const bool v1 = isEnvelopeV1(value);
    const bool v2 = isEnvelopeV2(value);
    // No value may be taken for both envelope versions.
    EXPECT_FALSE(v1 && v2);
    if (v1 || v2) {
      EXPECT_TRUE(value["ct"].is_string());
    }
    // None of these random values was sealed under key_, so every open must fail, whatever the
    // shape checks said.
    EXPECT_FALSE(openPair(key_, "ctx", value).ok());
    EXPECT_FALSE(openJson(key_, "ctx", value).ok());
  }
}

TEST_F(CryptoParsersFuzz, RecoveryCodes) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const char32_t interesting[] = {'0', 'a', 'i', 'l', 'o', 'u', 'z', '-', ' ', 0xA0, 0x131, 0x17F, 0xDF,
                                  0x2028, 0xFEFF, 0xFF10, 0x1F511, 0x301, 'Z', 'U', '!'};
  for (int i = 0; i < 20000; ++i) {
    std::string typed;
    const std::size_t n = below(48);
    for (std::size_t k = 0; k < n; ++k) {
      if (chance(3)) typed += static_cast<char>(byte());  // ill-formed UTF-8 now and then
      else text::appendUtf8(typed, interesting[below(std::size(interesting))]);
    }
    const auto normal = normalizeRecoveryCode(typed);
    // Refusals are skipped; only accepted codes are checked.
    if (!normal) continue;
    // Every accepted code normalizes to exactly 39 characters.
    EXPECT_EQ(normal->size(), 39u);
    // Normalizing an already normal code must return it unchanged.
    EXPECT_EQ(normalizeRecoveryCode(*normal), normal);
  }
}

TEST_F(CryptoParsersFuzz, KeysForAgreement) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  // One genuine pair per curve; each round mutates copies, never the originals.
  const KeyPair pairs[] = {generateKeyPair(Curve::P256).value(), generateKeyPair(Curve::X25519).value()};
  for (int i = 0; i < 200; ++i) {
    const Curve curve = chance(50) ? Curve::P256 : Curve::X25519;
    const KeyPair& own = pairs[curve == Curve::P256 ? 0 : 1];
    Bytes priv(own.privatePkcs8.view().begin(), own.privatePkcs8.view().end());
    Bytes pub = own.publicRaw;
    Bytes& target = chance(50) ? priv : pub;
    if (chance(20)) {
      // One round in five replaces the key with up to 140 random bytes; the others flip one to
      // three bits.
      target = randomBytesOf(140);
    } else {
      for (int m = 0, k = 1 + static_cast<int>(below(3)); m < k && !target.empty(); ++m) {
        target[below(target.size())] ^= static_cast<std::uint8_t>(1u << below(8));
      }
    }
    auto secret = ecdhSecret(curve, SecretBytes(priv), pub);
    // A mutated key can still be well formed, so success is allowed, but the secret must then be
    // 32 bytes.
    if (secret.ok()) {
      EXPECT_EQ(secret->size(), 32u);
    } else {
      EXPECT_EQ(secret.error().code, "invalid");
    }
  }
}

}  // namespace
}  // namespace vd::crypto
