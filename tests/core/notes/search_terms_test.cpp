// The term dictionary's prefix and edit-distance searches (the ordered walk for small budgets,
// the bit-parallel scan for large ones, the walk again past 64 units), checked against brute
// force over dictionaries that grow and shrink through many block splits.
#include "core/notes/search_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace vd::notes {
namespace {

// Plain Levenshtein distance over UTF-16 code units.
int distance(std::u16string_view a, std::u16string_view b) {
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Terms over a small alphabet so that prefixes and near neighbours are plentiful; it includes
// a surrogate pair half and U+FFFF, the unit the "skip everything after this prefix" step
// must carry over.
std::u16string randomTerm(std::mt19937& random, std::size_t maxLength = 9) {
  static const std::u16string alphabet = u"abcdeé\xD83D\xFFFF";
  std::u16string term;
  const std::size_t length = 1 + random() % maxLength;
  for (std::size_t i = 0; i < length; ++i) term.push_back(alphabet[random() % alphabet.size()]);
  return term;
}

class SearchTermsTest : public ::testing::Test {
 protected:
  void expectWalksMatchBruteForce(std::mt19937& random) {
    for (int probe = 0; probe < 40; ++probe) {
      // Mostly short queries, some long enough for large budgets and past 64 units.
      const std::u16string query = randomTerm(random, probe % 4 == 0 ? 80 : 9);
      std::vector<TermId> prefixed;
      dict.collectWithPrefix(query, prefixed);
      std::vector<std::u16string> got, want;
      for (const TermId id : prefixed) got.emplace_back(dict.term(id));
      for (const auto& t : live) {
        if (t.starts_with(query)) want.push_back(t);
      }
      ASSERT_EQ(got, want);

      for (const int budget : {1, 2, 3, 4, 6}) {
        std::vector<TermDictionary::Near> near;
        dict.collectNear(query, budget, near);
        std::vector<std::pair<std::u16string, int>> gotNear, wantNear;
        for (const auto& n : near) gotNear.emplace_back(dict.term(n.id), n.distance);
        for (const auto& t : live) {
          const int d = distance(t, query);
          if (d <= budget && !t.starts_with(query)) wantNear.emplace_back(t, d);
        }
        ASSERT_EQ(gotNear, wantNear) << "budget " << budget;
      }
    }
  }

  TermDictionary dict;
  std::set<std::u16string> live;  // what the dictionary should hold, in order
};

TEST_F(SearchTermsTest, PrefixAndNearWalksMatchBruteForceWhileTermsComeAndGo) {
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 1500; ++i) {
      const std::u16string t = randomTerm(random, i % 5 == 0 ? 80 : 9);
      const TermId id = dict.insert(t);
      EXPECT_EQ(dict.term(id), t);
      EXPECT_EQ(dict.insert(t), id);  // inserting again finds it
      live.insert(t);
    }
    // Erase about half, so blocks empty out, ids get reused and the arena compacts.
    std::vector<std::u16string> all(live.begin(), live.end());
    for (const auto& t : all) {
      if (random() % 2 == 0) continue;
      const TermId id = dict.find(t);
      ASSERT_NE(id, TermDictionary::kNoTerm);
      dict.erase(id);
      live.erase(t);
      EXPECT_EQ(dict.find(t), TermDictionary::kNoTerm);
    }
    ASSERT_EQ(dict.size(), live.size());
    for (const auto& t : live) ASSERT_EQ(dict.term(dict.find(t)), t);
    expectWalksMatchBruteForce(random);
  }
}

TEST_F(SearchTermsTest, EmptyDictionaryAndBudgetZeroFindNothing) {
  std::vector<TermDictionary::Near> near;
  dict.collectNear(u"abc", 2, near);
  EXPECT_TRUE(near.empty());
  dict.insert(u"abd");
  dict.collectNear(u"abc", 0, near);
  EXPECT_TRUE(near.empty());
  dict.collectNear(u"abc", 1, near);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].distance, 1);
  std::vector<TermId> prefixed;
  dict.collectWithPrefix(u"x", prefixed);
  EXPECT_TRUE(prefixed.empty());
}

}  // namespace
}  // namespace vd::notes
