/*
 * Keeps an inverted index of notes. `upsert` cuts a note's three fields into counted, lower-cased
 * terms, then adds or reconciles one posting per (term, field, note), with counts too large for a
 * byte kept in a side map. It also updates per-slot field lengths and their running totals for
 * BM25+. Each note keeps a compact varint list of its term ids and fields, so a later `upsert` or
 * `remove` touches only those postings, and a term no note holds leaves the dictionary. `search`
 * expands each query term into exact, prefix and fuzzy dictionary terms and scores them with
 * stamps that keep only notes every earlier term reached, then ranks the survivors. The member
 * scratch buffers are reused by every call.
 */
#include "core/notes/search_index.h"

#include "core/notes/search_text.h"

#include <algorithm>
#include <cmath>

namespace vd::notes {

namespace {

// BM25+ parameters, field boosts (title, text, tags) and match weights. The expressions below
// keep the operand order of the reference ranking so equal inputs give equal doubles.
constexpr double kK = 1.2;
constexpr double kB = 0.7;
constexpr double kD = 0.5;
constexpr std::array<double, 3> kBoost = {3, 1, 2};
constexpr double kPrefixWeight = 0.375;
constexpr double kFuzzyWeight = 0.45;
constexpr double kFuzziness = 0.15;
constexpr int kMaxFuzzy = 6;

// Rounds half up, exactly (x - floor(x) is exact for these magnitudes).
double roundHalfUp(double x) {
  const double r = std::floor(x);
  return x - r >= 0.5 ? r + 1 : r;
}

// Worked numbers: length 3 gives 0.45, which rounds to 0 and allows no fuzzy matching; length 4
// gives 0.6, which rounds to 1 edit; length 60 gives 9, capped at 6.
int fuzzyBudget(std::size_t length) {
  return std::min(kMaxFuzzy, static_cast<int>(roundHalfUp(static_cast<double>(length) * kFuzziness)));
}

// The two low bits hold the field (0 to 2) and the slot sits above them: slot 5 in the text field
// (1) gives 21.
std::uint32_t postingKey(std::uint32_t slot, std::uint32_t field) { return slot << 2 | field; }

// The term id sits in the upper half and the posting key in the lower, so one map serves every
// term's list.
std::uint64_t largeCountKey(TermId term, std::uint32_t key) { return static_cast<std::uint64_t>(term) << 32 | key; }

// Counts from kLargeCount up are stored as the marker byte itself; the true value must then be in
// largeCounts_.
std::uint8_t storedCount(std::uint32_t count) {
  return count >= PostingList::kLargeCount ? PostingList::kLargeCount : static_cast<std::uint8_t>(count);
}

// A note's terms are stored as one varint per term: the gap to the previous term id, shifted
// left by three bits that say which fields (title, text, tags) hold the term. Knowing the fields spares an
// update the search for entries that cannot be there.
constexpr std::uint32_t kFieldBits = 3;

// Seven bits per byte, low bits first, with the high bit meaning more bytes follow. Example: gap
// 20 with mask 0b011 gives v = 163, written as 0xA3 then 0x01.
void appendNoteTerm(std::vector<std::uint8_t>& out, TermId gap, std::uint32_t fieldMask) {
  std::uint64_t v = static_cast<std::uint64_t>(gap) << kFieldBits | fieldMask;
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Calls fn(TermId, fieldMask) for each term of a list written by appendNoteTerm.
template <typename Fn>
void forEachNoteTerm(const std::vector<std::uint8_t>& encoded, Fn&& fn) {
  // Ids accumulate the gaps; upsert starts `previous` at 0, so the first gap is the first id
  // itself.
  TermId id = 0;
  for (std::size_t i = 0; i < encoded.size();) {
    std::uint64_t v = 0;
    int shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = encoded[i++];
      v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      shift += 7;
    } while ((byte & 0x80) != 0 && i < encoded.size());
    id += static_cast<TermId>(v >> kFieldBits);
    fn(id, static_cast<std::uint32_t>(v & ((1U << kFieldBits) - 1)));
  }
}

}  // namespace

// ---- indexing ----

void SearchIndex::analyze(const SearchFields& fields, std::vector<TermCount>& out,
                          std::array<std::uint32_t, kFields>& lengths) {
  // One key per occurrence, term << 2 | field. Sorting them later puts equal keys side by side, so
  // counting needs no map.
  keys_.clear();
  const std::array<std::string_view, kFields> texts = {fields.title, fields.text, fields.tags};
  for (std::uint32_t f = 0; f < kFields; ++f) {
    text16_.clear();
    appendUtf16FromUtf8(texts[f], text16_);
    // A field's length is its number of distinct pieces as written, before lower-casing,
    // counting the empty piece a leading or trailing separator leaves.
    pieces_.clear();
    pieceTerms_.clear();
    // Open-addressed table from piece to its index + 1, with 0 meaning empty. It starts at 64
    // slots with a power-of-two size so the mask works. A repeated piece then skips lower-casing
    // and the dictionary.
    pieceTable_.assign(64, 0);
    splitAtSeparators(text16_, [&](std::u16string_view piece) {
      // Keeps the table at most half full: it doubles and re-inserts every piece seen so far in
      // this field.
      if ((pieces_.size() + 1) * 2 > pieceTable_.size()) {
        pieceTable_.assign(pieceTable_.size() * 2, 0);
        const std::size_t mask = pieceTable_.size() - 1;
        for (std::uint32_t i = 0; i < pieces_.size(); ++i) {
          std::size_t at = std::hash<std::u16string_view>{}(pieces_[i]) & mask;
          while (pieceTable_[at] != 0) at = (at + 1) & mask;
          pieceTable_[at] = i + 1;
        }
      }
      const std::size_t mask = pieceTable_.size() - 1;
      std::size_t at = std::hash<std::u16string_view>{}(piece) & mask;
      while (pieceTable_[at] != 0 && pieces_[pieceTable_[at] - 1] != piece) at = (at + 1) & mask;
      TermId term = TermDictionary::kNoTerm;
      if (pieceTable_[at] != 0) {
        term = pieceTerms_[pieceTable_[at] - 1];  // a piece seen before in this field
      } else {
        // The empty piece counts toward the field's length but is never indexed.
        if (!piece.empty()) {
          lower_.clear();
          appendLowerCase(piece, lower_);
          // Pieces like "Cat" and "cat" are distinct pieces but map to one term.
          term = dict_.insert(lower_);
        }
        pieces_.push_back(piece);
        pieceTerms_.push_back(term);
        pieceTable_[at] = static_cast<std::uint32_t>(pieces_.size());
      }
      // Every occurrence is pushed, repeats included, so a term's count is the length of its run
      // after sorting.
      if (term != TermDictionary::kNoTerm) keys_.push_back(static_cast<std::uint64_t>(term) << 2 | f);
    });
    lengths[f] = static_cast<std::uint32_t>(pieces_.size());
  }
  // postings_ is indexed by term id and must cover any id the dictionary just handed out before
  // addPosting runs.
  if (postings_.size() < dict_.idLimit()) {
    // Grow by a quarter rather than double: this array has one entry per term.
    if (postings_.capacity() < dict_.idLimit()) {
      postings_.reserve(std::max(dict_.idLimit(), postings_.capacity() + postings_.capacity() / 4));
    }
    postings_.resize(dict_.idLimit());
  }

  // The sort orders entries by term, then field, which replaceTerms and the encoding in upsert
  // rely on. Example: title "a b a" with a = 4 and b = 9 yields (4, 0, 2) and (9, 0, 1).
  std::sort(keys_.begin(), keys_.end());
  out.clear();
  for (std::size_t i = 0; i < keys_.size();) {
    std::size_t j = i + 1;
    while (j < keys_.size() && keys_[j] == keys_[i]) ++j;
    out.push_back({static_cast<TermId>(keys_[i] >> 2), static_cast<std::uint32_t>(keys_[i] & 3),
                   static_cast<std::uint32_t>(j - i)});
    i = j;
  }
}

std::uint32_t SearchIndex::countOf(TermId term, std::uint32_t key, std::uint8_t stored) const {
  // `at` throws if the marker byte has no map entry, so addPosting and setPosting write the map
  // whenever they store the marker.
  return stored == PostingList::kLargeCount ? largeCounts_.at(largeCountKey(term, key)) : stored;
}

void SearchIndex::addPosting(TermId term, std::uint32_t field, std::uint32_t slot, std::uint32_t count) {
  const std::uint32_t key = postingKey(slot, field);
  if (count >= PostingList::kLargeCount) largeCounts_[largeCountKey(term, key)] = count;
  postings_[term].insert(key, storedCount(count));
}

void SearchIndex::setPosting(TermId term, std::uint32_t field, std::uint32_t slot, std::uint32_t count) {
  PostingList& list = postings_[term];
  const std::uint32_t key = postingKey(slot, field);
  // Brings one (term, field, slot) posting to `count`, where 0 removes it. An old large count is
  // erased before the new value, if any, is written.
  const PostingList::Pos at = list.find(key);
  if (!at.found) {
    if (count != 0) addPosting(term, field, slot, count);
    return;
  }
  const std::uint32_t before = countOf(term, key, list.countAt(at));
  if (before == count) return;
  if (before >= PostingList::kLargeCount) largeCounts_.erase(largeCountKey(term, key));
  if (count == 0) {
    list.erase(at);
    return;
  }
  if (count >= PostingList::kLargeCount) largeCounts_[largeCountKey(term, key)] = count;
  list.setCountAt(at, storedCount(count));
}

void SearchIndex::forgetIfUnused(TermId term) {
  // The emptied PostingList stays in postings_; only the dictionary entry goes.
  if (postings_[term].empty()) dict_.erase(term);
}

void SearchIndex::addNew(std::uint32_t slot, const std::vector<TermCount>& entries) {
  for (const TermCount& e : entries) addPosting(e.term, e.field, slot, e.count);
}

// Merges two ascending term lists: the note's stored terms and the new entries. Example: old {7:
// title}, new {(7, text, 2)}: title is set to 0 and erased, text is added with count 2, and term 7
// stays because its list is not empty.
void SearchIndex::replaceTerms(std::uint32_t slot, const std::vector<TermCount>& entries) {
  oldTerms_.clear();
  forEachNoteTerm(notes_[slot].terms, [&](TermId id, std::uint32_t fields) { oldTerms_.push_back({id, fields}); });
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < oldTerms_.size() || j < entries.size()) {
    // On equal ids the old side is taken, so one pass sees both the term's old fields and its new
    // counts.
    const bool takeOld = j == entries.size() || (i < oldTerms_.size() && oldTerms_[i].term <= entries[j].term);
    const TermId term = takeOld ? oldTerms_[i].term : entries[j].term;
    const std::uint32_t oldFields = takeOld ? oldTerms_[i++].fields : 0;
    for (std::uint32_t f = 0; f < kFields; ++f) {
      std::uint32_t count = 0;
      // A term's entries come in ascending field order, so the inner loop consumes them as f
      // rises.
      if (j < entries.size() && entries[j].term == term && entries[j].field == f) count = entries[j++].count;
      // The old fields say where entries exist: only those are looked up, new ones go in directly.
      if ((oldFields >> f & 1) != 0) {
        setPosting(term, f, slot, count);
      } else if (count != 0) {
        addPosting(term, f, slot, count);
      }
    }
    // Only terms that had postings can have become empty; a term that is only new has just gained
    // one.
    if (oldFields != 0) forgetIfUnused(term);
  }
}

void SearchIndex::dropTerms(std::uint32_t slot) {
  // Zeroing every recorded field erases all of this note's postings.
  forEachNoteTerm(notes_[slot].terms, [&](TermId term, std::uint32_t fields) {
    for (std::uint32_t f = 0; f < kFields; ++f) {
      if ((fields >> f & 1) != 0) setPosting(term, f, slot, 0);
    }
    forgetIfUnused(term);
  });
}

void SearchIndex::upsert(std::string_view id, const SearchFields& fields) {
  std::array<std::uint32_t, kFields> lengths{};
  analyze(fields, entries_, lengths);

  // Analysis runs before the lookup because both branches need entries_.
  auto it = ids_.find(id);
  std::uint32_t slot = 0;
  if (it == ids_.end()) {
    if (!freeSlots_.empty()) {
      // Freed slots are reused last-in first-out before notes_ grows.
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(notes_.size());
      notes_.emplace_back();
      fieldLengths_.emplace_back();
    }
    it = ids_.emplace(std::string(id), slot).first;
    // The view points into the map's key, which stays put when the map rehashes.
    notes_[slot].id = it->first;
    addNew(slot, entries_);
  } else {
    slot = it->second;
    // The old lengths come off the totals before the new ones go on, so the totals stay the sum
    // over live notes.
    for (std::size_t f = 0; f < kFields; ++f) totalLength_[f] -= fieldLengths_[slot][f];
    replaceTerms(slot, entries_);
  }
  for (std::size_t f = 0; f < kFields; ++f) totalLength_[f] += lengths[f];
  fieldLengths_[slot] = lengths;

  Note& note = notes_[slot];
  // seq advances on every upsert, so a re-saved note sorts after older notes with equal score and
  // first match.
  note.seq = nextSeq_++;
  static_assert(kFields <= kFieldBits);
  std::vector<std::uint8_t> encoded;
  encoded.reserve(entries_.size() * 3);
  TermId previous = 0;
  for (std::size_t k = 0; k < entries_.size();) {
    const TermId term = entries_[k].term;
    std::uint32_t holding = 0;
    // Gathers one term's field bits. Example: term 4 in title and tags, then term 9 in text,
    // encode as (gap 4, 0b101) and (gap 5, 0b010).
    for (; k < entries_.size() && entries_[k].term == term; ++k) holding |= 1U << entries_[k].field;
    appendNoteTerm(encoded, term - previous, holding);
    previous = term;
  }
  note.terms.assign(encoded.begin(), encoded.end());  // exact size: one of these per note
}

void SearchIndex::remove(std::string_view id) {
  const auto it = ids_.find(id);
  if (it == ids_.end()) return;
  const std::uint32_t slot = it->second;
  // dropTerms reads notes_[slot].terms, so it must run before the note is reset; ids_ is erased
  // last because Note::id views its key.
  dropTerms(slot);
  for (std::size_t f = 0; f < kFields; ++f) totalLength_[f] -= fieldLengths_[slot][f];
  fieldLengths_[slot] = {};
  notes_[slot] = Note{};
  freeSlots_.push_back(slot);
  ids_.erase(it);
}

// Move-assigning a fresh index releases every allocation, scratch buffers included.
void SearchIndex::clear() { *this = SearchIndex(); }

SearchIndexStats SearchIndex::stats() const {
  SearchIndexStats s;
  s.notes = ids_.size();
  s.terms = dict_.size();
  // An estimate: the node and large-count sizes below are assumed figures, not measured ones.
  std::size_t bytes = dict_.memoryBytes() + postings_.capacity() * sizeof(PostingList);
  for (const PostingList& list : postings_) {
    s.postings += list.size();
    bytes += list.memoryBytes();
  }
  bytes += notes_.capacity() * sizeof(Note) + fieldLengths_.capacity() * sizeof(fieldLengths_[0]);
  for (const Note& note : notes_) bytes += note.terms.capacity();
  // Map nodes: the key, the slot, the cached hash and the link, plus the bucket array.
  for (const auto& entry : ids_) bytes += sizeof(entry) + 16 + (entry.first.size() > 15 ? entry.first.capacity() + 1 : 0);
  bytes += ids_.bucket_count() * sizeof(void*) + largeCounts_.size() * 32;
  s.memoryBytes = bytes;
  return s;
}

// ---- searching ----

void SearchIndex::derivedTerms(std::u16string_view queryTerm, std::vector<Derived>& out) const {
  out.clear();
  const double queryLength = static_cast<double>(queryTerm.size());
  const TermId exact = dict_.find(queryTerm);
  if (exact != TermDictionary::kNoTerm) out.push_back({exact, 1.0});

  std::vector<TermId> prefixed;
  dict_.collectWithPrefix(queryTerm, prefixed);
  for (const TermId id : prefixed) {
    if (id == exact) continue;
    const double length = static_cast<double>(dict_.term(id).size());
    const double distance = length - queryLength;
    out.push_back({id, kPrefixWeight * length / (length + 0.3 * distance)});
  }

  const int budget = fuzzyBudget(queryTerm.size());
  // Queries of 3 UTF-16 units or fewer get no fuzzy terms.
  if (budget == 0) return;
  std::vector<TermDictionary::Near> near;
  dict_.collectNear(queryTerm, budget, near);
  for (const auto& match : near) {
    const double length = static_cast<double>(dict_.term(match.id).size());
    out.push_back({match.id, kFuzzyWeight * length / (length + match.distance)});
  }
}

void SearchIndex::scoreTerm(const std::vector<Derived>& derived, bool first, bool last, std::uint32_t aliveStamp,
                            std::uint32_t stamp, std::vector<std::uint32_t>& reached) const {
  // search returns before this point when ids_ is empty, so the division below never divides by
  // zero notes.
  const double notes = static_cast<double>(ids_.size());
  std::array<double, kFields> averageLength{};
  for (std::size_t f = 0; f < kFields; ++f) averageLength[f] = static_cast<double>(totalLength_[f]) / notes;

  for (std::size_t d = 0; d < derived.size(); ++d) {
    const TermId term = derived[d].term;
    const PostingList& list = postings_[term];
    // How many notes hold the term in each field: a quick pass before the scoring one.
    std::array<std::uint32_t, kFields> holding{};
    list.forEachRun([&](const std::uint32_t* keys, const std::uint8_t*, std::uint32_t n) {
      for (std::uint32_t i = 0; i < n; ++i) ++holding[keys[i] & 3];
    });
    std::array<double, kFields> idf{};
    std::array<double, kFields> weight{};
    for (std::size_t f = 0; f < kFields; ++f) {
      const double matching = holding[f];
      // Worked number: with 10 notes and 1 holding the term in that field, idf = log(1 + 9.5 /
      // 1.5), about 1.99.
      idf[f] = std::log(1 + (notes - matching + 0.5) / (matching + 0.5));
      weight[f] = derived[d].weight * kBoost[f];
    }
    list.forEachRun([&](const std::uint32_t* keys, const std::uint8_t* counts, std::uint32_t n) {
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t slot = keys[i] >> 2;
        const std::uint32_t f = keys[i] & 3;
        const std::uint32_t mark = mark_[slot];
        // A note that matches is also let through when it already carries this term's stamp from
        // another derived term or field.
        if (!first && mark != aliveStamp && mark != stamp) continue;  // missed an earlier term
        const double tf = countOf(term, keys[i], counts[i]);
        const double length = fieldLengths_[slot][f];
        const double raw = idf[f] * (kD + tf * (kK + 1) / (tf + kK * (1 - kB + kB * length / averageLength[f])));
        const double score = weight[f] * raw;
        // The first touch by this term overwrites cur_, so cur_ never needs clearing between
        // terms.
        if (mark != stamp) {
          mark_[slot] = stamp;
          cur_[slot] = score;
          reached.push_back(slot);
          // Only the last term records firstSeen, as derived index * 3 + field; it breaks ties in
          // search.
          if (last) firstSeen_[slot] = static_cast<std::uint32_t>(d * kFields + f);
        } else {
          cur_[slot] += score;
        }
      }
    });
  }
}

std::vector<std::string> SearchIndex::matchedTerms(std::uint32_t slot,
                                                   const std::unordered_map<TermId, std::uint32_t>& rank) const {
  std::vector<std::pair<std::uint32_t, TermId>> found;
  // Keeps the note's terms that some query term derived and orders them by first use across the
  // query.
  forEachNoteTerm(notes_[slot].terms, [&](TermId id, std::uint32_t) {
    if (const auto it = rank.find(id); it != rank.end()) found.emplace_back(it->second, id);
  });
  std::sort(found.begin(), found.end());
  std::vector<std::string> terms;
  terms.reserve(found.size());
  for (const auto& [order, id] : found) terms.push_back(utf8FromUtf16(dict_.term(id)));
  return terms;
}

std::vector<SearchHit> SearchIndex::search(std::string_view text, const SearchOptions& options) const {
  std::vector<SearchHit> hits;
  const std::vector<std::u16string> terms = searchTerms(text);
  if (terms.empty() || ids_.empty() || options.limit == 0) return hits;

  // The scratch arrays grow with the slot count; they are mutable because search is const.
  if (mark_.size() < notes_.size()) {
    mark_.resize(notes_.size(), 0);
    cur_.resize(notes_.size());
    acc_.resize(notes_.size());
    firstSeen_.resize(notes_.size());
  }
  // Stamps tell which notes the current and the previous term reached without clearing the
  // marks; start over well before they could wrap.
  if (stamp_ > UINT32_MAX - terms.size() - 1) {
    std::fill(mark_.begin(), mark_.end(), 0);
    stamp_ = 0;
  }

  std::unordered_map<TermId, std::uint32_t> rank;  // derived term -> order of first use
  std::vector<Derived> derived;
  std::vector<std::uint32_t> reached;
  std::uint32_t alive = 0;
  for (std::size_t q = 0; q < terms.size(); ++q) {
    derivedTerms(terms[q], derived);
    // A query term with no dictionary term means no note can hold every term.
    if (derived.empty()) return hits;
    if (options.withTerms) {
      // emplace keeps a term's earlier rank when a later query term derives it again.
      for (const Derived& d : derived) rank.emplace(d.term, static_cast<std::uint32_t>(rank.size()));
    }
    const std::uint32_t stamp = ++stamp_;
    reached.clear();
    scoreTerm(derived, q == 0, q + 1 == terms.size(), alive, stamp, reached);
    // No note holds all the terms so far.
    if (reached.empty()) return hits;
    // Notes that dropped out keep stale acc_ values, but they are never reached again, so those
    // values are never read.
    for (const std::uint32_t slot : reached) acc_[slot] = q == 0 ? cur_[slot] : acc_[slot] + cur_[slot];
    // The next term accepts only the notes this term reached.
    alive = stamp;
  }

  std::vector<std::u16string> distinct = terms;
  std::sort(distinct.begin(), distinct.end());
  // The multiplier counts distinct query terms, so "a a b" gives 2.
  const auto quality = static_cast<double>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());

  struct Ranked {
    double score;
    std::uint32_t firstSeen;
    std::uint64_t seq;
    std::uint32_t slot;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(reached.size());
  // The last term's reached list is exactly the set of notes that matched every term.
  for (const std::uint32_t slot : reached) {
    ranked.push_back({acc_[slot] * quality, firstSeen_[slot], notes_[slot].seq, slot});
  }
  const auto better = [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.firstSeen != b.firstSeen) return a.firstSeen < b.firstSeen;
    return a.seq < b.seq;
  };
  const std::size_t count = std::min(options.limit, ranked.size());
  if (count == ranked.size()) {
    std::sort(ranked.begin(), ranked.end(), better);
  } else {
    // With a limit, only the first `count` entries are put in order.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end(), better);
  }

  hits.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The id views the key stored in ids_.
    SearchHit hit{notes_[ranked[i].slot].id, ranked[i].score, {}};
    if (options.withTerms) hit.terms = matchedTerms(ranked[i].slot, rank);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace vd::notes
