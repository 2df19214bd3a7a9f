/*
 * Wraps an OpenSSL EVP_PKEY holding an Ed25519 private key. load reads it from a PEM file, and
 * create generates one and writes it to a new owner-only file. The loaded key gives its raw public
 * key as hex and Ed25519 signatures as base64. A unique_ptr with the Free deleter owns the key and
 * calls EVP_PKEY_free.
 */
#include "tools/bundle/signing_key.h"

#include "host/ota/codec.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vd::bundle {
namespace {

EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

Error keyError(const std::string& text) { return Error::make("key", text); }

}  // namespace

void SigningKey::Free::operator()(void* key) const { EVP_PKEY_free(pkey(key)); }

Result<SigningKey> SigningKey::load(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return keyError("cannot read key " + file.string());
  // Any group or other permission bit, as in mode 0644, only prints a warning, and loading goes
  // on.
  if ((st.st_mode & 077) != 0) {
    std::fprintf(stderr, "warning: %s can be read by other users\n", file.c_str());
  }
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (!bio) return keyError("cannot read key " + file.string());
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return keyError(file.string() + " holds no private key in PEM form");
  // Wrapping the key first means it is freed when the wrong-type error returns.
  SigningKey loaded(key);
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) return keyError(file.string() + " is not an Ed25519 key");
  return loaded;
}

Result<SigningKey> SigningKey::create(const std::filesystem::path& file) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  const bool made = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!made) return keyError("cannot make an Ed25519 key");
  SigningKey created(key);

  // O_EXCL refuses an existing file, and mode 0600 gives owner-only access from the moment the
  // file exists.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return keyError("cannot create " + file.string() + " (it must not exist yet)");
  FILE* out = ::fdopen(fd, "w");
  const bool written = out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Once fdopen succeeds the FILE owns fd and fclose closes it; otherwise the descriptor is closed
  // directly.
  const bool closed = out ? std::fclose(out) == 0 : ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(file.c_str());
    return keyError("cannot write " + file.string());
  }
  return created;
}

std::string SigningKey::publicHex() const {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  // An Ed25519 public key is 32 bytes, giving 64 hex characters; on failure the result is an empty
  // string.
  if (EVP_PKEY_get_raw_public_key(pkey(key_.get()), raw, &length) != 1) return {};
  return ota::encodeHex(raw, length);
}

Result<std::string> SigningKey::sign(const std::string& message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 signs in one pass with no separate digest, so the digest type is null and
  // EVP_DigestSign takes the whole message, giving a 64-byte signature.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey(key_.get())) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return keyError("signing failed");
  }
  return ota::encodeBase64(signature, length);
}

}  // namespace vd::bundle
