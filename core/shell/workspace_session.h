#pragma once
// The workspace session a process has open, signed out or signed in: what the repo.* and
// sync.* operations act on. One at a time; opening another closes it.
#include "core/notes/repo_bridge.h"

namespace vd::sync {
class SyncEngine;
}

namespace vd::shell {

class WorkspaceSession {
 public:
  virtual ~WorkspaceSession() = default;
  virtual notes::RepoAccess access() = 0;
  // Nothing in the signed-out mode.
  virtual sync::SyncEngine* sync() { return nullptr; }
};

}  // namespace vd::shell
