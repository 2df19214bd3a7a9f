#pragma once
// What callers may write into a row: the table's own fields with the right JSON types. Patches
// and new rows come from the page, so a value of the wrong type is refused before anything is
// stored instead of ending up in a row other devices will merge.
#include "core/util/result.h"

#include <string_view>

namespace vd::notes {

// The synced fields of the patch, type-checked ("invalid" names the first bad field); keys
// that are not synced fields of the table are left out.
Result<json> checkedPatch(std::string_view table, const json& patch);

// The fields of a new row: the patchable ones plus `id` (a UUID), `created_at` (an ISO time)
// and, for notes, `body_text`. Anything else is left out.
Result<json> checkedNewFields(std::string_view table, const json& fields);

}  // namespace vd::notes
