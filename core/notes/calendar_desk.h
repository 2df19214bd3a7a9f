#pragma once
// The notes as the calendar sees them (calendar::NoteDesk) over one note engine: dated task
// items for its grid and reminders, linked notes, and the meeting notes it files.
#include "core/calendar/note_desk.h"
#include "core/notes/repo.h"

namespace vd::notes {

class CalendarDesk final : public calendar::NoteDesk {
 public:
  explicit CalendarDesk(Repo& repo) : repo_(repo) {}
  std::vector<calendar::CalendarTask> calendarTasks() const override;
  std::optional<std::string> liveNoteTitle(const std::string& id) const override;
  Result<std::string> notebookNamed(const std::string& name, const std::string& colour) override;
  void createNoteIn(const std::string& notebookId, const std::string& title, json body,
                    std::function<void(Result<std::string>)> done) override;

 private:
  Repo& repo_;
};

}  // namespace vd::notes
