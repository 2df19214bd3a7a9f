#pragma once
// The search language of the note list, the command bar and the link picker: free words for
// the full-text index mixed with filters ("key:value", "#tag"), each negatable with "-".
// Filters are decided on note summaries alone, so a list can be filtered on every keystroke.
#include "core/notes/note_summary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::notes {

struct QueryFilter {
  std::string key;    // "tag", "in", "is", "has", "updated" or "created"
  std::string value;  // lower-cased
  bool neg = false;
  bool operator==(const QueryFilter&) const = default;
};

struct ParsedQuery {
  std::string text;                  // the free words joined by single spaces, trimmed
  std::vector<QueryFilter> filters;  // in the order typed
  std::string raw;                   // the query as typed
};

// Never fails: anything that is not a known filter is searched as text.
ParsedQuery parseQuery(std::string_view query);

// What a filter needs from the engine's view besides the note itself.
class FilterContext {
 public:
  virtual ~FilterContext() = default;
  // Name of a live tag / notebook, or nothing for an unknown (e.g. deleted) id.
  virtual std::optional<std::string_view> tagName(std::string_view tagId) const = 0;
  virtual std::optional<std::string_view> notebookName(std::string_view notebookId) const = 0;
  // True when another live note links to this one.
  virtual bool hasBacklinks(std::string_view noteId) const = 0;
};

// True when the note passes the filter (inverted for a negated filter). `nowMs` is the current
// time, taken once per listing so every note is judged against the same moment.
bool matchFilter(const NoteSummary& note, const QueryFilter& filter, const FilterContext& context,
                 std::int64_t nowMs);

// The earliest time a note may have for "updated:" / "created:" with this value: "today" is
// the start of the current local day, "week" and "month" go back 7 and 30 days, "<n>d" n days;
// anything else is read as an ISO date or time (a date alone is midnight UTC). A value that
// is not a time gives 0, which every note passes.
std::int64_t filterSinceMs(std::string_view value, std::int64_t nowMs);

// A filter that asks for archived or trashed notes, so the listing must look at every note of
// the workspace instead of the current view.
bool widensToAllNotes(const QueryFilter& filter);

}  // namespace vd::notes
