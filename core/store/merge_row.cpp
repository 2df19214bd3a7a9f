#include "core/store/merge_row.h"

#include "core/crypto/envelope.h"
#include "core/document/document.h"
#include "core/store/merge_doc.h"
#include "core/store/row.h"
#include "core/util/text.h"

namespace vd::store {
namespace {

const json kAbsent;  // what an absent field reads as: sameValue treats it as null

const json& objectOrEmpty(const json& value) {
  static const json kEmpty = json::object();
  return value.is_object() ? value : kEmpty;
}

const json& fieldOf(const json& row, std::string_view key) {
  const auto it = row.find(key);
  return it == row.end() ? kAbsent : *it;
}

// A field's clock; a missing (or malformed) clock counts as "".
std::string clockOf(const json& row, std::string_view field) {
  const json& clock = fieldOf(objectOrEmpty(fieldOf(row, "clocks")), field);
  return clock.is_string() ? clock.get<std::string>() : std::string();
}

// Clock values order as strings do on the page, by UTF-16 code unit.
bool later(const std::string& a, const std::string& b) { return text::compareUtf16(a, b) > 0; }

// Truth as the page reads a stored flag, so that a tombstone written as 1 still counts.
bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;  // NaN cannot come from JSON text
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return value.is_object() || value.is_array();
}

// Sets row[key] to source[key], or drops it when the source has none.
void takeField(json& row, const json& source, const std::string& key) {
  const auto it = source.find(key);
  if (it == source.end()) {
    row.erase(key);
  } else {
    row[key] = *it;
  }
}

// body_text follows body: the side's own text, derived from its body when it has none.
json bodyTextOf(const json& row) {
  const json& text = fieldOf(row, "body_text");
  return text.is_string() ? text : json(notes::docToText(fieldOf(row, "body")));
}

}  // namespace

json makeConflictCopy(const json& local, const json& merged, const json& server, Hlc& hlc, const Clock& clock,
                      const NewIdFn& newId) {
  const json& localTitle = fieldOf(local, "title");
  std::string title = localTitle.is_string() ? localTitle.get<std::string>() : std::string();
  if (title.empty()) title = kUntitled;
  // The whole title must fit the title limit; the suffix is what tells the copy apart.
  title = text::cutUtf16(title, SYNC_LIMITS.titleChars - text::utf16Length(kConflictCopySuffix));
  title += kConflictCopySuffix;

  json fields = {{"title", title},
                 {"body", fieldOf(local, "body")},
                 {"body_text", bodyTextOf(local)}};
  // A personally sealed body keeps its text sealed, so a copy of it keeps no title or text in
  // the clear (the sealing itself lives above this layer).
  const bool sealed = crypto::isEnvelopeV1(fields["body"]);
  if (sealed) {
    // The sealed title and body stay sealed; the copy's title is given when it is sealed again
    // under its own id (the envelope names the local note's id, so as it is it opens nowhere).
    fields["title"] = "";
    fields["body_text"] = "";
  }
  for (const char* key : {"notebook_id", "tag_ids"}) {
    if (merged.contains(key)) fields[key] = merged[key];
  }
  const json& workspace = fieldOf(server, "workspace_id");
  NewRowOptions options;
  options.id = newId();
  options.workspaceId = workspace.is_string() ? workspace.get<std::string>() : std::string();
  options.clock = hlc.tick();
  json copy = newRow("notes", fields, options, clock);
  if (sealed) copy[kSealedFromField] = fieldOf(local, "id");
  return copy;
}

RowMerge mergeRow(std::string_view table, const json& localRow, const json& serverRow, Hlc& hlc,
                  const Clock& clock, const NewIdFn& newId) {
  const json& local = objectOrEmpty(localRow);
  const json& server = objectOrEmpty(serverRow);
  const json serverClocks = objectOrEmpty(fieldOf(server, "clocks"));
  const std::vector<std::string>& synced = SYNCED_FIELDS(table);

  RowMerge out{server, std::nullopt};
  json& merged = out.row;
  merged["clocks"] = serverClocks;
  bool dirty = false;

  // Bodies can be large: they are compared once, whoever asks first.
  std::optional<bool> bodiesDiffer;
  const auto differ = [&](const std::string& field) {
    if (field != "body") return !sameValue(fieldOf(local, field), fieldOf(server, field));
    if (!bodiesDiffer) bodiesDiffer = !sameValue(fieldOf(local, field), fieldOf(server, field));
    return *bodiesDiffer;
  };

  // Field by field, the later clock wins; a tie or an equal value keeps the backend's.
  bool bodyFromLocal = false;
  for (const std::string& field : synced) {
    const std::string localClock = clockOf(local, field);
    if (later(localClock, clockOf(server, field)) && differ(field)) {
      takeField(merged, local, field);
      merged["clocks"][field] = localClock;
      dirty = true;
      bodyFromLocal = bodyFromLocal || field == "body";
    }
  }
  const bool isNote = table == "notes";
  if (isNote && bodyFromLocal) merged["body_text"] = bodyTextOf(local);

  // A deletion wins whatever the clocks say: a row deleted anywhere stays deleted.
  const bool localDeleted = truthy(fieldOf(local, "deleted"));
  const bool serverDeleted = truthy(fieldOf(server, "deleted"));
  if (localDeleted || serverDeleted) {
    merged["deleted"] = true;
    if (!serverDeleted) dirty = true;
    const std::string localClock = clockOf(local, "deleted");
    const std::string serverClock = clockOf(server, "deleted");
    merged["clocks"]["deleted"] = later(localClock, serverClock) ? localClock : serverClock;
  }

  // Both sides changed the body since the base: the clocks alone cannot choose without
  // losing one side's edit, so the bodies merge three-way.
  if (isNote && !truthy(fieldOf(merged, "deleted"))) {
    const json& base = objectOrEmpty(fieldOf(local, "_base"));
    const std::string baseClock = clockOf(base, "body");
    const json& localBody = fieldOf(local, "body");
    const json& serverBody = fieldOf(server, "body");
    if (clockOf(local, "body") != baseClock && clockOf(server, "body") != baseClock && differ("body")) {
      Result<json> body = mergeDoc(fieldOf(base, "body"), localBody, serverBody);
      if (body.ok()) {
        merged["body_text"] = notes::docToText(*body);
        merged["body"] = std::move(body).value();
        merged["clocks"]["body"] = hlc.tick();
        dirty = true;
      } else {
        takeField(merged, server, "body");
        merged["body_text"] = bodyTextOf(server);
        takeField(merged["clocks"], serverClocks, "body");
        dirty = false;
        for (const std::string& field : synced) {
          if (field != "body" && !sameValue(fieldOf(merged, field), fieldOf(server, field))) dirty = true;
        }
        out.conflictCopy = makeConflictCopy(local, merged, server, hlc, clock, newId);
      }
    }
  }

  json base = {{"clocks", serverClocks}};
  for (const char* key : {"version", "title", "body"}) {
    if (server.contains(key)) base[key] = server[key];
  }
  merged["_base"] = std::move(base);
  merged["_dirty"] = dirty ? 1 : 0;
  return out;
}

}  // namespace vd::store
