/*
 * Exposes the note repo, its tasks, notebooks, tags, versions and sealing to the bridge as named
 * operations that take a JSON argument list and answer through a Reply. registerRepoOperations
 * wraps each operation so it runs on the engine thread and resolves the current session there,
 * through `current`, at the moment it runs. Argument helpers turn each bad argument into an
 * "invalid" error that names it. Read operations go through `now` and answer at once from the
 * repo's view, while write operations hand the reply on to the repo's asynchronous callbacks.
 * forwardRepoChanges turns each change of the repo's view into a "repo:changed" event listing the
 * tables.
 */
#include "core/notes/repo_bridge.h"

#include "core/notes/encrypted_notebooks.h"
#include "core/notes/note_sealing.h"
#include "core/notes/repo.h"
#include "core/notes/repo_summary.h"
#include "core/notes/tasks_board.h"
#include "core/notes/versions.h"

#include <memory>
#include <regex>
#include <string>

namespace vd::notes {
namespace {

using Op = std::function<void(RepoAccess& access, const json& args, bridge::Reply reply)>;

// An argument counts as absent when the list is too short or holds null there, so a caller may
// leave trailing optional arguments out or pass null explicitly with the same effect.
bool absent(const json& args, std::size_t i) { return i >= args.size() || args[i].is_null(); }

// The error that every argument check answers: code "invalid", with a message built from the name
// and the expectation, for example "days must be a whole number of days".
Error invalidArg(const char* name, const char* what) {
  return Error::make("invalid", std::string(name) + " must be " + what);
}

// An optional text argument: nothing when left out or null.
Result<std::optional<std::string>> optionalString(const json& args, std::size_t i, const char* name) {
  if (absent(args, i)) return std::optional<std::string>();
  if (!args[i].is_string()) return invalidArg(name, "a string");
  return std::optional<std::string>(args[i].get<std::string>());
}

// An optional options object: {} when left out or null.
Result<json> optionsArg(const json& args, std::size_t i, const char* name) {
  if (absent(args, i)) return json::object();
  if (!args[i].is_object()) return invalidArg(name, "an object");
  return args[i];
}

// A member of an options object that must be a string (or null) when present.
Result<std::optional<std::string>> optionalMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalidArg(key, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// A boolean member of an options object: the fallback when the member is missing or null, and
// "invalid" for any other type, so the string "true" is rejected rather than read as true.
Result<bool> flagMember(const json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return invalidArg(key, "true or false");
  return it->get<bool>();
}

// Keeps the order the repo gave, so list order on screen is the repo's order.
json summariesJson(const std::vector<const NoteSummary*>& notes) {
  json out = json::array();
  for (const NoteSummary* n : notes) out.push_back(summaryJson(*n));
  return out;
}

// The per-notebook and per-tag maps become JSON objects keyed by id.
json countsJson(const NoteCounts& c) {
  return {{"all", c.all},     {"pinned", c.pinned}, {"archive", c.archive},     {"trash", c.trash},
          {"tasks", c.tasks}, {"notebooks", c.notebooks}, {"tags", c.tags}};
}

// Turns "nothing" into JSON null, so the caller gets null for a note or tag that does not exist
// instead of an error.
json optionalJson(const std::optional<json>& value) { return value ? *value : json(nullptr); }

// Adapts a Reply to the repo's Result<void> callbacks: success answers null, failure passes the
// error on unchanged.
std::function<void(Result<void>)> answerVoid(bridge::Reply reply) {
  return [reply = std::move(reply)](Result<void> r) { reply(r.ok() ? Result<json>(json(nullptr)) : Result<json>(r.takeError())); };
}

// The shape of a sync operation: answers at once from the view.
Op now(std::function<Result<json>(RepoAccess&, const json&)> fn) {
  return [fn = std::move(fn)](RepoAccess& access, const json& args, bridge::Reply reply) { reply(fn(access, args)); };
}

// The VD_TRY of write operations, whose lambdas return void: evaluates expr, replies with its
// error and returns from the enclosing lambda on failure, and otherwise binds the value to decl.
// The temporary is named decl_r, so each decl must be a fresh name in its scope.
#define VD_ARG(decl, expr)            \
  auto decl##_r = (expr);             \
  if (!decl##_r.ok()) {               \
    reply(decl##_r.takeError());      \
    return;                           \
  }                                   \
  auto decl = std::move(decl##_r).value()

// Built once on first use. regex_match needs the whole string to match, so trailing characters
// fail; only the shape is checked, not whether the digits form a real date.
const std::regex& localDatePattern() {
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2})");
  return pattern;
}
const std::regex& localMinutePattern() {
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
  return pattern;
}

std::map<std::string, Op> noteOperations() {
  std::map<std::string, Op> ops;
  // Without a first argument the list stays empty, which Repo::reload takes as all tables; a list
  // holding any non-string fails as a whole before anything is reloaded.
  ops["repo.reload"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    std::vector<std::string> tables;
    if (!absent(args, 0)) {
      if (!args[0].is_array()) return invalidArg("tables", "a list of table names");
      for (const auto& t : args[0]) {
        if (!t.is_string()) return invalidArg("tables", "a list of table names");
        tables.push_back(t.get<std::string>());
      }
    }
    VD_TRY_VOID(a.repo->reload(std::move(tables)));
    return json(nullptr);
  });
  // The reply is held until every note write issued so far has finished, so a caller can wait for
  // its pending writes.
  ops["repo.settle"] = [](RepoAccess& a, const json&, bridge::Reply reply) {
    a.repo->settle([reply = std::move(reply)] { reply(json(nullptr)); });
  };
  ops["repo.searchSize"] = now([](RepoAccess& a, const json&) -> Result<json> { return json(a.repo->searchSize()); });
  ops["repo.listNotes"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const json o = VD_TRY(optionsArg(args, 0, "options"));
    ListNotesOptions options;
    // A missing view becomes "all"; an unknown view string is passed through and the repo treats
    // it as all.
    options.view = VD_TRY(optionalMember(o, "view")).value_or("all");
    options.notebookId = VD_TRY(optionalMember(o, "notebookId"));
    options.tagId = VD_TRY(optionalMember(o, "tagId"));
    options.query = VD_TRY(optionalMember(o, "query")).value_or("");
    return summariesJson(a.repo->listNotes(options));
  });
  ops["repo.counts"] = now([](RepoAccess& a, const json&) -> Result<json> { return countsJson(a.repo->counts()); });
  ops["repo.peekNote"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string id = VD_TRY(bridge::stringArg(args, 0, "id"));
    const NoteSummary* n = a.repo->peekNote(id);
    return n != nullptr ? summaryJson(*n) : json(nullptr);
  });
  ops["repo.getNote"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string id = VD_TRY(bridge::stringArg(args, 0, "id"));
    return optionalJson(VD_TRY(a.repo->getNote(id)));
  });
  ops["repo.backlinks"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string id = VD_TRY(bridge::stringArg(args, 0, "id"));
    return summariesJson(a.repo->backlinks(id));
  });
  ops["repo.findByTitlePrefix"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string prefix = VD_TRY(bridge::stringArg(args, 0, "prefix"));
    const auto notebookId = VD_TRY(optionalString(args, 1, "notebookId"));
    const NoteSummary* n = a.repo->findByTitlePrefix(prefix, notebookId);
    return n != nullptr ? summaryJson(*n) : json(nullptr);
  });

  ops["repo.createNote"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(fields, optionsArg(args, 0, "fields"));
    a.repo->createNote(std::move(fields), std::move(reply));
  };
  ops["repo.updateNote"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    VD_ARG(patch, bridge::objectArg(args, 1, "patch"));
    a.repo->updateNote(id, std::move(patch), std::move(reply));
  };
  ops["repo.togglePin"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    a.repo->togglePin(id, std::move(reply));
  };
  ops["repo.archiveNote"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    // `on` may be left out, which archives; a value that is present but not a boolean is rejected
    // before the repo is called.
    if (!absent(args, 1) && !args[1].is_boolean()) {
      reply(invalidArg("on", "true or false"));
      return;
    }
    // The `||` short-circuits, so get<bool> is only reached once args[1] is known to be a boolean.
    a.repo->archiveNote(id, absent(args, 1) || args[1].get<bool>(), std::move(reply));
  };
  ops["repo.trashNote"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    VD_ARG(time, optionalString(args, 1, "time"));
    // A missing time becomes the empty string, which trashNote takes as now.
    a.repo->trashNote(id, time.value_or(""), std::move(reply));
  };
  ops["repo.restoreNote"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    a.repo->restoreNote(id, std::move(reply));
  };
  ops["repo.deleteNoteForever"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    a.repo->deleteNoteForever(id, answerVoid(std::move(reply)));
  };
  ops["repo.emptyTrash"] = [](RepoAccess& a, const json&, bridge::Reply reply) {
    a.repo->emptyTrash(answerVoid(std::move(reply)));
  };
  ops["repo.purgeExpiredTrash"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(options, optionsArg(args, 0, "options"));
    // `days` defaults to kTrashDays when the options leave it out.
    const json days = options.value("days", json(kTrashDays));
    // The upper bound keeps get<int>() in range; 0 is allowed and purges everything trashed before
    // now.
    if (!days.is_number_integer() || days.get<std::int64_t>() < 0 || days.get<std::int64_t>() > 100'000) {
      reply(invalidArg("days", "a whole number of days"));
      return;
    }
    // The PurgeCounts are answered as {notes, notebooks}.
    a.repo->purgeExpiredTrash(days.get<int>(), [reply = std::move(reply)](Result<PurgeCounts> r) {
      if (!r.ok()) {
        reply(r.takeError());
        return;
      }
      reply(json{{"notes", r->notes}, {"notebooks", r->notebooks}});
    });
  };
  return ops;
}

std::map<std::string, Op> taskOperations() {
  std::map<std::string, Op> ops;
  ops["repo.listTasks"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const json o = VD_TRY(optionsArg(args, 0, "options"));
    // Archived notes' tasks are left out unless includeArchived is true.
    const bool includeArchived = VD_TRY(flagMember(o, "includeArchived", false));
    json out = json::array();
    for (const auto& e : a.repo->listTasks(includeArchived)) out.push_back(taskEntryJson(e));
    return out;
  });
  ops["repo.tasksBoard"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const json o = VD_TRY(optionsArg(args, 0, "options"));
    const auto today = VD_TRY(optionalMember(o, "today"));
    const auto minute = VD_TRY(optionalMember(o, "now"));
    // `today` and `now` are checked for shape only; either one left out is derived from the repo
    // clock through localDate and localMinute.
    if (today && !std::regex_match(*today, localDatePattern())) return invalidArg("today", "a date YYYY-MM-DD");
    if (minute && !std::regex_match(*minute, localMinutePattern())) return invalidArg("now", "a time YYYY-MM-DDTHH:MM");
    const std::int64_t nowMs = a.repo->clock().nowMs();
    // The board is always built from tasks of unarchived notes, whatever the options say.
    return tasksBoardJson(
        buildTasksBoard(a.repo->listTasks(false), today.value_or(localDate(nowMs)), minute.value_or(localMinute(nowMs))));
  });
  ops["repo.updateTask"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(noteId, bridge::stringArg(args, 0, "noteId"));
    // The index must be an unsigned JSON number; it is checked here because bridge::stringArg and
    // objectArg have no counterpart for it.
    if (absent(args, 1) || !args[1].is_number_unsigned()) {
      reply(invalidArg("index", "a task number from 0"));
      return;
    }
    VD_ARG(patchJson, bridge::objectArg(args, 2, "patch"));
    // TaskPatch::fromJson validates the patch's fields; its error goes back to the caller as it
    // is.
    VD_ARG(patch, TaskPatch::fromJson(patchJson));
    a.repo->updateTask(noteId, args[1].get<std::size_t>(), patch, std::move(reply));
  };
  ops["repo.appendTask"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(noteId, bridge::stringArg(args, 0, "noteId"));
    VD_ARG(text, bridge::stringArg(args, 1, "text"));
    a.repo->appendTaskTo(noteId, text, std::move(reply));
  };
  return ops;
}

std::map<std::string, Op> notebookAndTagOperations() {
  std::map<std::string, Op> ops;
  ops["repo.listNotebooks"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const json o = VD_TRY(optionsArg(args, 0, "options"));
    const bool trashed = VD_TRY(flagMember(o, "trashed", false));
    return json(a.repo->listNotebooks(trashed));
  });
  ops["repo.createNotebook"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string name = VD_TRY(bridge::stringArg(args, 0, "name"));
    const json fields = VD_TRY(optionsArg(args, 1, "fields"));
    return a.repo->createNotebook(name, fields);
  });
  ops["repo.renameNotebook"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string id = VD_TRY(bridge::stringArg(args, 0, "id"));
    const std::string name = VD_TRY(bridge::stringArg(args, 1, "name"));
    return a.repo->renameNotebook(id, name);
  });
  ops["repo.trashNotebook"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    VD_ARG(time, optionalString(args, 1, "time"));
    a.repo->trashNotebook(id, time.value_or(""), answerVoid(std::move(reply)));
  };
  ops["repo.restoreNotebook"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    a.repo->restoreNotebook(id, answerVoid(std::move(reply)));
  };
  ops["repo.deleteNotebookForever"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    a.repo->deleteNotebookForever(id, answerVoid(std::move(reply)));
  };
  ops["repo.listTags"] = now([](RepoAccess& a, const json&) -> Result<json> { return json(a.repo->listTags()); });
  ops["repo.ensureTag"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string name = VD_TRY(bridge::stringArg(args, 0, "name"));
    return optionalJson(VD_TRY(a.repo->ensureTag(name)));
  });
  ops["repo.deleteTag"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string id = VD_TRY(bridge::stringArg(args, 0, "id"));
    VD_TRY_VOID(a.repo->deleteTag(id));
    return json(nullptr);
  });
  return ops;
}

std::map<std::string, Op> versionOperations() {
  std::map<std::string, Op> ops;
  ops["repo.listVersions"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    return a.versions->list(VD_TRY(bridge::stringArg(args, 0, "noteId")));
  });
  ops["repo.getVersion"] = now([](RepoAccess& a, const json& args) -> Result<json> {
    const std::string versionId = VD_TRY(bridge::stringArg(args, 0, "versionId"));
    const std::string noteId = VD_TRY(bridge::stringArg(args, 1, "noteId"));
    return optionalJson(VD_TRY(a.versions->get(versionId, noteId)));
  });
  ops["repo.snapshotNote"] = [](RepoAccess& a, const json& args, bridge::Reply reply) {
    VD_ARG(noteId, bridge::stringArg(args, 0, "noteId"));
    VD_ARG(options, optionsArg(args, 1, "options"));
    VD_ARG(force, flagMember(options, "force", false));
    // take copies the access, id, flag and reply, so it stays valid when settle runs it later. It
    // reads the stored row as it is, sealed or not, and answers the new version's id, or null when
    // versions took no snapshot.
    auto take = [a, noteId, force, reply] {
      auto note = a.repo->storedNote(noteId);
      if (!note.ok()) {
        reply(note.takeError());
        return;
      }
      auto id = a.versions->snapshot(*note, force);
      reply(id.ok() ? Result<json>(id->has_value() ? json(**id) : json(nullptr)) : Result<json>(id.takeError()));
    };
    // A forced snapshot (the pane closing, the window hiding) must hold the edits still on
    // their way to the store.
    if (force) {
      a.repo->settle(take);
    } else {
      take();
    }
  };
  return ops;
}

// Personally locked notes and encrypted notebooks. Every session has its sealing; a call
// without one (a window still starting) fails like a locked vault would not: "no_vault".
std::map<std::string, Op> sealingOperations() {
  std::map<std::string, Op> ops;
  // Wraps an operation that needs the session's PersonalSealing: without one it answers "no_vault"
  // before any argument is read.
  const auto withSealing = [](std::function<void(PersonalSealing&, const json&, bridge::Reply)> fn) -> Op {
    return [fn = std::move(fn)](RepoAccess& a, const json& args, bridge::Reply reply) {
      if (a.sealing == nullptr) return reply(Error::make("no_vault", "this workspace has no vault"));
      fn(*a.sealing, args, std::move(reply));
    };
  };
  ops["repo.lockNote"] = withSealing([](PersonalSealing& s, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    s.lockNote(id, std::move(reply));
  });
  ops["repo.unlockNote"] = withSealing([](PersonalSealing& s, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    s.unlockNote(id, std::move(reply));
  });
  ops["repo.rekeyNotebook"] = withSealing([](PersonalSealing& s, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    // Unlike archiveNote, `on` is required here.
    if (absent(args, 1) || !args[1].is_boolean()) return reply(invalidArg("on", "true or false"));
    s.rekeyNotebook(id, args[1].get<bool>(), [reply = std::move(reply)](Result<RekeyOutcome> r) {
      if (!r.ok()) return reply(r.takeError());
      // The rekey outcome is answered as {changed, failed}.
      reply(json{{"changed", r->changed}, {"failed", r->failed}});
    });
  });
  ops["repo.lockState"] = withSealing([](PersonalSealing& s, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    reply(json(s.lockState(id)));
  });
  ops["repo.openEnvelope"] = withSealing([](PersonalSealing& s, const json& args, bridge::Reply reply) {
    VD_ARG(noteId, bridge::stringArg(args, 0, "noteId"));
    // A missing second argument is passed on as a null json.
    const auto opened = s.openEnvelope(noteId, absent(args, 1) ? json() : args[1]);
    reply(opened ? json{{"title", opened->title}, {"body", opened->body}} : json(nullptr));
  });
  // The workspace's list of encrypted notebooks: {state, list}.
  const auto encrypted = [](std::function<void(EncryptedNotebooks&, const json&, std::function<void(Result<void>)>)> fn) -> Op {
    return [fn = std::move(fn)](RepoAccess& a, const json& args, bridge::Reply reply) {
      if (a.encryptedNotebooks == nullptr) return reply(Error::make("no_vault", "this workspace has no vault"));
      EncryptedNotebooks& list = *a.encryptedNotebooks;
      fn(list, args, [&list, reply = std::move(reply)](Result<void> r) {
        if (!r.ok()) return reply(r.takeError());
        reply(json{{"state", list.state()}, {"list", list.list()}});
      });
    };
  };
  // Changes nothing and answers the current state and list at once.
  ops["repo.encryptedNotebooks"] = encrypted([](EncryptedNotebooks&, const json&, auto done) { done(okResult()); });
  ops["repo.refreshEncryptedNotebooks"] = encrypted([](EncryptedNotebooks& list, const json&, auto done) { list.refresh(done); });
  ops["repo.setNotebookEncrypted"] = encrypted([](EncryptedNotebooks& list, const json& args, auto done) {
    // Errors here go through done, which passes them to the reply, because this lambda has no
    // reply of its own for VD_ARG to use.
    auto id = bridge::stringArg(args, 0, "id");
    if (!id.ok()) return done(id.takeError());
    if (absent(args, 1) || !args[1].is_boolean()) return done(invalidArg("on", "true or false"));
    list.set(*id, args[1].get<bool>(), done);
  });
  // Uses the sealing rather than the list: a notebook with no seal row answers null.
  ops["repo.encryptedNotebook"] = withSealing([](PersonalSealing& s, const json& args, bridge::Reply reply) {
    VD_ARG(id, bridge::stringArg(args, 0, "id"));
    reply(s.encryptedNotebook(id).value_or(json()));
  });
  return ops;
}

}  // namespace

void registerRepoOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<RepoAccess()> current) {
  // Each group's map is built once here and its operations are moved into the dispatcher's
  // handlers.
  for (auto group : {noteOperations(), taskOperations(), notebookAndTagOperations(), versionOperations(), sealingOperations()}) {
    for (auto& [name, op] : group) {
      // The engine is captured by reference and must outlive the dispatcher's handlers; args are
      // copied into the posted task so it does not depend on the caller's arguments still existing
      // when it runs.
      dispatcher.add(name, [&engine, current, op = std::move(op)](const json& args, bridge::Reply reply) {
        engine.post([current, op, args, reply = std::move(reply)]() mutable {
          RepoAccess access = current();
          // A session needs both a repo and versions. The sealing and the encrypted notebook list
          // may be null, and the operations that use them check for them themselves.
          if (access.repo == nullptr || access.versions == nullptr) {
            reply(Error::make("no_session", "no workspace session is open"));
            return;
          }
          op(access, args, std::move(reply));
        });
      });
    }
  }
}

// Answers the unsubscribe function from Repo::subscribe; the dispatcher is captured by reference,
// so the caller must unsubscribe before the dispatcher is destroyed.
std::function<void()> forwardRepoChanges(bridge::Dispatcher& dispatcher, Repo& repo) {
  return repo.subscribe([&dispatcher](const std::vector<std::string>& tables) {
    dispatcher.emit("repo:changed", json{{"tables", tables}});
  });
}

}  // namespace vd::notes
