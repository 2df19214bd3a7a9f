// The index must rank exactly as the reference library (MiniSearch 7, pinned in
// tests/reference) does with the same options: on a generated collection with mixed scripts and
// punctuation, every query's result count, best ten ids, their scores (to 1e-9 relative) and
// matched terms agree. Node runs the generator and the reference; ours runs in process.
#include "core/notes/search_index.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

namespace vd::notes {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string findNode() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

void runNode(const std::vector<std::string>& args) {
  const std::string node = findNode();
  ASSERT_FALSE(node.empty()) << "node is not on PATH";
  auto child = test::Subprocess::start(node, args);
  while (child.readLine(std::chrono::seconds(120))) {
  }
  const auto status = child.wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.has_value()) << "node did not finish";
  ASSERT_EQ(*status, 0) << "node " << args.front() << " failed";
}

json readJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

bool sameScore(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

class SearchRankingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::string source = VERDALIS_SOURCE_DIR;
    const std::string corpus = (dir_->path() / "corpus.jsonl").string();
    const std::string queries = (dir_->path() / "queries.json").string();
    const std::string reference = (dir_->path() / "reference.json").string();
    runNode({source + "/bench/search/make_corpus.mjs", "--notes", "3000", "--bytes", "700", "--queries", "400",
             "--seed", "7", corpus, queries});
    runNode({source + "/tests/reference/minisearch_rank.mjs", corpus, queries, reference});
    index_ = new SearchIndex();
    std::ifstream in(corpus);
    for (std::string line; std::getline(in, line);) {
      const json note = json::parse(line);
      const std::string title = note["title"], text = note["text"], tags = note["tags"];
      index_->upsert(note["id"].get<std::string>(), {title, text, tags});
    }
    reference_ = new json(readJson(reference));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete index_;
    delete dir_;
  }

  static test::TempDir* dir_;
  static SearchIndex* index_;
  static json* reference_;
};

test::TempDir* SearchRankingTest::dir_ = nullptr;
SearchIndex* SearchRankingTest::index_ = nullptr;
json* SearchRankingTest::reference_ = nullptr;

TEST_F(SearchRankingTest, TopTenIdsScoresAndTermsAgreeWithTheReference) {
  ASSERT_GE(reference_->size(), 400u);
  int queriesWithHits = 0;
  int tieOrderDifferences = 0;
  for (const json& expected : *reference_) {
    const std::string q = expected["q"];
    SCOPED_TRACE("query: " + json(q).dump());
    const auto all = index_->search(q, {.limit = SIZE_MAX, .withTerms = false});
    ASSERT_EQ(all.size(), expected["count"].get<std::size_t>());
    const auto hits = index_->search(q, {.limit = 10, .withTerms = true});
    const json& top = expected["top"];
    ASSERT_EQ(hits.size(), std::min<std::size_t>(10, top.size()));
    if (!hits.empty()) ++queriesWithHits;

    for (std::size_t i = 0; i < hits.size(); ++i) {
      ASSERT_TRUE(sameScore(hits[i].score, top[i][1].get<double>()))
          << "rank " << i << ": " << hits[i].score << " vs " << top[i][1].get<double>();
    }
    // Ids agree rank by rank, except that notes with equal scores may come in another order:
    // each run of equal scores must hold the same notes (the run cut by the tenth place must
    // hold notes of the reference's run).
    for (std::size_t start = 0; start < hits.size();) {
      std::size_t end = start + 1;
      while (end < top.size() && sameScore(top[end][1].get<double>(), top[start][1].get<double>())) ++end;
      std::set<std::string> theirs;
      for (std::size_t i = start; i < end; ++i) theirs.insert(top[i][0].get<std::string>());
      for (std::size_t i = start; i < std::min(end, hits.size()); ++i) {
        EXPECT_TRUE(theirs.count(std::string(hits[i].id))) << "rank " << i << " holds " << hits[i].id;
        if (hits[i].id != top[i][0].get<std::string>()) ++tieOrderDifferences;
      }
      start = end;
    }
    // Matched terms agree as sets for every note both lists hold.
    for (const auto& hit : hits) {
      for (const json& row : top) {
        if (row[0].get<std::string>() != hit.id) continue;
        const std::set<std::string> ours(hit.terms.begin(), hit.terms.end());
        const auto theirs = row[2].get<std::set<std::string>>();
        EXPECT_EQ(ours, theirs) << hit.id;
      }
    }
  }
  EXPECT_GT(queriesWithHits, 300);
  RecordProperty("tieOrderDifferences", tieOrderDifferences);
  std::printf("queries with hits: %d, places where equal scores came in another order: %d\n", queriesWithHits,
              tieOrderDifferences);
}

}  // namespace
}  // namespace vd::notes
