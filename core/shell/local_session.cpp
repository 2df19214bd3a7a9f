#include "core/shell/local_session.h"

#include "core/notes/demo_content.h"
#include "core/store/row.h"

namespace vd::shell {

Result<std::unique_ptr<LocalSession>> LocalSession::open(const std::filesystem::path& profileDir, Engine& engine,
                                                         const Clock& clock, bridge::Dispatcher& dispatcher) {
  std::unique_ptr<LocalSession> session(new LocalSession());
  session->store_ = VD_TRY(store::openDatabase(profileDir, store::LOCAL_DATABASE_NAME));
  session->hlc_ = std::make_unique<store::Hlc>(session->store_->nodeId(), clock);
  LocalSession* self = session.get();
  session->replica_ = VD_TRY(notes::ReplicaChannel::open(
      profileDir, session->store_->name(), engine, [self](std::vector<std::string> tables) {
        // A failed reload keeps the old view; the next change or reload catches up.
        (void)self->repo_->reload(std::move(tables));
      }));
  session->repo_ = std::make_unique<notes::Repo>(notes::RepoOptions{
      .store = session->store_.get(),
      .hlc = session->hlc_.get(),
      .clock = &clock,
      .engine = &engine,
      .workspaceId = std::string(store::LOCAL_WORKSPACE_ID),
      .newId = {},
      // Nothing to sync while signed out.
      .onLocalChange = {},
      .announce = [self](std::string_view table) { self->replica_->announce({std::string(table)}); },
  });
  session->versions_ = std::make_unique<notes::LocalVersions>(*session->store_, clock);
  VD_TRY_VOID(session->repo_->reload());
  session->stopForwarding_ = notes::forwardRepoChanges(dispatcher, *session->repo_);
  return session;
}

LocalSession::~LocalSession() {
  if (stopForwarding_) stopForwarding_();
}

void LocalSession::start(std::function<void(Result<bool>)> done) {
  repo_->purgeExpiredTrash(notes::kTrashDays, [this, done](Result<notes::PurgeCounts> purged) {
    if (!purged.ok()) {
      done(purged.takeError());
      return;
    }
    if (!notes::wantsDemoContent(*repo_)) {
      done(false);
      return;
    }
    // A failed seed leaves an empty but working notebook, so it is not an error of the start.
    notes::seedDemoContent(*repo_, [done](Result<void>) { done(true); });
  });
}

}  // namespace vd::shell

namespace vd::shell {

void registerLocalSessionOperations(bridge::Dispatcher& dispatcher, Engine& engine,
                                    const std::filesystem::path& profileDir, const Clock& clock,
                                    std::unique_ptr<LocalSession>& slot) {
  dispatcher.add("session.startLocal", [&dispatcher, &engine, profileDir, &clock, &slot](const json&, bridge::Reply reply) {
    engine.post([&dispatcher, &engine, profileDir, &clock, &slot, reply = std::move(reply)] {
      const auto answer = [&slot, reply](bool seeded) {
        reply(json{{"workspaceId", slot->repo().workspaceId()},
                   {"database", slot->store().name()},
                   {"local", true},
                   {"seeded", seeded}});
      };
      if (slot) {
        answer(false);
        return;
      }
      auto opened = LocalSession::open(profileDir, engine, clock, dispatcher);
      if (!opened.ok()) {
        reply(opened.takeError());
        return;
      }
      slot = std::move(*opened);
      slot->start([answer, reply](Result<bool> seeded) {
        if (!seeded.ok()) {
          reply(seeded.takeError());
          return;
        }
        answer(*seeded);
      });
    });
  });
  notes::registerRepoOperations(dispatcher, engine, [&slot] { return slot ? slot->access() : notes::RepoAccess{}; });
}

}  // namespace vd::shell
