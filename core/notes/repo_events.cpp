// The event operations of the engine: events are plain rows whose one synced field `data` holds
// the whole record, so the later edit of an event wins as a whole when devices merge.
#include "core/calendar/event.h"
#include "core/notes/repo.h"
#include "core/platform/time_zone.h"
#include "core/store/row.h"

namespace vd::notes {
namespace {

constexpr std::string_view kEvents = "events";

// Builds the stored form from a row; a missing id or time becomes an empty string and a missing
// `data` becomes JSON null.
calendar::StoredEvent entryOf(const json& row) {
  return {row.value("id", ""), row.value("data", json()), row.value("created_at", ""), row.value("updated_at", "")};
}

// Uses the repo's own zone when one is set and the device zone otherwise; the result is a
// reference, so the zone must outlive its use.
const platform::TimeZone& zoneOr(const std::shared_ptr<const platform::TimeZone>& given) {
  return given ? *given : platform::ZoneDatabase::system().device();
}

Error eventNotFound() { return Error::make("not_found", "event not found"); }

}  // namespace

// Keeps only rows whose `data` is an object with a "start" key, so rows whose `data` was cleared
// to null by deleteEvent are skipped.
std::vector<calendar::StoredEvent> Repo::listEvents() const {
  std::vector<calendar::StoredEvent> out;
  for (const auto& [id, row] : rows_[3]) {
    const auto data = row.find("data");
    if (data == row.end() || !data->is_object() || !data->contains("start")) continue;
    out.push_back(entryOf(row));
  }
  return out;
}

// Unlike listEvents, this does not require "start"; any object in `data` is enough.
std::optional<calendar::StoredEvent> Repo::getEvent(const std::string& id) const {
  const auto it = rows_[3].find(id);
  if (it == rows_[3].end() || !it->second.value("data", json()).is_object()) return std::nullopt;
  return entryOf(it->second);
}

Result<calendar::StoredEvent> Repo::createEvent(const json& input) {
  json data = VD_TRY(calendar::normalizeEvent(input, zoneOr(timeZone_)));
  // The new row gets a fresh id, the workspace id and a new clock tick, and is stored as a whole.
  json row = store::newRow(kEvents, {{"data", std::move(data)}}, {newId(), workspaceId(), options_.hlc->tick()},
                           *options_.clock);
  return entryOf(VD_TRY(storeRow(kEvents, std::move(row))));
}

Result<calendar::StoredEvent> Repo::updateEvent(const std::string& id, const json& patch) {
  if (!patch.is_object()) return Error::make("invalid", "an event patch must be an object");
  auto stored = loadLive(kEvents, id);
  // A missing row gets the event-specific "not_found" message; other errors pass through
  // unchanged.
  if (!stored.ok()) return stored.error().code == "not_found" ? eventNotFound() : stored.takeError();
  const json current = stored->value("data", json());
  if (stored->value("deleted", false) || !current.is_object()) return eventNotFound();
  // The merge is shallow: each top-level patch key replaces the stored one, e.g. {title:"A",
  // start:S} with {title:"B"} gives {title:"B", start:S}, and the result is normalized again.
  json merged = current;
  for (const auto& [key, value] : patch.items()) merged[key] = value;
  json data = VD_TRY(calendar::normalizeEvent(merged, zoneOr(timeZone_)));
  return entryOf(VD_TRY(writePatch(kEvents, *stored, {{"data", std::move(data)}})));
}

Result<void> Repo::deleteEvent(const std::string& id) {
  auto stored = loadLive(kEvents, id);
  if (!stored.ok()) return stored.error().code == "not_found" ? eventNotFound() : stored.takeError();
  // Clearing `data` along with setting `deleted` is what hides the event from listEvents and
  // getEvent.
  VD_TRY(writePatch(kEvents, *stored, {{"deleted", true}, {"data", nullptr}}));
  return okResult();
}

}  // namespace vd::notes

namespace vd::notes {

// Runs `work` inside one store batch; on failure, only the events table is reloaded.
Result<void> Repo::together(const std::function<Result<void>()>& work) {
  auto done = options_.store->batch(work);
  // The writes were taken back, but the view and the listeners already saw them.
  if (!done.ok()) (void)reload({std::string(kEvents)});
  return done;
}

}  // namespace vd::notes
