/*
 * Presents the notes repository to the calendar through its NoteDesk interface: it lists task
 * items that carry a due date or a reminder, answers titles only for notes neither deleted nor
 * trashed, finds or creates notebooks by exact name, and creates notes, reporting back just the
 * new note's id.
 */
#include "core/notes/calendar_desk.h"

namespace vd::notes {

std::vector<calendar::CalendarTask> CalendarDesk::calendarTasks() const {
  std::vector<calendar::CalendarTask> out;
  for (const auto& entry : repo_.listTasks(false)) {
    const TaskItem& item = entry.item;
    // A task with neither a due date nor a reminder has no place on the calendar and is left out.
    if (!item.due && !item.remind) continue;
    out.push_back({entry.noteId, entry.noteTitle, item.i, item.clean, item.checked, item.due, item.remind});
  }
  return out;
}

std::optional<std::string> CalendarDesk::liveNoteTitle(const std::string& id) const {
  const NoteSummary* note = repo_.peekNote(id);
  if (note == nullptr || note->deleted || note->trashed()) return std::nullopt;
  return note->title;
}

Result<std::string> CalendarDesk::notebookNamed(const std::string& name, const std::string& colour) {
  for (const auto& notebook : repo_.listNotebooks(false)) {
    // The match is exact and case-sensitive, and the first notebook listed wins; only without a
    // match is one created with the colour.
    if (notebook.value("name", "") == name) return notebook.value("id", "");
  }
  const json made = VD_TRY(repo_.createNotebook(name, {{"color", colour}}));
  return made.value("id", "");
}

void CalendarDesk::createNoteIn(const std::string& notebookId, const std::string& title, json body,
                                std::function<void(Result<std::string>)> done) {
  repo_.createNote({{"notebook_id", notebookId}, {"title", title}, {"body", std::move(body)}}, [done = std::move(done)](Result<json> made) {
    if (!made.ok()) return done(made.takeError());
    done(made->value("id", ""));
  });
}

}  // namespace vd::notes
