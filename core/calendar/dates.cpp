/*
 * Reads and writes the date texts of event records, counting days from 1970-01-01 through the
 * civil-date helpers. Readers check the exact shape and the real calendar, and they refuse
 * instants outside years 0000-9999. Writers always produce fixed-width forms, padded by putNumber.
 * Zoneless times and local days go through the TimeZone given to each call.
 */
#include "core/calendar/dates.h"

#include "core/util/civil_date.h"


namespace vd::calendar {
namespace {

// Writes a number of exactly `width` digits (years past 9999 keep their extra digits in front).
void putNumber(std::string& out, std::int64_t n, int width) {
  // 24 places are more than the 19 digits any 64-bit value has.
  char digits[24];
  int len = 0;
  // Digits are produced lowest first and then written in reverse. The loop runs until both the
  // number is used up and the width is reached, so month 3 with width 2 gives "03".
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 || len < width);
  while (len > 0) out += digits[--len];
}

bool isDay(int y, int m, int d) {
  // The day is checked against the month's real length, so 2023-02-29 is refused and 2024-02-29 is
  // accepted.
  return m >= 1 && m <= 12 && d >= 1 && static_cast<unsigned>(d) <= daysInMonth(y, static_cast<unsigned>(m));
}

}  // namespace

std::optional<std::int64_t> readDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  if (!readDigits(s, 0, 4, y) || !readDigits(s, 5, 2, m) || !readDigits(s, 8, 2, d)) return std::nullopt;
  if (!isDay(y, m, d)) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Written by hand: expansion formats a key per occurrence, and printf's machinery was the larger
// part of its time.
std::string formatDate(std::int64_t days) {
  const CivilDate c = civilFromDays(days);
  std::string out;
  out.reserve(10);
  putNumber(out, c.year, 4);
  out += '-';
  putNumber(out, c.month, 2);
  out += '-';
  putNumber(out, c.day, 2);
  return out;
}

std::optional<std::int64_t> readDateTime(std::string_view s, const platform::TimeZone& local) {
  // The shortest accepted form is 16 characters, "YYYY-MM-DDTHH:MM".
  if (s.size() > 40 || s.size() < 16 || s[10] != 'T') return std::nullopt;
  const auto days = readDate(s.substr(0, 10));
  if (!days) return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  if (!readDigits(s, 11, 2, h) || s[13] != ':' || !readDigits(s, 14, 2, mi)) return std::nullopt;
  std::size_t pos = 16;
  std::int64_t fraction = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!readDigits(s, pos + 1, 2, sec)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      const std::size_t first = pos;
      // Fraction digits are weighted 100, 10 and 1 ms, and any later digit adds 0: ".5" gives 500
      // and ".1234" gives 123.
      std::int64_t scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        fraction += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      // A dot with no digits after it is refused.
      if (pos == first) return std::nullopt;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  // The wall-clock time is counted as if it were UTC; the branches below then apply the zone.
  const std::int64_t wall = *days * kDayMs + h * kHourMs + mi * kMinuteMs + sec * 1000LL + fraction;
  std::int64_t ms = 0;
  if (pos == s.size()) {
    ms = local.utcMsFromLocalMs(wall);
  } else if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    ms = wall;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    std::size_t at = pos + 1;
    if (!readDigits(s, at, 2, oh)) return std::nullopt;
    at += 2;
    if (at < s.size() && s[at] == ':') ++at;
    if (!readDigits(s, at, 2, om) || at + 2 != s.size() || oh > 23 || om > 59) return std::nullopt;
    const std::int64_t offset = (oh * 60 + om) * kMinuteMs;
    // A "+" offset is ahead of UTC, so it is subtracted: "T10:00+02:00" gives 08:00Z.
    ms = s[pos] == '+' ? wall - offset : wall + offset;
  } else {
    return std::nullopt;
  }
  if (ms < kFirstMs || ms > kLastMs) return std::nullopt;
  return ms;
}

std::string formatInstant(std::int64_t ms) {
  // floorDiv keeps the time of day positive before 1970: -1 ms gives day -1 and
  // "1969-12-31T23:59:59.999Z".
  const std::int64_t days = floorDiv(ms, kDayMs);
  const std::int64_t rest = ms - days * kDayMs;
  std::string out = formatDate(days);
  out.reserve(24);
  out += 'T';
  putNumber(out, rest / kHourMs, 2);
  out += ':';
  putNumber(out, rest / kMinuteMs % 60, 2);
  out += ':';
  putNumber(out, rest / 1000 % 60, 2);
  out += '.';
  putNumber(out, rest % 1000, 3);
  out += 'Z';
  return out;
}

std::optional<std::int64_t> readDay(std::string_view text, const platform::TimeZone& local) {
  // A plain date is tried first, so "2024-03-05" never goes through the zone.
  if (auto day = readDate(text)) return day;
  if (auto ms = readDateTime(text, local)) return localDayOf(*ms, local);
  return std::nullopt;
}

std::optional<BasicDateTime> readBasicDateTime(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  int y = 0, m = 0, d = 0;
  if (!readDigits(s, 0, 4, y) || !readDigits(s, 4, 2, m) || !readDigits(s, 6, 2, d) || !isDay(y, m, d)) return std::nullopt;
  BasicDateTime out;
  out.days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  // Eight characters are a date only. Otherwise 15 characters are wall-clock time, or 16 ending in
  // Z are UTC, as in "20240305T140000Z".
  if (s.size() == 8) return out;
  out.utc = s.size() == 16 && (s[15] == 'Z' || s[15] == 'z');
  int h = 0, mi = 0, sec = 0;
  if ((s.size() != 15 && !out.utc) || (s[8] != 'T' && s[8] != 't') || !readDigits(s, 9, 2, h) ||
      !readDigits(s, 11, 2, mi) || !readDigits(s, 13, 2, sec) || h > 23 || mi > 59 || sec > 59) {
    return std::nullopt;
  }
  out.timeMs = h * kHourMs + mi * kMinuteMs + sec * 1000LL;
  return out;
}

std::string basicDate(std::int64_t days) {
  const std::string date = formatDate(days);
  return date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
}

std::string basicUtc(std::int64_t ms) {
  // Milliseconds are floored to whole seconds before formatting, so the output never rounds up
  // into the next second.
  const std::string iso = formatInstant(floorDiv(ms, 1000) * 1000);
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "T" + iso.substr(11, 2) + iso.substr(14, 2) +
         iso.substr(17, 2) + "Z";
}

std::int64_t localDayOf(std::int64_t ms, const platform::TimeZone& local) {
  // The instant is shifted to the zone's wall clock and floored to whole days, which also gives
  // the right local date before 1970.
  return floorDiv(local.localMsFromUtcMs(ms), kDayMs);
}

std::int64_t midnightOf(std::int64_t days, const platform::TimeZone& local) {
  return local.utcMsFromLocalMs(days * kDayMs);
}

}  // namespace vd::calendar
