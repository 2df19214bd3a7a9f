#pragma once
// Where one term occurs: ascending 32-bit keys (the index packs a note's slot and a field into
// one), each with how often the term occurs there. Keys and counts sit in one allocation (four
// bytes and one byte per entry) so scoring reads them as two flat arrays; a list of one entry
// needs no allocation at all, which is what most terms of a real collection have. Counts above
// 254 are stored as 255 and kept exactly by the index beside the list.
#include <cstddef>
#include <cstdint>

namespace vd::notes {

class PostingList {
 public:
  static constexpr std::uint8_t kLargeCount = 255;
  static constexpr std::uint32_t kMissing = UINT32_MAX;

  PostingList() = default;
  ~PostingList();
  PostingList(PostingList&& other) noexcept;
  PostingList& operator=(PostingList&& other) noexcept;
  PostingList(const PostingList&) = delete;
  PostingList& operator=(const PostingList&) = delete;

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint32_t* keys() const { return capacity_ == 0 ? &one_.key : heap_; }
  const std::uint8_t* counts() const {
    return capacity_ == 0 ? &one_.count : reinterpret_cast<const std::uint8_t*>(heap_ + capacity_);
  }

  // Index of the key, or kMissing.
  std::uint32_t find(std::uint32_t key) const;
  // Adds a key that is not in the list yet; appending a key above all others is O(1).
  void insert(std::uint32_t key, std::uint8_t count);
  void eraseAt(std::uint32_t index);
  void setCountAt(std::uint32_t index, std::uint8_t count) { mutableCounts()[index] = count; }
  void clear();
  std::size_t memoryBytes() const { return capacity_ * (sizeof(std::uint32_t) + 1); }

 private:
  std::uint32_t* mutableKeys() { return capacity_ == 0 ? &one_.key : heap_; }
  std::uint8_t* mutableCounts() {
    return capacity_ == 0 ? &one_.count : reinterpret_cast<std::uint8_t*>(heap_ + capacity_);
  }
  void reallocate(std::uint32_t capacity);

  union {
    std::uint32_t* heap_;  // capacity_ keys, then capacity_ counts
    struct {
      std::uint32_t key;
      std::uint8_t count;
    } one_;  // the single entry while capacity_ is 0
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace vd::notes
