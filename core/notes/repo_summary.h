#pragma once
// Note rows turned into the summaries the view keeps, and summaries and task entries turned
// into the JSON the page reads.
#include "core/notes/note_summary.h"
#include "core/util/result.h"

namespace vd::notes {

struct TaskEntry;

// Everything a list needs from a stored note row, derived once. A body that is a personal
// envelope gives no snippet, tasks, links or flags, and the summary carries the envelope's
// key id, author and vault id, locked.
NoteSummary summarize(const json& row);

// The note row's fields (without body and body text) plus the derived ones, snake_case.
json summaryJson(const NoteSummary& note);
json taskEntryJson(const TaskEntry& entry);

}  // namespace vd::notes
