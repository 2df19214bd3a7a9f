// Note writes: what a write stores and whom it tells, what it refuses, and the order writes to
// one note apply in.
#include "tests/core/notes/repo_fixture.h"

#include "core/util/text.h"

#include <deque>

namespace vd::notes::test {
namespace {

using RepoWrites = RepoFixture;

TEST_F(RepoWrites, CreateDerivesTextAndSummaryAndTellsEveryone) {
  // The body is a paragraph, a task list with one checked and one open item, and a paragraph whose
  // text links to "note:abcdef12".
  const json body = {{"type", "doc"},
                     {"content",
                      json::array({docOf({"Plan the trip"})["content"][0], taskDoc({{"book train", true}, {"pack", false}})["content"][0],
                                   {{"type", "paragraph"},
                                    {"content", json::array({{{"type", "text"},
                                                              {"text", "see other"},
                                                              {"marks", json::array({{{"type", "link"}, {"attrs", {{"href", "note:abcdef12"}}}}})}}})}}})}};
  // _dirty and clocks are supplied to show that create sets both itself.
  const json row = create({{"title", "Trip"}, {"body", body}, {"pinned", true}, {"_dirty", 0}, {"clocks", "junk"}});

  EXPECT_EQ(row["title"], "Trip");
  // Task items add blank lines around their text in body_text, while the snippet checked below
  // collapses all whitespace to single spaces.
  EXPECT_EQ(row["body_text"], "Plan the trip\nbook train\n\npack\n\nsee other");
  EXPECT_EQ(row["_dirty"], 1) << "fields outside the table never reach the row";
  // The junk clocks value is replaced by a clock object.
  EXPECT_TRUE(row["clocks"].is_object());
  const std::string id = row["id"];
  // The returned row is exactly what was stored.
  EXPECT_EQ(stored("notes", id), row);

  onEngine([&] {
    const NoteSummary* s = repo->peekNote(id);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(s->snippet, "Plan the trip book train pack see other");
    EXPECT_EQ(s->tasks.done, 1);
    EXPECT_EQ(s->tasks.total, 2);
    // The link keeps only the id after the "note:" prefix.
    EXPECT_EQ(s->links, std::vector<std::string>{"abcdef12"});
    EXPECT_TRUE(s->pinned);
    EXPECT_EQ(repo->searchSize(), 1u);
    return 0;
  });
  // changes and announced are gathered by the fixture. One create reports one change for the notes
  // table.
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"notes", id}}));
  EXPECT_EQ(announced, std::vector<std::string>{"notes"});
}

TEST_F(RepoWrites, UpdateStampsOnlyChangedFieldsAndCutsTitles) {
  const json created = create({{"title", "Old"}, {"body", docOf({"alpha"})}});
  const std::string id = created["id"];
  // Moving the clock lets updated_at and the new clock values be told apart from those of the
  // create.
  clock.advance(1000);

  // 499 ASCII units then a character above U+FFFF (two units) straddling the limit.
  const std::string longTitle = std::string(499, 'a') + "\xF0\x9F\x98\x80" + std::string(100, 'b');
  auto updated = update(id, {{"title", longTitle}, {"body", docOf({"beta"})}, {"pinned", false}, {"version", 99}});
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  // Titles are cut at 500 UTF-16 units. The emoji would take units 500 and 501, so it is dropped
  // whole rather than split, leaving 499 units.
  EXPECT_EQ((*updated)["title"], std::string(499, 'a'));
  EXPECT_EQ(text::utf16Length((*updated)["title"].get<std::string>()), 499u);
  EXPECT_EQ((*updated)["body_text"], "beta");
  // version is not a synced field, so the 99 in the patch is ignored and the row keeps 0.
  EXPECT_EQ((*updated)["version"], 0) << "only synced fields are taken from a patch";
  EXPECT_EQ((*updated)["updated_at"], isoFromMs(kStartMs + 1000));

  const json& before = created["clocks"];
  const json& after = (*updated)["clocks"];
  EXPECT_GT(after["title"], before["title"]);
  EXPECT_EQ(after["title"], after["body"]) << "one clock value for the whole patch";
  EXPECT_EQ(after["pinned"], before["pinned"]) << "pinned was already false";
  // tag_ids was not in the patch, so its clock is untouched.
  EXPECT_EQ(after["tag_ids"], before["tag_ids"]);
}

TEST_F(RepoWrites, APatchThatChangesNothingWritesNothing) {
  const json created = create({{"title", "Same"}, {"body", docOf({"text"})}});
  const std::string id = created["id"];
  // As if the backend had acknowledged the row.
  json acked = created;
  acked["_dirty"] = 0;
  acked.erase("source_url");  // written by an older version, which left empty fields out
  ASSERT_TRUE(onEngine([&] { return db->put("notes", acked); }).ok());
  changes.clear();
  // Counts notifications to subscribers.
  int told = 0;
  auto unsubscribe = onEngine([&] { return repo->subscribe([&](const auto&) { ++told; }); });
  // Advanced a minute so that any write would show up as a new updated_at.
  clock.advance(60'000);

  // Every value equals what is stored: the empty tag list matches the stored one, and a null
  // source_url matches the missing key.
  auto r = update(id, {{"title", "Same"}, {"body", docOf({"text"})}, {"tag_ids", json::array()}, {"source_url", nullptr}});
  ASSERT_TRUE(r.ok());
  // The row stays exactly as acked, still _dirty 0 and still without source_url, and update
  // answers with it.
  EXPECT_EQ(stored("notes", id), acked);
  EXPECT_EQ(*r, acked);
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(changes.empty());
  onEngine([&] {
    unsubscribe();
    return 0;
  });
}

TEST_F(RepoWrites, RefusesBadIdsAndBadValuesWithoutTouchingTheRow) {
  const json created = create({{"title", "Keep"}});
  const std::string id = created["id"];
  // A raw note with a fixed id is then moved to another workspace in the database. Updating it
  // must look the same as updating an unknown id.
  putRaw("notes", {{"title", "elsewhere"}}, "11111111-2222-4333-8444-555555555555");
  json foreign = stored("notes", "11111111-2222-4333-8444-555555555555");
  foreign["workspace_id"] = "99999999-0000-4000-8000-000000000000";
  ASSERT_TRUE(onEngine([&] { return db->put("notes", foreign); }).ok());

  struct Case {
    const char* what;
    std::string id;
    json patch;
    std::string code;
    std::string message;
  };
  // Only the unknown-id case checks its message text.
  const std::vector<Case> cases = {
      {"empty id", "", {{"title", "x"}}, "invalid", ""},
      {"unknown id", "00000000-0000-4000-8000-00000000dead", {{"title", "x"}}, "not_found",
       "notes/00000000-0000-4000-8000-00000000dead not found"},
      {"another workspace's note", foreign["id"], {{"title", "x"}}, "not_found", ""},
      {"title not text", id, {{"title", 5}}, "invalid", ""},
      {"tag ids not a list of text", id, {{"tag_ids", json::array({1})}}, "invalid", ""},
      {"pinned not a flag", id, {{"pinned", "yes"}}, "invalid", ""},
      {"trashed_at not a time", id, {{"trashed_at", "last week"}}, "invalid", ""},
      {"body not a document", id, {{"body", "plain"}}, "invalid", ""},
      {"patch not an object", id, json::array(), "invalid", ""},
  };
  for (const auto& c : cases) {
    auto r = update(c.id, c.patch);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
  // None of the refused writes changed either row.
  EXPECT_EQ(stored("notes", id), created);
  EXPECT_EQ(stored("notes", foreign["id"]), foreign);
}

TEST_F(RepoWrites, CreateNeverReplacesARowAndSettleWaitsForIt) {
  const std::string id = "11111111-2222-4333-8444-555555555555";
  const json first = create({{"id", id}, {"title", "First"}});
  // A second create with the same id fails with "id_taken" and leaves the first row as it was.
  auto again = await<Result<json>>([&](auto done) { repo->createNote({{"id", id}, {"title", "Second"}}, done); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "id_taken");
  EXPECT_EQ(stored("notes", id), first);

  // settle() called right after createNote answers only once the note is stored.
  std::vector<std::string> order;
  const std::string second = "11111111-2222-4333-8444-666666666666";
  // createNote and settle are called in the same engine task, and settle's callback runs only
  // after the create callback.
  await<int>([&](auto done) {
    repo->createNote({{"id", second}}, [&](Result<json> r) { order.push_back(r.ok() ? "created" : r.error().code); });
    repo->settle([&, done] {
      order.push_back("settled");
      done(0);
    });
  });
  EXPECT_EQ(order, (std::vector<std::string>{"created", "settled"}));
}

// Holds the writes of one note at the sealing step until the test lets them go, the way a
// locked note waits for its key; other notes pass straight through.
class HoldingSealing final : public NoteSealing {
 public:
  // Writes to heldId are held, and everything else passes straight through.
  explicit HoldingSealing(std::string heldId) : heldId_(std::move(heldId)) {}
  // A held write keeps its callback, so the repository's write stays pending until release()
  // answers it.
  void beforeStore(const json& stored, json patch, std::function<void(Result<json>)> done) override {
    if (stored.is_object() && stored.value("id", "") == heldId_) {
      held.push_back({std::move(patch), std::move(done)});
      return;
    }
    done(std::move(patch));
  }
  // Loaded rows are returned unchanged.
  json afterLoad(json row) override { return row; }
  // Answers the oldest held write, either failing it with the given error or passing its patch on
  // unchanged. The tests check that a write is held before calling it.
  void release(std::optional<Error> error = std::nullopt) {
    auto [patch, done] = std::move(held.front());
    held.pop_front();
    if (error) {
      done(*error);
    } else {
      done(std::move(patch));
    }
  }
  // Held writes in arrival order, each with its patch and the callback that resumes the
  // repository's write.
  std::deque<std::pair<json, std::function<void(Result<json>)>>> held;

 private:
  std::string heldId_;
};

TEST_F(RepoWrites, WritesToOneNoteApplyInCallOrderWhileOtherNotesGoAhead) {
  const std::string slow = create({{"title", "slow"}})["id"];
  const std::string fast = create({{"title", "fast"}})["id"];
  HoldingSealing sealing(slow);
  onEngine([&] {
    // From here, writes to the slow note stop at the sealing step until released.
    repo->setSealing(&sealing);
    return 0;
  });

  std::vector<std::string> finished;
  std::promise<void> allDone;
  bool settled = false;
  // All four updates and settle are queued in one engine task, which fixes their call order.
  engine.runSync([&] {
    repo->updateNote(slow, {{"body", docOf({"A"})}}, [&](Result<json> r) { finished.push_back(r.ok() ? "A" : "A failed"); });
    repo->updateNote(slow, {{"body", docOf({"B"})}}, [&](Result<json> r) { finished.push_back(r.ok() ? "B" : "B failed"); });
    repo->updateNote(slow, {{"title", "C"}}, [&](Result<json> r) { finished.push_back(r.ok() ? "C" : "C failed"); });
    repo->updateNote(fast, {{"title", "other"}}, [&](Result<json> r) {
      finished.push_back(r.ok() ? "other" : "other failed");
    });
    repo->settle([&] {
      settled = true;
      allDone.set_value();
    });
  });

  // The write to the other note is through while the first write to the slow one waits, and
  // the later writes to the slow one have not even started.
  engine.runSync([] {});
  engine.runSync([&] {
    // Only the write to the other note has finished. A waits in sealing, and B and C have not
    // reached it.
    EXPECT_EQ(finished, std::vector<std::string>{"other"});
    EXPECT_EQ(sealing.held.size(), 1u);
    EXPECT_FALSE(settled);
    // A failed write does not stop the ones queued behind it.
    sealing.release(Error::make("LOCKED", "vault locked"));
  });
  engine.runSync([] {});
  engine.runSync([&] {
    ASSERT_EQ(sealing.held.size(), 1u);
    // Releases B, after which C reaches the sealing step.
    sealing.release();
  });
  engine.runSync([] {});
  engine.runSync([&] {
    ASSERT_EQ(sealing.held.size(), 1u);
    sealing.release();
  });
  // settle answers only once all four writes are done.
  allDone.get_future().wait();
  EXPECT_EQ(finished, (std::vector<std::string>{"other", "A failed", "B", "C"}));
  const json row = stored("notes", slow);
  // A's failure leaves B's body in place, with C's title on top of it.
  EXPECT_EQ(row["body_text"], "B");
  EXPECT_EQ(row["title"], "C");
  onEngine([&] {
    // Unset before the local sealing object goes out of scope.
    repo->setSealing(nullptr);
    return 0;
  });
}

TEST_F(RepoWrites, BackToBackUpdatesEndWithTheLastBody) {
  const std::string id = create({{"title", "typing"}})["id"];
  std::promise<void> done;
  engine.runSync([&] {
    // Twenty updates are queued in one task and apply in call order, so the last body wins in both
    // the stored row and the summary.
    for (int i = 1; i <= 20; ++i) {
      repo->updateNote(id, {{"body", docOf({"draft " + std::to_string(i)})}}, [](Result<json>) {});
    }
    repo->settle([&] { done.set_value(); });
  });
  done.get_future().wait();
  EXPECT_EQ(stored("notes", id)["body_text"], "draft 20");
  EXPECT_EQ(onEngine([&] { return repo->peekNote(id)->snippet; }), "draft 20");
}

TEST_F(RepoWrites, PatchOperationsFlipTheirFields) {
  const std::string id = create({{"title", "flags"}})["id"];
  auto pin = await<Result<json>>([&](auto done) { repo->togglePin(id, done); });
  EXPECT_EQ((*pin)["pinned"], true);
  pin = await<Result<json>>([&](auto done) { repo->togglePin(id, done); });
  EXPECT_EQ((*pin)["pinned"], false);
  auto archived = await<Result<json>>([&](auto done) { repo->archiveNote(id, true, done); });
  EXPECT_EQ((*archived)["archived"], true);
  auto trashed = await<Result<json>>([&](auto done) { repo->trashNote(id, "2025-06-01T10:00:00Z", done); });
  // The trash time is stored normalised to millisecond precision.
  EXPECT_EQ((*trashed)["trashed_at"], "2025-06-01T10:00:00.000Z");
  EXPECT_EQ(onEngine([&] { return repo->searchSize(); }), 0u) << "trashed notes leave the index";
  auto badTime = await<Result<json>>([&](auto done) { repo->trashNote(id, "soon", done); });
  // An unparseable time is refused.
  EXPECT_EQ(badTime.error().code, "invalid");
  auto restored = await<Result<json>>([&](auto done) { repo->restoreNote(id, done); });
  EXPECT_TRUE((*restored)["trashed_at"].is_null());
  // Restoring puts the note back into the index.
  EXPECT_EQ(onEngine([&] { return repo->searchSize(); }), 1u);
}

TEST_F(RepoWrites, UpdateTaskRewritesOneItemThroughTheNote) {
  const std::string id = create({{"title", "list"}, {"body", taskDoc({{"one", false}, {"two", false}})}})["id"];
  auto patch = TaskPatch::fromJson({{"checked", true}, {"due", "2025-07-01"}});
  ASSERT_TRUE(patch.ok());
  // Index 1 is the second item ("two"), since counting starts at 0.
  auto r = await<Result<json>>([&](auto done) { repo->updateTask(id, 1, *patch, done); });
  ASSERT_TRUE(r.ok()) << r.error().message;
  onEngine([&] {
    const auto& items = repo->peekNote(id)->taskItems;
    EXPECT_FALSE(items[0].checked);
    EXPECT_TRUE(items[1].checked);
    EXPECT_EQ(items[1].due, "2025-07-01");
    return 0;
  });
  auto missing = await<Result<json>>([&](auto done) { repo->updateTask(id, 5, *patch, done); });
  // Index 5 is past the two items and is refused as invalid.
  EXPECT_EQ(missing.error().code, "invalid");
}

TEST_F(RepoWrites, AppendTaskAddsToTheClosingTaskListOrStartsOne) {
  const std::string listed = create({{"title", "list"}, {"body", taskDoc({{"one", true}})}})["id"];
  const std::string plain = create({{"title", "plain"}, {"body", docOf({"intro"})}})["id"];
  for (const auto& id : {listed, plain}) {
    // The text carries a due-date marker that is parsed into the new item.
    auto r = await<Result<json>>([&](auto done) { repo->appendTaskTo(id, "Call Anna 📅 2025-03-01", done); });
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  onEngine([&] {
    const auto& items = repo->peekNote(listed)->taskItems;
    EXPECT_EQ(items.size(), 2u);
    // The stored item's clean text drops the date, which becomes the due field.
    EXPECT_EQ(items[1].clean, "Call Anna");
    EXPECT_EQ(items[1].due, "2025-03-01");
    EXPECT_FALSE(items[1].checked);
    const auto& fresh = repo->peekNote(plain)->taskItems;
    EXPECT_EQ(fresh.size(), 1u);
    // The note without a task list gets a new one after its paragraph, and its snippet keeps the
    // raw item text with the marker.
    EXPECT_EQ(repo->peekNote(plain)->snippet, "intro Call Anna 📅 2025-03-01");
    return 0;
  });
  auto missing = await<Result<json>>([&](auto done) { repo->appendTaskTo("00000000-0000-4000-8000-00000000beef", "x", done); });
  // Appending to an unknown note gives not_found.
  EXPECT_EQ(missing.error().code, "not_found");
}

TEST_F(RepoWrites, DeleteForeverLeavesATombstoneAndDeletesTheNotesFiles) {
  const std::string id = create({{"title", "doomed"}, {"body", docOf({"secret"})}})["id"];
  const std::string attId = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string otherAtt = "aaaaaaaa-0000-4000-8000-000000000002";
  // One attachment belongs to the note, the other to a different note id.
  putRaw("attachments", {{"note_id", id}, {"size", 10}}, attId);
  putRaw("attachments", {{"note_id", "someone-else"}, {"size", 10}}, otherAtt);
  // The raw attachment rows are reloaded so the repository knows them before the delete.
  ASSERT_TRUE(onEngine([&] { return repo->reload({"attachments"}); }).ok());

  auto r = await<Result<void>>([&](auto done) { repo->deleteNoteForever(id, done); });
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The row stays as a tombstone: deleted, with title, body and body_text emptied, and _dirty 1 so
  // the deletion is still to be synced.
  const json row = stored("notes", id);
  EXPECT_EQ(row["deleted"], true);
  EXPECT_EQ(row["title"], "");
  EXPECT_TRUE(row["body"].is_null());
  EXPECT_EQ(row["body_text"], "");
  EXPECT_EQ(row["_dirty"], 1);
  EXPECT_EQ(stored("attachments", attId)["deleted"], true);
  // Only the deleted note's attachment is marked deleted.
  EXPECT_EQ(stored("attachments", otherAtt)["deleted"], false);
  EXPECT_EQ(onEngine([&] { return repo->peekNote(id); }), nullptr);
  // The note leaves both the view and the search index.
  EXPECT_EQ(onEngine([&] { return repo->searchSize(); }), 0u);
}

}  // namespace
}  // namespace vd::notes::test
