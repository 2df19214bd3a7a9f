#pragma once
// The workspace session of the signed-out mode: the local database "korvel-notes-local" in the
// profile with the note engine for the local workspace, and the channel that keeps other
// processes' views current. Built, used and dropped on the engine thread.
#include "core/notes/calendar_desk.h"
#include "core/notes/repo_replica.h"
#include "core/shell/vault_service.h"
#include "core/shell/workspace_notes.h"
#include "core/shell/workspace_session.h"

namespace vd::shell {

class LocalSession final : public WorkspaceSession {
 public:
  // Opens the database and the channel and loads the view. Nothing is written yet.
  static Result<std::unique_ptr<LocalSession>> open(const std::filesystem::path& profileDir, Engine& engine,
                                                    const Clock& clock, bridge::Dispatcher& dispatcher,
                                                    SessionMedia media = {}, crypto::Vault* vault = nullptr);

  // Removes notes trashed more than 30 days ago, then fills a fresh profile with the demo
  // content; done(true) when it did.
  void start(std::function<void(Result<bool> seeded)> done);

  notes::RepoAccess access() override { return notes_->access(); }
  attachments::Uploader* uploader() override { return &notes_->uploader(); }
  quota::QuotaTracker* quota() override { return &notes_->quota(); }
  notes::Repo& repo() { return notes_->repo(); }
  const store::Store& store() const { return notes_->store(); }
  // No calendar signed out, but dated tasks still remind.
  calendar::CalendarAccess calendar() override { return {nullptr, false, false, calendarDesk_.get()}; }

 private:
  LocalSession() = default;

  std::unique_ptr<WorkspaceNotes> notes_;
  std::unique_ptr<notes::CalendarDesk> calendarDesk_;  // over notes_'s engine
  std::unique_ptr<notes::ReplicaChannel> replica_;  // declared last: it goes first
};

// Registers "session.startLocal" (opens the session into `slot` and starts it, with the local
// user's vault as the current one; a second call answers for the open one, and a signed-in
// session there is closed) and the repo.* operations on whatever `slot` holds. `slot` and
// `vaults` must outlive the dispatcher's use of these operations; `slot` is emptied on the
// engine thread.
void registerLocalSessionOperations(bridge::Dispatcher& dispatcher, Engine& engine,
                                    const std::filesystem::path& profileDir, const Clock& clock,
                                    VaultService& vaults, std::unique_ptr<WorkspaceSession>& slot,
                                    SessionMedia media = {});

}  // namespace vd::shell
