#pragma once
// iCalendar (RFC 5545) text: the program's own writer (the lines, escaping and folding other
// calendar programs read) and a tolerant reader of the subset that maps onto event records.
// Reading never fails: problems become skipped events and English warnings.
#include "core/calendar/event_book.h"
#include "core/platform/time_zone.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::calendar {

struct IcsLimits {
  std::size_t inputChars = 5'000'000;  // UTF-16 units, as every text limit here
  std::size_t events = 2'000;          // events read from one text
};
inline constexpr IcsLimits ICS_LIMITS{};

struct IcsOptions {
  std::string name = "Verdalis";  // X-WR-CALNAME
  std::int64_t nowMs = 0;         // every DTSTAMP
  std::string host;               // domain part of generated UIDs
  bool resource = false;          // a single CalDAV resource: no METHOD, no X-WR-CALNAME
};

std::string icsEscape(std::string_view text);
std::string icsUnescape(std::string_view text);
// Lines longer than 75 bytes become pieces of at most 75, then 74 bytes, joined by CR LF and a
// space; a UTF-8 sequence is never split.
std::string foldIcsLine(std::string_view line);

// Whether writeIcs writes an event: its record has a start that can be read.
bool isWritable(const json& data, const platform::TimeZone& local);

// One VCALENDAR with a VEVENT per writable event, in the order given; CR LF throughout.
// `local` is the device's zone, for records whose dates carry none.
std::string writeIcs(const std::vector<StoredEvent>& events, const IcsOptions& options,
                     const platform::TimeZone& local);

struct ParsedIcs {
  std::vector<json> events;  // normalised event records
  int skipped = 0;           // VEVENT blocks dropped
  std::vector<std::string> warnings;
};
// TZID parameters resolve through `zones` (names of the tz database only); times without a
// zone, and those whose zone is unknown, are wall-clock times of the device zone.
ParsedIcs parseIcs(std::string_view text, const platform::ZoneDatabase& zones);

// Every event of the book as one calendar named `options.name`.
std::string calendarIcs(const EventBook& book, const IcsOptions& options, const platform::TimeZone& local);

struct IcsImport {
  int added = 0;
  int dup = 0;  // already there (same UID), also repeats inside the file
  int skipped = 0;
  std::vector<std::string> warnings;
  std::optional<Error> error;  // the failed creation that stopped the import
};
// Adds the file's events the book doesn't have yet. A failed creation stops the import; what
// was added stays.
IcsImport importIcs(EventBook& book, std::string_view text, const platform::ZoneDatabase& zones);

}  // namespace vd::calendar
