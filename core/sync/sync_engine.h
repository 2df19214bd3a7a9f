#pragma once
// The sync engine: keeps one local store and the backend in step. A run pulls what changed on
// the backend since the stored cursor and merges it with local edits, then pushes dirty rows in
// batches. Runs are triggered by local writes, a timer, the network coming back and the window
// becoming visible; one runs at a time in this process and, through the run lock, across the
// profile's processes; failures back off exponentially. Everything runs on one thread (the
// engine thread): the transport, timers and lock answer there.
#include "core/store/hlc.h"
#include "core/store/merge_row.h"
#include "core/store/store.h"
#include "core/sync/scheduling.h"
#include "core/sync/sync_rows.h"
#include "core/sync/transport.h"
#include "core/util/result.h"
#include "core/util/time.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vd::sync {

struct SyncState {
  std::string status = "idle";  // idle, syncing, locked, error, offline
  std::optional<std::int64_t> lastSyncAt;
  std::optional<std::string> lastError;
  std::size_t pending = 0;
  bool online = true;
  std::size_t quotaRejected = 0;
  std::size_t conflictCopies = 0;
  json toJson() const;
};

struct SyncCallbacks {
  std::function<void(const std::vector<std::string>& tables)> onChange;
  std::function<void(const SyncState& state)> onState;
  std::function<void(const json& details, std::size_t count)> onQuota;
};

struct SyncDeps {
  store::Store& store;
  store::Hlc& hlc;
  const Clock& clock;
  SyncTransport& transport;
  Timers& timers;
  RunLock& lock;
  store::NewIdFn newId = store::NewIdFn(&vd::newUuid);
  std::function<double()> random;  // [0, 1) for the back-off jitter; a fixed midpoint when empty
};

inline constexpr std::size_t kMaxPullPages = 200;
inline constexpr std::size_t kMaxPushRounds = 50;
// The longest a pulled page holds the database's write lock before it commits what it has.
inline constexpr std::int64_t kMaxPageTransactionMs = 500;
inline constexpr std::int64_t kDefaultIntervalMs = 90'000;

class SyncEngine {
 public:
  using Done = std::function<void(Result<RunCounters>)>;

  SyncEngine(SyncDeps deps, SyncCallbacks callbacks);
  ~SyncEngine();  // stops; a run in flight is abandoned and its waiters are not called
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // Runs now, or joins the run in progress.
  void syncOnce(Done done = {});
  // (Re)starts the single run timer; ignored while stopped. Refreshes `pending` either way.
  void schedule(std::int64_t ms = 2000);
  void start(std::int64_t intervalMs = kDefaultIntervalMs);
  void stop();
  // Forgets the pull cursor and runs, so every row is pulled again.
  void rescan(Done done = {});
  // Deletes every row of the workspace; answers the number of tables touched.
  Result<std::size_t> forgetWorkspace(const std::string& workspaceId);
  // Makes rows refused for storage dirty again and schedules a run; answers their number.
  Result<std::size_t> retryQuota();
  Result<std::size_t> countQuotaRejected();
  // The workspace list fetched at sign-in: forget removed workspaces, pull again for new ones.
  void applyWorkspaceList(const std::vector<std::string>& workspaceIds, std::function<void(Result<void>)> done = {});

  // What the window reports.
  void setOnline(bool online);
  void setVisible(bool visible);
  // Triggers from the rest of the session.
  void localWrite() { schedule(2500); }
  void uploadFinished() { schedule(1000); }
  void vaultUnlocked() { schedule(100); }

  const SyncState& state() const { return state_; }
  bool running() const { return run_ != nullptr; }

 private:
  struct Run;
  void beginRun();
  void requestPage(json cursor);
  void applyPage(Result<json> answer);
  void pushRound();
  Result<PushBatch> nextBatch();
  Result<void> storePage(const json& rows, const json& cursor);
  void finish(Result<void> outcome);
  void armInterval();
  void emitState();
  void refreshPending();
  RowContext rowContext();
  bool alive(const std::weak_ptr<Run>& run) const;

  SyncDeps deps_;
  SyncCallbacks callbacks_;
  SyncState state_;
  bool started_ = false;
  bool visible_ = true;
  int failures_ = 0;
  std::int64_t intervalMs_ = kDefaultIntervalMs;
  std::shared_ptr<void> runTimer_;
  std::shared_ptr<void> intervalTimer_;
  std::shared_ptr<Run> run_;
};

}  // namespace vd::sync
