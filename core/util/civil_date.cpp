/*
 * Converts between Gregorian dates and a day count, and reads fixed-width digit fields.
 */
#include "core/util/civil_date.h"

namespace vd {

// After H. Hinnant's days_from_civil and civil_from_days.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day falls last. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 ×
  // 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2);
  return out;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Day 0 is a Thursday, since floorMod(4, 7) = 4; day −1 gives 3, a Wednesday.
int weekdayFromDays(std::int64_t days) { return static_cast<int>(floorMod(days + 4, 7)); }

bool readDigits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checked in this order so that size − pos cannot wrap.
  if (pos > s.size() || n > s.size() - pos) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace vd
