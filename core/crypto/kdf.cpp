#include "core/crypto/kdf.h"

#include "core/crypto/crypto_error.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace vd::crypto {
namespace {

// ICU counts in int32 UTF-16 units; a passphrase is never within orders of magnitude of this.
constexpr std::size_t kMaxPassphraseSize = std::size_t{1} << 28;

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// NFKC of the text, in UTF-8; ill-formed input decodes to U+FFFD first. ICU's own buffers
// are overwritten before they are released.
Result<std::string> nfkcUtf8(std::string_view text) {
  if (text.size() > kMaxPassphraseSize) return invalidInput("passphrase too long");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return libraryFailure("Unicode normalisation");
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normal = nfkc->normalize(source, status);
  std::string out;
  if (U_SUCCESS(status)) normal.toUTF8String(out);
  for (icu::UnicodeString* s : {&source, &normal}) {
    const int32_t length = s->length();
    char16_t* buffer = s->getBuffer(length);
    if (buffer != nullptr) {
      wipeMemory(buffer, static_cast<std::size_t>(length) * sizeof(char16_t));
      s->releaseBuffer(0);
    }
  }
  if (U_FAILURE(status)) return libraryFailure("Unicode normalisation");
  return out;
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
    // SHA-256 over memory cannot fail short of a broken library; refuse to go on with a wrong digest.
    std::abort();
  }
  return out;
}

Result<SecretBytes> pbkdf2Sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length) {
  if (iterations == 0 || iterations > INT_MAX) return invalidInput("iteration count out of range");
  if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX) return invalidInput("input too long");
  SecretBytes out(length);
  // An empty password is a valid PBKDF2 input; OpenSSL wants a non-null pointer for it.
  static const char kEmpty = 0;
  const char* pass = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(length), out.data()) != 1) {
    ERR_clear_error();
    return libraryFailure("PBKDF2");
  }
  return out;
}

Result<SecretBytes> hkdfSha256(ByteView keyMaterial, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > 255 * 32) return invalidInput("HKDF output length out of range");
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (kdf == nullptr) return libraryFailure("HKDF");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  EVP_KDF_free(kdf);
  if (!ctx) return libraryFailure("HKDF");
  // OpenSSL's parameters take non-const pointers but only read them. An empty key or salt is
  // passed as a one-byte buffer of length zero so that it is "set" yet empty.
  static std::uint8_t kEmpty = 0;
  auto octets = [](const char* name, ByteView v) {
    auto* p = v.empty() ? &kEmpty : const_cast<std::uint8_t*>(v.data());
    return OSSL_PARAM_construct_octet_string(name, p, v.size());
  };
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, keyMaterial),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    ERR_clear_error();
    return libraryFailure("HKDF");
  }
  return out;
}

Result<AesKey> passphraseKey(std::string_view passphrase, ByteView salt, std::uint32_t iterations) {
  std::string normal = VD_TRY(nfkcUtf8(passphrase));
  auto bits = pbkdf2Sha256(asBytes(normal), salt, iterations, kKeySize);
  wipeMemory(normal.data(), normal.size());
  if (!bits.ok()) return bits.takeError();
  return AesKey::fromBytes(bits->view());
}

Result<AesKey> labelKey(ByteView keyMaterial, ByteView salt, std::string_view info) {
  const SecretBytes bits = VD_TRY(hkdfSha256(keyMaterial, salt, asBytes(info), kKeySize));
  return AesKey::fromBytes(bits.view());
}

Sha256Digest signInSalt() { return sha256(asBytes("verdalis-signin-prf-v1")); }

}  // namespace vd::crypto
