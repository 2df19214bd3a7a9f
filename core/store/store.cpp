/*
 * Naming and locating database files, plus the input checks both store variants run so that each
 * refuses bad tables and rows with the same "invalid" error.
 */
#include "core/store/store.h"

#include "core/platform/profile.h"
#include "core/store/row.h"
#include "core/util/uuid.h"

namespace vd::store {

std::string databaseName(std::optional<std::string_view> userId) {
  if (!userId) return std::string(LOCAL_DATABASE_NAME);
  // Example: user id "u1" gives "korvel-notes-u1".
  return "korvel-notes-" + std::string(*userId);
}

Result<std::filesystem::path> databasePath(const std::filesystem::path& profileDir, std::string_view name) {
  return platform::childPath(profileDir, name, ".sqlite");
}

Result<void> Store::checkTable(std::string_view table) {
  if (!isTable(table)) return Error::make("invalid", "unknown table " + std::string(table));
  return okResult();
}

Result<std::string> Store::rowId(const json& row) {
  // The id must be a non-empty string; numbers and empty text are refused.
  if (!row.is_object() || !row.contains("id") || !row["id"].is_string() || row["id"].get_ref<const std::string&>().empty()) {
    return Error::make("invalid", "a row needs a text id");
  }
  return row["id"].get<std::string>();
}

bool Store::isDirty(const json& row) {
  const auto it = row.find("_dirty");
  // Only a number equal to 1 marks a row dirty, so 1.0 counts but true or "1" does not.
  return it != row.end() && it->is_number() && it->get<double>() == 1.0;
}

// The first 8 characters of a fresh UUID text.
std::string Store::makeNodeId() { return newUuid().substr(0, 8); }

}  // namespace vd::store
