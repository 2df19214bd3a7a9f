#pragma once
// The persisted update state ("state.json" in the update root) and the owner-only file writes
// the update manager relies on.
#include "core/util/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vd::ota {

struct OtaState {
  std::string active;               // served at the next launch; "" means the built-in files
  std::string previous;             // active before the current one
  std::string staged;               // downloaded and verified, waiting to become active
  std::vector<std::string> failed;  // never became ready; never used again
  std::string bootPending;          // launched but not yet confirmed by the page

  bool isFailed(std::string_view version) const;
  bool operator==(const OtaState&) const = default;
};

// A missing, unreadable or malformed file gives the empty state.
OtaState loadState(const std::filesystem::path& root);
// Whether root holds a state file that reads as valid JSON of the right shape.
bool readState(const std::filesystem::path& root, OtaState& out);
Result<void> saveState(const std::filesystem::path& root, const OtaState& state);

// Writes a sibling temporary file (owner-only), flushes it and renames it over path, so
// readers see the old content or the new, never a mix.
Result<void> writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view content);

}  // namespace vd::ota
