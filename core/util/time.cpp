/*
 * Provides the process-wide system clock and converts between epoch milliseconds and ISO 8601 UTC
 * text. isoFromMs always writes the fixed millisecond form. msFromIso reads that form plus
 * date-only text, missing seconds or fraction, and numeric offsets, using the civil-date helpers
 * for the calendar part.
 */
#include "core/util/time.h"

#include "core/util/civil_date.h"

#include <chrono>
#include <cstdio>

namespace vd {

std::int64_t SystemClock::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance() {
  // A function-local static, so every caller shares one clock, created on first use.
  static SystemClock clock;
  return clock;
}


std::string isoFromMs(std::int64_t ms) {
  std::int64_t days = ms / 86'400'000;
  std::int64_t rest = ms % 86'400'000;
  // Floors instead of truncating toward zero: ms = -1 gives days -1 and rest 86'399'999, which
  // prints 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 86'400'000;
    --days;
  }
  const CivilDate c = civilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(c.year), c.month, c.day,
                static_cast<long long>(rest / 3'600'000), static_cast<long long>(rest / 60'000 % 60),
                static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
  return buf;
}

std::optional<std::int64_t> msFromIso(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, frac = 0;
  if (!readDigits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !readDigits(s, 5, 2, mo) || s[7] != '-' ||
      !readDigits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(mo))) return std::nullopt;
  // With nothing after the date, the time block is skipped and the result is midnight UTC of that
  // day.
  std::size_t pos = 10;
  std::int64_t offsetMin = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    if (!readDigits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' || !readDigits(s, pos + 4, 2, mi)) {
      return std::nullopt;
    }
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!readDigits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        // Only the first three digits count, weighted 100, 10 and 1; once scale reaches 0, later
        // digits are read but add nothing, so ".5" gives 500 and ".1239" gives 123.
        int scale = 100;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          frac += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
          ++n;
        }
        if (n == 0) return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
    if (pos < s.size()) {
      if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
      } else if (s[pos] == '+' || s[pos] == '-') {
        int oh = 0, om = 0;
        if (!readDigits(s, pos + 1, 2, oh)) return std::nullopt;
        std::size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        if (!readDigits(s, mpos, 2, om)) return std::nullopt;
        // The offset is subtracted below, so 12:00+02:00 gives 10:00 UTC; the colon between offset
        // hours and minutes is optional.
        offsetMin = (oh * 60 + om) * (s[pos] == '+' ? 1 : -1);
        pos = mpos + 2;
      } else {
        return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return days * 86'400'000 + h * 3'600'000LL + mi * 60'000LL + sec * 1000LL + frac - offsetMin * 60'000;
}

}  // namespace vd
