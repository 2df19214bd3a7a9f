#pragma once
// What the engine keeps in memory for each live note and what lists show: the note row without
// its body and body text, plus what is derived from the body once per write or reload (snippet,
// task counts, links, media flags, task items). Filters and list ordering work on this alone,
// so listing never touches the database or re-reads a document.
#include "core/document/document.h"

#include <optional>
#include <string>
#include <vector>

namespace vd::notes {

// Who sealed a personally locked note: the envelope's key id, author and vault id.
struct SealInfo {
  std::string kid;
  std::string by;
  std::string vid;
};

struct NoteSummary {
  // Row fields lists need (stored names in comments).
  std::string id;
  std::string workspaceId;                // workspace_id
  std::optional<std::string> notebookId;  // notebook_id
  std::string title;
  std::vector<std::string> tagIds;        // tag_ids, in the order added
  bool pinned = false;
  bool archived = false;
  std::optional<std::string> trashedAt;   // trashed_at (ISO)
  std::optional<std::string> sourceUrl;   // source_url
  bool deleted = false;
  std::string createdAt;                  // created_at (ISO; may be empty on odd rows)
  std::string updatedAt;                  // updated_at (ISO)
  bool dirty = false;                     // _dirty == 1: not yet acknowledged by the backend

  // Derived from the body.
  std::string snippet;                    // first 180 characters of the body text
  TaskCounts tasks;                       // ticked and all task items
  std::vector<std::string> links;         // ids of the notes this note links to
  bool hasLink = false;                   // a link that is not a note link
  bool hasImage = false;                  // an image that is not a sketch
  bool hasCode = false;
  bool hasAudio = false;
  bool hasSketch = false;
  std::vector<TaskItem> taskItems;

  // Personal sealing: present while the body is a personal envelope. `locked` stays true until
  // the note is opened in this session.
  std::optional<SealInfo> enc;
  bool locked = false;

  bool sealed() const { return enc.has_value(); }
  bool trashed() const { return trashedAt.has_value(); }
};

}  // namespace vd::notes
