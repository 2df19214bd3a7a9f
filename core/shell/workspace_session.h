#pragma once
// The workspace session a process has open, signed out or signed in: what the repo.* and
// sync.* operations act on. One at a time; opening another closes it.
#include "core/calendar/calendar_bridge.h"
#include "core/notes/repo_bridge.h"

#include <functional>

namespace vd::sync {
class SyncEngine;
}
namespace vd::attachments {
class Uploader;
}
namespace vd::quota {
class QuotaTracker;
}

namespace vd::shell {

class WorkspaceSession {
 public:
  virtual ~WorkspaceSession() = default;
  virtual notes::RepoAccess access() = 0;
  // Nothing in the signed-out mode.
  virtual sync::SyncEngine* sync() { return nullptr; }
  virtual attachments::Uploader* uploader() = 0;
  virtual quota::QuotaTracker* quota() = 0;
  // Sends what waited for space again once there is some: {rows, uploads, full}.
  virtual void retryQuota(std::function<void(Result<json>)> done) {
    done(Error::make("no_sync", "sync is off in the signed-out mode"));
  }
  // The calendar belongs to signed-in, ordinary workspaces: nothing in the signed-out mode.
  virtual calendar::CalendarAccess calendar() { return {}; }
};

}  // namespace vd::shell
