#pragma once
// The sync half of a signed-in workspace session: the engine with the production transport,
// timers and cross-process run lock, and the broadcast channel "vn:" + database name that tells
// the profile's other windows which tables changed (they reload 150 ms later, a new message
// restarting the wait). Create, use and destroy it on the engine thread.
#include "core/backend/client.h"
#include "core/platform/channel.h"
#include "core/store/hlc.h"
#include "core/store/store.h"
#include "core/sync/sync_engine.h"
#include "core/util/engine.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vd::sync {

struct SyncSessionOptions {
  std::filesystem::path profileDir;
  store::Store* store = nullptr;
  store::Hlc* hlc = nullptr;
  const Clock* clock = &SystemClock::instance();
  std::shared_ptr<const backend::BackendClient> client;
  // Reload these tables in the in-memory views (after a run, or when another window wrote).
  std::function<void(const std::vector<std::string>& tables)> reload;
  std::function<void(const SyncState&)> onState;
  std::function<void(const json& details, std::size_t count)> onQuota;
};

class SyncSession {
 public:
  static Result<std::unique_ptr<SyncSession>> open(Engine& engine, SyncSessionOptions options);
  ~SyncSession();

  SyncEngine& engine() { return *sync_; }
  // After every local write: tell the other windows and schedule a run in 2.5 s.
  void localWrite(const std::string& table);

 private:
  SyncSession(Engine& engine, SyncSessionOptions options);
  void received(const json& message);
  void broadcast(const std::vector<std::string>& tables);

  Engine& engine_;
  SyncSessionOptions options_;
  RpcTransport transport_;
  EngineTimers timers_;
  ProfileRunLock lock_;
  std::unique_ptr<platform::Channel> channel_;
  std::unique_ptr<SyncEngine> sync_;
  std::set<std::string> toReload_;
  std::shared_ptr<void> reloadTimer_;
};

}  // namespace vd::sync
