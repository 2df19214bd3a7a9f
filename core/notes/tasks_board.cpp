/*
 * Sorts a workspace's task entries into the board's groups and turns the board into JSON.
 * buildTasksBoard takes the entries by value and moves each kept entry into one of five lists,
 * while it counts open tasks and tracks the soonest reminder still ahead. It then orders the
 * lists; tasksBoardJson only reads the finished board. Every date test is a plain string
 * comparison, so it relies on due dates, reminders, `today` and `now` all being zero-padded and
 * starting with "YYYY-MM-DD".
 */
#include "core/notes/tasks_board.h"

#include "core/notes/repo_summary.h"

#include <algorithm>
#include <ctime>

namespace vd::notes {
namespace {

// A due date wins over a reminder. A reminder's first ten characters are its date part, so the
// result compares directly with `today`.
std::string dateKey(const TaskEntry& e) {
  if (e.item.due) return *e.item.due;
  if (e.item.remind) return e.item.remind->substr(0, 10);
  return {};
}

// Unlike dateKey, this keeps the reminder's time, so same-day reminders sort by minute. A bare due
// date is a prefix of a same-day reminder and so sorts before it.
std::string sortKey(const TaskEntry& e) { return e.item.due ? *e.item.due : e.item.remind.value_or(""); }

void byDate(std::vector<TaskEntry>& list) {
  // A stable sort keeps listTasks order among entries with equal keys.
  std::stable_sort(list.begin(), list.end(), [](const TaskEntry& a, const TaskEntry& b) { return sortKey(a) < sortKey(b); });
}

void newestNoteFirst(std::vector<TaskEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TaskEntry& a, const TaskEntry& b) { return a.updatedAt > b.updatedAt; });
}

json entriesJson(const std::vector<TaskEntry>& list) {
  json out = json::array();
  for (const auto& e : list) out.push_back(taskEntryJson(e));
  return out;
}

std::string localFormat(std::int64_t ms, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  // The conversion uses the process's time zone, not the page's.
  localtime_r(&seconds, &parts);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, n);
}

}  // namespace

TasksBoard buildTasksBoard(std::vector<TaskEntry> entries, std::string_view today, std::string_view now) {
  TasksBoard board;
  for (auto& e : entries) {
    if (e.item.clean.empty()) continue;
    if (e.item.checked) {
      board.done.push_back(std::move(e));
      continue;
    }
    ++board.open;
    // The strict comparison leaves out a reminder equal to `now`.
    if (e.item.remind && *e.item.remind > now && (!board.nextReminder || *e.item.remind < *board.nextReminder)) {
      board.nextReminder = *e.item.remind;
    }
    const std::string date = dateKey(e);
    if (date.empty()) {
      board.someday.push_back(std::move(e));
    } else if (date < today) {
      board.overdue.push_back(std::move(e));
    } else if (date == today) {
      board.today.push_back(std::move(e));
    } else {
      board.upcoming.push_back(std::move(e));
    }
  }
  byDate(board.overdue);
  byDate(board.today);
  byDate(board.upcoming);
  newestNoteFirst(board.someday);
  newestNoteFirst(board.done);
  return board;
}

json tasksBoardJson(const TasksBoard& board) {
  return {{"overdue", entriesJson(board.overdue)},   {"today", entriesJson(board.today)},
          {"upcoming", entriesJson(board.upcoming)}, {"someday", entriesJson(board.someday)},
          {"done", entriesJson(board.done)},         {"open", board.open},
          {"nextReminder", board.nextReminder ? json(*board.nextReminder) : json(nullptr)}};
}

std::string localDate(std::int64_t ms) { return localFormat(ms, "%Y-%m-%d"); }
std::string localMinute(std::int64_t ms) { return localFormat(ms, "%Y-%m-%dT%H:%M"); }

}  // namespace vd::notes
