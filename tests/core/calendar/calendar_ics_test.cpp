// Calendar files: escaping and folding, the exact lines written, and what reading makes of
// well-formed, odd and hostile files.
#include "core/calendar/dates.h"
#include "core/calendar/ics.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace vd::calendar {
namespace {

// Unit tests for the iCalendar text layer: escaping, line folding, the exact output of writeIcs,
// and how parseIcs converts, skips, warns about and bounds its input. The helpers build calendar
// text with CR LF endings (crlf, calendarWith) and read back a single event (onlyEvent), with a
// device zone of either UTC (the default) or Berlin, which decides what floating times mean.
const platform::ZoneDatabase& utcZones() {
  static const platform::ZoneDatabase zones = platform::ZoneDatabase::system().withDevice(platform::TimeZone::utc());
  return zones;
}
const platform::ZoneDatabase& berlinZones() {
  static const platform::ZoneDatabase zones =
      platform::ZoneDatabase::system().withDevice(platform::ZoneDatabase::system().find("Europe/Berlin"));
  return zones;
}

// Every line is followed by CR LF, including the last.
std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// A calendar holding the given VEVENT body lines.
std::string calendarWith(std::initializer_list<std::string_view> eventLines) {
  // The body lines go between BEGIN:VEVENT and END:VEVENT, and no DTSTART is added, so a test
  // without one exercises a skip.
  std::string out = crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT"});
  for (auto line : eventLines) {
    out += line;
    out += "\r\n";
  }
  return out + crlf({"END:VEVENT", "END:VCALENDAR"});
}

json onlyEvent(const std::string& text, const platform::ZoneDatabase& zones = utcZones()) {
  const ParsedIcs parsed = parseIcs(text, zones);
  EXPECT_EQ(parsed.events.size(), 1u) << text;
  // With no event parsed it returns a null json, so the field checks that follow fail instead of
  // reading past the end.
  return parsed.events.empty() ? json() : parsed.events[0];
}

TEST(IcsText, EscapeAndUnescape) {
  // Comma, semicolon and backslash each gain a backslash.
  EXPECT_EQ(icsEscape("a,b;c\\"), "a\\,b\\;c\\\\");
  // CR LF, a lone LF and a lone CR each become the two characters backslash-n.
  EXPECT_EQ(icsEscape("one\r\ntwo\nthree\rfour"), "one\\ntwo\\nthree\\nfour");
  // Both \n and \N read as a line break. An unknown escape like \x and a trailing lone backslash
  // are kept as written.
  EXPECT_EQ(icsUnescape("a\\,b\\;c\\\\ d\\nE\\Nf \\x \\"), "a,b;c\\ d\nE\nf \\x \\");
  // Tab is left unescaped. A literal backslash followed by n must survive the round trip as those
  // two characters.
  for (const std::string s : {"Title, with; all\\", "tab\there", "trailing\\", "\\n literal", "ü€😀"}) {
    EXPECT_EQ(icsUnescape(icsEscape(s)), s);
  }
}

TEST(IcsText, FoldingNeverSplitsACharacter) {
  const std::string line(200, 'x');
  // The first physical line holds 75 bytes. Each continuation line starts with a space, leaving 74
  // bytes of content, so 200 splits as 75 + 74 + 51.
  EXPECT_EQ(foldIcsLine(line), line.substr(0, 75) + "\r\n " + line.substr(75, 74) + "\r\n " + line.substr(149));
  // A line of exactly 75 bytes is not folded.
  EXPECT_EQ(foldIcsLine(std::string(75, 'y')), std::string(75, 'y'));
  // Two-, three- and four-byte characters: every physical line at most 75 bytes, and joining
  // them back gives the line.
  for (const std::string unit : {"é", "€", "😀", "a€"}) {
    std::string text = "DESCRIPTION:";
    while (text.size() < 400) text += unit;
    const std::string folded = foldIcsLine(text);
    std::string joined;
    std::size_t start = 0;
    // Using <= lets the last piece, which has no CR LF, be read. Afterwards start becomes size + 2
    // and the loop ends.
    while (start <= folded.size()) {
      const std::size_t end = std::min(folded.find("\r\n", start), folded.size());
      const std::string piece = folded.substr(start, end - start);
      EXPECT_LE(piece.size(), 75u);
      // Continuation pieces drop their leading space before the UTF-8 check. A character split at
      // a fold would leave invalid bytes at one end.
      EXPECT_TRUE(text::isValidUtf8(start == 0 ? piece : piece.substr(1))) << "a character was split";
      joined += start == 0 ? piece : piece.substr(1);
      start = end + 2;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(IcsWriter, ExactLines) {
  // e3 has no start and is not written. e4 has an HOURLY rule and a date exception, and neither
  // appears in the output. Fields like color, noteId and src are never written.
  const std::vector<StoredEvent> events = {
      {"e1",
       {{"title", "Team, sync; notes\\"},
        {"start", "2024-03-05T14:00:00.000Z"},
        {"end", "2024-03-05T15:00:00.000Z"},
        {"allDay", false},
        {"location", "Room 1"},
        {"description", "Line1\nLine2"},
        {"rrule", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU"},
        {"exdates", {"2024-03-19T14:00:00.000Z", "2024-04-02"}},
        {"reminders", {0, 15}},
        {"color", "blue"},
        {"attendees",
         {{{"name", "Ann \"A\" Lee"}, {"email", "ann@example.com"}},
          {{"name", ""}, {"email", "bob@example.com"}},
          {{"name", "No Mail"}, {"email", ""}}}},
        {"noteId", nullptr},
        {"url", "https://example.com/x"},
        {"uid", nullptr},
        {"src", "local"}},
       "",
       ""},
      {"e2",
       {{"title", ""},
        {"start", "2024-02-29"},
        {"end", "2024-03-01"},
        {"allDay", true},
        {"rrule", "FREQ=YEARLY"},
        {"exdates", {"2025-02-28T00:00:00.000Z"}},
        {"reminders", {1440}},
        {"uid", "imported@elsewhere"}},
       "",
       ""},
      {"e3", {{"title", "no start"}}, "", ""},
      {"e4", {{"start", "2024-03-05T14:00:00.000Z"}, {"rrule", "FREQ=HOURLY"}, {"exdates", {"2024-03-05"}}}, "", ""},
  };
  IcsOptions options;
  options.name = "My, Cal";
  // DTSTAMP drops the 456 milliseconds.
  options.nowMs = *readDateTime("2024-03-01T10:20:30.456Z", *platform::TimeZone::utc());
  options.host = "verdalis.example";
  // Timed times are written in UTC and dates use VALUE=DATE. A date exception on a timed event and
  // a timed exception on an all-day event keep the event's kind. Quotes are removed from CN, and
  // an attendee without an email is left out. A reminder of 0 gives PT0S, and 1440 stays in
  // minutes. Alarms reuse the escaped title, or "Reminder" when the title is empty. An event
  // without an end gets DTEND equal to DTSTART.
  const std::string expected = crlf({
      "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Verdalis//Calendar//EN", "CALSCALE:GREGORIAN", "METHOD:PUBLISH",
      "X-WR-CALNAME:My\\, Cal",
      "BEGIN:VEVENT", "UID:e1@verdalis.example", "DTSTAMP:20240301T102030Z", "DTSTART:20240305T140000Z",
      "DTEND:20240305T150000Z", "SUMMARY:Team\\, sync\\; notes\\\\", "DESCRIPTION:Line1\\nLine2", "LOCATION:Room 1",
      "URL:https://example.com/x", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU;WKST=SU", "EXDATE:20240319T140000Z",
      "EXDATE;VALUE=DATE:20240402", "ATTENDEE;CN=\"Ann A Lee\":mailto:ann@example.com", "ATTENDEE:mailto:bob@example.com",
      "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Team\\, sync\\; notes\\\\", "TRIGGER:PT0S", "END:VALARM",
      "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Team\\, sync\\; notes\\\\", "TRIGGER:-PT15M", "END:VALARM",
      "END:VEVENT",
      "BEGIN:VEVENT", "UID:imported@elsewhere", "DTSTAMP:20240301T102030Z", "DTSTART;VALUE=DATE:20240229",
      "DTEND;VALUE=DATE:20240301", "SUMMARY:", "RRULE:FREQ=YEARLY", "EXDATE;VALUE=DATE:20250228", "BEGIN:VALARM",
      "ACTION:DISPLAY", "DESCRIPTION:Reminder", "TRIGGER:-PT1440M", "END:VALARM", "END:VEVENT",
      "BEGIN:VEVENT", "UID:e4@verdalis.example", "DTSTAMP:20240301T102030Z", "DTSTART:20240305T140000Z",
      "DTEND:20240305T140000Z", "SUMMARY:", "END:VEVENT",
      "END:VCALENDAR"});
  EXPECT_EQ(writeIcs(events, options, *platform::TimeZone::utc()), expected);

  // Resource mode drops METHOD and the calendar name but keeps the rest of the header.
  options.resource = true;
  const std::string resource = writeIcs({events[3]}, options, *platform::TimeZone::utc());
  EXPECT_EQ(resource.find("METHOD"), std::string::npos);
  EXPECT_EQ(resource.find("X-WR-CALNAME"), std::string::npos);
  const std::string head =
      crlf({"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Verdalis//Calendar//EN", "CALSCALE:GREGORIAN", "BEGIN:VEVENT"});
  EXPECT_EQ(resource.substr(0, head.size()), head);
}

TEST(IcsWriter, ValuesWrittenAsTheyAreCannotStartLines) {
  // A line break inside a UID, URL or attendee would otherwise end the property early and the
  // rest would be read as a line of its own, here a second event.
  const StoredEvent event{"e",
                          {{"title", "a\rEND:VEVENT"},
                           {"start", "2024-03-05T14:00:00.000Z"},
                           {"uid", "u\r\nEND:VEVENT\r\nBEGIN:VEVENT"},
                           {"url", "https://x\nDTSTART:19700101T000000Z"},
                           {"attendees", {{{"name", "n\"\r\nX:y"}, {"email", "e@x\nRRULE:FREQ=DAILY"}}}}},
                          "",
                          ""};
  // With default options and no host, the uid given in the event is used.
  const std::string text = writeIcs({event}, {}, *platform::TimeZone::utc());
  const ParsedIcs back = parseIcs(text, utcZones());
  ASSERT_EQ(back.events.size(), 1u) << text;
  // The CR in the title is escaped, so it reads back as a line break inside the title.
  EXPECT_EQ(back.events[0]["title"], "a\nEND:VEVENT");
  // Line breaks are removed from values that are written unescaped, so the injected lines stay
  // part of the UID.
  EXPECT_EQ(back.events[0]["uid"], "uEND:VEVENTBEGIN:VEVENT");
  // The break in the URL did not start an RRULE line, and DTSTART keeps its real value.
  EXPECT_EQ(back.events[0]["rrule"], nullptr);
  EXPECT_EQ(back.events[0]["start"], "2024-03-05T14:00:00.000Z");
}

TEST(IcsReader, Conversions) {
  struct Case {
    const char* why;
    std::string text;
    json expected;  // fields of the record that must hold
  };
  // Device-local times are read against utcZones, so a floating 09:00 reads as 09:00Z, including
  // the two cases whose TZID is rejected. A DURATION on an all-day event rounds up to whole days
  // with at least one: 2 days 13 hours gives 3, and one hour gives 1. For alarms, only triggers
  // before or at the start count, and a partial minute rounds up (90 s gives 2). After-start,
  // end-related and absolute triggers are dropped, and the minutes come out sorted.
  const Case cases[] = {
      {"a timed event in UTC with a duration",
       calendarWith({"DTSTART:20240305T140000Z", "DURATION:PT1H30M", "SUMMARY:Sync\\, weekly", "UID:abc@x"}),
       {{"start", "2024-03-05T14:00:00.000Z"}, {"end", "2024-03-05T15:30:00.000Z"}, {"allDay", false},
        {"title", "Sync, weekly"}, {"uid", "abc@x"}, {"src", "ics"}}},
      {"TZID in quotes names the zone of the wall clock",
       calendarWith({"DTSTART;TZID=\"America/New_York\":20240705T090000", "DTEND;TZID=Europe/Berlin:20240705T160000"}),
       {{"start", "2024-07-05T13:00:00.000Z"}, {"end", "2024-07-05T14:00:00.000Z"}}},
      {"a Berlin time inside the spring gap takes the offset before it",
       calendarWith({"DTSTART;TZID=Europe/Berlin:20240331T023000"}),
       {{"start", "2024-03-31T01:30:00.000Z"}, {"end", "2024-03-31T01:30:00.000Z"}}},
      {"a repeated Berlin hour is its first occurrence", calendarWith({"DTSTART;TZID=Europe/Berlin:20241027T023000"}),
       {{"start", "2024-10-27T00:30:00.000Z"}}},
      {"a New York time inside the spring gap: 03:30 EDT",
       calendarWith({"DTSTART;TZID=America/New_York:20240310T023000"}), {{"start", "2024-03-10T07:30:00.000Z"}}},
      {"no zone: the device's wall clock", calendarWith({"DTSTART:20240705T090000"}),
       {{"start", "2024-07-05T09:00:00.000Z"}}},
      {"zone names are never paths", calendarWith({"DTSTART;TZID=../../etc/passwd:20240705T090000"}),
       {{"start", "2024-07-05T09:00:00.000Z"}}},
      {"an absolute name reads as device-local",
       calendarWith({"DTSTART;TZID=/usr/share/zoneinfo/Asia/Tokyo:20240705T090000"}),
       {{"start", "2024-07-05T09:00:00.000Z"}}},
      {"a date-form DTEND on a timed event: end = start",
       calendarWith({"DTSTART:20240305T140000Z", "DTEND;VALUE=DATE:20240306"}),
       {{"end", "2024-03-05T14:00:00.000Z"}}},
      {"all day with DTEND equal to DTSTART", calendarWith({"DTSTART;VALUE=DATE:20240305", "DTEND;VALUE=DATE:20240305"}),
       {{"start", "2024-03-05"}, {"end", "2024-03-06"}, {"allDay", true}}},
      {"all day with a duration in days", calendarWith({"DTSTART;VALUE=DATE:20240305", "DURATION:P2DT13H"}),
       {{"end", "2024-03-08"}}},
      {"all day with a short duration: one day", calendarWith({"DTSTART:20240305", "DURATION:PT1H"}),
       {{"end", "2024-03-06"}}},
      {"first property of a name wins",
       calendarWith({"SUMMARY:first", "SUMMARY:second", "DTSTART:20240305T140000Z", "DTSTART:20250101T000000Z"}),
       {{"title", "first"}, {"start", "2024-03-05T14:00:00.000Z"}}},
      {"EXDATE lists with their own zones, dates and instants",
       calendarWith({"DTSTART:20240305T140000Z", "RRULE:FREQ=DAILY",
                     "EXDATE;TZID=Europe/Berlin:20240306T150000,20240307T150000", "EXDATE;VALUE=DATE:20240310",
                     "EXDATE:20240311T140000Z,garbage"}),
       {{"rrule", "FREQ=DAILY"},
        {"exdates", {"2024-03-06T14:00:00.000Z", "2024-03-07T14:00:00.000Z", "2024-03-10", "2024-03-11T14:00:00.000Z"}}}},
      {"attendees: CN and the address without mailto",
       calendarWith({"DTSTART:20240305T140000Z", "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Lee, Ann\":MAILTO:ann@x.org",
                     "ATTENDEE:bob@x.org"}),
       {{"attendees", {{{"name", "Lee, Ann"}, {"email", "ann@x.org"}}, {{"name", ""}, {"email", "bob@x.org"}}}}}},
      {"alarms: before the start, at it, after it, related to the end, absolute",
       calendarWith({"DTSTART:20240305T140000Z", "BEGIN:VALARM", "TRIGGER:-P1D", "END:VALARM", "BEGIN:VALARM",
                     "TRIGGER;VALUE=DURATION:PT0S", "END:VALARM", "BEGIN:VALARM", "TRIGGER:PT5M", "END:VALARM",
                     "BEGIN:VALARM", "TRIGGER;RELATED=END:-PT5M", "END:VALARM", "BEGIN:VALARM",
                     "TRIGGER;VALUE=DATE-TIME:20240305T130000Z", "END:VALARM", "BEGIN:VALARM", "TRIGGER:-PT90S",
                     "END:VALARM"}),
       {{"reminders", {0, 2, 1440}}}},
      {"nested components are passed over, their properties too",
       calendarWith({"DTSTART:20240305T140000Z", "BEGIN:X-THING", "SUMMARY:inner", "BEGIN:VEVENT", "SUMMARY:deeper",
                     "END:VEVENT", "END:X-THING", "SUMMARY:outer"}),
       {{"title", "outer"}}},
      {"folded lines unfold, parameters hold quoted ':' and ';'",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2024030\r\n 5T140000Z\r\nDESCRIPTION;X-A=\"a:b;c\":line o\r\n\tne\\nline "
       "two\nLOCATION:lf only\rURL:https://x.example/\r\nEND:VEVENT\r\nEND:VCALENDAR",
       {{"start", "2024-03-05T14:00:00.000Z"}, {"description", "line one\nline two"}, {"location", "lf only"},
        {"url", "https://x.example/"}}},
  };
  // Only the fields a case lists are checked.
  for (const auto& c : cases) {
    const json event = onlyEvent(c.text);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(event[key], value) << c.why << ": " << key;
  }
  // The same floating time with a Berlin device reads at UTC+2 in summer, so 09:00 becomes 07:00Z.
  EXPECT_EQ(onlyEvent(calendarWith({"DTSTART:20240705T090000"}), berlinZones())["start"], "2024-07-05T07:00:00.000Z");
}

TEST(IcsReader, SkipsAndWarnings) {
  struct Case {
    const char* why;
    std::string text;
    std::size_t events;
    int skipped;
    std::vector<std::string> warnings;
  };
  // Overrides and cancelled events, where STATUS matches in any case, are counted as skipped. A
  // file that is not a calendar produces a warning but counts no skips. A lowercase BEGIN is
  // accepted, and properties outside any VEVENT are ignored. In the rule warning, the rule text is
  // cut to 60 characters.
  const Case cases[] = {
      {"a changed single occurrence", calendarWith({"DTSTART:20240305T140000Z", "RECURRENCE-ID:20240305T140000Z"}), 0, 1, {}},
      {"cancelled", calendarWith({"DTSTART:20240305T140000Z", "STATUS:cancelled"}), 0, 1, {}},
      {"no DTSTART", calendarWith({"SUMMARY:x"}), 0, 1, {}},
      {"impossible dates", calendarWith({"DTSTART;VALUE=DATE:20240230"}), 0, 1, {}},
      {"an hour 24", calendarWith({"DTSTART:20240305T240000Z"}), 0, 1, {}},
      {"year 0000 is a date", calendarWith({"DTSTART;VALUE=DATE:00000101"}), 1, 0, {}},
      {"an unsupported rule keeps the event single",
       calendarWith({"DTSTART:20240305T140000Z", "RRULE:FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2;X-A-VERY-LONG-PART=0123456789012345"}),
       1, 0, {"Unsupported repeat rule kept as a single event: FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2;X-A-VERY-LONG-PART=01234567"}},
      {"not a calendar", "BEGIN:VEVENT\r\nDTSTART:20240305T140000Z\r\nEND:VEVENT\r\n", 0, 0, {"Not an iCalendar file"}},
      {"events outside a calendar's BEGIN are still read only inside a VEVENT",
       "begin:vcalendar\r\nSUMMARY:stray\r\nBEGIN:VEVENT\r\nDTSTART:20240305T140000Z\r\nEND:VEVENT\r\n", 1, 0, {}},
  };
  for (const auto& c : cases) {
    const ParsedIcs parsed = parseIcs(c.text, utcZones());
    EXPECT_EQ(parsed.events.size(), c.events) << c.why;
    EXPECT_EQ(parsed.skipped, c.skipped) << c.why;
    EXPECT_EQ(parsed.warnings, c.warnings) << c.why;
  }
}

TEST(IcsReader, LimitsAndHostileInput) {
  std::string many = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 2500; ++i) many += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nDTSTART:20240305T140000Z\r\nEND:VEVENT\r\n";
  const ParsedIcs capped = parseIcs(many, utcZones());
  // Events after the first 2000 are dropped, so the last one kept has uid 1999.
  EXPECT_EQ(capped.events.size(), 2000u);
  EXPECT_EQ(capped.events.back()["uid"], "1999");
  EXPECT_EQ(capped.warnings, std::vector<std::string>{"Only the first 2000 events were imported"});

  std::string exactly = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 2000; ++i) exactly += "BEGIN:VEVENT\r\nDTSTART:20240305T140000Z\r\nEND:VEVENT\r\n";
  EXPECT_TRUE(parseIcs(exactly, utcZones()).warnings.empty()) << "2,000 events are all imported: nothing to warn about";

  std::string huge = "BEGIN:VCALENDAR\r\n" + std::string(5'000'000, 'x');
  // The size limit lies between these two inputs: about 5,000,017 UTF-16 units are rejected and
  // about 3,000,000 are accepted.
  EXPECT_EQ(parseIcs(huge, utcZones()).warnings, std::vector<std::string>{"File too large"});
  // The limit counts UTF-16 units: three million "é" are six million bytes but fit.
  std::string accents = "BEGIN:VCALENDAR\r\nX:";
  while (accents.size() < 6'000'000) accents += "é";
  EXPECT_TRUE(parseIcs(accents, utcZones()).warnings.empty());

  // Deep nesting, a 5 MB line, a huge EXDATE list, huge counts and durations: bounded and calm.
  std::string deep = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240305T140000Z\r\n";
  for (int i = 0; i < 100'000; ++i) deep += "BEGIN:X\r\n";
  deep += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // The END:VEVENT line comes 100,000 levels deep, so it never closes the event.
  EXPECT_EQ(parseIcs(deep, utcZones()).events.size(), 0u) << "the event never closes at depth 0";

  std::string exdates = "EXDATE:20240306T140000Z";
  for (int i = 0; i < 10'000; ++i) exdates += ",20240307T140000Z";
  const json odd = onlyEvent(calendarWith({"DTSTART:20240305T140000Z", "RRULE:FREQ=DAILY;COUNT=999999", exdates,
                                           "DURATION:P99999999999999999999W", "DESCRIPTION:" + std::string(4'700'000, 'd')}));
  // COUNT is clamped to 5000.
  EXPECT_EQ(odd["rrule"], "FREQ=DAILY;COUNT=5000");
  // The 10,001 exception values are capped at 400 entries.
  EXPECT_EQ(odd["exdates"].size(), 400u);
  // A duration that overflows is ignored, and the test expects the end one hour after the start.
  EXPECT_EQ(odd["end"], "2024-03-05T15:00:00.000Z") << "an end past year 9999 is no end";
  // The 4.7 MB description fits the file limit but is cut to 20,000 characters.
  EXPECT_EQ(odd["description"].get<std::string>().size(), 20'000u);
}

}  // namespace
}  // namespace vd::calendar
