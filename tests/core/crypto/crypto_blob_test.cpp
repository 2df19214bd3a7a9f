/*
 * Tests the attachment blob format. sealBlob writes a header: the four-byte magic "VNE1", then a
 * one-byte length and the text of the key id, then the same for the scope id. The IV follows, then
 * the AES-GCM ciphertext of a MIME length byte, the MIME and the content. parseBlob reads the
 * header without a key; openBlob decrypts. The fixture gives every test a fresh random key and
 * 3000 random content bytes. The tests cover the exact layout, refusal when the attachment id or
 * header changes, the 255-byte field limit, empty input, the header probe and inputs that are not
 * blobs.
 */
#include "core/crypto/blob.h"

#include "core/crypto/random.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace vd::crypto {
namespace {

class CryptoBlob : public ::testing::Test {
 protected:
  AesKey key = AesKey::fromBytes(randomSecret(32).view()).value();
  Bytes content = randomBytes(3000);
};

TEST_F(CryptoBlob, HeaderLayoutIsExact) {
  const Bytes blob = sealBlob(key, "att-1", "ws.3", "workspace-9", "image/png", content).value();
  // '\x04' and '\x0b' are the lengths of "ws.3" (4) and "workspace-9" (11), each stored as one
  // byte before its text.
  const std::string expectedHeader = std::string("VNE1") + '\x04' + "ws.3" + '\x0b' + "workspace-9";
  ASSERT_GT(blob.size(), expectedHeader.size());
  EXPECT_EQ(asText(ByteView(blob).first(expectedHeader.size())), expectedHeader);
  // IV, then the ciphertext of 1 + MIME + content bytes, then the tag.
  EXPECT_EQ(blob.size(), expectedHeader.size() + 12 + 1 + 9 + content.size() + 16);

  const auto header = parseBlob(blob).value();
  EXPECT_EQ(header.keyId, "ws.3");
  EXPECT_EQ(header.scopeId, "workspace-9");
  // The parsed IV points into the blob itself, right after the header, rather than into a copy.
  EXPECT_EQ(header.iv.data(), blob.data() + expectedHeader.size());
  // The ciphertext view includes the tag: 1 MIME length byte + 9 for "image/png" + the content +
  // 16.
  EXPECT_EQ(header.ciphertext.size(), 1 + 9 + content.size() + 16);

  const OpenedBlob opened = openBlob(key, "att-1", blob).value();
  EXPECT_EQ(opened.mime, "image/png");
  EXPECT_EQ(opened.content, content);
}

TEST_F(CryptoBlob, OpensOnlyForItsAttachmentAndHeader) {
  const Bytes blob = sealBlob(key, "att-1", "note", "vault-1", "audio/webm", content).value();
  // The blob was sealed for "att-1", so opening it as "att-2" must fail authentication.
  EXPECT_EQ(openBlob(key, "att-2", blob).error().code, "auth") << "header moved onto another attachment id";

  // The same ciphertext under an edited scope (same length, so the layout still parses).
  Bytes edited = blob;
  // Offset 10 is 4 magic bytes, 1 length byte, 4 for "note" and 1 more length byte, which lands on
  // the first byte of the scope.
  edited[4 + 1 + 4 + 1] = 'W';
  ASSERT_EQ(parseBlob(edited)->scopeId, "Wault-1");
  EXPECT_EQ(openBlob(key, "att-1", edited).error().code, "auth");

  Bytes flipped = blob;
  // Flips one bit in the middle of the blob; with 3000 content bytes this falls inside the
  // ciphertext.
  flipped[blob.size() / 2] ^= 1;
  EXPECT_EQ(openBlob(key, "att-1", flipped).error().code, "auth");
  EXPECT_EQ(openBlob(AesKey::fromBytes(randomSecret(32).view()).value(), "att-1", blob).error().code, "auth");
}

TEST_F(CryptoBlob, MimeTypesOfZeroAndTwoHundredFiftyFiveBytes) {
  const std::string longest(255, 'm');
  // The MIME length is a single byte, so 0 and 255 are its bounds.
  for (const std::string& mime : {std::string(), longest}) {
    const Bytes blob = sealBlob(key, "a", "local.1", "local", mime, content).value();
    const OpenedBlob opened = openBlob(key, "a", blob).value();
    EXPECT_EQ(opened.mime, mime);
    EXPECT_EQ(opened.content, content);
  }
  // 256 bytes does not fit a one-byte length, whether for the MIME, the key id or the scope id.
  EXPECT_EQ(sealBlob(key, "a", "k", "s", std::string(256, 'm'), content).error().code, "invalid");
  EXPECT_EQ(sealBlob(key, "a", std::string(256, 'k'), "s", "", content).error().code, "invalid");
  EXPECT_EQ(sealBlob(key, "a", "k", std::string(256, 's'), "", content).error().code, "invalid");
}

TEST_F(CryptoBlob, EmptyContentAndEmptyIdentifiers) {
  const Bytes blob = sealBlob(key, "", "", "", "", {}).value();
  // 4 magic + 2 zero length bytes + 12 IV + 1 encrypted MIME length byte + 16 tag = 35.
  EXPECT_EQ(blob.size(), 4 + 1 + 1 + 12 + 1 + 16u);
  const OpenedBlob opened = openBlob(key, "", blob).value();
  EXPECT_TRUE(opened.mime.empty());
  EXPECT_TRUE(opened.content.empty());
}

TEST_F(CryptoBlob, TheFirst600BytesTellTheKey) {
  const Bytes blob = sealBlob(key, "a", std::string(255, 'k'), std::string(255, 's'), "", content).value();
  // With both ids at 255 bytes, the header and IV take 4+1+255+1+255+12 = 528 bytes, so this
  // prefix still yields both ids.
  const auto header = parseBlob(ByteView(blob).first(kBlobHeaderProbeSize)).value();
  EXPECT_EQ(header.keyId, std::string(255, 'k'));
  EXPECT_EQ(header.scopeId, std::string(255, 's'));
}

TEST_F(CryptoBlob, WhatIsNotABlob) {
  // Each entry fails at a different point: no magic, magic only, too few bytes after the empty ids
  // for an IV and a tag, the wrong magic, a PNG signature, a key id length past the end, and an IV
  // cut short.
  const std::string cases[] = {
      "",
      "VNE1",
      std::string("VNE1") + '\0' + '\0' + std::string(13, 'x'),  // 19 bytes
      "VNE2" + std::string(40, '\0'),
      "\x89PNG\r\n\x1a\n" + std::string(40, 'x'),
      std::string("VNE1") + '\xff' + std::string(30, 'k'),  // key id runs past the end
      std::string("VNE1") + '\x01' + 'k' + '\x05' + "scope" + std::string(11, 'i'),  // IV cut short
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(parseBlob(asBytes(bytes)).has_value()) << bytes.size();
    auto opened = openBlob(key, "a", asBytes(bytes));
    ASSERT_FALSE(opened.ok());
    // Every kind of failure is reported with this same message.
    EXPECT_EQ(opened.error().message, "not an encrypted blob");
  }
}

}  // namespace
}  // namespace vd::crypto
