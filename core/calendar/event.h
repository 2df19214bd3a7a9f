#pragma once
// The event record: the JSON `data` of an `events` row, and the one function that makes any
// input into a record every device can read. Only the writing device normalises; records that
// arrive from other devices are read as they are.
#include "core/platform/time_zone.h"
#include "core/util/result.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vd::calendar {

struct EventLimits {
  std::size_t title = 300;          // UTF-16 units, as every text limit here
  std::size_t location = 500;
  std::size_t description = 20'000;
  std::size_t attendees = 50;
  std::size_t reminders = 5;
  std::size_t exdates = 400;
  std::size_t expansion = 1'500;    // occurrences one expansion returns at most
};
inline constexpr EventLimits EVENT_LIMITS{};

// The per-field limits that are not part of the shared table.
inline constexpr std::size_t kAttendeeNameChars = 120;
inline constexpr std::size_t kAttendeeEmailChars = 200;
inline constexpr std::size_t kNoteIdChars = 64;
inline constexpr std::size_t kUrlChars = 1'000;
inline constexpr std::size_t kUidChars = 255;
inline constexpr int kMaxReminderMinutes = 40'320;  // 28 days

struct EventColor {
  std::string_view name;
  std::string_view hex;
};
inline constexpr std::array<EventColor, 6> EVENT_COLORS = {{{"green", "#6fbf73"},
                                                            {"blue", "#5b9bf0"},
                                                            {"amber", "#f0b429"},
                                                            {"red", "#ef6a5b"},
                                                            {"violet", "#a07af0"},
                                                            {"gray", "#9aa0a6"}}};

// How a record's fields read whatever wrote them: `allDay` by JavaScript's truth, text fields as
// text or "".
bool truthy(const json& value);
std::string textOf(const json& object, const char* key);

// Any JSON in, a record of exactly the fifteen fields out: title, start, end, allDay, location,
// description, rrule, exdates, reminders, color, attendees, noteId, url, uid, src. Every field is
// repaired or dropped; the one refusal is an unreadable start ("invalid", "bad start").
// Date-times without a zone are wall-clock times in `local`, the device's zone.
Result<json> normalizeEvent(const json& input, const platform::TimeZone& local);

}  // namespace vd::calendar
