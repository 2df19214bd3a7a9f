// Rows of any shape, from the database file or from another device, never stop the engine: an
// unusable row is skipped, a mistyped field reads as its default, everything else loads.
#include "core/platform/sqlite.h"
#include "tests/core/notes/repo_fixture.h"

#include <algorithm>

namespace vd::notes::test {
namespace {

class RepoRowShapes : public RepoFixture {};

TEST_F(RepoRowShapes, MistypedRowsLoadAsDefaultsAndUnusableOnesAreSkipped) {
  const std::string ws(store::LOCAL_WORKSPACE_ID);
  putRaw("tags", {{"name", "kept"}}, "00000000-0000-4000-8000-0000000000a1");
  putRaw("notes", {{"title", "Untouched"}, {"tag_ids", {"00000000-0000-4000-8000-0000000000a1"}}},
         "00000000-0000-4000-8000-0000000000b1");

  // Rows another device could push, each with one field of a shape no code expects.
  struct Case {
    const char* table;
    const char* id;
    json fields;  // laid over a well-formed row
  };
  const std::vector<Case> cases = {
      {"tags", "00000000-0000-4000-8000-0000000000a2", {{"name", nullptr}}},
      {"tags", "00000000-0000-4000-8000-0000000000a3", {{"name", 7}, {"color", json::array()}}},
      {"notebooks", "00000000-0000-4000-8000-0000000000c1", {{"name", json::object()}, {"sort", "first"}}},
      {"notes", "00000000-0000-4000-8000-0000000000b2", {{"title", nullptr}, {"pinned", "yes"}, {"tag_ids", {1, nullptr}}}},
      {"notes", "00000000-0000-4000-8000-0000000000b3", {{"body", "plain text"}, {"_dirty", "1"}, {"clocks", "x"}}},
      {"notes", "00000000-0000-4000-8000-0000000000b4", {{"notebook_id", 12}, {"updated_at", nullptr}, {"version", 1e300}}},
      {"notes", "00000000-0000-4000-8000-0000000000b5", {{"trashed_at", false}, {"deleted", "no"}, {"_base", "x"}}},
      {"attachments", "00000000-0000-4000-8000-0000000000d1", {{"size", "big"}, {"width", "wide"}}},
  };
  for (const auto& c : cases) {
    json row = store::newRow(c.table, {}, {c.id, ws, hlc->tick()}, clock);
    row.update(c.fields);
    ASSERT_TRUE(onEngine([&] { return db->put(c.table, row); }).ok()) << c.id;
  }
  // And rows no code can name: the text is not JSON, or the id inside is not text.
  auto raw = platform::sqlite::Connection::open(store::databasePath(dir.path(), store::LOCAL_DATABASE_NAME).value());
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE((*raw)->exec("INSERT INTO notes (id, workspace_id, _dirty, rec) VALUES "
                           "('broken-1', '" + ws + "', 0, '{not json'), "
                           "('broken-2', '" + ws + "', 1, '{\"id\": null, \"title\": \"x\"}'), "
                           "('broken-3', '" + ws + "', 0, '[1, 2]')").ok());
  raw->reset();

  repo = makeRepo();
  ASSERT_TRUE(onEngine([&] { return repo->reload(); }).ok());
  auto listed = titles(listing("all"));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"", "", "", "", "Untouched"}));
  onEngine([&] {
    const auto tags = repo->listTags();
    EXPECT_EQ(tags.size(), 3u);
    EXPECT_EQ(repo->listNotebooks().size(), 1u);
    const auto* pinned = repo->peekNote("00000000-0000-4000-8000-0000000000b2");
    EXPECT_TRUE(pinned && !pinned->pinned && pinned->tagIds.empty());
    const auto* undeleted = repo->peekNote("00000000-0000-4000-8000-0000000000b5");
    EXPECT_TRUE(undeleted && !undeleted->deleted);
    return 0;
  });
  // Search still finds the well-formed note through its tag, and it can still be edited.
  EXPECT_EQ(titles(listing("all", "kept")), (std::vector<std::string>{"Untouched"}));
  const auto edited = update("00000000-0000-4000-8000-0000000000b3", {{"title", "Mended"}});
  ASSERT_TRUE(edited.ok()) << edited.error().message;
  EXPECT_EQ((*edited)["title"], "Mended");
  EXPECT_TRUE((*edited)["clocks"].is_object());
}

}  // namespace
}  // namespace vd::notes::test
