#pragma once
// Repeat rules: the subset of iCalendar RRULE values events keep (four frequencies, INTERVAL,
// COUNT, UNTIL, BYDAY, BYMONTHDAY), one canonical text for them, and the expansion of an event
// into its occurrences.
#include "core/platform/time_zone.h"
#include "core/util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::calendar {

enum class Frequency { Daily, Weekly, Monthly, Yearly };

struct WeekdayEntry {
  int n = 0;        // ordinal: 0 when absent, else -99..99 as written ("2MO", "-1FR")
  int weekday = 0;  // 0 = Sunday ... 6 = Saturday
  bool operator==(const WeekdayEntry&) const = default;
};

struct Recurrence {
  Frequency freq = Frequency::Daily;
  int interval = 1;                  // 1..999
  std::optional<int> count;          // 1..5,000
  std::optional<std::int64_t> until; // last allowed start, milliseconds
  std::vector<WeekdayEntry> byday;   // empty when absent
  std::vector<int> bymonthday;       // -31..31 without 0; empty when absent
  bool operator==(const Recurrence&) const = default;
};

inline constexpr int kMaxInterval = 999;
inline constexpr int kMaxCount = 5'000;
// Candidates one expansion walks at most, whatever the window.
inline constexpr int kMaxCandidates = 20'000;

// Nothing for text without a supported rule: no FREQ or another one than the four, or a BYSETPOS
// part (dropping it would turn "the second Tuesday" into "every Tuesday"). An optional
// "RRULE:" prefix is accepted in any case. UNTIL as a date means 23:59:59 of that day in
// `local`; as a date-time, with or without "Z", it is UTC.
std::optional<Recurrence> parseRecurrence(std::string_view text, const platform::TimeZone& local);
std::string formatRecurrence(const Recurrence& rule);
// parseRecurrence then formatRecurrence.
std::optional<std::string> formatRecurrence(std::string_view text, const platform::TimeZone& local);

// "none", "daily", "weekly", "monthly", "yearly" or "custom"; and the plain rule of a choice.
std::string repeatChoice(std::string_view rule, const platform::TimeZone& local);
std::optional<std::string> ruleForChoice(std::string_view choice);

struct Occurrence {
  std::string key;         // all-day: the local date; timed: the start instant's ISO text
  std::int64_t start = 0;  // milliseconds
  std::int64_t end = 0;
  bool allDay = false;
  // All-day only: the local dates the occurrence spans, the end exclusive.
  std::string startDate;
  std::string endDate;
};

// The occurrences of an event record that overlap [from, to), in time order, at most `limit`.
// Repeating series keep the start's wall-clock time of day in `local` across offset changes.
// A record that can't be read (no readable start) has none.
std::vector<Occurrence> expandOccurrences(const json& event, std::int64_t from, std::int64_t to,
                                          std::size_t limit, const platform::TimeZone& local);

}  // namespace vd::calendar
