#pragma once
// The row-level steps of a sync run, each a synchronous function of the store: applying one
// pulled row, building one push batch, and applying one push result.
#include "core/store/hlc.h"
#include "core/store/merge_row.h"
#include "core/store/store.h"
#include "core/util/result.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vd::sync {

struct RunCounters {
  std::size_t pulled = 0, pushed = 0, conflicts = 0, conflictCopies = 0, rejected = 0, quota = 0;
  json toJson() const;
};

// What a run shares with its row steps.
struct RowContext {
  store::Store& store;
  store::Hlc& hlc;
  const Clock& clock;
  const store::NewIdFn& newId;
  RunCounters& counters;
  std::set<std::string>& changedTables;
};

// Applies one pulled row; rows of unknown tables and rows without a usable id are ignored.
Result<void> applyPulledRow(RowContext& ctx, const json& table, const json& row);

// One sent change, remembered to judge its answer.
struct SentChange {
  std::string table;
  std::string clocksJson;  // canonical JSON of the clocks at sending time
  json clocks, title, body;
};
using RowKey = std::pair<std::string, std::string>;  // table, id

struct PushBatch {
  json changes = json::array();
  std::map<RowKey, SentChange> sent;
  bool full = false;  // no further change fits, so rows after the last one read do not matter
};

// Builds the next batch from dirty rows in order: at most `maxChanges`, and no more than
// `maxChars` of JSON unless a single change is larger (it then goes alone).
PushBatch buildPushBatch(const std::vector<store::DirtyRow>& rows, const std::set<RowKey>& skipped,
                         std::size_t maxChanges, std::size_t maxChars);

struct PushOutcome {
  bool acknowledged = false;  // "applied" or "conflict"
  bool skip = false;          // leave the row alone for the rest of this run
  std::optional<json> quota;  // details of a storage refusal
};
// Applies one element of a push answer to the local row it names.
Result<PushOutcome> applyPushResult(RowContext& ctx, const SentChange& sent, const std::string& id, const json& result);

}  // namespace vd::sync
