#pragma once
// Rows of the five synced tables: their defaults, synced fields and push columns, how a new
// row is built, and the value equality every "did this field change" test relies on.
#include "core/util/result.h"
#include "core/util/time.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vd::store {

// The signed-out ("local only") workspace.
inline constexpr std::string_view LOCAL_WORKSPACE_ID = "00000000-0000-4000-8000-000000000001";

// The five tables in the order dirty rows are collected and pushed: a notebook reaches the
// backend before its notes, a note before its attachments.
inline constexpr std::array<std::string_view, 5> TABLES = {"notebooks", "tags", "notes",
                                                           "attachments", "events"};
bool isTable(std::string_view table);

struct SyncLimits {
  std::size_t pushBatch;
  std::size_t pushBytes;
  std::size_t pullPage;
  std::size_t titleChars;
  std::size_t bodyTextChars;
};
inline constexpr SyncLimits SYNC_LIMITS{100, 900'000, 500, 500, 200'000};

// Per table: the default of every table field (object keyed by field), its synced fields and
// its push columns in wire order. Unknown tables give an empty object / list.
const json& ROW_DEFAULTS(std::string_view table);
const std::vector<std::string>& SYNCED_FIELDS(std::string_view table);
const std::vector<std::string>& PUSH_COLUMNS(std::string_view table);

struct NewRowOptions {
  std::string id;           // empty: a fresh random UUID
  std::string workspaceId;
  std::string clock;        // the clock value every synced field starts with
};

// A fresh dirty row: defaults, then `fields`, with clocks, times, version 0 and no base.
// `fields.created_at` is kept when it is a positive, non-future time.
json newRow(std::string_view table, const json& fields, const NewRowOptions& options,
            const Clock& clock);

// What is sent to the backend: the push columns only, defaults for the missing ones.
json toPushRow(std::string_view table, const json& row);

// Canonical JSON text: object keys ordered by UTF-16 code unit, numbers as JavaScript writes
// them, a discarded/absent value as "null".
std::string canonicalJson(const json& value);
bool sameValue(const json& a, const json& b);

}  // namespace vd::store
