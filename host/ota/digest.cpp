/*
 * Wraps an OpenSSL EVP SHA-256 context so callers can hash data in pieces; sha256FileHex feeds a
 * file through it in 256 KiB chunks.
 */
#include "host/ota/digest.h"

#include "host/ota/codec.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

namespace vd::ota {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
  return encodeHex(digest, length);
}

Result<std::string> sha256FileHex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error::make("io", "cannot read " + file.string());
  Sha256 sha;
  std::vector<char> chunk(256 * 1024);
  // The final read reaches end of file with a partial chunk; gcount still holds its length, so
  // those bytes are hashed before the loop ends.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    sha.update(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  // End of file is the normal exit; only bad() marks a real read failure.
  if (in.bad()) return Error::make("io", "cannot read " + file.string());
  return sha.finishHex();
}

}  // namespace vd::ota
