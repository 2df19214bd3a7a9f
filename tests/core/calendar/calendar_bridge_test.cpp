// The calendar as the page reaches it: calendar.* over the dispatcher, on a real note engine
// and database; who may use it, the shapes of answers and errors, and importing and exporting
// calendar files.
#include "core/calendar/calendar_bridge.h"
#include "core/calendar/dates.h"
#include "core/calendar/ics.h"
#include "core/calendar/reminders.h"
#include "core/notes/calendar_desk.h"
#include "tests/core/notes/repo_fixture.h"

namespace vd::calendar {
namespace {

// A disk with room for `room` events: creating one more fails as a full disk does.
class RoomFor final : public EventBook {
 public:
  RoomFor(EventBook& inner, std::size_t room) : inner_(inner), room_(room) {}
  std::vector<StoredEvent> listEvents() const override { return inner_.listEvents(); }
  std::optional<StoredEvent> getEvent(const std::string& id) const override { return inner_.getEvent(id); }
  Result<StoredEvent> createEvent(const json& input) override {
    // The stored events are counted before every create. With room 2, the third create fails with
    // the "db" code, while reads, updates and deletes pass straight to the inner book.
    if (inner_.listEvents().size() >= room_) return Error::make("db", "database or disk is full");
    return inner_.createEvent(input);
  }
  Result<StoredEvent> updateEvent(const std::string& id, const json& patch) override { return inner_.updateEvent(id, patch); }
  Result<void> deleteEvent(const std::string& id) override { return inner_.deleteEvent(id); }
  // Grouped work is forwarded unchanged, so an import's parts still commit or roll back in the
  // real store.
  Result<void> together(const std::function<Result<void>()>& work) override { return inner_.together(work); }

 private:
  // Held by reference, so the inner book must outlive this wrapper. The test builds both inside
  // one engine call.
  EventBook& inner_;
  std::size_t room_;
};

class CalendarBridge : public notes::test::RepoFixture {
 protected:
  // The repo's time zone is set on the engine thread before any calendar call, so wall-clock
  // inputs such as "2025-03-28T09:00" are read as Berlin time.
  void SetUp() override {
    RepoFixture::SetUp();
    onEngine([&] {
      repo->setTimeZone(zones.deviceZone());
      return 0;
    });
    desk = std::make_unique<notes::CalendarDesk>(*repo);
    // With this access, calendar.status reports available and not read-only. Tests change single
    // fields, or the whole value, between calls.
    access = {repo.get(), true, false, desk.get()};
    // The getter returns a copy of the access member on every call, so a change made in a test
    // applies to the next dispatched call. The domain given here is the one exported events
    // without a UID receive.
    registerCalendarOperations(dispatcher, engine, [this] { return access; }, {&zones, &clock, "verdalis.example"});
  }
  // Fails the test with the error's code and message, but still returns a null json so the test
  // can go on.
  json call(const std::string& op, json args = json::array()) {
    auto r = dispatcher.callSync(op, args);
    EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error().code + " " + r.error().message);
    // Gives back the value on success and a null json on failure.
    return r.ok() ? *r : json();
  }
  std::string failure(const std::string& op, json args = json::array()) {
    auto r = dispatcher.callSync(op, args);
    EXPECT_FALSE(r.ok()) << op;
    // Only the code is returned; an unexpected success yields an empty string that matches no
    // expected code.
    return r.ok() ? "" : r.error().code;
  }
  static std::string calendarOf(std::initializer_list<std::string> events) {
    std::string text = "BEGIN:VCALENDAR\r\n";
    // Each event text must bring its own CRLF-ended property lines; only the BEGIN and END lines
    // are added here.
    for (const auto& e : events) text += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
  }

  // A wall-clock time in the fixture's zone.
  std::int64_t at(const std::string& local) const { return *readDateTime(local, zones.device()); }

  // Berlin is UTC+1 until the shift on 30 March 2025 and UTC+2 after it, which the expected UTC
  // strings in these tests reflect.
  platform::ZoneDatabase zones = platform::ZoneDatabase::system().withDevice(platform::ZoneDatabase::system().find("Europe/Berlin"));
  bridge::Dispatcher dispatcher;
  std::unique_ptr<notes::CalendarDesk> desk;
  CalendarAccess access;
};

TEST_F(CalendarBridge, WhoMayUseIt) {
  EXPECT_EQ(call("calendar.status"), json({{"available", true}, {"readOnly", false}}));

  access.readOnly = true;
  EXPECT_EQ(call("calendar.status"), json({{"available", true}, {"readOnly", true}}));
  // Read-only access still answers reads.
  EXPECT_TRUE(call("calendar.listEvents").is_array()) << "a viewer reads";
  for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
           {"calendar.createEvent", {{{"start", "2025-06-20T09:00"}}}},
           {"calendar.updateEvent", {"x", json::object()}},
           {"calendar.deleteEvent", {"x"}},
           {"calendar.importIcs", {"BEGIN:VCALENDAR"}}}) {
    // The update and delete ids do not exist and the import text is incomplete, yet each fails
    // with read_only, not not_found or a parse result. The access check therefore comes first.
    EXPECT_EQ(failure(op, args), "read_only") << op;
  }

  // Signed out, or in a single-notebook space: nothing but the status and the pure helpers.
  access = {repo.get(), false, true};
  EXPECT_EQ(call("calendar.status"), json({{"available", false}, {"readOnly", false}}));
  EXPECT_EQ(failure("calendar.listEvents"), "unavailable");
  EXPECT_EQ(failure("calendar.exportIcs"), "unavailable");
  access = {};
  // An empty access has no repo, so even reading occurrences is unavailable.
  EXPECT_EQ(failure("calendar.occurrences", {"2025-06-01", "2025-07-01"}), "unavailable");
  EXPECT_EQ(call("calendar.repeatChoice", {"FREQ=WEEKLY"}), "weekly");
  EXPECT_EQ(call("calendar.repeatChoice", {nullptr}), "none");
  EXPECT_EQ(call("calendar.ruleForChoice", {"monthly"}), "FREQ=MONTHLY");
  // "custom" maps to no single rule, so the answer is null.
  EXPECT_EQ(call("calendar.ruleForChoice", {"custom"}), nullptr);
}

TEST_F(CalendarBridge, EventsAndTheirOccurrences) {
  const json made = call("calendar.createEvent", {{{"title", "Standup"}, {"start", "2025-03-28T09:00"}, {"rrule", "FREQ=DAILY;COUNT=4"}}});
  const std::string id = made["id"];
  // 09:00 in Berlin on 28 March is UTC+1, so the record stores 08:00Z. The DAILY rule with COUNT=4
  // yields 28, 29, 30 and 31 March.
  EXPECT_EQ(made["data"]["start"], "2025-03-28T08:00:00.000Z");
  const json allDay = call("calendar.createEvent", {{{"title", "Trip"}, {"start", "2025-03-29"}, {"end", "2025-03-31"}, {"allDay", true}}});

  const json listed = call("calendar.listEvents");
  ASSERT_EQ(listed.size(), 2u);
  // Listed rows carry timestamps, while getEvent answers only the id and the data.
  EXPECT_TRUE(listed[0].contains("created_at") && listed[0].contains("updated_at"));
  EXPECT_EQ(call("calendar.getEvent", {id}), json({{"id", id}, {"data", made["data"]}}));
  EXPECT_EQ(call("calendar.getEvent", {"missing"}), nullptr);

  // A window of local dates; 09:00 in Berlin stays 09:00 across the shift on 30 March.
  const json found = call("calendar.occurrences", {"2025-03-28", "2025-04-01", nullptr});
  std::vector<std::string> starts;
  for (const auto& o : found) starts.push_back(o["start"].get<std::string>() + (o["allDay"] == true ? " all day" : ""));
  EXPECT_EQ(starts, (std::vector<std::string>{"2025-03-28T08:00:00.000Z", "2025-03-28T23:00:00.000Z all day",
                                              "2025-03-29T08:00:00.000Z", "2025-03-30T07:00:00.000Z",
                                              "2025-03-31T07:00:00.000Z"}));
  const json trip = found[1];
  EXPECT_EQ(trip["id"], allDay["id"]);
  EXPECT_EQ(trip["key"], "2025-03-29");
  EXPECT_EQ(trip["startDate"], "2025-03-29");
  EXPECT_EQ(trip["endDate"], "2025-03-31");
  // The trip's end is local midnight starting 31 March, which is 22:00Z on the 30th at UTC+2.
  EXPECT_EQ(trip["end"], "2025-03-30T22:00:00.000Z");
  EXPECT_EQ(trip["data"]["title"], "Trip");
  // Bounds may also be date-times. With a limit of 1, each of the two events gives one occurrence.
  EXPECT_EQ(call("calendar.occurrences", {"2025-03-28T00:00", "2025-04-01T00:00Z", 1}).size(), 2u) << "at most one per event";

  // The skipped date uses the occurrence's own key form, 07:00Z, so it matches the 30 March
  // standup.
  const json changed = call("calendar.updateEvent", {id, {{"exdates", {"2025-03-30T07:00:00.000Z"}}}});
  EXPECT_EQ(changed["data"]["exdates"], json::array({"2025-03-30T07:00:00.000Z"}));
  // The window ends before 31 March, so the standup of the 31st is outside and only the trip
  // overlaps.
  EXPECT_EQ(call("calendar.occurrences", {"2025-03-30", "2025-03-31"}).size(), 1u) << "the trip only";
  EXPECT_EQ(call("calendar.deleteEvent", {id}), nullptr);
  EXPECT_EQ(call("calendar.listEvents").size(), 1u);

  // Errors reach the page as codes.
  EXPECT_EQ(failure("calendar.createEvent", {{{"start", "whenever"}}}), "bad_start");
  // The event was deleted above, so updating it is not_found.
  EXPECT_EQ(failure("calendar.updateEvent", {id, {{"title", "x"}}}), "not_found");
  EXPECT_EQ(failure("calendar.deleteEvent", {"missing"}), "not_found");
  EXPECT_EQ(failure("calendar.createEvent", {"not an object"}), "invalid");
  EXPECT_EQ(failure("calendar.occurrences", {"2025-03-30", "soon"}), "invalid");
  // A non-date window end and a limit of 0 are both refused as invalid.
  EXPECT_EQ(failure("calendar.occurrences", {"2025-03-30", "2025-04-30", 0}), "invalid");
}

TEST_F(CalendarBridge, ImportTwiceAndExport) {
  // Five events: two share UID one@x, one has no UID, one is cancelled and one has an unsupported
  // rule.
  const std::string file = calendarOf({
      "UID:one@x\r\nDTSTART:20250601T090000Z\r\nSUMMARY:One\r\n",
      "UID:one@x\r\nDTSTART:20250602T090000Z\r\nSUMMARY:One again, same UID\r\n",
      "DTSTART;VALUE=DATE:20250603\r\nSUMMARY:No UID\r\n",
      "UID:gone@x\r\nDTSTART:20250604T090000Z\r\nSTATUS:CANCELLED\r\n",
      "UID:rule@x\r\nDTSTART:20250605T090000Z\r\nRRULE:FREQ=MINUTELY\r\n",
  });
  const json first = call("calendar.importIcs", {file});
  // The added three are the first one@x, the UID-less event and rule@x, kept without its rule. The
  // second one@x is the duplicate and the cancelled event is skipped.
  EXPECT_EQ(first, json({{"added", 3},
                         {"dup", 1},
                         {"skipped", 1},
                         {"warnings", {"Unsupported repeat rule kept as a single event: FREQ=MINUTELY"}},
                         {"error", nullptr}}));
  const json second = call("calendar.importIcs", {file});
  EXPECT_EQ(second["added"], 1) << "the event without a UID comes again";
  // The three are one@x twice and rule@x.
  EXPECT_EQ(second["dup"], 3);

  // The clock is 23:30Z on 4 July. The file name carries 2025-07-04 although Berlin is already at
  // 01:30 on 5 July, and DTSTAMP is the same instant in UTC.
  clock.set(*msFromIso("2025-07-04T23:30:00Z"));
  const json exported = call("calendar.exportIcs");
  // Four stored: three from the first import and one from the second.
  EXPECT_EQ(exported["count"], 4);
  EXPECT_EQ(exported["name"], "verdalis-calendar-2025-07-04.ics");
  const std::string text = exported["text"];
  EXPECT_NE(text.find("X-WR-CALNAME:Verdalis\r\n"), std::string::npos);
  EXPECT_NE(text.find("DTSTAMP:20250704T233000Z\r\n"), std::string::npos);
  EXPECT_NE(text.find("@verdalis.example\r\n"), std::string::npos) << "events without a UID get one of the service's domain";

  // Our own export brought back: the imported ones are duplicates, the ones made here come
  // again (they had no UID of their own), and a second time nothing new.
  call("calendar.createEvent", {{{"title", "Made here"}, {"start", "2025-06-10T10:00Z"}}});
  const std::string ours = call("calendar.exportIcs")["text"];
  const json back = call("calendar.importIcs", {ours});
  EXPECT_EQ(back["added"], 3);
  EXPECT_EQ(back["dup"], 2);
  // The exported text gave each UID-less event a UID under the service domain, and the copies just
  // added carry it, so a further import adds nothing.
  EXPECT_EQ(call("calendar.importIcs", {ours})["added"], 0);

  // Text that is not a calendar gives a warning, not an error; a non-string argument is invalid.
  EXPECT_EQ(call("calendar.importIcs", {"hello"})["warnings"], json::array({"Not an iCalendar file"}));
  EXPECT_EQ(failure("calendar.importIcs", {json::array()}), "invalid");
}

TEST_F(CalendarBridge, AnImportStoppedByStorageKeepsWhatItAdded) {
  // Imports store in parts of one commit each; a part that fails is redone event by event, so
  // what fits stays whether the disk fills inside the first part or a later one.
  struct Case {
    int events;
    std::size_t room;
    int added;
  };
  // Four into room for two fills inside the first part. Six hundred into three hundred fills in a
  // later part. Six hundred into six hundred fits exactly, so no error is expected.
  for (const auto& c : {Case{4, 2, 2}, Case{600, 300, 300}, Case{600, 600, 600}}) {
    ASSERT_TRUE(onEngine([&]() -> Result<void> {
                  // The fixture and its store are shared across the loop, so earlier cases' events
                  // are deleted first.
                  for (const auto& e : repo->listEvents()) VD_TRY_VOID(repo->deleteEvent(e.id));
                  return okResult();
                }).ok());
    std::string file = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < c.events; ++i) {
      // Each event gets a distinct numeric UID, so none counts as a duplicate.
      file += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nDTSTART:20250601T090000Z\r\nEND:VEVENT\r\n";
    }
    const IcsImport result = onEngine([&] {
      // The wrapper lives only for this import and is built on the engine thread over the real
      // repo.
      RoomFor disk(*repo, c.room);
      return importIcs(disk, file, zones);
    });
    EXPECT_EQ(result.added, c.added) << c.events << " into room for " << c.room;
    // An error is expected exactly when some events did not fit.
    EXPECT_EQ(result.error.has_value(), c.added < c.events);
    if (result.error) {
      EXPECT_EQ(result.error->code, "db");
    }
    const auto stored = onEngine([&] { return repo->listEvents(); });
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(c.added)) << "what was added stays, nothing more";
    // The database agrees with the view: a part taken back left no row behind.
    const auto rows = onEngine([&] { return db->all("events").value(); });
    // Deleted rows stay in the table with deleted set, so only live rows are counted against what
    // the import added.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const json& r) { return r["deleted"] == false; }), c.added);
  }
}

TEST_F(CalendarBridge, TheScreenEntriesAndDrags) {
  // The note holds an unfinished line with a reminder time and a finished line with a due date.
  // They appear below as its entries 0 and 1.
  const json note = create({{"title", "Plans"}, {"body", notes::test::taskDoc({{"Call Ana ⏰ 2025-03-29 18:30", false},
                                                                             {"Pay rent 📅 2025-03-31", true}})}});
  const json weekly = call("calendar.createEvent", {{{"title", "Review"}, {"start", "2025-03-03T10:00"}, {"rrule", "FREQ=WEEKLY"}}});
  const std::string id = weekly["id"];
  const json opened = call("calendar.openEvent", {id});
  // Without an end, the event lasts one hour. Local times come back as zone-less wall-clock
  // strings.
  EXPECT_EQ(opened["local"], json({{"start", "2025-03-03T10:00:00"}, {"end", "2025-03-03T11:00:00"}}));
  EXPECT_EQ(opened["repeat"], "weekly");
  EXPECT_EQ(opened["note"], nullptr);
  EXPECT_EQ(call("calendar.openEvent", {"missing"}), nullptr);

  std::vector<std::string> ids;
  // The window holds the Mondays 24 and 31 March; 7 April is its end and excluded. 10:00 Berlin is
  // 09:00Z before the shift and 08:00Z after it.
  for (const auto& e : call("calendar.items", {"2025-03-24", "2025-04-07", true})) ids.push_back(e["id"]);
  const std::string noteId = note["id"];
  EXPECT_EQ(ids, (std::vector<std::string>{"e|" + id + "|2025-03-24T09:00:00.000Z", "e|" + id + "|2025-03-31T08:00:00.000Z",
                                           "r|" + noteId + "|0", "t|" + noteId + "|1"}));
  // With the last argument false, the note's entries are left out, leaving only the two event
  // occurrences.
  EXPECT_EQ(call("calendar.items", {"2025-03-24", "2025-04-07", false}).size(), 2u);

  // The occurrence of 31 March (after the shift) dragged from 10:00 to 12:00 on 2 April: the
  // series starts two days and two hours later.
  const json moved = call("calendar.rescheduleByDrag", {id, {{"start", "2025-04-02T12:00:00"}, {"end", "2025-04-02T13:00:00"}, {"allDay", false}},
                                                        {{"start", "2025-03-31T10:00:00"}, {"end", "2025-03-31T11:00:00"}, {"allDay", false}}});
  // Two days and two hours added to 3 March 10:00 give 5 March 12:00 local, which is 11:00Z at
  // UTC+1.
  EXPECT_EQ(moved["data"]["start"], "2025-03-05T11:00:00.000Z");
  EXPECT_EQ(moved["data"]["rrule"], "FREQ=WEEKLY") << "the rest of the record stays";
  const json toAllDay = call("calendar.rescheduleByDrag", {id, {{"start", "2025-04-04"}, {"allDay", true}},
                                                           {{"start", "2025-04-02T12:00:00"}, {"allDay", false}}});
  // Dropped onto an all-day slot, the record takes the dropped date itself as its start, not a
  // shift of the series, with a one-day end.
  EXPECT_EQ(toAllDay["data"]["start"], "2025-04-04");
  EXPECT_EQ(toAllDay["data"]["end"], "2025-04-05");

  // A failed drag changes nothing and says why.
  const json place = {{"start", "2025-04-04"}, {"allDay", true}};
  EXPECT_EQ(failure("calendar.rescheduleByDrag", {"missing", place, place}), "not_found");
  EXPECT_EQ(failure("calendar.rescheduleByDrag", {id, {{"start", "soon"}}, place}), "invalid");
  // Neither failed drag wrote anything: the record still equals the result of the last successful
  // drag.
  EXPECT_EQ(call("calendar.getEvent", {id})["data"], toAllDay["data"]);
  access.readOnly = true;
  EXPECT_EQ(failure("calendar.rescheduleByDrag", {id, place, place}), "read_only");
  EXPECT_EQ(failure("calendar.createMeetingNote", {id, nullptr, nullptr, json::object(), "en"}), "read_only");
}

TEST_F(CalendarBridge, MeetingNotesStayLinkedUntilTrashed) {
  const json made = call("calendar.createEvent", {{{"title", "Planning"}, {"start", "2025-03-28T09:00"}, {"end", "2025-03-28T10:00"}}});
  const std::string id = made["id"];
  const json labels = {{"when", "Quand"}, {"where", "Lieu"}, {"who", "Participants"}, {"agenda", "Ordre du jour"},
                       {"notes", "Notes"}, {"actions", "Actions"}, {"untitled", "(Sans titre)"}};
  // The dialog's typed title wins over the stored one; the date is the record's start.
  const json first = call("calendar.createMeetingNote", {id, {{"title", "Planning Q2"}}, nullptr, labels, "fr"});
  EXPECT_EQ(first["title"], "Planning Q2 · 28 mars 2025");
  EXPECT_EQ(call("calendar.getEvent", {id})["data"]["noteId"], first["id"]);
  EXPECT_EQ(call("calendar.getEvent", {id})["data"]["title"], "Planning") << "only the link is written to the event";
  EXPECT_EQ(call("calendar.linkedNote", {id}), json({{"id", first["id"]}, {"title", first["title"]}}));

  const json stored = this->stored("notes", first["id"]);
  // The first line of the body is the "when" label followed by the local day and the 09:00 to
  // 10:00 range.
  EXPECT_EQ(stored["body"]["content"][0]["content"][0]["text"], "Quand: ven. 28 mars, 09:00 – 10:00");
  const auto notebooks = onEngine([&] { return repo->listNotebooks(false); });
  ASSERT_EQ(notebooks.size(), 1u);
  EXPECT_EQ(notebooks[0]["name"], "Meetings");
  EXPECT_EQ(notebooks[0]["color"], "#5b9bf0");
  // The note is filed in a new notebook named Meetings with the colour shown.
  EXPECT_EQ(stored["notebook_id"], notebooks[0]["id"]);

  const json agenda = call("calendar.dayAgenda", {"2025-03-28", "en-GB"});
  ASSERT_EQ(agenda.size(), 1u);
  EXPECT_EQ(agenda[0]["time"], "09:00");
  EXPECT_EQ(agenda[0]["note"]["id"], first["id"]);
  EXPECT_TRUE(call("calendar.dayAgenda", {"2025-03-29", "en"}).empty());
  // A day must be in ISO form; a day-first date is invalid.
  EXPECT_EQ(failure("calendar.dayAgenda", {"28/03/2025", "en"}), "invalid");

  // A trashed meeting note no longer counts: the event offers a new one, filed beside it.
  const std::string firstId = first["id"];
  // trashNote reports through a callback, which await turns into a result.
  ASSERT_TRUE(await<Result<json>>([&](auto done) { repo->trashNote(firstId, "", done); }).ok());
  EXPECT_EQ(call("calendar.linkedNote", {id}), nullptr);
  EXPECT_EQ(call("calendar.dayAgenda", {"2025-03-28", "en"})[0]["note"], nullptr);
  // With no dialog title, the stored title "Planning" is used. English gives "Mar 28, 2025".
  const json second = call("calendar.createMeetingNote", {id, nullptr, "2025-03-28T09:00", json::object(), "en"});
  EXPECT_EQ(second["title"], "Planning · Mar 28, 2025");
  EXPECT_EQ(onEngine([&] { return repo->listNotebooks(false); }).size(), 1u) << "the Meetings notebook is found again";
  EXPECT_EQ(failure("calendar.createMeetingNote", {"missing", nullptr, nullptr, json::object(), "en"}), "not_found");
}

TEST_F(CalendarBridge, RemindersShowOncePerDeviceAcrossRestarts) {
  auto store = platform::KeyValueStore::open(dir.path(), platform::deliverOn(engine));
  ASSERT_TRUE(store.ok());
  // 09:50 on 30 March is after the shift. The event's 10-minute reminder falls due now, and the
  // task's 09:45 reminder is already past.
  clock.set(at("2025-03-30T09:50"));
  call("calendar.createEvent", {{{"title", "Call"}, {"start", "2025-03-30T10:00"}, {"reminders", {10}}}});
  create({{"title", "Plans"}, {"body", notes::test::taskDoc({{"Call Ana ⏰ 2025-03-30 09:45", false}})}});
  // The fired-task set is stored unreadable on purpose.
  ASSERT_TRUE((*store)->setItem(kFiredTaskReminders, "{not json").ok());

  std::vector<std::string> shown;
  ReminderWatch::Sources sources{repo.get(), desk.get()};
  const auto runWatch = [&] {
    onEngine([&] {
      // A new watch per run plays a restart. Only the store carries the fired sets between runs.
      ReminderWatch watch(engine, clock, **store, zones.device(), [&] { return sources; }, [&](const json& due) {
        shown.push_back(due["kind"].get<std::string>() + " " + due["title"].get<std::string>());
      });
      watch.check();
      // The second check in the same run shows nothing new.
      watch.check();
      return 0;
    });
  };
  runWatch();
  EXPECT_EQ(shown, (std::vector<std::string>{"event Call", "task Call Ana"})) << "an unreadable fired set counts as empty";
  runWatch();
  EXPECT_EQ(shown.size(), 2u) << "a restart shows nothing again";
  // The fired key joins the event id, the occurrence start in UTC (10:00 at UTC+2 is 08:00Z) and
  // the reminder's minutes.
  EXPECT_EQ(json::parse(*(*store)->getItem(kFiredEventReminders).value()), json::array({"ev|" + onEngine([&] { return repo->listEvents(); })[0].id + "|2025-03-30T08:00:00.000Z|10"}));

  // A viewer's process is handed no events; nothing new shows.
  ASSERT_TRUE((*store)->removeItem(kFiredEventReminders).ok());
  // The sources are read through the getter, so the next run sees no events. The task reminder
  // already fired, so nothing shows.
  sources.events = nullptr;
  runWatch();
  EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace vd::calendar
