/*
 * Seals notes into envelopes from the user's vault on the way into the store and opens them on the
 * way out, keeping plaintext only in the in-memory opened_ cache. beforeStore chooses the target
 * key id from the notebook's encryption row, the patch's _lock flag and the current seal, lays the
 * patch over the current plaintext, runs the media step through the image hooks, then seals the
 * history and the note. afterLoad and openedTitle open rows through openRow, and rows needing
 * repair are queued and rewritten by a posted empty update. setKeyring subscribes to the vault and
 * reloads notes whenever the lock state or vault id changes.
 */
#include "core/notes/note_sealing.h"

#include "core/crypto/envelope.h"
#include "core/document/document.h"
#include "core/store/merge_row.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

#include <memory>

namespace vd::notes {
namespace {

// Key id of a note locked on its own; notebook keys use notebookKid instead, and rekeyNotebook
// tells the two apart.
constexpr const char* kNoteKid = "note";
// An attachment with this MIME type counts as already sealed in media().
constexpr const char* kSealedMime = "application/octet-stream";

// For notebook id "abc" the key id is "nb:abc".
std::string notebookKid(const std::string& notebookId) { return "nb:" + notebookId; }

// A missing key and a non-string value both give the empty string, so callers treat emptiness as
// absence.
std::string textOf(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A null, non-string or empty notebook id all mean the note is in no notebook.
std::optional<std::string> notebookOf(const json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// The static null lets rows without a body still yield a reference.
const json& bodyOf(const json& row) {
  static const json kNone;
  const auto it = row.find("body");
  return it == row.end() ? kNone : *it;
}

// Only a boolean true marks a delete; "deleted": false or a non-boolean does not.
bool deleting(const json& patch) {
  const auto it = patch.find("deleted");
  return it != patch.end() && it->is_boolean() && it->get<bool>();
}

// A conflict copy's title, as the merge would have given it had the body been plain.
std::string copyTitle(std::string title) {
  // The title is cut so that it plus the suffix fits kTitleChars in UTF-16 units; with a limit of
  // 200 and a 9-unit suffix, for instance, the title keeps 191 units.
  if (title.empty()) title = store::kUntitled;
  title = text::cutUtf16(title, kTitleChars - text::utf16Length(store::kConflictCopySuffix));
  return title + std::string(store::kConflictCopySuffix);
}

}  // namespace

// Registering with the repo is what makes it call beforeStore, afterLoad and openedTitle on this
// object.
PersonalSealing::PersonalSealing(Repo& repo, store::Store& store, Engine& engine)
    : repo_(repo), store_(store), engine_(engine) {
  repo_.setSealing(this);
}

PersonalSealing::~PersonalSealing() {
  *alive_ = false;
  // The vault callback captures this, so it is dropped before the object goes.
  if (unsubscribe_) unsubscribe_();
  repo_.setSealing(nullptr);
}

// ---- the keyring --------------------------------------------------------------------------------

void PersonalSealing::setKeyring(crypto::Vault* vault) {
  // The old subscription is dropped before vault_ changes, since its callback reads vault_.
  if (unsubscribe_) unsubscribe_();
  unsubscribe_ = {};
  vault_ = vault;
  // These baselines let the subscriber react only to a real lock or vault change.
  wasUnlocked_ = unlocked();
  lastVid_ = vault_ ? vault_->vid() : std::string();
  if (vault_ != nullptr) {
    unsubscribe_ = vault_->subscribe([this] {
      // The vault tells of every change; notes care only about the key coming or going.
      const std::string vid = vault_->vid();
      // A notification that leaves both the lock state and the vault id as they were triggers no
      // reload.
      if (unlocked() == wasUnlocked_ && vid == lastVid_) return;
      wasUnlocked_ = unlocked();
      lastVid_ = vid;
      keyringChanged();
    });
  }
  // The reload runs once for the new vault even without a notification.
  keyringChanged();
}

void PersonalSealing::keyringChanged() {
  // While unlocked the cache is kept; each entry is checked against the row's ciphertext before
  // use.
  if (!unlocked()) opened_.clear();
  // Reloading opens every sealed note it can (openedTitle) and finds those needing repair.
  (void)repo_.reload({"notes"});
}

// Lists use the vault's user id; empty without a vault.
std::string PersonalSealing::keyringUser() const { return vault_ ? vault_->userId() : std::string(); }

// Without a vault no notebook counts as the user's own.
bool PersonalSealing::mine(const json& encryptedRow) const {
  return vault_ != nullptr && textOf(encryptedRow, "owner_id") == vault_->userId();
}

// The whole set is replaced; non-object rows and rows without notebook_id are skipped, and of two
// rows with the same id the later wins.
void PersonalSealing::setEncryptedNotebooks(const std::vector<json>& rows) {
  encrypted_.clear();
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const std::string id = textOf(row, "notebook_id");
    if (!id.empty()) encrypted_[id] = row;
  }
}

std::optional<json> PersonalSealing::encryptedNotebook(const std::string& notebookId) const {
  const auto it = encrypted_.find(notebookId);
  return it == encrypted_.end() ? std::nullopt : std::optional<json>(it->second);
}

// Null json when the notebook is not encrypted; otherwise a copy of its row plus "mine".
json PersonalSealing::notebookSeal(const std::string& notebookId) const {
  auto row = encryptedNotebook(notebookId);
  if (!row) return json();
  // Lists tell the page whose key it is, so it offers the right actions.
  (*row)["mine"] = mine(*row);
  return std::move(*row);
}

// ---- reading ------------------------------------------------------------------------------------

bool PersonalSealing::needsRepair(const json& row) {
  // Plain rows never need repair; a sealed one does when it carries the sealed-from marker or any
  // clear title.
  if (!crypto::isEnvelopeV1(bodyOf(row))) return false;
  return row.contains(store::kSealedFromField) || !textOf(row, "title").empty();
}

std::optional<PersonalSealing::Opened> PersonalSealing::openRow(const json& row) {
  const json& body = bodyOf(row);
  const std::string id = textOf(row, "id");
  const std::string ct = textOf(body, "ct");
  Opened out;
  const auto cached = opened_.find(id);
  // A cache hit needs the same id and the same ciphertext, so a newer envelope that arrived by
  // sync is opened afresh.
  if (cached != opened_.end() && cached->second.ct == ct) {
    out = cached->second;
  } else {
    if (!unlocked()) return std::nullopt;
    const std::string from = textOf(row, store::kSealedFromField);
    // A conflict copy's envelope is bound to the id of the note it came from, so that id is used
    // to open it.
    auto note = vault_->open(from.empty() ? id : from, body);
    if (!note) return std::nullopt;
    out = {std::move(note->title), std::move(note->body), ct};
    // The cache holds the envelope's own content; the clear-title and copy-title adjustments below
    // are applied on every call.
    opened_[id] = out;
  }
  // A title that reached the row in the clear (retitled elsewhere while being locked) is the
  // newer one; it is folded into the envelope at the next write.
  if (const std::string clear = textOf(row, "title"); !clear.empty()) out.title = clear;
  // The copy suffix is applied after the clear-title override, so it lands on whichever title
  // wins.
  if (row.contains(store::kSealedFromField)) out.title = copyTitle(out.title);
  return out;
}

json PersonalSealing::afterLoad(json row) {
  const json& body = bodyOf(row);
  // Plain rows pass through unchanged.
  if (!crypto::isEnvelopeV1(body)) return row;
  json enc = {{"kid", textOf(body, "kid")}, {"by", textOf(body, "by")}, {"vid", textOf(body, "vid")}};
  // Opened rows get plaintext title, body and body text; unopened ones are blanked and marked
  // _locked, with _enc kept either way.
  if (auto note = openRow(row)) {
    row["body_text"] = docToText(note->body, kBodyTextChars);
    row["title"] = std::move(note->title);
    row["body"] = std::move(note->body);
  } else {
    row["title"] = "";
    row["body"] = nullptr;
    row["body_text"] = "";
    row["_locked"] = true;
  }
  row["_enc"] = std::move(enc);
  // The sealed-from marker is dropped from the loaded row.
  row.erase(store::kSealedFromField);
  return row;
}

std::optional<std::string> PersonalSealing::openedTitle(const json& row) {
  const std::string id = textOf(row, "id");
  // A row that is now plain drops any plaintext cached under its id.
  if (!crypto::isEnvelopeV1(bodyOf(row))) {
    opened_.erase(id);
    return std::nullopt;
  }
  auto note = openRow(row);
  if (!note) return std::nullopt;
  // Repairs are queued only for rows that opened, so the vault was unlocked when they were found.
  if (needsRepair(row)) {
    repairs_.insert(id);
    // One posted task handles every id queued before it runs.
    if (!repairScheduled_) {
      repairScheduled_ = true;
      // The weak pointer lets the task do nothing if this object is gone by the time it runs.
      std::weak_ptr<bool> alive = alive_;
      engine_.post([this, alive] {
        if (alive.lock()) repairPending();
      });
    }
  }
  return std::move(note->title);
}

void PersonalSealing::repairPending() {
  // The flag is reset first so repairs found during the loop schedule another task; the set is
  // cleared after the move so it is left empty.
  repairScheduled_ = false;
  auto ids = std::move(repairs_);
  repairs_.clear();
  if (!unlocked()) return;  // the next unlock reloads and finds them again
  // An empty write: beforeStore sees the repair and seals the note again under its own id with
  // its title inside. A failure leaves the note as it was, for the next reload to retry.
  for (const auto& id : ids) repo_.updateNote(id, json::object(), [](Result<json>) {});
}

std::string PersonalSealing::lockState(const std::string& noteId) const {
  const NoteSummary* note = repo_.peekNote(noteId);
  // The order of checks matters: missing or plain gives "none", then unopenable gives "foreign",
  // then the summary's locked flag decides.
  if (note == nullptr || !note->sealed()) return "none";
  // The summary carries only the seal's author and vault id, so the envelope handed to canOpen has
  // an empty ciphertext.
  const json envelope = {{"enc", 1}, {"ct", ""}, {"by", note->enc->by}, {"vid", note->enc->vid}};
  if (!canOpen(envelope)) return "foreign";
  return note->locked ? "locked" : "open";
}

std::optional<crypto::OpenedNote> PersonalSealing::openEnvelope(const std::string& noteId, const json& envelope) {
  // There is no unlock check here; the vault's open decides.
  if (vault_ == nullptr) return std::nullopt;
  return vault_->open(noteId, envelope);
}

// ---- writing ------------------------------------------------------------------------------------

Result<json> PersonalSealing::sealedPatch(const std::string& id, const std::string& kid, const std::string& title,
                                          json body, json patch) {
  // The title is cut to kTitleChars UTF-16 units before sealing, so the cached plaintext matches
  // what was sealed.
  const std::string cut = text::cutUtf16(title, kTitleChars);
  json envelope = VD_TRY(vault_->seal(id, kid, {cut, body}));
  // The cache is keyed to the new ciphertext, so the reload after the write opens the note from
  // memory.
  opened_[id] = {cut, std::move(body), textOf(envelope, "ct")};
  // The clear fields are emptied so only the envelope carries content.
  patch["title"] = "";
  patch["body"] = std::move(envelope);
  patch["body_text"] = "";
  return patch;
}

Result<void> PersonalSealing::sealVersions(const std::string& noteId, const std::string& kid) {
  // A note's history lives in store meta under "versions:<note id>"; a missing or non-array value
  // means nothing to seal.
  const std::string key = "versions:" + noteId;
  auto versions = VD_TRY(store_.getMeta(key));
  if (!versions || !versions->is_array()) return okResult();
  bool changed = false;
  for (auto& entry : *versions) {
    if (!entry.is_object() || crypto::isEnvelopeV1(bodyOf(entry))) continue;
    // If one seal fails, the function returns before setMeta, so the stored history stays as it
    // was.
    json envelope = VD_TRY(vault_->seal(noteId, kid, {textOf(entry, "title"), bodyOf(entry)}));
    entry["title"] = "";
    entry["body"] = std::move(envelope);
    changed = true;
  }
  if (!changed) return okResult();
  return store_.setMeta(key, *versions);
}

void PersonalSealing::media(const std::string& id, json body, const std::optional<std::string>& kid, bool wasSealed,
                            std::function<void(Result<json>)> then) {
  // Only a plain-to-sealed or sealed-to-plain change touches media; moving between two key ids
  // passes the body straight through.
  const bool sealing = kid.has_value() && !wasSealed;
  const bool opening = !kid.has_value() && wasSealed;
  if (!sealing && !opening) return then(std::move(body));
  // Files that must change with the note: plain ones when it is sealed, sealed ones when opened.
  bool any = false;
  // The hook runs only if some live attachment is in the wrong state for the target; missing,
  // unreadable or deleted rows are ignored.
  for (const auto& attachmentId : attachmentIds(body)) {
    auto row = repo_.getAttachment(attachmentId);
    if (!row.ok() || !*row || (**row).value("deleted", false)) continue;  // nothing left to change
    const bool sealedFile = (**row).value("mime", "") == kSealedMime;
    // Sealing a note with one plain image sets any; if every file is already sealed, the body
    // passes through.
    if (sealing != sealedFile) any = true;
  }
  if (!any) return then(std::move(body));
  if (sealing) {
    // Without a hook the write stops with an error rather than storing a sealed note with plain
    // files.
    if (!hooks_.seal) return then(Error::make("image_unavailable", "image unavailable offline"));
    return hooks_.seal(id, std::move(body), *kid, std::move(then));
  }
  if (!hooks_.open) return then(Error::make("image_unavailable", "image unavailable"));
  hooks_.open(id, std::move(body), std::move(then));
}

void PersonalSealing::beforeStore(const json& stored, json patch, std::function<void(Result<json>)> done) {
  std::optional<bool> lock;
  // _lock counts only as a boolean; both control keys are erased so neither reaches the store.
  if (const auto it = patch.find("_lock"); it != patch.end() && it->is_boolean()) lock = it->get<bool>();
  patch.erase("_lock");
  patch.erase("_rekey");  // a rekey is a write with nothing else in it: the kid below decides
  // A null stored row means the patch creates the note.
  const bool creating = stored.is_null();
  const std::string storedNotebook = creating ? std::string() : textOf(stored, "notebook_id");

  // The notebook the note ends up in, and whether that seals it.
  const bool moving = patch.contains("notebook_id");
  // The target notebook is the patch's when it moves the note, where null or empty means none, and
  // otherwise the stored one.
  const std::optional<std::string> notebook = moving ? notebookOf(patch["notebook_id"]) : creating ? std::nullopt : notebookOf(stored.value("notebook_id", json()));
  const std::optional<json> encrypted = notebook ? encryptedNotebook(*notebook) : std::nullopt;
  // A note may not be created in, or moved into, another user's encrypted notebook; editing one
  // already there goes on to the checks below.
  if (encrypted && !mine(*encrypted) && (creating || (moving && *notebook != storedNotebook))) {
    return done(crypto::lockedError("foreign"));
  }

  const json& storedBody = creating ? json() : bodyOf(stored);
  const bool sealed = crypto::isEnvelopeV1(storedBody);
  const std::string currentKid = sealed ? textOf(storedBody, "kid") : std::string();
  std::string kid;
  // Priority: the user's own encrypted notebook's key first, then _lock false opens, then an
  // existing seal or _lock true uses the note key. A note sealed under "nb:X" and moved out of X
  // with no _lock therefore gets "note".
  if (encrypted && mine(*encrypted)) {
    kid = notebookKid(*notebook);
  } else if (lock == false) {
    kid.clear();
  } else if (sealed || lock == true) {
    kid = kNoteKid;
  }

  // When creating, the id comes from the patch and may be empty; a new one is made below.
  const std::string id = creating ? patch.value("id", std::string()) : textOf(stored, "id");
  // Deletes are stored as they come and drop the cached plaintext.
  if (!creating && deleting(patch)) {
    opened_.erase(id);
    return done(std::move(patch));
  }
  const bool touches = patch.contains("title") || patch.contains("body");
  // A note this vault cannot open may only change fields outside its envelope; any content, lock
  // or key change is refused.
  if (sealed && !canOpen(storedBody)) {
    // Another user's (or an older vault's) note: only what lies outside the envelope changes.
    if (touches || lock.has_value() || kid != currentKid) return done(crypto::lockedError("foreign"));
    return done(std::move(patch));
  }
  if (!sealed && kid.empty()) return done(std::move(patch));
  // A repair counts only while unlocked; otherwise it waits for the next unlock's reload.
  const bool repair = !creating && needsRepair(stored) && unlocked();
  // Nothing to seal anew: no content change, the same key, no repair.
  if (!touches && kid == currentKid && !repair) return done(std::move(patch));

  // The content to store: the current plaintext with the patch's title and body over it.
  std::string title;
  json body;
  if (sealed) {
    auto current = openRow(stored);
    if (!current) return done(crypto::lockedError());
    title = std::move(current->title);
    body = std::move(current->body);
  } else {
    title = creating ? std::string() : textOf(stored, "title");
    body = creating ? json() : storedBody;
  }
  if (patch.contains("title")) title = textOf(patch, "title");
  if (patch.contains("body")) body = patch["body"];

  // Sealing needs an unlocked vault; opening to plain does not reach here locked, since openRow
  // above needs the key or a cached entry.
  if (!kid.empty() && !unlocked()) return done(crypto::lockedError());
  const std::string noteId = creating && id.empty() ? newUuid() : id;
  // The id is written into the patch so the stored row has the id the envelope is bound to.
  if (creating) patch["id"] = noteId;
  std::optional<std::string> target = kid.empty() ? std::nullopt : std::optional<std::string>(kid);
  std::weak_ptr<bool> alive = alive_;
  media(noteId, std::move(body), target, sealed,
        [this, alive, noteId, target, sealed, title, patch = std::move(patch), done](Result<json> doc) mutable {
          if (!alive.lock()) return;
          if (!doc.ok()) return done(doc.takeError());
          // Opening: the plaintext goes back into the row and the cache entry is dropped.
          if (!target) {
            opened_.erase(noteId);
            patch["title"] = title;
            patch["body"] = std::move(*doc);
            return done(std::move(patch));
          }
          // The media step may have waited: the vault must still be open to seal.
          if (!unlocked()) return done(crypto::lockedError());
          // History is sealed only when the note goes from plain to sealed.
          if (!sealed) {
            // The database must hold only envelopes of a locked note, its history included.
            if (auto versions = sealVersions(noteId, *target); !versions.ok()) return done(versions.takeError());
          }
          done(sealedPatch(noteId, *target, title, std::move(*doc), std::move(patch)));
        });
}

// ---- the user's operations ----------------------------------------------------------------------

void PersonalSealing::lockNote(const std::string& id, Repo::RowDone done) {
  // Locking and unlocking are ordinary updates; beforeStore reads _lock and does the sealing.
  repo_.updateNote(id, {{"_lock", true}}, std::move(done));
}

void PersonalSealing::unlockNote(const std::string& id, Repo::RowDone done) {
  repo_.updateNote(id, {{"_lock", false}}, std::move(done));
}

void PersonalSealing::rekeyNotebook(const std::string& notebookId, bool on,
                                    std::function<void(Result<RekeyOutcome>)> done) {
  const std::string kid = notebookKid(notebookId);
  std::vector<std::string> targets;
  // On targets notes sealed neither with the note key nor with this notebook's key; off targets
  // only notes under this notebook's key. With kids "", "note" and "nb:other" and on set, the
  // first and third are targeted.
  for (const auto& id : repo_.notebookNoteIds(notebookId)) {
    const NoteSummary* note = repo_.peekNote(id);
    if (note == nullptr) continue;
    const std::string noteKid = note->sealed() ? note->enc->kid : std::string();
    // Notes locked on their own keep their own seal either way.
    if (on ? (noteKid != kNoteKid && noteKid != kid) : noteKid == kid) targets.push_back(id);
  }
  if (targets.empty()) {
    // Even with nothing to do, done is posted rather than called, matching the asynchronous paths.
    engine_.post([done] { done(RekeyOutcome{}); });
    return;
  }
  if (!unlocked()) {
    engine_.post([done] { done(crypto::lockedError()); });
    return;
  }
  struct Progress {
    RekeyOutcome outcome;
    std::size_t pending;
  };
  // The shared counter lets the last update to return report the total changed and the ids that
  // failed.
  auto progress = std::make_shared<Progress>(Progress{{}, targets.size()});
  // On sends _rekey, which beforeStore erases, so the key choice there decides; off sends _lock
  // false.
  const json patch = on ? json{{"_rekey", true}} : json{{"_lock", false}};
  for (const auto& id : targets) {
    repo_.updateNote(id, patch, [progress, id, done](Result<json> r) {
      if (r.ok()) {
        ++progress->outcome.changed;
      } else {
        progress->outcome.failed.push_back(id);
      }
      if (--progress->pending == 0) done(std::move(progress->outcome));
    });
  }
}

}  // namespace vd::notes
