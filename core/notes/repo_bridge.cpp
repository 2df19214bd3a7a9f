#include "core/notes/repo_bridge.h"

#include <initializer_list>
#include <string>

namespace vd::notes {

void registerRepoOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<Repo*()> current) {
  for (const char* name :
       {"repo.reload", "repo.settle", "repo.searchSize", "repo.listNotes", "repo.counts", "repo.peekNote",
        "repo.getNote", "repo.backlinks", "repo.findByTitlePrefix", "repo.createNote", "repo.updateNote",
        "repo.togglePin", "repo.archiveNote", "repo.trashNote", "repo.restoreNote", "repo.deleteNoteForever",
        "repo.emptyTrash", "repo.purgeExpiredTrash", "repo.listTasks", "repo.tasksBoard", "repo.updateTask",
        "repo.listNotebooks", "repo.createNotebook", "repo.renameNotebook", "repo.trashNotebook",
        "repo.restoreNotebook", "repo.deleteNotebookForever", "repo.listTags", "repo.ensureTag", "repo.deleteTag",
        "repo.listVersions", "repo.getVersion", "repo.snapshotNote"}) {
    dispatcher.add(name, [&engine, current, op = std::string(name)](const json&, bridge::Reply reply) {
      engine.post([current, op, reply = std::move(reply)] {
        if (current() == nullptr) {
          reply(Error::make("no_session", "no workspace session is open"));
          return;
        }
        reply(Error::make("unavailable", op + " is not available yet"));
      });
    });
  }
}

}  // namespace vd::notes
