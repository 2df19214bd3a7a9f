/*
 * Turns a stored note row into the summary a note card needs, and turns that summary into JSON for
 * the page. summarize reads each field through typed helpers, which give an empty string, nullopt
 * or false when a field is missing or has the wrong type. A sealed body stops summarize early,
 * right after the seal info is read. summaryJson writes the fields back under the row's snake_case
 * keys. taskEntryJson adds the owning note's context to a single task item.
 */
#include "core/notes/repo_summary.h"

#include "core/crypto/envelope.h"
#include "core/document/document.h"
#include "core/notes/repo.h"

namespace vd::notes {
namespace {

// A missing or non-string value yields "", so a numeric title becomes an empty title.
std::string textOf(const json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optionalTextOf(const json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a real boolean true counts; the string "true" or the number 1 give false.
bool flagOf(const json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

json optionalJson(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

NoteSummary summarize(const json& row) {
  NoteSummary s;
  s.id = textOf(row, "id");
  s.workspaceId = textOf(row, "workspace_id");
  s.notebookId = optionalTextOf(row, "notebook_id");
  s.title = textOf(row, "title");
  if (const auto tags = row.find("tag_ids"); tags != row.end() && tags->is_array()) {
    for (const auto& tag : *tags) {
      if (tag.is_string()) s.tagIds.push_back(tag.get<std::string>());
    }
  }
  s.pinned = flagOf(row, "pinned");
  s.archived = flagOf(row, "archived");
  s.trashedAt = optionalTextOf(row, "trashed_at");
  s.sourceUrl = optionalTextOf(row, "source_url");
  s.deleted = flagOf(row, "deleted");
  s.createdAt = textOf(row, "created_at");
  s.updatedAt = textOf(row, "updated_at");
  // Dirty only when the stored value converts to 1; a missing field reads as 0.
  s.dirty = row.value("_dirty", 0) == 1;

  // A static null stands in for a missing body, so that `body` can stay a reference.
  static const json kNoBody;
  const auto bodyIt = row.find("body");
  const json& body = bodyIt == row.end() ? kNoBody : *bodyIt;
  // A sealed body keeps the defaults for snippet, tasks, links and feature flags, because its
  // contents are not readable here.
  if (crypto::isEnvelopeV1(body)) {
    s.enc = SealInfo{textOf(body, "kid"), textOf(body, "by"), textOf(body, "vid")};
    s.locked = true;
    return s;
  }
  // The snippet comes from the separate body_text field, not from the body document, cut to
  // kCardSnippetChars.
  s.snippet = snippetOf(textOf(row, "body_text"), kCardSnippetChars);
  s.tasks = taskCounts(body);
  NoteFeatures features = noteFeatures(body);
  s.links = std::move(features.links);
  s.hasLink = features.hasLink;
  s.hasImage = features.hasImage;
  s.hasCode = features.hasCode;
  s.hasAudio = features.hasAudio;
  s.hasSketch = features.hasSketch;
  s.taskItems = taskItems(body);
  return s;
}

json summaryJson(const NoteSummary& note) {
  json tasks = json::array();
  for (const auto& item : note.taskItems) tasks.push_back(item.toJson());
  json j = {{"id", note.id},
            {"workspace_id", note.workspaceId},
            {"notebook_id", optionalJson(note.notebookId)},
            {"title", note.title},
            {"tag_ids", note.tagIds},
            {"pinned", note.pinned},
            {"archived", note.archived},
            {"trashed_at", optionalJson(note.trashedAt)},
            {"source_url", optionalJson(note.sourceUrl)},
            {"deleted", note.deleted},
            {"created_at", note.createdAt},
            {"updated_at", note.updatedAt},
            {"_dirty", note.dirty ? 1 : 0},
            {"snippet", note.snippet},
            {"tasks", note.tasks.toJson()},
            {"links", note.links},
            {"has_link", note.hasLink},
            {"has_image", note.hasImage},
            {"has_code", note.hasCode},
            {"has_audio", note.hasAudio},
            {"has_sketch", note.hasSketch},
            {"task_items", std::move(tasks)}};
  // The "enc" and "locked" keys appear only for sealed notes; unsealed summaries do not have them
  // at all.
  if (note.enc) {
    j["enc"] = {{"kid", note.enc->kid}, {"by", note.enc->by}, {"vid", note.enc->vid}};
    j["locked"] = note.locked;
  }
  return j;
}

json taskEntryJson(const TaskEntry& entry) {
  json j = entry.item.toJson();
  // The note keys here are camelCase, while notebook_id and updated_at keep the row's snake_case
  // names.
  j["noteId"] = entry.noteId;
  j["noteTitle"] = entry.noteTitle;
  j["notebook_id"] = optionalJson(entry.notebookId);
  j["updated_at"] = entry.updatedAt;
  return j;
}

}  // namespace vd::notes
