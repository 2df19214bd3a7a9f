#pragma once
// The term dictionary of the search index: every distinct term once, under a small integer id
// that the postings use. Terms live in one UTF-16 arena; a hash table finds a term's id, and an
// ordered sequence of small sorted blocks (a flat B-tree of one level) gives the prefix walks
// and the edit-distance walks that prefix and fuzzy matching need, while inserting or
// erasing a term stays cheap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  // Forgets the term; its id may be handed out again. Views from term() end here.
  void erase(TermId id);
  void clear();

  std::u16string_view term(TermId id) const {
    const Record& r = records_[id];
    return {arena_.data() + r.offset, r.length};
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
  // that do not start with `query`, in order. Walks the ordered terms like a trie: the rows of
  // the distance table are shared by terms with a common beginning, and once a beginning is
  // too far from every prefix of the query, all terms that share it are skipped at once.
  void collectNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const;

 private:
  struct Record {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // 0 marks a free id
    std::uint32_t hash = 0;
  };
  // A position in the ordered sequence of terms.
  struct Cursor {
    std::size_t block = 0;
    std::size_t pos = 0;
  };

  static std::uint32_t hashOf(std::u16string_view term);
  std::size_t homeSlot(std::uint32_t hash) const { return hash & (table_.size() - 1); }
  std::size_t tableSlotOf(TermId id) const;
  void growTable();
  void placeInTable(TermId id);
  void eraseFromTable(TermId id);
  void compactArena();

  Cursor lowerBound(std::u16string_view key) const;
  bool atEnd(const Cursor& c) const { return c.block >= blocks_.size(); }
  TermId idAt(const Cursor& c) const { return blocks_[c.block][c.pos]; }
  void advance(Cursor& c) const;

  std::u16string arena_;
  std::size_t arenaGarbage_ = 0;
  std::vector<Record> records_;
  std::vector<TermId> freeIds_;
  std::size_t count_ = 0;
  std::vector<TermId> table_;  // open addressing with linear probing; id + 1, 0 when empty
  std::vector<std::vector<TermId>> blocks_;  // ordered; each block sorted and non-empty
};

}  // namespace vd::notes
