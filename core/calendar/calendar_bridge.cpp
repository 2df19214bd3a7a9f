/*
 * Exposes the calendar to the page as "calendar.*" bridge operations. operations() builds a table
 * of synchronous operations, each tagged with whether it needs nothing, reading access or writing
 * access. registerCalendarOperations wraps each one to answer through a reply, adds asynchronous
 * meeting-note creation, and registers them all with the dispatcher so that every call is posted
 * to the engine. On the engine the current CalendarAccess is fetched, checked against the tag and
 * bundled with the shared services and the arguments into a Call. Dates and wall-clock times in
 * arguments are read in the device's time zone and become milliseconds.
 */
#include "core/calendar/calendar_bridge.h"

#include "core/calendar/calendar_view.h"
#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/ics.h"
#include "core/calendar/locale_dates.h"
#include "core/calendar/meeting_note.h"
#include "core/calendar/recurrence.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace vd::calendar {
namespace {

// Holds references to the services and the arguments, so a Call is valid only while one operation
// runs; the access is a copy.
struct Call {
  CalendarAccess access;
  const CalendarServices& services;
  const json& args;
  // Every local date or time in this file is read and written in the device's zone.
  const platform::TimeZone& local() const { return services.zones->device(); }
};
using Op = std::function<Result<json>(const Call&)>;
using AsyncOp = std::function<void(const Call&, bridge::Reply)>;

// Nothing runs even without a workspace; Reading needs a book that is available; Writing also
// refuses a read-only workspace.
enum class Needs { Nothing, Reading, Writing };

// A missing argument and a null one are treated alike, which makes trailing arguments optional.
bool absent(const json& args, std::size_t i) { return i >= args.size() || args[i].is_null(); }

Error invalidArg(const char* name, const char* what) { return Error::make("invalid", std::string(name) + " must be " + what); }

// Only listEvents asks for the created and updated times.
json storedJson(const StoredEvent& e, bool withTimes) {
  json out = {{"id", e.id}, {"data", e.data}};
  if (withTimes) {
    out["created_at"] = e.createdAt;
    out["updated_at"] = e.updatedAt;
  }
  return out;
}

// A window bound: a date (local midnight) or a date-time (without a zone: local wall clock).
Result<std::int64_t> timeArg(const Call& c, std::size_t i, const char* name) {
  if (absent(c.args, i) || !c.args[i].is_string()) return invalidArg(name, "a date or date-time");
  const std::string& text = c.args[i].get_ref<const std::string&>();
  // A plain date is tried first and becomes local midnight; any other text must read as a
  // date-time.
  if (const auto day = readDate(text)) return midnightOf(*day, c.local());
  if (const auto ms = readDateTime(text, c.local())) return *ms;
  return invalidArg(name, "a date or date-time");
}

json occurrenceJson(const StoredEvent& event, const Occurrence& o) {
  json out = {{"id", event.id},
              {"key", o.key},
              {"start", formatInstant(o.start)},
              {"end", formatInstant(o.end)},
              {"allDay", o.allDay},
              {"data", event.data}};
  // All-day occurrences also carry their date text alongside the instants.
  if (o.allDay) {
    out["startDate"] = o.startDate;
    out["endDate"] = o.endDate;
  }
  return out;
}

Result<json> occurrences(const Call& c) {
  const std::int64_t from = VD_TRY(timeArg(c, 0, "from"));
  const std::int64_t to = VD_TRY(timeArg(c, 1, "to"));
  // A requested limit can only lower the default cap, never raise it. The cap is applied to each
  // event's expansion, so the whole list can hold more entries than the limit.
  std::size_t limit = EVENT_LIMITS.expansion;
  if (!absent(c.args, 2)) {
    // Zero, negatives and non-integers such as 2.5 are refused.
    if (!c.args[2].is_number_integer() || c.args[2].get<std::int64_t>() < 1) return invalidArg("limit", "a whole number from 1");
    limit = std::min<std::size_t>(limit, c.args[2].get<std::size_t>());
  }
  struct Found {
    const StoredEvent* event;
    Occurrence occurrence;
  };
  // found holds pointers into this vector, so it must stay unchanged while found is in use.
  const std::vector<StoredEvent> events = c.access.book->listEvents();
  std::vector<Found> found;
  for (const auto& event : events) {
    for (auto& o : expandOccurrences(event.data, from, to, limit, c.local())) found.push_back({&event, std::move(o)});
  }
  // Ordered by start, then by event id; occurrences of one event with equal starts keep their
  // expansion order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.occurrence.start != b.occurrence.start) return a.occurrence.start < b.occurrence.start;
    return a.event->id < b.event->id;
  });
  json out = json::array();
  for (const auto& f : found) out.push_back(occurrenceJson(*f.event, f.occurrence));
  return out;
}

// The page's locale ("en", "fr", "es", "ar"): letters and hyphens only, else English.
std::string localeArg(const json& args, std::size_t i) {
  // Accepts up to 35 letters, digits, hyphens or underscores; anything else, including a
  // non-string, falls back to "en".
  if (absent(args, i) || !args[i].is_string()) return "en";
  const std::string& text = args[i].get_ref<const std::string&>();
  const bool plain = !text.empty() && text.size() <= 35 &&
                     std::all_of(text.begin(), text.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_'; });
  return plain ? text : "en";
}

json linkedNoteJson(const Call& c, const json& record) {
  const json noteId = record.value("noteId", json());
  // Null when notes are not reachable, the record has no text noteId, or no live title is found
  // for it.
  if (c.access.notes == nullptr || !noteId.is_string()) return nullptr;
  const auto title = c.access.notes->liveNoteTitle(noteId.get<std::string>());
  return title ? json{{"id", noteId}, {"title", *title}} : json(nullptr);
}

Result<json> items(const Call& c) {
  const std::int64_t from = VD_TRY(timeArg(c, 0, "from"));
  const std::int64_t to = VD_TRY(timeArg(c, 1, "to"));
  // An empty window (to equal to from) is allowed; only a reversed one is refused.
  if (to < from) return invalidArg("to", "after from");
  // Tasks show when the flag is absent or true; any other value, such as "yes", hides them.
  const bool showTasks = absent(c.args, 2) || (c.args[2].is_boolean() && c.args[2].get<bool>());
  const std::vector<CalendarTask> tasks = showTasks && c.access.notes ? c.access.notes->calendarTasks() : std::vector<CalendarTask>{};
  return calendarItems(c.access.book->listEvents(), tasks, visibleRange(from, to, c.local()), showTasks, c.local());
}

// One place of a dragged entry: {start, end?, allDay}, times as the grid's wall-clock text.
Result<DragSpot> spotArg(const Call& c, std::size_t i, const char* name) {
  if (absent(c.args, i) || !c.args[i].is_object()) return invalidArg(name, "{start, end, allDay}");
  const json& spot = c.args[i];
  // Each key goes through the same date-then-date-time reading as timeArg; a non-text or
  // unreadable value gives nothing.
  const auto read = [&](const char* key) -> std::optional<std::int64_t> {
    const json value = spot.value(key, json());
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto day = readDate(text)) return midnightOf(*day, c.local());
    return readDateTime(text, c.local());
  };
  const auto start = read("start");
  if (!start) return invalidArg(name, "a place with a readable start");
  // The end may be missing, and allDay holds only when it is literally true.
  return DragSpot{*start, read("end"), spot.value("allDay", false) == true};
}

Result<json> reschedule(const Call& c) {
  const std::string id = VD_TRY(bridge::stringArg(c.args, 0, "id"));
  const DragSpot moved = VD_TRY(spotArg(c, 1, "moved"));
  const DragSpot old = VD_TRY(spotArg(c, 2, "old"));
  const auto stored = c.access.book->getEvent(id);
  if (!stored) return Error::make("not_found", "event not found");
  const auto patch = rescheduleByDrag(stored->data, moved, old, c.local());
  // rescheduleByDrag gives no patch when it cannot place the move, and nothing is written then.
  if (!patch) return Error::make("bad_start", "bad start");
  return storedJson(VD_TRY(c.access.book->updateEvent(id, *patch)), false);
}

// What the event dialog shows: the record, its start and end as wall-clock text (dates of
// all-day records as they are), its repeat choice and the linked note that still exists.
Result<json> openEvent(const Call& c) {
  const std::string id = VD_TRY(bridge::stringArg(c.args, 0, "id"));
  const auto e = c.access.book->getEvent(id);
  if (!e) return json(nullptr);
  // All-day records keep their text as stored; timed ones are shown as local wall clock, and text
  // that cannot be read passes through unchanged.
  const auto local = [&](const char* key) {
    const std::string text = textOf(e->data, key);
    if (truthy(e->data.value("allDay", json()))) return text;
    const auto at = readDateTime(text, c.local());
    return at ? wallClockText(*at, c.local()) : text;
  };
  const json rule = e->data.value("rrule", json());
  return json{{"id", e->id},
              {"data", e->data},
              {"local", {{"start", local("start")}, {"end", local("end")}}},
              {"repeat", rule.is_string() ? repeatChoice(rule.get<std::string>(), c.local()) : "none"},
              {"note", linkedNoteJson(c, e->data)}};
}

Result<json> dayAgenda(const Call& c) {
  const std::string date = VD_TRY(bridge::stringArg(c.args, 0, "date"));
  const auto day = readDate(date);
  if (!day) return invalidArg("date", "a date YYYY-MM-DD");
  const std::string locale = localeArg(c.args, 1);
  const std::vector<StoredEvent> events = c.access.book->listEvents();
  json out = json::array();
  for (const auto& [event, o] : dayOccurrences(events, *day, c.local())) {
    out.push_back({{"eventId", event->id},
                   {"key", o.key},
                   {"start", formatInstant(o.start)},
                   {"allDay", o.allDay},
                   {"time", o.allDay ? "" : formatWallClock(c.local().localMsFromUtcMs(o.start), "jjmm", locale)},
                   {"title", textOf(event->data, "title")},
                   {"location", textOf(event->data, "location")},
                   {"note", linkedNoteJson(c, event->data)}});
  }
  return out;
}

// createMeetingNote(eventId, record|null, date|null, labels, locale): the record as the page
// holds it (null: the stored one), the date the note is for (null: the record's start).
void meetingNote(const Call& c, bridge::Reply reply) {
  // Every early exit answers through reply before returning, since this operation is asynchronous.
  auto id = bridge::stringArg(c.args, 0, "eventId");
  if (!id.ok()) return reply(id.takeError());
  const auto stored = c.access.book->getEvent(*id);
  if (!stored) return reply(Error::make("not_found", "event not found"));
  if (c.access.notes == nullptr) return reply(Error::make("unavailable", "notes can't be written here"));
  json record = stored->data;
  if (!absent(c.args, 1)) {
    if (!c.args[1].is_object()) return reply(invalidArg("record", "an event record or null"));
    // The page's fields overlay the stored record one key at a time; keys the page leaves out keep
    // their stored values.
    for (const auto& [key, value] : c.args[1].items()) record[key] = value;
  }
  // The date comes from the explicit argument, else the record's start read as a date (local
  // midnight) or as a date-time; it stays empty when the start cannot be read.
  std::optional<std::int64_t> date;
  if (!absent(c.args, 2)) {
    auto at = timeArg(c, 2, "date");
    if (!at.ok()) return reply(at.takeError());
    date = *at;
  } else if (const auto day = readDate(textOf(record, "start"))) {
    date = midnightOf(*day, c.local());
  } else {
    date = readDateTime(textOf(record, "start"), c.local());
  }
  // The reply is answered later from inside this callback, once createMeetingNote finishes.
  createMeetingNote(*c.access.book, *c.access.notes, MeetingLabels::fromJson(absent(c.args, 3) ? json() : c.args[3]),
                    localeArg(c.args, 4), *id, record, date, c.local(), [reply](Result<MeetingNote> made) {
                      if (!made.ok()) return reply(made.takeError());
                      reply(json{{"id", made->id}, {"title", made->title}});
                    });
}

Result<json> importFile(const Call& c) {
  if (absent(c.args, 0) || !c.args[0].is_string()) return invalidArg("text", "the file's text");
  // An import problem is returned inside a successful result, next to the counts, rather than as a
  // failed call.
  const IcsImport result = importIcs(*c.access.book, c.args[0].get_ref<const std::string&>(), *c.services.zones);
  return json{{"added", result.added},
              {"dup", result.dup},
              {"skipped", result.skipped},
              {"warnings", result.warnings},
              {"error", result.error ? result.error->toJson() : json(nullptr)}};
}

Result<json> exportFile(const Call& c) {
  IcsOptions options;
  options.nowMs = c.services.clock->nowMs();
  options.host = c.services.uidHost;
  const std::vector<StoredEvent> events = c.access.book->listEvents();
  std::size_t count = 0;
  // Only events isWritable accepts are counted; the whole list is still handed to writeIcs.
  for (const auto& e : events) count += isWritable(e.data, c.local());
  return json{{"text", writeIcs(events, options, c.local())}, {"count", count}, {"name", exportFileName(options.nowMs)}};
}

std::map<std::string, std::pair<Needs, Op>> operations() {
  std::map<std::string, std::pair<Needs, Op>> ops;
  ops["calendar.status"] = {Needs::Nothing, [](const Call& c) -> Result<json> {
                              const bool available = c.access.book != nullptr && c.access.available;
                              return json{{"available", available}, {"readOnly", available && c.access.readOnly}};
                            }};
  ops["calendar.repeatChoice"] = {Needs::Nothing, [](const Call& c) -> Result<json> {
                                    if (absent(c.args, 0)) return json("none");
                                    if (!c.args[0].is_string()) return invalidArg("rule", "a repeat rule or null");
                                    return json(repeatChoice(c.args[0].get_ref<const std::string&>(), c.local()));
                                  }};
  ops["calendar.ruleForChoice"] = {Needs::Nothing, [](const Call& c) -> Result<json> {
                                     const std::string choice = VD_TRY(bridge::stringArg(c.args, 0, "choice"));
                                     const auto rule = ruleForChoice(choice);
                                     return rule ? json(*rule) : json(nullptr);
                                   }};
  ops["calendar.listEvents"] = {Needs::Reading, [](const Call& c) -> Result<json> {
                                  json out = json::array();
                                  for (const auto& e : c.access.book->listEvents()) out.push_back(storedJson(e, true));
                                  return out;
                                }};
  ops["calendar.getEvent"] = {Needs::Reading, [](const Call& c) -> Result<json> {
                                const std::string id = VD_TRY(bridge::stringArg(c.args, 0, "id"));
                                const auto e = c.access.book->getEvent(id);
                                return e ? storedJson(*e, false) : json(nullptr);
                              }};
  ops["calendar.occurrences"] = {Needs::Reading, occurrences};
  ops["calendar.items"] = {Needs::Reading, items};
  ops["calendar.dayAgenda"] = {Needs::Reading, dayAgenda};
  ops["calendar.now"] = {Needs::Nothing, [](const Call& c) -> Result<json> {
                           return json(wallClockText(c.services.clock->nowMs(), c.local()));
                         }};
  ops["calendar.linkedNote"] = {Needs::Reading, [](const Call& c) -> Result<json> {
                                  const std::string id = VD_TRY(bridge::stringArg(c.args, 0, "id"));
                                  const auto e = c.access.book->getEvent(id);
                                  return e ? linkedNoteJson(c, e->data) : json(nullptr);
                                }};
  ops["calendar.rescheduleByDrag"] = {Needs::Writing, reschedule};
  ops["calendar.openEvent"] = {Needs::Reading, openEvent};
  ops["calendar.exportIcs"] = {Needs::Reading, exportFile};
  ops["calendar.createEvent"] = {Needs::Writing, [](const Call& c) -> Result<json> {
                                   const json input = VD_TRY(bridge::objectArg(c.args, 0, "input"));
                                   return storedJson(VD_TRY(c.access.book->createEvent(input)), false);
                                 }};
  ops["calendar.updateEvent"] = {Needs::Writing, [](const Call& c) -> Result<json> {
                                   const std::string id = VD_TRY(bridge::stringArg(c.args, 0, "id"));
                                   const json patch = VD_TRY(bridge::objectArg(c.args, 1, "patch"));
                                   return storedJson(VD_TRY(c.access.book->updateEvent(id, patch)), false);
                                 }};
  ops["calendar.deleteEvent"] = {Needs::Writing, [](const Call& c) -> Result<json> {
                                   const std::string id = VD_TRY(bridge::stringArg(c.args, 0, "id"));
                                   VD_TRY_VOID(c.access.book->deleteEvent(id));
                                   return json(nullptr);
                                 }};
  ops["calendar.importIcs"] = {Needs::Writing, importFile};
  return ops;
}

}  // namespace

// Uses the first ten characters of formatInstant's text for the current time.
std::string exportFileName(std::int64_t nowMs) { return "verdalis-calendar-" + formatInstant(nowMs).substr(0, 10) + ".ics"; }

void registerCalendarOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<CalendarAccess()> current,
                                CalendarServices services) {
  // One shared, immutable copy of the services serves every posted task.
  auto shared = std::make_shared<const CalendarServices>(std::move(services));
  std::map<std::string, std::pair<Needs, AsyncOp>> all;
  for (auto& [name, op] : operations()) {
    // Each synchronous operation answers once with its returned result.
    all[name] = {op.first, [fn = op.second](const Call& c, bridge::Reply reply) { reply(fn(c)); }};
  }
  // Registered separately because it answers asynchronously.
  all["calendar.createMeetingNote"] = {Needs::Writing, meetingNote};
  for (auto& [name, op] : all) {
    // engine is captured by reference, so it must outlive every registered operation.
    dispatcher.add(name, [&engine, current, shared, needs = op.first, fn = op.second](const json& args, bridge::Reply reply) {
      // Every operation runs on the engine thread, even those that need nothing. The arguments are
      // copied into the task because the dispatcher's reference does not outlive this handler.
      engine.post([current, shared, needs, fn, args, reply = std::move(reply)] {
        // Access is fetched when the task runs, so a change between the call and the run is seen.
        const CalendarAccess access = current();
        // Availability is checked before read-only, so an unavailable workspace reports
        // "unavailable" even when it is also read-only.
        if (needs != Needs::Nothing && (access.book == nullptr || !access.available)) {
          reply(Error::make("unavailable", "the calendar needs a signed-in, ordinary workspace"));
          return;
        }
        if (needs == Needs::Writing && access.readOnly) {
          reply(Error::make("read_only", "you have view-only access to this workspace"));
          return;
        }
        fn(Call{access, *shared, args}, reply);
      });
    });
  }
}

}  // namespace vd::calendar
