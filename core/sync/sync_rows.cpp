#include "core/sync/sync_rows.h"

#include "core/store/row.h"
#include "core/store/usable_row.h"
#include "core/util/log.h"

#include <cmath>

namespace vd::sync {
namespace {

const json& field(const json& row, const char* key) {
  static const json null;
  const auto it = row.find(key);
  return it == row.end() ? null : *it;
}

bool truthy(const json& v) {
  return !v.is_null() && !(v.is_boolean() && !v.get<bool>()) && !(v.is_number() && v.get<double>() == 0);
}

std::int64_t versionOf(const json& row) {
  const json& v = field(row, "version");
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>();
  // A fractional or huge version (only a broken peer sends one) must not overflow the cast.
  const double d = v.is_number_float() ? v.get<double>() : 0.0;
  return std::isfinite(d) && std::fabs(d) < 9.0e15 ? static_cast<std::int64_t>(d) : 0;
}

void receiveClocks(store::Hlc& hlc, const json& row) {
  const json& clocks = field(row, "clocks");
  if (!clocks.is_object()) return;
  for (const auto& [name, value] : clocks.items()) {
    if (value.is_string()) hlc.receive(value.get<std::string>());
  }
}

// A row from the backend as this device may use it. The "_" fields are this device's own
// markers (dirty, base, refusals): whatever arrives under those names is dropped here, the one
// door for backend rows, so neither the plain path nor the merge can take them in.
std::optional<json> incomingRow(const std::string& table, const json& row) {
  if (!row.is_object()) return std::nullopt;
  json clean = json::object();
  for (const auto& [key, value] : row.items()) {
    if (!key.starts_with("_")) clean[key] = value;
  }
  return store::usableRow(table, std::move(clean));
}

// The backend's row as it is kept locally: a clean base.
json asStoredServerRow(const json& row) {
  json stored = row;
  stored["_dirty"] = 0;
  stored["_base"] = {{"version", field(row, "version")}, {"clocks", field(row, "clocks")},
                     {"title", field(row, "title")}, {"body", field(row, "body")}};
  return stored;
}

Result<void> storeMerge(RowContext& ctx, const std::string& table, const json& local, const json& server) {
  store::RowMerge merged = store::mergeRow(table, local, server, ctx.hlc, ctx.clock, ctx.newId);
  VD_TRY_VOID(ctx.store.put(table, merged.row));
  if (merged.conflictCopy) {
    VD_TRY_VOID(ctx.store.put("notes", *merged.conflictCopy));
    ++ctx.counters.conflictCopies;
    ctx.changedTables.insert("notes");
  }
  ctx.changedTables.insert(table);
  return okResult();
}

// A note whose edit the backend refused never reached anyone: when another version replaces
// it, the user's title and body live on in a conflict copy, as after any merge that cannot
// keep both.
Result<void> keepRefusedText(RowContext& ctx, const std::string& table, const json& local, const json& server) {
  if (table != "notes" || !truthy(field(local, "_rejected"))) return okResult();
  if (store::sameValue(field(local, "body"), field(server, "body")) &&
      store::sameValue(field(local, "title"), field(server, "title"))) {
    return okResult();
  }
  VD_TRY_VOID(ctx.store.put("notes", store::makeConflictCopy(local, server, server, ctx.hlc, ctx.clock, ctx.newId)));
  ++ctx.counters.conflictCopies;
  ctx.changedTables.insert("notes");
  return okResult();
}

std::string textOr(const json& v, const std::string& fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

}  // namespace

json RunCounters::toJson() const {
  return {{"pulled", pulled}, {"pushed", pushed}, {"conflicts", conflicts}, {"conflictCopies", conflictCopies},
          {"rejected", rejected}, {"quota", quota}};
}

Result<void> applyPulledRow(RowContext& ctx, const json& tableValue, const json& pulled) {
  if (!tableValue.is_string() || !store::isTable(tableValue.get<std::string>())) return okResult();
  const std::string table = tableValue;
  const std::optional<json> usable = incomingRow(table, pulled);
  if (!usable) {
    logWarning("skipped an unusable pulled row " + table + "/" + store::rowIdForLog(pulled));
    return okResult();
  }
  const json& row = *usable;
  const std::string id = row["id"];
  ++ctx.counters.pulled;
  receiveClocks(ctx.hlc, row);
  const bool pulledDeleted = truthy(field(row, "deleted"));
  const auto local = VD_TRY(ctx.store.get(table, id));

  if (local && truthy(field(*local, "_dirty"))) {
    // The local edit already builds on this version (or a later one): nothing to merge.
    const json& base = field(*local, "_base");
    if (base.is_object() && versionOf(base) >= versionOf(row)) return okResult();
    return storeMerge(ctx, table, *local, row);
  }
  if (local && versionOf(*local) >= versionOf(row) && field(*local, "_base").is_object()) return okResult();
  if (local) VD_TRY_VOID(keepRefusedText(ctx, table, *local, row));
  if (pulledDeleted) {
    if (!local) return okResult();
    VD_TRY_VOID(ctx.store.remove(table, id));
  } else {
    VD_TRY_VOID(ctx.store.put(table, asStoredServerRow(row)));
  }
  ctx.changedTables.insert(table);
  return okResult();
}

PushBatch buildPushBatch(const std::vector<store::DirtyRow>& rows, const std::set<RowKey>& skipped,
                         std::size_t maxChanges, std::size_t maxChars) {
  PushBatch batch;
  std::size_t chars = 0;
  for (const auto& [table, rec] : rows) {
    const json& idValue = field(rec, "id");
    if (!idValue.is_string()) continue;
    const std::string id = idValue;
    if (skipped.count({table, id}) || truthy(field(rec, "_rejected"))) continue;
    // A sealed conflict copy goes out only once it is sealed under its own id.
    if (rec.contains(store::kSealedFromField)) continue;
    const json& base = field(rec, "_base");
    json change = {{"table", table},
                   {"id", id},
                   {"base_version", base.is_object() && field(base, "version").is_number() ? base["version"] : json(nullptr)},
                   {"row", store::toPushRow(table, rec)}};
    const std::size_t size = change.dump().size();
    if (!batch.changes.empty() && (batch.changes.size() >= maxChanges || chars + size > maxChars)) {
      batch.full = true;
      break;
    }
    chars += size;
    const json& clocks = field(rec, "clocks");
    batch.sent[{table, id}] = SentChange{table, store::canonicalJson(clocks), clocks, field(rec, "title"), field(rec, "body")};
    batch.changes.push_back(std::move(change));
  }
  batch.full = batch.full || batch.changes.size() >= maxChanges;
  return batch;
}

Result<PushOutcome> applyPushResult(RowContext& ctx, const SentChange& sent, const std::string& id, const json& result) {
  const std::string& table = sent.table;
  PushOutcome outcome;
  auto current = VD_TRY(ctx.store.get(table, id));
  if (!current) return outcome;  // forgotten meanwhile (a workspace left): nothing to record
  json local = std::move(*current);
  const std::string status = textOr(field(result, "status"), "");

  if (status == "applied") {
    outcome.acknowledged = true;
    ++ctx.counters.pushed;
    const bool unchanged = store::canonicalJson(field(local, "clocks")) == sent.clocksJson;
    ctx.changedTables.insert(table);
    if (unchanged && truthy(field(local, "deleted"))) {
      VD_TRY_VOID(ctx.store.remove(table, id));  // an acknowledged tombstone has done its job
      return outcome;
    }
    local["version"] = field(result, "version");
    if (field(result, "seq").is_number()) local["seq"] = result["seq"];
    local["_base"] = {{"version", field(result, "version")}, {"clocks", sent.clocks}, {"title", sent.title}, {"body", sent.body}};
    // Edited while in flight: the newer edit still has to go.
    local["_dirty"] = unchanged ? 0 : 1;
    VD_TRY_VOID(ctx.store.put(table, local));
    return outcome;
  }
  const std::optional<json> server = status == "conflict" ? incomingRow(table, field(result, "server")) : std::nullopt;
  if (server) {
    outcome.acknowledged = true;
    ++ctx.counters.conflicts;
    receiveClocks(ctx.hlc, *server);
    VD_TRY_VOID(storeMerge(ctx, table, local, *server));
    return outcome;
  }

  outcome.skip = true;
  // The reference backend puts the refusal word in both status and code; trust code first.
  const std::string code = textOr(field(result, "code"), status);
  const bool quota = code == "quota_db" || code == "quota_media";
  if (quota) {
    local["_dirty"] = 0;
    local["_rejected"] = code;
    local["_rejectedMsg"] = nullptr;
    local["_quota"] = field(result, "quota");
    ++ctx.counters.rejected;
    ++ctx.counters.quota;
    outcome.quota = field(result, "quota").is_object() ? result["quota"]
                                                       : json{{"kind", code == "quota_media" ? "media" : "note"}};
  } else if (table == "events" && code == "bad_change") {
    return outcome;  // a backend without calendar support: offered again next run
  } else if (code == "forbidden" || code == "invalid" || code == "id_taken" || code == "bad_change") {
    local["_dirty"] = 0;
    local["_rejected"] = code;
    local["_rejectedMsg"] = field(result, "message").is_string() ? result["message"] : json(nullptr);
    ++ctx.counters.rejected;
  } else {
    return outcome;  // "e2e_wait" and the like: stays dirty for a later run
  }
  VD_TRY_VOID(ctx.store.put(table, local));
  ctx.changedTables.insert(table);
  return outcome;
}

}  // namespace vd::sync
