// Event operations of the note engine: records go through the engine's ordinary writes (clocks,
// dirty marking, listeners, the sync trigger), are normalised on the writing device only, and
// leave tombstones when deleted.
#include "core/platform/time_zone.h"
#include "tests/core/notes/repo_fixture.h"

namespace vd::notes::test {
namespace {

// Sets the engine's zone to New York and keeps every table list the repo's subscription reports in
// `told`, so tests can see which writes reached listeners.
class RepoEvents : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    // The lambda returns 0 because onEngine needs a value type. The zone is set before any event
    // is created, so times without a zone are read as New York wall clock.
    onEngine([&] {
      repo->setTimeZone(platform::ZoneDatabase::system().find("America/New_York"));
      repo->subscribe([this](const std::vector<std::string>& tables) { told.push_back(tables); });
      return 0;
    });
  }
  // Runs createEvent on the engine thread. On a refusal it records a failure with the engine's
  // message and returns an empty StoredEvent, so the remaining checks still run.
  calendar::StoredEvent create(const json& input) {
    auto r = onEngine([&] { return repo->createEvent(input); });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : calendar::StoredEvent{};
  }
  std::vector<std::vector<std::string>> told;
};

TEST_F(RepoEvents, CreateNormalisesAndWritesLikeEveryRow) {
  // Reminders arrive unsorted and with an unknown field. The test expects 09:30 in June (UTC-4) to
  // become 13:30Z, end to be derived one hour later as 14:30Z, reminders to be sorted to 10, 30,
  // and "junk" to be dropped.
  const auto e = create({{"title", "Dentist"}, {"start", "2025-06-20T09:30"}, {"reminders", {30, 10}}, {"junk", true}});
  EXPECT_EQ(e.data["start"], "2025-06-20T13:30:00.000Z") << "a time without zone is New York wall clock here";
  EXPECT_EQ(e.data["end"], "2025-06-20T14:30:00.000Z");
  EXPECT_EQ(e.data["reminders"], json::array({10, 30}));
  EXPECT_FALSE(e.data.contains("junk"));

  const json row = stored("events", e.id);
  EXPECT_EQ(row["data"], e.data);
  EXPECT_EQ(row["deleted"], false);
  EXPECT_EQ(row["_dirty"], 1);
  EXPECT_EQ(row["version"], 0);
  // Both clocks are equal because creation stamps data and deleted with one tick.
  EXPECT_EQ(row["clocks"].size(), 2u) << "data and deleted, one clock each";
  EXPECT_EQ(row["clocks"]["data"], row["clocks"]["deleted"]);
  // One create is reported exactly once on each of the three channels: local change, announce and
  // subscription.
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"events", e.id}}));
  EXPECT_EQ(announced, std::vector<std::string>{"events"});
  EXPECT_EQ(told, std::vector<std::vector<std::string>>{{"events"}});

  const auto bad = onEngine([&] { return repo->createEvent({{"title", "x"}, {"start", "next Tuesday"}}); });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "bad start");
  // The count of one proves the refused create wrote no second row.
  EXPECT_EQ(onEngine([&] { return repo->listEvents(); }).size(), 1u) << "a refused event stores nothing";
}

TEST_F(RepoEvents, UpdateMergesThenNormalisesTheWhole) {
  const auto e = create({{"title", "Trip"}, {"start", "2025-06-20"}, {"end", "2025-06-23"}, {"allDay", true},
                         {"rrule", "FREQ=YEARLY"}, {"exdates", {"2026-06-20"}}});
  // Advancing the clock makes the update's tick later than creation's, so the data clock must grow
  // while the untouched deleted clock stays equal.
  clock.advance(1000);
  const json clocksBefore = stored("events", e.id)["clocks"];
  // A null rrule removes the rule, and the whole record is normalised again after the merge, which
  // empties exdates.
  auto changed = onEngine([&] { return repo->updateEvent(e.id, {{"title", "Long trip"}, {"rrule", nullptr}}); });
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->data["title"], "Long trip");
  EXPECT_EQ(changed->data["start"], "2025-06-20") << "fields the patch leaves out stay";
  EXPECT_EQ(changed->data["end"], "2025-06-23");
  EXPECT_EQ(changed->data["exdates"], json::array()) << "no rule, no skipped dates";
  const json row = stored("events", e.id);
  EXPECT_GT(row["clocks"]["data"], clocksBefore["data"]);
  EXPECT_EQ(row["clocks"]["deleted"], clocksBefore["deleted"]);

  // A patch that changes nothing after normalising writes nothing and tells nobody.
  const std::string updatedAt = row["updated_at"];
  // Same title plus a colour the test expects normalising to discard, so the merged record equals
  // the stored one and neither updated_at nor `told` may change.
  const auto toldBefore = told.size();
  clock.advance(1000);
  ASSERT_TRUE(onEngine([&] { return repo->updateEvent(e.id, {{"title", "Long trip"}, {"color", "pink"}}); }).ok());
  EXPECT_EQ(stored("events", e.id)["updated_at"], updatedAt);
  EXPECT_EQ(told.size(), toldBefore);

  // Becoming timed: the stored dates are read again as date-times would be.
  auto timed = onEngine([&] { return repo->updateEvent(e.id, {{"allDay", false}, {"start", "2025-06-20T08:00Z"}, {"end", nullptr}}); });
  // The end was cleared, so it is derived again from the new start: 08:00Z gives 09:00:00.000Z.
  ASSERT_TRUE(timed.ok());
  EXPECT_EQ(timed->data["end"], "2025-06-20T09:00:00.000Z");

  const auto bad = onEngine([&] { return repo->updateEvent(e.id, {{"start", "soon"}}); });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "bad_start");
  // Comparing against `timed` shows the refused update left the previous write in place.
  EXPECT_EQ(stored("events", e.id)["data"], timed->data) << "a refused update leaves the record";
}

TEST_F(RepoEvents, MissingDeletedAndForeignEventsAreNotFound) {
  const auto e = create({{"start", "2025-06-20T08:00Z"}});
  // Three rows the engine must treat as absent: a row with null data, a row in workspace
  // "other-ws" and, below, a tombstone. Reload is needed because they bypass the repo.
  putRaw("events", {{"data", nullptr}}, "empty-record");
  json foreign = store::newRow("events", {{"data", {{"start", "2025-06-20T08:00:00.000Z"}}}}, {"foreign", "other-ws", hlc->tick()}, clock);
  ASSERT_TRUE(onEngine([&] { return db->put("events", foreign); }).ok());
  ASSERT_TRUE(onEngine([&] { return repo->reload({"events"}); }).ok());

  // Deleting leaves a tombstone: deleted set, data cleared, marked dirty so it still syncs.
  ASSERT_TRUE(onEngine([&] { return repo->deleteEvent(e.id); }).ok());
  const json tomb = stored("events", e.id);
  EXPECT_EQ(tomb["deleted"], true);
  EXPECT_EQ(tomb["data"], nullptr);
  EXPECT_EQ(tomb["_dirty"], 1);

  // "nothing" was never written, and all four ids must fail alike with not_found.
  for (const std::string& id : {e.id, std::string("empty-record"), std::string("foreign"), std::string("nothing")}) {
    EXPECT_FALSE(onEngine([&] { return repo->getEvent(id); })) << id;
    const auto update = onEngine([&] { return repo->updateEvent(id, {{"title", "x"}}); });
    ASSERT_FALSE(update.ok()) << id;
    EXPECT_EQ(update.error().code, "not_found");
    EXPECT_EQ(update.error().message, "event not found");
  }
  EXPECT_EQ(onEngine([&] { return repo->deleteEvent("nothing"); }).error().message, "event not found");
  // None of the four ids counts as a listed event.
  EXPECT_TRUE(onEngine([&] { return repo->listEvents(); }).empty());
}

TEST_F(RepoEvents, RecordsFromOtherDevicesAreReadAsTheyAre) {
  // Another client's record: odd colour, an extra field, no end. Nothing repairs it on reading.
  const json theirs = {{"title", "Theirs"}, {"start", "2025-06-20T08:00:00.000Z"}, {"color", "pink"}, {"extra", 1}};
  // Written raw and then reloaded, so the engine reads the record exactly as another client stored
  // it.
  putRaw("events", {{"data", theirs}}, "from-elsewhere");
  putRaw("events", {{"data", {{"title", "no start"}}}}, "startless");
  ASSERT_TRUE(onEngine([&] { return repo->reload({"events"}); }).ok());
  const auto listed = onEngine([&] { return repo->listEvents(); });
  // Only one entry is listed because the startless record is left out of the list, yet getEvent
  // still returns it.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "from-elsewhere");
  EXPECT_EQ(listed[0].data, theirs);
  EXPECT_FALSE(listed[0].createdAt.empty());
  EXPECT_EQ(onEngine([&] { return repo->getEvent("startless"); })->data["title"], "no start");
}

}  // namespace
}  // namespace vd::notes::test
