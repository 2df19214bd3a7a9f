/*
 * Builds the note stack of one workspace and takes it down again. open() opens the database, makes
 * the store::Hlc from its node id, then builds the repo, local versions, quota tracker, uploader,
 * sealing and encrypted notebooks, each given pointers to parts built before it. The repo is
 * reloaded before sealing and the encrypted notebooks are made, and forwarding of repo changes
 * starts last. reload and purgeExpiredTrash pass straight to the repo, and reload also refreshes
 * the encrypted notebooks when their tables changed.
 */
#include "core/shell/workspace_notes.h"

#include "core/attachments/attachments_bridge.h"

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

  // Signed out, getUsage stays empty. Signed in, usage comes from the "my_usage" call, run in the
  // background with its result handed to done.
  quota::QuotaDeps quotaDeps{notes->store_.get(), options.clock, {}};
  if (options.client) {
    quotaDeps.getUsage = [engine = options.engine, client = options.client](std::function<void(Result<json>)> done) {
      engine->background([client] { return client->rpc("my_usage", json::object()); }, std::move(done));
    };
  }
  notes->quota_ = std::make_unique<quota::QuotaTracker>(std::move(quotaDeps));
  notes->quota_->restore();
  // Signed out, nothing limits storage.
  if (options.client) notes->repo_->setQuota(notes->quota_.get());
  bridge::Dispatcher* dispatcher = options.dispatcher;
  quota::QuotaTracker* tracker = notes->quota_.get();
  // The lambda holds raw pointers to the dispatcher and tracker. The destructor unsubscribes
  // before quota_ is destroyed, so the lambda never runs on a freed tracker.
  notes->stopQuotaEvents_ = tracker->subscribe([dispatcher, tracker] { dispatcher->emit(kQuotaStateEvent, tracker->state()); });
  attachments::FileTarget* target = options.media.fileTarget;
  // The uploader gets the tracker only when signed in, the same rule the repo follows.
  notes->uploader_ = std::make_unique<attachments::Uploader>(attachments::UploaderDeps{
      .engine = options.engine,
      .store = notes->store_.get(),
      .repo = notes->repo_.get(),
      .quota = options.client ? tracker : nullptr,
      .localFiles = options.media.localFiles,
      .client = options.client,
      .localTarget = [target] { return target != nullptr && target->isLocal(); },
      .onChange =
          [dispatcher, onUpload = options.onUpload](const std::string& id) {
            dispatcher->emit(attachments::kChangedEvent, json{{"id", id}});
            if (onUpload) onUpload(id);
          },
      .onQuota = {},
      .policy = {},
  });
  // If this fails, open returns the error and the partly built object is dropped.
  VD_TRY_VOID(notes->repo_->reload());
  notes->sealing_ = std::make_unique<notes::PersonalSealing>(*notes->repo_, *notes->store_, *options.engine);
  notes->sealing_->setKeyring(options.vault);
  notes->encryptedNotebooks_ = std::make_unique<notes::EncryptedNotebooks>(notes::EncryptedNotebooksOptions{
      .store = notes->store_.get(),
      .engine = options.engine,
      .clock = options.clock,
      .sealing = notes->sealing_.get(),
      .workspaceId = notes->repo_->workspaceId(),
      .rpc = options.client ? std::function<Result<json>(const std::string&, const json&)>(
                                  [client = options.client](const std::string& name, const json& args) { return client->rpc(name, args); })
                            : nullptr,
  });
  notes->encryptedNotebooks_->refresh();
  // This is started last, so no "repo:changed" event goes out for the loading above.
  notes->stopForwarding_ = notes::forwardRepoChanges(*options.dispatcher, *notes->repo_);
  return notes;
}

WorkspaceNotes::~WorkspaceNotes() {
  if (stopForwarding_) stopForwarding_();
  if (stopQuotaEvents_) stopQuotaEvents_();
  // quota_ is declared after repo_, so it is destroyed first. Detaching it here keeps the repo
  // from holding a freed tracker.
  if (repo_) repo_->setQuota(nullptr);
}

void WorkspaceNotes::reload(std::vector<std::string> tables) {
  if (notes::EncryptedNotebooks::touchedBy(tables)) encryptedNotebooks_->refresh();
  (void)repo_->reload(std::move(tables));
}

void WorkspaceNotes::purgeExpiredTrash(std::function<void(Result<void>)> done) {
  repo_->purgeExpiredTrash(notes::kTrashDays, [done = std::move(done)](Result<notes::PurgeCounts> purged) {
    // The purge counts are dropped; done learns only whether the purge succeeded.
    done(purged.ok() ? okResult() : Result<void>(purged.takeError()));
  });
}

}  // namespace vd::shell
