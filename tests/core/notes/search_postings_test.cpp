// Posting lists change shape as they grow and shrink (one inline entry, one allocation, chunks
// behind a directory); whatever the shape, they must hold exactly the entries put in, in order.
#include "core/notes/search_postings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace vd::notes {
namespace {

using Model = std::map<std::uint32_t, std::uint8_t>;

// Reads the list through its runs, checking that no run is empty and keys only ascend.
Model contentsOf(const PostingList& list) {
  Model out;
  std::uint64_t last = 0;
  bool any = false;
  list.forEachRun([&](const std::uint32_t* keys, const std::uint8_t* counts, std::uint32_t n) {
    EXPECT_GT(n, 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (any) {
        EXPECT_GT(keys[i], last);
      }
      last = keys[i];
      any = true;
      out.emplace(keys[i], counts[i]);
    }
  });
  return out;
}

void expectHolds(const PostingList& list, const Model& model, std::mt19937& random, std::uint32_t keyRange) {
  ASSERT_EQ(list.size(), model.size());
  ASSERT_EQ(contentsOf(list), model);
  for (const auto& [key, count] : model) {
    const PostingList::Pos at = list.find(key);
    ASSERT_TRUE(at.found) << key;
    ASSERT_EQ(list.countAt(at), count) << key;
  }
  for (int probe = 0; probe < 20; ++probe) {
    const std::uint32_t key = random() % keyRange;
    ASSERT_EQ(list.find(key).found, model.count(key) != 0) << key;
  }
}

// Random inserts, erases and count changes in waves that cross every shape boundary both ways:
// a list grows from nothing to several full chunks and back, with appends (how a collection is
// built) mixed with inserts in the middle (re-indexing a note whose slot was reused).
TEST(SearchPostingsTest, EveryShapeHoldsExactlyTheEntriesPutIn) {
  std::mt19937 random(3);
  constexpr std::uint32_t kKeyRange = 10 * PostingList::kChunk;
  PostingList list;
  Model model;
  for (int wave = 0; wave < 6; ++wave) {
    const bool growing = wave % 2 == 0;
    const std::size_t target = growing ? (wave + 2) * PostingList::kChunk : (wave == 5 ? 0 : 3);
    for (int step = 0; model.size() != target && step < 40000; ++step) {
      // Growing: appends, inserts (some below the lowest key), erases (some of the lowest
      // key) and count changes; shrinking: mostly erases.
      const unsigned action = random() % 10;
      const bool append = growing && action < 3;
      const bool insert = growing ? action < 8 : action < 2;
      const bool recount = growing && action == 9;
      const std::uint32_t lowest = model.empty() ? 0 : model.begin()->first;
      if (append) {
        const std::uint32_t key = model.empty() ? 0 : model.rbegin()->first + 1 + random() % 3;
        if (key < kKeyRange) {
          const auto count = static_cast<std::uint8_t>(1 + random() % 255);
          list.insert(key, count);
          model[key] = count;
        }
      } else if (insert) {
        const std::uint32_t key = action == 7 && lowest > 0 ? random() % lowest : random() % kKeyRange;
        if (model.count(key) == 0) {
          const auto count = static_cast<std::uint8_t>(1 + random() % 255);
          list.insert(key, count);
          model[key] = count;
        }
      } else if (growing && action == 8 && !model.empty()) {
        const PostingList::Pos at = list.find(lowest);
        ASSERT_TRUE(at.found) << lowest;
        list.erase(at);
        model.erase(lowest);
      } else if (!model.empty()) {
        auto it = model.lower_bound(random() % kKeyRange);
        if (it == model.end()) it = model.begin();
        const PostingList::Pos at = list.find(it->first);
        ASSERT_TRUE(at.found) << it->first;
        if (recount) {
          list.setCountAt(at, 7);
          it->second = 7;
        } else {
          list.erase(at);
          model.erase(it);
        }
      }
      if (step % 97 == 0) expectHolds(list, model, random, kKeyRange);
    }
    ASSERT_EQ(model.size(), target) << "wave " << wave;
    expectHolds(list, model, random, kKeyRange);
  }
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.memoryBytes(), 0u);
}

// Searches start where evenly spread keys would put the key; keys spread any other way must
// still be found exactly, in lists of every shape, also while they are being filled out of
// order (chunks split) and thinned (chunks fold).
TEST(SearchPostingsTest, FindsKeysHoweverTheyAreSpread) {
  const std::vector<std::pair<const char*, std::uint32_t (*)(std::uint32_t)>> spreads = {
      {"even", [](std::uint32_t k) { return k * 4; }},
      {"growing", [](std::uint32_t k) { return k * k * 150; }},
      {"two clusters", [](std::uint32_t k) { return k % 2 == 0 ? k : UINT32_MAX - k; }},
  };
  std::mt19937 random(9);
  for (const auto& [name, keyOf] : spreads) {
    for (const std::uint32_t size : {2u, 300u, 5000u}) {
      std::vector<std::uint32_t> order(size);
      for (std::uint32_t k = 0; k < size; ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), random);
      PostingList list;
      Model model;
      for (const std::uint32_t k : order) {
        list.insert(keyOf(k), static_cast<std::uint8_t>(k % 250 + 1));
        model[keyOf(k)] = static_cast<std::uint8_t>(k % 250 + 1);
      }
      ASSERT_EQ(contentsOf(list), model) << name << " " << size;
      for (int round = 0; round < 2; ++round) {
        for (const auto& [key, count] : model) {
          const PostingList::Pos at = list.find(key);
          ASSERT_TRUE(at.found) << name << " " << size << " " << key;
          ASSERT_EQ(list.countAt(at), count) << name << " " << key;
          for (const std::uint32_t near : {key - 1, key + 1}) {
            ASSERT_EQ(list.find(near).found, model.count(near) != 0) << name << " " << size << " " << near;
          }
        }
        // Thin the list to a third and look again.
        for (std::uint32_t k = 0; k < size; ++k) {
          if (k % 3 == 0 || model.count(keyOf(k)) == 0) continue;
          list.erase(list.find(keyOf(k)));
          model.erase(keyOf(k));
        }
        ASSERT_EQ(contentsOf(list), model) << name << " " << size;
      }
    }
  }
}

TEST(SearchPostingsTest, MovesKeepEntriesAndLeaveTheSourceEmpty) {
  for (const std::uint32_t size : {1u, 2u, PostingList::kChunk, 3 * PostingList::kChunk}) {
    PostingList source;
    Model model;
    for (std::uint32_t k = 0; k < size; ++k) {
      source.insert(k * 2, static_cast<std::uint8_t>(k % 200 + 1));
      model[k * 2] = static_cast<std::uint8_t>(k % 200 + 1);
    }
    PostingList moved(std::move(source));
    EXPECT_TRUE(source.empty()) << size;  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(contentsOf(moved), model) << size;
    PostingList assigned;
    assigned.insert(1, 1);
    assigned = std::move(moved);
    EXPECT_EQ(contentsOf(assigned), model) << size;
    EXPECT_TRUE(moved.empty()) << size;  // NOLINT(bugprone-use-after-move)
  }
}

}  // namespace
}  // namespace vd::notes
