/*
 * Turns stored event records and note tasks into what the calendar grid draws, and drags back into
 * record patches. Each event is expanded into occurrences for the asked range, and each becomes
 * one grid entry. Each task can add a timed reminder entry and an all-day due entry. Every time
 * sent out is written as zoneless wall-clock text in the device zone. Drags are measured on the
 * dragged occurrence and the shift is applied to the record's own start.
 */
#include "core/calendar/calendar_view.h"

#include "core/calendar/dates.h"
#include "core/calendar/event.h"

#include <algorithm>
#include <cmath>

namespace vd::calendar {
namespace {

// Reminder entries have no length of their own, so each is drawn as a fixed 15-minute block.
constexpr std::int64_t kTaskReminderLengthMs = 15 * kMinuteMs;

// Local wall-clock milliseconds (read as if UTC) of "YYYY-MM-DDTHH:MM".
std::optional<std::int64_t> wallClockMs(const std::string& text) {
  // The reminder text is already wall-clock time, so it is read as UTC to keep its numbers
  // unchanged: "2025-03-28T09:30" gives an instant that formatInstant writes back as
  // "2025-03-28T09:30:00.000Z".
  return readDateTime(text + "Z", *platform::TimeZone::utc());
}

json eventEntry(const StoredEvent& event, const Occurrence& o, const platform::TimeZone& zone) {
  const json& record = event.data;
  // Only a string counts as a rule; the null that normalizeEvent stores for "no rule" does not
  // mark an entry as repeating.
  const bool repeats = record.value("rrule", json()).is_string();
  json classes = {"vn-ev", "hue-" + textOf(record, "color")};
  if (repeats) classes.push_back("rec");
  const json noteId = record.value("noteId", json());
  // The occurrence key makes ids unique within a series. All-day entries pass their dates through
  // unchanged; timed ones are converted to wall-clock text.
  return {{"id", "e|" + event.id + "|" + o.key},
          {"title", textOf(record, "title")},
          {"start", o.allDay ? o.startDate : wallClockText(o.start, zone)},
          {"end", o.allDay ? o.endDate : wallClockText(o.end, zone)},
          {"allDay", o.allDay},
          {"classNames", classes},
          {"extendedProps",
           {{"kind", "event"},
            {"eventId", event.id},
            {"key", o.key},
            {"hasNote", noteId.is_string() && !noteId.get_ref<const std::string&>().empty()},
            {"place", textOf(record, "location")}}}};
}

json taskProps(const CalendarTask& task) { return {{"kind", "task"}, {"noteId", task.noteId}, {"i", task.i}}; }

std::string taskRef(const CalendarTask& task) { return task.noteId + "|" + std::to_string(task.i); }

}  // namespace

std::string wallClockText(std::int64_t ms, const platform::TimeZone& zone) {
  // The instant is shifted to the zone's wall clock and formatted as if it were UTC, and the first
  // 19 characters drop ".000Z". For a zone two hours ahead, 07:30Z gives "…T09:30:00".
  return formatInstant(zone.localMsFromUtcMs(ms)).substr(0, 19);
}

VisibleRange visibleRange(std::int64_t from, std::int64_t to, const platform::TimeZone& zone) {
  // The range ends before `to`: its last date is that of the last instant inside it.
  const std::int64_t lastDay = localDayOf(std::max(from, to - 1), zone);
  return {from, to, formatDate(localDayOf(from, zone)), formatDate(lastDay + 1)};
}

json calendarItems(const std::vector<StoredEvent>& events, const std::vector<CalendarTask>& tasks,
                   const VisibleRange& range, bool showTasks, const platform::TimeZone& zone) {
  json out = json::array();
  for (const auto& event : events) {
    for (const auto& o : expandOccurrences(event.data, range.from, range.to, EVENT_LIMITS.expansion, zone)) {
      out.push_back(eventEntry(event, o, zone));
    }
  }
  if (!showTasks) return out;
  // Plain string comparison works because the dates are fixed-width YYYY-MM-DD, so text order is
  // date order.
  const auto inRange = [&](const std::string& date) { return date >= range.firstDate && date < range.endDate; };
  for (const auto& task : tasks) {
    // Checked tasks lose their reminder. The date test reads only the first ten characters of the
    // reminder text.
    if (task.remind && !task.checked && inRange(task.remind->substr(0, 10))) {
      // A reminder whose text can't be read is skipped without any entry.
      if (const auto at = wallClockMs(*task.remind)) {
        json props = taskProps(task);
        props["reminder"] = true;
        out.push_back({{"id", "r|" + taskRef(task)},
                       {"title", task.text},
                       {"start", formatInstant(*at).substr(0, 19)},
                       {"end", formatInstant(*at + kTaskReminderLengthMs).substr(0, 19)},
                       {"allDay", false},
                       {"classNames", {"vn-ev", "vn-ev-task", "rem"}},
                       {"editable", false},
                       {"extendedProps", std::move(props)}});
      }
    }
    // A due task stays in the grid after it is checked; only its "done" class changes.
    if (task.due && inRange(*task.due)) {
      json classes = {"vn-ev", "vn-ev-task"};
      if (task.checked) classes.push_back("done");
      json props = taskProps(task);
      props["checked"] = task.checked;
      out.push_back({{"id", "t|" + taskRef(task)},
                     {"title", task.text},
                     {"start", *task.due},
                     {"allDay", true},
                     {"classNames", std::move(classes)},
                     {"durationEditable", false},
                     {"extendedProps", std::move(props)}});
    }
  }
  return out;
}

std::optional<json> rescheduleByDrag(const json& record, const DragSpot& moved, const DragSpot& old,
                                     const platform::TimeZone& zone) {
  const bool wasAllDay = truthy(record.value("allDay", json()));
  const std::string start = textOf(record, "start");
  // The shift is measured between the dragged occurrence's old and new starts. The length comes
  // from the new spot, and is 0 when it has no end.
  const std::int64_t delta = moved.start - old.start;
  const std::int64_t length = moved.end ? *moved.end - moved.start : 0;
  // Rounding to the nearest whole day lets a 23- or 25-hour day across a DST change still count as
  // one day (25 h / 24 h ≈ 1.04 → 1).
  const auto days = [](std::int64_t ms) { return static_cast<std::int64_t>(std::llround(static_cast<double>(ms) / kDayMs)); };

  if (moved.allDay) {
    if (!wasAllDay) {
      const std::int64_t first = localDayOf(moved.start, zone);
      std::int64_t end = moved.end ? localDayOf(*moved.end, zone) : first + 1;
      // A missing end, or one not after the start, becomes a one-day event.
      if (end <= first) end = first + 1;
      return json{{"allDay", true}, {"start", formatDate(first)}, {"end", formatDate(end)}};
    }
    const auto day = readDay(start, zone);
    if (!day) return std::nullopt;
    // The shift applies to the series start. A record starting on 2024-03-05 whose occurrence
    // moves from 03-10 to 03-12 gets start 2024-03-07.
    const std::int64_t first = *day + days(delta);
    return json{{"allDay", true}, {"start", formatDate(first)}, {"end", formatDate(first + std::max<std::int64_t>(1, days(length)))}};
  }
  if (wasAllDay) {
    // Moving into the time grid without a usable end gives a one-hour event.
    const std::int64_t end = moved.end && *moved.end > moved.start ? *moved.end : moved.start + kHourMs;
    return json{{"allDay", false}, {"start", formatInstant(moved.start)}, {"end", formatInstant(end)}};
  }
  const auto at = readDateTime(start, zone);
  if (!at) return std::nullopt;
  // When the drop has no end, the length is 0 and the end equals the new start.
  return json{{"allDay", false}, {"start", formatInstant(*at + delta)}, {"end", formatInstant(*at + delta + length)}};
}

std::vector<DayOccurrence> dayOccurrences(const std::vector<StoredEvent>& events, std::int64_t day,
                                          const platform::TimeZone& zone) {
  // The bounds are local midnights, so a DST day covers its real 23 or 25 hours.
  const std::int64_t from = midnightOf(day, zone);
  const std::int64_t to = midnightOf(day + 1, zone);
  std::vector<DayOccurrence> out;
  for (const auto& event : events) {
    for (auto& o : expandOccurrences(event.data, from, to, EVENT_LIMITS.expansion, zone)) out.push_back({&event, std::move(o)});
  }
  // The sort is stable, so occurrences with equal starts keep the order of `events`. The stored
  // pointers stay valid only while that vector is alive and unchanged.
  std::stable_sort(out.begin(), out.end(), [](const DayOccurrence& a, const DayOccurrence& b) {
    return a.occurrence.start < b.occurrence.start;
  });
  return out;
}

}  // namespace vd::calendar
