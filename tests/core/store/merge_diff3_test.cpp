// Three-way merge of sequences: the hunks each side yields against the base, how the two hunk
// lists combine, and the bounds that keep a merge cheap.
#include "core/store/diff3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vd::store {
namespace {

const auto kSameChar = [](char a, char b) { return a == b; };

std::span<const char> chars(const std::string& s) { return {s.data(), s.size()}; }

// The matching a full prefix-length table gives when walked back from the ends, exactly as the
// merge is defined; diffHunks must agree with it while building only part of the table.
std::vector<Hunk> hunksFromFullTable(const std::string& base, const std::string& side) {
  const std::size_t n = base.size();
  const std::size_t m = side.size();
  std::vector<std::vector<int>> t(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      t[i][j] = base[i - 1] == side[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = n, j = m; i > 0 && j > 0;) {
    if (base[i - 1] == side[j - 1] && t[i][j] == t[i - 1][j - 1] + 1) {
      pairs.emplace_back(--i, --j);
    } else if (t[i - 1][j] >= t[i][j - 1]) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  pairs.emplace_back(n, m);
  std::vector<Hunk> hunks;
  std::size_t b = 0;
  std::size_t s = 0;
  for (const auto& [pb, ps] : pairs) {
    if (pb > b || ps > s) hunks.push_back(Hunk{b, pb, s, ps});
    b = pb + 1;
    s = ps + 1;
  }
  return hunks;
}

TEST(MergeDiff3, HunksMatchTheFullTableWalkOnRandomSequences) {
  // A three-letter alphabet gives many equal items, where tie-breaking decides the matching.
  const std::uint32_t seed = 20250301;
  std::mt19937 rng(seed);
  auto randomText = [&](std::size_t maxLength) {
    std::string s(rng() % (maxLength + 1), 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 3);
    return s;
  };
  for (int round = 0; round < 5000; ++round) {
    const std::string base = randomText(12);
    // Half the sides share a prefix and suffix with the base, where the shortcuts apply.
    std::string side = randomText(12);
    if (round % 2 == 0 && !base.empty()) {
      const std::size_t cut = rng() % base.size();
      side = base.substr(0, cut) + side + base.substr(cut + rng() % (base.size() - cut + 1));
    }
    CellBudget budget;
    const auto hunks = diffHunks(chars(base), chars(side), kSameChar, budget);
    ASSERT_TRUE(hunks.has_value());
    ASSERT_EQ(*hunks, hunksFromFullTable(base, side))
        << "seed " << seed << " round " << round << ": base '" << base << "' side '" << side << "'";
  }
}

// Merges with every item a letter; the rule either refuses or writes "<local|server>".
struct Diff3Case {
  const char* name;
  std::string base, local, server;
  std::string expected;  // empty with `fails`
  bool fails = false;
};

Result<std::string> mergeChars(const Diff3Case& c, const ConflictRule<char>& rule) {
  CellBudget budget;
  auto merged = diff3<char>(chars(c.base), chars(c.local), chars(c.server), kSameChar, rule, budget);
  if (!merged.ok()) return merged.takeError();
  return std::string(merged->begin(), merged->end());
}

TEST(MergeDiff3, CombinesTheTwoSidesHunks) {
  const ConflictRule<char> refuse = [](auto, auto, auto) -> Result<std::vector<char>> {
    return Error::make(kMergeConflict, "refused");
  };
  const Diff3Case cases[] = {
      {"nothing changed", "abcd", "abcd", "abcd", "abcd"},
      {"only local changed", "abcd", "aXcd", "abcd", "aXcd"},
      {"only server changed", "abcd", "abcd", "abYd", "abYd"},
      {"disjoint changes both kept", "abcdef", "Xbcdef", "abcdeY", "XbcdeY"},
      {"adjacent replacements do not overlap", "abcd", "aXcd", "abYd", "aXYd"},
      {"deletion beside a replacement", "abcd", "acd", "abYd", "aYd"},
      {"two insertions at one place: server first", "ab", "aXb", "aYb", "aYXb"},
      {"insertion at the start and the end", "ab", "Xab", "abY", "XabY"},
      {"local insertion where the server replaced: server, local, rest once", "abc", "Xabc", "Ybc",
       "YXbc"},
      {"local replacement where the server inserted", "abc", "Xbc", "Yabc", "YXbc"},
      {"the same change on both sides is kept once", "abcd", "aXYd", "aXYd", "aXYd"},
      {"the same deletion on both sides", "abcd", "ad", "ad", "ad"},
      {"empty base: server's items then local's", "", "XY", "Z", "ZXY"},
      {"both sides emptied the sequence", "abc", "", "", ""},
      {"same item replaced differently", "abc", "aXc", "aYc", "", true},
      {"deletion against a replacement", "abc", "ac", "aYc", "", true},
      {"overlapping stretches chain into one region", "abcdef", "aXYdef", "abZWef", "", true},
  };
  for (const Diff3Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> merged = mergeChars(c, refuse);
    if (c.fails) {
      ASSERT_FALSE(merged.ok()) << *merged;
      EXPECT_EQ(merged.error().code, kMergeConflict);
    } else {
      ASSERT_TRUE(merged.ok()) << merged.error().message;
      EXPECT_EQ(*merged, c.expected);
    }
  }
}

TEST(MergeDiff3, AsksTheRuleWithTheBaseStretchAndEachSidesResult) {
  const ConflictRule<char> mark = [](std::span<const char> base, std::span<const char> local,
                                     std::span<const char> server) -> Result<std::vector<char>> {
    std::string text = "<" + std::string(base.begin(), base.end()) + ":" +
                       std::string(local.begin(), local.end()) + "|" +
                       std::string(server.begin(), server.end()) + ">";
    return std::vector<char>(text.begin(), text.end());
  };
  const Diff3Case cases[] = {
      {"one item", "abc", "aXc", "aYc", "a<b:X|Y>c"},
      // Local replaced c..f, overlapping the server's b..c; the server's next hunk (f..g)
      // starts inside that stretch and extends it, and each side's untouched base items
      // are replayed inside the region.
      {"a region grows over every hunk that starts inside it", "abcdefgh", "abXgh", "aZdeVh",
       "a<bcdefg:bXg|ZdeV>h"},
      {"a conflict between untouched stretches", "abcdefg", "aXcdefg", "aYcdefZ", "a<b:X|Y>cdefZ"},
  };
  for (const Diff3Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> merged = mergeChars(c, mark);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_EQ(*merged, c.expected);
  }
}

TEST(MergeDiff3, LongCopiesWithEditsNearTheEndsStayWithinTheCellLimit) {
  // Two thousand items make a full table of four million cells, twice the limit; equal
  // leading and trailing items keep the compared stretch small.
  std::vector<std::uint32_t> base(MERGE_MAX_ITEMS);
  for (std::uint32_t i = 0; i < base.size(); ++i) base[i] = i;
  std::vector<std::uint32_t> local = base;
  std::vector<std::uint32_t> server = base;
  local[10] = 100000;
  server[1990] = 200000;
  const auto same = [](std::uint32_t a, std::uint32_t b) { return a == b; };
  const ConflictRule<std::uint32_t> refuse = [](auto, auto, auto) -> Result<std::vector<std::uint32_t>> {
    return Error::make(kMergeConflict, "refused");
  };
  CellBudget budget;
  const auto merged = diff3<std::uint32_t>(base, local, server, same, refuse, budget);
  ASSERT_TRUE(merged.ok()) << merged.error().message;
  std::vector<std::uint32_t> expected = base;
  expected[10] = 100000;
  expected[1990] = 200000;
  EXPECT_EQ(*merged, expected);
}

TEST(MergeDiff3, RefusesComparisonsPastTheCellLimits) {
  const auto same = [](std::uint32_t a, std::uint32_t b) { return a == b; };
  auto sequence = [](std::size_t n, std::uint32_t offset) {
    std::vector<std::uint32_t> items(n);
    for (std::uint32_t i = 0; i < n; ++i) items[i] = i + offset;
    return items;
  };
  // 1,415 x 1,415 differing items: just over two million cells.
  const auto base = sequence(1415, 0);
  const auto side = sequence(1415, 10000);
  CellBudget budget;
  EXPECT_FALSE(diffHunks<std::uint32_t>(base, side, same, budget).has_value());
  EXPECT_EQ(budget.left(), MERGE_MAX_TOTAL_CELLS) << "a refused table costs nothing";

  // 1,414 x 1,414 fits one table; the whole merge's budget runs out after five of them.
  const auto fitting = sequence(1414, 10000);
  const auto smallerBase = sequence(1414, 0);
  for (int table = 0; table < 5; ++table) {
    ASSERT_TRUE(diffHunks<std::uint32_t>(smallerBase, fitting, same, budget).has_value()) << table;
  }
  EXPECT_FALSE(diffHunks<std::uint32_t>(smallerBase, fitting, same, budget).has_value());

  const ConflictRule<std::uint32_t> keepLocal = [](auto, auto local, auto) -> Result<std::vector<std::uint32_t>> {
    return std::vector<std::uint32_t>(local.begin(), local.end());
  };
  CellBudget fresh;
  const auto merged = diff3<std::uint32_t>(base, side, side, same, keepLocal, fresh);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().code, kMergeTooLarge);
}

}  // namespace
}  // namespace vd::store
