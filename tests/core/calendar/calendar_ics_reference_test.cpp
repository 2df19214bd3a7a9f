// Calendar files against independent implementations (Debian's python3-icalendar and
// python3-recurring-ical-events): what we write parses there with the same fields and expands
// to the same occurrences, and what icalendar writes reads here as it meant.
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/ics.h"
#include "core/calendar/recurrence.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vd::calendar {
namespace {

// Compares calendar files with a Python reference script that runs in three modes: read, expand
// and write. Sample events are normalized in a Berlin device zone and written to ours.ics by
// writeSample, with a fixed stamp time and host. In "read" mode the script prints one JSON line
// per event, compared field by field. In "expand" mode it prints "uid key" lines, compared as a
// multiset with our UTC expansion. In "write" mode the script writes its own file and prints the
// expected fields of each event, which parseIcs must reproduce.
constexpr const char* kScript = VERDALIS_SOURCE_DIR "/tests/core/calendar/ics_reference.py";

// Prepends the script path to the arguments and collects output lines until none arrives within 60
// seconds. The exit status is only an EXPECT, so the collected lines are returned even when the
// script fails.
std::vector<std::string> runPython(const std::vector<std::string>& args) {
  std::vector<std::string> full = {kScript};
  full.insert(full.end(), args.begin(), args.end());
  auto python = test::Subprocess::start("/usr/bin/python3", full);
  std::vector<std::string> lines;
  while (auto line = python.readLine(std::chrono::seconds(60))) lines.push_back(*line);
  EXPECT_EQ(python.wait(), 0) << "the reference failed";
  return lines;
}

const platform::ZoneDatabase& berlinDevice() {
  // Built once and reused, so every test sees the same device zone.
  static const platform::ZoneDatabase zones =
      platform::ZoneDatabase::system().withDevice(platform::ZoneDatabase::system().find("Europe/Berlin"));
  return zones;
}

// Events worth writing: every field, escapes, long UTF-8 text, both kinds of dates and rules.
std::vector<StoredEvent> sampleEvents() {
  // Inputs written without Z, such as "09:00", are read as wall-clock times in this zone.
  const auto& local = berlinDevice().device();
  std::string longText;
  while (longText.size() < 600) longText += "Grüße, naïve café; 😀 \\ ";
  const json inputs[] = {
      {{"title", "Planning, Q3; \"big\" \\ one"},
       {"start", "2024-07-05T09:00"},
       {"end", "2024-07-05T10:30"},
       {"description", "line one\nline two\n\nline four"},
       {"location", longText},
       {"url", "https://example.org/a?b=c;d"},
       {"rrule", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=8"},
       {"exdates", {"2024-07-19T09:00"}},
       {"reminders", {0, 15, 1440}},
       {"attendees", {{{"name", "Lee, Ann"}, {"email", "ann@example.org"}}, {{"name", ""}, {"email", "bob@example.org"}}}}},
      {{"title", "Holiday"}, {"start", "2024-12-24"}, {"end", "2024-12-27"}, {"allDay", true}, {"rrule", "FREQ=YEARLY"},
       {"exdates", {"2025-12-24"}}, {"uid", "holiday-2024@elsewhere.example"}},
      {{"title", "Last day"}, {"start", "2024-01-31T18:00Z"}, {"rrule", "FREQ=MONTHLY;BYMONTHDAY=-1;UNTIL=20240630"}},
      {{"title", "Second Tuesday"}, {"start", "2024-03-12T08:00Z"}, {"end", "2024-03-12T08:00Z"},
       {"rrule", "FREQ=MONTHLY;BYDAY=2TU,-1FR"}},
      {{"title", "Across the spring shift"}, {"start", "2024-03-29T09:00"}, {"rrule", "FREQ=DAILY;COUNT=5"}},
  };
  std::vector<StoredEvent> out;
  int n = 0;
  for (const auto& input : inputs) {
    // The counter fills the last digit of a 36-character id. Ten or more inputs would give a
    // longer id.
    out.push_back({"00000000-0000-4000-8000-00000000000" + std::to_string(n++), normalizeEvent(input, local).value(), "", ""});
  }
  return out;
}

std::string writeSample(const test::TempDir& dir, const std::vector<StoredEvent>& events) {
  IcsOptions options;
  // A fixed now keeps DTSTAMP identical across runs. The host forms the UID "id@host" for events
  // that have no uid of their own.
  options.nowMs = *readDateTime("2024-06-01T12:00:00Z", *platform::TimeZone::utc());
  options.host = "verdalis.example";
  const std::string text = writeIcs(events, options, berlinDevice().device());
  // Binary mode keeps the CR LF line ends byte for byte.
  std::ofstream(dir / "ours.ics", std::ios::binary) << text;
  return text;
}

TEST(IcsReference, OurFileParsesThereWithTheSameFields) {
  test::TempDir dir;
  const auto events = sampleEvents();
  const std::string text = writeSample(dir, events);

  // Every physical line: at most 75 octets, ended by CR LF.
  std::size_t start = 0;
  // Fails if the text does not end with CR LF, because the last line would then have no terminator
  // to find.
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "the text ends with CR LF";
    EXPECT_LE(end - start, 75u) << text.substr(start, end - start);
    EXPECT_EQ(text.substr(start, end - start).find('\n'), std::string::npos);
    start = end + 2;
  }

  const auto lines = runPython({"read", (dir / "ours.ics").string()});
  ASSERT_EQ(lines.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json theirs = json::parse(lines[i]);
    const json& ours = events[i].data;
    SCOPED_TRACE(ours.dump());
    EXPECT_EQ(theirs["uid"], ours["uid"].is_string() ? ours["uid"].get<std::string>() : events[i].id + "@verdalis.example");
    EXPECT_EQ(theirs["summary"], ours["title"]);
    EXPECT_EQ(theirs["description"], ours["description"]);
    EXPECT_EQ(theirs["location"], ours["location"]);
    EXPECT_EQ(theirs["url"], ours["url"]);
    EXPECT_EQ(theirs["start"], ours["start"]);
    EXPECT_EQ(theirs["end"], ours["end"]);
    EXPECT_EQ(theirs["exdates"], ours["exdates"]);
    json people = json::array();
    // Attendees are expected as [name, "mailto:" + email] pairs.
    for (const auto& a : ours["attendees"]) people.push_back({a["name"], "mailto:" + a["email"].get<std::string>()});
    EXPECT_EQ(theirs["attendees"], people);
    json alarms = json::array();
    // A reminder in minutes becomes a trigger in seconds before the start; 15 gives -900.
    for (const auto& m : ours["reminders"]) alarms.push_back(-60 * m.get<int>());
    EXPECT_EQ(theirs["alarms"], alarms);
    // Our rule, with the week start stated for rules whose weeks matter.
    const std::string rule = ours["rrule"];
    // WKST=SU is expected exactly for weekly rules whose INTERVAL follows FREQ. The parsed rules
    // must still be equal, so adding the week start must not change the meaning.
    const bool sundayWeeks = rule.starts_with("FREQ=WEEKLY;INTERVAL=");
    const std::string theirRule = theirs["rrule"];
    EXPECT_EQ(parseRecurrence(theirRule, *platform::TimeZone::utc()), parseRecurrence(rule, *platform::TimeZone::utc()));
    EXPECT_EQ(theirRule.find("WKST=SU") != std::string::npos, sundayWeeks) << theirRule;
  }
}

TEST(IcsReference, RecurringIcalEventsExpandsOurFileAsWeDo) {
  test::TempDir dir;
  const auto events = sampleEvents();
  writeSample(dir, events);
  const char* from = "2024-01-01T00:00:00.000Z";
  const char* to = "2026-06-01T00:00:00.000Z";
  std::multiset<std::string> theirs;
  for (const auto& line : runPython({"expand", (dir / "ours.ics").string(), from, to})) theirs.insert(line);

  // Exported times are UTC, so other programs repeat a series at the same UTC time; ours keep
  // the wall-clock time of the device's zone. They agree where that zone is UTC.
  std::multiset<std::string> ours;
  for (const auto& event : events) {
    const std::string uid = event.data["uid"].is_string() ? event.data["uid"].get<std::string>() : event.id + "@verdalis.example";
    const auto& utc = *platform::TimeZone::utc();
    // Expanding in UTC matches the exported UTC times, per the note above.
    for (const auto& o : expandOccurrences(event.data, *readDateTime(from, utc), *readDateTime(to, utc), 1500, utc)) {
      ours.insert(uid + " " + o.key);
    }
  }
  // Guards against both sides agreeing on an empty or nearly empty set.
  EXPECT_GT(ours.size(), 30u);
  EXPECT_EQ(ours, theirs);
}

TEST(IcsReference, WhatIcalendarWritesReadsHereAsMeant) {
  test::TempDir dir;
  // The script writes theirs.ics and prints one JSON object per event with the fields reading must
  // produce.
  const auto expected = runPython({"write", (dir / "theirs.ics").string()});
  std::ifstream in(dir / "theirs.ics", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const ParsedIcs parsed = parseIcs(text, berlinDevice());
  // Exactly one event in the reference file is expected to be skipped.
  EXPECT_EQ(parsed.skipped, 1) << "the cancelled event";
  ASSERT_EQ(parsed.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json want = json::parse(expected[i]);
    const json& got = parsed.events[i];
    // Only the keys the reference lists are checked; any other fields of the record are ignored.
    for (const auto& [key, value] : want.items()) {
      if (key == "uid") {
        EXPECT_EQ(got["uid"], value);
      } else {
        EXPECT_EQ(got[key], value) << want["uid"] << " " << key;
      }
    }
    EXPECT_EQ(got["src"], "ics");
  }
}

}  // namespace
}  // namespace vd::calendar
