// The event record: every field rule of normalisation, and the date forms it reads.
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace vd::calendar {
namespace {

// Looked up once and kept in a function-local static. The pointer is dereferenced unchecked, so
// the system database must know Europe/Berlin.
const platform::TimeZone& berlin() {
  static const auto zone = platform::ZoneDatabase::system().find("Europe/Berlin");
  return *zone;
}

// Reports the input and the error message, then returns a null json so the calling test keeps
// going.
json normal(const json& input) {
  auto r = normalizeEvent(input, berlin());
  EXPECT_TRUE(r.ok()) << input.dump() << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : json();
}

TEST(EventRecord, HasExactlyTheFifteenFields) {
  // Unknown keys such as "extra" and "_dirty" are dropped; the remaining fields are filled with
  // defaults.
  const json r = normal({{"start", "2024-03-05T14:00:00.000Z"}, {"extra", 1}, {"_dirty", 1}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"allDay", "attendees", "color", "description", "end", "exdates", "location",
                                            "noteId", "reminders", "rrule", "src", "start", "title", "uid", "url"}));
  EXPECT_EQ(r["title"], "");
  EXPECT_EQ(r["rrule"], nullptr);
  EXPECT_EQ(r["color"], "green");
  EXPECT_EQ(r["src"], "local");
  EXPECT_EQ(r["uid"], nullptr);
  EXPECT_EQ(r["noteId"], nullptr);
}

TEST(EventRecord, StartsAndEnds) {
  struct Case {
    json input;
    const char* start;
    const char* end;
    const char* why;
  };
  // The wall-clock cases read as Berlin UTC+1 in early March: 15:00 local is 14:00Z. 15:00:30.5 at
  // +02:00 is 13:00:30.500Z. 02:30 on 31 March 2024 does not exist, so +1 applies and it becomes
  // 01:30Z. All-day ends are exclusive dates. 23:30Z on 5 March is 00:30 on the 6th in Berlin, so
  // the date-time case starts on 6 March.
  const Case cases[] = {
      {{{"start", "2024-03-05T14:00:00.000Z"}}, "2024-03-05T14:00:00.000Z", "2024-03-05T15:00:00.000Z", "no end: one hour"},
      {{{"start", "2024-03-05T15:00"}}, "2024-03-05T14:00:00.000Z", "2024-03-05T15:00:00.000Z", "no zone: Berlin wall clock"},
      {{{"start", "2024-03-05T15:00:30.5+02:00"}, {"end", "2024-03-05T13:00:30.5Z"}}, "2024-03-05T13:00:30.500Z",
       "2024-03-05T13:00:30.500Z", "an offset; an end equal to the start stays"},
      {{{"start", "2024-03-05T14:00Z"}, {"end", "2024-03-05T13:00Z"}}, "2024-03-05T14:00:00.000Z",
       "2024-03-05T14:00:00.000Z", "an end before the start becomes the start"},
      {{{"start", "2024-03-05T14:00Z"}, {"end", "tomorrow"}}, "2024-03-05T14:00:00.000Z", "2024-03-05T15:00:00.000Z",
       "an unreadable end: one hour"},
      {{{"start", "2024-03-31T02:30"}}, "2024-03-31T01:30:00.000Z", "2024-03-31T02:30:00.000Z",
       "a skipped wall-clock time takes the offset before the shift"},
      {{{"start", "2024-03-05"}, {"allDay", true}}, "2024-03-05", "2024-03-06", "all day without end: one day"},
      {{{"start", "2024-03-05"}, {"end", "2024-03-05"}, {"allDay", 1}}, "2024-03-05", "2024-03-06",
       "all day, end equal to start: start + 1"},
      {{{"start", "2024-03-05"}, {"end", "2024-03-08"}, {"allDay", "yes"}}, "2024-03-05", "2024-03-08", "three days"},
      {{{"start", "2024-03-05T23:30:00Z"}, {"end", "2024-03-07T10:00"}, {"allDay", true}}, "2024-03-06", "2024-03-07",
       "all day from date-times: their local dates"},
      {{{"start", "2024-02-29"}, {"end", "2024-02-28"}, {"allDay", true}}, "2024-02-29", "2024-03-01",
       "all day, end before start"},
      {{{"start", "2024-03-05T14:00Z"}, {"allDay", 0}}, "2024-03-05T14:00:00.000Z", "2024-03-05T15:00:00.000Z",
       "0 is not all day"},
  };
  for (const auto& c : cases) {
    const json r = normal(c.input);
    EXPECT_EQ(r["start"], c.start) << c.why;
    EXPECT_EQ(r["end"], c.end) << c.why;
  }
}

TEST(EventRecord, BadStartIsTheOneRefusal) {
  // Each of these, whether a wrong type, an impossible date, a wrong separator or a result outside
  // four-digit years, must give the same code and message.
  const json starts[] = {nullptr,
                         json(5),
                         "",
                         "2024-03-05",  // a date is no date-time for a timed event
                         "2024-02-30T10:00Z",
                         "2024-03-05T24:00Z",
                         "2024-03-05 14:00Z",
                         "5 March 2024",
                         "2024-03-05T14:00:00.000000000000000000000000000000Z",  // longer than 40
                         "9999-12-31T23:30Z",  // its default end would leave four-digit years
                         "0000-01-01T00:00+01:00"};
  for (const auto& start : starts) {
    const auto r = normalizeEvent({{"start", start}, {"title", "x"}}, berlin());
    ASSERT_FALSE(r.ok()) << start.dump();
    EXPECT_EQ(r.error().code, "bad_start");
    EXPECT_EQ(r.error().message, "bad start");
  }
  // All-day starts must be real dates. 2023 is not a leap year. The day after 9999-12-31 would
  // need a five-digit year.
  for (const auto& start : {json("2024-13-01"), json("2023-02-29"), json("garbage"), json("9999-12-31")}) {
    EXPECT_FALSE(normalizeEvent({{"start", start}, {"allDay", true}}, berlin()).ok()) << start.dump();
  }
  EXPECT_FALSE(normalizeEvent(json::array(), berlin()).ok());
  EXPECT_TRUE(normalizeEvent({{"start", "0000-01-01"}, {"allDay", true}}, berlin()).ok()) << "year 0000 is a day";
}

TEST(EventRecord, TextsAreCutInUtf16Units) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string title;
  // Each smile is four UTF-8 bytes but two UTF-16 units. The 302 units are cut to 300, which is
  // 150 whole smiles.
  for (int i = 0; i < 151; ++i) title += smile;  // 302 units
  const json r = normal({{"start", "2024-03-05T14:00Z"},
                         {"title", title},
                         {"location", std::string(600, 'l')},
                         {"description", std::string(20'001, 'd')},
                         {"url", "HTTPS://example.com/" + std::string(2000, 'u')}});
  EXPECT_EQ(text::utf16Length(r["title"].get<std::string>()), 300u);
  // The other texts are ASCII, so byte size equals UTF-16 length. An upper-case scheme is still
  // accepted for url.
  EXPECT_EQ(r["location"].get<std::string>().size(), 500u);
  EXPECT_EQ(r["description"].get<std::string>().size(), 20'000u);
  EXPECT_EQ(r["url"].get<std::string>().size(), 1000u);
  EXPECT_EQ(normal({{"start", "2024-03-05T14:00Z"}, {"title", 42}})["title"], "");
  // A non-string title becomes empty, and an invalid byte becomes the replacement character EF BF
  // BD.
  EXPECT_EQ(normal({{"start", "2024-03-05T14:00Z"}, {"title", "bad \xff byte"}})["title"], "bad \xEF\xBF\xBD byte");
}

TEST(EventRecord, RemindersAreWholeMinutesAscendingUniqueFiveAtMost) {
  struct Case {
    json given;
    json kept;
  };
  // Six valid values keep the five smallest, dropping 1440. Values above 40320, negatives,
  // fractions, non-numbers, null and true are dropped. Strings are read as numbers, trimmed and in
  // exponent form, and 7.0 merges with 7. A lone string instead of an array gives an empty list.
  const Case cases[] = {
      {json::array({60, 10, 1440, 5, 0, 30}), json::array({0, 5, 10, 30, 60})},  // six: the five smallest
      {json::array({15, 15, "15", 40320, 40321, -5, 2.5, "x", nullptr, true}), json::array({15, 40320})},
      {json::array({" 7 ", 7.0, "1e1"}), json::array({7, 10})},
      {"15", json::array()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normal({{"start", "2024-03-05T14:00Z"}, {"reminders", c.given}})["reminders"], c.kept) << c.given.dump();
  }
}

TEST(EventRecord, AttendeesAreCutThenEmptiesDropped) {
  json people = json::array();
  // Ten blank attendees come first, then fifty named ones.
  for (int i = 0; i < 10; ++i) people.push_back({{"name", ""}, {"email", ""}});
  for (int i = 0; i < 50; ++i) people.push_back({{"name", "P" + std::to_string(i)}, {"email", "p@x"}});
  const json r = normal({{"start", "2024-03-05T14:00Z"}, {"attendees", people}});
  // Cutting to 50 keeps the 10 blanks and the first 40 named; dropping blanks leaves 40, starting
  // at P0.
  ASSERT_EQ(r["attendees"].size(), 40u) << "the list is cut to 50 before the blank ones go";
  EXPECT_EQ(r["attendees"][0], json({{"name", "P0"}, {"email", "p@x"}}));

  // The name is cut to 120, a non-string email becomes empty, a non-object entry is dropped, and a
  // missing name becomes empty while the email is cut to 200.
  const json one = normal({{"start", "2024-03-05T14:00Z"},
                           {"attendees", json::array({{{"name", std::string(130, 'n')}, {"email", 5}},
                                                      "not an object",
                                                      {{"email", std::string(250, 'e')}}})}})["attendees"];
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]["name"].get<std::string>().size(), 120u);
  EXPECT_EQ(one[0]["email"], "");
  EXPECT_EQ(one[1]["name"], "");
  EXPECT_EQ(one[1]["email"].get<std::string>().size(), 200u);
}

TEST(EventRecord, SmallFields) {
  struct Case {
    const char* field;
    json given;
    json kept;
  };
  // Only the lower-case colour names are accepted, not hex. Only http and https urls are kept, in
  // any case but with nothing before the scheme. A noteId of up to 64 characters is kept,
  // otherwise null. An empty uid becomes null and a long one is cut to 255. Unknown sources become
  // local.
  const Case cases[] = {
      {"color", "blue", "blue"},
      {"color", "Blue", "green"},
      {"color", "#5b9bf0", "green"},
      {"url", "http://a.example", "http://a.example"},
      {"url", "HtTpS://a.example", "HtTpS://a.example"},
      {"url", "javascript:alert(1)", ""},
      {"url", "ftp://a.example", ""},
      {"url", " https://a.example", ""},
      {"noteId", std::string(64, 'a'), std::string(64, 'a')},
      {"noteId", std::string(65, 'a'), nullptr},
      {"noteId", 12, nullptr},
      {"uid", "", nullptr},
      {"uid", std::string(300, 'u'), std::string(255, 'u')},
      {"src", "ics", "ics"},
      {"src", "google", "google"},
      {"src", "caldav", "local"},
      {"src", nullptr, "local"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normal({{"start", "2024-03-05T14:00Z"}, {c.field, c.given}})[c.field], c.kept) << c.field << " " << c.given.dump();
  }
  EXPECT_EQ(EVENT_COLORS.size(), 6u);
  EXPECT_EQ(EVENT_COLORS[0].hex, "#6fbf73");
}

TEST(EventRecord, RulesAndSkippedDates) {
  const json r = normal({{"start", "2024-03-05T14:00Z"},
                         {"rrule", "rrule:freq=weekly;byday=mo,we;bymonth=3"},
                         {"exdates", json::array({"2024-03-06", "2024-03-11T14:00Z", "2024-03-11T15:00", "2024-02-30", 7, "x"})}});
  EXPECT_EQ(r["rrule"], "FREQ=WEEKLY;BYDAY=MO,WE");
  // Date-times are kept in the form occurrence keys take, so they match them.
  EXPECT_EQ(r["exdates"], json::array({"2024-03-06", "2024-03-11T14:00:00.000Z", "2024-03-11T14:00:00.000Z"}));

  const json unsupported = normal({{"start", "2024-03-05T14:00Z"}, {"rrule", "FREQ=HOURLY"}, {"exdates", json::array({"2024-03-06"})}});
  EXPECT_EQ(unsupported["rrule"], nullptr);
  EXPECT_EQ(unsupported["exdates"], json::array()) << "no rule, nothing to skip";

  json many = json::array();
  // 450 distinct dates are cut to 400.
  for (int i = 0; i < 450; ++i) many.push_back(formatDate(19'000 + i));
  EXPECT_EQ(normal({{"start", "2024-03-05T14:00Z"}, {"rrule", "FREQ=DAILY"}, {"exdates", many}})["exdates"].size(), 400u);
}

TEST(EventDates, AcceptedForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const std::int64_t base = 1'709'647'200'000;  // 2024-03-05T14:00:00.000Z
  // Digits beyond milliseconds are cut, not rounded, so .1239 gives 123. A lower-case z is
  // accepted but a lower-case t is not. Offsets may omit the colon but need two-digit hours below
  // 24. Seconds of 60, a missing minute, a bare dot, trailing text and a signed expanded year are
  // all refused.
  const Case cases[] = {
      {"2024-03-05T14:00Z", base},
      {"2024-03-05T14:00:00Z", base},
      {"2024-03-05T14:00:00.123Z", base + 123},
      {"2024-03-05T14:00:00.1239Z", base + 123},
      {"2024-03-05T14:00:00.000z", base},
      {"2024-03-05T15:00+01:00", base},
      {"2024-03-05T15:00+0100", base},
      {"2024-03-05T09:00-05:00", base},
      {"2024-03-05T15:00", base},  // Berlin wall clock
      {"2024-03-05T15:00:00", base},
      {"2024-03-05T14:00:00.Z", std::nullopt},
      {"2024-03-05T14:00:60Z", std::nullopt},
      {"2024-03-05T14Z", std::nullopt},
      {"2024-03-05t14:00Z", std::nullopt},
      {"2024-03-05T14:00+1", std::nullopt},
      {"2024-03-05T14:00+24:00", std::nullopt},
      {"2024-03-05T14:00Zjunk", std::nullopt},
      {"+002024-03-05T14:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readDateTime(c.text, berlin()), c.ms) << c.text;
}

}  // namespace
}  // namespace vd::calendar
