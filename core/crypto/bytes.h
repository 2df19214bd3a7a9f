#pragma once
// Byte strings for the crypto module: plain bytes, a read-only view, and secret bytes that are
// wiped when released.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::crypto {

// An allocator whose value-less construct leaves bytes as they are. Sealing and opening
// multi-megabyte attachments write every byte of their output anyway, and zero-filling it first
// costs a fifth of the AES-GCM throughput at 10 MB. Consequence for every user of Bytes:
// `Bytes b(n)` and `b.resize(n)` do NOT zero the new bytes; write them all, or say `Bytes(n, 0)`.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, as the UTF-8 it already is.
inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes concatBytes(std::initializer_list<ByteView> parts);

// Key material and other secrets: a fixed-size buffer that is overwritten with zeros (in a way
// the optimiser cannot drop) when it is released. Move-only, so a secret is never copied by
// accident; clone() says it out loud.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  explicit SecretBytes(ByteView bytes);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  SecretBytes clone() const { return SecretBytes(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  ByteView view() const { return {data_.get(), size_}; }
  // Constant-time comparison, for tests and key checks.
  bool operator==(const SecretBytes& other) const;

 private:
  void wipe();
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Overwrites memory with zeros in a way the optimiser keeps.
void wipeMemory(void* data, std::size_t size);

}  // namespace vd::crypto
