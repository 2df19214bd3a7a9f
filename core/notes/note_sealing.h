#pragma once
// Personally locked notes: a note its owner locks, and every note of a notebook its owner
// encrypts, is kept as an envelope sealed under a key of that user's vault, in the database
// and on the server alike. This is the note engine's NoteSealing: it seals on the way into the
// store and opens on the way out, and keeps what it opened in memory only (an opened cache
// keyed by the envelope's ciphertext, emptied when the vault locks).
//
// What never happens: opened text in the database (rows, versions, conflict copies), in the
// search index, or in a list's snippet, tasks or links. An opened note's summary gains only its
// title. Engine thread only, like the engine.
#include "core/crypto/vault.h"
#include "core/notes/repo.h"
#include "core/store/store.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::notes {

// Where a note's pictures and voice notes get sealed and opened with it (the attachment
// pipeline provides them). Each answers the document with its sources pointing at the new
// attachments, or an error that stops the note's write.
struct ImageHooks {
  std::function<void(const std::string& noteId, json doc, const std::string& kid, std::function<void(Result<json>)> done)> seal;
  std::function<void(const std::string& noteId, json doc, std::function<void(Result<json>)> done)> open;
};

// What rekeyNotebook did: notes changed, and those it had to leave as they were.
struct RekeyOutcome {
  int changed = 0;
  std::vector<std::string> failed;
};

class PersonalSealing final : public NoteSealing {
 public:
  // `repo` and `store` are the workspace's; both outlive this object, which installs itself
  // into the repo and removes itself when it goes.
  PersonalSealing(Repo& repo, store::Store& store, Engine& engine);
  ~PersonalSealing() override;
  PersonalSealing(const PersonalSealing&) = delete;
  PersonalSealing& operator=(const PersonalSealing&) = delete;

  // The vault notes are sealed with (nullptr: none). Every change of its lock state empties
  // or refills the opened cache and reloads the notes.
  void setKeyring(crypto::Vault* vault);
  // The cache is emptied when the vault is locked; notes are reloaded (opened when unlocked),
  // and notes waiting for a repair (below) are repaired when it is unlocked.
  void keyringChanged();
  // The vault's user id; empty without a vault.
  std::string keyringUser() const;

  // Which notebooks are personally encrypted (rows of notebook_id, owner_id, owner_email,
  // created_at). A notebook is the user's own when owner_id is the vault's user id.
  void setEncryptedNotebooks(const std::vector<json>& rows);
  std::optional<json> encryptedNotebook(const std::string& notebookId) const;

  void setImageHooks(ImageHooks hooks) { hooks_ = std::move(hooks); }

  // "none" (plain), "foreign" (sealed, not openable by this vault), "locked" (openable, not
  // opened yet), "open".
  std::string lockState(const std::string& noteId) const;
  // A version's envelope opened with the note's id; nothing when it does not open.
  std::optional<crypto::OpenedNote> openEnvelope(const std::string& noteId, const json& envelope);

  void lockNote(const std::string& id, Repo::RowDone done);
  void unlockNote(const std::string& id, Repo::RowDone done);
  // on: every live note of the notebook except those locked on their own is sealed under the
  // notebook's key; off: every note sealed under it is opened. Notes that cannot be changed
  // (a picture unavailable, the vault locked meanwhile) are reported, the rest go ahead.
  void rekeyNotebook(const std::string& notebookId, bool on, std::function<void(Result<RekeyOutcome>)> done);

  // NoteSealing
  void beforeStore(const json& stored, json patch, std::function<void(Result<json>)> done) override;
  json afterLoad(json row) override;
  std::optional<std::string> openedTitle(const json& row) override;
  json notebookSeal(const std::string& notebookId) const override;

 private:
  struct Opened {
    std::string title;
    json body;
    std::string ct;  // the envelope this was opened from
  };
  bool unlocked() const { return vault_ != nullptr && vault_->unlocked(); }
  bool mine(const json& encryptedRow) const;
  bool canOpen(const json& envelope) const { return vault_ != nullptr && vault_->canOpen(envelope); }
  // The note's content from the cache, else opened (and cached); nothing when it does not open.
  // A conflict copy not re-sealed yet opens with the id of the note it was copied from.
  std::optional<Opened> openRow(const json& row);
  // A sealed row that must be rewritten once it can be: a conflict copy still sealed under
  // the id of the note it was copied from, or a title that arrived in the clear by a merge.
  static bool needsRepair(const json& row);
  void repairPending();
  // The patch that stores {title, body} sealed under kid, remembering the plaintext.
  Result<json> sealedPatch(const std::string& id, const std::string& kid, const std::string& title, json body,
                           json patch);
  // Seals the note's local versions that are still plain, so the database holds only envelopes.
  Result<void> sealVersions(const std::string& noteId, const std::string& kid);
  // The media step of a change between plain and sealed; `then` gets the document to store.
  void media(const std::string& id, json body, const std::optional<std::string>& kid, bool wasSealed,
             std::function<void(Result<json>)> then);
  // The notebook's notes' ids (live, in or out of the trash).
  std::vector<std::string> notebookNotes(const std::string& notebookId) const;

  Repo& repo_;
  store::Store& store_;
  Engine& engine_;
  crypto::Vault* vault_ = nullptr;
  std::function<void()> unsubscribe_;
  bool wasUnlocked_ = false;
  std::string lastVid_;
  std::unordered_map<std::string, Opened> opened_;
  std::map<std::string, json> encrypted_;  // by notebook id
  std::set<std::string> repairs_;          // note ids waiting for an unlocked vault
  bool repairScheduled_ = false;
  ImageHooks hooks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::notes
