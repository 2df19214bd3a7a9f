#include "core/shell/signed_in_session.h"

#include "core/sync/sync_bridge.h"

namespace vd::shell {

Result<std::unique_ptr<SignedInSession>> SignedInSession::open(SignedInSessionOptions options) {
  if (!options.client) return Error::make("not_configured", "Sync isn’t available on this deployment");
  std::unique_ptr<SignedInSession> session(new SignedInSession());
  SignedInSession* self = session.get();
  session->userId_ = options.userId;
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
  }));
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
          .onState = [&dispatcher](const sync::SyncState& state) { dispatcher.emit(sync::kSyncStateEvent, state.toJson()); },
          .onQuota =
              [&dispatcher](const json& details, std::size_t count) {
                dispatcher.emit(kSyncQuotaEvent, json{{"details", details}, {"count", count}});
              },
      }));
  return session;
}

void SignedInSession::start(std::optional<std::vector<std::string>> workspaceIds, std::function<void(Result<void>)> done) {
  notes_->purgeExpiredTrash([this, workspaceIds = std::move(workspaceIds), done = std::move(done)](Result<void> purged) {
    // Old trash that stays is no reason to keep the account's notes closed.
    (void)purged;
    sync::SyncEngine& engine = sync_->engine();
    engine.start(sync::kDefaultIntervalMs);
    // A failed membership update is tried again at the next start; sync goes on meanwhile.
    if (workspaceIds) engine.applyWorkspaceList(*workspaceIds);
    done(okResult());
  });
}

void SignedInSession::finalSync(std::function<void()> done) {
  sync_->engine().syncOnce([done = std::move(done)](Result<sync::RunCounters>) { done(); });
}

namespace {

struct SignedInStart {
  std::string userId;
  std::string workspaceId;
  std::optional<std::vector<std::string>> workspaceIds;  // only when listed online
};

Result<SignedInStart> readStart(const json& start) {
  const auto text = [](const json& object, const char* key) -> std::string {
    return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
  };
  SignedInStart out{text(start.value("user", json()), "id"), text(start.value("workspace", json()), "id"), {}};
  if (out.userId.empty() || out.workspaceId.empty()) return Error::make("invalid", "a signed-in start names a user and a workspace");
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
                             const std::filesystem::path& profileDir, const Clock& clock,
                             std::unique_ptr<WorkspaceSession>& slot) {
  auth::SessionHooks hooks;
  hooks.open = [&auth, &dispatcher, &engine, profileDir, &clock, &slot](const json& answer,
                                                                       std::function<void(Result<void>)> done) {
    auto start = readStart(answer);
    if (!start.ok()) return done(start.takeError());
    auto* open = dynamic_cast<SignedInSession*>(slot.get());
    // A page loaded again (or a second start call) finds its session already running.
    if (open && open->userId() == start->userId && open->workspaceId() == start->workspaceId) return done(okResult());
    const auto assemble = [&auth, &dispatcher, &engine, profileDir, &clock, &slot, start = *start, done] {
      slot.reset();
      auto opened = SignedInSession::open({profileDir, start.userId, start.workspaceId, &engine, &clock, &dispatcher,
                                           auth.backend()});
      if (!opened.ok()) return done(opened.takeError());
      SignedInSession& session = **opened;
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
  hooks.close = [&slot] {
    if (dynamic_cast<SignedInSession*>(slot.get())) slot.reset();
  };
  auth.setSessionHooks(std::move(hooks));
}

}  // namespace vd::shell
