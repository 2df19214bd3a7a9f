/*
 * Decides which event and checklist reminders are due, remembers which were shown, and runs the
 * periodic check that hands new ones to the host. Event reminders come from expanding each event
 * over a window just wide enough for its largest offset. Each fires at the occurrence's start
 * minus its minutes, or 09:00 local for all-day events. FiredSet persists the shown keys.
 * ReminderWatch::check marks each key in it before calling `show`, so an overlapping or later
 * check skips that reminder.
 */
#include "core/calendar/reminders.h"

#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/locale_dates.h"
#include "core/calendar/recurrence.h"
#include "core/util/text.h"

#include <algorithm>

namespace vd::calendar {
namespace {

constexpr std::size_t kOccurrencesLooked = 60;
constexpr std::size_t kTaskKeyChars = 300;
constexpr std::chrono::milliseconds kEvery{30'000};
constexpr std::chrono::milliseconds kAfterChange{800};

// Keeps integer minutes from 0 to kMaxReminderMinutes and drops other values; a record without
// "reminders" has none. Repeated minutes give the same key, and check shows that key once.
std::vector<int> remindersOf(const json& record) {
  std::vector<int> out;
  for (const auto& m : record.value("reminders", json::array())) {
    if (m.is_number_integer() && m.get<std::int64_t>() >= 0 && m.get<std::int64_t>() <= kMaxReminderMinutes) out.push_back(m.get<int>());
  }
  return out;
}

// Half-open on the past side. Example: at now = 10:00, a fire time of 10:00 is due, and 22:00 the
// day before is not.
bool dueAt(std::int64_t fire, std::int64_t now) { return fire > now - kReminderGraceMs && fire <= now; }

}  // namespace

std::vector<EventReminder> dueEventReminders(const std::vector<StoredEvent>& events, std::int64_t now,
                                             const platform::TimeZone& zone) {
  std::vector<EventReminder> out;
  for (const auto& event : events) {
    const std::vector<int> minutes = remindersOf(event.data);
    if (minutes.empty()) continue;
    const int largest = *std::max_element(minutes.begin(), minutes.end());
    // An occurrence starting before now − grace fires earlier still, so it can't be due. The extra
    // minute includes an occurrence starting exactly `largest` minutes from now, since the
    // window's end is exclusive.
    const auto found = expandOccurrences(event.data, now - kReminderGraceMs, now + (largest + 1) * kMinuteMs,
                                         kOccurrencesLooked, zone);
    for (const auto& o : found) {
      std::int64_t at = o.start;
      if (o.allDay) {
        const auto day = readDate(o.startDate);
        if (!day) continue;
        // Example: an all-day occurrence on 2025-03-28 with a 60-minute reminder fires at 08:00
        // local that day.
        at = zone.utcMsFromLocalMs(*day * kDayMs + 9 * kHourMs);
      }
      for (const int m : minutes) {
        if (!dueAt(at - m * kMinuteMs, now)) continue;
        // The occurrence key and minutes set apart each reminder of each occurrence, and the key
        // stays the same across checks.
        out.push_back({"ev|" + event.id + "|" + o.key + "|" + std::to_string(m), event.id, textOf(event.data, "title"),
                       textOf(event.data, "location"), m, at, o.allDay});
      }
    }
  }
  return out;
}

std::vector<TaskReminder> dueTaskReminders(const std::vector<CalendarTask>& tasks, std::int64_t now,
                                           const platform::TimeZone& zone) {
  std::vector<TaskReminder> out;
  for (const auto& task : tasks) {
    if (task.checked || !task.remind) continue;
    // An unreadable reminder time is skipped. Tasks in one note with the same time and text share
    // a key, so only one of them shows.
    const auto at = readDateTime(*task.remind, zone);
    if (!at || !dueAt(*at, now)) continue;
    out.push_back({text::cutUtf16(task.noteId + "|" + *task.remind + "|" + task.text, kTaskKeyChars), task.noteId,
                   task.noteTitle, task.text});
  }
  return out;
}

FiredSet::FiredSet(platform::KeyValueStore& store, std::string_view name) : store_(store), name_(name) {
  const auto stored = store_.getItem(name_);
  // A failed read, a missing value, or text that is not a JSON array leaves the set empty.
  // Non-string entries and repeats are dropped, and the stored order is kept.
  if (!stored.ok() || !*stored) return;
  const json keys = json::parse(**stored, nullptr, false);
  if (!keys.is_array()) return;
  for (const auto& key : keys) {
    if (key.is_string() && members_.insert(key.get<std::string>()).second) order_.push_back(key.get<std::string>());
  }
}

void FiredSet::add(const std::string& key) {
  // A key already present causes no write. The oldest keys go first once more than kKept are held;
  // a longer loaded list is trimmed only here.
  if (!members_.insert(key).second) return;
  order_.push_back(key);
  while (order_.size() > kKept) {
    members_.erase(order_.front());
    order_.pop_front();
  }
  (void)store_.setItem(name_, json(order_).dump());
}

json reminderEvent(const EventReminder& r, std::string_view locale, const platform::TimeZone& zone) {
  return {{"kind", "event"},
          {"key", r.key},
          {"eventId", r.eventId},
          {"title", r.title},
          {"location", r.location},
          {"minutes", r.minutes},
          {"at", formatInstant(r.at)},
          {"when", formatWallClock(zone.localMsFromUtcMs(r.at), "EEEjjmm", locale)},
          {"allDay", r.allDay}};
}

json reminderEvent(const TaskReminder& r) {
  return {{"kind", "task"}, {"key", r.key}, {"noteId", r.noteId}, {"noteTitle", r.noteTitle}, {"title", r.text}};
}

ReminderWatch::ReminderWatch(Engine& engine, const Clock& clock, platform::KeyValueStore& store, const platform::TimeZone& zone,
                             std::function<Sources()> sources, std::function<void(const json&)> show)
    : engine_(engine),
      store_(store),
      clock_(clock),
      zone_(zone),
      sources_(std::move(sources)),
      show_(std::move(show)),
      events_(store, kFiredEventReminders),
      tasks_(store, kFiredTaskReminders) {}

void ReminderWatch::start() {
  // Checks at once, then arms the first 30-second tick.
  check();
  every();
}

void ReminderWatch::every() {
  // Each tick checks and only then arms the next, so one tick's check finishes before the next is
  // timed.
  tick_ = engine_.after(kEvery, [this] {
    check();
    every();
  });
}

void ReminderWatch::changed() {
  soon_ = engine_.after(kAfterChange, [this] { check(); });
}

void ReminderWatch::check() {
  const Sources sources = sources_();
  // Sources are asked on each check, so a change in what the user may write takes effect at the
  // next one.
  const std::int64_t now = clock_.nowMs();
  // The key is stored before the reminder shows: a check that overlaps another never shows
  // one twice.
  if (sources.events) {
    // Notifications speak the page's language.
    const auto lang = store_.getItem("vn-lang");
    // Falls back to "en" when the language key is missing or unreadable.
    const std::string locale = lang.ok() && *lang ? **lang : "en";
    for (const auto& due : dueEventReminders(sources.events->listEvents(), now, zone_)) {
      if (events_.contains(due.key)) continue;
      events_.add(due.key);
      show_(reminderEvent(due, locale, zone_));
    }
  }
  if (sources.tasks) {
    for (const auto& due : dueTaskReminders(sources.tasks->calendarTasks(), now, zone_)) {
      if (tasks_.contains(due.key)) continue;
      tasks_.add(due.key);
      show_(reminderEvent(due));
    }
  }
}

}  // namespace vd::calendar
