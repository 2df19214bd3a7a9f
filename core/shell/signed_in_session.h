#pragma once
// The workspace session of a signed-in account: the account's database
// ("korvel-notes-" + user id) with the note engine for the chosen workspace, and the sync
// session that keeps that database and the backend in step. Wired both ways: every local write
// schedules a run and tells the other windows; every run that changed rows reloads the engine's
// view. The sync state reaches the page as "sync:state", storage refusals as "sync:quota".
// Built, used and dropped on the engine thread.
#include "core/auth/auth_service.h"
#include "core/backend/client.h"
#include "core/notes/calendar_desk.h"
#include "core/shell/vault_service.h"
#include "core/shell/workspace_notes.h"
#include "core/shell/workspace_session.h"
#include "core/sync/sync_session.h"

#include <optional>
#include <vector>

namespace vd::shell {

inline constexpr const char* kSyncQuotaEvent = "sync:quota";

struct SignedInSessionOptions {
  std::filesystem::path profileDir;
  std::string userId;
  std::string workspaceId;
  Engine* engine = nullptr;
  const Clock* clock = nullptr;
  bridge::Dispatcher* dispatcher = nullptr;
  std::shared_ptr<const backend::BackendClient> client;
  SessionMedia media;
  json workspace;  // the workspace's entry in the account's list: its kind and the member's role
  crypto::Vault* vault = nullptr;  // the account's vault (kept by the core across sessions)
};

// How long after a good run the media clean-up waits (restarted by every run).
inline constexpr std::int64_t kMediaCleanUpDelayMs = 3000;

class SignedInSession final : public WorkspaceSession {
 public:
  // Opens the database and the channel and loads the view; sync has not started yet.
  static Result<std::unique_ptr<SignedInSession>> open(SignedInSessionOptions options);
  ~SignedInSession() override;

  // Removes notes trashed long ago, starts sync (a run at once, then every 90 s) and, when the
  // start had the account's fresh workspace list (online), forgets removed workspaces and pulls
  // everything again for added ones. done() once the engine runs; the first run goes on alone.
  void start(std::optional<std::vector<std::string>> workspaceIds, std::function<void(Result<void>)> done);
  // One last run before the session is dropped; its failure changes nothing.
  void finalSync(std::function<void()> done);

  const std::string& userId() const { return userId_; }
  const std::string& workspaceId() const { return notes_->repo().workspaceId(); }
  notes::RepoAccess access() override { return notes_->access(); }
  sync::SyncEngine* sync() override { return &sync_->engine(); }
  attachments::Uploader* uploader() override { return &notes_->uploader(); }
  quota::QuotaTracker* quota() override { return &notes_->quota(); }
  void retryQuota(std::function<void(Result<json>)> done) override;
  calendar::CalendarAccess calendar() override { return {&notes_->repo(), !notebookSpace_, readOnly_, calendarDesk_.get()}; }

 private:
  SignedInSession() = default;
  void syncStateChanged(const sync::SyncState& state);
  void usageChanged();
  // Files no note refers to any more: marked deleted here, then removed from the service.
  void cleanUpMedia();

  Engine* engine_ = nullptr;
  std::optional<std::int64_t> lastSyncAt_;
  bool someSlotFull_ = false;
  bool cleaningUp_ = false;
  Engine::Timer cleanUpTimer_;
  std::function<void()> stopUsageWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::string userId_;
  bool notebookSpace_ = false;  // a single shared notebook: no calendar there
  bool readOnly_ = false;       // a viewer: reads only
  std::unique_ptr<WorkspaceNotes> notes_;
  std::unique_ptr<notes::CalendarDesk> calendarDesk_;  // over notes_'s engine
  std::unique_ptr<sync::SyncSession> sync_;  // declared last: it stops first
};

// Lets the sign-in service assemble the signed-in session into `slot` before the page hears of
// a signed-in start (auth.enterSignedIn, auth.startOffline), and close it before a sign-out
// clears the account's database. Starting again in the session already open keeps it; starting
// in another closes the old one after its final run. The account's vault becomes the current
// one at every start, and is dropped at sign-out. `slot`, `auth` and `vaults` must outlive the
// dispatcher's use of these operations.
void connectSignedInSessions(auth::AuthService& auth, bridge::Dispatcher& dispatcher, Engine& engine,
                             const std::filesystem::path& profileDir, const Clock& clock, VaultService& vaults,
                             std::unique_ptr<WorkspaceSession>& slot, SessionMedia media = {});

}  // namespace vd::shell
