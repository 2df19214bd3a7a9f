#include "core/notes/search_postings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vd::notes {

namespace {

template <typename T>
T* allocate(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// First of the ascending keys[0, n) not below `key`, given first == keys[0] and any
// last >= keys[n - 1]. A list's keys are note slots, spread about evenly, so the search starts
// where a straight line from (0, first) to (n - 1, last) puts `key` and widens from there: in a
// long list of a common word it reads a cache line or two instead of the dozen scattered ones
// of a plain binary search, which is most of the cost of re-indexing a note. Unevenly spread
// keys cost at most the widening steps, O(log n).
const std::uint32_t* lowerBoundNear(const std::uint32_t* keys, std::uint32_t n, std::uint32_t key, std::uint32_t first,
                                    std::uint32_t last) {
  if (n == 0 || key <= first) return keys;
  if (key > last) return keys + n;
  // From here on keys[lo] < key <= keys[hi], where keys[n] stands above every key.
  std::uint32_t lo = 0;
  std::uint32_t hi = n;
  const auto guess =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(key - first) * (n - 1) / (last - first));
  if (keys[guess] < key) {
    lo = guess;
    for (std::uint32_t step = 1; step < hi - lo; step *= 2) {
      if (keys[lo + step] >= key) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else {
    hi = guess;
    for (std::uint32_t step = 1; step < hi - lo; step *= 2) {
      if (keys[hi - step] < key) {
        lo = hi - step;
        break;
      }
      hi -= step;
    }
  }
  return std::lower_bound(keys + lo + 1, keys + hi, key);
}

const std::uint32_t* lowerBoundNear(const std::uint32_t* keys, std::uint32_t n, std::uint32_t key) {
  return n == 0 ? keys : lowerBoundNear(keys, n, key, keys[0], keys[n - 1]);
}

// First of the ascending keys[0, n) above `key`.
const std::uint32_t* upperBoundNear(const std::uint32_t* keys, std::uint32_t n, std::uint32_t key) {
  return key == UINT32_MAX ? keys + n : lowerBoundNear(keys, n, key + 1);
}

}  // namespace

PostingList::~PostingList() { clear(); }

PostingList::PostingList(PostingList&& other) noexcept : size_(other.size_), capacity_(other.capacity_) {
  if (capacity_ == 0) {
    one_ = other.one_;
  } else {
    flat_ = other.flat_;  // the same pointer bits serve the directory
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
      flat_ = other.flat_;
    }
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

void PostingList::clear() {
  if (chunked()) {
    freeChunks();
  } else if (capacity_ != 0) {
    std::free(flat_);
  }
  capacity_ = 0;
  size_ = 0;
}

void PostingList::freeChunks() {
  for (std::uint32_t c = 0; c < directory_->count; ++c) std::free(directory_->chunks[c]);
  std::free(directory_);
}

// The directory's header, first keys and chunk pointers share one allocation, so a search
// reaches the first keys without another pointer to follow.
PostingList::Directory* PostingList::newDirectory(std::uint32_t capacity) {
  static_assert(sizeof(Directory) % alignof(Chunk*) == 0);
  // An even capacity keeps the chunk pointers after the first keys aligned.
  capacity += capacity % 2;
  auto* d = allocate<Directory>(sizeof(Directory) + capacity * (sizeof(std::uint32_t) + sizeof(Chunk*)));
  d->count = 0;
  d->capacity = capacity;
  d->firstKeys = reinterpret_cast<std::uint32_t*>(d + 1);
  d->chunks = reinterpret_cast<Chunk**>(d->firstKeys + capacity);
  return d;
}

std::size_t PostingList::memoryBytes() const {
  if (!chunked()) return static_cast<std::size_t>(capacity_) * (sizeof(std::uint32_t) + 1);
  return directory_->count * sizeof(Chunk) + directory_->capacity * (sizeof(Chunk*) + sizeof(std::uint32_t)) +
         sizeof(Directory);
}

PostingList::Pos PostingList::find(std::uint32_t key) const {
  if (!chunked()) {
    const std::uint32_t* begin = flatKeys();
    const std::uint32_t* it = lowerBoundNear(begin, size_, key);
    return {0, static_cast<std::uint32_t>(it - begin), it != begin + size_ && *it == key};
  }
  const Directory& d = *directory_;
  const std::uint32_t* after = upperBoundNear(d.firstKeys, d.count, key);
  if (after == d.firstKeys) return {};
  const auto c = static_cast<std::uint32_t>(after - d.firstKeys) - 1;
  const Chunk& chunk = *d.chunks[c];
  const std::uint32_t at = positionInChunk(c, key);
  return {c, at, at != chunk.size && chunk.keys[at] == key};
}

// The directory already holds the chunk's first key and the next chunk's, which bracket the
// chunk's keys: the search in the chunk starts without reading its ends.
std::uint32_t PostingList::positionInChunk(std::uint32_t c, std::uint32_t key) const {
  const Directory& d = *directory_;
  const Chunk& chunk = *d.chunks[c];
  if (chunk.size == 0) return 0;
  const std::uint32_t last = c + 1 < d.count ? d.firstKeys[c + 1] - 1 : chunk.keys[chunk.size - 1];
  return static_cast<std::uint32_t>(lowerBoundNear(chunk.keys, chunk.size, key, d.firstKeys[c], last) - chunk.keys);
}

std::uint8_t PostingList::countAt(const Pos& p) const {
  return chunked() ? directory_->chunks[p.chunk]->counts[p.index] : flatCounts()[p.index];
}

void PostingList::setCountAt(const Pos& p, std::uint8_t count) {
  if (chunked()) {
    directory_->chunks[p.chunk]->counts[p.index] = count;
  } else {
    flatCounts()[p.index] = count;
  }
}

void PostingList::insert(std::uint32_t key, std::uint8_t count) {
  if (chunked()) {
    insertChunked(key, count);
  } else if (size_ == kChunk) {
    toChunks();
    insertChunked(key, count);
  } else {
    insertFlat(key, count);
  }
}

void PostingList::erase(const Pos& p) {
  if (chunked()) {
    eraseChunked(p);
  } else {
    eraseFlat(p.index);
  }
}

// ---- one allocation ----

void PostingList::reallocateFlat(std::uint32_t capacity) {
  if (capacity <= 1) {  // back to the single inline entry
    const std::uint32_t key = flatKeys()[0];
    const std::uint8_t count = flatCounts()[0];
    if (capacity_ != 0) std::free(flat_);
    capacity_ = 0;
    one_ = {key, count};
    return;
  }
  auto* block = allocate<std::uint32_t>(capacity * (sizeof(std::uint32_t) + 1));
  std::memcpy(block, flatKeys(), size_ * sizeof(std::uint32_t));
  std::memcpy(reinterpret_cast<std::uint8_t*>(block + capacity), flatCounts(), size_);
  if (capacity_ != 0) std::free(flat_);
  flat_ = block;
  capacity_ = capacity;
}

void PostingList::insertFlat(std::uint32_t key, std::uint8_t count) {
  if (size_ == 0 && capacity_ == 0) {
    one_ = {key, count};
    size_ = 1;
    return;
  }
  // Growing by a quarter keeps the unused tail small; the copies stay amortised O(1).
  if (size_ >= capacity_) reallocateFlat(std::min(kChunk, size_ < 4 ? 4 : size_ + size_ / 4));
  std::uint32_t* keys = flatKeys();
  std::uint8_t* counts = flatCounts();
  std::uint32_t at = size_;
  if (size_ != 0 && key < keys[size_ - 1]) {
    at = static_cast<std::uint32_t>(lowerBoundNear(keys, size_, key) - keys);
    std::memmove(keys + at + 1, keys + at, (size_ - at) * sizeof(std::uint32_t));
    std::memmove(counts + at + 1, counts + at, size_ - at);
  }
  keys[at] = key;
  counts[at] = count;
  ++size_;
}

void PostingList::eraseFlat(std::uint32_t index) {
  std::uint32_t* keys = flatKeys();
  std::uint8_t* counts = flatCounts();
  std::memmove(keys + index, keys + index + 1, (size_ - index - 1) * sizeof(std::uint32_t));
  std::memmove(counts + index, counts + index + 1, size_ - index - 1);
  --size_;
  if (capacity_ == 0) return;
  // Give memory back once the list has shrunk well below its allocation.
  if (size_ == 0) {
    clear();
  } else if (size_ == 1) {
    reallocateFlat(1);
  } else if (capacity_ > 8 && size_ * 4 < capacity_) {
    reallocateFlat(size_ + size_ / 2);
  }
}

// ---- chunks ----

void PostingList::toChunks() {
  auto* chunk = allocate<Chunk>(sizeof(Chunk));
  chunk->size = size_;
  std::memcpy(chunk->keys, flatKeys(), size_ * sizeof(std::uint32_t));
  std::memcpy(chunk->counts, flatCounts(), size_);
  Directory* d = newDirectory(4);
  const std::uint32_t size = size_;
  clear();
  directory_ = d;
  capacity_ = kChunkedMark;
  size_ = size;
  insertChunkAt(0, chunk);
}

void PostingList::toFlat() {
  Directory* d = directory_;
  auto* block = allocate<std::uint32_t>(size_ * (sizeof(std::uint32_t) + 1));
  auto* counts = reinterpret_cast<std::uint8_t*>(block + size_);
  std::uint32_t at = 0;
  for (std::uint32_t c = 0; c < d->count; ++c) {
    const Chunk& chunk = *d->chunks[c];
    std::memcpy(block + at, chunk.keys, chunk.size * sizeof(std::uint32_t));
    std::memcpy(counts + at, chunk.counts, chunk.size);
    at += chunk.size;
  }
  freeChunks();
  flat_ = block;
  capacity_ = size_;
}

void PostingList::insertChunkAt(std::uint32_t at, Chunk* chunk) {
  if (directory_->count == directory_->capacity) {
    Directory* grown = newDirectory(directory_->capacity * 2);
    grown->count = directory_->count;
    std::memcpy(grown->chunks, directory_->chunks, directory_->count * sizeof(Chunk*));
    std::memcpy(grown->firstKeys, directory_->firstKeys, directory_->count * sizeof(std::uint32_t));
    std::free(directory_);
    directory_ = grown;
  }
  Directory& d = *directory_;
  std::memmove(d.chunks + at + 1, d.chunks + at, (d.count - at) * sizeof(Chunk*));
  std::memmove(d.firstKeys + at + 1, d.firstKeys + at, (d.count - at) * sizeof(std::uint32_t));
  d.chunks[at] = chunk;
  d.firstKeys[at] = chunk->keys[0];
  ++d.count;
}

void PostingList::removeChunkAt(std::uint32_t at) {
  Directory& d = *directory_;
  std::free(d.chunks[at]);
  std::memmove(d.chunks + at, d.chunks + at + 1, (d.count - at - 1) * sizeof(Chunk*));
  std::memmove(d.firstKeys + at, d.firstKeys + at + 1, (d.count - at - 1) * sizeof(std::uint32_t));
  --d.count;
}

void PostingList::insertChunked(std::uint32_t key, std::uint8_t count) {
  Directory& d = *directory_;
  const std::uint32_t* after = upperBoundNear(d.firstKeys, d.count, key);
  std::uint32_t c = after == d.firstKeys ? 0 : static_cast<std::uint32_t>(after - d.firstKeys) - 1;
  Chunk* chunk = d.chunks[c];
  if (chunk->size == kChunk) {
    auto* fresh = allocate<Chunk>(sizeof(Chunk));
    if (c + 1 == d.count && key > chunk->keys[kChunk - 1]) {
      // Appending past the end (how a collection is built): start a new, full-to-be chunk.
      fresh->size = 0;
      fresh->keys[0] = key;
    } else {
      // Split a full chunk in the middle.
      const std::uint32_t half = kChunk / 2;
      fresh->size = kChunk - half;
      std::memcpy(fresh->keys, chunk->keys + half, fresh->size * sizeof(std::uint32_t));
      std::memcpy(fresh->counts, chunk->counts + half, fresh->size);
      chunk->size = half;
    }
    insertChunkAt(c + 1, fresh);
    if (fresh->size == 0 || key >= fresh->keys[0]) {
      ++c;
      chunk = fresh;
    }
  }
  const std::uint32_t at = positionInChunk(c, key);
  std::memmove(chunk->keys + at + 1, chunk->keys + at, (chunk->size - at) * sizeof(std::uint32_t));
  std::memmove(chunk->counts + at + 1, chunk->counts + at, chunk->size - at);
  chunk->keys[at] = key;
  chunk->counts[at] = count;
  ++chunk->size;
  directory_->firstKeys[c] = chunk->keys[0];
  ++size_;
}

void PostingList::eraseChunked(const Pos& p) {
  Directory& d = *directory_;
  Chunk* chunk = d.chunks[p.chunk];
  std::memmove(chunk->keys + p.index, chunk->keys + p.index + 1, (chunk->size - p.index - 1) * sizeof(std::uint32_t));
  std::memmove(chunk->counts + p.index, chunk->counts + p.index + 1, chunk->size - p.index - 1);
  --chunk->size;
  --size_;
  if (chunk->size == 0) {
    removeChunkAt(p.chunk);
  } else {
    d.firstKeys[p.chunk] = chunk->keys[0];
    // Fold a thin chunk into its left neighbour when both fit in one.
    if (p.chunk > 0 && chunk->size < kChunk / 4) {
      Chunk* left = d.chunks[p.chunk - 1];
      if (left->size + chunk->size <= kChunk) {
        std::memcpy(left->keys + left->size, chunk->keys, chunk->size * sizeof(std::uint32_t));
        std::memcpy(left->counts + left->size, chunk->counts, chunk->size);
        left->size += chunk->size;
        removeChunkAt(p.chunk);
      }
    }
  }
  if (size_ <= kChunk / 2) toFlat();
}

}  // namespace vd::notes
