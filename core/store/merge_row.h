#pragma once
// Merging a local row that changed since its base with the backend's version of it. Fields
// merge one by one by their clocks, a deletion on either side wins, and a note body both sides
// changed merges three-way against the base; when it cannot, the backend's body stays and the
// local body lives on in a new "conflict copy" note, so no edit is lost. Apart from the fresh
// clock values and ids it takes, the merge is a pure function of its inputs, and it never fails.
#include "core/store/hlc.h"
#include "core/util/result.h"
#include "core/util/time.h"
#include "core/util/uuid.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::store {

// Appended to the local title to name a conflict copy.
inline constexpr std::string_view kConflictCopySuffix = " (conflict copy)";
// The title a conflict copy starts from when the local title is empty.
inline constexpr std::string_view kUntitled = "Untitled";
// A local marker on a conflict copy of a personally sealed body: the id of the note it was
// copied from, whose id the envelope's authenticated data still names. Such a copy is sealed
// again under its own id (which drops the marker) before it may be pushed.
inline constexpr const char* kSealedFromField = "_sealedFrom";

using NewIdFn = std::function<std::string()>;

struct RowMerge {
  json row;                          // the merged row, with its new `_base` and `_dirty`
  std::optional<json> conflictCopy;  // a new dirty note holding the local body, when one was made
};

// A new dirty note holding the local title and body, beside `merged` (the version that stays,
// whose notebook and tags it takes) in the workspace of `server`.
json makeConflictCopy(const json& local, const json& merged, const json& server, Hlc& hlc, const Clock& clock,
                      const NewIdFn& newId);

// Merges `local` (a stored row with its `_base`) with `server` (the backend's row of the same
// id) for `table`. `hlc` gives the fresh clock of a merged body and of a conflict copy; `clock`
// stamps a conflict copy's times; `newId` names it.
RowMerge mergeRow(std::string_view table, const json& local, const json& server, Hlc& hlc,
                  const Clock& clock, const NewIdFn& newId = NewIdFn(&vd::newUuid));

}  // namespace vd::store
