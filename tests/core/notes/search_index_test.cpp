// The note search index: matching rules, updates, and that any sequence of updates leaves the
// same index as building it from scratch. (Exact scores are checked against the reference
// library in search_ranking_test.)
#include "core/notes/search_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace vd::notes {
namespace {

std::vector<std::string> idsFor(const SearchIndex& index, std::string_view query) {
  std::vector<std::string> ids;
  for (const auto& hit : index.search(query)) ids.emplace_back(hit.id);
  return ids;
}

using Ids = std::vector<std::string>;

TEST(SearchIndexTest, MatchesExactlyByPrefixAndWithinTheTypoBudget) {
  SearchIndex index;
  index.upsert("a", {"Quarterly report", "numbers and charts", "work"});
  index.upsert("b", {"Shopping", "milk eggs reporter", "home"});
  index.upsert("c", {"Ideas", "abcdefghij klmnopqrstuvwxyzab", "workshop"});
  index.upsert("d", {"", "", ""});

  const std::vector<std::pair<std::string, Ids>> cases = {
      {"report", {"a", "b"}},         // exact in a's title outranks b's prefix match in text
      {"REPORT!", {"a", "b"}},        // queries are cut and lower-cased like notes
      {"rep", {"a", "b"}},            // prefix
      {"work", {"a", "c"}},           // tags are searched (c through its tag's prefix)
      {"reportt", {"a"}},             // one typo in seven letters (budget 1)
      {"raport", {"a"}},              // a substitution
      {"rpt", {}},                    // three letters: exact or prefix only
      {"eggz", {"b"}},                // four letters: budget 1
      {"abcdefghxx", {"c"}},          // ten letters: budget 2
      {"abcdefgxxx", {}},             // three edits is over that budget
      {"report milk", {"b"}},         // every term must match
      {"report zebra", {}},
      {"", {}},
      {" ,;— ", {}},                  // no terms at all
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(idsFor(index, query), expected) << query;
}

TEST(SearchIndexTest, ReturnsMatchedTermsAndHonoursTheLimit) {
  SearchIndex index;
  index.upsert("a", {"Plan", "planet planning plan", ""});
  index.upsert("b", {"Plane", "", ""});
  const auto hits = index.search("plan", {.limit = 1, .withTerms = true});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "a");
  EXPECT_EQ(hits[0].terms, (std::vector<std::string>{"plan", "planet", "planning"}));  // exact, then prefixes
  EXPECT_TRUE(index.search("plan", {.limit = 5, .withTerms = false})[0].terms.empty());
  EXPECT_TRUE(index.search("plan", {.limit = 0}).empty());
}

TEST(SearchIndexTest, UpsertReplacesRemoveForgetsClearEmpties) {
  SearchIndex index;
  index.upsert("a", {"alpha", "", ""});
  index.upsert("b", {"beta", "", ""});
  EXPECT_EQ(index.size(), 2u);
  index.upsert("a", {"gamma", "", ""});
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(idsFor(index, "alpha"), Ids{});
  EXPECT_EQ(idsFor(index, "gamma"), Ids{"a"});
  index.remove("b");
  index.remove("never-added");
  EXPECT_EQ(index.size(), 1u);
  EXPECT_FALSE(index.contains("b"));
  EXPECT_EQ(idsFor(index, "beta"), Ids{});
  EXPECT_EQ(index.stats().terms, 1u);  // "alpha" and "beta" are gone from the dictionary too
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.stats().terms, 0u);
  EXPECT_TRUE(index.search("gamma").empty());
}

TEST(SearchIndexTest, EqualScoresKeepTheOrderOfTheLatestUpsert) {
  SearchIndex index;
  for (const char* id : {"x", "y", "z"}) index.upsert(id, {"same words", "", ""});
  EXPECT_EQ(idsFor(index, "same"), (Ids{"x", "y", "z"}));
  index.upsert("x", {"same words", "", ""});
  EXPECT_EQ(idsFor(index, "same"), (Ids{"y", "z", "x"}));
  const auto hits = index.search("same");
  EXPECT_EQ(hits[0].score, hits[2].score);
}

TEST(SearchIndexTest, CountsTermsExactlyAboveTheCompactRange) {
  auto repeated = [](const char* word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += std::string(word) + " ";
    return text;
  };
  // A note's score depends on how often the term occurs; counts above 254 are kept aside, so
  // moving a note across that line in both directions must score as a fresh index does.
  SearchIndex updated;
  updated.upsert("other", {"", "la di da", ""});
  for (const int times : {300, 256, 254, 255, 1000, 3}) {
    updated.upsert("n", {"", repeated("la", times), ""});
    SearchIndex fresh;
    fresh.upsert("other", {"", "la di da", ""});
    fresh.upsert("n", {"", repeated("la", times), ""});
    const auto a = updated.search("la");
    const auto b = fresh.search("la");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].id, b[0].id) << times;
    EXPECT_EQ(a[0].score, b[0].score) << times;
    EXPECT_EQ(a[1].score, b[1].score) << times;
  }
}

// Random notes over a small vocabulary, so updates keep creating and dropping terms.
class NoteGenerator {
 public:
  explicit NoteGenerator(unsigned seed) : random_(seed) {}

  std::string words(int lo, int hi) {
    static const std::vector<std::string> vocabulary = {
        "alpha", "alpine", "alps", "beta", "bet", "better", "report", "reporter", "reports", "rapport", "Σίσυφος",
        "οδος", "İstanbul", "straße", "😀", "x", "xy", "xyz", "longwordforfuzzymatching", "longwordforfuzzymatchinh",
        "la", "Plan", "planet", "planning", "note", "notes", "noted", "n0te"};
    std::string out;
    const int n = lo + static_cast<int>(random_() % static_cast<unsigned>(hi - lo + 1));
    for (int i = 0; i < n; ++i) {
      out += vocabulary[random_() % vocabulary.size()];
      out += random_() % 5 == 0 ? ", " : " ";
      if (random_() % 50 == 0) out += std::to_string(random_() % 1000) + " ";  // terms that come and go
    }
    return out;
  }
  unsigned next() { return random_(); }

 private:
  std::mt19937 random_;
};

struct StoredNote {
  std::string title, text, tags;
};

void expectSameResults(const SearchIndex& a, const SearchIndex& b, const std::vector<std::string>& queries) {
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.stats().terms, b.stats().terms);
  EXPECT_EQ(a.stats().postings, b.stats().postings);
  for (const auto& q : queries) {
    const auto x = a.search(q);
    const auto y = b.search(q);
    ASSERT_EQ(x.size(), y.size()) << q;
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(x[i].id, y[i].id) << q << " #" << i;
      ASSERT_EQ(x[i].score, y[i].score) << q << " #" << i;  // bit for bit
      ASSERT_EQ(x[i].terms, y[i].terms) << q << " #" << i;
    }
  }
}

TEST(SearchIndexTest, AnySequenceOfUpdatesEqualsABuildFromScratch) {
  NoteGenerator gen(11);
  SearchIndex index;
  std::map<std::string, StoredNote> notes;
  std::vector<std::string> order;  // ids by latest upsert
  auto touch = [&](const std::string& id) {
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    order.push_back(id);
  };
  const std::vector<std::string> queries = {"alp", "alpha", "bet", "report", "reprt", "rapport", "σίσυφος", "οδοσ",
                                            "i̇stanbul", "strasse", "😀", "x", "xy", "longwordforfuzzymatchimg",
                                            "la", "plan planet", "note noted", "n", "1", "report alpha x"};
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "note-" + std::to_string(gen.next() % 120);
    const unsigned action = gen.next() % 10;
    if (action < 7) {
      StoredNote n{gen.words(0, 4), gen.words(0, 30), gen.words(0, 2)};
      index.upsert(id, {n.title, n.text, n.tags});
      notes[id] = std::move(n);
      touch(id);
    } else if (action < 9) {
      index.remove(id);
      notes.erase(id);
      order.erase(std::remove(order.begin(), order.end(), id), order.end());
    } else {  // an unchanged re-index still counts as the latest upsert
      if (auto it = notes.find(id); it != notes.end()) {
        index.upsert(id, {it->second.title, it->second.text, it->second.tags});
        touch(id);
      }
    }
    if (step % 500 == 499) {
      SearchIndex fresh;
      for (const auto& nid : order) fresh.upsert(nid, {notes[nid].title, notes[nid].text, notes[nid].tags});
      expectSameResults(index, fresh, queries);
    }
  }
  for (const auto& id : order) index.remove(id);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.stats().terms, 0u);
  EXPECT_EQ(index.stats().postings, 0u);
}

TEST(SearchIndexTest, SurvivesHostileText) {
  std::mt19937 random(5);
  SearchIndex index;
  const std::string huge(200000, 'w');  // one term of 200,000 units
  index.upsert("huge", {huge, huge + " tail", ""});
  EXPECT_EQ(idsFor(index, "tail"), Ids{"huge"});
  EXPECT_EQ(idsFor(index, "www"), Ids{"huge"});
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    const std::size_t n = random() % 200;
    for (std::size_t k = 0; k < n; ++k) bytes.push_back(static_cast<char>(random() % 256));
    index.upsert("r" + std::to_string(i % 50), {bytes.substr(0, n / 3), bytes, bytes.substr(n / 2)});
    const auto hits = index.search(bytes.substr(0, 12));
    for (const auto& h : hits) ASSERT_TRUE(index.contains(h.id));
  }
  EXPECT_EQ(index.size(), 51u);
}

}  // namespace
}  // namespace vd::notes
