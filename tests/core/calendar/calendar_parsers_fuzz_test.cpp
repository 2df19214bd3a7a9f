// Hostile input for every reader of the calendar: mutated calendar files, repeat rules, event
// inputs and expansions. The mutations follow a fixed seed (VERDALIS_FUZZ_SEED picks another);
// each failure shows its input. Beyond surviving, each reader must keep its promises: records
// come out normalised, canonical rules read back to themselves, occurrences stay in the window.
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/ics.h"
#include "core/calendar/recurrence.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace vd::calendar {
namespace {

class CalendarFuzz : public ::testing::Test {
 protected:
  // Seeds from VERDALIS_FUZZ_SEED when it is set. std::strtoull reads decimal digits and gives 0
  // for text with no leading digits, so a malformed value runs with seed 0, not the default. seed_
  // is kept so every test can print it through SCOPED_TRACE.
  void SetUp() override {
    const char* seed = std::getenv("VERDALIS_FUZZ_SEED");
    seed_ = seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20240229;
    rng_.seed(seed_);
  }
  // Returns a uniform value in [0, n-1]. The n == 0 branch returns 0 instead of building a
  // distribution over (0, n-1), whose upper bound would wrap round to the largest size_t.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // below(100) yields 0..99, so chance(30) is true for the 30 outcomes 0..29.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  // The length is drawn from 0..max. Each character comes from the alphabet 95% of the time, and
  // otherwise is any byte 0..255, which includes NUL and bytes that are not valid UTF-8.
  std::string textFrom(std::string_view alphabet, std::size_t max) {
    std::string s;
    for (std::size_t i = below(max + 1); i > 0; --i) s += chance(95) ? alphabet[below(alphabet.size())] : static_cast<char>(below(256));
    return s;
  }
  // Cuts, repeats, inserts tokens and flips bytes.
  std::string mutate(std::string s, const std::vector<std::string>& tokens) {
    // Applies 1 to 6 edits. `at` may equal s.size(), so inserts can append. At that position erase
    // and substr act on nothing, because std::string clamps the count.
    for (std::size_t n = 1 + below(6); n > 0; --n) {
      const std::size_t at = below(s.size() + 1);
      switch (below(5)) {
        case 0: s.insert(at, pick(tokens)); break;
        case 1: s.erase(at, below(40)); break;
        // Duplicates up to 200 characters in place, which repeats lines, properties or whole
        // components.
        case 2: s.insert(at, s.substr(at, below(200))); break;
        case 3:
          // The emptiness check matters because below(0) returns 0, and s[0] would then be written
          // on an empty string.
          if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
          break;
        default: s.insert(at, std::string(1, "\r\n \t:;,\"\\="[below(11)])); break;
      }
    }
    return s;
  }
  // The seed that was used, printed on failure so the same mutation sequence can be replayed.
  std::uint64_t seed_ = 0;
  // std::mt19937_64 is fully specified by the standard, so one seed gives one engine sequence. The
  // distributions built on it in below() are library-specific, though.
  std::mt19937_64 rng_;
  // A copy of the system zone database whose device zone is New York, so local() gives every
  // reader in these tests the same local zone whatever the machine's setting.
  const platform::ZoneDatabase zones_ =
      platform::ZoneDatabase::system().withDevice(platform::ZoneDatabase::system().find("America/New_York"));
  const platform::TimeZone& local() const { return zones_.device(); }
};

// Fragments that mutate() splices in at random places. They cover component boundaries, date and
// time values that are out of range, huge counts and durations, a path-like TZID, quoted
// parameters containing separators, line folding, escapes and raw non-ASCII bytes.
const std::vector<std::string> kIcsTokens = {
    "BEGIN:VEVENT\r\n", "END:VEVENT\r\n", "BEGIN:VALARM\r\n", "END:VALARM\r\n", "BEGIN:VTIMEZONE\r\n", "END:X\r\n",
    "DTSTART:", "DTSTART;VALUE=DATE:20240229\r\n", "DTEND;TZID=Europe/Berlin:", "TZID=\"../../etc/passwd\"",
    ";TZID=Pacific/Apia:20111230T090000", "RRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=999999\r\n", "EXDATE:20240305T140000Z,",
    "DURATION:P9999999999W\r\n", "TRIGGER:-PT15M\r\n", "TRIGGER;RELATED=END:-P1D", "ATTENDEE;CN=\"a:b;c\":mailto:x@y",
    "\r\n ", "20240230", "00000101", "T240000Z", "STATUS:CANCELLED\r\n", "RECURRENCE-ID:1\r\n", "\\n", "\\,", "\xF0\x9F\x98",
    "SUMMARY:", "BEGIN:VCALENDAR\r\n"};

// Builds the unmutated input: two normalised events written by writeIcs, plus one hand-written
// VEVENT. That extra event uses DURATION instead of an end, a Berlin-zoned EXDATE list and an
// alarm. It starts at 02:30 on 10 March 2024 in New York, a wall-clock time skipped when the
// clocks go forward.
std::string seedCalendar() {
  const std::vector<StoredEvent> events = {
      {"a", normalizeEvent({{"title", "Weekly, sync"}, {"start", "2024-03-05T14:00Z"}, {"rrule", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH"},
                            {"exdates", {"2024-03-19T14:00Z"}}, {"reminders", {10, 1440}},
                            {"attendees", {{{"name", "Ann"}, {"email", "ann@x.org"}}}}, {"description", "two\nlines"}},
                           *platform::TimeZone::utc()).value(), "", ""},
      {"b", normalizeEvent({{"title", "Holiday"}, {"start", "2024-02-29"}, {"allDay", true}, {"rrule", "FREQ=YEARLY"}},
                           *platform::TimeZone::utc()).value(), "", ""}};
  IcsOptions options;
  options.host = "h.example";
  std::string text = writeIcs(events, options, *platform::TimeZone::utc());
  // rfind finds the closing END:VCALENDAR so the extra event lands inside the calendar. If the
  // text were not there, npos would make insert throw std::out_of_range.
  text.insert(text.rfind("END:VCALENDAR"),
              "BEGIN:VEVENT\r\nDTSTART;TZID=America/New_York:20240310T023000\r\nDURATION:PT1H\r\nSUMMARY:gap\r\n"
              "EXDATE;TZID=Europe/Berlin:20240311T090000,20240312T090000\r\nBEGIN:VALARM\r\nTRIGGER:-P1D\r\nEND:VALARM\r\n"
              "END:VEVENT\r\n");
  return text;
}

// Checks first that the clean seed reads back as exactly 3 events (the two written ones and the
// "gap" event). Only then does it run 1500 independent mutations of it.
TEST_F(CalendarFuzz, ParseIcs) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::string seed = seedCalendar();
  ASSERT_EQ(parseIcs(seed, zones_).events.size(), 3u);
  for (int i = 0; i < 1500; ++i) {
    const std::string text = mutate(seed, kIcsTokens);
    const ParsedIcs parsed = parseIcs(text, zones_);
    // The reader caps how many events it returns, however many VEVENT blocks a mutation produces.
    ASSERT_LE(parsed.events.size(), ICS_LIMITS.events);
    for (const auto& event : parsed.events) {
      // Every record read is already normal, valid UTF-8 throughout, and survives being
      // written and read again unchanged.
      ASSERT_EQ(normalizeEvent(event, local()).value(), event) << text;
      ASSERT_NO_THROW((void)event.dump()) << text;
      // Round trip: the record is written alone, under store id "id" with default options, and
      // parsed again.
      const std::string again = writeIcs({{"id", event, "", ""}}, {}, local());
      const ParsedIcs back = parseIcs(again, zones_);
      ASSERT_EQ(back.events.size(), 1u) << again;
      json expected = event;
      // With no UID, the round trip is expected to bring back "id@", built from the store id.
      if (expected["uid"].is_null()) expected["uid"] = "id@";
      // Attendees travel as addresses: without one they stay behind; names lose double quotes.
      json people = json::array();
      // `a` is a copy, so each change is collected into `people` and only replaces the attendee
      // list at the end.
      for (auto a : expected["attendees"]) {
        if (a["email"] == "") continue;
        std::string name = a["name"];
        name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
        a["name"] = name;
        people.push_back(a);
      }
      expected["attendees"] = people;
      // For all-day records, an exdate that is a full instant rather than a plain date comes back
      // as a date. For example, "2024-03-19T02:00Z" is 22:00 on 18 March in New York, so it
      // becomes "2024-03-18".
      if (expected["allDay"] == true) {
        // All-day series skip dates: a skipped instant is written as its local date.
        for (auto& d : expected["exdates"]) {
          // readDate fails on date-time text, so only the instant-shaped entries are rewritten.
          if (!readDate(d.get<std::string>())) d = formatDate(localDayOf(*readDateTime(d.get<std::string>(), local()), local()));
        }
      }
      ASSERT_EQ(back.events[0], expected) << again;
    }
  }
}

// Builds 20,000 rule strings from 0 to 5 parts. Each part is followed by up to 8 noise characters
// and a ';'. Zero parts gives the empty string.
TEST_F(CalendarFuzz, ParseRecurrence) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::vector<std::string> parts = {"FREQ=DAILY", "FREQ=WEEKLY", "FREQ=MONTHLY", "FREQ=YEARLY", "FREQ=HOURLY",
                                          "INTERVAL=", "COUNT=", "UNTIL=20240310", "UNTIL=20240310T120000Z", "UNTIL=",
                                          "BYDAY=", "BYMONTHDAY=", "BYSETPOS=1", "WKST=MO", "RRULE:", "rrule:", "=", ";"};
  for (int i = 0; i < 20'000; ++i) {
    std::string text;
    for (std::size_t n = below(6); n > 0; --n) {
      text += pick(parts);
      text += textFrom("0123456789-+,MOTUWETHFRSASU ;xZT", 8);
      text += ';';
    }
    // A rejected rule (nullopt) has no promises to check.
    const auto rule = parseRecurrence(text, local());
    if (!rule) continue;
    // Whatever the input, the parsed numbers must lie inside the ranges the parser clamps to.
    ASSERT_GE(rule->interval, 1) << text;
    ASSERT_LE(rule->interval, kMaxInterval) << text;
    if (rule->count) {
      ASSERT_TRUE(*rule->count >= 1 && *rule->count <= kMaxCount) << text;
    }
    for (const auto& d : rule->byday) ASSERT_TRUE(d.weekday >= 0 && d.weekday <= 6 && d.n >= -99 && d.n <= 99) << text;
    for (int d : rule->bymonthday) ASSERT_TRUE(d != 0 && d >= -31 && d <= 31) << text;
    // The canonical text must be a fixed point. Reading it back with the string overload and
    // formatting it again gives the same text.
    const std::string canonical = formatRecurrence(*rule);
    ASSERT_EQ(formatRecurrence(canonical, local()), canonical) << text;
  }
}

// Builds 3000 random event inputs. Each of the 15 fields is left out 30% of the time, or filled
// with plausible or wrong-typed values. It then checks normalisation and expansion.
TEST_F(CalendarFuzz, NormalizeEventAndExpand) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const std::vector<std::string> dates = {"2024-03-05", "2024-02-29", "2023-02-29", "0000-01-01", "9999-12-30", "9999-12-31",
                                          "2024-03-10T02:30", "2024-11-03T01:30", "2024-03-05T14:00:00.123Z",
                                          "2024-03-05T14:00+14:00", "1900-01-01T00:00Z", "x", ""};
  const std::vector<std::string> rules = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=SU,SA;INTERVAL=3", "FREQ=MONTHLY;BYDAY=5MO,-5FR",
                                          "FREQ=MONTHLY;BYMONTHDAY=31,-31;INTERVAL=7", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
                                          "FREQ=YEARLY;INTERVAL=400", "FREQ=DAILY;COUNT=5000;INTERVAL=999",
                                          "FREQ=WEEKLY;UNTIL=20240101", "FREQ=HOURLY", "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=30"};
  // Values of the wrong JSON type for every field, including invalid UTF-8 and a non-ASCII emoji.
  const std::vector<json> junk = {nullptr, true, 0, -1, 1e300, "", json::array(), json::object(), "\xff\xfe", "🙂"};
  const char* fields[] = {"title", "start", "end", "allDay", "location", "description", "rrule", "exdates",
                          "reminders", "color", "attendees", "noteId", "url", "uid", "src"};
  for (int i = 0; i < 3000; ++i) {
    json input = json::object();
    for (const char* field : fields) {
      if (chance(30)) continue;
      const std::string name = field;
      if (name == "start" || name == "end") {
        input[field] = chance(85) ? json(pick(dates)) : pick(junk);
      } else if (name == "rrule") {
        input[field] = chance(85) ? json(pick(rules)) : pick(junk);
      } else if (name == "allDay") {
        input[field] = chance(50);
      } else if (name == "exdates" || name == "reminders" || name == "attendees") {
        json list = json::array();
        for (std::size_t n = below(8); n > 0; --n) {
          // Each element is a date 50% of the time, an integer in -5..49,994 25% of the time
          // (below(50,000) minus 5), and junk otherwise.
          list.push_back(chance(50) ? json(pick(dates)) : chance(50) ? json(static_cast<int>(below(50'000)) - 5) : pick(junk));
        }
        // Attendee lists always end with one entry that has a noisy name of up to 150 characters
        // and a junk email.
        if (name == "attendees") list.push_back({{"name", textFrom("ab \"\r\n", 150)}, {"email", pick(junk)}});
        input[field] = list;
      } else {
        input[field] = chance(70) ? json(textFrom("abc,;\\\r\n:h/tps", 40)) : pick(junk);
      }
    }
    const auto record = normalizeEvent(input, local());
    // The only failure normalizeEvent may report is bad_start. Every other bad field has to be
    // repaired or dropped. The replace handler stops dump() from throwing on invalid UTF-8 while
    // the message is built.
    if (!record.ok()) {
      ASSERT_EQ(record.error().code, "bad_start") << input.dump(-1, ' ', false, json::error_handler_t::replace);
      continue;
    }
    ASSERT_EQ(normalizeEvent(*record, local()).value(), *record) << record->dump();

    // The window begins at one of three bases, from the year 1899 to 9990, plus 0..399 days. `to`
    // adds 0..3999 days plus 1 ms, so every window is non-empty. The limit is 1..1500.
    const std::vector<std::string> bases = {"1899-01-01T00:00Z", "2024-01-01T00:00Z", "9990-01-01T00:00Z"};
    const std::int64_t from = *readDateTime(pick(bases), local()) + static_cast<std::int64_t>(below(400)) * kDayMs;
    const std::int64_t to = from + static_cast<std::int64_t>(below(4000)) * kDayMs + 1;
    const std::size_t limit = 1 + below(1500);
    const auto occurrences = expandOccurrences(*record, from, to, limit, local());
    ASSERT_LE(occurrences.size(), limit);
    // Starts must never decrease from one occurrence to the next.
    std::int64_t last = kFirstMs;
    for (const auto& o : occurrences) {
      ASSERT_GE(o.start, last) << record->dump();
      last = o.start;
      // An occurrence with positive length must overlap the half-open window [from, to). One with
      // zero or negative length must start inside it.
      ASSERT_TRUE(o.end > o.start ? o.end > from && o.start < to : o.start >= from && o.start < to) << record->dump();
      // No occurrence key may equal an excluded date.
      for (const auto& skipped : (*record)["exdates"]) ASSERT_NE(o.key, skipped) << record->dump();
    }
  }
}

}  // namespace
}  // namespace vd::calendar
