/*
 * Builds and starts the signed-out workspace session and registers the operation that opens it.
 * open creates the workspace notes over the local database without sync or upload hooks, then a
 * calendar desk over its repo, then a replica channel. Local table changes are announced on that
 * channel, and changes from other processes reload the named tables. session.startLocal runs on
 * the engine thread and reuses a local session already in the slot. The repo.* operations act on
 * whatever session the slot holds when they are called.
 */
#include "core/shell/local_session.h"

#include "core/notes/demo_content.h"
#include "core/store/row.h"

namespace vd::shell {

Result<std::unique_ptr<LocalSession>> LocalSession::open(const std::filesystem::path& profileDir, Engine& engine,
                                                         const Clock& clock, bridge::Dispatcher& dispatcher,
                                                         SessionMedia media, crypto::Vault* vault) {
  std::unique_ptr<LocalSession> session(new LocalSession());
  // The callbacks reach the session through this pointer, since the unique_ptr itself is moved out
  // on return.
  LocalSession* self = session.get();
  session->notes_ = VD_TRY(WorkspaceNotes::open({
      .profileDir = profileDir,
      .databaseName = std::string(store::LOCAL_DATABASE_NAME),
      .workspaceId = std::string(store::LOCAL_WORKSPACE_ID),
      .engine = &engine,
      .clock = &clock,
      .dispatcher = &dispatcher,
      // Nothing to sync while signed out.
      .onLocalChange = {},
      .announce = [self](std::string_view table) { self->replica_->announce({std::string(table)}); },
      .client = {},
      .media = media,
      .onUpload = {},
      .vault = vault,
  }));
  session->calendarDesk_ = std::make_unique<notes::CalendarDesk>(session->notes_->repo());
  // Opened after the notes, because its reload callback goes to notes_, while the announce hook
  // above reaches replica_ through self.
  session->replica_ = VD_TRY(notes::ReplicaChannel::open(
      profileDir, session->notes_->store().name(), engine,
      [self](std::vector<std::string> tables) { self->notes_->reload(std::move(tables)); }));
  return session;
}

void LocalSession::start(std::function<void(Result<bool>)> done) {
  // Trash is purged first; a purge failure ends the start with that error, and nothing is seeded.
  notes_->purgeExpiredTrash([this, done](Result<void> purged) {
    if (!purged.ok()) {
      done(purged.takeError());
      return;
    }
    // When the repo wants no demo content, the start succeeds unseeded.
    if (!notes::wantsDemoContent(repo())) {
      done(false);
      return;
    }
    // A failed seed leaves an empty but working notebook, so it is not an error of the start.
    notes::seedDemoContent(repo(), [done](Result<void>) { done(true); });
  });
}

void registerLocalSessionOperations(bridge::Dispatcher& dispatcher, Engine& engine,
                                    const std::filesystem::path& profileDir, const Clock& clock,
                                    VaultService& vaults, std::unique_ptr<WorkspaceSession>& slot, SessionMedia media) {
  dispatcher.add("session.startLocal", [&dispatcher, &engine, profileDir, &clock, &vaults, &slot, media](const json&, bridge::Reply reply) {
    engine.post([&dispatcher, &engine, profileDir, &clock, &vaults, &slot, media, reply = std::move(reply)] {
      // useLocal runs on every call, even when a local session is already open.
      crypto::Vault& vault = vaults.useLocal();
      const auto answer = [reply](LocalSession& session, bool seeded) {
        reply(json{{"workspaceId", session.repo().workspaceId()},
                   {"database", session.store().name()},
                   {"local", true},
                   {"seeded", seeded}});
      };
      // A repeated start answers for the open session with seeded false and starts nothing.
      if (auto* open = dynamic_cast<LocalSession*>(slot.get())) {
        answer(*open, false);
        return;
      }
      // The page chose the signed-out mode: a signed-in session still open goes first.
      slot.reset();
      // The old session is gone before the new one opens, so a failed open leaves the slot empty.
      auto opened = LocalSession::open(profileDir, engine, clock, dispatcher, media, &vault);
      if (!opened.ok()) {
        reply(opened.takeError());
        return;
      }
      // The reference is taken before the move so the start callback can reach the session that
      // slot now owns.
      LocalSession& session = **opened;
      slot = std::move(*opened);
      // A failed start answers its error, but the opened session stays in the slot.
      session.start([&session, answer, reply](Result<bool> seeded) {
        if (!seeded.ok()) {
          reply(seeded.takeError());
          return;
        }
        answer(session, *seeded);
      });
    });
  });
  // The getter reads slot on each call, so repo.* follow session switches; with no session they
  // get an empty access.
  notes::registerRepoOperations(dispatcher, engine, [&slot] { return slot ? slot->access() : notes::RepoAccess{}; });
}

}  // namespace vd::shell
