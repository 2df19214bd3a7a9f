#pragma once
// The tasks board: every open and finished task of the workspace's notes, grouped by when it
// is due. Dates are the user's local dates, handed in by the caller so the board follows the
// page's time zone rather than the process's.
#include "core/notes/repo.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::notes {

struct TasksBoard {
  std::vector<TaskEntry> overdue;   // dated before today, by date
  std::vector<TaskEntry> today;     // dated today, by date (reminder time)
  std::vector<TaskEntry> upcoming;  // dated after today, by date
  std::vector<TaskEntry> someday;   // no date, newest note first
  std::vector<TaskEntry> done;      // ticked, newest note first
  int open = 0;                     // entries not ticked
  std::optional<std::string> nextReminder;  // earliest reminder of an open task after now
};

// `entries` as listTasks gives them; entries without text are left out. `today` is the local
// date "YYYY-MM-DD", `now` the local time "YYYY-MM-DDTHH:MM". An entry's date is its due date,
// else the date of its reminder.
TasksBoard buildTasksBoard(std::vector<TaskEntry> entries, std::string_view today, std::string_view now);

json tasksBoardJson(const TasksBoard& board);

// The local date and minute of a moment, in the process's time zone: the board's defaults when
// the page does not say.
std::string localDate(std::int64_t ms);
std::string localMinute(std::int64_t ms);

}  // namespace vd::notes
