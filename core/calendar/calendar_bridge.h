#pragma once
// The calendar as the page reaches it: the "calendar.*" bridge operations (positional JSON
// arguments, shapes in bridge/calendar.json). The page does no date arithmetic: occurrences,
// repeat choices and calendar files are all worked out here, in the device's zone.
#include "core/bridge/dispatcher.h"
#include "core/calendar/event_book.h"
#include "core/calendar/note_desk.h"
#include "core/platform/time_zone.h"
#include "core/util/engine.h"
#include "core/util/time.h"

#include <functional>
#include <string>

namespace vd::calendar {

// What the operations work on: the open workspace's events and what its member may do there.
struct CalendarAccess {
  EventBook* book = nullptr;  // nothing while no workspace is open
  bool available = false;     // signed in, in an ordinary workspace (not a single-notebook space)
  bool readOnly = false;      // a member who may look but not change
  NoteDesk* notes = nullptr;  // the workspace's notes: dated tasks, linked and meeting notes
};

struct CalendarServices {
  const platform::ZoneDatabase* zones = nullptr;
  const Clock* clock = nullptr;
  std::string uidHost;  // domain of the UIDs of exported events
};

// Every handler runs on the engine thread and asks `current` for the open workspace. Where the
// calendar isn't available the operations fail with "unavailable" (calendar.status and the two
// pure repeat helpers excepted); writes of a read-only member fail with "read_only".
void registerCalendarOperations(bridge::Dispatcher& dispatcher, Engine& engine,
                                std::function<CalendarAccess()> current, CalendarServices services);

// "verdalis-calendar-2024-03-05.ics": the name an export is offered under.
std::string exportFileName(std::int64_t nowMs);

}  // namespace vd::calendar
