/*
 * AES-256-GCM sealing and opening over OpenSSL's EVP cipher interface. startContext builds a
 * context from the key, the 12-byte IV and the additional data. GcmSealer and GcmOpener each own
 * one such context and feed data through process, which cuts long inputs into slices whose length
 * fits an int. Calls go start, then update, then finish: the sealer's finish writes the tag, and
 * the opener's finish sets the expected tag and only then verifies it. The one-shot functions wrap
 * these classes, and openWhole wipes its output when decryption or the tag check fails.
 */
#include "core/crypto/aes_gcm.h"

#include "core/crypto/crypto_error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace vd::crypto {
namespace {

// EVP lengths are ints; attachments may in principle be larger, so long inputs go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// Clears OpenSSL's thread error queue so stale entries do not linger, then reports code "crypto".
Error fail(const char* what) {
  ERR_clear_error();
  return libraryFailure(what);
}

// The additional data goes in through an update with a null output pointer, ahead of any message
// bytes. An empty aad skips that update. On failure the context is freed here, so a caller owns it
// only on success.
Result<EVP_CIPHER_CTX*> startContext(const SecretBytes& key, ByteView iv, ByteView aad, bool encrypt) {
  if (iv.size() != kIvSize) return invalidInput("an AES-GCM IV has 12 bytes");
  // EVP_CipherUpdate takes an int length, and the additional data is not sliced the way message
  // data is.
  if (aad.size() > INT_MAX) return invalidInput("context too long");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return fail("AES-GCM setup");
  const int ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  int outLen = 0;
  if (ok != 1 || (!aad.empty() && EVP_CipherUpdate(ctx, nullptr, &outLen, aad.data(), static_cast<int>(aad.size())) != 1)) {
    EVP_CIPHER_CTX_free(ctx);
    return fail("AES-GCM setup");
  }
  return ctx;
}

// Output advances in step with input, so out must hold in.size() bytes. A 3 GiB input goes through
// as three slices of 2^30 bytes. GCM is a stream mode, so each update writes exactly its input
// length, and any other count is treated as failure.
Result<void> process(EVP_CIPHER_CTX* ctx, ByteView in, std::uint8_t* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    const int len = static_cast<int>(std::min(kSlice, in.size() - done));
    int outLen = 0;
    if (EVP_CipherUpdate(ctx, out + done, &outLen, in.data() + done, len) != 1 || outLen != len) {
      return fail("AES-GCM");
    }
    done += static_cast<std::size_t>(len);
  }
  return okResult();
}

// A 40-byte input gives 24 plaintext bytes, and the last 16 bytes are the tag. Anything shorter
// than a tag reports "auth", not "invalid". A Bytes output starts unzeroed, but every byte is
// written before it is returned, and it is wiped before being dropped on failure.
template <typename Out>
Result<Out> openWhole(const AesKey& key, ByteView iv, ByteView aad, ByteView ciphertextAndTag) {
  if (ciphertextAndTag.size() < kTagSize) return authFailure();
  const std::size_t n = ciphertextAndTag.size() - kTagSize;
  auto opener = VD_TRY(GcmOpener::start(key, iv, aad));
  Out out(n);
  auto result = opener.update(ciphertextAndTag.first(n), out.data());
  if (result.ok()) result = opener.finish(ciphertextAndTag.subspan(n));
  if (!result.ok()) {
    wipeMemory(out.data(), out.size());
    return result.takeError();
  }
  return out;
}

}  // namespace

Result<AesKey> AesKey::fromBytes(ByteView bytes) {
  if (bytes.size() != kKeySize) return invalidInput("an AES-256 key has 32 bytes");
  return AesKey(SecretBytes(bytes));
}

Result<GcmSealer> GcmSealer::start(const AesKey& key, ByteView iv, ByteView aad) {
  return GcmSealer(VD_TRY(startContext(key.bytes_, iv, aad, true)));
}
GcmSealer::~GcmSealer() { EVP_CIPHER_CTX_free(ctx_); }
// The moved-from object holds null, so only one destructor frees the context. EVP_CIPHER_CTX_free
// accepts null.
GcmSealer::GcmSealer(GcmSealer&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Result<void> GcmSealer::update(ByteView in, std::uint8_t* out) { return process(ctx_, in, out); }

// GCM's final step emits no message bytes, and none only satisfies the output parameter. tag must
// have 16 writable bytes.
Result<void> GcmSealer::finish(std::uint8_t* tag) {
  int outLen = 0;
  std::uint8_t none[16];
  if (EVP_EncryptFinal_ex(ctx_, none, &outLen) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return fail("AES-GCM");
  }
  return okResult();
}

Result<GcmOpener> GcmOpener::start(const AesKey& key, ByteView iv, ByteView aad) {
  return GcmOpener(VD_TRY(startContext(key.bytes_, iv, aad, false)));
}
GcmOpener::~GcmOpener() { EVP_CIPHER_CTX_free(ctx_); }
GcmOpener::GcmOpener(GcmOpener&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Result<void> GcmOpener::update(ByteView in, std::uint8_t* out) { return process(ctx_, in, out); }

// A tag of the wrong length is reported as "auth", like any other failed opening.
Result<void> GcmOpener::finish(ByteView tag) {
  if (tag.size() != kTagSize) return authFailure();
  // The ctrl takes a non-const pointer but only copies the tag.
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    return fail("AES-GCM");
  }
  int outLen = 0;
  std::uint8_t none[16];
  // This step fails when the tag does not match, and that is reported as "auth" rather than as a
  // library failure.
  if (EVP_DecryptFinal_ex(ctx_, none, &outLen) != 1) {
    ERR_clear_error();
    return authFailure();
  }
  return okResult();
}

// The output is ciphertext then tag: a 5-byte plaintext gives 21 bytes.
Result<Bytes> gcmSeal(const AesKey& key, ByteView iv, ByteView aad, ByteView plaintext) {
  auto sealer = VD_TRY(GcmSealer::start(key, iv, aad));
  Bytes out(plaintext.size() + kTagSize);
  VD_TRY_VOID(sealer.update(plaintext, out.data()));
  VD_TRY_VOID(sealer.finish(out.data() + plaintext.size()));
  return out;
}

Result<Bytes> gcmOpen(const AesKey& key, ByteView iv, ByteView aad, ByteView ciphertextAndTag) {
  return openWhole<Bytes>(key, iv, aad, ciphertextAndTag);
}

Result<SecretBytes> gcmOpenSecret(const AesKey& key, ByteView iv, ByteView aad, ByteView ciphertextAndTag) {
  return openWhole<SecretBytes>(key, iv, aad, ciphertextAndTag);
}

}  // namespace vd::crypto
