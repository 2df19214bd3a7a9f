/*
 * Checks the AES-256-GCM functions against published NIST CAVP and Wycheproof vectors, and covers
 * size refusals and streaming. readCavp turns a response file into one field map per case. The two
 * NIST tests feed those maps to gcmSeal and gcmOpen and compare hex against CT followed by Tag,
 * since the sealed form is the ciphertext with the 16-byte tag appended. The Wycheproof test keeps
 * only the one parameter set the program uses and checks valid cases in both directions. The last
 * test shows that GcmSealer, fed in slices written at matching offsets, equals the one-shot
 * result.
 */
#include "core/crypto/aes_gcm.h"

#include "core/crypto/encoding.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace vd::crypto {
namespace {

using testing::hex;

// One "Count = n" block of a CAVP response file; "FAIL" marks a decryption that must fail.
struct CavpCase {
  // Maps each name before " = " to the text after it, so "Key = ab" stores {"Key": "ab"}; a name
  // repeated in one block keeps its last value.
  std::map<std::string, std::string> fields;
  bool fail = false;
};

// A "Count = " line opens a new case. Lines before the first one, such as file comments and
// bracketed parameter lines, are skipped because cases is still empty. A bare "FAIL" line has no "
// = ", so it only sets the flag.
std::vector<CavpCase> readCavp(const std::string& name) {
  std::vector<CavpCase> cases;
  std::istringstream in(testing::readFile(testing::dataPath(name)));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Count = ")) cases.emplace_back();
    if (cases.empty()) continue;
    if (line == "FAIL") cases.back().fail = true;
    const auto eq = line.find(" = ");
    if (eq != std::string::npos) cases.back().fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return cases;
}

TEST(CryptoAesGcm, NistEncryptVectors) {
  const auto cases = readCavp("nist/gcmEncryptExtIV256_iv96_tag128.rsp");
  // Guards against a missing or cut-short data file, which would otherwise pass with zero cases.
  ASSERT_GT(cases.size(), 300u);
  for (const auto& c : cases) {
    const auto& f = c.fields;
    const AesKey key = testing::keyFromHex(f.at("Key"));
    const Bytes sealed = gcmSeal(key, hex(f.at("IV")), hex(f.at("AAD")), hex(f.at("PT"))).value();
    // The key is streamed on failure so the failing case can be found in the data file.
    EXPECT_EQ(hexEncode(sealed), f.at("CT") + f.at("Tag")) << f.at("Key");
  }
}

TEST(CryptoAesGcm, NistDecryptVectorsIncludingExpectedFailures) {
  const auto cases = readCavp("nist/gcmDecrypt256_iv96_tag128.rsp");
  int failures = 0;
  for (const auto& c : cases) {
    const auto& f = c.fields;
    const AesKey key = testing::keyFromHex(f.at("Key"));
    // Joining CT and Tag before decoding rebuilds the single sealed buffer that gcmOpen expects.
    auto opened = gcmOpen(key, hex(f.at("IV")), hex(f.at("AAD")), hex(f.at("CT") + f.at("Tag")));
    if (c.fail) {
      ++failures;
      ASSERT_FALSE(opened.ok()) << f.at("Key");
      // A tag mismatch must be reported with code "auth", not as a generic failure.
      EXPECT_EQ(opened.error().code, "auth");
    } else {
      ASSERT_TRUE(opened.ok()) << f.at("Key");
      EXPECT_EQ(hexEncode(*opened), f.at("PT"));
    }
  }
  // Proves the FAIL markers were actually parsed; without it, a parser that ignored them would
  // still pass.
  EXPECT_GT(failures, 100);
}

// Wycheproof: only 256-bit keys with 96-bit IVs and 128-bit tags apply. The program's keys are
// all 32 bytes and every sealed form fixes a 12-byte IV, so the other groups test parameters
// nothing here can be asked to use (and AesKey and the GCM functions refuse them).
TEST(CryptoAesGcm, WycheproofVectorsForOurParameters) {
  const json vectors = testing::loadJson("wycheproof/aes_gcm_test.json");
  int checked = 0;
  for (const auto& group : vectors["testGroups"]) {
    if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128) continue;
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
      const AesKey key = testing::keyFromHex(t["key"].get<std::string>());
      const Bytes iv = hex(t["iv"].get<std::string>());
      const Bytes aad = hex(t["aad"].get<std::string>());
      const std::string sealedHex = t["ct"].get<std::string>() + t["tag"].get<std::string>();
      auto opened = gcmOpen(key, iv, aad, hex(sealedHex));
      if (t["result"] == "invalid") {
        EXPECT_FALSE(opened.ok());
      } else {
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(hexEncode(*opened), t["msg"].get<std::string>());
        // A valid vector is also sealed again, because the same key, IV, AAD and message must give
        // the same ciphertext and tag.
        EXPECT_EQ(hexEncode(gcmSeal(key, iv, aad, hex(t["msg"].get<std::string>())).value()), sealedHex);
      }
      ++checked;
    }
  }
  // This is the number of cases in the matching groups; a change to the data file or to the filter
  // shows up here.
  EXPECT_EQ(checked, 66);
}

TEST(CryptoAesGcm, RefusesOtherKeyAndIvSizes) {
  EXPECT_EQ(AesKey::fromBytes(Bytes(16, 0)).error().code, "invalid");
  EXPECT_EQ(AesKey::fromBytes(Bytes(33, 0)).error().code, "invalid");
  const AesKey key = AesKey::fromBytes(Bytes(32, 0)).value();
  EXPECT_EQ(gcmSeal(key, Bytes(16, 0), {}, asBytes("x")).error().code, "invalid");
  // Fifteen bytes cannot hold a 16-byte tag; this is reported as "auth", not "invalid", even
  // though the IV size is accepted.
  EXPECT_EQ(gcmOpen(key, Bytes(12, 0), {}, Bytes(15, 0)).error().code, "auth") << "shorter than a tag";
}

TEST(CryptoAesGcm, StreamingInPiecesEqualsOneShot) {
  const AesKey key = AesKey::fromBytes(Bytes(32, 9)).value();
  const Bytes iv(12, 3);
  Bytes plaintext;
  for (int i = 0; i < 1000; ++i) plaintext.push_back(static_cast<std::uint8_t>(i * 7));
  const Bytes whole = gcmSeal(key, iv, asBytes("ctx"), plaintext).value();

  auto sealer = GcmSealer::start(key, iv, asBytes("ctx")).value();
  // Holds the ciphertext and the trailing tag. Each update writes at the offset where its input
  // slice starts: slices of 1, 100 and 899 bytes go to offsets 0, 1 and 101.
  Bytes pieces(plaintext.size() + kTagSize);
  const ByteView p(plaintext);
  ASSERT_TRUE(sealer.update(p.first(1), pieces.data()).ok());
  ASSERT_TRUE(sealer.update(p.subspan(1, 100), pieces.data() + 1).ok());
  ASSERT_TRUE(sealer.update(p.subspan(101), pieces.data() + 101).ok());
  // The tag lands right after the 1000 ciphertext bytes, which matches the one-shot layout.
  ASSERT_TRUE(sealer.finish(pieces.data() + plaintext.size()).ok());
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace vd::crypto
