/*
 * Builds and runs a signed-in account's workspace session. open creates the note engine, a
 * calendar desk over its repo, and a sync session whose callbacks feed the page and the quota
 * tracker, then subscribes to usage changes. start purges old trash, refreshes usage and starts
 * the sync engine, and finalSync runs one last sync. Deferred callbacks hold a weak copy of
 * alive_, which the destructor clears, so they skip a session that has gone.
 * connectSignedInSessions installs the sign-in hooks that build, reuse or close the session kept
 * in the shared slot.
 */
#include "core/shell/signed_in_session.h"

#include "core/sync/sync_bridge.h"

namespace vd::shell {

Result<std::unique_ptr<SignedInSession>> SignedInSession::open(SignedInSessionOptions options) {
  // Without a backend client nothing can sync, so no session is built and the caller gets
  // "not_configured".
  if (!options.client) return Error::make("not_configured", "Sync isn’t available on this deployment");
  std::unique_ptr<SignedInSession> session(new SignedInSession());
  // sync_ is set only after the note engine has opened, so the note engine's callbacks reach it
  // through this pointer rather than through a value captured now.
  SignedInSession* self = session.get();
  session->userId_ = options.userId;
  session->engine_ = options.engine;
  // A workspace entry that is not an object leaves both flags false. For example,
  // {"kind":"notebook","role":"viewer"} sets both flags, while a missing key yields null, which
  // matches neither string.
  if (options.workspace.is_object()) {
    session->notebookSpace_ = options.workspace.value("kind", json()) == "notebook";
    session->readOnly_ = options.workspace.value("role", json()) == "viewer";
  }
  // The sync session's channel tells the other windows of every write, so the note engine
  // announces nothing itself.
  session->notes_ = VD_TRY(WorkspaceNotes::open({
      .profileDir = options.profileDir,
      .databaseName = store::databaseName(options.userId),
      .workspaceId = options.workspaceId,
      .engine = options.engine,
      .clock = options.clock,
      .dispatcher = options.dispatcher,
      .onLocalChange = [self](std::string_view table, std::string_view) { self->sync_->localWrite(std::string(table)); },
      .announce = {},
      .client = options.client,
      .media = options.media,
      .onUpload = [self](const std::string&) { self->sync_->engine().uploadFinished(); },
      .vault = options.vault,
  }));
  // The desk is built over the note engine's repo, so it has to come after notes_.
  session->calendarDesk_ = std::make_unique<notes::CalendarDesk>(session->notes_->repo());
  // The sync callbacks capture this dispatcher by reference, so it must outlive the session.
  bridge::Dispatcher& dispatcher = *options.dispatcher;
  session->sync_ = VD_TRY(sync::SyncSession::open(
      *options.engine,
      {
          .profileDir = options.profileDir,
          .store = &session->notes_->store(),
          .hlc = &session->notes_->hlc(),
          .clock = options.clock,
          .client = options.client,
          .reload = [self](const std::vector<std::string>& tables) { self->notes_->reload(tables); },
          .onState =
              [&dispatcher, self](const sync::SyncState& state) {
                // The page hears every state first, and then the session updates its quota
                // bookkeeping and clean-up timer.
                dispatcher.emit(sync::kSyncStateEvent, state.toJson());
                self->syncStateChanged(state);
              },
          .onQuota =
              [&dispatcher, self](const json& details, std::size_t count) {
                // The backend refused rows for space: recorded, and the usage fetched anew.
                const std::string kind = details.is_object() && details.value("kind", "") == "media" ? "media" : "note";
                // A missing or non-integer "add" counts as 0, and any kind other than "media" is
                // booked as "note". For example, {"kind":"media","add":5000} records fail("media",
                // 5000, details).
                const std::int64_t add = details.is_object() && details.contains("add") && details["add"].is_number_integer()
                                             ? details["add"].get<std::int64_t>()
                                             : 0;
                (void)self->notes_->quota().fail(kind, add, details.is_object() ? details : json());
                self->notes_->quota().refresh(true);
                dispatcher.emit(kSyncQuotaEvent, json{{"details", details}, {"count", count}});
              },
      }));
  // The returned unsubscribe function is kept for the destructor, so the tracker stops calling
  // usageChanged on a freed session.
  session->stopUsageWatch_ = session->notes_->quota().subscribe([self] { self->usageChanged(); });
  return session;
}

// Clearing alive_ makes every pending guarded callback return early. The timer is cancelled
// because its callback captures this without a guard.
SignedInSession::~SignedInSession() {
  *alive_ = false;
  cleanUpTimer_.cancel();
  if (stopUsageWatch_) stopUsageWatch_();
}

void SignedInSession::syncStateChanged(const sync::SyncState& state) {
  quota::QuotaTracker& tracker = notes_->quota();
  // The count of refused rows is copied from every state, busy or idle.
  tracker.setPendingRejected(state.quotaRejected);
  // Only an idle state with a new lastSyncAt counts. A repeated idle state with the same
  // timestamp, or any other status, stops here, so each good run refreshes usage and arms the
  // timer once.
  if (state.status != "idle" || state.lastSyncAt == lastSyncAt_) return;
  // A run that went through: usage (at most every 15 s) and, a little later, the clean-up.
  lastSyncAt_ = state.lastSyncAt;
  tracker.refresh(false);
  // The timer callback captures this without the alive_ guard, which is why the destructor cancels
  // it.
  cleanUpTimer_ = engine_->after(std::chrono::milliseconds(kMediaCleanUpDelayMs), [this] { cleanUpMedia(); });
}

void SignedInSession::usageChanged() {
  const auto& usage = notes_->quota().usage();
  // A slot counts as full at pct 1 or more. With no usage known yet, nothing is full.
  const bool full = usage && (usage->note.pct >= 1 || usage->media.pct >= 1);
  // freed is true only on the change from full to not full. For example, note pct going from 1.0
  // to 0.8, with media below 1, sets it once; the next call sees someSlotFull_ false and does
  // nothing.
  const bool freed = someSlotFull_ && !full;
  someSlotFull_ = full;
  // Space came back while refused rows wait: send them again without being asked.
  if (freed && notes_->quota().pendingRejected() > 0) {
    // The retry is posted rather than run inside the tracker's notification, and its result is
    // dropped.
    engine_->post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) retryQuota([](Result<json>) {});
    });
  }
}

void SignedInSession::cleanUpMedia() {
  // A timer that fires while a purge is still in flight returns here. The flag clears only when
  // purgeRemote answers, and only if the session still lives.
  if (cleaningUp_) return;
  cleaningUp_ = true;
  // Failures wait for the next good run; nothing depends on the clean-up.
  (void)notes_->repo().gcOrphanMedia();
  notes_->uploader().purgeRemote([this, alive = std::weak_ptr<bool>(alive_)](json) {
    if (alive.lock()) cleaningUp_ = false;
  });
}

// Usage is fetched anew first. If a slot is still full, the answer is {rows:0, uploads:0,
// full:true} and nothing is resent. Otherwise the blocks are cleared, the sync engine resends
// refused rows, and then blocked uploads are retried. For example, 3 rows resent with a failed
// upload retry answers {rows:3, uploads:0, full:false}.
void SignedInSession::retryQuota(std::function<void(Result<json>)> done) {
  notes_->quota().refresh(true, [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](
                                    const std::optional<quota::Usage>& usage) {
    // The refresh can answer after the session was dropped; in that case done is never called.
    if (!alive.lock()) return;
    if (usage && (usage->note.pct >= 1 || usage->media.pct >= 1)) {
      return done(json{{"rows", 0}, {"uploads", 0}, {"full", true}});
    }
    notes_->quota().clearBlocked();
    auto rows = sync_->engine().retryQuota();
    if (!rows.ok()) return done(rows.takeError());
    // The pending-refused count is reset only once the upload retry answers, whether it succeeded
    // or not.
    notes_->uploader().retryBlocked([this, rows = *rows, done](Result<std::size_t> uploads) {
      notes_->quota().setPendingRejected(0);
      done(json{{"rows", rows}, {"uploads", uploads.ok() ? *uploads : 0}, {"full", false}});
    });
  });
}

void SignedInSession::start(std::optional<std::vector<std::string>> workspaceIds, std::function<void(Result<void>)> done) {
  // The trash purge runs first, and sync starts only after it answers, whatever its result.
  notes_->purgeExpiredTrash([this, workspaceIds = std::move(workspaceIds), done = std::move(done)](Result<void> purged) {
    // Old trash that stays is no reason to keep the account's notes closed.
    (void)purged;
    // done reports success in every case; the first run's outcome reaches the page through sync
    // state events only.
    notes_->quota().refresh(true);
    sync::SyncEngine& engine = sync_->engine();
    engine.start(sync::kDefaultIntervalMs);
    // A failed membership update is tried again at the next start; sync goes on meanwhile.
    if (workspaceIds) engine.applyWorkspaceList(*workspaceIds);
    done(okResult());
  });
}

void SignedInSession::finalSync(std::function<void()> done) {
  // done is called whatever the run's result, including a failure.
  sync_->engine().syncOnce([done = std::move(done)](Result<sync::RunCounters>) { done(); });
}

namespace {

// These are the fields pulled from a signed-in start answer.
struct SignedInStart {
  std::string userId;
  std::string email;
  std::string workspaceId;
  json workspace;
  // nullopt means no list was given. An empty vector means an online list that held no usable ids,
  // and it is still applied.
  std::optional<std::vector<std::string>> workspaceIds;  // only when listed online
};

Result<SignedInStart> readStart(const json& start) {
  // Anything that is not a string member reads as "", so a missing key and a wrong type look
  // alike.
  const auto text = [](const json& object, const char* key) -> std::string {
    return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
  };
  SignedInStart out{text(start.value("user", json()), "id"), text(start.value("user", json()), "email"),
                    text(start.value("workspace", json()), "id"), start.value("workspace", json()), {}};
  // A user id and a workspace id are required; the email may be empty.
  if (out.userId.empty() || out.workspaceId.empty()) return Error::make("invalid", "a signed-in start names a user and a workspace");
  // "offline" defaults to true, so the list is read only when offline is explicitly false and
  // "workspaces" is an array. For example, [{"id":"a"},{"id":7}] gives ["a"].
  if (!start.value("offline", true) && start.contains("workspaces") && start["workspaces"].is_array()) {
    out.workspaceIds.emplace();
    for (const auto& workspace : start["workspaces"]) {
      if (const std::string id = text(workspace, "id"); !id.empty()) out.workspaceIds->push_back(id);
    }
  }
  return out;
}

}  // namespace

void connectSignedInSessions(auth::AuthService& auth, bridge::Dispatcher& dispatcher, Engine& engine,
                             const std::filesystem::path& profileDir, const Clock& clock, VaultService& vaults,
                             std::unique_ptr<WorkspaceSession>& slot, SessionMedia media) {
  auth::SessionHooks hooks;
  hooks.open = [&auth, &dispatcher, &engine, profileDir, &clock, &vaults, &slot, media](const json& answer,
                                                                                std::function<void(Result<void>)> done) {
    auto start = readStart(answer);
    if (!start.ok()) return done(start.takeError());
    // The account's vault becomes current before the reuse check, so even a reused session's start
    // switches vaults.
    crypto::Vault& vault = vaults.useSignedIn(start->userId, start->email, auth.backend());
    // The cast is null for an empty slot or for another kind of session. Such a session is neither
    // reused nor final-synced; it is simply reset in assemble.
    auto* open = dynamic_cast<SignedInSession*>(slot.get());
    // A page loaded again (or a second start call) finds its session already running.
    if (open && open->userId() == start->userId && open->workspaceId() == start->workspaceId) return done(okResult());
    // assemble copies start, done and the vault pointer. It holds references to auth, slot and the
    // others, which must outlive it.
    const auto assemble = [&auth, &dispatcher, &engine, profileDir, &clock, &slot, media, start = *start, done, vault = &vault] {
      // The slot is emptied before the new session opens. If opening fails, the slot stays empty
      // and done gets the error.
      slot.reset();
      auto opened = SignedInSession::open({profileDir, start.userId, start.workspaceId, &engine, &clock, &dispatcher,
                                           auth.backend(), media, start.workspace, vault});
      if (!opened.ok()) return done(opened.takeError());
      SignedInSession& session = **opened;
      // The reference is taken before the move, so start can be called after the slot owns the
      // session. start then calls done.
      slot = std::move(*opened);
      session.start(start.workspaceIds, done);
    };
    if (open) {
      // The old session goes after its last run has fully returned, never from inside it.
      open->finalSync([&engine, assemble] { engine.post(assemble); });
    } else {
      assemble();
    }
  };
  // Only a signed-in session is closed, and its vault is forgotten after the session is dropped.
  // Other session kinds stay in the slot.
  hooks.close = [&slot, &vaults] {
    if (auto* open = dynamic_cast<SignedInSession*>(slot.get())) {
      const std::string userId = open->userId();
      slot.reset();
      vaults.forget(userId);
    }
  };
  auth.setSessionHooks(std::move(hooks));
}

}  // namespace vd::shell
