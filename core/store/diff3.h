#pragma once
// Three-way merge of sequences. Each side's changes against the common base are found through
// a longest common subsequence and replayed together; where both sides changed the same stretch
// differently, a rule supplied by the caller settles it, or the whole merge fails. Merges are
// bounded: a comparison table never exceeds MERGE_MAX_CELLS cells, and a CellBudget caps the
// cells one whole merge may compare, so a hostile body cannot stall the engine thread.
#include "core/util/result.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vd::store {

// At most this many blocks in a block list or lines in a text.
inline constexpr std::size_t MERGE_MAX_ITEMS = 2000;
// At most this many cells in one comparison table (base length x side length).
inline constexpr std::size_t MERGE_MAX_CELLS = 2'000'000;
// At most this many cells over every table of one document merge (a body whose paragraphs
// each need a large line merge would otherwise multiply the single-table bound).
inline constexpr std::size_t MERGE_MAX_TOTAL_CELLS = 5 * MERGE_MAX_CELLS;

// Error codes of a failed merge.
inline constexpr const char* kMergeConflict = "merge_conflict";        // same stretch changed differently
inline constexpr const char* kMergeTooLarge = "merge_too_large";       // past the limits above
inline constexpr const char* kMergeUnsupported = "merge_unsupported";  // a shape the merge does not read

// The comparison cells one merge may still spend.
class CellBudget {
 public:
  explicit CellBudget(std::size_t total = MERGE_MAX_TOTAL_CELLS) : left_(total) {}
  // Takes a rows x cols table from the budget; false (and nothing taken) when the table is
  // larger than MERGE_MAX_CELLS or than what is left.
  bool spend(std::size_t rows, std::size_t cols);
  std::size_t left() const { return left_; }

 private:
  std::size_t left_;
};

// One change of a side against the base: base items [from, to) became side items
// [putFrom, putTo). An insertion has from == to, a deletion putFrom == putTo.
struct Hunk {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t putFrom = 0;
  std::size_t putTo = 0;
  bool operator==(const Hunk&) const = default;
};

// The side's hunks against the base, in order, or nothing when the comparison table does not
// fit the budget. The matching is the one a full prefix-length table walked back from the ends
// gives (a match when the items are equal and extend the common run, else a step back in the
// base when the cell above is at least the cell to the left, else in the side). Equal leading
// and trailing items are settled without a table: walking back always matches equal trailing
// items, and inside a common prefix of length k every cell holds min(i, j), so the walk there
// needs no stored cells. Only the middle stretch costs table cells, which lets two long copies
// with a few edits each merge within the cell limit.
template <typename T, typename Equal>
std::optional<std::vector<Hunk>> diffHunks(std::span<const T> base, std::span<const T> side,
                                           const Equal& equal, CellBudget& budget) {
  const std::size_t n = base.size();
  const std::size_t m = side.size();
  std::size_t suffix = 0;
  while (suffix < n && suffix < m && equal(base[n - 1 - suffix], side[m - 1 - suffix])) ++suffix;
  std::size_t prefix = 0;
  while (prefix < n - suffix && prefix < m - suffix && equal(base[prefix], side[prefix])) ++prefix;
  const std::size_t rows = n - suffix - prefix;
  const std::size_t cols = m - suffix - prefix;
  if (!budget.spend(rows, cols)) return std::nullopt;

  // cell(i, j): length of the common subsequence of the middle stretches' first i and j items.
  // Values never exceed min(rows, cols), at most sqrt(MERGE_MAX_CELLS), so 16 bits hold them.
  static_assert(MERGE_MAX_CELLS < 65535ull * 65535ull);
  // Nothing to compare when either middle stretch is empty (one side only inserted or only
  // deleted there); the walk below then never reads the table.
  const std::size_t width = cols + 1;
  std::vector<std::uint16_t> table(rows > 0 && cols > 0 ? (rows + 1) * width : 0, 0);
  auto cell = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * width + j]; };
  const T* middle = side.data() + prefix;
  for (std::size_t i = 1; i <= rows; ++i) {
    const T& item = base[prefix + i - 1];
    std::uint16_t* row = table.data() + i * width;
    const std::uint16_t* above = row - width;
    for (std::size_t j = 1; j <= cols; ++j) {
      row[j] = equal(item, middle[j - 1]) ? static_cast<std::uint16_t>(above[j - 1] + 1)
                                          : std::max(above[j], row[j - 1]);
    }
  }

  // Matched (base, side) index pairs, collected from the ends backwards.
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  for (std::size_t t = 0; t < suffix; ++t) matches.emplace_back(n - 1 - t, m - 1 - t);
  std::size_t i = rows;
  std::size_t j = cols;
  while (i > 0 && j > 0) {
    if (equal(base[prefix + i - 1], side[prefix + j - 1]) && cell(i, j) == cell(i - 1, j - 1) + 1) {
      matches.emplace_back(prefix + i - 1, prefix + j - 1);
      --i;
      --j;
    } else if (cell(i - 1, j) >= cell(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  // Into the common prefix: the full table holds min(I, J) wherever I or J is at most the
  // prefix length, so equal items always extend the run there.
  std::size_t bi = prefix + i;
  std::size_t sj = prefix + j;
  while (bi > 0 && sj > 0) {
    if (equal(base[bi - 1], side[sj - 1])) {
      matches.emplace_back(bi - 1, sj - 1);
      --bi;
      --sj;
    } else if (std::min(bi - 1, sj) >= std::min(bi, sj - 1)) {
      --bi;
    } else {
      --sj;
    }
  }

  std::vector<Hunk> hunks;
  std::size_t nextBase = 0;
  std::size_t nextSide = 0;
  auto cut = [&](std::size_t b, std::size_t s) {
    if (b > nextBase || s > nextSide) hunks.push_back(Hunk{nextBase, b, nextSide, s});
    nextBase = b + 1;
    nextSide = s + 1;
  };
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) cut(it->first, it->second);
  cut(n, m);
  return hunks;
}

// Settles a stretch both sides changed differently: given the base stretch and what each side
// made of it, the items to put in its place, or an error that fails the whole merge.
template <typename T>
using ConflictRule = std::function<Result<std::vector<T>>(
    std::span<const T> base, std::span<const T> local, std::span<const T> server)>;

namespace diff3_detail {

// What one side made of base stretch [start, end): its hunks inside the stretch replayed over
// the base items between them.
template <typename T>
std::vector<T> replay(std::span<const T> base, std::span<const T> side,
                      std::span<const Hunk> hunks, std::size_t start, std::size_t end) {
  std::vector<T> out;
  std::size_t pos = start;
  for (const Hunk& h : hunks) {
    if (h.from > pos) out.insert(out.end(), base.begin() + pos, base.begin() + h.from);
    out.insert(out.end(), side.begin() + h.putFrom, side.begin() + h.putTo);
    pos = std::max(pos, h.to);
  }
  if (end > pos) out.insert(out.end(), base.begin() + pos, base.begin() + end);
  return out;
}

inline bool overlaps(const Hunk& a, const Hunk& b) { return a.from < b.to && b.from < a.to; }

}  // namespace diff3_detail

// Merges local and server against base. Hunks that do not overlap are applied in base order
// (on equal starts the server's first, so two insertions at one place keep both, the server's
// items first). Overlapping hunks, with every further hunk that starts inside the stretch they
// cover, form one region; when both sides made the same of it that is kept, else `rule`
// decides. Fails with kMergeTooLarge past the budget, or with the rule's error.
template <typename T, typename Equal>
Result<std::vector<T>> diff3(std::span<const T> base, std::span<const T> local,
                             std::span<const T> server, const Equal& equal,
                             const ConflictRule<T>& rule, CellBudget& budget) {
  const auto localHunks = diffHunks(base, local, equal, budget);
  const auto serverHunks = diffHunks(base, server, equal, budget);
  if (!localHunks || !serverHunks) {
    return Error::make(kMergeTooLarge, "the comparison is larger than a merge may spend");
  }
  const std::vector<Hunk>& lh = *localHunks;
  const std::vector<Hunk>& sh = *serverHunks;

  std::vector<T> out;
  std::size_t pos = 0;
  auto copyUpTo = [&](std::size_t q) {
    if (q > pos) out.insert(out.end(), base.begin() + pos, base.begin() + q);
    pos = std::max(pos, q);
  };
  std::size_t li = 0;
  std::size_t si = 0;
  while (li < lh.size() || si < sh.size()) {
    if (li < lh.size() && si < sh.size() && diff3_detail::overlaps(lh[li], sh[si])) {
      const std::size_t start = std::min(lh[li].from, sh[si].from);
      std::size_t end = std::max(lh[li].to, sh[si].to);
      std::size_t lEnd = li + 1;
      std::size_t sEnd = si + 1;
      for (bool grew = true; grew;) {
        grew = false;
        for (; lEnd < lh.size() && lh[lEnd].from < end; ++lEnd, grew = true) end = std::max(end, lh[lEnd].to);
        for (; sEnd < sh.size() && sh[sEnd].from < end; ++sEnd, grew = true) end = std::max(end, sh[sEnd].to);
      }
      copyUpTo(start);
      const std::span<const Hunk> lRegion(lh.data() + li, lEnd - li);
      const std::span<const Hunk> sRegion(sh.data() + si, sEnd - si);
      std::vector<T> mine = diff3_detail::replay(base, local, lRegion, start, end);
      std::vector<T> theirs = diff3_detail::replay(base, server, sRegion, start, end);
      const bool same = mine.size() == theirs.size() &&
                        std::equal(mine.begin(), mine.end(), theirs.begin(), equal);
      if (same) {
        out.insert(out.end(), mine.begin(), mine.end());
      } else {
        Result<std::vector<T>> settled =
            rule(base.subspan(start, end - start), std::span<const T>(mine), std::span<const T>(theirs));
        if (!settled.ok()) return settled.takeError();
        out.insert(out.end(), settled->begin(), settled->end());
      }
      pos = std::max(pos, end);
      li = lEnd;
      si = sEnd;
      continue;
    }
    const bool takeLocal = si >= sh.size() || (li < lh.size() && lh[li].from < sh[si].from);
    const Hunk& h = takeLocal ? lh[li++] : sh[si++];
    const std::span<const T> items = takeLocal ? local : server;
    copyUpTo(h.from);
    out.insert(out.end(), items.begin() + h.putFrom, items.begin() + h.putTo);
    pos = std::max(pos, h.to);
  }
  copyUpTo(base.size());
  return out;
}

}  // namespace vd::store
