#pragma once
// Meeting notes: a note made from an event, filed in the "Meetings" notebook and linked from
// the event's `noteId`, with the event's time, place, people and description at the top and
// empty agenda, notes and action items below. Labels come translated from the page; dates are
// written for its language.
#include "core/calendar/event_book.h"
#include "core/calendar/note_desk.h"
#include "core/platform/time_zone.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vd::calendar {

inline constexpr std::string_view kMeetingsNotebook = "Meetings";
inline constexpr std::string_view kMeetingsColour = "#5b9bf0";

struct MeetingLabels {
  std::string when = "When";
  std::string where = "Where";
  std::string who = "Attendees";
  std::string agenda = "Agenda";
  std::string notes = "Notes";
  std::string actions = "Action items";
  std::string untitled = "(No title)";
  // Reads {when, where, who, agenda, notes, actions, untitled}; missing ones stay English.
  static MeetingLabels fromJson(const json& labels);
};

// "Fri 28 Mar, 09:00 – 10:00", "Fri 28 Mar – Sun 30 Mar" or "Fri 28 Mar": when the record
// happens, in the reader's language; the stored start when it can't be read.
std::string meetingWhen(const json& record, std::string_view locale, const platform::TimeZone& zone);

// The note's title: "<title> · <date label>", cut to 200 UTF-16 units; the label is the date
// `dateMs` in the reader's language (day, short month, year), left out when there is none.
std::string meetingTitle(const json& record, std::optional<std::int64_t> dateMs, const MeetingLabels& labels,
                         std::string_view locale, const platform::TimeZone& zone);

// The note's document.
json meetingNoteBody(const json& record, const MeetingLabels& labels, const std::string& when);

struct MeetingNote {
  std::string id;
  std::string title;
};

// Files the note, then links it from the event. `record` is the record as the page has it (the
// dialog may carry a typed title); the event must exist.
void createMeetingNote(EventBook& book, NoteDesk& notes, const MeetingLabels& labels, std::string_view locale,
                       const std::string& eventId, const json& record, std::optional<std::int64_t> dateMs,
                       const platform::TimeZone& zone, std::function<void(Result<MeetingNote>)> done);

}  // namespace vd::calendar
