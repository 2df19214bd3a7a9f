#include "core/shell/workspace_notes.h"

namespace vd::shell {

Result<std::unique_ptr<WorkspaceNotes>> WorkspaceNotes::open(WorkspaceNotesOptions options) {
  std::unique_ptr<WorkspaceNotes> notes(new WorkspaceNotes());
  notes->store_ = VD_TRY(store::openDatabase(options.profileDir, options.databaseName));
  notes->hlc_ = std::make_unique<store::Hlc>(notes->store_->nodeId(), *options.clock);
  notes->repo_ = std::make_unique<notes::Repo>(notes::RepoOptions{
      .store = notes->store_.get(),
      .hlc = notes->hlc_.get(),
      .clock = options.clock,
      .engine = options.engine,
      .workspaceId = std::move(options.workspaceId),
      .newId = {},
      .onLocalChange = std::move(options.onLocalChange),
      .announce = std::move(options.announce),
  });
  notes->versions_ = std::make_unique<notes::LocalVersions>(*notes->store_, *options.clock);
  VD_TRY_VOID(notes->repo_->reload());
  notes->stopForwarding_ = notes::forwardRepoChanges(*options.dispatcher, *notes->repo_);
  return notes;
}

WorkspaceNotes::~WorkspaceNotes() {
  if (stopForwarding_) stopForwarding_();
}

void WorkspaceNotes::reload(std::vector<std::string> tables) { (void)repo_->reload(std::move(tables)); }

void WorkspaceNotes::purgeExpiredTrash(std::function<void(Result<void>)> done) {
  repo_->purgeExpiredTrash(notes::kTrashDays, [done = std::move(done)](Result<notes::PurgeCounts> purged) {
    done(purged.ok() ? okResult() : Result<void>(purged.takeError()));
  });
}

}  // namespace vd::shell
