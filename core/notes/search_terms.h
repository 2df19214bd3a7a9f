#pragma once
// The term dictionary of the search index: every distinct term once, under a small integer id
// that the postings use.
//
// - Terms are stored by length: all terms of one length side by side in one UTF-16 buffer, so a
//   term is found from its id by arithmetic, nothing is wasted when terms come and go (the last
//   term of a length fills the hole), and the terms of a few lengths can be read in sequence.
// - A hash table finds a term's id.
// - An ordered sequence of small sorted blocks (a flat B-tree of one level) gives the terms in
//   order, for prefix walks and edit-distance walks, while inserting or erasing stays cheap.
//   Each block keeps its terms front-coded as well: the length of the prefix a term shares
//   with the term before it (one byte, capped at 255) and the rest of the term. Walking the
//   terms that share a beginning, skipping all of them, or running the edit-distance table
//   down the ordered terms then reads one block's memory in sequence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::notes {

using TermId = std::uint32_t;

class TermDictionary {
 public:
  static constexpr TermId kNoTerm = UINT32_MAX;

  // Id of the term, or kNoTerm.
  TermId find(std::u16string_view term) const;
  // Id of the term, added when new. Terms are never empty.
  TermId insert(std::u16string_view term);
  // Forgets the term; its id may be handed out again. Views from term() end with any change.
  void erase(TermId id);
  void clear();

  std::u16string_view term(TermId id) const {
    const Record& r = records_[id];
    return {bucket(r.length).text.data() + static_cast<std::size_t>(r.pos) * r.length, r.length};
  }
  std::size_t size() const { return count_; }
  // Every id is below this.
  std::size_t idLimit() const { return records_.size(); }
  std::size_t memoryBytes() const;

  // Ids of the terms that start with `prefix` (the term equal to it included), in order.
  void collectWithPrefix(std::u16string_view prefix, std::vector<TermId>& out) const;

  struct Near {
    TermId id;
    int distance;
  };
  // Terms within Levenshtein distance `maxDistance` of `query` (counted in UTF-16 code units)
  // that do not start with `query`, in term order.
  void collectNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const;

 private:
  struct Record {
    std::uint32_t length = 0;  // 0 marks a free id
    std::uint32_t hash = 0;
    std::uint32_t pos = 0;  // index among the terms of its length
  };
  struct Bucket {
    std::u16string text;       // the terms of one length, one after another
    std::vector<TermId> ids;   // their ids, in the same order
  };
  // A position in the ordered sequence of terms.
  struct Cursor {
    std::size_t block = 0;
    std::size_t pos = 0;
  };
  struct Block {
    std::vector<TermId> ids;               // in term order, never empty
    std::vector<std::uint8_t> shared;      // per term: prefix length shared with the term before
    std::vector<std::uint32_t> suffixEnd;  // per term: end of its remaining units in `suffixes`
    std::u16string suffixes;               // each term's units after its shared prefix
    std::uint8_t minShared = 0;            // the least of `shared`

    std::size_t suffixBegin(std::size_t pos) const { return pos == 0 ? 0 : suffixEnd[pos - 1]; }
  };

  static constexpr std::size_t kShortLengths = 256;  // lengths below this have a vector slot

  const Bucket& bucket(std::size_t length) const {
    return length < kShortLengths ? shortBuckets_[length] : longBuckets_.at(length);
  }
  Bucket& bucketFor(std::size_t length);
  void dropFromBucket(TermId id);

  static std::uint32_t hashOf(std::u16string_view term);
  std::size_t homeSlot(std::uint32_t hash) const { return hash & (table_.size() - 1); }
  std::size_t tableSlotOf(TermId id) const;
  void growTable();
  void placeInTable(TermId id);
  void eraseFromTable(TermId id);

  Cursor lowerBound(std::u16string_view key) const;
  bool atEnd(const Cursor& c) const { return c.block >= blocks_.size(); }
  TermId idAt(const Cursor& c) const { return blocks_[c.block].ids[c.pos]; }
  void advance(Cursor& c) const;
  // Exact length of the prefix the term at c shares with `before`, given that `before` is (a
  // prefix of) the term just before c in order.
  std::size_t sharedWith(const Cursor& c, std::u16string_view before) const;
  // Moves c (at a term) past every following term that shares the first `length` units of
  // the term at `from`.
  void skipPast(Cursor& c, const Cursor& from, std::size_t length) const;
  std::u16string_view termBefore(const Cursor& c) const;
  void insertEntry(Block& block, std::size_t pos, TermId id, std::u16string_view before);
  void eraseEntry(Block& block, std::size_t pos);
  // Sets how much of its predecessor the entry at pos shares and rewrites its stored rest.
  void setShared(Block& block, std::size_t pos, std::size_t shared);

  // Small budgets: walk the ordered terms like a trie. The rows of the distance table are
  // shared by terms with a common beginning, and once a beginning is too far from every
  // prefix of the query, all terms that share it are skipped at once.
  void walkNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const;
  // Large budgets prune little until deep into the terms; there a bit-parallel distance over
  // only the terms of a fitting length is cheaper.
  void scanNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const;

  std::vector<Record> records_;
  std::vector<TermId> freeIds_;
  std::size_t count_ = 0;
  std::vector<Bucket> shortBuckets_ = std::vector<Bucket>(kShortLengths);
  std::unordered_map<std::size_t, Bucket> longBuckets_;
  std::vector<TermId> table_;  // open addressing with linear probing; id + 1, 0 when empty
  std::vector<Block> blocks_;  // in term order
};

}  // namespace vd::notes
