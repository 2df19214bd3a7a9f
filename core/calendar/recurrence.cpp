/*
 * Turns RRULE text into a Recurrence and back into one canonical text, maps rules to the page's
 * simple repeat choices, and expands an event record into the occurrences that overlap a window.
 * Parsing uppercases every NAME=VALUE part, clamps INTERVAL and COUNT, and silently drops BYDAY
 * and BYMONTHDAY entries it can't read. Expansion reads the record's start and end on the local
 * wall clock and walks candidate days with forEachCandidateDay, one branch per frequency. For each
 * day it checks UNTIL, COUNT, the window's end and the candidate cap, then skips exdates.
 * kZoneSlackMs lets most of these checks avoid asking the zone.
 */
#include "core/calendar/recurrence.h"

#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/util/civil_date.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

namespace vd::calendar {
namespace {

// Indexed by weekday number, 0 = Sunday, as in WeekdayEntry; used both to read BYDAY codes and to
// write them back.
constexpr std::array<std::string_view, 7> kDayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
// A wall-clock time and the instant it names are never further apart than this.
constexpr std::int64_t kZoneSlackMs = 26 * kHourMs;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ASCII letters only; other bytes, including UTF-8 sequences, pass through unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Leading blanks, a sign and digits, as parseInt reads them; nothing without digits. Large
// numbers saturate, which every caller clamps anyway.
std::optional<std::int64_t> leadingInteger(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  const std::size_t first = pos;
  std::int64_t n = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Saturating at 1,000,000,000 keeps n * 10 + 9 far inside int64, however many digits follow.
    // Example: "  -12abc" reads as -12.
    n = std::min<std::int64_t>(n * 10 + (s[pos] - '0'), 1'000'000'000);
    ++pos;
  }
  // A lone sign, an empty string or "abc" has no digits and gives nothing.
  if (pos == first) return std::nullopt;
  return negative ? -n : n;
}

// Unreadable text and 0 both mean 1, negatives clamp up to 1, and large values clamp down.
// Example: INTERVAL=5000000 saturates, then clamps to 999.
int clampedCount(std::string_view value, int max) {
  const auto n = leadingInteger(value);
  if (!n || *n == 0) return 1;
  return static_cast<int>(std::clamp<std::int64_t>(*n, 1, max));
}

// A date means 23:59:59 of that day on the local wall clock; a date-time is UTC, "Z" or not.
std::optional<std::int64_t> readUntil(std::string_view v, const platform::TimeZone& local) {
  const auto basic = readBasicDateTime(v);
  if (!basic) return std::nullopt;
  // A date-only UNTIL such as 20250331 becomes the wall-clock reading 23:59:59 on that day, which
  // the zone turns into an instant.
  if (!basic->timeMs) return local.utcMsFromLocalMs(basic->days * kDayMs + 23 * kHourMs + 59 * kMinuteMs + 59'000);
  // With a time part, the value is used as UTC directly, with no zone lookup.
  return basic->days * kDayMs + *basic->timeMs;
}

// The last two characters are the day code; anything before them is an optional signed ordinal of
// one or two digits. Example: "-1FR" gives {-1, 5}, "MO" gives {0, 1}, and "123MO" or "+MO" give
// nothing. Codes must already be uppercase, which parseRecurrence ensures.
std::optional<WeekdayEntry> readWeekday(std::string_view entry) {
  entry = trimBlanks(entry);
  if (entry.size() < 2) return std::nullopt;
  const std::string_view code = entry.substr(entry.size() - 2);
  const auto it = std::find(kDayCodes.begin(), kDayCodes.end(), code);
  if (it == kDayCodes.end()) return std::nullopt;
  std::string_view ordinal = entry.substr(0, entry.size() - 2);
  WeekdayEntry out{0, static_cast<int>(it - kDayCodes.begin())};
  if (ordinal.empty()) return out;
  bool negative = false;
  if (ordinal.front() == '+' || ordinal.front() == '-') {
    negative = ordinal.front() == '-';
    ordinal.remove_prefix(1);
  }
  int n = 0;
  if (ordinal.empty() || ordinal.size() > 2 || !readDigits(ordinal, 0, ordinal.size(), n)) return std::nullopt;
  out.n = negative ? -n : n;
  return out;
}

// Example: "-1" gives -1, meaning the month's last day; "0", "32" and "100" give nothing.
std::optional<int> readMonthDay(std::string_view entry) {
  entry = trimBlanks(entry);
  bool negative = false;
  if (!entry.empty() && (entry.front() == '+' || entry.front() == '-')) {
    negative = entry.front() == '-';
    entry.remove_prefix(1);
  }
  int n = 0;
  if (entry.empty() || entry.size() > 2 || !readDigits(entry, 0, entry.size(), n)) return std::nullopt;
  if (n == 0 || n > 31) return std::nullopt;
  return negative ? -n : n;
}

// Splits on commas, keeping order and repeats and dropping each item `read` rejects. Example:
// "MO,,XX,FR" gives MO and FR. An empty value is one empty item, so the list comes out empty.
template <typename T, typename Read>
std::vector<T> readList(std::string_view value, Read read) {
  std::vector<T> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    // With no comma left, the segment runs to the end; start then passes size() and the loop ends.
    // A trailing comma still visits one empty segment.
    const std::size_t comma = std::min(value.find(',', start), value.size());
    if (auto item = read(value.substr(start, comma - start))) out.push_back(*item);
    start = comma + 1;
  }
  return out;
}

// ---- candidates -------------------------------------------------------------------------------

// The n-th weekday of a month (n > 0 from the start, n < 0 from the end), as a day of the month.
std::optional<int> nthWeekday(std::int64_t year, unsigned month, int weekday, int n) {
  // Example: March 2025 starts on a Saturday (6). For the first Friday (5), (5 - 6 + 7) % 7 = 6
  // gives day 7, and the fifth Friday would be 35, so nothing. For the last Friday, 31 March is a
  // Monday (1) and (1 - 5 + 7) % 7 = 3 gives day 28. The + 7 keeps % non-negative.
  const int length = static_cast<int>(daysInMonth(year, month));
  const std::int64_t first = daysFromCivil(year, month, 1);
  if (n > 0) {
    const int day = 1 + (weekday - weekdayFromDays(first) + 7) % 7 + (n - 1) * 7;
    if (day <= length) return day;
    return std::nullopt;
  }
  const int lastWeekday = weekdayFromDays(first + length - 1);
  const int day = length - (lastWeekday - weekday + 7) % 7 - (-n - 1) * 7;
  if (day >= 1) return day;
  return std::nullopt;
}

std::optional<int> monthDayIn(int wanted, int length) {
  // Example: -1 in a 30-day month is day 30. 31 in April, or -31 in a 28-day February, names no
  // day and gives nothing; it is not clamped.
  const int day = wanted > 0 ? wanted : length + 1 + wanted;
  if (day >= 1 && day <= length) return day;
  return std::nullopt;
}

// The days of one month a MONTHLY rule picks, sorted and without repeats.
std::vector<int> monthlyDays(const Recurrence& rule, std::int64_t year, unsigned month, int startDayOfMonth) {
  // Ordinal BYDAY entries such as "2TU" are never intersected with BYMONTHDAY; only plain weekdays
  // are. So BYDAY=FR;BYMONTHDAY=13 picks Friday the 13th. With neither part, the start's day of
  // the month is used, so a series from the 31st skips shorter months. The set sorts the days and
  // removes repeats.
  const int length = static_cast<int>(daysInMonth(year, month));
  std::set<int> days;
  if (!rule.byday.empty()) {
    std::set<int> monthDays;
    for (int wanted : rule.bymonthday) {
      if (auto d = monthDayIn(wanted, length)) monthDays.insert(*d);
    }
    const std::int64_t first = daysFromCivil(year, month, 1);
    for (const auto& entry : rule.byday) {
      if (entry.n != 0) {
        if (auto d = nthWeekday(year, month, entry.weekday, entry.n)) days.insert(*d);
        continue;
      }
      // Every such weekday of the month; with BYMONTHDAY as well only the days in both.
      for (int d = 1 + (entry.weekday - weekdayFromDays(first) + 7) % 7; d <= length; d += 7) {
        if (rule.bymonthday.empty() || monthDays.contains(d)) days.insert(d);
      }
    }
  } else if (!rule.bymonthday.empty()) {
    for (int wanted : rule.bymonthday) {
      if (auto d = monthDayIn(wanted, length)) days.insert(*d);
    }
  } else if (startDayOfMonth <= length) {
    days.insert(startDayOfMonth);
  }
  return {days.begin(), days.end()};
}

// Walks the candidate days of a rule in order, from the series' first day; stops when `visit`
// answers false or once a period would start after `lastDay`.
void forEachCandidateDay(const Recurrence& rule, std::int64_t startDay, std::int64_t lastDay,
                         const std::function<bool(std::int64_t)>& visit) {
  // interval is 1..999 when the rule comes from parseRecurrence; a step of 0 would never advance.
  const std::int64_t step = rule.interval;
  switch (rule.freq) {
    case Frequency::Daily:
      for (std::int64_t day = startDay; day <= lastDay; day += step) {
        if (!visit(day)) return;
      }
      return;
    case Frequency::Weekly: {
      std::vector<int> weekdays;
      // Ordinals play no part in WEEKLY rules; "2MO" counts as every Monday.
      for (const auto& entry : rule.byday) weekdays.push_back(entry.weekday);
      if (weekdays.empty()) weekdays.push_back(weekdayFromDays(startDay));
      std::sort(weekdays.begin(), weekdays.end());
      weekdays.erase(std::unique(weekdays.begin(), weekdays.end()), weekdays.end());
      const std::int64_t anchor = startDay - weekdayFromDays(startDay);  // the Sunday of its week
      // Every step-th week is walked, counted from the start's week. Example: starting on a
      // Wednesday with BYDAY=MO,WE,FR;INTERVAL=2, the first week yields Wed and Fri because Monday
      // falls before the start. The next yields are Mon, Wed and Fri two weeks later. A week whose
      // Sunday is by lastDay is walked whole; visit's own checks end days past the window.
      for (std::int64_t week = anchor; week <= lastDay; week += 7 * step) {
        for (int d : weekdays) {
          const std::int64_t day = week + d;
          if (day >= startDay && !visit(day)) return;
        }
      }
      return;
    }
    case Frequency::Monthly: {
      const CivilDate s = civilFromDays(startDay);
      // Months are numbered year * 12 + month - 1, so stepping crosses years, and floorDiv and
      // floorMod keep negative years right. Example: November 2025 is 24310; adding 3 gives 24313,
      // which is year 2026, month 2 (February).
      for (std::int64_t index = s.year * 12 + s.month - 1;; index += step) {
        const std::int64_t year = floorDiv(index, 12);
        const auto month = static_cast<unsigned>(floorMod(index, 12) + 1);
        const std::int64_t first = daysFromCivil(year, month, 1);
        if (first > lastDay) return;
        for (int d : monthlyDays(rule, year, month, static_cast<int>(s.day))) {
          const std::int64_t day = first + d - 1;
          // Days of the first month before the start are skipped. Example: a start on the 15th
          // with BYMONTHDAY=1,20 first yields the 20th.
          if (day >= startDay && !visit(day)) return;
        }
      }
    }
    case Frequency::Yearly: {
      const CivilDate s = civilFromDays(startDay);
      // BYDAY and BYMONTHDAY play no part here; every step-th year gives the start's month and
      // day. Skipped years never reach visit, so they use up no COUNT.
      for (std::int64_t year = s.year;; year += step) {
        if (daysFromCivil(year, 1, 1) > lastDay) return;
        // A series from 29 February skips the years without one.
        if (s.day > daysInMonth(year, s.month)) continue;
        if (!visit(daysFromCivil(year, s.month, s.day))) return;
      }
    }
  }
}

}  // namespace

std::optional<Recurrence> parseRecurrence(std::string_view text, const platform::TimeZone& local) {
  // The prefix is matched in any case, so "rrule:" works too.
  if (text.size() >= 6 && upper(text.substr(0, 6)) == "RRULE:") text.remove_prefix(6);
  std::map<std::string, std::string> parts;
  std::size_t start = 0;
  // Parts without '=' or with an empty name are ignored, and a repeated name keeps its last value.
  // Names the code doesn't read, such as WKST, are dropped.
  while (start <= text.size()) {
    const std::size_t semicolon = std::min(text.find(';', start), text.size());
    const std::string_view part = text.substr(start, semicolon - start);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && eq > 0) parts[upper(part.substr(0, eq))] = upper(part.substr(eq + 1));
    start = semicolon + 1;
  }
  Recurrence rule;
  // operator[] stores an empty value when FREQ is absent; that matches none of the four, so the
  // result is nothing.
  const std::string& freq = parts["FREQ"];
  if (freq == "DAILY") {
    rule.freq = Frequency::Daily;
  } else if (freq == "WEEKLY") {
    rule.freq = Frequency::Weekly;
  } else if (freq == "MONTHLY") {
    rule.freq = Frequency::Monthly;
  } else if (freq == "YEARLY") {
    rule.freq = Frequency::Yearly;
  } else {
    return std::nullopt;
  }
  if (parts.contains("BYSETPOS")) return std::nullopt;
  if (const auto it = parts.find("INTERVAL"); it != parts.end()) rule.interval = clampedCount(it->second, kMaxInterval);
  if (const auto it = parts.find("COUNT"); it != parts.end()) rule.count = clampedCount(it->second, kMaxCount);
  // An UNTIL that can't be read leaves the rule without an end.
  if (const auto it = parts.find("UNTIL"); it != parts.end()) rule.until = readUntil(it->second, local);
  if (const auto it = parts.find("BYDAY"); it != parts.end()) rule.byday = readList<WeekdayEntry>(it->second, readWeekday);
  if (const auto it = parts.find("BYMONTHDAY"); it != parts.end()) rule.bymonthday = readList<int>(it->second, readMonthDay);
  return rule;
}

std::string formatRecurrence(const Recurrence& rule) {
  static constexpr std::array<std::string_view, 4> kFreq = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  // kFreq follows Frequency's declared order, which the cast relies on.
  std::string out = "FREQ=" + std::string(kFreq[static_cast<std::size_t>(rule.freq)]);
  // Parts always come out as FREQ, INTERVAL, COUNT, UNTIL, BYDAY, BYMONTHDAY; INTERVAL=1 is left
  // out as the default.
  if (rule.interval > 1) out += ";INTERVAL=" + std::to_string(rule.interval);
  if (rule.count) out += ";COUNT=" + std::to_string(*rule.count);
  // UNTIL is always written as an instant. A date-only UNTIL comes back as the UTC time of local
  // 23:59:59 on that day.
  if (rule.until) out += ";UNTIL=" + basicUtc(*rule.until);
  if (!rule.byday.empty()) {
    out += ";BYDAY=";
    for (std::size_t i = 0; i < rule.byday.size(); ++i) {
      if (i > 0) out += ',';
      // std::to_string writes a sign only for negatives. Example:
      // "rrule:freq=weekly;byday=mo,+2we;interval=1" formats as "FREQ=WEEKLY;BYDAY=MO,2WE".
      if (rule.byday[i].n != 0) out += std::to_string(rule.byday[i].n);
      out += kDayCodes[static_cast<std::size_t>(rule.byday[i].weekday)];
    }
  }
  if (!rule.bymonthday.empty()) {
    out += ";BYMONTHDAY=";
    for (std::size_t i = 0; i < rule.bymonthday.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(rule.bymonthday[i]);
    }
  }
  return out;
}

std::optional<std::string> formatRecurrence(std::string_view text, const platform::TimeZone& local) {
  const auto rule = parseRecurrence(text, local);
  if (!rule) return std::nullopt;
  return formatRecurrence(*rule);
}

std::string repeatChoice(std::string_view text, const platform::TimeZone& local) {
  const auto rule = parseRecurrence(text, local);
  if (!rule) return "none";
  // Anything beyond a bare frequency is custom. "FREQ=WEEKLY;INTERVAL=1" is still "weekly",
  // because 1 is the default, while "FREQ=WEEKLY;BYDAY=MO" is "custom".
  if (rule->interval != 1 || rule->count || rule->until || !rule->byday.empty() || !rule->bymonthday.empty()) {
    return "custom";
  }
  static constexpr std::array<std::string_view, 4> kChoice = {"daily", "weekly", "monthly", "yearly"};
  return std::string(kChoice[static_cast<std::size_t>(rule->freq)]);
}

std::optional<std::string> ruleForChoice(std::string_view choice) {
  // "none", "custom" and unknown choices give nothing.
  if (choice == "daily") return "FREQ=DAILY";
  if (choice == "weekly") return "FREQ=WEEKLY";
  if (choice == "monthly") return "FREQ=MONTHLY";
  if (choice == "yearly") return "FREQ=YEARLY";
  return std::nullopt;
}

std::vector<Occurrence> expandOccurrences(const json& event, std::int64_t from, std::int64_t to, std::size_t limit,
                                          const platform::TimeZone& local) {
  std::vector<Occurrence> out;
  // An empty or reversed window, or a limit of 0, yields nothing without reading the record.
  if (!event.is_object() || limit == 0 || from >= to) return out;
  const bool allDay = truthy(event.value("allDay", json()));
  const std::string startText = textOf(event, "start");
  const std::string endText = textOf(event, "end");

  // The series' first day and time of day on the local wall clock, and how long each lasts:
  // whole days for all-day events (so offset changes never stretch them), milliseconds else.
  std::int64_t firstDay = 0;
  std::int64_t timeOfDay = 0;
  std::int64_t lengthDays = 0;
  std::int64_t durationMs = 0;
  std::int64_t seriesStart = 0;
  if (allDay) {
    const auto day = readDay(startText, local);
    if (!day) return out;
    firstDay = *day;
    // The end is exclusive. Example: start 2025-03-28 and end 2025-03-30 give lengthDays 2. A
    // missing end means one day, and an end before the start means 0.
    lengthDays = std::max<std::int64_t>(0, readDay(endText, local).value_or(firstDay + 1) - firstDay);
  } else {
    const auto start = readDateTime(startText, local);
    if (!start) return out;
    seriesStart = *start;
    // Example: a start of 09:00 local gives firstDay as that local day and timeOfDay as 9 hours.
    // Every later occurrence is placed at 09:00 on its own day.
    const std::int64_t wall = local.localMsFromUtcMs(*start);
    firstDay = floorDiv(wall, kDayMs);
    timeOfDay = wall - firstDay * kDayMs;
    // A missing end means zero length, as does an end before the start.
    durationMs = std::max<std::int64_t>(0, readDateTime(endText, local).value_or(*start) - *start);
  }

  const auto occurrenceAt = [&](std::int64_t day, std::int64_t instant) {
    Occurrence o;
    o.allDay = allDay;
    o.start = instant;
    if (allDay) {
      // The end is the local midnight after the last day, so each occurrence's instants follow its
      // own days' offsets. The key is the local date, which exdates are matched against.
      o.end = midnightOf(day + lengthDays, local);
      o.key = formatDate(day);
      o.startDate = o.key;
      o.endDate = formatDate(day + lengthDays);
    } else {
      o.end = instant + durationMs;
      o.key = formatInstant(instant);
    }
    return o;
  };
  // A zero-length occurrence counts when its start lies in [from, to); others must intersect the
  // window. Example: 10:00–11:00 does not overlap a window from 11:00.
  const auto overlaps = [&](const Occurrence& o) { return o.end > o.start ? o.end > from && o.start < to : o.start >= from && o.start < to; };

  const json rruleField = event.value("rrule", json());
  const auto rule = rruleField.is_string() ? parseRecurrence(rruleField.get_ref<const std::string&>(), local)
                                           : std::nullopt;
  // Without a string rrule, or with one parseRecurrence rejects, the record is one occurrence, and
  // exdates are not read.
  if (!rule) {
    const std::int64_t instant = allDay ? midnightOf(firstDay, local) : seriesStart;
    Occurrence only = occurrenceAt(firstDay, instant);
    if (overlaps(only)) out.push_back(std::move(only));
    return out;
  }

  std::set<std::string, std::less<>> skipped;
  if (const auto ex = event.find("exdates"); ex != event.end() && ex->is_array()) {
    for (const auto& key : *ex) {
      // Keys are compared exactly with Occurrence::key: the local date for all-day events, the
      // start's ISO text for timed ones.
      if (key.is_string()) skipped.insert(key.get<std::string>());
    }
  }
  const std::int64_t lengthMs = allDay ? (lengthDays + 1) * kDayMs : durationMs;
  // No period that starts past the window's last local day can hold a candidate before `to`.
  const std::int64_t lastDay = std::min(floorDiv(to + kZoneSlackMs, kDayMs) + 1, kLastDay + 1);
  // Counts every candidate within UNTIL, including ones before the window or in exdates. So
  // COUNT=3 ends at the third occurrence even when that one is skipped.
  int seen = 0;
  forEachCandidateDay(*rule, firstDay, lastDay, [&](std::int64_t day) {
    // The wall-clock time read as UTC: the instant is within a day of it, so most candidates of
    // a long series are decided without asking the zone.
    const std::int64_t wall = day * kDayMs + timeOfDay;
    // Holds the zone's answer so each candidate asks it at most once.
    std::optional<std::int64_t> exact;
    const auto instant = [&] {
      // The first day is the record's own start, even when it is the second of a repeated hour.
      if (!exact) exact = !allDay && day == firstDay ? seriesStart : local.utcMsFromLocalMs(wall);
      return *exact;
    };
    // Candidates only grow, so a start past UNTIL ends the walk. Only a wall time within
    // kZoneSlackMs of UTC's reading needs the exact instant.
    if (rule->until && wall - kZoneSlackMs > *rule->until) return false;
    if (rule->until && wall + kZoneSlackMs > *rule->until && instant() > *rule->until) return false;
    ++seen;
    if (rule->count && seen > *rule->count) return false;
    // The same two-step test against the window's end, where the end is exclusive.
    if (wall - kZoneSlackMs >= to) return false;
    if (wall + kZoneSlackMs >= to && instant() >= to) return false;
    // The cap ends the walk whatever the window. A daily series begun more than about 54 years
    // before the window shows nothing in it.
    if (seen > kMaxCandidates) return false;
    // Even at the latest possible instant plus the longest length it ends by `from`, so it is
    // skipped without building it or asking the zone.
    if (wall + kZoneSlackMs + lengthMs <= from) return true;  // ends before the window, certainly
    Occurrence o = occurrenceAt(day, instant());
    if (!overlaps(o) || skipped.contains(o.key)) return true;
    out.push_back(std::move(o));
    // Stops once `limit` occurrences are kept; answering false ends forEachCandidateDay.
    return out.size() < limit;
  });
  return out;
}

}  // namespace vd::calendar
