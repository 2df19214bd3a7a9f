#pragma once
// The note engine of one workspace: the one writer of notes, notebooks and tags for the
// screens, and the in-memory view every list, count and search is answered from.
//
// Lives on the engine thread: every call, and every callback, happens there. Reads are
// synchronous and never touch the database (the view holds a summary per live note). Writes
// go to the store at once, one transaction each; writes to one note are chained so they apply
// in call order, even when a step in between (sealing) has to wait, while writes to other notes
// go ahead. Each write gives the fields it changes a fresh clock, marks the row dirty, updates
// the view and the search index, tells listeners, calls onLocalChange (the sync trigger) and
// announces the table to the other processes of the profile.
#include "core/calendar/event_book.h"
#include "core/notes/note_summary.h"
#include "core/notes/query.h"
#include "core/notes/search_index.h"
#include "core/store/hlc.h"
#include "core/store/store.h"
#include "core/util/engine.h"
#include "core/util/result.h"
#include "core/util/time.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::platform {
class TimeZone;
}

namespace vd::notes {

inline constexpr std::size_t kTitleChars = 500;
inline constexpr std::size_t kTagNameChars = 100;
inline constexpr int kTrashDays = 30;
inline constexpr std::int64_t kDayMs = 86'400'000;

// Where personally locked notes get sealed and opened. The engine asks it before storing a
// note write and after loading a note for reading; without one, notes are stored as given.
class NoteSealing {
 public:
  virtual ~NoteSealing() = default;
  // `stored` is the note as stored (null for a new note); `patch` the fields about to be
  // written. Answers the fields to store (sealed when the note is locked) or an error such as
  // "LOCKED", exactly once, on the engine thread, possibly later.
  virtual void beforeStore(const json& stored, json patch, std::function<void(Result<json>)> done) = 0;
  // The note as a reader should see it: opened when it is sealed and can be opened.
  virtual json afterLoad(json row) = 0;
  // The title of a sealed note that is open in this session, which lists show; nothing while
  // it is locked. Asked for every sealed row the view loads.
  virtual std::optional<std::string> openedTitle(const json&) { return std::nullopt; }
  // The row saying the notebook is personally encrypted, or null.
  virtual json notebookSeal(const std::string&) const { return json(); }
};

// The account's storage limit as the engine needs it (the quota tracker). Rows are measured only
// when little note storage is left; media reservations are given back when files go.
class StorageQuota {
 public:
  virtual ~StorageQuota() = default;
  virtual bool measureRows() const = 0;
  // Fails with a storage-full error ("quota_db" / "quota_media") when the bytes do not fit.
  virtual Result<void> reserve(std::string_view kind, std::int64_t bytes) = 0;
  virtual void release(std::string_view kind, std::int64_t bytes) = 0;
};

struct RepoOptions {
  store::Store* store = nullptr;
  store::Hlc* hlc = nullptr;
  const Clock* clock = nullptr;
  Engine* engine = nullptr;
  std::string workspaceId;
  std::function<std::string()> newId;  // empty: random UUIDs
  // After every stored write: the sync trigger.
  std::function<void(std::string_view table, std::string_view id)> onLocalChange;
  // After every stored write: tells the other processes which table changed.
  std::function<void(std::string_view table)> announce;
};

struct ListNotesOptions {
  std::string view = "all";  // all, pinned, tasks, archive, trash; anything else acts as all
  std::optional<std::string> notebookId;
  std::optional<std::string> tagId;
  std::string query;
};

struct NoteCounts {
  int all = 0;
  int pinned = 0;
  int archive = 0;
  int trash = 0;
  int tasks = 0;
  std::map<std::string, int> notebooks;
  std::map<std::string, int> tags;
};

struct TaskEntry {
  TaskItem item;
  std::string noteId;
  std::string noteTitle;
  std::optional<std::string> notebookId;
  std::string updatedAt;
};

struct PurgeCounts {
  int notes = 0;
  int notebooks = 0;
};

class Repo final : public calendar::EventBook {
 public:
  using RowDone = std::function<void(Result<json>)>;
  using Done = std::function<void(Result<void>)>;
  using Listener = std::function<void(const std::vector<std::string>& tables)>;

  explicit Repo(RepoOptions options);
  ~Repo() override;
  Repo(const Repo&) = delete;
  Repo& operator=(const Repo&) = delete;

  const std::string& workspaceId() const { return options_.workspaceId; }
  const Clock& clock() const { return *options_.clock; }
  // Installs (or with nullptr removes) the sealing of personally locked notes.
  void setSealing(NoteSealing* sealing) { sealing_ = sealing; }
  // Installs (or with nullptr removes) the storage limit: a write whose row would grow past it
  // fails with "quota_db" before anything is stored.
  void setQuota(StorageQuota* quota) { quota_ = quota; }
  // The zone of event times given without one; the device's until set.
  void setTimeZone(std::shared_ptr<const platform::TimeZone> zone) { timeZone_ = std::move(zone); }

  // Rebuilds the view of these tables (all five when empty) from the store. Reloading tags
  // reloads notes too: tag names are part of the search index.
  Result<void> reload(std::vector<std::string> tables = {});
  // The listener runs after every change of the view; the returned function unsubscribes.
  std::function<void()> subscribe(Listener listener);

  // ---- notes ------------------------------------------------------------------------------
  // A new note: title "", body null, then the given fields (validated).
  void createNote(json fields, RowDone done);
  // Changes the synced fields the patch holds; answers the stored row (unchanged when the
  // patch changes nothing). Fails with "not_found" for a note not in this workspace. The
  // sealing's own flags (`_lock` true or false, `_rekey` true) travel with the patch to it and
  // are never stored; createNote takes `_lock` the same way.
  void updateNote(const std::string& id, json patch, RowDone done);
  void togglePin(const std::string& id, RowDone done);
  void archiveNote(const std::string& id, bool on, RowDone done);
  // `time` is an ISO time; empty means now.
  void trashNote(const std::string& id, const std::string& time, RowDone done);
  void restoreNote(const std::string& id, RowDone done);
  // Marks the note's attachments deleted, then leaves the note as a tombstone.
  void deleteNoteForever(const std::string& id, Done done);
  void emptyTrash(Done done);
  // Deletes notes and notebooks trashed more than `days` days before now.
  void purgeExpiredTrash(int days, std::function<void(Result<PurgeCounts>)> done);
  // Calls done once every note write issued so far has finished.
  void settle(std::function<void()> done);

  // The stored row, opened when sealed; nothing for a note not in this workspace.
  Result<std::optional<json>> getNote(const std::string& id);
  // The stored row as it is, sealed or not (what history keeps).
  Result<std::optional<json>> storedNote(const std::string& id);
  const NoteSummary* peekNote(std::string_view id) const;
  std::vector<const NoteSummary*> listNotes(const ListNotesOptions& options) const;
  NoteCounts counts() const;
  // Live, untrashed notes that link to the note, newest first.
  std::vector<const NoteSummary*> backlinks(std::string_view id) const;
  std::vector<TaskEntry> listTasks(bool includeArchived = false) const;
  const NoteSummary* findByTitlePrefix(std::string_view prefix, const std::optional<std::string>& notebookId) const;
  // Changes one task item of the note's body and saves it through updateNote.
  void updateTask(const std::string& noteId, std::size_t index, const TaskPatch& patch, RowDone done);
  // Adds an unticked task with the text at the end of the note's body (to its closing task list,
  // or in a new one) and saves it through updateNote.
  void appendTaskTo(const std::string& noteId, const std::string& text, RowDone done);
  std::size_t searchSize() const { return index_.size(); }

  // ---- attachments ------------------------------------------------------------------------
  // A new attachment row of this workspace (note_id, r2_key, mime, size, width, height; an
  // "id" may be given).
  Result<json> createAttachment(json fields);
  // The stored row, of any workspace of this database (the upload queue serves them all);
  // nothing when there is none.
  Result<std::optional<json>> getAttachment(const std::string& id);
  Result<json> updateAttachment(const std::string& id, const json& patch);
  // Marks deleted every live attachment of the workspace that no note (nor a local version of
  // one) refers to, and gives their media reservation back. Notes that cannot be read (sealed
  // and not openable) keep all their files. Answers the number deleted.
  Result<std::size_t> gcOrphanMedia();

  // ---- notebooks and tags ----------------------------------------------------------------
  // Personally encrypted notebooks carry `encrypted` (the sealing's row).
  std::vector<json> listNotebooks(bool trashed = false) const;
  // Ids of the notebook's live notes, in the trash or not.
  std::vector<std::string> notebookNoteIds(const std::string& notebookId) const { return notesOfNotebook(notebookId, -1); }
  Result<json> createNotebook(const std::string& name, json fields = json::object());
  Result<json> renameNotebook(const std::string& id, const std::string& name);
  // Trashes its untrashed notes with the same time, then the notebook.
  void trashNotebook(const std::string& id, const std::string& time, Done done);
  // Restores every trashed note of it (also those trashed on their own), then the notebook.
  void restoreNotebook(const std::string& id, Done done);
  // Deletes all its notes forever, then the notebook.
  void deleteNotebookForever(const std::string& id, Done done);

  std::vector<json> listTags() const;
  // The tag with that name (trimmed, one leading "#" dropped, cut to 100), matched without
  // regard to case, created when absent; nothing for a blank name.
  Result<std::optional<json>> ensureTag(const std::string& name);
  Result<void> deleteTag(const std::string& id);

  // ---- events (repo_events.cpp; the record's rules: core/calendar/event.h) ---------------
  std::vector<calendar::StoredEvent> listEvents() const override;
  std::optional<calendar::StoredEvent> getEvent(const std::string& id) const override;
  Result<calendar::StoredEvent> createEvent(const json& input) override;
  Result<calendar::StoredEvent> updateEvent(const std::string& id, const json& patch) override;
  Result<void> deleteEvent(const std::string& id) override;
  Result<void> together(const std::function<Result<void>()>& work) override;

 private:
  using Step = std::function<void(std::function<void()> finished)>;
  // The key views the summary's own strings and points at it, so walking the list in order
  // needs no lookup by id; the pointer takes no part in the order.
  struct OrderKey {
    bool pinned;
    std::string_view updatedAt;
    std::string_view id;
    const NoteSummary* note = nullptr;
    bool operator<(const OrderKey& other) const;
  };
  class ViewContext;

  std::string newId() const;
  std::int64_t nowMs() const { return options_.clock->nowMs(); }
  // Runs `step` after every earlier write to the same note has finished.
  void chain(const std::string& noteId, Step step);
  void chainFinished(const std::string& noteId);
  // Posts fn to the engine unless this engine is gone by then.
  void later(std::function<void()> fn);

  // The generic write: applies the patch to the stored row; nothing is written when no synced
  // field changes.
  Result<json> writePatch(std::string_view table, const json& stored, const json& patch);
  Result<json> storeRow(std::string_view table, json row);
  // The row of this workspace ("not_found" otherwise; "invalid" for an empty id).
  Result<json> loadLive(std::string_view table, const std::string& id);
  Result<json> patchPlain(std::string_view table, const std::string& id, const json& patch);
  // The note's body as its tasks are edited: opened when sealed; "LOCKED" when it cannot be.
  Result<json> readableBody(const json& stored);
  void patchNoteWith(const std::string& id, std::function<Result<json>(const json& stored)> makePatch, RowDone done);
  void deleteNotesThen(std::vector<std::string> noteIds, std::function<void(Result<void>)> then);
  void patchNotesThen(std::vector<std::string> noteIds, const json& patch, std::function<void(Result<void>)> then);
  // Ids of the notebook's notes: trashed 1, untrashed 0, all -1.
  std::vector<std::string> notesOfNotebook(const std::string& notebookId, int trashed) const;
  void notebookAfterNotes(const std::string& id, std::function<void(std::function<void(Result<void>)>)> notes,
                          json notebookPatch, Done done);

  void putRowInView(std::string_view table, const json& row);
  void putNote(const json& row);
  void dropNote(const std::string& id);
  void indexNote(const NoteSummary& note, std::string_view bodyText);
  std::string tagNamesOf(const NoteSummary& note) const;
  void reindexNotesWithTag(const std::string& tagId);
  void notify(std::vector<std::string> tables);
  void told(std::string_view table, std::string_view id);
  std::vector<const NoteSummary*> inOrder() const;

  RepoOptions options_;
  NoteSealing* sealing_ = nullptr;
  StorageQuota* quota_ = nullptr;
  std::shared_ptr<const platform::TimeZone> timeZone_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The view: live rows per table (notes as summaries), the list order, reverse links and the
  // search index.
  std::unordered_map<std::string, std::unique_ptr<NoteSummary>> notes_;
  std::set<OrderKey> order_;
  std::unordered_map<std::string, std::set<std::string>> linkedFrom_;
  std::map<std::string, json> rows_[4];  // notebooks, tags, attachments, events
  SearchIndex index_;

  std::unordered_map<std::string, std::deque<Step>> chains_;
  std::vector<std::function<void()>> settleWaiters_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
};

}  // namespace vd::notes
