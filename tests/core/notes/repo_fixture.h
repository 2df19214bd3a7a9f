/*
 * Test base for the note engine: it opens a real database in a temporary directory, builds a
 * hybrid logical clock on that database's node id and a manual clock, and makes a Repo whose
 * change and announce callbacks append to `changes` and `announced`. The test thread never touches
 * the engine directly. onEngine runs a call on the engine thread and returns its value, and await
 * posts an asynchronous operation and blocks until its callback answers. SetUp has to create the
 * database, then the clock, then the repo, then load it. The free helpers build the document and
 * listing inputs the tests pass in.
 */
#pragma once
// A note engine on a real database file in a temporary profile, driven from the test thread:
// every call runs on the engine thread, and asynchronous writes are awaited.
#include "core/notes/repo.h"
#include "core/store/row.h"
#include "core/store/store.h"
#include "core/util/engine.h"
#include "core/util/time.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::notes::test {

// 2025-06-15T15:06:40.000Z
inline constexpr std::int64_t kStartMs = 1'750'000'000'000;

// {"type":"doc"} with one paragraph per line of text.
inline json docOf(std::initializer_list<std::string> paragraphs) {
  // docOf({"a"}) yields a doc whose content is one paragraph holding one text node "a".
  json content = json::array();
  for (const auto& p : paragraphs) {
    content.push_back({{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", p}}})}});
  }
  return {{"type", "doc"}, {"content", content}};
}

// A task list document: (text, ticked) per item.
inline json taskDoc(std::initializer_list<std::pair<std::string, bool>> items) {
  // All items go into a single taskList, and each item's checked state sits in its attrs.
  json content = json::array();
  for (const auto& [text, checked] : items) {
    content.push_back({{"type", "taskItem"},
                       {"attrs", {{"checked", checked}}},
                       {"content", json::array({{{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}})}});
  }
  return {{"type", "doc"}, {"content", json::array({{{"type", "taskList"}, {"content", content}}})}};
}

inline ListNotesOptions listing(std::string view, std::string query = "", std::optional<std::string> notebookId = std::nullopt,
                                std::optional<std::string> tagId = std::nullopt) {
  // Defaults mean no search text and no notebook or tag filter.
  ListNotesOptions options;
  options.view = std::move(view);
  options.query = std::move(query);
  options.notebookId = std::move(notebookId);
  options.tagId = std::move(tagId);
  return options;
}

class RepoFixture : public ::testing::Test {
 protected:
  template <typename F>
  auto onEngine(F fn) {
    // An optional holds the result because its type may have no default constructor. runSync
    // blocks until fn has run, so capturing by reference is sound.
    std::optional<decltype(fn())> out;
    engine.runSync([&] { out.emplace(fn()); });
    return std::move(*out);
  }

  // Starts an asynchronous operation on the engine thread and waits for its answer.
  template <typename R, typename Start>
  R await(Start start) {
    // The promise is shared so the completion callback keeps it alive wherever it runs.
    // future.get() waits until the callback is called.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    engine.post([&, promise] { start([promise](R r) { promise->set_value(std::move(r)); }); });
    return future.get();
  }

  void SetUp() override {
    auto opened = store::openDatabase(dir.path(), store::LOCAL_DATABASE_NAME);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db = std::move(opened.value());
    // The clock needs the database's node id, and the repo needs both.
    hlc = std::make_unique<store::Hlc>(db->nodeId(), clock);
    repo = makeRepo();
    // Loads the rows already in the file into the engine's memory before any test runs.
    ASSERT_TRUE(onEngine([&] { return repo->reload(); }).ok());
  }

  void TearDown() override {
    // Releases the repo on the engine thread, before the other members are destroyed.
    engine.runSync([&] { repo.reset(); });
  }

  // Tests call this again after writing raw rows, to start a fresh engine on the same file.
  std::unique_ptr<Repo> makeRepo() {
    return std::make_unique<Repo>(RepoOptions{
        .store = db.get(),
        .hlc = hlc.get(),
        .clock = &clock,
        .engine = &engine,
        .workspaceId = std::string(store::LOCAL_WORKSPACE_ID),
        .newId = {},
        .onLocalChange = [this](std::string_view table, std::string_view id) { changes.emplace_back(table, id); },
        .announce = [this](std::string_view table) { announced.emplace_back(table); },
    });
  }

  json create(json fields) {
    auto r = await<Result<json>>([&](auto done) { repo->createNote(fields, done); });
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : json();
  }
  Result<json> update(const std::string& id, json patch) {
    return await<Result<json>>([&](auto done) { repo->updateNote(id, patch, done); });
  }
  // Reads the database directly, bypassing the repo's memory. It gives null json when the read
  // fails or no row exists.
  json stored(const std::string& table, const std::string& id) {
    return onEngine([&] {
      auto row = db->get(table, id);
      return row.ok() && *row ? **row : json();
    });
  }
  // Writes a row straight into the database, as a sync run or another process would.
  void putRaw(const std::string& table, json fields, const std::string& id) {
    // Each row gets a fresh tick and the local workspace. The repo sees it only after reload.
    json row = store::newRow(table, fields, {id, std::string(store::LOCAL_WORKSPACE_ID), hlc->tick()}, clock);
    ASSERT_TRUE(onEngine([&] { return db->put(table, row); }).ok());
  }
  std::vector<std::string> titles(const ListNotesOptions& options) {
    return onEngine([&] {
      std::vector<std::string> out;
      for (const auto* n : repo->listNotes(options)) out.push_back(n->title);
      return out;
    });
  }

  vd::test::TempDir dir;
  // Time moves only through advance, so the derived timestamps are reproducible.
  ManualClock clock{kStartMs};
  Engine engine;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<store::Hlc> hlc;
  std::unique_ptr<Repo> repo;
  std::vector<std::pair<std::string, std::string>> changes;
  std::vector<std::string> announced;
};

}  // namespace vd::notes::test
