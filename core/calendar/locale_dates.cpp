/*
 * Formats a wall-clock time for a locale. ICU picks the locale's best pattern for the skeleton,
 * and a formatter set to UTC prints that pattern. Each call builds its own generator and
 * formatter, and any ICU failure returns an empty string.
 */
#include "core/calendar/locale_dates.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace vd::calendar {

std::string formatWallClock(std::int64_t localMs, std::string_view skeleton, std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc(std::string(locale).c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(loc, status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, loc, status);
  if (U_FAILURE(status)) return {};
  // The value is already local wall-clock time read as UTC, so a UTC formatter prints it with no
  // zone shift.
  format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
  icu::UnicodeString text;
  format.format(static_cast<UDate>(localMs), text);
  std::string out;
  return text.toUTF8String(out);
}

}  // namespace vd::calendar
