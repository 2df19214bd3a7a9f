// The calendar screen's logic in Berlin (a zone with a daylight-saving shift on 30 March 2025):
// grid entries in wall-clock text, where drags land, which reminders are due, and meeting notes.
#include "core/calendar/calendar_view.h"
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/meeting_note.h"
#include "core/calendar/reminders.h"

#include <gtest/gtest.h>

namespace vd::calendar {
namespace {

// Looks the zone up on every call and dereferences it, so Europe/Berlin must exist.
const platform::TimeZone& berlin() { return *platform::ZoneDatabase::system().find("Europe/Berlin"); }

// Reads Berlin wall-clock text, so "2025-03-28T09:00" is 08:00Z (UTC+1).
std::int64_t at(const std::string& localDateTime) { return *readDateTime(localDateTime, berlin()); }

// Normalises in Berlin. On failure it records a test failure and stores null data, so the test
// keeps running.
StoredEvent event(const std::string& id, json input) {
  auto record = normalizeEvent(input, berlin());
  EXPECT_TRUE(record.ok()) << input.dump();
  return {id, record.ok() ? *record : json(), "", ""};
}

TEST(CalendarItems, EventsAndTasksOfTheRangeInWallClockText) {
  const std::vector<StoredEvent> events = {
      event("standup", {{"title", "Standup"}, {"start", "2025-03-28T09:00"}, {"end", "2025-03-28T09:15"},
                        {"rrule", "FREQ=DAILY;COUNT=3"}, {"color", "blue"}, {"noteId", "n1"}, {"location", "Room 2"}}),
      event("trip", {{"title", "Trip"}, {"start", "2025-03-31"}, {"allDay", true}}),
      event("later", {{"title", "Out of range"}, {"start", "2025-04-02T10:00"}}),
  };
  const std::vector<CalendarTask> tasks = {
      {"n2", "Plans", 0, "Call Ana", false, std::nullopt, "2025-03-29T18:30"},
      {"n2", "Plans", 1, "Done already", true, "2025-03-30", "2025-03-30T08:00"},
      {"n2", "Plans", 2, "Too late", false, "2025-04-01", std::nullopt},
  };
  // The range's dates are Berlin dates, and endDate is the day `to` falls on, so it is excluded.
  const VisibleRange range = visibleRange(at("2025-03-28T00:00"), at("2025-04-01T00:00"), berlin());
  EXPECT_EQ(range.firstDate, "2025-03-28");
  EXPECT_EQ(range.endDate, "2025-04-01");

  // The boolean includes tasks. A false value leaves them out, as checked at the end of the test.
  const json entries = calendarItems(events, tasks, range, true, berlin());
  std::vector<std::string> shown;
  // Ids are "e|event|key" for occurrences, "r|note|index" for task reminders and "t|note|index"
  // for dated tasks. Occurrence keys stay UTC, while "start" is wall-clock text.
  for (const auto& e : entries) shown.push_back(e["id"].get<std::string>() + " " + e["start"].get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "e|standup|2025-03-28T08:00:00.000Z 2025-03-28T09:00:00",
                       "e|standup|2025-03-29T08:00:00.000Z 2025-03-29T09:00:00",
                       // After the shift the series keeps 09:00 on the wall clock.
                       "e|standup|2025-03-30T07:00:00.000Z 2025-03-30T09:00:00",
                       "e|trip|2025-03-31 2025-03-31",
                       "r|n2|0 2025-03-29T18:30:00",
                       "t|n2|1 2025-03-30",
                   }))
      << "a ticked task's reminder is gone, its due date stays; dates past the range are left out";

  // The occurrence runs 09:00 to 09:15 in wall-clock text, and a repeating event carries the "rec"
  // class.
  EXPECT_EQ(entries[0]["end"], "2025-03-28T09:15:00");
  EXPECT_EQ(entries[0]["classNames"], json({"vn-ev", "hue-blue", "rec"}));
  EXPECT_EQ(entries[0]["extendedProps"], json({{"kind", "event"}, {"eventId", "standup"}, {"key", "2025-03-28T08:00:00.000Z"},
                                               {"hasNote", true}, {"place", "Room 2"}}));
  // The trip's end is the exclusive next day. It has no colour, and it gets hue-green.
  EXPECT_EQ(entries[3]["end"], "2025-04-01");
  EXPECT_EQ(entries[3]["classNames"], json({"vn-ev", "hue-green"}));
  // 18:30 plus 15 minutes gives 18:45. Reminder entries can't be dragged.
  EXPECT_EQ(entries[4]["end"], "2025-03-29T18:45:00") << "a reminder lasts 15 minutes";
  EXPECT_EQ(entries[4]["editable"], false);
  EXPECT_EQ(entries[4]["classNames"], json({"vn-ev", "vn-ev-task", "rem"}));
  EXPECT_EQ(entries[4]["title"], "Call Ana");
  EXPECT_EQ(entries[5]["classNames"], json({"vn-ev", "vn-ev-task", "done"}));
  EXPECT_EQ(entries[5]["durationEditable"], false);
  EXPECT_EQ(entries[5]["extendedProps"], json({{"kind", "task"}, {"noteId", "n2"}, {"i", 1}, {"checked", true}}));

  // Without tasks only the three standup occurrences and the trip remain.
  EXPECT_EQ(calendarItems(events, tasks, range, false, berlin()).size(), 4u) << "tasks hidden";
}

// Each patch applies the shift between the old and moved spots to the record's own start. Moving
// the 17 March occurrence to the 19th shifts the series start from 3 March to 5 March. There,
// 10:00 in Berlin is 09:00Z.
TEST(RescheduleByDrag, TheShiftMovesTheRecordItself) {
  const json weekly = event("w", {{"start", "2025-03-03T10:00"}, {"end", "2025-03-03T11:00"}, {"rrule", "FREQ=WEEKLY"}}).data;
  const json timed = event("t", {{"start", "2025-03-28T10:00"}, {"end", "2025-03-28T11:30"}}).data;
  const json allDay = event("a", {{"start", "2025-03-10"}, {"end", "2025-03-12"}, {"allDay", true}}).data;
  // Local midnight of a Berlin date, the position of a spot on the all-day row.
  const auto day = [](const std::string& d) { return midnightOf(*readDate(d), berlin()); };
  struct Case {
    const char* what;
    // A reference to the locals above, which outlive the case list.
    const json& record;
    DragSpot moved;
    DragSpot old;
    json patch;
  };
  // DragSpot values are start, optional end and an all-day flag. A timed resize keeps 10:00 and
  // takes 12:00, which is 11:00Z. A spot on the all-day row becomes dates with an exclusive end,
  // so one day without an end runs from the 30th to the 31st. Moving the two-day event 20 days
  // across the shift keeps its two days. Into the grid with no end gives one hour from 13:00Z.
  const std::vector<Case> cases = {
      {"the third of a weekly series two days later moves the series",
       weekly, {at("2025-03-19T10:00"), at("2025-03-19T11:00"), false}, {at("2025-03-17T10:00"), at("2025-03-17T11:00"), false},
       {{"allDay", false}, {"start", "2025-03-05T09:00:00.000Z"}, {"end", "2025-03-05T10:00:00.000Z"}}},
      {"a resize keeps the start and takes the new length",
       timed, {at("2025-03-28T10:00"), at("2025-03-28T12:00"), false}, {at("2025-03-28T10:00"), at("2025-03-28T11:30"), false},
       {{"allDay", false}, {"start", "2025-03-28T09:00:00.000Z"}, {"end", "2025-03-28T11:00:00.000Z"}}},
      {"timed onto the all-day row of another day",
       timed, {day("2025-03-30"), day("2025-03-31"), true}, {at("2025-03-28T10:00"), at("2025-03-28T11:30"), false},
       {{"allDay", true}, {"start", "2025-03-30"}, {"end", "2025-03-31"}}},
      {"timed onto the all-day row without an end gets one day",
       timed, {day("2025-03-30"), std::nullopt, true}, {at("2025-03-28T10:00"), std::nullopt, false},
       {{"allDay", true}, {"start", "2025-03-30"}, {"end", "2025-03-31"}}},
      {"all-day across the shift moves by whole days and keeps its two days",
       allDay, {day("2025-03-30"), day("2025-04-01"), true}, {day("2025-03-10"), day("2025-03-12"), true},
       {{"allDay", true}, {"start", "2025-03-30"}, {"end", "2025-04-01"}}},
      {"all-day into the time grid without an end lasts an hour",
       allDay, {at("2025-03-11T14:00"), std::nullopt, false}, {day("2025-03-10"), day("2025-03-12"), true},
       {{"allDay", false}, {"start", "2025-03-11T13:00:00.000Z"}, {"end", "2025-03-11T14:00:00.000Z"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rescheduleByDrag(c.record, c.moved, c.old, berlin()), c.patch) << c.what;
  }
  // A record whose start can't be read gets no patch.
  EXPECT_EQ(rescheduleByDrag(json{{"start", "soon"}}, cases[0].moved, cases[0].old, berlin()), std::nullopt);
}

// A reminder becomes due at its start minus its minutes. It stays due while less than 12 hours
// have passed since then. The call's reminders are due at 09:45 and 10:00. The 15-minute one drops
// out at 21:46 and the 0-minute one at 22:00, exactly 12 hours later.
TEST(EventReminders, DueOnceTheirTimeCameAndNotLongAfter) {
  const std::vector<StoredEvent> events = {
      event("day", {{"title", "Birthday"}, {"start", "2025-03-31"}, {"allDay", true}, {"reminders", {1440}}}),
      event("call", {{"title", "Call"}, {"start", "2025-03-30T10:00"}, {"reminders", {0, 15}}, {"location", "Phone"}}),
      event("none", {{"title", "Quiet"}, {"start", "2025-03-30T10:00"}, {"reminders", json::array()}}),
  };
  struct Case {
    const char* now;
    std::vector<std::string> keys;
  };
  for (const auto& c : std::vector<Case>{
           {"2025-03-30T08:59", {}},
           // 1,440 minutes before an all-day event: 09:00 the day before.
           {"2025-03-30T09:00", {"ev|day|2025-03-31|1440"}},
           {"2025-03-30T09:45", {"ev|day|2025-03-31|1440", "ev|call|2025-03-30T08:00:00.000Z|15"}},
           {"2025-03-30T10:00", {"ev|day|2025-03-31|1440", "ev|call|2025-03-30T08:00:00.000Z|0", "ev|call|2025-03-30T08:00:00.000Z|15"}},
           // Missed by more than 12 hours (a sleeping device): never.
           {"2025-03-30T21:01", {"ev|call|2025-03-30T08:00:00.000Z|0", "ev|call|2025-03-30T08:00:00.000Z|15"}},
           {"2025-03-30T21:46", {"ev|call|2025-03-30T08:00:00.000Z|0"}},
           {"2025-03-30T22:00", {}},
       }) {
    std::vector<std::string> keys;
    // Keys join "ev", the event id, the occurrence key and the minutes, so each reminder of each
    // occurrence is told apart.
    for (const auto& due : dueEventReminders(events, at(c.now), berlin())) keys.push_back(due.key);
    EXPECT_EQ(keys, c.keys) << c.now;
  }
  const auto due = dueEventReminders(events, at("2025-03-30T10:00"), berlin());
  // "at" names the all-day event's own day at 09:00 local (CEST, UTC+2), not the 09:00 on the 30th
  // when the reminder fell due.
  EXPECT_EQ(reminderEvent(due[0], "en-GB", berlin())["at"], "2025-03-31T07:00:00.000Z") << "09:00 local of its day";
  EXPECT_EQ(reminderEvent(due[1], "en-GB", berlin()),
            json({{"kind", "event"}, {"key", "ev|call|2025-03-30T08:00:00.000Z|0"}, {"eventId", "call"}, {"title", "Call"},
                  {"location", "Phone"}, {"minutes", 0}, {"at", "2025-03-30T08:00:00.000Z"}, {"when", "Sun 10:00"}, {"allDay", false}}));
}

// Task reminders are due from their wall-clock time for under 12 hours and only while unticked.
// "Tomorrow" has not come yet.
TEST(TaskReminders, UntickedAndInsideTwelveHours) {
  const std::vector<CalendarTask> tasks = {
      {"n", "Plans", 0, "Call Ana", false, std::nullopt, "2025-03-30T09:00"},
      {"n", "Plans", 1, "Ticked", true, std::nullopt, "2025-03-30T09:00"},
      {"n", "Plans", 2, "Tomorrow", false, std::nullopt, "2025-03-31T09:00"},
      {"n", "Plans", 3, std::string(400, 'x'), false, std::nullopt, "2025-03-30T08:00"},
  };
  const auto due = dueTaskReminders(tasks, at("2025-03-30T09:00"), berlin());
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].key, "n|2025-03-30T09:00|Call Ana");
  // The 400-character task is due an hour early, and its key of note id, time and text is cut to
  // 300 characters.
  EXPECT_EQ(due[1].key.size(), 300u) << "keys are cut";
  EXPECT_EQ(reminderEvent(due[0]), json({{"kind", "task"}, {"key", due[0].key}, {"noteId", "n"}, {"noteTitle", "Plans"}, {"title", "Call Ana"}}));
  // At 21:01 "Call Ana" is 12 hours 1 minute late and the long task 13 hours 1 minute late, so
  // neither is due.
  EXPECT_TRUE(dueTaskReminders(tasks, at("2025-03-30T21:01"), berlin()).empty());
}

TEST(MeetingNote, TimeLabelsAndDocument) {
  const json timed = event("m", {{"title", "Planning"}, {"start", "2025-03-28T09:00"}, {"end", "2025-03-28T10:30"},
                                 {"location", "Room 2"}, {"description", "Quarterly goals"},
                                 {"attendees", {{{"name", "Ana"}, {"email", "ana@x.org"}}, {{"name", ""}, {"email", "bo@x.org"}}}}})
                         .data;
  const json trip = event("t", {{"title", ""}, {"start", "2025-03-28"}, {"end", "2025-03-31"}, {"allDay", true}}).data;
  EXPECT_EQ(meetingWhen(timed, "en-GB", berlin()), "Fri, 28 Mar, 09:00 – 10:30");
  // The all-day end date is exclusive, so the label shows the last day, 30 March.
  EXPECT_EQ(meetingWhen(trip, "en-GB", berlin()), "Fri, 28 Mar – Sun, 30 Mar");
  EXPECT_EQ(meetingWhen(json{{"start", "later"}}, "en", berlin()), "later") << "unreadable: as stored";
  EXPECT_EQ(meetingWhen(timed, "fr", berlin()), "ven. 28 mars, 09:00 – 10:30");

  // Only text values replace a label. The non-text "agenda" keeps the English default.
  const MeetingLabels labels = MeetingLabels::fromJson({{"who", "Invités"}, {"agenda", 7}});
  EXPECT_EQ(labels.who, "Invités");
  EXPECT_EQ(labels.agenda, "Agenda") << "a label that isn't text stays English";
  // The title adds the occurrence's date to the event title. An empty title gives "(No title)",
  // even with no occurrence.
  EXPECT_EQ(meetingTitle(timed, at("2025-03-28T09:00"), labels, "en-GB", berlin()), "Planning · 28 Mar 2025");
  EXPECT_EQ(meetingTitle(trip, std::nullopt, labels, "en-GB", berlin()), "(No title)");

  const json body = meetingNoteBody(timed, labels, "Fri 28 Mar");
  std::vector<std::string> outline;
  // Reduces each block to its type and the text of its first child, when there is one. An attendee
  // with an empty name is listed by email.
  for (const auto& block : body["content"]) {
    const json first = block.contains("content") ? block["content"][0] : json();
    outline.push_back(block["type"].get<std::string>() + (first.contains("text") ? ":" + first["text"].get<std::string>() : ""));
  }
  EXPECT_EQ(outline, (std::vector<std::string>{"paragraph:When: Fri 28 Mar", "paragraph:Where: Room 2", "paragraph:Invités: Ana, bo@x.org",
                                               "paragraph:Quarterly goals", "heading:Agenda", "bulletList", "heading:Notes",
                                               "paragraph", "heading:Action items", "taskList"}));
  // Block 9 is the action-item task list, whose first item starts unticked.
  EXPECT_EQ(body["content"][9]["content"][0]["attrs"]["checked"], false);
}

}  // namespace
}  // namespace vd::calendar
