#pragma once
// Which notebooks of one workspace a member encrypted with their own vault (rows of
// notebook_id, owner_id, owner_email, created_at). Signed in, the server keeps the list
// ("list_encrypted_notebooks", "set_notebook_encrypted"); signed out, the local database's meta
// "encnb:" + workspace id. The last list read is cached in meta "encnb:" + workspace id +
// ":cache", so a start without network still knows which notebooks seal their notes. Every
// list read is handed to the note sealing. Engine thread only; server calls run on the pool.
#include "core/notes/note_sealing.h"
#include "core/store/store.h"
#include "core/util/engine.h"
#include "core/util/time.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vd::notes {

struct EncryptedNotebooksOptions {
  store::Store* store = nullptr;
  Engine* engine = nullptr;
  const Clock* clock = nullptr;
  PersonalSealing* sealing = nullptr;
  std::string workspaceId;
  // Signed in: calls a backend procedure (on the worker pool); its failures carry extra
  // {missing: true} when the backend lacks it. Empty: the list lives in the local database.
  std::function<Result<json>(const std::string& procedure, const json& args)> rpc;
};

class EncryptedNotebooks {
 public:
  // Loads the cached list into the sealing at once.
  explicit EncryptedNotebooks(EncryptedNotebooksOptions options);
  ~EncryptedNotebooks();
  EncryptedNotebooks(const EncryptedNotebooks&) = delete;
  EncryptedNotebooks& operator=(const EncryptedNotebooks&) = delete;

  // "unknown" (not read yet), "ok", "missing" (the backend lacks the procedures), "offline".
  const std::string& state() const { return state_; }
  const std::vector<json>& list() const { return list_; }
  // Reads the list, caches it and hands it to the sealing. A failure sets "missing" or
  // "offline" and keeps the list it had.
  void refresh(std::function<void(Result<void>)> done = {});
  // Turns the notebook's encryption on (the vault's user becomes its owner) or off, then
  // refreshes. Signed in, the server refuses a notebook another member holds.
  void set(const std::string& notebookId, bool on, std::function<void(Result<void>)> done);
  // Whether a sync run that changed these tables may have changed the list.
  static bool touchedBy(const std::vector<std::string>& tables);

 private:
  std::string metaKey() const { return "encnb:" + options_.workspaceId; }
  void adopt(std::vector<json> rows);
  // Signed out: the stored list with the notebook added or removed.
  Result<void> setLocally(const std::string& notebookId, bool on);

  EncryptedNotebooksOptions options_;
  std::string state_ = "unknown";
  std::vector<json> list_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::notes
