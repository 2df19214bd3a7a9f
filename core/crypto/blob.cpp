#include "core/crypto/blob.h"

#include "core/crypto/crypto_error.h"
#include "core/crypto/random.h"

#include <algorithm>
#include <cstring>

namespace vd::crypto {
namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'N', 'E', '1'};
constexpr std::size_t kMinBlobSize = 20;
constexpr std::size_t kMaxField = 255;

std::string blobContext(std::string_view attachmentId, std::string_view keyId, std::string_view scopeId) {
  std::string aad = "att|";
  aad.append(attachmentId).append("|").append(keyId).append("|").append(scopeId);
  return aad;
}

// Reads one length-prefixed field at pos; nothing when it runs past the end.
std::optional<std::string> readField(ByteView bytes, std::size_t& pos) {
  if (pos >= bytes.size()) return std::nullopt;
  const std::size_t length = bytes[pos];
  if (bytes.size() - pos - 1 < length) return std::nullopt;
  std::string field(reinterpret_cast<const char*>(bytes.data() + pos + 1), length);
  pos += 1 + length;
  return field;
}

std::uint8_t* writeField(std::uint8_t* w, std::string_view field) {
  *w++ = static_cast<std::uint8_t>(field.size());
  if (!field.empty()) std::memcpy(w, field.data(), field.size());
  return w + field.size();
}

}  // namespace

Result<Bytes> sealBlob(const AesKey& key, std::string_view attachmentId, std::string_view keyId,
                       std::string_view scopeId, std::string_view mime, ByteView content, RandomSource& random) {
  // Cutting a long value would seal something other than what the caller asked for.
  if (keyId.size() > kMaxField) return invalidInput("blob key id longer than 255 bytes");
  if (scopeId.size() > kMaxField) return invalidInput("blob scope longer than 255 bytes");
  if (mime.size() > kMaxField) return invalidInput("MIME type longer than 255 bytes");

  const std::size_t headerSize = sizeof kMagic + 1 + keyId.size() + 1 + scopeId.size();
  const std::size_t plaintextSize = 1 + mime.size() + content.size();
  Bytes out(headerSize + kIvSize + plaintextSize + kTagSize);
  std::uint8_t* w = out.data();
  std::memcpy(w, kMagic, sizeof kMagic);
  w = writeField(writeField(w + sizeof kMagic, keyId), scopeId);
  random.fill(w, kIvSize);
  const ByteView iv(w, kIvSize);
  w += kIvSize;

  // The plaintext is encrypted piece by piece straight into place, without a joined copy.
  const std::string aad = blobContext(attachmentId, keyId, scopeId);
  auto sealer = VD_TRY(GcmSealer::start(key, iv, asBytes(aad)));
  const std::uint8_t mimeLength = static_cast<std::uint8_t>(mime.size());
  VD_TRY_VOID(sealer.update(ByteView(&mimeLength, 1), w));
  VD_TRY_VOID(sealer.update(asBytes(mime), w + 1));
  VD_TRY_VOID(sealer.update(content, w + 1 + mime.size()));
  VD_TRY_VOID(sealer.finish(w + plaintextSize));
  return out;
}

std::optional<BlobHeader> parseBlob(ByteView bytes) {
  if (bytes.size() < kMinBlobSize || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
    return std::nullopt;
  }
  std::size_t pos = sizeof kMagic;
  auto keyId = readField(bytes, pos);
  if (!keyId) return std::nullopt;
  auto scopeId = readField(bytes, pos);
  if (!scopeId || bytes.size() - pos < kIvSize) return std::nullopt;
  return BlobHeader{std::move(*keyId), std::move(*scopeId), bytes.subspan(pos, kIvSize), bytes.subspan(pos + kIvSize)};
}

Result<OpenedBlob> openBlob(const AesKey& key, std::string_view attachmentId, ByteView bytes) {
  const auto header = parseBlob(bytes);
  if (!header) return invalidInput("not an encrypted blob");
  if (header->ciphertext.size() < kTagSize + 1) return authFailure();
  const std::size_t plaintextSize = header->ciphertext.size() - kTagSize;
  const ByteView ciphertext = header->ciphertext.first(plaintextSize);

  // Decrypt the length byte, then the MIME type and the content each into its own buffer, so
  // the content needs no shifting afterwards. Nothing is handed out before the tag checks.
  const std::string aad = blobContext(attachmentId, header->keyId, header->scopeId);
  auto opener = VD_TRY(GcmOpener::start(key, header->iv, asBytes(aad)));
  std::uint8_t mimeLength = 0;
  VD_TRY_VOID(opener.update(ciphertext.first(1), &mimeLength));
  const std::size_t mimeSize = std::min<std::size_t>(mimeLength, plaintextSize - 1);
  OpenedBlob opened;
  opened.mime.resize(mimeSize);
  VD_TRY_VOID(opener.update(ciphertext.subspan(1, mimeSize), reinterpret_cast<std::uint8_t*>(opened.mime.data())));
  opened.content.resize(plaintextSize - 1 - mimeSize);
  auto done = opener.update(ciphertext.subspan(1 + mimeSize), opened.content.data());
  if (done.ok()) done = opener.finish(header->ciphertext.subspan(plaintextSize));
  if (!done.ok()) {
    wipeMemory(opened.content.data(), opened.content.size());
    wipeMemory(opened.mime.data(), opened.mime.size());
    return done.takeError();
  }
  // Authentic, yet its MIME length points past the end: only a faulty sealer writes that.
  if (mimeLength > plaintextSize - 1) {
    wipeMemory(opened.content.data(), opened.content.size());
    return invalidInput("sealed blob content is malformed");
  }
  return opened;
}

}  // namespace vd::crypto
