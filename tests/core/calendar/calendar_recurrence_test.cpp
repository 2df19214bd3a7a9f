// Repeat rules: what the subset keeps and drops, its canonical text, and expansion.
#include "core/calendar/dates.h"
#include "core/calendar/recurrence.h"

#include <gtest/gtest.h>

namespace vd::calendar {
namespace {

// Every zone used in this file is looked up in the system database.
const platform::ZoneDatabase& zones() { return platform::ZoneDatabase::system(); }
const platform::TimeZone& utc() { return *platform::TimeZone::utc(); }
const platform::TimeZone& berlin() {
  // Found once and cached. Dereferencing assumes the database has Europe/Berlin.
  static const auto zone = zones().find("Europe/Berlin");
  return *zone;
}

// Reads an ISO instant in UTC. Used for the window bounds and expected starts.
std::int64_t at(const char* iso) { return *readDateTime(iso, utc()); }

// Each case is read with Berlin as the local zone, and nullopt means the whole rule is rejected.
TEST(RepeatRule, CanonicalText) {
  struct Case {
    const char* given;
    std::optional<std::string> canonical;
  };
  // From the table: BYMONTH and WKST are dropped, and parts come out in the order FREQ, INTERVAL,
  // COUNT, BYDAY, BYMONTHDAY, UNTIL. INTERVAL=1 is left out. INTERVAL is clamped to 999 and COUNT
  // to 1..5000, and unreadable values fall to 1. Out-of-range or garbled list items are dropped
  // singly. A date UNTIL becomes 23:59:59 in Berlin. In winter that is UTC+1, hence 22:59:59Z.
  // HOURLY, a missing FREQ and BYSETPOS reject the rule.
  const Case cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE;BYMONTH=3", "FREQ=WEEKLY;BYDAY=MO,WE"},
      {"RRULE:freq=daily;interval=1", "FREQ=DAILY"},
      {"rRuLe:FREQ=MONTHLY;BYMONTHDAY=-1,15,0,32,x", "FREQ=MONTHLY;BYMONTHDAY=-1,15"},
      {"FREQ=MONTHLY;BYDAY= 2TU ,-1FR,+1MO,5XX,100MO", "FREQ=MONTHLY;BYDAY=2TU,-1FR,1MO"},
      {"FREQ=MONTHLY;BYDAY=XX;BYMONTHDAY=0", "FREQ=MONTHLY"},
      {"BYDAY=MO;COUNT=3;FREQ=WEEKLY;INTERVAL=2;WKST=MO", "FREQ=WEEKLY;INTERVAL=2;COUNT=3;BYDAY=MO"},
      {"FREQ=DAILY;INTERVAL=0;COUNT=0", "FREQ=DAILY;COUNT=1"},
      {"FREQ=DAILY;INTERVAL=5000;COUNT=999999", "FREQ=DAILY;INTERVAL=999;COUNT=5000"},
      {"FREQ=DAILY;INTERVAL=abc;COUNT=-4", "FREQ=DAILY;COUNT=1"},
      {"FREQ=DAILY;INTERVAL=3x", "FREQ=DAILY;INTERVAL=3"},
      {"FREQ=DAILY;UNTIL=20240310T120000Z", "FREQ=DAILY;UNTIL=20240310T120000Z"},
      {"FREQ=DAILY;UNTIL=20240310T120000", "FREQ=DAILY;UNTIL=20240310T120000Z"},  // read as UTC
      {"FREQ=DAILY;UNTIL=20240310", "FREQ=DAILY;UNTIL=20240310T225959Z"},          // 23:59:59 in Berlin
      {"FREQ=DAILY;UNTIL=2024-03-10", "FREQ=DAILY"},
      {"FREQ=DAILY;UNTIL=20240230", "FREQ=DAILY"},
      {"FREQ=DAILY;=x;junk;FREQ=WEEKLY", "FREQ=WEEKLY"},  // the last of a repeated part wins
      {"FREQ=HOURLY", std::nullopt},
      {"INTERVAL=2", std::nullopt},
      {"", std::nullopt},
      {"FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2", std::nullopt},  // dropping BYSETPOS would change the days
  };
  for (const auto& c : cases) EXPECT_EQ(formatRecurrence(c.given, berlin()), c.canonical) << c.given;
}

// A rule counts as a preset only when it is a bare FREQ of daily, weekly, monthly or yearly, and
// WKST does not count against that. Any INTERVAL, BYDAY, COUNT, UNTIL or BYMONTHDAY makes it
// "custom", and a rejected or empty rule is "none".
TEST(RepeatRule, Choices) {
  struct Case {
    const char* rule;
    const char* choice;
  };
  const Case cases[] = {{"", "none"},           {"FREQ=HOURLY", "none"},         {"FREQ=DAILY", "daily"},
                        {"FREQ=WEEKLY", "weekly"}, {"FREQ=MONTHLY;WKST=MO", "monthly"}, {"FREQ=YEARLY", "yearly"},
                        {"FREQ=DAILY;INTERVAL=2", "custom"}, {"FREQ=WEEKLY;BYDAY=MO", "custom"},
                        {"FREQ=MONTHLY;COUNT=3", "custom"},  {"FREQ=YEARLY;UNTIL=20300101", "custom"},
                        {"FREQ=MONTHLY;BYMONTHDAY=1", "custom"}};
  for (const auto& c : cases) EXPECT_EQ(repeatChoice(c.rule, utc()), c.choice) << c.rule;
  // Each preset's rule must map back to the same choice.
  for (const char* choice : {"daily", "weekly", "monthly", "yearly"}) {
    const auto rule = ruleForChoice(choice);
    ASSERT_TRUE(rule);
    EXPECT_EQ(repeatChoice(*rule, utc()), choice);
  }
  EXPECT_EQ(ruleForChoice("none"), std::nullopt);
  // Choice names are matched case-sensitively.
  EXPECT_EQ(ruleForChoice("Daily"), std::nullopt);
}

json timed(const char* start, const char* end, const char* rule, json exdates = json::array()) {
  // A null rule becomes a JSON null "rrule", meaning a single event.
  return {{"start", start}, {"end", end}, {"allDay", false}, {"rrule", rule ? json(rule) : json()}, {"exdates", exdates}};
}
json allDay(const char* start, const char* end, const char* rule, json exdates = json::array()) {
  return {{"start", start}, {"end", end}, {"allDay", true}, {"rrule", rule ? json(rule) : json()}, {"exdates", exdates}};
}

// Expands the record in [from, to) and keeps only each occurrence's key. The limit defaults to
// 1500.
std::vector<std::string> keys(const json& event, const char* from, const char* to, const platform::TimeZone& zone,
                              std::size_t limit = 1500) {
  std::vector<std::string> out;
  for (const auto& o : expandOccurrences(event, at(from), at(to), limit, zone)) out.push_back(o.key);
  return out;
}

// Keys are the UTC start instant for timed events and the date for all-day ones. Every case is
// expanded in UTC.
TEST(Expansion, Table) {
  using K = std::vector<std::string>;
  struct Case {
    const char* why;
    json event;
    const char* from;
    const char* to;
    K expected;
  };
  // Worked cases. January 2024 has Mondays on 1, 8, 15, 22 and 29, so 5MO hits it, while February
  // has only four. For the COUNT case, the 4th, 5th and 6th make up the three candidates, so only
  // the 6th falls in the window. The weekly case counts weeks from Sunday 3 March. The 6th is
  // kept, the week of the 10th is skipped, and the 17th, 18th and 20th follow. The Sunday and
  // Monday before the start are not produced.
  const Case cases[] = {
      {"monthly on the 31st skips shorter months",
       allDay("2024-01-31", "2024-02-01", "FREQ=MONTHLY"), "2024-01-01T00:00Z", "2024-06-01T00:00Z",
       {"2024-01-31", "2024-03-31", "2024-05-31"}},
      {"BYMONTHDAY=-1: the last day of every month",
       allDay("2024-01-31", "2024-02-01", "FREQ=MONTHLY;BYMONTHDAY=-1"), "2024-01-01T00:00Z", "2024-05-01T00:00Z",
       {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}},
      {"BYDAY=5MO only in months with five Mondays",
       allDay("2024-01-01", "2024-01-02", "FREQ=MONTHLY;BYDAY=5MO"), "2024-01-01T00:00Z", "2024-08-01T00:00Z",
       {"2024-01-29", "2024-04-29", "2024-07-29"}},
      {"BYDAY=-1FR: the last Friday",
       allDay("2024-01-01", "2024-01-02", "FREQ=MONTHLY;BYDAY=-1FR"), "2024-01-01T00:00Z", "2024-04-01T00:00Z",
       {"2024-01-26", "2024-02-23", "2024-03-29"}},
      {"BYDAY=MO without an ordinal: every Monday of the month",
       allDay("2024-02-01", "2024-02-02", "FREQ=MONTHLY;BYDAY=MO"), "2024-02-01T00:00Z", "2024-03-12T00:00Z",
       {"2024-02-05", "2024-02-12", "2024-02-19", "2024-02-26", "2024-03-04", "2024-03-11"}},
      {"BYDAY=FR;BYMONTHDAY=13: each Friday the 13th",
       allDay("2024-01-01", "2024-01-02", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13"), "2024-01-01T00:00Z",
       "2025-12-31T00:00Z", {"2024-09-13", "2024-12-13", "2025-06-13"}},
      {"an ordinal BYDAY wins over BYMONTHDAY, as the subset reads it",
       allDay("2024-01-01", "2024-01-02", "FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=13"), "2024-01-01T00:00Z",
       "2024-03-01T00:00Z", {"2024-01-01", "2024-02-05"}},
      {"yearly from 29 February: 2028 next, not 2025",
       allDay("2024-02-29", "2024-03-01", "FREQ=YEARLY"), "2024-01-01T00:00Z", "2033-01-01T00:00Z",
       {"2024-02-29", "2028-02-29", "2032-02-29"}},
      {"yearly ignores BYDAY and BYMONTH",
       allDay("2024-05-10", "2024-05-11", "FREQ=YEARLY;BYDAY=MO;BYMONTH=1"), "2024-01-01T00:00Z",
       "2026-12-31T00:00Z", {"2024-05-10", "2025-05-10", "2026-05-10"}},
      {"COUNT=3 with the second skipped: two",
       timed("2024-03-04T09:00:00.000Z", "2024-03-04T10:00:00.000Z", "FREQ=DAILY;COUNT=3",
             json::array({"2024-03-05T09:00:00.000Z"})),
       "2024-03-01T00:00Z", "2024-04-01T00:00Z", {"2024-03-04T09:00:00.000Z", "2024-03-06T09:00:00.000Z"}},
      {"candidates before the window count toward COUNT",
       timed("2024-03-04T09:00:00.000Z", "2024-03-04T10:00:00.000Z", "FREQ=DAILY;COUNT=3"), "2024-03-06T00:00Z",
       "2024-04-01T00:00Z", {"2024-03-06T09:00:00.000Z"}},
      {"an occurrence that began before the window still shows",
       timed("2024-03-04T23:00:00.000Z", "2024-03-05T01:00:00.000Z", "FREQ=DAILY"), "2024-03-05T00:00Z",
       "2024-03-05T12:00Z", {"2024-03-04T23:00:00.000Z"}},
      {"the window is half open", timed("2024-03-04T09:00:00.000Z", "2024-03-04T10:00:00.000Z", "FREQ=DAILY"),
       "2024-03-05T10:00Z", "2024-03-07T09:00Z", {"2024-03-06T09:00:00.000Z"}},
      {"zero length: from <= start < to", timed("2024-03-04T09:00:00.000Z", "2024-03-04T09:00:00.000Z", "FREQ=DAILY"),
       "2024-03-05T09:00Z", "2024-03-06T09:00Z", {"2024-03-05T09:00:00.000Z"}},
      {"weekly from a Wednesday, weeks start on Sunday",
       timed("2024-03-06T09:00:00.000Z", "2024-03-06T10:00:00.000Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO,WE"),
       "2024-03-01T00:00Z", "2024-03-25T00:00Z",
       {"2024-03-06T09:00:00.000Z", "2024-03-17T09:00:00.000Z", "2024-03-18T09:00:00.000Z", "2024-03-20T09:00:00.000Z"}},
      {"UNTIL is the last allowed start",
       timed("2024-03-04T09:00:00.000Z", "2024-03-04T10:00:00.000Z", "FREQ=DAILY;UNTIL=20240306T090000Z"),
       "2024-03-01T00:00Z", "2024-04-01T00:00Z",
       {"2024-03-04T09:00:00.000Z", "2024-03-05T09:00:00.000Z", "2024-03-06T09:00:00.000Z"}},
      {"no rule: the event itself", timed("2024-03-04T09:00:00.000Z", "2024-03-04T10:00:00.000Z", "FREQ=HOURLY"),
       "2024-03-04T09:30Z", "2024-03-05T00:00Z", {"2024-03-04T09:00:00.000Z"}},
      {"a single event outside the window", timed("2024-03-04T09:00:00.000Z", "2024-03-04T10:00:00.000Z", nullptr),
       "2024-03-04T10:00Z", "2024-03-05T00:00Z", {}},
      {"an all-day exdate skips by date",
       allDay("2024-03-04", "2024-03-05", "FREQ=DAILY;COUNT=3", json::array({"2024-03-05"})), "2024-03-01T00:00Z",
       "2024-04-01T00:00Z", {"2024-03-04", "2024-03-06"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.event, c.from, c.to, utc()), c.expected) << c.why;
}

// Berlin moves to summer time on 31 March 2024, so a daily series at a fixed local time moves one
// hour earlier in UTC from that day.
TEST(Expansion, WallClockTimeHoldsAcrossOffsetChanges) {
  // 09:00 in Berlin: 08:00 UTC in winter, 07:00 UTC in summer.
  const json event = timed("2024-03-29T08:00:00.000Z", "2024-03-29T09:00:00.000Z", "FREQ=DAILY");
  EXPECT_EQ(keys(event, "2024-03-29T00:00Z", "2024-04-02T00:00Z", berlin()),
            (std::vector<std::string>{"2024-03-29T08:00:00.000Z", "2024-03-30T08:00:00.000Z", "2024-03-31T07:00:00.000Z",
                                      "2024-04-01T07:00:00.000Z"}));
  // All-day occurrences span whole local days, 23 hours on the day the clocks go forward.
  const auto days = expandOccurrences(allDay("2024-03-30", "2024-03-31", "FREQ=DAILY"), at("2024-03-30T00:00Z"),
                                      at("2024-04-01T00:00Z"), 10, berlin());
  // The 31 March all-day occurrence runs from local midnight at 23:00Z on the 30th (UTC+1) to the
  // next local midnight at 22:00Z on the 31st (UTC+2). The end date is exclusive.
  ASSERT_GE(days.size(), 2u);
  EXPECT_EQ(days[1].key, "2024-03-31");
  EXPECT_EQ(days[1].start, at("2024-03-30T23:00Z"));
  EXPECT_EQ(days[1].end, at("2024-03-31T22:00Z"));
  EXPECT_EQ(days[1].startDate, "2024-03-31");
  EXPECT_EQ(days[1].endDate, "2024-04-01");
  // An UNTIL date means the end of that day on the wall clock: an 18:00 occurrence is in.
  const json evening = timed("2024-03-04T17:00:00.000Z", "2024-03-04T18:00:00.000Z", "FREQ=DAILY;UNTIL=20240306");
  // 17:00Z is 18:00 in Berlin. The date UNTIL 2024-03-06 means 22:59:59Z that day, so the 6 March
  // occurrence is still included.
  EXPECT_EQ(keys(evening, "2024-03-01T00:00Z", "2024-04-01T00:00Z", berlin()).back(), "2024-03-06T17:00:00.000Z");
}

// Expansion walks day by day from the series start. 1960-01-01 to 2014-01-01 stays under the step
// cap, but March 2024 lies beyond it, so that window is empty.
TEST(Expansion, Bounds) {
  // A daily series that began more than 20,000 days ago has nothing today: the walk stops first.
  const json ancient = timed("1960-01-01T09:00:00.000Z", "1960-01-01T10:00:00.000Z", "FREQ=DAILY");
  EXPECT_TRUE(keys(ancient, "2024-03-01T00:00Z", "2024-03-08T00:00Z", utc()).empty());
  EXPECT_EQ(keys(ancient, "2014-01-01T00:00Z", "2014-01-03T00:00Z", utc()).size(), 2u) << "19,724 days in: still there";
  // The limit, the default of 1,500, and nothing for an empty window.
  const json daily = timed("2024-01-01T09:00:00.000Z", "2024-01-01T10:00:00.000Z", "FREQ=DAILY");
  // The first check shows the limit cuts the result short. The second shows a ten-year daily
  // window (about 3650 days) stops at the default 1500. The third, with from == to, shows an empty
  // window.
  EXPECT_EQ(keys(daily, "2024-01-01T00:00Z", "2034-01-01T00:00Z", utc(), 7).size(), 7u);
  EXPECT_EQ(keys(daily, "2024-01-01T00:00Z", "2034-01-01T00:00Z", utc()).size(), 1500u);
  EXPECT_TRUE(keys(daily, "2024-03-01T00:00Z", "2024-03-01T00:00Z", utc()).empty());
  // A rule that never yields ends at the window instead of walking forever.
  const json never = allDay("2023-02-01", "2023-02-02", "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=30");
  EXPECT_TRUE(keys(never, "2023-01-01T00:00Z", "9999-12-31T00:00Z", utc()).empty());
  // Records that can't be read have no occurrences.
  for (const json& broken : {json(), json("x"), json({{"start", "soon"}}), json({{"start", 5}, {"rrule", "FREQ=DAILY"}})}) {
    EXPECT_TRUE(expandOccurrences(broken, at("2024-01-01T00:00Z"), at("2025-01-01T00:00Z"), 10, utc()).empty());
  }
}

}  // namespace
}  // namespace vd::calendar
