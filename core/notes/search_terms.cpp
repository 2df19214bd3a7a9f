#include "core/notes/search_terms.h"

#include <algorithm>
#include <functional>

namespace vd::notes {

namespace {

// A block splits in two when it grows past this; lookups stay a binary search over blocks
// plus one inside a block, and an insert moves at most this many ids.
constexpr std::size_t kBlockMax = 512;

// The smallest string greater than every string that starts with `prefix`, or empty when
// there is none (the prefix is all U+FFFF units).
std::u16string prefixSuccessor(std::u16string_view prefix) {
  std::u16string s(prefix);
  while (!s.empty() && s.back() == 0xFFFF) s.pop_back();
  if (!s.empty()) ++s.back();
  return s;
}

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
    records_.emplace_back();
  }
  records_[id] = {static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(term.size()), hashOf(term)};
  arena_.append(term);
  ++count_;
  if ((count_ + 1) * 2 > table_.size()) growTable();
  placeInTable(id);

  // Ordered position: the first term not less than the new one.
  const std::u16string_view stored = this->term(id);
  if (blocks_.empty()) {
    blocks_.push_back({id});
    return id;
  }
  Cursor at = lowerBound(stored);
  if (atEnd(at)) at = {blocks_.size() - 1, blocks_.back().size()};
  std::vector<TermId>& block = blocks_[at.block];
  block.insert(block.begin() + static_cast<std::ptrdiff_t>(at.pos), id);
  if (block.size() > kBlockMax) {
    std::vector<TermId> upper(block.begin() + kBlockMax / 2, block.end());
    block.resize(kBlockMax / 2);
    block.shrink_to_fit();
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at.block) + 1, std::move(upper));
  }
  return id;
}

void TermDictionary::erase(TermId id) {
  if (id >= records_.size() || records_[id].length == 0) return;
  const Cursor at = lowerBound(term(id));
  std::vector<TermId>& block = blocks_[at.block];
  block.erase(block.begin() + static_cast<std::ptrdiff_t>(at.pos));
  if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(at.block));

  eraseFromTable(id);
  arenaGarbage_ += records_[id].length;
  records_[id] = Record{};
  freeIds_.push_back(id);
  --count_;
  if (arenaGarbage_ > (1u << 16) && arenaGarbage_ * 2 > arena_.size()) compactArena();
}

void TermDictionary::clear() { *this = TermDictionary(); }

std::size_t TermDictionary::memoryBytes() const {
  std::size_t bytes = arena_.capacity() * sizeof(char16_t) + records_.capacity() * sizeof(Record) +
                      freeIds_.capacity() * sizeof(TermId) + table_.capacity() * sizeof(TermId) +
                      blocks_.capacity() * sizeof(std::vector<TermId>);
  for (const auto& block : blocks_) bytes += block.capacity() * sizeof(TermId);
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

void TermDictionary::compactArena() {
  std::u16string packed;
  packed.reserve(arena_.size() - arenaGarbage_);
  for (Record& r : records_) {
    if (r.length == 0) continue;
    const auto offset = static_cast<std::uint32_t>(packed.size());
    packed.append(arena_, r.offset, r.length);
    r.offset = offset;
  }
  arena_ = std::move(packed);
  arenaGarbage_ = 0;
}

TermDictionary::Cursor TermDictionary::lowerBound(std::u16string_view key) const {
  // The last block whose first term is not greater than the key holds the answer, or its
  // end does and the answer is the next block's first term.
  auto blockAfter = std::upper_bound(blocks_.begin(), blocks_.end(), key,
                                     [&](std::u16string_view k, const std::vector<TermId>& block) {
                                       return k < term(block.front());
                                     });
  if (blockAfter == blocks_.begin()) return {0, 0};
  const std::size_t b = static_cast<std::size_t>(blockAfter - blocks_.begin()) - 1;
  const auto& block = blocks_[b];
  const auto it = std::lower_bound(block.begin(), block.end(), key,
                                   [&](TermId id, std::u16string_view k) { return term(id) < k; });
  Cursor c{b, static_cast<std::size_t>(it - block.begin())};
  if (c.pos == block.size()) c = {b + 1, 0};
  return c;
}

void TermDictionary::advance(Cursor& c) const {
  if (++c.pos == blocks_[c.block].size()) c = {c.block + 1, 0};
}

void TermDictionary::collectWithPrefix(std::u16string_view prefix, std::vector<TermId>& out) const {
  for (Cursor c = lowerBound(prefix); !atEnd(c); advance(c)) {
    if (!term(idAt(c)).starts_with(prefix)) break;
    out.push_back(idAt(c));
  }
}

void TermDictionary::collectNear(std::u16string_view query, int maxDistance, std::vector<Near>& out) const {
  if (maxDistance <= 0 || blocks_.empty()) return;
  const std::size_t columns = query.size() + 1;
  const std::size_t maxLength = query.size() + static_cast<std::size_t>(maxDistance);
  // rows[d] holds the distances between the first d units of the current term and every
  // prefix of the query; rows 0..depth are valid for the beginning `path`.
  std::vector<int> rows((maxLength + 1) * columns);
  for (std::size_t j = 0; j < columns; ++j) rows[j] = static_cast<int>(j);
  std::u16string path;

  Cursor c{0, 0};
  while (!atEnd(c)) {
    const std::u16string_view t = term(idAt(c));
    std::size_t depth = 0;
    while (depth < path.size() && depth < t.size() && path[depth] == t[depth]) ++depth;
    path.resize(depth);

    bool hopeless = false;
    while (depth < t.size()) {
      if (depth + 1 > maxLength) {  // longer than the query by more than the budget
        path.push_back(t[depth]);
        hopeless = true;
        break;
      }
      const int* prev = &rows[depth * columns];
      int* row = &rows[(depth + 1) * columns];
      row[0] = static_cast<int>(depth + 1);
      int best = row[0];
      for (std::size_t j = 1; j < columns; ++j) {
        const int substitute = prev[j - 1] + (t[depth] == query[j - 1] ? 0 : 1);
        row[j] = std::min({substitute, prev[j] + 1, row[j - 1] + 1});
        best = std::min(best, row[j]);
      }
      path.push_back(t[depth]);
      ++depth;
      if (best > maxDistance) {
        hopeless = true;
        break;
      }
    }
    if (hopeless) {
      // No term that begins with `path` can come within the budget.
      const std::u16string next = prefixSuccessor(path);
      if (next.empty()) return;
      c = lowerBound(next);
      continue;
    }
    const int distance = rows[t.size() * columns + query.size()];
    if (distance <= maxDistance && !t.starts_with(query)) out.push_back({idAt(c), distance});
    advance(c);
  }
}

}  // namespace vd::notes
