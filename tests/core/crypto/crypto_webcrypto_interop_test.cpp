// Both directions against the web platform's WebCrypto (Node's implementation): whatever the
// page of another device seals opens here, and whatever we seal opens there.
#include "core/crypto/blob.h"
#include "core/crypto/ecdh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/key_fingerprint.h"
#include "core/crypto/random.h"
#include "core/crypto/recovery_code.h"
#include "core/crypto/sealed_values.h"
#include "tests/core/crypto/crypto_test_support.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vd::crypto {
namespace {

// The inputs the peer script fixes: byte i of a run is (start + 7 i) mod 256.
Bytes fixedBytes(std::size_t n, unsigned start) {
  // With start 1 the run is 1, 8, 15, 22 and so on; masking with 255 wraps each value into a byte.
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((start + i * 7) & 255);
  return out;
}
// These inputs must equal the peer's own, because the peer derives keys from the same material and
// salt, and opened content is compared with kContent.
const Bytes kMaterial = fixedBytes(32, 1);
const Bytes kSalt16 = fixedBytes(16, 2);
const Bytes kContent = fixedBytes(5000, 4);

// value() fails the test on key text that does not decode.
Bytes decoded(const json& keyText) { return b64urlDecode(keyText.get<std::string>()).value(); }

// Runs the peer script under the node program with the given arguments, then expects one line of
// JSON within 60 seconds and a zero exit within 10 more; if either fails it throws, which fails
// the calling test.
json runPeer(const std::vector<std::string>& args) {
  const std::string script = std::string(VERDALIS_SOURCE_DIR) + "/tests/core/crypto/webcrypto_peer.mjs";
  std::vector<std::string> all{script};
  all.insert(all.end(), args.begin(), args.end());
  auto peer = vd::test::Subprocess::start(NODE_PROGRAM, all);
  const auto line = peer.readLine(std::chrono::seconds(60));
  const auto status = peer.wait(std::chrono::seconds(10));
  if (!line || status != 0) throw std::runtime_error("the WebCrypto peer failed (is node installed?)");
  return json::parse(*line);
}

// This is the workspace data key: an HKDF label key from kMaterial with an empty salt and the
// label vn-ws-v1. ThePeerOpensWhatWeSeal also sends the raw output of the same derivation.
AesKey dataKey() { return labelKey(kMaterial, {}, "vn-ws-v1").value(); }

// The peer's seal run happens once per suite. Its JSON lives in a static pointer that is set in
// SetUpTestSuite and freed in TearDownTestSuite, so fromPeer may only be read between the two.
class CryptoWebCryptoInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fromPeer_ = new json(runPeer({"seal"})); }
  static void TearDownTestSuite() { delete fromPeer_; }
  static const json& fromPeer() { return *fromPeer_; }
  static inline json* fromPeer_ = nullptr;
};

TEST_F(CryptoWebCryptoInterop, OpensPassphraseSealedJsonWhateverTheComposition) {
  for (const auto& c : fromPeer()["passphrases"]) {
    std::string pass = c["pass"];
    // The peer sealed with the precomposed spelling; open with the decomposed one.
    if (pass == "caf\xc3\xa9") pass = "cafe\xcc\x81";
    SCOPED_TRACE(pass);
    // The key opens the peer's seal even though the spelling differs, so passphraseKey yields the
    // same key for both compositions of the text.
    const AesKey key = passphraseKey(pass, kSalt16, c["iterations"].get<std::uint32_t>()).value();
    const json value = openJson(key, "vn-mk-v1", c["pair"]).value();
    // The sealed value holds the peer's own spelling, so it is compared with c["pass"] and not
    // with the rewritten pass.
    EXPECT_EQ(value["pass"], c["pass"]);
  }
}

TEST_F(CryptoWebCryptoInterop, OpensWithEveryLabelKey) {
  // The peer is expected to seal with five label keys, each with its own salt and with associated
  // data made of ctx| followed by the label.
  ASSERT_EQ(fromPeer()["labels"].size(), 5u);
  for (const auto& c : fromPeer()["labels"]) {
    const std::string info = c["info"];
    const AesKey key = labelKey(kMaterial, decoded(c["salt"]), info).value();
    EXPECT_EQ(openJson(key, "ctx|" + info, c["pair"]).value()["info"], info);
  }
  const auto& recovery = fromPeer()["recovery"];
  // The recovery code the peer chose, with kSalt16, opens a 32-byte secret sealed under vn-mk-v1.
  const AesKey key = recoveryKey(recovery["code"].get<std::string>(), kSalt16).value();
  EXPECT_EQ(openPair(key, "vn-mk-v1", recovery["pair"]).value().view().size(), 32u);
}

TEST_F(CryptoWebCryptoInterop, OpensCompactVersionedAndNumberedStrings) {
  const AesKey key = dataKey();
  for (const auto& c : fromPeer()["compact"]) {
    const std::string text = c["text"];
    const std::string form = c["form"];
    std::string_view compact = text;
    // Versioned entries must carry key version 42 and open to a UTF-8 string, while plain and
    // numbered entries open to the first 77 bytes of kContent; each form is reduced to its compact
    // text before opening.
    if (form == "versioned") {
      const auto parsed = parseVersioned(text).value();
      EXPECT_EQ(parsed.kv, 42u);
      compact = parsed.compact;
    } else if (form == "numbered") {
      compact = parseNumbered(text).value().compact;
    }
    const Bytes opened = openCompact(key, c["aad"].get<std::string>(), compact).value();
    if (form == "versioned") {
      EXPECT_EQ(asText(opened), "R\xc3\xa9sum\xc3\xa9s");
    } else {
      EXPECT_EQ(opened, Bytes(kContent.begin(), kContent.begin() + 77));
    }
  }
}

TEST_F(CryptoWebCryptoInterop, OpensBlobs) {
  const AesKey key = dataKey();
  for (const auto& c : fromPeer()["blobs"]) {
    const Bytes blob = decoded(c["blob"]);
    // The header is read without the key and must name key id ws.42 and scope ws1.
    const auto header = parseBlob(blob).value();
    EXPECT_EQ(header.keyId, "ws.42");
    EXPECT_EQ(header.scopeId, "ws1");
    // Opening also needs the attachment id the blob is bound to; the MIME type comes back from
    // inside the sealed blob.
    const OpenedBlob opened = openBlob(key, c["att"].get<std::string>(), blob).value();
    EXPECT_EQ(opened.mime, c["mime"]);
    EXPECT_EQ(opened.content, kContent);
  }
}

TEST_F(CryptoWebCryptoInterop, AgreesOnEcdhSecretsFromExportedKeys) {
  for (const auto& c : fromPeer()["ecdh"]) {
    // The private key is the peer's PKCS#8 export and the public key is raw, so the agreed secret
    // must match the peer's byte for byte.
    const Curve curve = curveFromName(c["curve"].get<std::string>()).value();
    const SecretBytes priv(decoded(c["priv"]));
    const SecretBytes secret = ecdhSecret(curve, priv, decoded(c["pub"])).value();
    EXPECT_EQ(b64urlEncode(secret.view()), c["secret"]) << c["curve"];
  }
}

TEST_F(CryptoWebCryptoInterop, AgreesOnFingerprintsSaltsCodesAndKeyText) {
  // Every value here is deterministic, so both sides must produce identical text: fingerprints of
  // key pairs, the fixed sign-in salt, normalised recovery codes (null where the peer refuses the
  // input), codes from entropy, and base64url encodings.
  for (const auto& c : fromPeer()["fingerprints"]) {
    EXPECT_EQ(keyFingerprint(c["p256"].get<std::string>(), c["x25519"].get<std::string>()), c["fp"]);
  }
  EXPECT_EQ(b64urlEncode(signInSalt()), fromPeer()["signInSalt"]);
  for (const auto& c : fromPeer()["recovery"]["normalized"]) {
    const auto normal = normalizeRecoveryCode(c["typed"].get<std::string>());
    if (c["normal"].is_null()) {
      EXPECT_FALSE(normal.has_value()) << c["typed"];
    } else {
      EXPECT_EQ(normal.value_or("nothing"), c["normal"]) << c["typed"];
    }
  }
  for (const auto& c : fromPeer()["recovery"]["fromEntropy"]) {
    const Bytes e = decoded(c["entropy"]);
    // Entropy shorter than kRecoveryEntropySize would leave zeros at the end; each entry is copied
    // whole.
    std::array<std::uint8_t, kRecoveryEntropySize> entropy{};
    std::copy(e.begin(), e.end(), entropy.begin());
    EXPECT_EQ(recoveryCodeFromEntropy(entropy), c["code"]);
  }
  for (const auto& c : fromPeer()["encodings"]) {
    const Bytes bytes = testing::hex(c["bytes"].get<std::string>());
    EXPECT_EQ(b64urlEncode(bytes), c["text"]);
  }
}

// The other direction: we seal, the peer opens and sends back what it read.
TEST_F(CryptoWebCryptoInterop, ThePeerOpensWhatWeSeal) {
  // Entries are added in a fixed order (passphrases, labels, compact, blobs, ecdh), and the
  // indexed checks on the results below rely on that order.
  json out;
  const std::pair<std::string, std::uint32_t> passphrases[] = {{"cafe\xcc\x81", 1000}, {"\xf0\x9f\x94\x91 key", 1000}};
  for (const auto& [pass, iterations] : passphrases) {
    const AesKey key = passphraseKey(pass, kSalt16, iterations).value();
    // The peer opens with the precomposed spelling of what we typed decomposed.
    const std::string peerPass = pass == "cafe\xcc\x81" ? "caf\xc3\xa9" : pass;
    // The pair holds the spelling we sealed with, so the peer must return the decomposed text
    // while deriving the key from the precomposed one.
    out["passphrases"].push_back({{"pass", peerPass}, {"salt", b64urlEncode(kSalt16)}, {"iterations", iterations},
                                  {"pair", sealJson(key, "vn-mk-v1", {{"pass", pass}}).value()}});
  }
  // The vault label gets a random 32-byte salt and the workspace label none, so both salt cases
  // reach the peer.
  const Bytes salt32 = randomBytes(32);
  for (const auto& [info, salt] : {std::pair<std::string, Bytes>{"vn-vault-kek-v1", salt32}, {"vn-ws-v1", Bytes{}}}) {
    const AesKey key = labelKey(kMaterial, salt, info).value();
    out["labels"].push_back({{"info", info}, {"material", b64urlEncode(kMaterial)}, {"salt", b64urlEncode(salt)},
                             {"aad", "ctx|" + info}, {"pair", sealJson(key, "ctx|" + info, {{"info", info}}).value()}});
  }
  // The raw workspace key is the same HKDF output that dataKey turns into an AES key, so the peer
  // can import it directly.
  const SecretBytes rawDataKey = hkdfSha256(kMaterial, {}, asBytes("vn-ws-v1"), 32).value();
  out["dataKey"] = b64urlEncode(rawDataKey.view());
  const AesKey key = dataKey();
  // Forty fixed bytes are sealed in all three string forms, versioned with 123456 and numbered
  // with 0.
  const Bytes name = fixedBytes(40, 9);
  out["compact"] = {
      {{"aad", "a1"}, {"text", sealCompact(key, "a1", name).value()}},
      {{"aad", "a2"}, {"text", sealVersioned(key, 123456, "a2", name).value()}},
      {{"aad", "a3"}, {"text", sealNumbered(key, 0, "a3", name).value()}},
  };
  // The MIME types are empty, typical and 255 characters; the attachment id includes the MIME
  // length, so each blob is bound to a distinct id.
  for (const std::string& mime : {std::string(), std::string("image/webp"), std::string(255, 'm')}) {
    out["blobs"].push_back({{"att", "att-" + std::to_string(mime.size())}, {"mime", mime},
                            {"blob", b64urlEncode(sealBlob(key, "att-" + std::to_string(mime.size()), "local.1",
                                                           "local", mime, kContent).value())}});
  }
  std::vector<std::string> ourSecrets;
  // For each curve, two fresh pairs are made. The secret from a's private key and b's public key
  // is kept here, and the peer gets those same two keys to compute its own.
  for (Curve curve : {Curve::P256, Curve::X25519}) {
    const KeyPair a = generateKeyPair(curve).value();
    const KeyPair b = generateKeyPair(curve).value();
    ourSecrets.push_back(b64urlEncode(ecdhSecret(curve, a.privatePkcs8, b.publicRaw)->view()));
    out["ecdh"].push_back({{"curve", curveName(curve)}, {"priv", b64urlEncode(a.privatePkcs8.view())},
                           {"pub", b64urlEncode(b.publicRaw)}});
  }

  // The request goes through a file in a temporary directory, and the peer's open command reports
  // one result per entry.
  vd::test::TempDir dir;
  const auto file = dir / "sealed.json";
  std::ofstream(file) << out.dump();
  const json results = runPeer({"open", file.string()})["results"];

  // 2 passphrases, 2 labels, 3 compact strings, 3 blobs and 2 curves give 12 results.
  ASSERT_EQ(results.size(), 2u + 2u + 3u + 3u + 2u);
  for (const auto& r : results) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  std::size_t i = 0;
  EXPECT_EQ(results[i++]["value"]["pass"], "cafe\xcc\x81");
  EXPECT_EQ(results[i++]["value"]["pass"], "\xf0\x9f\x94\x91 key");
  EXPECT_EQ(results[i++]["value"]["info"], "vn-vault-kek-v1");
  EXPECT_EQ(results[i++]["value"]["info"], "vn-ws-v1");
  // Compact strings come back as base64url of the opened bytes.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(results[i++]["value"], b64urlEncode(name));
  for (const std::string& mime : {std::string(), std::string("image/webp"), std::string(255, 'm')}) {
    EXPECT_EQ(results[i]["value"]["mime"], mime);
    EXPECT_EQ(results[i++]["value"]["content"], b64urlEncode(kContent));
  }
  // The secrets the peer computed must match the ones derived here.
  for (const auto& secret : ourSecrets) EXPECT_EQ(results[i++]["value"], secret);
}

}  // namespace
}  // namespace vd::crypto
