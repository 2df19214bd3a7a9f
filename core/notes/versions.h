#pragma once
// Version history kept on this computer (the signed-out mode): snapshots of a note's title and
// body in the store's meta area under "versions:" + note id. At most 20 per note, none older
// than 30 days, and automatic snapshots at least 5 minutes apart.
#include "core/store/store.h"
#include "core/util/result.h"
#include "core/util/time.h"

#include <functional>
#include <optional>
#include <string>

namespace vd::notes {

inline constexpr std::size_t kVersionsPerNote = 20;
inline constexpr std::int64_t kVersionKeepMs = 30LL * 86'400'000;
inline constexpr std::int64_t kVersionGapMs = 300'000;

class LocalVersions {
 public:
  LocalVersions(store::Store& store, const Clock& clock, std::function<std::string()> newId = {});

  // The note's versions newest first, without bodies; expired and surplus entries are dropped
  // from the store on the way.
  Result<json> list(const std::string& noteId);
  // The entry with its body, or nothing.
  Result<std::optional<json>> get(const std::string& versionId, const std::string& noteId);
  // Snapshots `note` as stored: a sealed note's version keeps its envelope, never opened
  // content. Nothing for a missing, deleted or empty note.
  // Answers the last entry's id instead when its title and body are the same, or when not
  // forced and the last entry is less than 5 minutes old.
  Result<std::optional<std::string>> snapshot(const std::optional<json>& note, bool force);

 private:
  Result<json> load(const std::string& noteId);
  // Applies the age and count limits in place.
  void prune(json& entries) const;

  store::Store& store_;
  const Clock& clock_;
  std::function<std::string()> newId_;
};

}  // namespace vd::notes
