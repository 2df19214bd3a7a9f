#pragma once
// Rows come from files and from other devices, so any field may hold any JSON. Every row the
// engine reads passes through here first: it then has a non-empty string id and each known
// field the type the code reading it expects, so no reader needs its own type checks.
#include "core/util/result.h"

#include <optional>
#include <string_view>

namespace vd::store {

// nullopt when the row is not an object with a non-empty string id (nothing can name it, so
// nothing can use it). Otherwise the row, with every known field of the wrong type replaced by
// the table's default: a null tag name reads as "", a text `_dirty` as 0, clocks that are not an
// object as {}. Unknown fields pass unchanged.
std::optional<json> usableRow(std::string_view table, json row);

// The id for a log line about a row that could not be used: never more than 40 characters.
std::string rowIdForLog(const json& row);

}  // namespace vd::store
