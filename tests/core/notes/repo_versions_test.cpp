// Local version history: one entry per real change, five minutes apart unless forced, 20 per
// note, 30 days.
#include "core/notes/versions.h"

#include "core/store/store.h"
#include "tests/core/notes/repo_fixture.h"

#include <gtest/gtest.h>

namespace vd::notes::test {
namespace {

// Each test gets a fresh in-memory store, a manual clock at kStartMs and a history whose ids count
// up from "v1", so expectations can name entries by how many were actually stored.
class RepoVersions : public ::testing::Test {
 protected:
  json note(const std::string& title, const std::string& text) {
    return {{"id", "note-1"}, {"title", title}, {"body", docOf({text})}, {"body_text", text}, {"deleted", false}};
  }
  // Returns the id the snapshot answered with. A failed call is recorded by EXPECT_TRUE and turned
  // into nullopt, so the caller's comparison fails too.
  std::optional<std::string> snap(const json& n, bool force) {
    auto r = versions.snapshot(n, force);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
  std::size_t count() { return versions.list("note-1")->size(); }

  ManualClock clock{kStartMs};
  std::unique_ptr<store::Store> db = store::openMemoryStore("versions");
  int ids = 0;
  LocalVersions versions{*db, clock, [this] { return "v" + std::to_string(++ids); }};
};

TEST_F(RepoVersions, SnapshotsOnlyRealChangesAtMostEveryFiveMinutes) {
  EXPECT_EQ(snap(note("T", "one"), true), "v1");
  // A forced snapshot of identical content stores nothing and answers with the existing "v1". The
  // id counter does not move, which is why the next new entry is "v2".
  EXPECT_EQ(snap(note("T", "one"), true), "v1") << "unchanged: the last entry answers";
  // Two minutes after v1 is inside the five-minute window, so the unforced snapshot of changed
  // text below returns "v1" and stores nothing.
  clock.advance(2 * 60'000);
  EXPECT_EQ(snap(note("T", "two"), false), "v1") << "too soon after the last one";
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(snap(note("T", "two"), true), "v2") << "forced";
  // v2 was taken at minute 2, and this moves to minute 7, a full five minutes later, so the
  // unforced snapshot is allowed.
  clock.advance(5 * 60'000);
  EXPECT_EQ(snap(note("T", "three"), false), "v3");

  const json listed = *versions.list("note-1");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "v3") << "newest first";
  EXPECT_FALSE(listed[0].contains("body"));
  // "three" has five characters. Listings carry this count but leave out the body, which get()
  // returns.
  EXPECT_EQ(listed[0]["chars"], 5);
  EXPECT_TRUE(listed[0]["author"].is_null());
  auto got = versions.get("v2", "note-1");
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((**got)["body"], docOf({"two"}));
  EXPECT_FALSE(versions.get("v9", "note-1")->has_value());
}

TEST_F(RepoVersions, KeepsTwentyEntriesForThirtyDays) {
  for (int i = 1; i <= 21; ++i) {
    snap(note("T", "text " + std::to_string(i)), true);
    clock.advance(60'000);
  }
  json listed = *versions.list("note-1");
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.back()["id"], "v2") << "the 21st pushed out the oldest";

  // Entry vN was taken at minute N-1 and the clock stands at minute 21, so this lands at 30 days
  // plus 11 minutes. v2 to v11 are older than 30 days and go; v12, at exactly 30 days, stays with
  // v13 to v21, ten in all.
  clock.advance(30 * kDayMs - 10 * 60'000);
  listed = *versions.list("note-1");
  EXPECT_EQ(listed.size(), 10u) << "entries older than 30 days are dropped";
  // The history lives under the meta key "versions:note-1", and listing writes the pruned list
  // back there.
  EXPECT_EQ((*db->getMeta("versions:note-1"))->size(), 10u) << "and stored without them";
}

TEST_F(RepoVersions, NothingToKeepForMissingDeletedOrEmptyNotes) {
  json deleted = note("T", "x");
  deleted["deleted"] = true;
  // A blank title with a null body counts as nothing to keep, like a missing or deleted note. Each
  // case succeeds without an id.
  json empty = {{"id", "note-1"}, {"title", ""}, {"body", nullptr}};
  for (const auto& n : {std::optional<json>(), std::optional<json>(deleted), std::optional<json>(empty)}) {
    auto r = versions.snapshot(n, true);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
  }
  EXPECT_EQ(count(), 0u);
  // A stored value that is not a history reads as an empty one rather than as an error.
  ASSERT_TRUE(db->setMeta("versions:note-1", "damaged").ok());
  EXPECT_EQ(count(), 0u) << "a damaged history reads as none";
  EXPECT_EQ(versions.list("").error().code, "invalid");
}

}  // namespace
}  // namespace vd::notes::test
