// Expansion against an independent implementation: python-dateutil's rrule expands generated
// rules (where the subset means what RFC 5545 means) from month ends, 29 February and the days
// offsets change, in five zones; zoneinfo turns its wall-clock times into instants. Both lists
// must be equal. The seed is fixed; VERDALIS_CALENDAR_SEED picks another, and a failure prints it.
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/recurrence.h"
#include "core/util/civil_date.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace vd::calendar {
namespace {

// Generates 1500 random recurring events from a seeded Generator, writes each one as a JSON line
// to a temporary cases file, and has a Python dateutil script expand them. Each answer line is
// checked against expandOccurrences run on the same normalized event. The case id links three maps
// (the stored event, the case JSON and its zone name), so answer lines can arrive in any order.
// kDayCodes is indexed by the weekday numbers drawn for BYDAY, with 0 as Sunday.
constexpr const char* kDayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}
  // Both bounds are inclusive, so between(2, 5) can return 5.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // chance(35) is true when a draw from 1 to 100 is at most 35, which happens 35 times in 100.
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <typename T, std::size_t N>
  T pick(const T (&items)[N]) {
    // Draws a uniform index from 0 to N - 1, so every element is equally likely.
    return items[between(0, static_cast<int>(N) - 1)];
  }

  // A day worth starting a series on: a month's end, 29 February, a day the zone's offset
  // changes, or any day.
  std::int64_t startDay(const platform::TimeZone& zone) {
    // Each of the four branches below is taken with equal odds.
    const int year = between(2000, 2030);
    switch (between(0, 3)) {
      case 0: {
        const auto month = static_cast<unsigned>(between(1, 12));
        return daysFromCivil(year, month, daysInMonth(year, month));
      }
      // Rounding the year down to a multiple of 4 always lands on a leap year in 2000..2030,
      // because 2000 is divisible by 400. For example, 2023 becomes 2020.
      case 1: return daysFromCivil(year - year % 4, 2, 29);
      case 2: {
        // For this zone, 40% of these draws use one of four fixed late-month days instead of
        // scanning the drawn year.
        if (zone.name() == "Pacific/Apia" && chance(40)) return daysFromCivil(2011, 12, static_cast<unsigned>(between(28, 31)));
        std::vector<std::int64_t> changes;
        // Checks every day of the drawn year and compares the offset at UTC noon with the offset
        // 24 hours earlier. A difference means the offset changed during the preceding day.
        for (std::int64_t d = daysFromCivil(year, 1, 1); d < daysFromCivil(year + 1, 1, 1); ++d) {
          const std::int64_t noon = d * 86400 + 12 * 3600;
          if (zone.offsetAt(noon) != zone.offsetAt(noon - 86400)) changes.push_back(d);
        }
        // A zone with no changes that year, such as UTC, falls through to a uniformly drawn day.
        if (!changes.empty()) return changes[static_cast<std::size_t>(between(0, static_cast<int>(changes.size()) - 1))];
        [[fallthrough]];
      }
      default: return daysFromCivil(year, 1, 1) + between(0, 364);
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Given local milliseconds, it keeps only the first 19 characters of the text (date and time to
// the second), dropping the milliseconds and the zone suffix.
std::string wallText(std::int64_t wallMs) { return formatInstant(wallMs).substr(0, 19); }

TEST(ExpansionReference, MatchesDateutil) {
  const char* seedText = std::getenv("VERDALIS_CALENDAR_SEED");
  // A variable that does not parse gives strtoull's 0, which is still a usable seed.
  const std::uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : 20240229;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VERDALIS_CALENDAR_SEED)");
  Generator g(seed);
  const char* zoneNames[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia"};
  // 150 means 02:30 local time. Several of these values fall in the early-morning hours.
  const int times[] = {0, 30, 90, 120, 150, 180, 540, 720, 1410};  // minutes after midnight
  const char* freqs[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  const int monthDays[] = {1, 5, 15, 28, 29, 30, 31, -1, -2, -7, -30, -31};
  const int ordinals[] = {1, 2, 3, 4, 5, -1, -2};
  const std::int64_t durations[] = {0, 30 * kMinuteMs, kHourMs, 25 * kHourMs};

  test::TempDir dir;
  std::map<int, json> events;
  std::map<int, json> cases;
  std::map<int, std::string> zoneOf;
  {
    std::ofstream out(dir / "cases.jsonl");
    for (int id = 0; id < 1500; ++id) {
      const std::string zoneName = g.pick(zoneNames);
      const auto zone = platform::ZoneDatabase::system().find(zoneName);
      const bool allDay = g.chance(30);
      const std::int64_t day = g.startDay(*zone);
      // A timed start is a local wall-clock time converted to UTC. An all-day start is the zone's
      // midnight of that day.
      const std::int64_t startMs = allDay ? midnightOf(day, *zone) : zone->utcMsFromLocalMs(day * kDayMs + g.pick(times) * kMinuteMs);
      const std::string freq = g.pick(freqs);
      // Half the rules use interval 1. Of the rest, 85% use 2 to 5 and the others use 12 or 13.
      const int interval = g.chance(50) ? 1 : g.chance(85) ? g.between(2, 5) : g.between(12, 13);

      json byday = json::array();
      json bymonthday = json::array();
      bool ordinalDays = false;
      if (freq == "WEEKLY" && g.chance(50)) {
        // A BYDAY entry is [ordinal, weekday]. Ordinal 0 means a plain weekday with no position.
        for (int i = g.between(1, 3); i > 0; --i) byday.push_back({0, g.between(0, 6)});
      } else if (freq == "MONTHLY") {
        const int shape = g.between(0, 9);
        if (shape < 3) {
          ordinalDays = true;
          // Never mixed with plain weekdays: dateutil keeps only days that match both kinds,
          // where RFC 5545 (and the rule here) takes either.
          for (int i = g.between(1, 2); i > 0; --i) byday.push_back({g.pick(ordinals), g.between(0, 6)});
        } else if (shape < 6) {
          for (int i = g.between(1, 2); i > 0; --i) byday.push_back({0, g.between(0, 6)});
        }
        // BYMONTHDAY is combined only with plain weekdays or with no BYDAY at all.
        if (!ordinalDays && g.chance(50)) {
          for (int i = g.between(1, 3); i > 0; --i) bymonthday.push_back(g.pick(monthDays));
        }
      }

      std::string rule = "FREQ=" + freq;
      if (interval > 1) rule += ";INTERVAL=" + std::to_string(interval);
      json count = nullptr;
      json until = nullptr;
      if (g.chance(35)) {
        count = g.between(1, 40);
        rule += ";COUNT=" + std::to_string(count.get<int>());
      }
      if (g.chance(35)) {
        // formatInstant gives "YYYY-MM-DDTHH:MM:SS..." text. The offsets 0, 5, 8, 11, 14 and 17
        // select its digit groups, forming either a date UNTIL or a UTC date-time UNTIL ending in
        // Z.
        const std::string end = formatInstant(startMs + g.between(0, 900) * kDayMs + g.between(0, 86399) * 1000LL);
        const std::string date = end.substr(0, 4) + end.substr(5, 2) + end.substr(8, 2);
        until = g.chance(50) ? date : date + "T" + end.substr(11, 2) + end.substr(14, 2) + end.substr(17, 2) + "Z";
        rule += ";UNTIL=" + until.get<std::string>();
      }
      if (!byday.empty()) {
        rule += ";BYDAY=";
        for (std::size_t i = 0; i < byday.size(); ++i) {
          const int n = byday[i][0];
          rule += (i ? "," : "") + (n ? std::to_string(n) : "") + kDayCodes[byday[i][1].get<int>()];
        }
      }
      if (!bymonthday.empty()) {
        rule += ";BYMONTHDAY=";
        for (std::size_t i = 0; i < bymonthday.size(); ++i) rule += (i ? "," : "") + std::to_string(bymonthday[i].get<int>());
      }

      const std::int64_t duration = g.pick(durations);
      const int lengthDays = g.between(1, 3);
      json input = {{"allDay", allDay}, {"rrule", rule}};
      if (allDay) {
        input["start"] = formatDate(day);
        input["end"] = formatDate(day + lengthDays);
      } else {
        input["start"] = formatInstant(startMs);
        input["end"] = formatInstant(startMs + duration);
      }
      // The window starts between 30 days before the series start and 600 days after it, and spans
      // 1 to 200 days.
      const std::int64_t from = startMs + g.between(-30, 600) * kDayMs + g.between(0, 23) * kHourMs;
      const std::int64_t to = from + g.between(1, 200) * kDayMs;
      // One case in five uses a limit of 1 to 10 so that truncated expansions are compared too.
      const std::size_t limit = g.chance(80) ? 1500 : static_cast<std::size_t>(g.between(1, 10));

      // Skip a few real occurrences and one that never happens.
      json exdates = json::array({allDay ? "1999-01-01" : "1999-01-01T00:00:00.000Z"});
      // The rule is normalized once without exceptions, expanded, and then normalized again with
      // about 10% of the real occurrence keys excluded.
      auto record = normalizeEvent(input, *zone);
      ASSERT_TRUE(record.ok()) << input.dump();
      for (const auto& o : expandOccurrences(*record, from, to, 1500, *zone)) {
        if (g.chance(10)) exdates.push_back(o.key);
      }
      input["exdates"] = exdates;
      events[id] = normalizeEvent(input, *zone).value();
      // A string rrule after normalization shows the generated rule was accepted rather than
      // dropped.
      ASSERT_TRUE(events[id]["rrule"].is_string()) << rule;

      const json c = {{"id", id},
                      {"zone", zoneName},
                      {"allDay", allDay},
                      // All-day series run on dates, even one whose midnight a shift skipped.
                      {"start", allDay ? formatDate(day) + "T00:00:00" : wallText(zone->localMsFromUtcMs(startMs))},
                      {"durationMs", duration},
                      {"lengthDays", lengthDays},
                      {"freq", freq},
                      {"interval", interval},
                      {"count", count},
                      {"until", until},
                      {"byday", byday},
                      {"bymonthday", bymonthday},
                      {"exdates", exdates},
                      {"from", from},
                      {"to", to},
                      {"limit", limit}};
      cases[id] = c;
      zoneOf[id] = zoneName;
      out << c.dump() << "\n";
    }
  }

  // The script reads the cases file and prints one line per case: the id followed by its
  // occurrence keys, separated by spaces.
  auto python = test::Subprocess::start("/usr/bin/python3", {VERDALIS_SOURCE_DIR "/tests/core/calendar/dateutil_reference.py",
                                                             (dir / "cases.jsonl").string()});
  int compared = 0;
  int failures = 0;
  std::size_t occurrences = 0;
  // The loop ends when the script stops writing or no line arrives within 60 seconds.
  while (auto line = python.readLine(std::chrono::seconds(60))) {
    std::istringstream in(*line);
    int id = -1;
    in >> id;
    std::vector<std::string> theirs;
    for (std::string key; in >> key;) theirs.push_back(key);
    // at() throws for an id that was never generated, which fails the test.
    const json& c = cases.at(id);
    const auto zone = platform::ZoneDatabase::system().find(zoneOf[id]);
    std::vector<std::string> ours;
    for (const auto& o : expandOccurrences(events[id], c["from"], c["to"], c["limit"], *zone)) ours.push_back(o.key);
    ++compared;
    occurrences += ours.size();
    // Every mismatch is counted, but only the first ten are printed.
    if (ours != theirs && ++failures <= 10) {
      std::string a, b;
      for (const auto& k : ours) a += " " + k;
      for (const auto& k : theirs) b += " " + k;
      ADD_FAILURE() << "case " << c.dump() << "\n ours:" << a << "\n dateutil:" << b;
    }
  }
  EXPECT_EQ(python.wait(), 0);
  // Checks that every case got an answer line.
  EXPECT_EQ(compared, 1500);
  EXPECT_EQ(failures, 0);
  // Guards against cases that all expand to empty lists and would agree trivially.
  EXPECT_GT(occurrences, 5'000u) << "the cases must exercise real series";
}

}  // namespace
}  // namespace vd::calendar
