#pragma once
// What the calendar screen shows and how its drags land: entries for a visible range (event
// occurrences and dated tasks), the patch a drag or resize makes, and the events of one day.
// The grid runs on wall-clock text (it is set to UTC and never converts), so every time that
// leaves here is the device zone's wall-clock time, and every time that comes in is read as one.
#include "core/calendar/event_book.h"
#include "core/calendar/note_desk.h"
#include "core/calendar/recurrence.h"
#include "core/platform/time_zone.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::calendar {

// "2025-03-28T09:30:00": the wall-clock time of an instant in `zone`, to the second.
std::string wallClockText(std::int64_t ms, const platform::TimeZone& zone);

// A visible range: instants [from, to), and the local dates it covers, the last exclusive.
struct VisibleRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string firstDate;
  std::string endDate;
};
VisibleRange visibleRange(std::int64_t from, std::int64_t to, const platform::TimeZone& zone);

// The grid's entries (ids "e|<event>|<key>", "r|<note>|<i>", "t|<note>|<i>"), each with its
// classes and what the screen needs to act on it in `extendedProps`. Tasks only when shown.
json calendarItems(const std::vector<StoredEvent>& events, const std::vector<CalendarTask>& tasks,
                   const VisibleRange& range, bool showTasks, const platform::TimeZone& zone);

// One place of an entry in the grid: its start, its end when it has one, and which row.
struct DragSpot {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;
  bool allDay = false;
};

// The patch {start, end, allDay} that moves the record as the occurrence moved from `old` to
// `moved`. The shift applies to the record's own start, so a series moves as a whole; a move
// between the all-day row and the time grid puts the series start at the dragged occurrence.
// Nothing when the record's start can't be read.
std::optional<json> rescheduleByDrag(const json& record, const DragSpot& moved, const DragSpot& old,
                                     const platform::TimeZone& zone);

// The occurrences of one local day, by start.
struct DayOccurrence {
  const StoredEvent* event;
  Occurrence occurrence;
};
std::vector<DayOccurrence> dayOccurrences(const std::vector<StoredEvent>& events, std::int64_t day,
                                          const platform::TimeZone& zone);

}  // namespace vd::calendar
