// What the lists, counts, search, backlinks and tasks show, all answered from the view.
#include "tests/core/notes/repo_fixture.h"

#include "core/notes/tasks_board.h"

namespace vd::notes::test {
namespace {

// A small workspace that has one note of every kind a view tells apart.
class RepoViews : public RepoFixture {
 protected:
  // Seven notes are created one minute apart from minute 1, which fixes newest-first order: the
  // sealed note (7), Scrap report, Old report, Done list, Errands, Pinned plan, Quarterly report
  // (1).
  void SetUp() override {
    RepoFixture::SetUp();
    work = onEngine([&] { return repo->createNotebook("Work"); }).value()["id"];
    home = onEngine([&] { return repo->createNotebook("Home"); }).value()["id"];
    // ensureTag yields a result holding an optional tag, hence the two value() calls.
    urgent = onEngine([&] { return repo->ensureTag("urgent"); }).value().value()["id"];
    // Sets the clock absolutely rather than advancing it, so each note's time is kStartMs plus the
    // given minutes.
    const auto at = [&](int minute) {
      clock.set(kStartMs + minute * 60'000);
    };
    at(1);
    plain = create({{"title", "Quarterly report"}, {"body", docOf({"numbers for the board"})}, {"notebook_id", work}})["id"];
    at(2);
    pinned = create({{"title", "Pinned plan"}, {"body", docOf({"report outline"})}, {"pinned", true}, {"tag_ids", {urgent}}})["id"];
    at(3);
    tasks = create({{"title", "Errands"}, {"body", taskDoc({{"milk", false}, {"bread", true}})}, {"notebook_id", home}})["id"];
    at(4);
    doneTasks = create({{"title", "Done list"}, {"body", taskDoc({{"call", true}})}, {"notebook_id", home}})["id"];
    at(5);
    archived = create({{"title", "Old report"}, {"body", docOf({"last year"})}, {"archived", true}, {"notebook_id", work}})["id"];
    at(6);
    // This note is both archived and trashed, so the views and counts must show that trash takes
    // precedence over the archive.
    trashed = create({{"title", "Scrap report"}, {"archived", true}, {"trashed_at", isoFromMs(kStartMs)}, {"tag_ids", {urgent}}})["id"];
    at(7);
    // A personally sealed note, as another device stored it.
    putRaw("notes", {{"title", ""}, {"pinned", true}, {"body", {{"enc", 1}, {"ct", "c2VhbGVk"}, {"kid", "note"}, {"by", "u1"}, {"vid", "v1"}}}},
           sealedId);
    // The sealed row went into the database directly, so only this reload brings it into the
    // views. It has an empty title and is pinned.
    ASSERT_TRUE(onEngine([&] { return repo->reload({"notes"}); }).ok());
  }

  std::string work, home, urgent, plain, pinned, tasks, doneTasks, archived, trashed;
  // Fixed id for the row stored through putRaw.
  const std::string sealedId = "5ea1ed00-0000-4000-8000-000000000001";
};

TEST_F(RepoViews, ViewsNarrowingAndFiltersPickAndOrderNotes) {
  struct Case {
    const char* what;
    ListNotesOptions options;
    std::vector<std::string> titles;
  };
  // Pinned notes come first, newest first among them, so the sealed note (minute 7, empty title)
  // leads, and "all" leaves out archived and trashed notes. is:archived in the pinned view gives
  // Scrap report before Old report: it reaches past the view, takes in the trashed archived note
  // and keeps newest-first order. Text queries rank by match instead, a title hit above a body
  // hit.
  const std::vector<Case> cases = {
      {"all: pinned first, then newest", listing("all"), {"", "Pinned plan", "Done list", "Errands", "Quarterly report"}},
      {"unknown view acts as all", listing("nonsense"), {"", "Pinned plan", "Done list", "Errands", "Quarterly report"}},
      {"pinned", listing("pinned"), {"", "Pinned plan"}},
      {"tasks: only notes with open tasks", listing("tasks"), {"Errands"}},
      {"archive: archived and not trashed", listing("archive"), {"Old report"}},
      {"trash, whatever the archived flag", listing("trash"), {"Scrap report"}},
      {"a notebook", listing("all", "", home), {"Done list", "Errands"}},
      {"a tag", listing("all", "", std::nullopt, urgent), {"Pinned plan"}},
      {"filters drop sealed notes", listing("all", "is:pinned"), {"Pinned plan"}},
      {"negated filter", listing("all", "-in:work"), {"Pinned plan", "Done list", "Errands"}},
      {"is:trash widens past view and notebook", listing("all", "is:trash", home), {"Scrap report"}},
      {"is:archived widens to the archive", listing("pinned", "is:archived"), {"Scrap report", "Old report"}},
      {"tag filter by prefix", listing("all", "#urg"), {"Pinned plan"}},
      {"words rank title matches above body matches", listing("all", "report"), {"Quarterly report", "Pinned plan"}},
      {"words and filters together", listing("all", "report in:work"), {"Quarterly report"}},
      {"words never reach trashed or archived notes outside their views", listing("archive", "report"), {"Old report"}},
      {"no match", listing("all", "zebra"), {}},
  };
  // A failing case prints its description.
  for (const auto& c : cases) EXPECT_EQ(titles(c.options), c.titles) << c.what;
}

// Counts follow the view rules. The sealed note counts in all and pinned, only Errands has an open
// task, and Work counts 1 because the archived Old report is left out.
TEST_F(RepoViews, CountsPutEachNoteWhereTheSideBarShowsIt) {
  const NoteCounts c = onEngine([&] { return repo->counts(); });
  EXPECT_EQ(c.all, 5);      // plain, pinned, tasks, doneTasks, sealed
  EXPECT_EQ(c.pinned, 2);
  EXPECT_EQ(c.archive, 1);  // the trashed note is archived too, but counts only in trash
  EXPECT_EQ(c.trash, 1);
  EXPECT_EQ(c.tasks, 1);
  EXPECT_EQ(c.notebooks, (std::map<std::string, int>{{work, 1}, {home, 2}}));
  EXPECT_EQ(c.tags, (std::map<std::string, int>{{urgent, 1}}));
}

TEST_F(RepoViews, ReloadPicksUpRowsWrittenBehindTheEnginesBack) {
  // What a sync run does: rows land in the database, then the tables are reloaded.
  json renamed = stored("notes", plain);
  // body_text is written directly while body stays as it was. The search below finds "zebra", so
  // the index is built from the stored body_text.
  renamed["title"] = "Annual summary";
  renamed["body_text"] = "zebra crossing";
  json gone = stored("notes", pinned);
  gone["deleted"] = true;
  ASSERT_TRUE(onEngine([&] { return db->put("notes", renamed); }).ok());
  ASSERT_TRUE(onEngine([&] { return db->put("notes", gone); }).ok());
  std::vector<std::string> told;
  // Records the table names that each reload reports to subscribers.
  onEngine([&] { return repo->subscribe([&](const auto& tables) { told = tables; }); });

  ASSERT_TRUE(onEngine([&] { return repo->reload({"notes"}); }).ok());
  EXPECT_EQ(told, std::vector<std::string>{"notes"});
  EXPECT_EQ(titles(listing("all", "zebra")), std::vector<std::string>{"Annual summary"});
  // A row stored as deleted drops out of the view entirely after reload.
  EXPECT_EQ(onEngine([&] { return repo->peekNote(pinned); }), nullptr);

  // Tag names are indexed with the notes, so reloading tags re-indexes notes.
  json tag = stored("tags", urgent);
  tag["name"] = "critical";
  ASSERT_TRUE(onEngine([&] { return db->put("tags", tag); }).ok());
  // The rename in the database is invisible to search until the tags table is reloaded.
  EXPECT_TRUE(titles(listing("all", "critical")).empty());
  ASSERT_TRUE(onEngine([&] { return repo->reload({"tags"}); }).ok());
  // A tags reload reports "tags" and then "notes", since the notes were re-indexed with the new
  // tag name.
  EXPECT_EQ(told, (std::vector<std::string>{"tags", "notes"}));
  // An unknown table name is refused.
  EXPECT_EQ(onEngine([&] { return repo->reload({"bogus"}); }).error().code, "invalid");
}

TEST_F(RepoViews, DeletedTagsLeaveListsAndTheIndexButNotTheNotes) {
  EXPECT_EQ(titles(listing("all", "urgent")), std::vector<std::string>{"Pinned plan"});
  // After deletion the tag leaves listTags and the search index, but the note's stored tag_ids
  // still hold its id: deleting a tag does not rewrite notes.
  ASSERT_TRUE(onEngine([&] { return repo->deleteTag(urgent); }).ok());
  EXPECT_TRUE(onEngine([&] { return repo->listTags(); }).empty());
  EXPECT_TRUE(titles(listing("all", "urgent")).empty());
  EXPECT_EQ(stored("notes", pinned)["tag_ids"], json::array({urgent}));
}

// ensureTag trims spaces, drops a leading '#', matches existing tags without regard to case and
// returns the existing spelling, and cuts names to 100 characters. A name that is empty after that
// gives no tag but still succeeds.
TEST_F(RepoViews, EnsureTagNormalisesAndMatchesWithoutCase) {
  struct Case {
    std::string name;
    std::optional<std::string> result;  // the tag's name, nothing for no tag
  };
  const std::vector<Case> cases = {
      {"  #URGENT ", "urgent"},  // the existing tag
      {"#Work", "Work"},
      {"work", "Work"},          // created just above
      {"   ", std::nullopt},
      {"#", std::nullopt},
      {std::string(150, 'x'), std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    auto tag = onEngine([&] { return repo->ensureTag(c.name); });
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(tag->has_value(), c.result.has_value()) << c.name;
    // Names are compared only when a tag was both returned and expected; a mismatch in presence is
    // already reported just above.
    if (*tag && c.result) {
      EXPECT_EQ((**tag)["name"], *c.result) << c.name;
    }
  }
  const auto tags = onEngine([&] { return repo->listTags(); });
  // Three tags remain: urgent, Work and the 100-character name. The blank inputs and the second
  // "work" added none.
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0]["name"], "urgent");
  EXPECT_EQ(tags[1]["name"], "Work");
}

TEST_F(RepoViews, NotebooksListBySortThenName) {
  const json zeta = onEngine([&] { return repo->createNotebook("zeta", {{"sort", 99}}); }).value();
  // With two notebooks present the new one gets sort 2, whatever sort is passed in.
  EXPECT_EQ(zeta["sort"], 2) << "a new notebook goes after the ones there are";
  json early = stored("notebooks", home);
  // Home's sort becomes 0 in the database. After the reload the listing puts Home before Work,
  // then zeta.
  early["sort"] = 0;
  ASSERT_TRUE(onEngine([&] { return db->put("notebooks", early); }).ok());
  ASSERT_TRUE(onEngine([&] { return repo->reload({"notebooks"}); }).ok());
  std::vector<std::string> names;
  for (const auto& nb : onEngine([&] { return repo->listNotebooks(false); })) names.push_back(nb["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Home", "Work", "zeta"}));

  auto renamed = onEngine([&] { return repo->renameNotebook(work, std::string(300, 'n')); });
  ASSERT_TRUE(renamed.ok());
  // A 300-character name is cut to 200.
  EXPECT_EQ((*renamed)["name"].get<std::string>().size(), 200u);
  EXPECT_EQ(onEngine([&] { return repo->renameNotebook("", "x"); }).error().code, "invalid");
  EXPECT_EQ(onEngine([&] { return repo->renameNotebook("nope", "x"); }).error().code, "not_found");
}

TEST_F(RepoViews, BacklinksAndTitlePrefix) {
  // Builds a one-paragraph document whose only text carries a link mark with href "note:<id>", the
  // form that backlinks look for.
  const auto linkTo = [](const std::string& id) {
    return json{{"type", "doc"},
                {"content", json::array({{{"type", "paragraph"},
                                          {"content", json::array({{{"type", "text"},
                                                                    {"text", "see"},
                                                                    {"marks", json::array({{{"type", "link"}, {"attrs", {{"href", "note:" + id}}}}})}}})}}})}};
  };
  // One hour past the start, so these notes are newer than every note from SetUp.
  clock.set(kStartMs + 3'600'000);
  const std::string older = create({{"title", "Links A"}, {"body", linkTo(plain)}})["id"];
  clock.advance(1000);
  const std::string newer = create({{"title", "Links B"}, {"body", linkTo(plain)}})["id"];
  // A trashed note linking to plain, which must not count as a backlink.
  create({{"title", "Links gone"}, {"body", linkTo(plain)}, {"trashed_at", isoFromMs(kStartMs)}});
  const std::string self = create({{"title", "Self"}})["id"];
  // The self-link is added by update, so backlinks follow edits as well as creation.
  ASSERT_TRUE(update(self, {{"body", linkTo(self)}}).ok());

  const auto ids = [&](std::string_view target) {
    return onEngine([&] {
      std::vector<std::string> out;
      for (const auto* n : repo->backlinks(target)) out.push_back(n->id);
      return out;
    });
  };
  // Newest linking note first; the trashed one is absent.
  EXPECT_EQ(ids(plain), (std::vector<std::string>{newer, older}));
  EXPECT_TRUE(ids(self).empty());
  // Only Quarterly report has backlinks. Self links only to itself, which does not count.
  EXPECT_EQ(titles(listing("all", "has:backlinks")), std::vector<std::string>{"Quarterly report"});

  const auto prefix = [&](std::string_view p, std::optional<std::string> nb) {
    return onEngine([&] {
      const NoteSummary* n = repo->findByTitlePrefix(p, nb);
      // nullptr becomes "(none)" so that results compare as strings.
      return n ? n->title : std::string("(none)");
    });
  };
  // Both Links A and Links B match, and the newer one is returned.
  EXPECT_EQ(prefix("Links", std::nullopt), "Links B");
  EXPECT_EQ(prefix("Scrap", std::nullopt), "(none)") << "trashed";
  // With an empty prefix every note matches. Pinned plan wins over the newer Links and Self notes,
  // so pinned notes are preferred.
  EXPECT_EQ(prefix("", std::nullopt), "Pinned plan") << "the sealed note, pinned and newer, is never offered";
  // Errands is in Home, so restricting the search to Work finds nothing.
  EXPECT_EQ(prefix("Errands", work), "(none)");
  EXPECT_EQ(prefix("Errands", home), "Errands");
}

TEST_F(RepoViews, TasksListAndBoard) {
  clock.set(kStartMs + 3'600'000);
  // Dated is created one hour in, which makes it the newest note. Its items carry due dates (📅)
  // and reminders (⏰) in their text.
  create({{"title", "Dated"},
          {"body", taskDoc({{"late 📅 2025-06-01", false},
                            {"due now 📅 2025-06-15", false},
                            {"reminder today ⏰ 2025-06-15 08:00", false},
                            {"later ⏰ 2025-06-20 09:30", false},
                            {"finished late 📅 2025-06-01", true},
                            {"   ", false}})}});
  // Every item counts as an entry, the blank "   " one included: 6 from Dated, plus 2 and 1.
  const auto entries = onEngine([&] { return repo->listTasks(false); });
  EXPECT_EQ(entries.size(), 6u + 2u + 1u) << "the archived and trashed notes have none; Errands 2, Done list 1";
  EXPECT_EQ(entries.front().noteTitle, "Dated");

  // Today is 2025-06-15 and now is 09:00 that day. "late" is due before today and lands in
  // overdue. "due now" and the 08:00 reminder both fall today, the 06-20 reminder is upcoming, and
  // the undated open "milk" is someday.
  const TasksBoard board = buildTasksBoard(entries, "2025-06-15", "2025-06-15T09:00");
  const auto texts = [](const std::vector<TaskEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.item.clean);
    return out;
  };
  EXPECT_EQ(texts(board.overdue), std::vector<std::string>{"late"});
  EXPECT_EQ(texts(board.today), (std::vector<std::string>{"due now", "reminder today"}));
  EXPECT_EQ(texts(board.upcoming), std::vector<std::string>{"later"});
  EXPECT_EQ(texts(board.someday), std::vector<std::string>{"milk"});
  // Checked items go to done whatever their date, newest note first: Dated, then Done list (minute
  // 4), then Errands (minute 3).
  EXPECT_EQ(texts(board.done), (std::vector<std::string>{"finished late", "call", "bread"}));
  // Five open items sit on lists: late, due now, reminder today, later and milk. The blank item
  // appears on no list and is not counted.
  EXPECT_EQ(board.open, 5);
  EXPECT_EQ(board.nextReminder, "2025-06-20T09:30") << "today's 08:00 reminder is past";
}

}  // namespace
}  // namespace vd::notes::test
