#pragma once
// The update-signing private key, read from a PEM file that never lives in the repository.
#include "core/util/result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vd::bundle {

class SigningKey {
 public:
  // Reads an Ed25519 private key (PKCS#8 PEM, as `openssl genpkey -algorithm ed25519` writes).
  static Result<SigningKey> load(const std::filesystem::path& file);
  // Makes a new key and writes it owner-only; refuses to replace an existing file.
  static Result<SigningKey> create(const std::filesystem::path& file);

  // The public half as 64 hexadecimal characters (the host's update-signing key setting).
  std::string publicHex() const;
  // Standard base64 of the Ed25519 signature over message.
  Result<std::string> sign(const std::string& message) const;

 private:
  struct Free {
    void operator()(void* key) const;
  };
  explicit SigningKey(void* key) : key_(key) {}
  std::unique_ptr<void, Free> key_;  // EVP_PKEY
};

}  // namespace vd::bundle
