/*
 * Keeps each note's local version history as a JSON array in the store's meta area, oldest entry
 * first. load reads and filters the stored array, prune applies the age and count limits, and list
 * and snapshot write the array back. snapshot appends at the end, and list reverses the array for
 * display.
 */
#include "core/notes/versions.h"

#include "core/store/row.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace vd::notes {
namespace {

std::string metaKey(const std::string& noteId) { return "versions:" + noteId; }

// A missing or unparseable created_at counts as 0, so prune treats that entry as expired.
std::int64_t entryMs(const json& entry) {
  const json at = entry.value("created_at", json());
  if (!at.is_string()) return 0;
  return msFromIso(at.get_ref<const std::string&>()).value_or(0);
}

}  // namespace

LocalVersions::LocalVersions(store::Store& store, const Clock& clock, std::function<std::string()> newId)
    : store_(store), clock_(clock), newId_(newId ? std::move(newId) : std::function<std::string()>(newUuid)) {}

Result<json> LocalVersions::load(const std::string& noteId) {
  if (noteId.empty()) return Error::make("invalid", "versions: empty note id");
  auto stored = VD_TRY(store_.getMeta(metaKey(noteId)));
  // Anything but a list (a damaged or foreign value) counts as no history rather than an error
  // that would keep the note from ever getting one again.
  json entries = json::array();
  // Only objects with a string id survive, so get's id comparison and snapshot's
  // last["id"].get<std::string>() always find a string.
  if (stored && stored->is_array()) {
    for (auto& e : *stored) {
      if (e.is_object() && e.value("id", json()).is_string()) entries.push_back(std::move(e));
    }
  }
  return entries;
}

void LocalVersions::prune(json& entries) const {
  // An entry exactly 2,592,000,000 ms (30 days) old is still kept, because the test is >=.
  const std::int64_t oldest = clock_.nowMs() - kVersionKeepMs;
  json kept = json::array();
  for (auto& e : entries) {
    if (entryMs(e) >= oldest) kept.push_back(std::move(e));
  }
  // The array is oldest first, so erasing from the front drops the oldest entries. With 23 kept,
  // the first 3 go.
  if (kept.size() > kVersionsPerNote) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kVersionsPerNote));
  entries = std::move(kept);
}

Result<json> LocalVersions::list(const std::string& noteId) {
  json entries = VD_TRY(load(noteId));
  const std::size_t before = entries.size();
  prune(entries);
  // The store is written only when pruning removed something, so listing an unchanged history
  // writes nothing.
  if (entries.size() != before) VD_TRY_VOID(store_.setMeta(metaKey(noteId), entries));
  json out = json::array();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    json info = *it;
    info.erase("body");
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::optional<json>> LocalVersions::get(const std::string& versionId, const std::string& noteId) {
  const json entries = VD_TRY(load(noteId));
  for (const auto& e : entries) {
    if (e["id"] == versionId) return std::optional<json>(e);
  }
  return std::optional<json>();
}

Result<std::optional<std::string>> LocalVersions::snapshot(const std::optional<json>& note, bool force) {
  // A note with a title but an empty id gets load's "invalid" error.
  if (!note || !note->is_object() || note->value("deleted", false)) return std::optional<std::string>();
  const json body = note->value("body", json());
  const std::string title = note->value("title", "");
  if (title.empty() && body.is_null()) return std::optional<std::string>();
  const std::string noteId = note->value("id", "");
  json entries = VD_TRY(load(noteId));
  const std::int64_t now = clock_.nowMs();
  if (!entries.empty()) {
    const json& last = entries.back();
    // Bodies are compared in canonical form, so a difference only in key order does not count as a
    // change.
    const bool same = last.value("title", "") == title && store::canonicalJson(last.value("body", json())) == store::canonicalJson(body);
    // With the last entry 200,000 ms old and force false, 200,000 < 300,000, so the last id is
    // returned and nothing is stored.
    if (same || (!force && now - entryMs(last) < kVersionGapMs)) return std::optional<std::string>(last["id"].get<std::string>());
  }
  const std::string id = newId_();
  entries.push_back({{"id", id},
                     {"note_id", noteId},
                     {"title", title},
                     {"body", body},
                     {"chars", text::utf16Length(note->value("body_text", ""))},
                     {"created_at", isoFromMs(now)},
                     {"author", nullptr}});
  // The new entry is the newest, so with 21 entries the count limit drops the oldest and keeps
  // this one.
  prune(entries);
  VD_TRY_VOID(store_.setMeta(metaKey(noteId), entries));
  return std::optional<std::string>(id);
}

}  // namespace vd::notes
