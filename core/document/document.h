#pragma once
// The note document: the rich-text JSON tree the editor saves as a note's body, and the pure
// functions the engine, search, sync and export apply to it. None of them changes its input;
// edits return a new document. A document that is missing, not an object or not of type "doc"
// counts as empty; nodes of unknown types are kept and contribute only their children's text.
// Every length here counts UTF-16 code units, as the page does.
#include "core/util/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::notes {

inline constexpr std::size_t kBodyTextChars = 200000;  // body text kept per note
inline constexpr std::size_t kSnippetChars = 140;      // default snippet length
inline constexpr std::size_t kCardSnippetChars = 180;  // the note cards' snippet length
inline constexpr std::size_t kTaskItemsLimit = 200;    // task items kept per note

// The note's plain text: blocks end with a line break, runs of three or more line breaks
// become two, trimmed, cut to `limit` units without splitting a character.
std::string docToText(const json& doc, std::size_t limit = kBodyTextChars);

// The text with every run of white space made one space, trimmed; when longer than `length`
// units, its first length - 1 units followed by "…".
std::string snippetOf(std::string_view text, std::size_t length = kSnippetChars);

struct TaskCounts {
  int done = 0;
  int total = 0;
  json toJson() const;  // {done, total}
};
TaskCounts taskCounts(const json& doc);

struct NoteFeatures {
  std::vector<std::string> links;  // ids of note links, each once, in document order
  bool hasLink = false;            // a link that is not a note link
  bool hasImage = false;           // an image that is not a sketch
  bool hasSketch = false;
  bool hasAudio = false;
  bool hasCode = false;
  json toJson() const;  // {links, hasLink, hasImage, hasSketch, hasAudio, hasCode}
};
NoteFeatures noteFeatures(const json& doc);

// Due date ("📅 YYYY-MM-DD") and reminder ("⏰ YYYY-MM-DD HH:MM") markers in a task's text.
struct TaskMarkers {
  std::optional<std::string> due;     // "YYYY-MM-DD"
  std::optional<std::string> remind;  // "YYYY-MM-DDTHH:MM"
  std::string clean;                  // the text without its markers, trimmed
};
TaskMarkers parseTaskMarkers(std::string_view text);

struct TaskItem {
  int i = 0;         // index among all task items of the document, parents before children
  std::string text;  // the text of the item's first child
  bool checked = false;
  std::optional<std::string> due;
  std::optional<std::string> remind;
  std::string clean;
  json toJson() const;  // {i, text, checked, due, remind, clean}; absent markers are null
};
std::vector<TaskItem> taskItems(const json& doc, std::size_t limit = kTaskItemsLimit);

// A change to one task item. For due and remind, "set" with no value clears the marker.
struct TaskPatch {
  std::optional<bool> checked;
  bool setDue = false;
  std::optional<std::string> due;  // "YYYY-MM-DD"
  bool setRemind = false;
  std::optional<std::string> remind;  // "YYYY-MM-DDTHH:MM" or "YYYY-MM-DD HH:MM"

  // Reads {checked?, due?, remind?}; a key holding null clears. Refuses wrong types and
  // dates or times that do not exist ("invalid").
  static Result<TaskPatch> fromJson(const json& patch);
};

// The document with task item `index` (depth first, from 0) changed; unchanged when there is
// no such item, or when the patch holds a date or time that TaskPatch::fromJson would refuse.
// Documents are taken by value so callers can move theirs in and nothing is copied; it never
// fails, so a moved-in document always comes back.
json setTaskItem(json doc, std::size_t index, const TaskPatch& patch);

// The document (or a new one when `doc` is not a document) with a new unticked task at the end.
json appendTask(json doc, std::string_view text);

// Ids of the "att:" and "slocal:" references in image and audio sources, each once.
std::vector<std::string> attachmentIds(const json& doc);

// True for "note:" followed by 8 to 64 ASCII letters, digits or hyphens.
bool isNoteLink(std::string_view href);
// The id of a note link, or nothing.
std::optional<std::string> noteLinkId(std::string_view href);

// A typed link target made canonical: trimmed, control characters removed, a scheme added
// when missing ("mailto:" for an e-mail address, "https:" before "//", else "https://"), then
// parsed; only http and https URLs with a host and mailto URLs come back.
std::optional<std::string> normalizeLink(std::string_view text);
// True for a note link or a target normalizeLink accepts.
bool isAllowedLink(std::string_view text);
// True when an already stored target may be written out as a link (scheme http, https or
// mailto); exports write "#" for anything else.
bool hasSafeLinkScheme(std::string_view href);

}  // namespace vd::notes
