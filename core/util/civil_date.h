#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar, in days since 1970-01-01.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vd {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);
CivilDate civilFromDays(std::int64_t days);
unsigned daysInMonth(std::int64_t year, unsigned month);
// 0 = Sunday ... 6 = Saturday.
int weekdayFromDays(std::int64_t days);
// Floor division and its remainder, for times before the epoch.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// Exactly n ASCII digits at pos of a date or time text, as a number; false otherwise.
bool readDigits(std::string_view s, std::size_t pos, std::size_t n, int& out);

}  // namespace vd
