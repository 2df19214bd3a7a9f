/*
 * Joins byte views, wipes memory through OpenSSL's cleanse, and implements SecretBytes. A
 * SecretBytes buffer is wiped before release, both when it is destroyed and when it is
 * move-assigned over, and it compares in constant time.
 */
#include "core/crypto/bytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vd::crypto {

Bytes concatBytes(std::initializer_list<ByteView> parts) {
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void wipeMemory(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

// The trailing () value-initialises the array, so this buffer starts zeroed, unlike Bytes.
SecretBytes::SecretBytes(std::size_t size) : data_(new std::uint8_t[size]()), size_(size) {}

SecretBytes::SecretBytes(ByteView bytes) : data_(new std::uint8_t[bytes.size()]), size_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  // With size zero and a null buffer, the moved-from object's destructor wipes nothing.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

bool SecretBytes::operator==(const SecretBytes& other) const {
  // Sizes are compared first. For equal sizes, CRYPTO_memcmp's time does not depend on where the
  // bytes differ.
  return size_ == other.size_ && (size_ == 0 || CRYPTO_memcmp(data_.get(), other.data_.get(), size_) == 0);
}

void SecretBytes::wipe() {
  wipeMemory(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace vd::crypto
