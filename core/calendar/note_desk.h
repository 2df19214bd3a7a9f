#pragma once
// What the calendar needs of the notes beside it: dated checklist items to show and remind of,
// whether a linked note still exists, and a place to write meeting notes. The note engine
// (notes::Repo) implements it in core/notes/repo_calendar.cpp, so the calendar still never
// depends on the notes module.
#include "core/util/result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::calendar {

struct CalendarTask {
  std::string noteId;
  std::string noteTitle;
  int i = 0;                          // the item's index among its note's task items
  std::string text;                   // without its date markers
  bool checked = false;
  std::optional<std::string> due;     // "YYYY-MM-DD"
  std::optional<std::string> remind;  // "YYYY-MM-DDTHH:MM", local wall clock
};

class NoteDesk {
 public:
  virtual ~NoteDesk() = default;
  // Task items of notes neither trashed nor archived that carry a due date or a reminder.
  virtual std::vector<CalendarTask> calendarTasks() const = 0;
  // The title of a note that exists and is not in the trash; nothing otherwise.
  virtual std::optional<std::string> liveNoteTitle(const std::string& id) const = 0;
  // The id of the untrashed notebook named exactly `name`, created with `colour` when absent.
  virtual Result<std::string> notebookNamed(const std::string& name, const std::string& colour) = 0;
  // A new note in the notebook; done gets its id.
  virtual void createNoteIn(const std::string& notebookId, const std::string& title, json body,
                            std::function<void(Result<std::string>)> done) = 0;
};

}  // namespace vd::calendar
