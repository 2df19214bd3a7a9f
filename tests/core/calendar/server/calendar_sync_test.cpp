// Events between two profiles of one account, through the whole program (calendar.* on each
// profile's core) and a real verdalis-server over PostgreSQL: made on one, seen on the other;
// edited on both, the later record whole everywhere; imported on one, synced to the other.
#include "tests/core/shell/server/window_kit.h"

#include <gtest/gtest.h>

#include <thread>

namespace vd {
namespace {


json eventNamed(Window& window, const std::string& title) {
  for (const auto& e : window.ok("calendar.listEvents")) {
    if (e["data"]["title"] == title) return e;
  }
  return json();
}

TEST(CalendarSync, EventsTravelAndTheLaterEditWinsWhole) {
  test::TempDir laptopDir, desktopDir;
  const std::string email = test::uniqueEmail();
  Window laptop(laptopDir.path());
  Window desktop(desktopDir.path());

  // Signed out there is no calendar.
  EXPECT_EQ(laptop.ok("calendar.status"), json({{"available", false}, {"readOnly", false}}));
  EXPECT_EQ(laptop.call("calendar.listEvents").error().code, "unavailable");

  laptop.signInAndEnter(email, "sign_up");
  EXPECT_EQ(laptop.ok("calendar.status"), json({{"available", true}, {"readOnly", false}}));
  const json made = laptop.ok("calendar.createEvent", {{{"title", "Standup"},
                                                         {"start", "2025-06-02T09:00:00.000Z"},
                                                         {"rrule", "FREQ=WEEKLY;BYDAY=MO,WE"},
                                                         {"reminders", {10}}}});
  laptop.ok("sync.syncOnce");

  desktop.signInAndEnter(email, "sign_in");
  desktop.ok("sync.syncOnce");
  const json there = eventNamed(desktop, "Standup");
  ASSERT_TRUE(there.is_object());
  EXPECT_EQ(there["id"], made["id"]);
  EXPECT_EQ(there["data"], made["data"]);
  EXPECT_EQ(desktop.ok("calendar.occurrences", {"2025-06-02", "2025-06-09"}).size(), 2u);

  // Both change the event; the desktop's change comes later, and its record wins whole: the
  // laptop's new title does not survive beside the desktop's colour.
  laptop.ok("calendar.updateEvent", {made["id"], {{"title", "Standup (laptop)"}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const json later = desktop.ok("calendar.updateEvent", {made["id"], {{"color", "red"}, {"location", "Room 4"}}});
  laptop.ok("sync.syncOnce");
  desktop.ok("sync.syncOnce");
  laptop.ok("sync.syncOnce");
  for (Window* w : {&laptop, &desktop}) {
    const json e = w->ok("calendar.getEvent", {made["id"]});
    EXPECT_EQ(e["data"], later["data"]);
    EXPECT_EQ(e["data"]["title"], "Standup");
  }

  // A calendar file imported on the desktop reaches the laptop; a deletion goes back.
  const std::string file =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:trip@elsewhere\r\nDTSTART;VALUE=DATE:20250710\r\nDTEND;VALUE=DATE:20250713\r\n"
      "SUMMARY:Trip\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:call@elsewhere\r\nDTSTART;TZID=Europe/Berlin:20250701T150000\r\n"
      "DURATION:PT30M\r\nSUMMARY:Call\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  EXPECT_EQ(desktop.ok("calendar.importIcs", {file})["added"], 2);
  desktop.ok("sync.syncOnce");
  laptop.ok("sync.syncOnce");
  EXPECT_EQ(eventNamed(laptop, "Trip")["data"]["uid"], "trip@elsewhere");
  EXPECT_EQ(eventNamed(laptop, "Call")["data"]["start"], "2025-07-01T13:00:00.000Z");
  EXPECT_EQ(laptop.ok("calendar.importIcs", {file})["dup"], 2) << "the other profile's import counts as there";

  laptop.ok("calendar.deleteEvent", {made["id"]});
  laptop.ok("sync.syncOnce");
  desktop.ok("sync.syncOnce");
  EXPECT_EQ(desktop.ok("calendar.getEvent", {made["id"]}), nullptr);
  EXPECT_EQ(desktop.ok("calendar.listEvents").size(), 2u);
}

}  // namespace
}  // namespace vd
