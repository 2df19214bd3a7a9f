// The trash: expiry after 30 days, emptying it, and notebooks taking their notes along.
#include "tests/core/notes/repo_fixture.h"

namespace vd::notes::test {
namespace {

class RepoTrash : public RepoFixture {
 protected:
  // Calls a notebook operation taking (id, Done) through a member pointer and waits for its
  // result.
  Result<void> notebookOp(void (Repo::*op)(const std::string&, Repo::Done), const std::string& id) {
    return await<Result<void>>([&](auto done) { (repo.get()->*op)(id, done); });
  }
  // Times are measured back from the manual clock, so ages are exact day counts.
  std::string daysAgo(int days) { return isoFromMs(clock.nowMs() - days * kDayMs); }
};

TEST_F(RepoTrash, PurgeRemovesOnlyWhatWasTrashedLongerThan30DaysAgo) {
  // Ages straddle the 30-day limit in the test's name: 31 days goes, 29 days stays, and a note
  // never trashed stays.
  const std::string old = create({{"title", "old"}, {"trashed_at", daysAgo(31)}})["id"];
  const std::string recent = create({{"title", "recent"}, {"trashed_at", daysAgo(29)}})["id"];
  const std::string live = create({{"title", "live"}})["id"];
  const std::string oldAtt = "aaaaaaaa-0000-4000-8000-00000000000a";
  // An attachment of the expiring note, which the test expects to be deleted along with it.
  putRaw("attachments", {{"note_id", old}, {"size", 5}}, oldAtt);
  putRaw("notebooks", {{"name", "gone"}, {"trashed_at", daysAgo(40)}}, "bbbbbbbb-0000-4000-8000-000000000001");
  putRaw("notebooks", {{"name", "kept"}, {"trashed_at", daysAgo(2)}}, "bbbbbbbb-0000-4000-8000-000000000002");
  // Reload so the raw attachment and notebook rows are in the engine's memory before purging.
  ASSERT_TRUE(onEngine([&] { return repo->reload(); }).ok());

  auto purged = await<Result<PurgeCounts>>([&](auto done) { repo->purgeExpiredTrash(kTrashDays, done); });
  ASSERT_TRUE(purged.ok()) << purged.error().message;
  EXPECT_EQ(purged->notes, 1);
  EXPECT_EQ(purged->notebooks, 1);
  EXPECT_EQ(stored("notes", old)["deleted"], true);
  EXPECT_EQ(stored("attachments", oldAtt)["deleted"], true);
  EXPECT_EQ(stored("notes", recent)["deleted"], false);
  EXPECT_EQ(stored("notes", live)["deleted"], false);
  EXPECT_EQ(stored("notebooks", "bbbbbbbb-0000-4000-8000-000000000001")["deleted"], true);
  EXPECT_EQ(stored("notebooks", "bbbbbbbb-0000-4000-8000-000000000002")["deleted"], false);
  // Only the 29-day note remains in the trash.
  EXPECT_EQ(onEngine([&] { return repo->counts().trash; }), 1);

  // A month later the other one goes too.
  clock.advance(2 * kDayMs);
  // After two more days the remaining note is 31 days old, so the second purge takes it.
  purged = await<Result<PurgeCounts>>([&](auto done) { repo->purgeExpiredTrash(kTrashDays, done); });
  EXPECT_EQ(purged->notes, 1);
  EXPECT_EQ(stored("notes", recent)["deleted"], true);
}

TEST_F(RepoTrash, EmptyTrashDeletesTrashedNotesAndNotebooks) {
  const std::string trashed = create({{"title", "bin"}, {"trashed_at", daysAgo(1)}})["id"];
  const std::string live = create({{"title", "keep"}})["id"];
  const std::string nb = onEngine([&] { return repo->createNotebook("Old"); }).value()["id"];
  // An empty time is passed to trashNotebook here.
  ASSERT_TRUE((await<Result<void>>([&](auto done) { repo->trashNotebook(nb, "", done); })).ok());

  // Emptying ignores age: the note trashed one day ago is deleted, and so is the notebook.
  ASSERT_TRUE((await<Result<void>>([&](auto done) { repo->emptyTrash(done); })).ok());
  EXPECT_EQ(stored("notes", trashed)["deleted"], true);
  EXPECT_EQ(stored("notes", live)["deleted"], false);
  EXPECT_EQ(stored("notebooks", nb)["deleted"], true);
  EXPECT_EQ(onEngine([&] { return repo->counts().trash; }), 0);
  EXPECT_TRUE(onEngine([&] { return repo->listNotebooks(true); }).empty());
}

TEST_F(RepoTrash, NotebooksTakeTheirNotesAlong) {
  const std::string nb = onEngine([&] { return repo->createNotebook("Garden"); }).value()["id"];
  const std::string a = create({{"title", "a"}, {"notebook_id", nb}})["id"];
  const std::string earlier = create({{"title", "trashed first"}, {"notebook_id", nb}, {"trashed_at", daysAgo(3)}})["id"];
  const std::string outside = create({{"title", "outside"}})["id"];

  // The given time is stamped on the notebook and on its notes not yet trashed. A note already in
  // the trash keeps its own time, and a note outside the notebook is untouched.
  ASSERT_TRUE((await<Result<void>>([&](auto done) { repo->trashNotebook(nb, "2025-06-15T12:00:00.000Z", done); })).ok());
  EXPECT_EQ(stored("notes", a)["trashed_at"], "2025-06-15T12:00:00.000Z");
  EXPECT_EQ(stored("notes", earlier)["trashed_at"], daysAgo(3)) << "keeps its own time";
  EXPECT_EQ(stored("notebooks", nb)["trashed_at"], "2025-06-15T12:00:00.000Z");
  EXPECT_TRUE(stored("notes", outside)["trashed_at"].is_null());
  EXPECT_EQ(onEngine([&] { return repo->listNotebooks(true); }).size(), 1u);

  // Restoring clears every note in the notebook, including the one trashed separately.
  ASSERT_TRUE(notebookOp(&Repo::restoreNotebook, nb).ok());
  EXPECT_TRUE(stored("notes", a)["trashed_at"].is_null());
  EXPECT_TRUE(stored("notes", earlier)["trashed_at"].is_null()) << "also the note trashed on its own";
  EXPECT_TRUE(stored("notebooks", nb)["trashed_at"].is_null());

  // Deleting forever leaves tombstones on the notebook and all its notes, and none outside it.
  ASSERT_TRUE(notebookOp(&Repo::deleteNotebookForever, nb).ok());
  EXPECT_EQ(stored("notes", a)["deleted"], true);
  EXPECT_EQ(stored("notes", earlier)["deleted"], true);
  EXPECT_EQ(stored("notebooks", nb)["deleted"], true);
  EXPECT_EQ(stored("notes", outside)["deleted"], false);

  for (auto op : {&Repo::restoreNotebook, &Repo::deleteNotebookForever}) {
    // Both operations refuse an empty id as invalid and an unknown well-formed id as not_found.
    EXPECT_EQ(notebookOp(op, "").error().code, "invalid");
    EXPECT_EQ(notebookOp(op, "cccccccc-0000-4000-8000-000000000000").error().code, "not_found");
  }
}

}  // namespace
}  // namespace vd::notes::test
