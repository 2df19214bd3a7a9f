#pragma once
// Reminders of events and of dated checklist items: which are due now, the set of those already
// shown on this device (kept in the profile's key-value store, so a restart never shows one
// twice), and the watch that looks for them while the main window (or `serve`) runs.
#include "core/calendar/event_book.h"
#include "core/calendar/note_desk.h"
#include "core/platform/key_value_store.h"
#include "core/platform/time_zone.h"
#include "core/util/engine.h"
#include "core/util/time.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vd::calendar {

inline constexpr std::string_view kFiredEventReminders = "vn-fired-event-reminders";
inline constexpr std::string_view kFiredTaskReminders = "vn-fired-reminders";
// The bridge event each due reminder goes out as.
inline constexpr std::string_view kReminderEvent = "calendar:reminder";
// A reminder whose time passed longer ago than this (a sleeping device) is never shown.
inline constexpr std::int64_t kReminderGraceMs = 12 * 3'600'000;

struct EventReminder {
  std::string key;  // "ev|<event id>|<occurrence key>|<minutes>"
  std::string eventId;
  std::string title;
  std::string location;
  int minutes = 0;
  std::int64_t at = 0;  // the occurrence's start; 09:00 local on its day when all-day
  bool allDay = false;
};

// Reminders due at `now`: fire time (reference − minutes) in (now − 12 h, now]. At most 60
// occurrences of an event are looked at.
std::vector<EventReminder> dueEventReminders(const std::vector<StoredEvent>& events, std::int64_t now,
                                             const platform::TimeZone& zone);

struct TaskReminder {
  std::string key;  // "<note id>|<reminder>|<task text>", at most 300 UTF-16 units
  std::string noteId;
  std::string noteTitle;
  std::string text;
};

// Unticked tasks whose reminder time (local wall clock) lies in (now − 12 h, now].
std::vector<TaskReminder> dueTaskReminders(const std::vector<CalendarTask>& tasks, std::int64_t now,
                                           const platform::TimeZone& zone);

// Keys already shown, the last 500, as a JSON array under one key of the store. Unreadable
// text counts as empty; a failed write is ignored (the worst is a repeat after a restart).
class FiredSet {
 public:
  static constexpr std::size_t kKept = 500;
  FiredSet(platform::KeyValueStore& store, std::string_view name);
  bool contains(const std::string& key) const { return members_.contains(key); }
  // Adds the key and writes the set back at once, so a reminder is marked before it shows.
  void add(const std::string& key);

 private:
  platform::KeyValueStore& store_;
  std::string name_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> members_;
};

// One due reminder as the page and the window's host receive it ("calendar:reminder"); `when`
// is its time for a notification in the reader's language (short weekday, hour and minute).
json reminderEvent(const EventReminder& r, std::string_view locale, const platform::TimeZone& zone);
json reminderEvent(const TaskReminder& r);

// Looks for due reminders at once, every 30 s and 800 ms after each change, and hands each new
// one to `show`. Events are looked at only where the user may write (viewers get no event
// reminders); tasks likewise.
class ReminderWatch {
 public:
  struct Sources {
    const EventBook* events = nullptr;
    const NoteDesk* tasks = nullptr;
  };
  ReminderWatch(Engine& engine, const Clock& clock, platform::KeyValueStore& store, const platform::TimeZone& zone,
                std::function<Sources()> sources, std::function<void(const json&)> show);
  void start();
  void changed();
  void check();

 private:
  void every();

  Engine& engine_;
  platform::KeyValueStore& store_;
  const Clock& clock_;
  const platform::TimeZone& zone_;
  std::function<Sources()> sources_;
  std::function<void(const json&)> show_;
  FiredSet events_;
  FiredSet tasks_;
  Engine::Timer tick_;
  Engine::Timer soon_;
};

}  // namespace vd::calendar
