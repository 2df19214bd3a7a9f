/*
 * Keeps an in-memory view of one workspace's notes, notebooks, tags, attachments and events,
 * loaded from the store by reload() and brought up to date by every write. Each write ends in
 * storeRow(), which checks quota, puts the row, updates the view, tells listeners and then calls
 * the local-change and announce hooks. Note writes queue per note through chain(), so each one
 * builds on the row left by the one before, and settle() waits until every queue is empty. Reads
 * such as listNotes(), counts(), backlinks() and listTasks() are served from the summaries in
 * notes_, kept in order_ and in the full-text index_. An optional sealing object opens sealed
 * titles and bodies on read and seals patches before they are stored.
 */
#include "core/notes/repo.h"

#include "core/crypto/envelope.h"
#include "core/notes/collation.h"
#include "core/document/document.h"
#include "core/notes/repo_fields.h"
#include "core/notes/repo_summary.h"
#include "core/notes/search_text.h"
#include "core/store/merge_row.h"
#include "core/store/row.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

#include <algorithm>

namespace vd::notes {
namespace {

// Cap on notebook names in UTF-16 units, applied through text::cutUtf16 by createNotebook and
// renameNotebook.
inline constexpr std::size_t kNotebookNameChars = 200;

// The plain tables the view keeps as rows, by their slot in Repo::rows_.
int slotOf(std::string_view table) {
  // Slots 0 to 3 are how rows_ is indexed elsewhere (rows_[0] notebooks, rows_[1] tags, rows_[2]
  // attachments). Any other table gives -1, including notes, which live in notes_ instead, so a -1
  // must never be used to index rows_.
  if (table == "notebooks") return 0;
  if (table == "tags") return 1;
  if (table == "attachments") return 2;
  if (table == "events") return 3;
  return -1;
}

// A row is live only when it is a JSON object of this workspace and has no true "deleted" flag;
// rows failing this are kept out of the view.
bool isLive(const json& row, std::string_view workspaceId) {
  return row.is_object() && row.value("workspace_id", "") == workspaceId && !row.value("deleted", false);
}

// Gives a message such as "notes/abc not found", used both for missing rows and for rows of
// another workspace.
Error notFound(std::string_view table, std::string_view id) {
  return Error::make("not_found", std::string(table) + "/" + std::string(id) + " not found");
}

// A time the page passed in, in the one form stored times have; empty means now.
Result<std::string> timeOrNow(const std::string& given, std::int64_t nowMs) {
  // A given time is parsed and formatted again, so stored times share one ISO form and compare
  // correctly as strings in purgeExpiredTrash. Bad input is reported with at most its first 40
  // characters.
  if (given.empty()) return isoFromMs(nowMs);
  const auto ms = msFromIso(given);
  if (!ms) return Error::make("invalid", "not a time: " + given.substr(0, 40));
  return isoFromMs(*ms);
}

// The sealing's flags pass from what the caller gave into the checked patch.
void keepSealingFlags(const json& given, json& checked) {
  // Only boolean values of "_lock" and "_rekey" are copied; a flag of any other type, or a given
  // value that is not an object, adds nothing.
  if (!given.is_object()) return;
  for (const char* flag : {"_lock", "_rekey"}) {
    const auto it = given.find(flag);
    if (it != given.end() && it->is_boolean()) checked[flag] = *it;
  }
}

// Trims white space by code point, using the JavaScript set of white-space characters. For example
// "  #work \n" gives "#work", and a string that is all white space gives "".
std::string trimmed(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  std::size_t pos = 0;
  // Find the first and last characters that are not white space, by code point.
  bool seen = false;
  while (pos < s.size()) {
    // `at` is where this code point starts; `pos` is advanced past it by decodeUtf8, which makes
    // `end` the byte just after the last kept code point.
    const std::size_t at = pos;
    const char32_t c = text::decodeUtf8(s, pos);
    if (!text::isJsWhitespace(c)) {
      if (!seen) begin = at;
      seen = true;
      end = pos;
    }
  }
  return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

// Several writes that finish in any order; `then` runs once with the first failure, if any.
class Join {
 public:
  // With a count of zero, `then` runs at once and synchronously, before start() returns, because
  // no finished() call will ever come.
  static std::shared_ptr<Join> start(std::size_t count, std::function<void(Result<void>)> then) {
    auto join = std::shared_ptr<Join>(new Join(count, std::move(then)));
    if (count == 0) join->then_(okResult());
    return join;
  }
  // Accepts any result type with ok() and error(), so both Result<void> and Result<json> callbacks
  // can report into the same join.
  template <typename R>
  void finished(const R& result) {
    // Only the first failure is kept; later failures are ignored, but each call still counts
    // toward completion.
    if (!result.ok() && !error_) error_ = result.error();
    if (--pending_ == 0) then_(error_ ? Result<void>(*error_) : okResult());
  }

 private:
  Join(std::size_t count, std::function<void(Result<void>)> then) : pending_(count), then_(std::move(then)) {}
  // Writes still outstanding; `then_` fires when the last one reports.
  std::size_t pending_;
  std::optional<Error> error_;
  std::function<void(Result<void>)> then_;
};

}  // namespace

// ---- the view as filters see it ---------------------------------------------------------------

class Repo::ViewContext final : public FilterContext {
 public:
  // Answers filter questions straight from the Repo's rows_ and link map, so filters see the view
  // exactly as it is at listing time.
  explicit ViewContext(const Repo& repo) : repo_(repo) {}
  // Slot 1 of rows_ holds the live tags and slot 0 the live notebooks.
  std::optional<std::string_view> tagName(std::string_view tagId) const override { return nameIn(1, tagId); }
  std::optional<std::string_view> notebookName(std::string_view notebookId) const override {
    return nameIn(0, notebookId);
  }
  bool hasBacklinks(std::string_view noteId) const override { return !repo_.backlinks(noteId).empty(); }

 private:
  // An unknown id gives nullopt, but a known row whose "name" is missing or not a string gives an
  // empty view, so it still counts as live. The view points into the stored row and stays valid
  // only until that row is replaced.
  std::optional<std::string_view> nameIn(int slot, std::string_view id) const {
    const auto& rows = repo_.rows_[slot];
    const auto it = rows.find(std::string(id));
    if (it == rows.end()) return std::nullopt;
    const auto name = it->second.find("name");
    if (name == it->second.end() || !name->is_string()) return std::string_view();
    return std::string_view(name->get_ref<const std::string&>());
  }
  const Repo& repo_;
};

// Pinned notes come first, then the larger updatedAt, then ascending id, so two unpinned notes
// with the same updatedAt still have a fixed order.
bool Repo::OrderKey::operator<(const OrderKey& other) const {
  if (pinned != other.pinned) return pinned;
  if (updatedAt != other.updatedAt) return updatedAt > other.updatedAt;
  return id < other.id;
}

Repo::Repo(RepoOptions options) : options_(std::move(options)) {}

// Posted work and unsubscribe functions hold only a weak_ptr to alive_, so once the Repo is gone
// they do nothing.
Repo::~Repo() { *alive_ = false; }

// The options hook lets ids be supplied from outside; without it a new UUID is made.
std::string Repo::newId() const { return options_.newId ? options_.newId() : newUuid(); }

// Runs fn later on the engine's loop, and skips it if the Repo was destroyed in the meantime.
void Repo::later(std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  options_.engine->post([alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

// Listener ids only grow, so an unsubscribe function can never remove a listener registered after
// its own was removed.
std::function<void()> Repo::subscribe(Listener listener) {
  const int id = nextListener_++;
  listeners_[id] = std::move(listener);
  std::weak_ptr<bool> alive = alive_;
  // The returned function removes exactly this listener; calling it after the Repo is gone does
  // nothing.
  return [this, alive, id] {
    if (alive.lock()) listeners_.erase(id);
  };
}

void Repo::notify(std::vector<std::string> tables) {
  // A listener may unsubscribe itself (or another) while being told.
  const auto listeners = listeners_;
  // Because the map was copied, a listener removed during this loop still receives the current
  // notification.
  for (const auto& [id, listener] : listeners) listener(tables);
}

void Repo::told(std::string_view table, std::string_view id) {
  // The per-row hook runs before the per-table announcement.
  if (options_.onLocalChange) options_.onLocalChange(table, id);
  if (options_.announce) options_.announce(table);
}

// ---- reload -------------------------------------------------------------------------------------

Result<void> Repo::reload(std::vector<std::string> tables) {
  // An empty list means every table of the store.
  if (tables.empty()) tables.assign(store::TABLES.begin(), store::TABLES.end());
  for (const auto& table : tables) {
    // Every name is checked before anything is cleared, so an unknown table leaves the view
    // exactly as it was.
    if (!store::isTable(table)) return Error::make("invalid", "unknown table: " + table.substr(0, 40));
  }
  const auto wants = [&](std::string_view t) { return std::find(tables.begin(), tables.end(), t) != tables.end(); };
  // The full-text index includes tag names, so a tag reload forces the notes to be indexed again.
  if (wants("tags") && !wants("notes")) tables.emplace_back("notes");

  // Table order puts tags before notes, so notes are indexed with the fresh tag names.
  std::vector<std::string> reloaded;
  for (const auto table : store::TABLES) {
    if (!wants(table) && !(table == "notes" && wants("tags"))) continue;
    // A store failure returns here at once; tables earlier in the order have already been
    // replaced, and listeners are not told.
    auto rows = VD_TRY(options_.store->all(table));
    if (table == "notes") {
      // Every structure derived from notes is rebuilt from scratch, so nothing from rows deleted
      // since the last load remains.
      notes_.clear();
      order_.clear();
      linkedFrom_.clear();
      index_.clear();
      for (const auto& row : rows) {
        if (isLive(row, workspaceId())) putNote(row);
      }
    } else {
      auto& map = rows_[slotOf(table)];
      map.clear();
      for (auto& row : rows) {
        // Rows are moved into the map keyed by id, since the store's vector is not used after
        // this.
        if (isLive(row, workspaceId())) map.emplace(row["id"].get<std::string>(), std::move(row));
      }
    }
    reloaded.emplace_back(table);
  }
  // Listeners get one notification naming all reloaded tables, including notes when only tags were
  // asked for.
  notify(std::move(reloaded));
  return okResult();
}

// ---- the view -----------------------------------------------------------------------------------

void Repo::putNote(const json& row) {
  // A new summary is built on every put rather than changed in place, because dropNote must find
  // the old order_ key from the old pinned and updatedAt values.
  auto summary = std::make_unique<NoteSummary>(summarize(row));
  if (summary->sealed() && sealing_ != nullptr) {
    // A sealed note shows its opened title only when the sealing can open it now; otherwise the
    // summary keeps its locked state.
    if (auto title = sealing_->openedTitle(row)) {
      summary->title = std::move(*title);
      summary->locked = false;
    }
  }
  const std::string id = summary->id;
  // Removing the old entry first clears its order key, backlinks and index entry, even when the
  // row no longer belongs in the view.
  dropNote(id);
  // Tombstones and rows of other workspaces end here: dropped from the view and not added back.
  if (summary->deleted || summary->workspaceId != workspaceId()) return;
  const auto bodyText = row.find("body_text");
  // A missing or non-string body_text is indexed as empty text.
  indexNote(*summary, bodyText != row.end() && bodyText->is_string() ? bodyText->get_ref<const std::string&>()
                                                                      : std::string_view());
  // linkedFrom_ maps each link target to the ids of the notes linking to it; this is what
  // backlinks() reads.
  for (const auto& target : summary->links) linkedFrom_[target].insert(id);
  auto [it, _] = notes_.emplace(id, std::move(summary));
  const NoteSummary& note = *it->second;
  // The order entry keeps a raw pointer to the summary, which stays valid because notes_ owns it
  // through a unique_ptr until dropNote erases it.
  order_.insert({note.pinned, note.updatedAt, note.id, &note});
}

void Repo::dropNote(const std::string& id) {
  const auto it = notes_.find(id);
  if (it == notes_.end()) return;
  const NoteSummary& note = *it->second;
  // The key is rebuilt from the summary still in notes_, so it matches the entry inserted by
  // putNote.
  order_.erase({note.pinned, note.updatedAt, note.id});
  for (const auto& target : note.links) {
    const auto from = linkedFrom_.find(target);
    if (from == linkedFrom_.end()) continue;
    from->second.erase(id);
    // An empty set is removed, so linkedFrom_ only holds targets that at least one note links to.
    if (from->second.empty()) linkedFrom_.erase(from);
  }
  index_.remove(id);
  notes_.erase(it);
}

void Repo::indexNote(const NoteSummary& note, std::string_view bodyText) {
  // Sealed text must never reach the index, and trashed notes are only found through filters.
  if (note.deleted || note.trashed() || note.sealed()) {
    index_.remove(note.id);
    return;
  }
  // Tag names are joined by single spaces, e.g. tags named "work" and "home" give "work home"; ids
  // of unknown tags are skipped.
  const std::string tags = tagNamesOf(note);
  index_.upsert(note.id, {note.title, bodyText, tags});
}

std::string Repo::tagNamesOf(const NoteSummary& note) const {
  std::string names;
  for (const auto& tagId : note.tagIds) {
    const auto it = rows_[1].find(tagId);
    if (it == rows_[1].end()) continue;
    if (!names.empty()) names += ' ';
    names += it->second.value("name", "");
  }
  return names;
}

void Repo::reindexNotesWithTag(const std::string& tagId) {
  // Ids are collected first because putNote changes notes_, which must not happen while it is
  // being iterated.
  std::vector<std::string> ids;
  for (const auto& [id, note] : notes_) {
    if (std::find(note->tagIds.begin(), note->tagIds.end(), tagId) != note->tagIds.end()) ids.push_back(id);
  }
  // The index needs the body text, which the view does not keep: read those notes again.
  for (const auto& id : ids) {
    auto row = options_.store->get("notes", id);
    // A failed read or a missing row leaves that note's index entry as it was, without reporting
    // an error.
    if (row.ok() && *row) putNote(**row);
  }
}

void Repo::putRowInView(std::string_view table, const json& row) {
  if (table == "notes") {
    putNote(row);
    return;
  }
  auto& map = rows_[slotOf(table)];
  const std::string id = row["id"].get<std::string>();
  if (isLive(row, workspaceId())) {
    // A live row replaces the stored copy; a tombstone or a row of another workspace removes it
    // from the view.
    map[id] = row;
  } else {
    map.erase(id);
  }
  // Renaming or deleting a tag changes the index text of every note that carries it.
  if (table == "tags") reindexNotesWithTag(id);
}

// Returns the summaries in order_ order; the pointers stay valid only until the next change to
// notes.
std::vector<const NoteSummary*> Repo::inOrder() const {
  std::vector<const NoteSummary*> out;
  out.reserve(order_.size());
  for (const auto& key : order_) out.push_back(key.note);
  return out;
}

// ---- writes -------------------------------------------------------------------------------------

Result<json> Repo::loadLive(std::string_view table, const std::string& id) {
  if (id.empty()) return Error::make("invalid", std::string(table) + ": empty id");
  auto row = VD_TRY(options_.store->get(table, id));
  // A row of another workspace is reported as not found, just like a missing row. Tombstoned rows
  // are still returned.
  if (!row || row->value("workspace_id", "") != workspaceId()) return notFound(table, id);
  return std::move(*row);
}

namespace {

// What a row weighs in note storage: its JSON without the device's own markers.
std::int64_t storedBytes(const json& row) {
  // The byte count comes from a compact dump; invalid UTF-8 is replaced so the dump cannot throw.
  if (!row.is_object()) return 0;
  json counted = row;
  for (const char* local : {"_dirty", "_base", "_rejected", "_rejectedMsg", "_quota"}) counted.erase(local);
  return static_cast<std::int64_t>(counted.dump(-1, ' ', false, json::error_handler_t::replace).size());
}

}  // namespace

Result<json> Repo::storeRow(std::string_view table, json row) {
  // Quota is checked only when rows are measured and the row is not a tombstone. The growth is the
  // new size minus the old, so it is negative when a row shrinks, e.g. 1000 bytes now against 1200
  // before gives -200.
  if (quota_ && quota_->measureRows() && !row.value("deleted", false)) {
    const auto before = VD_TRY(options_.store->get(table, row["id"].get<std::string>()));
    const std::int64_t growth = storedBytes(row) - (before ? storedBytes(*before) : 0);
    VD_TRY_VOID(quota_->reserve("note", growth));
  }
  // The view and listeners are touched only after the store accepted the row, so a failed put
  // leaves both unchanged.
  VD_TRY_VOID(options_.store->put(table, row));
  putRowInView(table, row);
  const std::string id = row["id"].get<std::string>();
  notify({std::string(table)});
  told(table, id);
  return row;
}

Result<json> Repo::writePatch(std::string_view table, const json& stored, const json& patch) {
  // `clocks` holds one clock value per field, so sync can resolve each field on its own.
  json next = stored;
  json clocks = stored.contains("clocks") && stored["clocks"].is_object() ? stored["clocks"] : json::object();
  std::string stamp;  // one clock value for the whole patch, taken only when something changes
  // Only the table's synced fields are applied; any other key in the patch is ignored here.
  for (const auto& field : store::SYNCED_FIELDS(table)) {
    const auto given = patch.find(field);
    if (given == patch.end()) continue;
    json value = *given;
    // Note titles are cut to kTitleChars UTF-16 units before comparing, so a too-long title equal
    // to the stored one after cutting counts as unchanged.
    if (table == "notes" && field == "title") value = text::cutUtf16(value.get<std::string>(), kTitleChars);
    // An absent field reads as null: patching it to null changes nothing.
    const auto current = stored.find(field);
    if (store::sameValue(value, current != stored.end() ? *current : json(nullptr))) continue;
    // The clock ticks at most once per patch, so all fields changed together share one stamp.
    if (stamp.empty()) stamp = options_.hlc->tick();
    next[field] = std::move(value);
    clocks[field] = stamp;
  }
  // When nothing changed, the stored row is returned as it is: nothing is written, updated_at
  // stays, and listeners are not told.
  if (stamp.empty()) return stored;
  if (table == "notes" && patch.contains("body")) {
    // A body written anew is sealed under this note's own id, whatever it was copied from.
    next.erase(store::kSealedFromField);
  }
  // `clocks["body"] == stamp` holds only when this patch really changed the body. Then body_text
  // is derived again, and left empty for a sealed envelope so sealed text never reaches it.
  if (table == "notes" && patch.contains("body") && clocks["body"] == stamp) {
    const json& body = next["body"];
    std::string bodyText = crypto::isEnvelopeV1(body) ? std::string() : docToText(body, kBodyTextChars);
    // body_text carries no clock of its own; it is only kept in step with the body.
    if (next.value("body_text", "") != bodyText) next["body_text"] = std::move(bodyText);
  }
  next["clocks"] = std::move(clocks);
  next["updated_at"] = isoFromMs(nowMs());
  // The row is marked dirty for sync, and any earlier rejection or quota markers are cleared
  // because this is a new version.
  next["_dirty"] = 1;
  next.erase("_rejected");
  next.erase("_rejectedMsg");
  next.erase("_quota");
  return storeRow(table, std::move(next));
}

// Runs at once, not chained; used for notebooks, tags and attachments, and for attachment
// tombstones during note deletion.
Result<json> Repo::patchPlain(std::string_view table, const std::string& id, const json& patch) {
  const json checked = VD_TRY(checkedPatch(table, patch));
  const json stored = VD_TRY(loadLive(table, id));
  return writePatch(table, stored, checked);
}

void Repo::chain(const std::string& noteId, Step step) {
  // Each note has its own FIFO of steps; a step calls its `finished` argument to let the next one
  // run.
  auto& queue = chains_[noteId];
  queue.push_back(std::move(step));
  if (queue.size() > 1) return;  // runs when the write before it finishes
  // The step itself runs from the loop, so a caller never sees its callback before the call returns.
  later([this, noteId] {
    // The step is copied out so it keeps living even if the queue changes while it runs.
    const Step front = chains_[noteId].front();
    // `finished` posts chainFinished instead of calling it, so the next step never starts inside
    // the stack of the step that just ended.
    front([this, noteId] { later([this, noteId] { chainFinished(noteId); }); });
  });
}

void Repo::chainFinished(const std::string& noteId) {
  auto it = chains_.find(noteId);
  // A missing queue means there is nothing to advance.
  if (it == chains_.end()) return;
  it->second.pop_front();
  if (!it->second.empty()) {
    // The next step starts directly, since this already runs on the loop through later().
    const Step next = it->second.front();
    next([this, noteId] { later([this, noteId] { chainFinished(noteId); }); });
    return;
  }
  // Empty queues are erased, so chains_.empty() means no note has a write pending.
  chains_.erase(it);
  if (!chains_.empty()) return;
  // Waiters are moved out before being called, so a waiter that calls settle() again while chains
  // are busy joins a fresh list.
  auto waiters = std::move(settleWaiters_);
  settleWaiters_.clear();
  for (auto& waiter : waiters) waiter();
}

void Repo::settle(std::function<void()> done) {
  // With no pending note writes, done runs at once and synchronously.
  if (chains_.empty()) {
    done();
    return;
  }
  settleWaiters_.push_back(std::move(done));
}

// Every note write: chained behind the note's earlier writes; the patch is worked out from the
// stored row once it is this write's turn, so each write builds on the one before it.
void Repo::patchNoteWith(const std::string& id, std::function<Result<json>(const json& stored)> makePatch, RowDone done) {
  chain(id, [this, id, makePatch = std::move(makePatch), done = std::move(done)](std::function<void()> finished) {
    // The row is read only when this step's turn comes, so it already holds the result of every
    // earlier chained write.
    auto stored = loadLive("notes", id);
    if (!stored.ok()) {
      done(stored.takeError());
      finished();
      return;
    }
    auto patch = makePatch(*stored);
    if (!patch.ok()) {
      done(patch.takeError());
      finished();
      return;
    }
    // Shared so that the write lambda stays copyable and can be carried through the sealing
    // callback.
    auto row = std::make_shared<const json>(std::move(*stored));
    auto write = [this, row, done, finished](Result<json> toStore) {
      done(toStore.ok() ? writePatch("notes", *row, *toStore) : Result<json>(toStore.takeError()));
      finished();
    };
    // Without sealing the patch is written in this same step.
    if (sealing_ == nullptr) {
      write(std::move(*patch));
      return;
    }
    std::weak_ptr<bool> alive = alive_;
    // The sealing may change the patch before it is stored, and answers through a callback. If the
    // Repo is destroyed first, neither done nor finished runs.
    sealing_->beforeStore(*row, std::move(*patch), [alive, write](Result<json> sealed) {
      if (alive.lock()) write(std::move(sealed));
    });
  });
}

void Repo::createNote(json fields, RowDone done) {
  // Errors found before queueing are still reported through later(), so done never runs before
  // createNote returns.
  auto checked = checkedNewFields("notes", fields);
  if (!checked.ok()) {
    later([done, error = checked.takeError()] { done(error); });
    return;
  }
  json given = std::move(*checked);
  keepSealingFlags(fields, given);
  if (given.contains("title")) given["title"] = text::cutUtf16(given["title"].get<std::string>(), kTitleChars);
  if (given.contains("body")) {
    const json& body = given["body"];
    // body_text is derived from the body: empty for a sealed envelope or a null body. Without a
    // body, a given body_text is only cut to kBodyTextChars.
    given["body_text"] = crypto::isEnvelopeV1(body) || body.is_null() ? std::string() : docToText(body, kBodyTextChars);
  } else if (given.contains("body_text")) {
    given["body_text"] = text::cutUtf16(given["body_text"].get<std::string>(), kBodyTextChars);
  }
  const std::string id = given.contains("id") ? given["id"].get<std::string>() : newId();
  given["id"] = id;  // the sealing names the note in its envelope's authenticated data
  // Chained like every other write to the note, so settle() waits for it and an update sent
  // right after the create applies to the created row.
  chain(id, [this, id, given = std::move(given), done = std::move(done)](std::function<void()> finished) mutable {
    auto store = [this, id, done, finished](Result<json> toStore) {
      // A create never replaces a row: an id already used (by any workspace, or by a deleted
      // note whose tombstone has not synced yet) would silently overwrite someone's note.
      auto existing = options_.store->get("notes", id);
      // "_lock" only steers the sealing and is never stored in the row.
      if (toStore.ok()) toStore->erase("_lock");
      // The id is checked against the store at store time, after sealing, so a row created
      // meanwhile by another write is still caught. A failed read fails the create as well.
      if (toStore.ok() && existing.ok() && *existing) toStore = Error::make("id_taken", "notes/" + id + " already exists");
      if (toStore.ok() && !existing.ok()) toStore = existing.takeError();
      if (toStore.ok()) {
        // newRow receives the id, the workspace and a fresh clock tick.
        toStore = storeRow("notes", store::newRow("notes", *toStore, {id, workspaceId(), options_.hlc->tick()}, *options_.clock));
      }
      done(std::move(toStore));
      finished();
    };
    if (sealing_ == nullptr) {
      store(std::move(given));
      return;
    }
    std::weak_ptr<bool> alive = alive_;
    sealing_->beforeStore(json(), std::move(given), [alive, store](Result<json> sealed) {
      if (alive.lock()) store(std::move(sealed));
    });
  });
}

void Repo::updateNote(const std::string& id, json patch, RowDone done) {
  auto checked = checkedPatch("notes", patch);
  if (!checked.ok()) {
    later([done, error = checked.takeError()] { done(error); });
    return;
  }
  keepSealingFlags(patch, *checked);
  // The patch is fixed when updateNote is called; the stored row passed in is ignored.
  patchNoteWith(id, [patch = std::move(*checked)](const json&) -> Result<json> { return patch; }, std::move(done));
}

void Repo::togglePin(const std::string& id, RowDone done) {
  // The new value is read from the stored row at this write's turn, so two quick toggles flip
  // twice instead of both setting the same value.
  patchNoteWith(id, [](const json& stored) -> Result<json> { return json{{"pinned", !stored.value("pinned", false)}}; },
                std::move(done));
}

void Repo::archiveNote(const std::string& id, bool on, RowDone done) { updateNote(id, {{"archived", on}}, std::move(done)); }

void Repo::trashNote(const std::string& id, const std::string& time, RowDone done) {
  // A bad time is rejected before anything is queued, and reported asynchronously like any other
  // failure.
  auto at = timeOrNow(time, nowMs());
  if (!at.ok()) {
    later([done, error = at.takeError()] { done(error); });
    return;
  }
  updateNote(id, {{"trashed_at", *at}}, std::move(done));
}

void Repo::restoreNote(const std::string& id, RowDone done) { updateNote(id, {{"trashed_at", nullptr}}, std::move(done)); }

Result<json> Repo::readableBody(const json& stored) {
  // An open sealed note's tasks change in its opened body; the write seals it again.
  json body = (sealing_ ? sealing_->afterLoad(stored) : stored).value("body", json());
  // The note counts as locked if the body is still an envelope, or if afterLoad gave a null body
  // for a stored envelope.
  if (crypto::isEnvelopeV1(body) || (body.is_null() && crypto::isEnvelopeV1(stored.value("body", json())))) {
    return Error::make("LOCKED", "vault locked", {{"locked", true}, {"reason", "locked"}});
  }
  return body;
}

void Repo::updateTask(const std::string& noteId, std::size_t index, const TaskPatch& patch, RowDone done) {
  patchNoteWith(noteId,
                [this, index, patch](const json& stored) -> Result<json> {
                  const json body = VD_TRY(readableBody(stored));
                  // With three tasks, index 3 fails here with "the note has no task 3".
                  if (index >= taskItems(body).size()) return Error::make("invalid", "the note has no task " + std::to_string(index));
                  return json{{"body", setTaskItem(body, index, patch)}};
                },
                std::move(done));
}

void Repo::appendTaskTo(const std::string& noteId, const std::string& text, RowDone done) {
  patchNoteWith(noteId,
                [this, text](const json& stored) -> Result<json> {
                  const json body = VD_TRY(readableBody(stored));
                  return json{{"body", appendTask(body, text)}};
                },
                std::move(done));
}

void Repo::deleteNoteForever(const std::string& id, Done done) {
  // The note is read at once, not through the note's chain, to find it and reject missing ids
  // early.
  auto stored = loadLive("notes", id);
  if (!stored.ok()) {
    later([done, error = stored.takeError()] { done(error); });
    return;
  }
  // The note's files go first: a tombstone whose attachments stayed live would leave
  // orphaned files behind that nothing points to any more.
  std::vector<std::string> attachments;
  // Slot 2 of rows_ holds the live attachments; those pointing at this note are collected.
  for (const auto& [attId, row] : rows_[2]) {
    if (row.value("note_id", json()) == id) attachments.push_back(attId);
  }
  std::int64_t freed = 0;
  for (const auto& attId : attachments) {
    // Each attachment is tombstoned synchronously. The first failure stops here: attachments
    // already marked stay deleted and the note itself is left untouched.
    auto marked = patchPlain("attachments", attId, {{"deleted", true}});
    if (!marked.ok()) {
      later([done, error = marked.takeError()] { done(error); });
      return;
    }
    // Freed bytes come from each attachment's "size", and a missing size counts as 0.
    freed += marked->value("size", std::int64_t{0});
  }
  if (quota_ && freed > 0) quota_->release("media", freed);
  // The note's tombstone clears its body and title and goes through the note's chain like any
  // other update.
  updateNote(id, {{"deleted", true}, {"body", nullptr}, {"title", ""}},
             [done](Result<json> r) { done(r.ok() ? okResult() : Result<void>(r.takeError())); });
}

void Repo::deleteNotesThen(std::vector<std::string> noteIds, std::function<void(Result<void>)> then) {
  // Every deletion reports into one Join; an empty list calls `then` at once.
  auto join = Join::start(noteIds.size(), std::move(then));
  for (const auto& id : noteIds) deleteNoteForever(id, [join](Result<void> r) { join->finished(r); });
}

void Repo::patchNotesThen(std::vector<std::string> noteIds, const json& patch, std::function<void(Result<void>)> then) {
  auto join = Join::start(noteIds.size(), std::move(then));
  for (const auto& id : noteIds) updateNote(id, patch, [join](Result<json> r) { join->finished(r); });
}

void Repo::emptyTrash(Done done) {
  std::vector<std::string> trashed;
  // Trashed notes are listed from the view before deleting, since deletion changes notes_.
  for (const auto& [id, note] : notes_) {
    if (note->trashed()) trashed.push_back(id);
  }
  deleteNotesThen(std::move(trashed), [this, done](Result<void> notes) {
    if (!notes.ok()) {
      done(notes);
      return;
    }
    std::vector<std::string> notebooks;
    // Trashed notebooks are tombstoned only after all trashed notes were deleted; the first
    // notebook failure ends the call.
    for (const auto& [id, row] : rows_[0]) {
      if (row.value("trashed_at", json()).is_string()) notebooks.push_back(id);
    }
    for (const auto& id : notebooks) {
      auto r = patchPlain("notebooks", id, {{"deleted", true}});
      if (!r.ok()) {
        done(r.takeError());
        return;
      }
    }
    done(okResult());
  });
}

void Repo::purgeExpiredTrash(int days, std::function<void(Result<PurgeCounts>)> done) {
  if (days < 0) {
    later([done] { done(Error::make("invalid", "days must not be negative")); });
    return;
  }
  // The cutoff is an ISO string, compared against stored trash times as strings. With days 0 every
  // note trashed before now qualifies; with days 30, those trashed over 30 days ago.
  const std::string cutoff = isoFromMs(nowMs() - static_cast<std::int64_t>(days) * kDayMs);
  std::vector<std::string> notes;
  for (const auto& [id, note] : notes_) {
    if (note->trashedAt && *note->trashedAt < cutoff) notes.push_back(id);
  }
  std::vector<std::string> notebooks;
  for (const auto& [id, row] : rows_[0]) {
    const json at = row.value("trashed_at", json());
    if (at.is_string() && at.get<std::string>() < cutoff) notebooks.push_back(id);
  }
  const int noteCount = static_cast<int>(notes.size());
  // The notebook list is captured by copy because the callback runs after this call returns.
  deleteNotesThen(std::move(notes), [this, done, noteCount, notebooks](Result<void> r) {
    if (!r.ok()) {
      done(r.takeError());
      return;
    }
    for (const auto& id : notebooks) {
      auto marked = patchPlain("notebooks", id, {{"deleted", true}});
      if (!marked.ok()) {
        done(marked.takeError());
        return;
      }
    }
    // The counts are the numbers of notes and notebooks selected for purging.
    done(PurgeCounts{noteCount, static_cast<int>(notebooks.size())});
  });
}

// ---- reads --------------------------------------------------------------------------------------

Result<std::optional<json>> Repo::getNote(const std::string& id) {
  auto row = VD_TRY(storedNote(id));
  // With sealing, the returned row is passed through afterLoad, so an open sealed note reads as
  // plain.
  if (row && sealing_ != nullptr) return std::optional<json>(sealing_->afterLoad(std::move(*row)));
  return row;
}

Result<std::optional<json>> Repo::storedNote(const std::string& id) {
  if (id.empty()) return Error::make("invalid", "notes: empty id");
  auto row = VD_TRY(options_.store->get("notes", id));
  // Unlike loadLive, a missing row or one of another workspace gives an empty optional, not an
  // error; tombstones are returned.
  if (!row || row->value("workspace_id", "") != workspaceId()) return std::optional<json>();
  return row;
}

// The pointer stays valid only until the note is put or dropped again.
const NoteSummary* Repo::peekNote(std::string_view id) const {
  const auto it = notes_.find(std::string(id));
  return it == notes_.end() ? nullptr : it->second.get();
}

std::vector<const NoteSummary*> Repo::listNotes(const ListNotesOptions& options) const {
  const ParsedQuery query = parseQuery(options.query);
  // Any free text or any filter counts as a search.
  const bool searching = !query.text.empty() || !query.filters.empty();
  // A filter reaching archived or trashed notes drops the view test entirely, including the
  // notebook and tag restrictions.
  const bool widened = std::any_of(query.filters.begin(), query.filters.end(), widensToAllNotes);
  const ViewContext context(*this);
  // One time for the whole listing, so every date filter compares against the same moment.
  const std::int64_t now = nowMs();

  const auto inView = [&](const NoteSummary& n) {
    if (widened) return true;
    if (options.view == "trash") {
      if (!n.trashed()) return false;
    } else {
      if (n.trashed()) return false;
      // The archive view keeps only archived notes, and every other non-trash view keeps only
      // unarchived ones.
      if (options.view == "archive" ? !n.archived : n.archived) return false;
      if (options.view == "pinned" && !n.pinned) return false;
      // The tasks view keeps notes with at least one open task, e.g. 3 tasks with 2 done.
      if (options.view == "tasks" && !(n.tasks.total > 0 && n.tasks.done < n.tasks.total)) return false;
    }
    if (options.notebookId && n.notebookId != options.notebookId) return false;
    if (options.tagId && std::find(n.tagIds.begin(), n.tagIds.end(), *options.tagId) == n.tagIds.end()) return false;
    return true;
  };
  const auto keep = [&](const NoteSummary& n) {
    if (!inView(n)) return false;
    // Sealed notes never appear in search results, even for filters alone.
    if (searching && n.sealed()) return false;
    for (const auto& filter : query.filters) {
      if (!matchFilter(n, filter, context, now)) return false;
    }
    return true;
  };

  std::vector<const NoteSummary*> out;
  // Without text, results follow order_: pinned first, then newest.
  if (query.text.empty()) {
    for (const auto& key : order_) {
      const NoteSummary& n = *key.note;
      if (keep(n)) out.push_back(&n);
    }
    return out;
  }
  // With text, results keep the index's ranking; hits for notes no longer in the view are dropped.
  for (const auto& hit : index_.search(query.text, {.limit = SIZE_MAX, .withTerms = false})) {
    const NoteSummary* n = peekNote(hit.id);
    if (n != nullptr && keep(*n)) out.push_back(n);
  }
  return out;
}

NoteCounts Repo::counts() const {
  NoteCounts c;
  int live = 0;
  for (const auto& [id, note] : notes_) {
    // Trashed notes are only counted in `trash`; archived ones count in `archive` and not toward
    // `all`, pinned, tasks, notebooks or tags.
    if (note->trashed()) continue;
    ++live;
    if (note->archived) {
      ++c.archive;
      continue;
    }
    ++c.all;
    if (note->pinned) ++c.pinned;
    if (note->tasks.total > note->tasks.done) ++c.tasks;
    if (note->notebookId) ++c.notebooks[*note->notebookId];
    for (const auto& tag : note->tagIds) ++c.tags[tag];
  }
  // Everything in the view that is not live is trash, because notes_ holds no tombstones.
  c.trash = static_cast<int>(notes_.size()) - live;
  return c;
}

std::vector<const NoteSummary*> Repo::backlinks(std::string_view id) const {
  std::vector<const NoteSummary*> out;
  const auto from = linkedFrom_.find(std::string(id));
  if (from == linkedFrom_.end()) return out;
  for (const auto& source : from->second) {
    const NoteSummary* n = peekNote(source);
    // Trashed notes and a note's links to itself are left out.
    if (n != nullptr && !n->trashed() && n->id != id) out.push_back(n);
  }
  // Newest first, then by id for equal times.
  std::sort(out.begin(), out.end(), [](const NoteSummary* a, const NoteSummary* b) {
    return a->updatedAt != b->updatedAt ? a->updatedAt > b->updatedAt : a->id < b->id;
  });
  return out;
}

std::vector<TaskEntry> Repo::listTasks(bool includeArchived) const {
  std::vector<TaskEntry> out;
  for (const auto& key : order_) {
    const NoteSummary& n = *key.note;
    if (n.trashed() || (n.archived && !includeArchived)) continue;
    // Tasks follow the notes' order_ and each entry carries its note's id, title, notebook and
    // update time.
    for (const auto& item : n.taskItems) out.push_back({item, n.id, n.title, n.notebookId, n.updatedAt});
  }
  return out;
}

const NoteSummary* Repo::findByTitlePrefix(std::string_view prefix, const std::optional<std::string>& notebookId) const {
  for (const auto& key : order_) {
    const NoteSummary& n = *key.note;
    // The first match in order_ wins, so a pinned or newer note beats an older one. The prefix
    // test is byte-wise and case-sensitive, and an empty prefix matches the first eligible note.
    if (n.trashed() || n.sealed() || !n.title.starts_with(prefix)) continue;
    if (notebookId && n.notebookId != notebookId) continue;
    return &n;
  }
  return nullptr;
}

// ---- notebooks and tags -------------------------------------------------------------------------

std::vector<json> Repo::listNotebooks(bool trashed) const {
  std::vector<json> out;
  for (const auto& [id, row] : rows_[0]) {
    // `trashed` picks either the trashed notebooks or the others, never both.
    if (row.value("trashed_at", json()).is_string() != trashed) continue;
    out.push_back(row);
    if (sealing_ == nullptr) continue;
    json seal = sealing_->notebookSeal(id);
    // The sealing's description of a sealed notebook is added under "encrypted"; a null answer
    // adds nothing.
    if (!seal.is_null()) out.back()["encrypted"] = std::move(seal);
  }
  // Ordered by "sort" (missing counts as 0), then by name through compareNames.
  std::sort(out.begin(), out.end(), [](const json& a, const json& b) {
    const double sa = a.value("sort", 0.0);
    const double sb = b.value("sort", 0.0);
    if (sa != sb) return sa < sb;
    return compareNames(a.value("name", ""), b.value("name", "")) < 0;
  });
  return out;
}

Result<json> Repo::createNotebook(const std::string& name, json fields) {
  json given = VD_TRY(checkedNewFields("notebooks", fields.is_null() ? json::object() : fields));
  given["name"] = text::cutUtf16(name, kNotebookNameChars);
  // The new notebook's sort value is the number of live notebooks, e.g. 3 when three exist.
  given["sort"] = static_cast<int>(rows_[0].size());
  // An id from the fields is kept; an empty or missing one gets a new id.
  const std::string id = given.value("id", "");
  json row = store::newRow("notebooks", given, {id.empty() ? newId() : id, workspaceId(), options_.hlc->tick()},
                           *options_.clock);
  return storeRow("notebooks", std::move(row));
}

Result<json> Repo::renameNotebook(const std::string& id, const std::string& name) {
  return patchPlain("notebooks", id, {{"name", text::cutUtf16(name, kNotebookNameChars)}});
}

// `trashed` is -1 for all notes of the notebook, 0 for untrashed ones and 1 for trashed ones.
std::vector<std::string> Repo::notesOfNotebook(const std::string& notebookId, int trashed) const {
  std::vector<std::string> ids;
  for (const auto& [id, note] : notes_) {
    if (note->notebookId != notebookId) continue;
    if (trashed >= 0 && note->trashed() != (trashed == 1)) continue;
    ids.push_back(id);
  }
  return ids;
}

void Repo::notebookAfterNotes(const std::string& id, std::function<void(std::function<void(Result<void>)>)> notes,
                              json notebookPatch, Done done) {
  // A missing notebook fails before any note is touched.
  auto stored = loadLive("notebooks", id);
  if (!stored.ok()) {
    later([done, error = stored.takeError()] { done(error); });
    return;
  }
  // The notebook changes only once all its notes did, so it never sits in the trash (or
  // leaves it) while some of its notes are elsewhere.
  notes([this, id, notebookPatch = std::move(notebookPatch), done](Result<void> r) {
    if (!r.ok()) {
      done(r);
      return;
    }
    // The notebook patch is written only when every note change succeeded; on failure the notebook
    // stays as it was.
    auto written = patchPlain("notebooks", id, notebookPatch);
    done(written.ok() ? okResult() : Result<void>(written.takeError()));
  });
}

void Repo::trashNotebook(const std::string& id, const std::string& time, Done done) {
  auto at = timeOrNow(time, nowMs());
  if (!at.ok()) {
    later([done, error = at.takeError()] { done(error); });
    return;
  }
  json patch = {{"trashed_at", *at}};
  notebookAfterNotes(
      id, [this, ids = notesOfNotebook(id, 0), patch](auto then) { patchNotesThen(ids, patch, std::move(then)); }, patch,
      std::move(done));
}

void Repo::restoreNotebook(const std::string& id, Done done) {
  json patch = {{"trashed_at", nullptr}};
  notebookAfterNotes(
      id, [this, ids = notesOfNotebook(id, 1), patch](auto then) { patchNotesThen(ids, patch, std::move(then)); }, patch,
      std::move(done));
}

void Repo::deleteNotebookForever(const std::string& id, Done done) {
  // Every note of the notebook is deleted forever before the notebook is tombstoned.
  notebookAfterNotes(
      id, [this, ids = notesOfNotebook(id, -1)](auto then) { deleteNotesThen(ids, std::move(then)); },
      {{"deleted", true}}, std::move(done));
}

std::vector<json> Repo::listTags() const {
  std::vector<json> out;
  // Names are sorted through compareNames.
  for (const auto& [id, row] : rows_[1]) out.push_back(row);
  std::sort(out.begin(), out.end(),
            [](const json& a, const json& b) { return compareNames(a.value("name", ""), b.value("name", "")) < 0; });
  return out;
}

Result<std::optional<json>> Repo::ensureTag(const std::string& name) {
  std::string clean = trimmed(name);
  // One leading "#" is dropped after trimming, so "  #Work " gives "Work".
  if (!clean.empty() && clean.front() == '#') clean.erase(0, 1);
  clean = text::cutUtf16(clean, kTagNameChars);
  // A name that is empty after cleaning gives an empty optional, not an error.
  if (clean.empty()) return std::optional<json>();
  const std::string wanted = lowerCaseUtf8(clean);
  for (const auto& [id, row] : rows_[1]) {
    // The match ignores case, so "Work" returns an existing tag "work" unchanged instead of
    // creating a second one.
    if (lowerCaseUtf8(row.value("name", "")) == wanted) return std::optional<json>(row);
  }
  json row = store::newRow("tags", {{"name", clean}}, {newId(), workspaceId(), options_.hlc->tick()}, *options_.clock);
  return std::optional<json>(VD_TRY(storeRow("tags", std::move(row))));
}

Result<void> Repo::deleteTag(const std::string& id) {
  // The tombstone reaches putRowInView, which removes the tag and indexes its notes again.
  VD_TRY(patchPlain("tags", id, {{"deleted", true}}));
  return okResult();
}

}  // namespace vd::notes

namespace vd::notes {

// ---- attachments --------------------------------------------------------------------------------

Result<json> Repo::createAttachment(json fields) {
  // A string id is kept and removed from the fields before the check; a missing or non-string id
  // is replaced with a new one.
  std::string id = fields.contains("id") && fields["id"].is_string() ? fields["id"].get<std::string>() : newId();
  fields.erase("id");
  const json checked = VD_TRY(checkedNewFields("attachments", fields));
  json row = store::newRow("attachments", checked, {id, workspaceId(), options_.hlc->tick()}, *options_.clock);
  return storeRow("attachments", std::move(row));
}

Result<std::optional<json>> Repo::getAttachment(const std::string& id) {
  // An empty id gives an empty optional; the row is returned whatever its workspace.
  if (id.empty()) return std::optional<json>();
  return options_.store->get("attachments", id);
}

Result<json> Repo::updateAttachment(const std::string& id, const json& patch) {
  const json checked = VD_TRY(checkedPatch("attachments", patch));
  auto stored = VD_TRY(options_.store->get("attachments", id));
  if (!stored) return notFound("attachments", id);
  return writePatch("attachments", *stored, checked);
}

Result<std::size_t> Repo::gcOrphanMedia() {
  // Every reference any note of the workspace (or a version kept of it) holds, as text.
  std::string referenced;
  // Attachments of these notes are all kept, since their references cannot be read.
  std::set<std::string> unreadable;  // notes whose files all stay
  // Reads from the store, not the view, because the view keeps no bodies.
  for (const json& row : VD_TRY(options_.store->all("notes"))) {
    if (!isLive(row, workspaceId())) continue;
    const std::string noteId = row.value("id", "");
    json body = row.value("body", json());
    // A sealed body counts only if the sealing can open it now; otherwise the note's files all
    // stay.
    if (crypto::isEnvelopeV1(body)) {
      const json opened = sealing_ ? sealing_->afterLoad(row) : row;
      body = opened.value("body", json());
      if (crypto::isEnvelopeV1(body) || opened.value("_locked", false)) {
        unreadable.insert(noteId);
        continue;
      }
    }
    referenced += body.dump(-1, ' ', false, json::error_handler_t::replace);
    // Kept versions of the note are searched too, so files used only by an older version survive.
    const auto versions = VD_TRY(options_.store->getMeta("versions:" + noteId));
    if (!versions || !versions->is_array()) continue;
    for (const json& version : *versions) {
      const json versionBody = version.is_object() ? version.value("body", json()) : json();
      // A sealed version marks the note unreadable; the other versions are still read.
      if (crypto::isEnvelopeV1(versionBody)) {
        unreadable.insert(noteId);
        continue;
      }
      referenced += versionBody.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> orphans;
  for (const auto& [id, row] : rows_[slotOf("attachments")]) {
    const json noteId = row.value("note_id", json());
    if (noteId.is_string() && unreadable.count(noteId.get<std::string>())) continue;
    // An attachment is in use when "att:" or "slocal:" followed by its id appears anywhere in the
    // collected text.
    if (referenced.find("att:" + id) != std::string::npos || referenced.find("slocal:" + id) != std::string::npos) continue;
    orphans.emplace_back(id, row.value("size", std::int64_t{0}));
  }
  std::int64_t freed = 0;
  for (const auto& [id, size] : orphans) {
    // The first failure returns the error at once, before any quota is released.
    VD_TRY(patchPlain("attachments", id, {{"deleted", true}}));
    freed += size;
  }
  if (quota_ && freed > 0) quota_->release("media", freed);
  // Returns how many attachments were tombstoned.
  return orphans.size();
}

}  // namespace vd::notes
