/*
 * Checks JSON that is about to be written into rows. A static schema maps each table's synced
 * fields to a Kind, and fits tests one value against one Kind. checkedPatch keeps only the fields
 * in the schema and fails on the first value of the wrong type. checkedNewFields builds on
 * checkedPatch and also admits an id, a creation time and, for notes, the plain body text. A table
 * missing from the schema has no fields, so any patch for it reduces to an empty object.
 */
#include "core/notes/repo_fields.h"

#include "core/store/row.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

#include <map>
#include <string>

namespace vd::notes {
namespace {

enum class Kind { Text, TextOrNull, TimeOrNull, Flag, Number, NumberOrNull, DocOrNull, TextList, Any };

// Built once on first use; a table that is not listed gets the shared empty map instead of an
// error.
const std::map<std::string, Kind, std::less<>>& kindsOf(std::string_view table) {
  static const std::map<std::string, std::map<std::string, Kind, std::less<>>, std::less<>> kinds = {
      {"notebooks",
       {{"name", Kind::Text},
        {"color", Kind::TextOrNull},
        {"parent_id", Kind::TextOrNull},
        {"sort", Kind::Number},
        {"trashed_at", Kind::TimeOrNull},
        {"deleted", Kind::Flag}}},
      {"tags", {{"name", Kind::Text}, {"color", Kind::TextOrNull}, {"deleted", Kind::Flag}}},
      {"notes",
       {{"notebook_id", Kind::TextOrNull},
        {"title", Kind::Text},
        {"body", Kind::DocOrNull},
        {"tag_ids", Kind::TextList},
        {"pinned", Kind::Flag},
        {"archived", Kind::Flag},
        {"trashed_at", Kind::TimeOrNull},
        {"source_url", Kind::TextOrNull},
        {"deleted", Kind::Flag}}},
      {"attachments",
       {{"note_id", Kind::TextOrNull},
        {"r2_key", Kind::Text},
        {"mime", Kind::Text},
        {"size", Kind::Number},
        {"width", Kind::NumberOrNull},
        {"height", Kind::NumberOrNull},
        {"deleted", Kind::Flag}}},
      {"events", {{"data", Kind::Any}, {"deleted", Kind::Flag}}},
  };
  static const std::map<std::string, Kind, std::less<>> none;
  const auto it = kinds.find(table);
  return it == kinds.end() ? none : it->second;
}

bool fits(const json& v, Kind kind) {
  switch (kind) {
    case Kind::Text: return v.is_string();
    case Kind::TextOrNull: return v.is_null() || v.is_string();
    // A string passes only if msFromIso parses it, so "yesterday" fails while null passes.
    case Kind::TimeOrNull: return v.is_null() || (v.is_string() && msFromIso(v.get_ref<const std::string&>()).has_value());
    case Kind::Flag: return v.is_boolean();
    case Kind::Number: return v.is_number();
    case Kind::NumberOrNull: return v.is_null() || v.is_number();
    case Kind::DocOrNull: return v.is_null() || v.is_object();
    // Every element must be a string; an empty array fits.
    case Kind::TextList:
      if (!v.is_array()) return false;
      for (const auto& item : v) {
        if (!item.is_string()) return false;
      }
      return true;
    case Kind::Any: return true;
  }
  // Reached only if `kind` holds a value outside the listed enumerators.
  return false;
}

Error invalidField(std::string_view table, std::string_view field) {
  return Error::make("invalid", std::string(table) + "." + std::string(field) + " has the wrong type");
}

}  // namespace

// For example, for "notes", {"title":5} fails with "notes.title has the wrong type", while
// {"foo":1} gives {}.
Result<json> checkedPatch(std::string_view table, const json& patch) {
  if (!patch.is_object()) return Error::make("invalid", "a patch must be an object");
  json out = json::object();
  const auto& kinds = kindsOf(table);
  for (const auto& [key, value] : patch.items()) {
    const auto kind = kinds.find(key);
    // Unknown keys, including id and created_at, are dropped without error; checkedNewFields adds
    // those back on its own.
    if (kind == kinds.end()) continue;
    if (!fits(value, kind->second)) return invalidField(table, key);
    out[key] = value;
  }
  return out;
}

Result<json> checkedNewFields(std::string_view table, const json& fields) {
  // A null `fields` means a row with no caller-given fields, not an error.
  if (fields.is_null()) return json::object();
  json out = VD_TRY(checkedPatch(table, fields));
  if (fields.contains("id")) {
    const json& id = fields["id"];
    // The id must be a string in UUID form; null, numbers and other strings are refused.
    if (!id.is_string() || !isUuid(id.get_ref<const std::string&>())) return invalidField(table, "id");
    out["id"] = id;
  }
  if (fields.contains("created_at")) {
    // newRow keeps a plausible creation time and replaces any other with now.
    if (!fits(fields["created_at"], Kind::TimeOrNull)) return invalidField(table, "created_at");
    out["created_at"] = fields["created_at"];
  }
  // body_text is accepted only for notes and must be a string; for other tables it is silently
  // left out.
  if (table == "notes" && fields.contains("body_text")) {
    if (!fields["body_text"].is_string()) return invalidField(table, "body_text");
    out["body_text"] = fields["body_text"];
  }
  return out;
}

}  // namespace vd::notes
