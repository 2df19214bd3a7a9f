#pragma once
// Taking every note of a workspace out: a ZIP of Markdown files (folders for notebooks, front
// matter, images beside the notes) or one ENEX file.
#include "core/notes/document_export.h"
#include "core/util/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::notes {
class Repo;
}

namespace vd::exchange {

struct ExportNote {
  std::string title;
  json body;                            // the note document (null for none)
  std::optional<std::string> notebook;  // the name of its own notebook, when that still exists
  std::vector<std::string> tags;        // names that still resolve
  std::string createdAt;                // ISO text or ""
  std::string updatedAt;
  bool pinned = false;
  bool archived = false;
  std::optional<std::string> sourceUrl;
};

// The notes an export takes, read in full: current ones, then archived ones, each in list
// order; none from the trash and none sealed beyond this device's keys. Engine thread.
std::vector<ExportNote> collectExportNotes(notes::Repo& repo);

using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;

struct ExportOptions {
  notes::MediaFetch fetch;  // the bytes behind "att:" and "slocal:" sources; a failure drops that image
  ExportProgress onProgress;
  std::vector<std::pair<std::string, std::string>> extraFiles;  // added at the end (the backup's "events.ics")
  std::int64_t nowMs = 0;
  // The archive's compression: 6, or none for an archive that is sealed right after.
  bool compress = true;
};

struct ExportResult {
  std::string bytes;
  std::size_t count = 0;
};

// The front matter block of a note, ending with an empty line.
std::string frontMatterOf(const ExportNote& note);

Result<ExportResult> exportMarkdownZip(const std::vector<ExportNote>& notes, const ExportOptions& options);
Result<ExportResult> exportEnex(const std::vector<ExportNote>& notes, const ExportOptions& options);

// "verdalis-2024-05-01.zip" or ".enex", by the UTC date.
std::string exportName(std::int64_t nowMs, std::string_view extension);

}  // namespace vd::exchange
