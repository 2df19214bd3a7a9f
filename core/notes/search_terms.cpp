#include "core/notes/search_terms.h"

#include <algorithm>
#include <array>
#include <functional>

namespace vd::notes {

namespace {

// A block splits in two when it grows past this; lookups stay a binary search over blocks
// plus one inside a block, and an insert moves at most this many entries.
constexpr std::size_t kBlockMax = 256;

// Arrays with one entry per term grow by a quarter rather than double.
template <typename Container>
void reserveForOneMore(Container& c, std::size_t extra = 1) {
  if (c.size() + extra > c.capacity()) c.reserve(std::max(c.size() + extra, c.capacity() + c.capacity() / 4 + 16));
}

std::size_t commonPrefix(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

constexpr std::size_t kSharedMax = 255;  // a stored shared length of 255 means "255 or more"

// From this typo budget on, the length-bucket scan beats the ordered walk.
constexpr int kScanFromBudget = 3;

// Levenshtein distance of one query against many terms, 64 query units at a time in one
// machine word (Myers' bit-vector algorithm in Hyyrö's formulation for whole strings).
class BitPattern {
 public:
  static constexpr std::size_t kMaxLength = 64;

  explicit BitPattern(std::u16string_view query) : length_(query.size()) {
    for (std::size_t i = 0; i < query.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char16_t unit = query[i];
      if (unit < ascii_.size()) {
        ascii_[unit] |= bit;
        continue;
      }
      auto it = std::find_if(other_.begin(), other_.end(), [&](const auto& e) { return e.first == unit; });
      if (it == other_.end()) {
        other_.emplace_back(unit, bit);
      } else {
        it->second |= bit;
      }
    }
  }

  // The distance, or anything above maxDistance once it is certain to exceed it.
  int distance(std::u16string_view text, int maxDistance) const {
    if (length_ == 0) return static_cast<int>(text.size());
    const std::uint64_t last = std::uint64_t{1} << (length_ - 1);
    std::uint64_t positive = ~std::uint64_t{0};
    std::uint64_t negative = 0;
    int score = static_cast<int>(length_);
    for (std::size_t k = 0; k < text.size(); ++k) {
      const std::uint64_t eq = matches(text[k]);
      const std::uint64_t xv = eq | negative;
      const std::uint64_t xh = (((eq & positive) + positive) ^ positive) | eq;
      std::uint64_t hp = negative | ~(xh | positive);
      std::uint64_t hn = positive & xh;
      if ((hp & last) != 0) {
        ++score;
      } else if ((hn & last) != 0) {
        --score;
      }
      // Each remaining unit can lower the distance by one at most.
      if (score - static_cast<int>(text.size() - k - 1) > maxDistance) return maxDistance + 1;
      hp = (hp << 1) | 1;  // the top row grows by one per text unit
      hn <<= 1;
      positive = hn | ~(xv | hp);
      negative = hp & xv;
    }
    return score;
  }

 private:
  std::uint64_t matches(char16_t unit) const {
    if (unit < ascii_.size()) return ascii_[unit];
    for (const auto& [u, bits] : other_) {
      if (u == unit) return bits;
    }
    return 0;
  }

  std::size_t length_;
  std::array<std::uint64_t, 128> ascii_{};
  std::vector<std::pair<char16_t, std::uint64_t>> other_;
};

}  // namespace

std::uint32_t TermDictionary::hashOf(std::u16string_view term) {
  const std::size_t h = std::hash<std::u16string_view>{}(term);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

TermId TermDictionary::find(std::u16string_view term) const {
  if (table_.empty() || term.empty()) return kNoTerm;
  const std::uint32_t hash = hashOf(term);
  for (std::size_t i = homeSlot(hash);; i = (i + 1) & (table_.size() - 1)) {
    const TermId entry = table_[i];
    if (entry == 0) return kNoTerm;
    const TermId id = entry - 1;
    if (records_[id].hash == hash && this->term(id) == term) return id;
  }
}

TermId TermDictionary::insert(std::u16string_view term) {
  if (const TermId found = find(term); found != kNoTerm) return found;
  TermId id;
  if (!freeIds_.empty()) {
    id = freeIds_.back();
    freeIds_.pop_back();
  } else {
    id = static_cast<TermId>(records_.size());
    reserveForOneMore(records_);
    records_.emplace_back();
  }
  Bucket& home = bucketFor(term.size());
  records_[id] = {static_cast<std::uint32_t>(term.size()), hashOf(term), static_cast<std::uint32_t>(home.ids.size())};
  reserveForOneMore(home.ids);
  home.ids.push_back(id);
  reserveForOneMore(home.text, term.size());
  home.text.append(term);
  ++count_;
  if ((count_ + 1) * 2 > table_.size()) growTable();
  placeInTable(id);

  // Ordered position: before the first term not less than the new one.
  const std::u16string_view stored = this->term(id);
  if (blocks_.empty()) {
    blocks_.emplace_back();
    insertEntry(blocks_.back(), 0, id, {});
    return id;
  }
  Cursor at = lowerBound(stored);
  if (atEnd(at)) at = {blocks_.size() - 1, blocks_.back().ids.size()};
  const std::u16string_view before = termBefore(at);
  Cursor next = at;  // the term that will follow the new one
  if (next.pos == blocks_[next.block].ids.size()) next = {next.block + 1, 0};
  Block& block = blocks_[at.block];
  insertEntry(block, at.pos, id, before);
  if (next.block == at.block) ++next.pos;
  if (!atEnd(next)) setShared(blocks_[next.block], next.pos, commonPrefix(stored, this->term(idAt(next))));

  if (block.ids.size() > kBlockMax) {
    // Split in two; the upper half's first term keeps its shared length (its predecessor is
    // still the term before it), only the offsets of the rests move.
    const std::size_t half = kBlockMax / 2;
    Block upper;
    const std::size_t base = block.suffixBegin(half);
    upper.ids.assign(block.ids.begin() + half, block.ids.end());
    upper.shared.assign(block.shared.begin() + half, block.shared.end());
    for (std::size_t i = half; i < block.ids.size(); ++i) upper.suffixEnd.push_back(block.suffixEnd[i] - static_cast<std::uint32_t>(base));
    upper.suffixes.assign(block.suffixes, base);
    upper.minShared = *std::min_element(upper.shared.begin(), upper.shared.end());
    block.ids.resize(half);
    block.shared.resize(half);
    block.suffixEnd.resize(half);
    block.suffixes.resize(base);
    block.ids.shrink_to_fit();
    block.shared.shrink_to_fit();
    block.suffixEnd.shrink_to_fit();
    block.suffixes.shrink_to_fit();
    block.minShared = *std::min_element(block.shared.begin(), block.shared.end());
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at.block) + 1, std::move(upper));
  }
  return id;
}

std::u16string_view TermDictionary::termBefore(const Cursor& c) const {
  if (c.pos > 0) return term(blocks_[c.block].ids[c.pos - 1]);
  if (c.block > 0) return term(blocks_[c.block - 1].ids.back());
  return {};
}

void TermDictionary::insertEntry(Block& block, std::size_t pos, TermId id, std::u16string_view before) {
  const auto at = static_cast<std::ptrdiff_t>(pos);
  const auto begin = static_cast<std::uint32_t>(block.suffixBegin(pos));
  block.ids.insert(block.ids.begin() + at, id);
  block.shared.insert(block.shared.begin() + at, 0);
  block.suffixEnd.insert(block.suffixEnd.begin() + at, begin);  // an empty rest, filled next
  setShared(block, pos, commonPrefix(before, term(id)));
}

void TermDictionary::eraseEntry(Block& block, std::size_t pos) {
  const std::size_t begin = block.suffixBegin(pos);
  const std::size_t length = block.suffixEnd[pos] - begin;
  block.suffixes.erase(begin, length);
  for (std::size_t i = pos + 1; i < block.suffixEnd.size(); ++i) block.suffixEnd[i] -= static_cast<std::uint32_t>(length);
  const auto at = static_cast<std::ptrdiff_t>(pos);
  block.ids.erase(block.ids.begin() + at);
  block.shared.erase(block.shared.begin() + at);
  block.suffixEnd.erase(block.suffixEnd.begin() + at);
  block.minShared = block.shared.empty() ? 0 : *std::min_element(block.shared.begin(), block.shared.end());
}

void TermDictionary::setShared(Block& block, std::size_t pos, std::size_t shared) {
  const auto stored = static_cast<std::uint8_t>(std::min(kSharedMax, shared));
  const std::u16string_view rest = term(block.ids[pos]).substr(stored);
  const std::size_t begin = block.suffixBegin(pos);
  const std::size_t oldLength = block.suffixEnd[pos] - begin;
  block.suffixes.replace(begin, oldLength, rest);
  const auto delta = static_cast<std::uint32_t>(rest.size() - oldLength);  // wraps for a shrink; sums stay right
  for (std::size_t i = pos; i < block.suffixEnd.size(); ++i) block.suffixEnd[i] += delta;
  block.shared[pos] = stored;
  block.minShared = *std::min_element(block.shared.begin(), block.shared.end());
}

void TermDictionary::erase(TermId id) {
  if (id >= records_.size() || records_[id].length == 0) return;
  const Cursor at = lowerBound(term(id));
  // The next term now follows the erased one's predecessor: it shares with it the shorter of
  // the two shared prefixes.
  Cursor next = at;
  advance(next);
  if (!atEnd(next)) {
    const std::size_t shared = std::min(sharedWith(next, term(id)), sharedWith(at, termBefore(at)));
    setShared(blocks_[next.block], next.pos, shared);
  }
  Block& block = blocks_[at.block];
  eraseEntry(block, at.pos);
  if (block.ids.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(at.block));

  eraseFromTable(id);
  dropFromBucket(id);
  records_[id] = Record{};
  freeIds_.push_back(id);
  --count_;
}

TermDictionary::Bucket& TermDictionary::bucketFor(std::size_t length) {
  return length < kShortLengths ? shortBuckets_[length] : longBuckets_[length];
}

// The last term of the same length moves into the hole, so buckets stay dense.
void TermDictionary::dropFromBucket(TermId id) {
  const Record r = records_[id];
  Bucket& b = bucketFor(r.length);
  const TermId last = b.ids.back();
  if (last != id) {
    b.text.replace(static_cast<std::size_t>(r.pos) * r.length, r.length, b.text,
                   static_cast<std::size_t>(records_[last].pos) * r.length, r.length);
    b.ids[r.pos] = last;
    records_[last].pos = r.pos;
  }
  b.ids.pop_back();
  b.text.resize(b.text.size() - r.length);
  if (b.ids.empty() && r.length >= kShortLengths) longBuckets_.erase(r.length);
}

void TermDictionary::clear() { *this = TermDictionary(); }

std::size_t TermDictionary::memoryBytes() const {
  std::size_t bytes = records_.capacity() * sizeof(Record) + freeIds_.capacity() * sizeof(TermId) +
                      table_.capacity() * sizeof(TermId) + blocks_.capacity() * sizeof(Block) +
                      shortBuckets_.capacity() * sizeof(Bucket);
  const auto bucketBytes = [](const Bucket& b) {
    return b.text.capacity() * sizeof(char16_t) + b.ids.capacity() * sizeof(TermId);
  };
  for (const auto& b : shortBuckets_) bytes += bucketBytes(b);
  for (const auto& [length, b] : longBuckets_) bytes += bucketBytes(b) + sizeof(b) + 32;
  for (const auto& block : blocks_) {
    bytes += block.ids.capacity() * sizeof(TermId) + block.shared.capacity() +
             block.suffixEnd.capacity() * sizeof(std::uint32_t) + block.suffixes.capacity() * sizeof(char16_t);
  }
  return bytes;
}

std::size_t TermDictionary::tableSlotOf(TermId id) const {
  for (std::size_t i = homeSlot(records_[id].hash);; i = (i + 1) & (table_.size() - 1)) {
    if (table_[i] == id + 1) return i;
  }
}

void TermDictionary::growTable() {
  table_.assign(std::max<std::size_t>(64, table_.size() * 2), 0);
  for (TermId id = 0; id < records_.size(); ++id) {
    if (records_[id].length != 0) placeInTable(id);
  }
}

void TermDictionary::placeInTable(TermId id) {
  std::size_t i = homeSlot(records_[id].hash);
  while (table_[i] != 0) {
    if (table_[i] == id + 1) return;  // already there (a table rebuilt during this insert)
    i = (i + 1) & (table_.size() - 1);
  }
  table_[i] = id + 1;
}

// Backward-shift deletion keeps every probe chain unbroken without tombstones.
void TermDictionary::eraseFromTable(TermId id) {
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = tableSlotOf(id);
  for (std::size_t j = (hole + 1) & mask; table_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = homeSlot(records_[table_[j] - 1].hash);
    // Entry j may fill the hole when its home is not in the cyclic range (hole, j].
    const bool homeInRange = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeInRange) {
      table_[hole] = table_[j];
      hole = j;
    }
  }
  table_[hole] = 0;
}

TermDictionary::Cursor TermDictionary::lowerBound(std::u16string_view key) const {
  // The last block whose first term is not greater than the key holds the answer, or its
  // end does and the answer is the next block's first term.
  auto blockAfter = std::upper_bound(blocks_.begin(), blocks_.end(), key,
                                     [&](std::u16string_view k, const Block& block) {
                                       return k < term(block.ids.front());
                                     });
  if (blockAfter == blocks_.begin()) return {0, 0};
  const std::size_t b = static_cast<std::size_t>(blockAfter - blocks_.begin()) - 1;
  const auto& ids = blocks_[b].ids;
  const auto it = std::lower_bound(ids.begin(), ids.end(), key,
                                   [&](TermId id, std::u16string_view k) { return term(id) < k; });
  Cursor c{b, static_cast<std::size_t>(it - ids.begin())};
  if (c.pos == ids.size()) c = {b + 1, 0};
  return c;
}

void TermDictionary::advance(Cursor& c) const {
  if (++c.pos == blocks_[c.block].ids.size()) c = {c.block + 1, 0};
}

std::size_t TermDictionary::sharedWith(const Cursor& c, std::u16string_view before) const {
  const std::uint8_t stored = blocks_[c.block].shared[c.pos];
  return stored < kSharedMax ? std::min<std::size_t>(stored, before.size()) : commonPrefix(term(idAt(c)), before);
}

void TermDictionary::skipPast(Cursor& c, const Cursor& from, std::size_t length) const {
  if (length >= kSharedMax) {  // longer than the stored bytes can tell: compare the terms
    const std::u16string_view beginning = term(idAt(from)).substr(0, length);
    do {
      advance(c);
    } while (!atEnd(c) && term(idAt(c)).starts_with(beginning));
    return;
  }
  const auto need = static_cast<std::uint8_t>(length);
  std::size_t pos = c.pos + 1;
  for (std::size_t b = c.block; b < blocks_.size(); ++b, pos = 0) {
    const Block& block = blocks_[b];
    if (pos == 0 && block.minShared >= need) continue;  // the whole block shares the beginning
    const std::uint8_t* shared = block.shared.data();
    const std::size_t n = block.shared.size();
    while (pos < n && shared[pos] >= need) ++pos;
    if (pos < n) {
      c = {b, pos};
      return;
    }
  }
  c = {blocks_.size(), 0};
}

void TermDictionary::collectWithPrefix(std::u16string_view prefix, std::vector<TermId>& out) const {
  Cursor c = lowerBound(prefix);
  if (atEnd(c) || !term(idAt(c)).starts_with(prefix)) return;
  do {
    out.push_back(idAt(c));
    advance(c);
  } while (!atEnd(c) && sharedWith(c, prefix) == prefix.size());
}

void TermDictionary::walkNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const {
  const std::size_t columns = query.size() + 1;
  const std::size_t maxLength = query.size() + static_cast<std::size_t>(maxDistance);
  // rows[d] holds the distances between the first d units of the current term and every
  // prefix of the query. A term's stored shared length never exceeds the rows still right for
  // the term before it, so its rest is all that has to be run through the table.
  const std::size_t budget = static_cast<std::size_t>(maxDistance);
  const int tooFar = maxDistance + 1;
  std::vector<int> rows((maxLength + 1) * columns, tooFar);
  for (std::size_t j = 0; j < columns; ++j) rows[j] = std::min(static_cast<int>(j), tooFar);
  std::size_t agree = 0;  // how far the current term agrees with the query, from the start

  Cursor c{0, 0};
  while (!atEnd(c)) {
    const Block& block = blocks_[c.block];
    const std::size_t shared = block.shared[c.pos];
    const std::size_t begin = block.suffixBegin(c.pos);
    const std::size_t restLength = block.suffixEnd[c.pos] - begin;
    const char16_t* rest = block.suffixes.data() + begin;
    agree = std::min(agree, shared);
    std::size_t depth = shared;
    std::size_t hopelessAt = 0;  // length of a beginning no match can have; 0 while there is hope
    for (std::size_t k = 0; k < restLength; ++k) {
      if (depth == maxLength) {  // longer than the query by more than the budget
        hopelessAt = depth + 1;
        break;
      }
      const char16_t unit = rest[k];
      if (agree == depth && depth < query.size() && unit == query[depth]) ++agree;
      // Only the band of cells within the budget of the diagonal can stay within it; the
      // cells just outside the band are written as "too far" for the next row to read.
      const int* prev = &rows[depth * columns];
      int* row = &rows[(depth + 1) * columns];
      const std::size_t lo = depth + 1 > budget ? depth + 1 - budget : 1;
      const std::size_t hi = std::min(query.size(), depth + 1 + budget);
      row[0] = std::min(static_cast<int>(depth + 1), tooFar);
      if (lo > 1) row[lo - 1] = tooFar;
      int best = row[0];
      for (std::size_t j = lo; j <= hi; ++j) {
        const int substitute = prev[j - 1] + (unit == query[j - 1] ? 0 : 1);
        row[j] = std::min({substitute, prev[j] + 1, row[j - 1] + 1, tooFar});
        best = std::min(best, row[j]);
      }
      if (hi < query.size()) row[hi + 1] = tooFar;
      ++depth;
      if (best > maxDistance) {
        hopelessAt = depth;
        break;
      }
    }
    if (hopelessAt != 0) {
      // No term that begins like this one's first hopelessAt units comes within the budget.
      const Cursor from = c;
      skipPast(c, from, hopelessAt);
      continue;
    }
    // Outside the band the last cell was not computed: such a term is too short anyway.
    const int distance = query.size() <= depth + budget ? rows[depth * columns + query.size()] : tooFar;
    if (distance <= maxDistance && agree < query.size()) out.push_back({idAt(c), distance});
    advance(c);
  }
}

void TermDictionary::collectNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const {
  if (maxDistance <= 0 || blocks_.empty()) return;
  if (maxDistance >= kScanFromBudget && query.size() <= BitPattern::kMaxLength) {
    scanNear(query, maxDistance, out);
  } else {
    walkNear(query, maxDistance, out);
  }
}

void TermDictionary::scanNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const {
  const BitPattern pattern(query);
  const std::size_t budget = static_cast<std::size_t>(maxDistance);
  const std::size_t first = out.size();
  const std::size_t shortest = query.size() > budget ? query.size() - budget : 1;
  for (std::size_t length = shortest; length <= query.size() + budget; ++length) {
    const Bucket& b = bucket(length);
    for (std::size_t i = 0; i < b.ids.size(); ++i) {
      const std::u16string_view t(b.text.data() + i * length, length);
      const int distance = pattern.distance(t, maxDistance);
      if (distance <= maxDistance && !t.starts_with(query)) out.push_back({b.ids[i], distance});
    }
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [&](const Near& a, const Near& b) { return term(a.id) < term(b.id); });
}

}  // namespace vd::notes
