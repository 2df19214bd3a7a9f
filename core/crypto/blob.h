#pragma once
// Sealed blobs: attachment contents and share-link files.
//
//   "VNE1" | K | key id (K bytes) | V | scope id (V bytes) | IV (12) | ciphertext and tag
//
// The plaintext is one byte M, the MIME type (M bytes), then the content. The additional data
// is "att|" + attachment id + "|" + key id + "|" + scope id, so a header moved onto another
// attachment, or edited, no longer opens. Key id and scope travel in clear; the MIME type does not.
#include "core/crypto/aes_gcm.h"
#include "core/crypto/bytes.h"
#include "core/crypto/random.h"
#include "core/util/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace vd::crypto {

// Enough leading bytes to hold any blob header (5 + 255 + 1 + 255 + 12 bytes).
inline constexpr std::size_t kBlobHeaderProbeSize = 600;

// Fails with code "invalid" when the key id, scope or MIME type exceeds 255 bytes.
Result<Bytes> sealBlob(const AesKey& key, std::string_view attachmentId, std::string_view keyId,
                       std::string_view scopeId, std::string_view mime, ByteView content,
                       RandomSource& random = systemRandom());

struct BlobHeader {
  std::string keyId;
  std::string scopeId;
  ByteView iv;          // into the parsed bytes
  ByteView ciphertext;  // into the parsed bytes; with the tag
};

// Nothing when the bytes are not a sealed blob: shorter than 20 bytes, another magic, or
// identifiers and IV that run past the end. Reads only the header, so the first
// kBlobHeaderProbeSize bytes of a stored object are enough to recognise it and learn its key.
std::optional<BlobHeader> parseBlob(ByteView bytes);

struct OpenedBlob {
  std::string mime;
  Bytes content;
};

// Fails with "not an encrypted blob" (code "invalid") when parseBlob finds nothing, and with
// code "auth" when the key, the attachment id or the header do not match.
Result<OpenedBlob> openBlob(const AesKey& key, std::string_view attachmentId, ByteView bytes);

}  // namespace vd::crypto
