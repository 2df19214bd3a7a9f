// Attachment rows in the note engine, the note-storage limit on writes and the media clean-up.
#include "core/quota/quota_tracker.h"
#include "tests/core/notes/repo_fixture.h"

namespace vd::notes::test {
namespace {

// Covers attachment rows in the note repository, refusal of note writes that exceed the
// note-storage limit, and clean-up of unreferenced media. The fixture installs a quota tracker
// whose fetch answers at once with fixed usage and limits, refreshes it, and hands it to the
// repository. The clean-up test names pictures through a note's "att:" and "slocal:" sources and
// through a stored version. It then checks which rows are marked deleted and how much media usage
// comes back, first for orphans and then for a note deleted forever.
json imageDoc(const std::string& src) {
  return {{"type", "doc"}, {"content", json::array({{{"type", "image"}, {"attrs", {{"src", src}, {"alt", "image"}}}}})}};
}

class RepoAttachmentsTest : public RepoFixture {
 protected:
  // A failure is recorded as a test error and yields a null json, so later lookups on the row fail
  // rather than crash.
  json attach(const std::string& noteId, std::int64_t size) {
    auto row = onEngine([&] {
      return repo->createAttachment({{"note_id", noteId}, {"mime", "image/webp"}, {"size", size}, {"r2_key", ""}});
    });
    EXPECT_TRUE(row.ok()) << row.error().message;
    return row.ok() ? *row : json();
  }
  // A tracker that already knows the usage; its fetches answer at once.
  void limitStorage(std::int64_t noteUsed, std::int64_t noteLimit, std::int64_t mediaUsed, std::int64_t mediaLimit) {
    quota = std::make_unique<quota::QuotaTracker>(quota::QuotaDeps{
        db.get(), &clock, [=](std::function<void(Result<json>)> done) {
          done(json{{"note", {{"used", noteUsed}, {"limit", noteLimit}}}, {"media", {{"used", mediaUsed}, {"limit", mediaLimit}}}});
        }});
    engine.runSync([&] {
      quota->refresh(true);
      repo->setQuota(quota.get());
    });
  }
  void TearDown() override {
    // Detaches the tracker before the base fixture tears down, so the repository no longer points
    // at it.
    engine.runSync([&] { repo->setQuota(nullptr); });
    RepoFixture::TearDown();
  }
  std::unique_ptr<quota::QuotaTracker> quota;
};

TEST_F(RepoAttachmentsTest, RowsAreWrittenLikeAnyOther) {
  const json note = create({{"title", "with a picture"}});
  const json row = attach(note["id"], 1234);
  EXPECT_EQ(row["workspace_id"], store::LOCAL_WORKSPACE_ID);
  EXPECT_EQ(row["_dirty"], 1);
  // An update that changes r2_key records a clock for that field, as any other row write does.
  const auto updated = onEngine([&] { return repo->updateAttachment(row["id"], {{"r2_key", "ws/att/key"}}); });
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  EXPECT_EQ((*updated)["r2_key"], "ws/att/key");
  EXPECT_TRUE((*updated)["clocks"].contains("r2_key"));
  EXPECT_EQ(stored("attachments", row["id"])["r2_key"], "ws/att/key");
  // A non-numeric size is refused as invalid, and an unknown id is not_found.
  EXPECT_EQ(onEngine([&] { return repo->updateAttachment(row["id"], {{"size", "big"}}); }).error().code, "invalid");
  EXPECT_EQ(onEngine([&] { return repo->updateAttachment("nope", {{"r2_key", ""}}); }).error().code, "not_found");
  EXPECT_FALSE(onEngine([&] { return repo->getAttachment("nope"); })->has_value());
}

TEST_F(RepoAttachmentsTest, AWriteThatDoesNotFitChangesNothing) {
  const json note = create({{"title", "short"}, {"body", docOf({"a"})}});
  // 995 KiB used of 1000 KiB leaves 5 KiB, so growing the body by 10 KiB does not fit.
  limitStorage(995 * 1024, 1000 * 1024, 0, 1000);
  const auto grown = update(note["id"], {{"body", docOf({std::string(10 * 1024, 'x')})}});
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().code, "quota_db");
  EXPECT_EQ(grown.error().extra["kind"], "note");
  EXPECT_EQ(stored("notes", note["id"])["body"], docOf({"a"}));
  // Shrinking, or growth that fits, still goes through.
  EXPECT_TRUE(update(note["id"], {{"body", docOf({std::string(2 * 1024, 'y')})}}).ok());
  EXPECT_TRUE(update(note["id"], {{"title", ""}}).ok());
}

TEST_F(RepoAttachmentsTest, PlentyOfRoomMeasuresNothing) {
  const json note = create({{"title", "short"}});
  limitStorage(0, 100 * 1024 * 1024, 0, 1000);
  EXPECT_TRUE(update(note["id"], {{"body", docOf({std::string(100 * 1024, 'x')})}}).ok());
  // Usage stays at the fetched 0, so the write was not counted against the slot.
  EXPECT_EQ(onEngine([&] { return quota->slot("note").used; }), 0);
}

TEST_F(RepoAttachmentsTest, CleanUpKeepsWhatNotesOrTheirVersionsName) {
  // Of the four attachments, only the orphan is named by nothing.
  const json note = create({{"title", "pictures"}});
  const json shown = attach(note["id"], 100);
  const json local = attach(note["id"], 200);
  const json inVersion = attach(note["id"], 300);
  const json orphan = attach(note["id"], 400);
  const std::string localRef = "slocal:" + local["id"].get<std::string>();
  json body = imageDoc("att:" + shown["id"].get<std::string>());
  // Appends the image node for the "slocal:" reference to the same body.
  body["content"].push_back(imageDoc(localRef)["content"][0]);
  ASSERT_TRUE(update(note["id"], {{"body", body}}).ok());
  ASSERT_TRUE(onEngine([&] {
    return db->setMeta("versions:" + note["id"].get<std::string>(),
                       json::array({{{"id", "v1"}, {"body", imageDoc("att:" + inVersion["id"].get<std::string>())}}}));
  }).ok());
  limitStorage(0, 1'000'000, 5000, 10'000);
  // Media usage starts at 5000 + 1000 reserved = 6000.
  ASSERT_TRUE(onEngine([&] { return quota->reserve("media", 1000); }).ok());

  const auto deleted = onEngine([&] { return repo->gcOrphanMedia(); });
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  EXPECT_EQ(*deleted, 1u);
  EXPECT_EQ(stored("attachments", orphan["id"])["deleted"], true);
  for (const json& kept : {shown, local, inVersion}) EXPECT_EQ(stored("attachments", kept["id"])["deleted"], false);
  // Deleting the orphan gives back its 400: 6000 − 400 = 5600.
  EXPECT_EQ(onEngine([&] { return quota->slot("media").used; }), 5000 + 1000 - 400);

  // Deleting the note forever gives the rest of its files' storage back.
  ASSERT_TRUE(await<Result<void>>([&](auto done) { repo->deleteNoteForever(note["id"], done); }).ok());
  EXPECT_EQ(stored("attachments", shown["id"])["deleted"], true);
  // The note's three remaining attachments (100 + 200 + 300) are marked deleted and given back:
  // 5600 − 600 = 5000.
  EXPECT_EQ(onEngine([&] { return quota->slot("media").used; }), 5000);
}

}  // namespace
}  // namespace vd::notes::test
