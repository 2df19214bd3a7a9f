#pragma once
// Dates and times written for a reader's language with ICU's locale data ("Fri 28 Mar",
// "09:30", "28 mars 2025"). The values are wall-clock times already in the device's zone, so
// ICU's own zone data (older than the system's) never moves a time.
#include <cstdint>
#include <string>
#include <string_view>

namespace vd::calendar {

// `localMs` is a wall-clock time read as if UTC; `skeleton` an ICU skeleton such as "EEEdMMM"
// (short weekday, day, short month) or "jjmm" (the locale's hours, two digits, and minutes).
// Empty when the locale or skeleton can't be used.
std::string formatWallClock(std::int64_t localMs, std::string_view skeleton, std::string_view locale);

}  // namespace vd::calendar
