#pragma once
// The date and time texts of events: local dates (YYYY-MM-DD) and date-times (ISO 8601 with or
// without a zone; without one the time is the device's wall-clock time), read into days and
// milliseconds and written back in the one form records keep.
#include "core/platform/time_zone.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::calendar {

inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// Records keep four-digit years, so instants and dates are read only inside years 0000-9999.
inline constexpr std::int64_t kFirstDay = -719'528;           // 0000-01-01
inline constexpr std::int64_t kLastDay = 2'932'896;           // 9999-12-31
inline constexpr std::int64_t kFirstMs = kFirstDay * kDayMs;  // 0000-01-01T00:00:00.000Z
inline constexpr std::int64_t kLastMs = (kLastDay + 1) * kDayMs - 1;

// "YYYY-MM-DD" naming a real day: its days since 1970-01-01.
std::optional<std::int64_t> readDate(std::string_view text);
std::string formatDate(std::int64_t days);

// A date-time as events accept it: at most 40 characters, a date, "T", HH:MM, optionally :SS
// and a fraction, then optionally "Z", or an offset ±HH:MM or ±HHMM; without a zone the time is
// wall-clock time in `local`. Milliseconds since the epoch, inside years 0000-9999.
std::optional<std::int64_t> readDateTime(std::string_view text, const platform::TimeZone& local);

// "2024-03-05T14:00:00.000Z" for instants inside years 0000-9999.
std::string formatInstant(std::int64_t ms);

// A date as it is, or the local date of a date-time: how start and end fields name days.
std::optional<std::int64_t> readDay(std::string_view text, const platform::TimeZone& local);

// iCalendar's basic forms: "20240305" (a date), "20240305T140000" (wall clock) and
// "20240305T140000Z" (UTC); letters in either case, blanks around allowed.
struct BasicDateTime {
  std::int64_t days = 0;
  std::optional<std::int64_t> timeMs;  // time of day; nothing for a date
  bool utc = false;
};
std::optional<BasicDateTime> readBasicDateTime(std::string_view text);
std::string basicDate(std::int64_t days);  // "20240305"
std::string basicUtc(std::int64_t ms);     // "20240305T140000Z", seconds kept, milliseconds dropped

// The local date of an instant and the instant of a local midnight.
std::int64_t localDayOf(std::int64_t ms, const platform::TimeZone& local);
std::int64_t midnightOf(std::int64_t days, const platform::TimeZone& local);

}  // namespace vd::calendar
