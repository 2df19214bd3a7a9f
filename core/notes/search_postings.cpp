#include "core/notes/search_postings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vd::notes {

PostingList::~PostingList() { clear(); }

PostingList::PostingList(PostingList&& other) noexcept : size_(other.size_), capacity_(other.capacity_) {
  if (capacity_ == 0) {
    one_ = other.one_;
  } else {
    heap_ = other.heap_;
  }
  other.size_ = 0;
  other.capacity_ = 0;
}

PostingList& PostingList::operator=(PostingList&& other) noexcept {
  if (this != &other) {
    clear();
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (capacity_ == 0) {
      one_ = other.one_;
    } else {
      heap_ = other.heap_;
    }
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

void PostingList::clear() {
  if (capacity_ != 0) std::free(heap_);
  capacity_ = 0;
  size_ = 0;
}

std::uint32_t PostingList::find(std::uint32_t key) const {
  const std::uint32_t* begin = keys();
  const std::uint32_t* it = std::lower_bound(begin, begin + size_, key);
  return it != begin + size_ && *it == key ? static_cast<std::uint32_t>(it - begin) : kMissing;
}

void PostingList::reallocate(std::uint32_t capacity) {
  if (capacity <= 1) {  // back to the single inline entry
    const std::uint32_t key = keys()[0];
    const std::uint8_t count = counts()[0];
    if (capacity_ != 0) std::free(heap_);
    capacity_ = 0;
    one_ = {key, count};
    return;
  }
  auto* block = static_cast<std::uint32_t*>(std::malloc(capacity * (sizeof(std::uint32_t) + 1)));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, keys(), size_ * sizeof(std::uint32_t));
  std::memcpy(reinterpret_cast<std::uint8_t*>(block + capacity), counts(), size_);
  if (capacity_ != 0) std::free(heap_);
  heap_ = block;
  capacity_ = capacity;
}

void PostingList::insert(std::uint32_t key, std::uint8_t count) {
  if (size_ == 0 && capacity_ == 0) {
    one_ = {key, count};
    size_ = 1;
    return;
  }
  // Growing by a quarter keeps the unused tail small; the copies stay amortised O(1).
  if (size_ >= capacity_) reallocate(size_ < 4 ? 4 : size_ + size_ / 4);
  std::uint32_t* s = mutableKeys();
  std::uint8_t* c = mutableCounts();
  std::uint32_t at = size_;
  if (size_ != 0 && key < s[size_ - 1]) {
    at = static_cast<std::uint32_t>(std::lower_bound(s, s + size_, key) - s);
    std::memmove(s + at + 1, s + at, (size_ - at) * sizeof(std::uint32_t));
    std::memmove(c + at + 1, c + at, size_ - at);
  }
  s[at] = key;
  c[at] = count;
  ++size_;
}

void PostingList::eraseAt(std::uint32_t index) {
  std::uint32_t* s = mutableKeys();
  std::uint8_t* c = mutableCounts();
  std::memmove(s + index, s + index + 1, (size_ - index - 1) * sizeof(std::uint32_t));
  std::memmove(c + index, c + index + 1, size_ - index - 1);
  --size_;
  if (capacity_ == 0) return;
  // Give memory back once the list has shrunk well below its allocation.
  if (size_ <= 1) {
    if (size_ == 0) {
      clear();
    } else {
      reallocate(1);
    }
  } else if (capacity_ > 8 && size_ * 4 < capacity_) {
    reallocate(size_ + size_ / 2);
  }
}

}  // namespace vd::notes
