#include "core/calendar/calendar_bridge.h"

#include "core/calendar/dates.h"
#include "core/calendar/event.h"
#include "core/calendar/ics.h"
#include "core/calendar/recurrence.h"

#include <algorithm>
#include <map>

namespace vd::calendar {
namespace {

struct Call {
  CalendarAccess access;
  const CalendarServices& services;
  const json& args;
  const platform::TimeZone& local() const { return services.zones->device(); }
};
using Op = std::function<Result<json>(const Call&)>;

enum class Needs { Nothing, Reading, Writing };

bool absent(const json& args, std::size_t i) { return i >= args.size() || args[i].is_null(); }

Error invalidArg(const char* name, const char* what) { return Error::make("invalid", std::string(name) + " must be " + what); }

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
  if (o.allDay) {
    out["startDate"] = o.startDate;
    out["endDate"] = o.endDate;
  }
  return out;
}

Result<json> occurrences(const Call& c) {
  const std::int64_t from = VD_TRY(timeArg(c, 0, "from"));
  const std::int64_t to = VD_TRY(timeArg(c, 1, "to"));
  std::size_t limit = EVENT_LIMITS.expansion;
  if (!absent(c.args, 2)) {
    if (!c.args[2].is_number_integer() || c.args[2].get<std::int64_t>() < 1) return invalidArg("limit", "a whole number from 1");
    limit = std::min<std::size_t>(limit, c.args[2].get<std::size_t>());
  }
  struct Found {
    const StoredEvent* event;
    Occurrence occurrence;
  };
  const std::vector<StoredEvent> events = c.access.book->listEvents();
  std::vector<Found> found;
  for (const auto& event : events) {
    for (auto& o : expandOccurrences(event.data, from, to, limit, c.local())) found.push_back({&event, std::move(o)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.occurrence.start != b.occurrence.start) return a.occurrence.start < b.occurrence.start;
    return a.event->id < b.event->id;
  });
  json out = json::array();
  for (const auto& f : found) out.push_back(occurrenceJson(*f.event, f.occurrence));
  return out;
}

Result<json> importFile(const Call& c) {
  if (absent(c.args, 0) || !c.args[0].is_string()) return invalidArg("text", "the file's text");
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

std::string exportFileName(std::int64_t nowMs) { return "verdalis-calendar-" + formatInstant(nowMs).substr(0, 10) + ".ics"; }

void registerCalendarOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<CalendarAccess()> current,
                                CalendarServices services) {
  auto shared = std::make_shared<const CalendarServices>(std::move(services));
  for (auto& [name, op] : operations()) {
    dispatcher.add(name, [&engine, current, shared, needs = op.first, fn = op.second](const json& args, bridge::Reply reply) {
      engine.post([current, shared, needs, fn, args, reply = std::move(reply)] {
        const CalendarAccess access = current();
        if (needs != Needs::Nothing && (access.book == nullptr || !access.available)) {
          reply(Error::make("unavailable", "the calendar needs a signed-in, ordinary workspace"));
          return;
        }
        if (needs == Needs::Writing && access.readOnly) {
          reply(Error::make("read_only", "you have view-only access to this workspace"));
          return;
        }
        reply(fn(Call{access, *shared, args}));
      });
    });
  }
}

}  // namespace vd::calendar
