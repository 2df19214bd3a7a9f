#pragma once
// Where one term occurs: ascending 32-bit keys (the index packs a note's slot and a field into
// one), each with how often the term occurs there (one byte; 255 means "look it up beside the
// list", which the index does for counts above 254).
//
// Three shapes, chosen by size, all read as runs of two flat arrays (keys, counts):
// - one entry: kept inside the object, no allocation (most terms of a real collection);
// - up to kChunk entries: one allocation holding both arrays;
// - more: fixed-size chunks of up to kChunk entries behind a directory of first keys, so
//   adding or removing a note in the middle of a list of a common word moves at most one
//   chunk, and finding a note's entry is a search in the directory and then in one chunk.
#include <cstddef>
#include <cstdint>

namespace vd::notes {

class PostingList {
 public:
  static constexpr std::uint8_t kLargeCount = 255;
  static constexpr std::uint32_t kChunk = 512;

  // Where an entry is: its chunk (0 for unchunked lists) and index in it.
  struct Pos {
    std::uint32_t chunk = 0;
    std::uint32_t index = 0;
    bool found = false;
  };

  PostingList() = default;
  ~PostingList();
  PostingList(PostingList&& other) noexcept;
  PostingList& operator=(PostingList&& other) noexcept;
  PostingList(const PostingList&) = delete;
  PostingList& operator=(const PostingList&) = delete;

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls fn(const std::uint32_t* keys, const std::uint8_t* counts, std::uint32_t n) for each
  // run of entries, in key order.
  template <typename Fn>
  void forEachRun(Fn&& fn) const;

  Pos find(std::uint32_t key) const;
  std::uint8_t countAt(const Pos& p) const;
  void setCountAt(const Pos& p, std::uint8_t count);
  // Adds a key that is not in the list yet; appending a key above all others is O(1).
  void insert(std::uint32_t key, std::uint8_t count);
  void erase(const Pos& p);
  void clear();
  std::size_t memoryBytes() const;

 private:
  struct Chunk {
    std::uint32_t size;
    std::uint32_t keys[kChunk];
    std::uint8_t counts[kChunk];
  };
  // The chunks of a long list and the first key of each, for the search.
  struct Directory {
    std::uint32_t count;
    std::uint32_t capacity;
    Chunk** chunks;
    std::uint32_t* firstKeys;
  };

  static constexpr std::uint32_t kChunkedMark = UINT32_MAX;  // capacity_ of a chunked list
  bool chunked() const { return capacity_ == kChunkedMark; }

  const std::uint32_t* flatKeys() const { return capacity_ == 0 ? &one_.key : flat_; }
  const std::uint8_t* flatCounts() const {
    return capacity_ == 0 ? &one_.count : reinterpret_cast<const std::uint8_t*>(flat_ + capacity_);
  }
  std::uint32_t* flatKeys() { return capacity_ == 0 ? &one_.key : flat_; }
  std::uint8_t* flatCounts() { return capacity_ == 0 ? &one_.count : reinterpret_cast<std::uint8_t*>(flat_ + capacity_); }

  void reallocateFlat(std::uint32_t capacity);
  void insertFlat(std::uint32_t key, std::uint8_t count);
  void eraseFlat(std::uint32_t index);
  void toChunks();
  void toFlat();
  void insertChunked(std::uint32_t key, std::uint8_t count);
  void eraseChunked(const Pos& p);
  void insertChunkAt(std::uint32_t at, Chunk* chunk);
  void removeChunkAt(std::uint32_t at);
  void freeChunks();
  static Directory* newDirectory(std::uint32_t capacity);
  std::uint32_t positionInChunk(std::uint32_t c, std::uint32_t key) const;

  union {
    std::uint32_t* flat_;  // capacity_ keys, then capacity_ counts
    Directory* directory_;
    struct {
      std::uint32_t key;
      std::uint8_t count;
    } one_;  // the single entry while capacity_ is 0
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // 0: inline; kChunkedMark: chunked; else the flat allocation
};

template <typename Fn>
void PostingList::forEachRun(Fn&& fn) const {
  if (size_ == 0) return;
  if (!chunked()) {
    fn(flatKeys(), flatCounts(), size_);
    return;
  }
  for (std::uint32_t c = 0; c < directory_->count; ++c) {
    const Chunk* chunk = directory_->chunks[c];
    fn(chunk->keys, chunk->counts, chunk->size);
  }
}

}  // namespace vd::notes
