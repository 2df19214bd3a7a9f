#include "core/calendar/dates.h"

#include "core/util/civil_date.h"
#include "core/util/time.h"

#include <cstdio>

namespace vd::calendar {
namespace {

bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> readDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (!digitsAt(s, 0, 4, y) || !digitsAt(s, 5, 2, m) || !digitsAt(s, 8, 2, d)) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(m))) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::string formatDate(std::int64_t days) {
  const CivilDate c = civilFromDays(days);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

std::optional<std::int64_t> readDateTime(std::string_view s, const platform::TimeZone& local) {
  if (s.size() > 40 || s.size() < 16 || s[10] != 'T') return std::nullopt;
  const auto days = readDate(s.substr(0, 10));
  if (!days) return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  if (!digitsAt(s, 11, 2, h) || s[13] != ':' || !digitsAt(s, 14, 2, mi)) return std::nullopt;
  std::size_t pos = 16;
  std::int64_t fraction = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!digitsAt(s, pos + 1, 2, sec)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      const std::size_t first = pos;
      std::int64_t scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        fraction += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == first) return std::nullopt;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const std::int64_t wall = *days * kDayMs + h * kHourMs + mi * kMinuteMs + sec * 1000LL + fraction;
  std::int64_t ms = 0;
  if (pos == s.size()) {
    ms = local.utcMsFromLocalMs(wall);
  } else if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    ms = wall;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    std::size_t at = pos + 1;
    if (!digitsAt(s, at, 2, oh)) return std::nullopt;
    at += 2;
    if (at < s.size() && s[at] == ':') ++at;
    if (!digitsAt(s, at, 2, om) || at + 2 != s.size() || oh > 23 || om > 59) return std::nullopt;
    const std::int64_t offset = (oh * 60 + om) * kMinuteMs;
    ms = s[pos] == '+' ? wall - offset : wall + offset;
  } else {
    return std::nullopt;
  }
  if (ms < kFirstMs || ms > kLastMs) return std::nullopt;
  return ms;
}

std::string formatInstant(std::int64_t ms) { return isoFromMs(ms); }

std::int64_t localDayOf(std::int64_t ms, const platform::TimeZone& local) {
  return floorDiv(local.localMsFromUtcMs(ms), kDayMs);
}

std::int64_t midnightOf(std::int64_t days, const platform::TimeZone& local) {
  return local.utcMsFromLocalMs(days * kDayMs);
}

}  // namespace vd::calendar
