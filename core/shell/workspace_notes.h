#pragma once
// What every workspace session holds, signed out or signed in: the database, its clock, the
// note engine for one workspace and its version history, with the page told of every change of
// the engine's view ("repo:changed"). The owning session adds how changes travel between
// windows and to the backend. Built, used and dropped on the engine thread.
#include "core/attachments/file_target.h"
#include "core/attachments/uploader.h"
#include "core/backend/client.h"
#include "core/bridge/dispatcher.h"
#include "core/notes/encrypted_notebooks.h"
#include "core/notes/note_sealing.h"
#include "core/notes/repo.h"
#include "core/notes/repo_bridge.h"
#include "core/notes/versions.h"
#include "core/quota/quota_tracker.h"
#include "core/store/hlc.h"
#include "core/store/store.h"
#include "core/util/engine.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vd::shell {

inline constexpr const char* kQuotaStateEvent = "quota:state";

// What the host lends every session for attachments: its folder of files kept on this computer
// and the setting that says whether new files go there. Either may be missing (tests, tools).
struct SessionMedia {
  attachments::LocalFiles* localFiles = nullptr;
  attachments::FileTarget* fileTarget = nullptr;
};

struct WorkspaceNotesOptions {
  std::filesystem::path profileDir;
  std::string databaseName;
  std::string workspaceId;
  Engine* engine = nullptr;
  const Clock* clock = nullptr;
  bridge::Dispatcher* dispatcher = nullptr;
  // Both run after every stored write of the note engine (see notes::RepoOptions). They may
  // reach parts of the owner built after this object: no write happens before open() returns.
  std::function<void(std::string_view table, std::string_view id)> onLocalChange;
  std::function<void(std::string_view table)> announce;
  // Signed in: the backend, for usage and uploads. None in the signed-out mode.
  std::shared_ptr<const backend::BackendClient> client;
  SessionMedia media;
  // After an attachment finished uploading (its row changed).
  std::function<void(const std::string& id)> onUpload;
  // The user's vault, which seals personally locked notes; nothing leaves them all locked.
  crypto::Vault* vault = nullptr;
};

class WorkspaceNotes {
 public:
  // Opens the database and loads the view. Nothing is written yet.
  static Result<std::unique_ptr<WorkspaceNotes>> open(WorkspaceNotesOptions options);
  ~WorkspaceNotes();
  WorkspaceNotes(const WorkspaceNotes&) = delete;
  WorkspaceNotes& operator=(const WorkspaceNotes&) = delete;

  // Rebuilds the view of these tables from the database (another window or a sync run wrote
  // them), and reads the encrypted notebooks again when notebooks or notes changed. A failed
  // reload keeps the old view; the next change or reload catches up.
  void reload(std::vector<std::string> tables);
  // Removes what has been in the trash longer than the trash keeps it.
  void purgeExpiredTrash(std::function<void(Result<void>)> done);

  notes::RepoAccess access() { return {repo_.get(), versions_.get(), sealing_.get(), encryptedNotebooks_.get()}; }
  notes::Repo& repo() { return *repo_; }
  notes::PersonalSealing& sealing() { return *sealing_; }
  notes::EncryptedNotebooks& encryptedNotebooks() { return *encryptedNotebooks_; }
  quota::QuotaTracker& quota() { return *quota_; }
  attachments::Uploader& uploader() { return *uploader_; }
  store::Store& store() { return *store_; }
  store::Hlc& hlc() { return *hlc_; }

 private:
  WorkspaceNotes() = default;

  std::unique_ptr<store::Store> store_;
  std::unique_ptr<store::Hlc> hlc_;
  std::unique_ptr<notes::Repo> repo_;
  std::unique_ptr<notes::PersonalSealing> sealing_;  // after the repo: it goes first
  std::unique_ptr<notes::EncryptedNotebooks> encryptedNotebooks_;
  std::unique_ptr<notes::LocalVersions> versions_;
  std::unique_ptr<quota::QuotaTracker> quota_;
  std::unique_ptr<attachments::Uploader> uploader_;  // after the parts it uses: it goes first
  std::function<void()> stopForwarding_;
  std::function<void()> stopQuotaEvents_;
};

}  // namespace vd::shell
