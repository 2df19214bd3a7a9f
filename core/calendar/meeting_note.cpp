/*
 * Turns a calendar event record into a meeting note. meetingWhen and meetingTitle make
 * locale-formatted text from the record's dates. meetingNoteBody lays out a document tree of
 * paragraphs, headings and one-item lists. createMeetingNote checks the event, makes the note in
 * the meetings notebook, and only after creation succeeds writes the note's id into the event's
 * "noteId". Every failure reaches the `done` callback.
 */
#include "core/calendar/meeting_note.h"

#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/locale_dates.h"
#include "core/util/text.h"

namespace vd::calendar {
namespace {

// These are the limits passed to text::cutUtf16. The title limit applies after the date label is
// added, so a long title can lose its label.
constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kDescriptionChars = 2'000;

json paragraph(const std::string& text) {
  json node = {{"type", "paragraph"}};
  // An empty text node is no valid document; an empty paragraph has no content.
  if (!text.empty()) node["content"] = json::array({{{"type", "text"}, {"text", text}}});
  return node;
}

json heading(const std::string& text) {
  json node = paragraph(text);
  node["type"] = "heading";
  node["attrs"] = {{"level", 2}};
  return node;
}

// Builds a list with one item holding one empty paragraph. Attributes are set only when non-null,
// so bullet items carry none and task items carry checked false.
json oneEmptyItem(const char* list, const char* item, json attrs) {
  json entry = {{"type", item}, {"content", json::array({paragraph("")})}};
  if (!attrs.is_null()) entry["attrs"] = std::move(attrs);
  return {{"type", list}, {"content", json::array({std::move(entry)})}};
}

// Joins attendees with ", ", using the email when the name is empty. It skips non-objects and
// people with neither, and with no attendees the result is an empty string.
std::string attendeesText(const json& record) {
  std::string out;
  for (const auto& person : record.value("attendees", json::array())) {
    if (!person.is_object()) continue;
    std::string shown = textOf(person, "name");
    if (shown.empty()) shown = textOf(person, "email");
    if (shown.empty()) continue;
    if (!out.empty()) out += ", ";
    out += shown;
  }
  return out;
}

}  // namespace

// A key is copied only when it is present as a non-empty string; otherwise the field keeps its
// preset value.
MeetingLabels MeetingLabels::fromJson(const json& labels) {
  MeetingLabels out;
  if (!labels.is_object()) return out;
  for (auto [key, field] : {std::pair{"when", &out.when}, {"where", &out.where}, {"who", &out.who}, {"agenda", &out.agenda},
                            {"notes", &out.notes}, {"actions", &out.actions}, {"untitled", &out.untitled}}) {
    if (const auto it = labels.find(key); it != labels.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      *field = it->get<std::string>();
    }
  }
  return out;
}

std::string meetingWhen(const json& record, std::string_view locale, const platform::TimeZone& zone) {
  const std::string start = textOf(record, "start");
  // Multiplying days by kDayMs gives that day's midnight as wall-clock time read as UTC, which is
  // what formatWallClock expects.
  const auto dayText = [&](std::int64_t days) { return formatWallClock(days * kDayMs, "EEEdMMM", locale); };
  if (truthy(record.value("allDay", json()))) {
    const auto first = readDay(start, zone);
    if (!first) return start;
    std::string out = dayText(*first);
    const auto end = readDay(textOf(record, "end"), zone);
    // The all-day end is exclusive. Start 10 and end 12 covers days 10 and 11, so the range shows
    // "10 – 11". End 11 is a one-day event and shows only the start day.
    if (end && *end - 1 > *first) out += " – " + dayText(*end - 1);
    return out.empty() ? start : out;
  }
  const auto at = readDateTime(start, zone);
  if (!at) return start;
  const std::int64_t local = zone.localMsFromUtcMs(*at);
  // This is floor division. For local = -1 ms, local / kDayMs is 0 but the remainder is negative,
  // so the day becomes -1.
  const std::string date = dayText(local / kDayMs - (local % kDayMs < 0));
  const std::string time = formatWallClock(local, "jjmm", locale);
  if (date.empty() || time.empty()) return start;
  std::string out = date + ", " + time;
  const auto end = readDateTime(textOf(record, "end"), zone);
  // Only the end time is shown, with no date, even when it falls on a later day. An end that is
  // not after the start is dropped.
  if (end && *end > *at) out += " – " + formatWallClock(zone.localMsFromUtcMs(*end), "jjmm", locale);
  return out;
}

std::string meetingTitle(const json& record, std::optional<std::int64_t> dateMs, const MeetingLabels& labels,
                         std::string_view locale, const platform::TimeZone& zone) {
  std::string title = textOf(record, "title");
  if (title.empty()) title = labels.untitled;
  // dateMs is a UTC instant converted to device wall-clock time. Without it, or when formatting
  // fails, the title has no date.
  if (dateMs) {
    const std::string label = formatWallClock(zone.localMsFromUtcMs(*dateMs), "dMMMy", locale);
    if (!label.empty()) title += " · " + label;
  }
  return text::cutUtf16(title, kTitleChars);
}

json meetingNoteBody(const json& record, const MeetingLabels& labels, const std::string& when) {
  // Blocks are when, then where (only if set), then who (always, possibly empty), then the cut
  // description, then the agenda, notes and actions sections.
  json blocks = json::array({paragraph(labels.when + ": " + when)});
  if (const std::string place = textOf(record, "location"); !place.empty()) blocks.push_back(paragraph(labels.where + ": " + place));
  blocks.push_back(paragraph(labels.who + ": " + attendeesText(record)));
  if (const std::string about = textOf(record, "description"); !about.empty()) {
    blocks.push_back(paragraph(text::cutUtf16(about, kDescriptionChars)));
  }
  blocks.push_back(heading(labels.agenda));
  blocks.push_back(oneEmptyItem("bulletList", "listItem", nullptr));
  blocks.push_back(heading(labels.notes));
  blocks.push_back(paragraph(""));
  blocks.push_back(heading(labels.actions));
  blocks.push_back(oneEmptyItem("taskList", "taskItem", {{"checked", false}}));
  return {{"type", "doc"}, {"content", std::move(blocks)}};
}

void createMeetingNote(EventBook& book, NoteDesk& notes, const MeetingLabels& labels, std::string_view locale,
                       const std::string& eventId, const json& record, std::optional<std::int64_t> dateMs,
                       const platform::TimeZone& zone, std::function<void(Result<MeetingNote>)> done) {
  // The stored event only has to exist. The text comes from the `record` argument.
  if (!book.getEvent(eventId)) return done(Error::make("not_found", "event not found"));
  auto notebook = notes.notebookNamed(std::string(kMeetingsNotebook), std::string(kMeetingsColour));
  if (!notebook.ok()) return done(notebook.takeError());
  std::string title = meetingTitle(record, dateMs, labels, locale, zone);
  json body = meetingNoteBody(record, labels, meetingWhen(record, locale, zone));
  // The callback holds `book` by reference, so the book must outlive the asynchronous creation.
  // eventId, title and done are captured by value.
  notes.createNoteIn(*notebook, title, std::move(body),
                     [&book, eventId, title, done = std::move(done)](Result<std::string> made) {
                       if (!made.ok()) return done(made.takeError());
                       // If linking fails, the error is reported, the event gets no noteId, and
                       // the created note is not removed here.
                       auto linked = book.updateEvent(eventId, {{"noteId", *made}});
                       if (!linked.ok()) return done(linked.takeError());
                       done(MeetingNote{*made, title});
                     });
}

}  // namespace vd::calendar
