// The backup file byte by byte: what sealing writes, every way opening refuses a file, and
// files sealed by another implementation (the web platform's WebCrypto) opening here and back.
#include "core/crypto/kdf.h"
#include "core/exchange/backup.h"
#include "tests/core/exchange/exchange_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

namespace vd::exchange {
namespace {

constexpr std::uint32_t kFast = 100'000;  // the smallest count a file may carry
const std::string kPass = "correct horse";

std::string sha256Hex(std::string_view data) {
  const auto digest = crypto::sha256(crypto::asBytes(data));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(Backup, HeaderIsWrittenAsLaidOut) {
  const std::string file = sealBackup("payload", kPass).value();
  ASSERT_EQ(file.size(), 37u + 7 + 16);
  EXPECT_EQ(file.substr(0, 4), "VDBK");
  EXPECT_EQ(file[4], 1);
  EXPECT_EQ(file.substr(5, 4), std::string("\x00\x09\x27\xc0", 4));  // 600,000 big-endian
  // Fresh salt and nonce every time.
  const std::string again = sealBackup("payload", kPass, kFast).value();
  EXPECT_NE(file.substr(9, 28), again.substr(9, 28));
  EXPECT_EQ(openBackup(file, kPass).value(), "payload");
}

TEST(Backup, EmptyPayloadMakesTheSmallestFile) {
  const std::string file = sealBackup("", kPass, kFast).value();
  EXPECT_EQ(file.size(), kMinBackupSize);
  EXPECT_EQ(openBackup(file, kPass).value(), "");
}

TEST(Backup, RefusesShortPassphrasesWhenSealing) {
  for (const char* pass : {"", "1234567", "caf\xc3\xa9" "123"}) {
    auto sealed = sealBackup("x", pass, kFast);
    ASSERT_FALSE(sealed.ok()) << pass;
    EXPECT_EQ(sealed.error().code, "passphrase");
  }
  // Eight characters, counted as the page counts them (two emoji are four).
  EXPECT_TRUE(sealBackup("x", "\xf0\x9f\x94\x91\xf0\x9f\x94\x91" "abcd", kFast).ok());
}

TEST(Backup, OpeningRefusesEachDamageWithItsCode) {
  const std::string good = sealBackup(std::string(1000, 'p'), kPass, kFast).value();
  auto with = [&](std::size_t at, char value) {
    std::string f = good;
    f[at] = value;
    return f;
  };
  auto count = [&](std::uint32_t n) {
    std::string f = good;
    for (int i = 0; i < 4; ++i) f[5 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
    return f;
  };
  struct Case {
    const char* what;
    std::string file;
    std::string pass;
    const char* code;
  } cases[] = {
      {"52 bytes", good.substr(0, 52), kPass, "format"},
      {"empty", "", kPass, "format"},
      {"wrong magic", with(0, 'X'), kPass, "format"},
      {"version 2", with(4, 2), kPass, "format"},
      // Refused on the count alone: with a wrong passphrase too, the answer is still "format".
      {"count 99,999", count(99'999), "wrong passphrase", "format"},
      {"count 5,000,001", count(5'000'001), kPass, "format"},
      {"count 0", count(0), kPass, "format"},
      {"count 700,000", count(700'000), kPass, "passphrase"},
      {"count one more", count(kFast + 1), kPass, "passphrase"},
      {"wrong passphrase", good, "correct horsf", "passphrase"},
      {"salt changed", with(9, static_cast<char>(good[9] ^ 1)), kPass, "passphrase"},
      {"nonce changed", with(30, static_cast<char>(good[30] ^ 1)), kPass, "passphrase"},
      {"ciphertext changed", with(500, static_cast<char>(good[500] ^ 0x80)), kPass, "passphrase"},
      {"tag changed", with(good.size() - 1, static_cast<char>(good.back() ^ 1)), kPass, "passphrase"},
      {"cut short", good.substr(0, good.size() - 1), kPass, "passphrase"},
  };
  for (const auto& c : cases) {
    auto opened = openBackup(c.file, c.pass);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.error().code, c.code) << c.what;
  }
}

TEST(Backup, ComposedAndDecomposedPassphrasesOpenTheSameFile) {
  const std::string composed = "caf\xc3\xa9 au lait";     // é as one code point
  const std::string decomposed = "cafe\xcc\x81 au lait";  // e + combining acute
  const std::string file = sealBackup("notes", composed, kFast).value();
  EXPECT_EQ(openBackup(file, decomposed).value(), "notes");
  // Python's unicodedata agrees that both are one NFKC string.
  auto py = vd::test::runProgram("/usr/bin/python3",
                             {"-c", "import sys, unicodedata as u; print(u.normalize('NFKC', sys.argv[1]) == u.normalize('NFKC', sys.argv[2]))",
                              composed, decomposed});
  EXPECT_EQ(py.output, "True\n");
}

TEST(Backup, NamesCarryTheTimeWithoutColons) {
  EXPECT_EQ(backupName(1714558830123), "verdalis-backup-2024-05-01T10-20-30.vdbak");
  EXPECT_EQ(backupName(0), "verdalis-backup-1970-01-01T00-00-00.vdbak");
}

TEST(Backup, OpensAcrossImplementations) {
  vd::test::TempDir dir;
  std::string payload(200'000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 31 + 7) & 0xff);
  test::writeFile(dir / "payload.bin", payload);
  const std::string pass = "pa\xc3\x9f phrase \xe2\x84\xab";  // ß and Å (the Ångström sign, NFKC-folded)
  const std::string peer = std::string(VERDALIS_SOURCE_DIR) + "/tests/core/exchange/backup_peer.mjs";

  // Ours, opened by WebCrypto.
  test::writeFile(dir / "ours.vdbak", sealBackup(payload, pass).value());
  auto opened = vd::test::runProgram(NODE_PROGRAM, {peer, "open", (dir / "ours.vdbak").string(), pass});
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(opened.output, sha256Hex(payload) + "\n");

  // Theirs, opened here, also at another count.
  for (const char* iterations : {"600000", "150000"}) {
    auto sealed = vd::test::runProgram(
        NODE_PROGRAM, {peer, "seal", (dir / "payload.bin").string(), pass, (dir / "theirs.vdbak").string(), iterations});
    ASSERT_EQ(sealed.status, 0) << sealed.output;
    auto mine = openBackup(test::readFile(dir / "theirs.vdbak"), pass);
    ASSERT_TRUE(mine.ok()) << mine.error().message;
    EXPECT_EQ(*mine, payload);
  }
}

}  // namespace
}  // namespace vd::exchange
