#pragma once
// The full-text index over the live notes of one workspace: titles, body text and tag names.
// Built at session start, kept current note by note, and searched on every keystroke.
//
// Ranking: every query term must match (AND). A query term matches indexed terms exactly
// (weight 1), as a prefix (0.375 * |t| / (|t| + 0.3 * (|t| - |q|))) and within an edit
// distance of round(0.15 * |q|), at most 6 (0.45 * |t| / (|t| + distance)); lengths count
// UTF-16 code units. Each match is scored per field with BM25+ (k 1.2, b 0.7, d 0.5) and
// multiplied by the field's boost (title 3, text 1, tags 2); a note's score is the sum over
// its matches times the number of distinct query terms. Equal scores keep the order in which
// the last query term reached the notes (exact term first, then prefix and fuzzy terms in
// term order; title, text, tags; notes by the order of their latest upsert).
//
// Not thread-safe: one thread (the engine's) owns it, searches included.
#include "core/notes/search_postings.h"
#include "core/notes/search_terms.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::notes {

// What the index holds of one note (UTF-8; invalid bytes are read as U+FFFD).
struct SearchFields {
  std::string_view title;
  std::string_view text;  // the note's body text
  std::string_view tags;  // the names of its known tags joined by single spaces
};

struct SearchHit {
  std::string_view id;  // the index's own copy: valid until the index next changes
  double score = 0;
  std::vector<std::string> terms;  // indexed terms the note matched (when asked for)
};

struct SearchOptions {
  std::size_t limit = SIZE_MAX;  // only the best `limit` hits
  bool withTerms = true;         // fill SearchHit::terms
};

struct SearchIndexStats {
  std::size_t notes = 0;
  std::size_t terms = 0;
  std::size_t postings = 0;  // (term, field, note) entries
  std::size_t memoryBytes = 0;
};

class SearchIndex {
 public:
  SearchIndex() = default;
  SearchIndex(SearchIndex&&) noexcept = default;
  SearchIndex& operator=(SearchIndex&&) noexcept = default;

  // Adds the note or replaces its earlier entry. Only the terms that changed are touched.
  void upsert(std::string_view id, const SearchFields& fields);
  // Unknown ids are ignored.
  void remove(std::string_view id);
  void clear();

  // Best first; empty for text without terms.
  std::vector<SearchHit> search(std::string_view text, const SearchOptions& options = {}) const;

  std::size_t size() const { return ids_.size(); }
  bool contains(std::string_view id) const { return ids_.find(id) != ids_.end(); }
  SearchIndexStats stats() const;

 private:
  static constexpr std::size_t kFields = 3;  // title, text, tags

  struct Note {
    std::string_view id;              // views the key in ids_; empty for a free slot
    std::uint64_t seq = 0;            // order of the latest upsert, for equal scores
    std::vector<std::uint8_t> terms;  // its distinct term ids, ascending, and their fields (see .cpp)
  };
  struct NoteTerm {
    TermId term;
    std::uint32_t fields;  // bit f: field f holds the term
  };

  struct TermCount {
    TermId term;
    std::uint32_t field;
    std::uint32_t count;
  };
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Derived {
    TermId term;
    double weight;
  };

  // Cuts the fields into counted terms (sorted by term, then field) and measures each field.
  void analyze(const SearchFields& fields, std::vector<TermCount>& out, std::array<std::uint32_t, kFields>& lengths);
  void addNew(std::uint32_t slot, const std::vector<TermCount>& entries);
  void replaceTerms(std::uint32_t slot, const std::vector<TermCount>& entries);
  void dropTerms(std::uint32_t slot);
  void setPosting(TermId term, std::uint32_t field, std::uint32_t slot, std::uint32_t count);
  void addPosting(TermId term, std::uint32_t field, std::uint32_t slot, std::uint32_t count);
  // The count behind a stored count byte (255 sends to largeCounts_).
  std::uint32_t countOf(TermId term, std::uint32_t key, std::uint8_t stored) const;
  void forgetIfUnused(TermId term);

  void derivedTerms(std::u16string_view queryTerm, std::vector<Derived>& out) const;
  // Scores one query term into cur_ for the notes still alive; returns the notes it reached.
  void scoreTerm(const std::vector<Derived>& derived, bool first, bool last, std::uint32_t aliveStamp,
                 std::uint32_t stamp, std::vector<std::uint32_t>& reached) const;
  std::vector<std::string> matchedTerms(std::uint32_t slot, const std::unordered_map<TermId, std::uint32_t>& rank) const;

  TermDictionary dict_;
  // By term id: every (note, field) holding the term, keyed slot << 2 | field, so a note's
  // fields sit side by side in the order they are scored.
  std::vector<PostingList> postings_;
  std::unordered_map<std::uint64_t, std::uint32_t> largeCounts_;  // counts of 255 and more
  std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>> ids_;  // note id -> slot
  std::vector<Note> notes_;                                       // by slot
  std::vector<std::array<std::uint32_t, kFields>> fieldLengths_;  // by slot
  std::vector<std::uint32_t> freeSlots_;
  std::array<std::uint64_t, kFields> totalLength_{};
  std::uint64_t nextSeq_ = 0;

  // Scratch space reused by every call, so indexing and searching allocate little.
  std::u16string text16_;
  std::u16string lower_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::u16string_view> pieces_;  // the distinct pieces of the field being cut
  std::vector<TermId> pieceTerms_;           // and their terms (kNoTerm for the empty piece)
  std::vector<std::uint32_t> pieceTable_;
  std::vector<TermCount> entries_;
  std::vector<NoteTerm> oldTerms_;
  mutable std::vector<double> cur_;
  mutable std::vector<double> acc_;
  mutable std::vector<std::uint32_t> mark_;
  mutable std::vector<std::uint32_t> firstSeen_;
  mutable std::uint32_t stamp_ = 0;
};

}  // namespace vd::notes
