#pragma once
// AES-256-GCM with a 12-byte IV and a 16-byte tag appended to the ciphertext, as the web
// platform's AES-GCM produces it.
#include "core/crypto/bytes.h"
#include "core/util/result.h"

#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace vd::crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kTagSize = 16;

// A 256-bit AES-GCM key. Its bytes never leave this module: a key can seal and open, and nothing
// else (the "non-extractable" keys of the web platform).
class AesKey {
 public:
  // Fails with code "invalid" unless there are exactly 32 bytes.
  static Result<AesKey> fromBytes(ByteView bytes);
  AesKey clone() const { return AesKey(bytes_.clone()); }

 private:
  explicit AesKey(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  SecretBytes bytes_;
  friend class GcmSealer;
  friend class GcmOpener;
};

// Streaming encryption, for callers that assemble the plaintext from pieces (the blob header
// byte, the MIME type, then the content) without copying it together first.
class GcmSealer {
 public:
  static Result<GcmSealer> start(const AesKey& key, ByteView iv, ByteView aad);
  ~GcmSealer();
  GcmSealer(GcmSealer&& other) noexcept;
  GcmSealer& operator=(GcmSealer&&) = delete;

  // Encrypts in into out (in.size() bytes; out may equal in.data()).
  Result<void> update(ByteView in, std::uint8_t* out);
  // Ends the message and writes the 16-byte tag.
  Result<void> finish(std::uint8_t* tag);

 private:
  explicit GcmSealer(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}
  evp_cipher_ctx_st* ctx_;
};

// Streaming decryption. Whatever update wrote is unauthenticated until finish succeeds: callers
// must wipe and drop it when finish fails, and hand nothing out before.
class GcmOpener {
 public:
  static Result<GcmOpener> start(const AesKey& key, ByteView iv, ByteView aad);
  ~GcmOpener();
  GcmOpener(GcmOpener&& other) noexcept;
  GcmOpener& operator=(GcmOpener&&) = delete;

  Result<void> update(ByteView in, std::uint8_t* out);
  // Checks the tag; fails with code "auth" when key, IV, AAD or data do not match.
  Result<void> finish(ByteView tag);

 private:
  explicit GcmOpener(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}
  evp_cipher_ctx_st* ctx_;
};

// One-shot forms: ciphertext followed by tag, and back. gcmOpen returns the whole plaintext or
// an error, never a part.
Result<Bytes> gcmSeal(const AesKey& key, ByteView iv, ByteView aad, ByteView plaintext);
Result<Bytes> gcmOpen(const AesKey& key, ByteView iv, ByteView aad, ByteView ciphertextAndTag);
Result<SecretBytes> gcmOpenSecret(const AesKey& key, ByteView iv, ByteView aad, ByteView ciphertextAndTag);

}  // namespace vd::crypto
