#pragma once
// Reading the files a user chose (single files, folders, archives, archives inside archives)
// into import items: which program made them, which notebook each note belongs to, and which
// importer reads each file.
#include "core/exchange/import/image_resolver.h"
#include "core/exchange/import/import_item.h"
#include "core/util/result.h"
#include "core/zip/zip_reader.h"

#include <optional>
#include <string>
#include <vector>

namespace vd::exchange {

struct InputFile {
  std::string name;   // the file's own name
  std::string path;   // its path inside a chosen folder, else the name
  std::string bytes;
};

// Archives nest this deep at most: the chosen archive, and archives inside it.
inline constexpr int kMaxZipNesting = 2;

// Every file, with archives opened (hidden members, "__MACOSX/", folders and members over the
// size limit left out; nested archives expanded in place under their path without ".zip").
// Fails with the reader's message when an archive cannot be read, and with "too_large" when all
// archives together expand past the budget or hold more than zip::kMaxEntries members.
Result<std::vector<ExpandedFile>> expandFiles(std::vector<InputFile> files, zip::ExpansionBudget& budget,
                                              std::uint64_t maxMemberBytes = kImportLimits.maxZipBytes);

struct ImportResult {
  std::vector<ImportItem> items;
  std::vector<std::string> skipped;  // paths, or "path (message)" for files that failed
  std::string kind;                  // kinds met, joined by "+" in order; "none" when none
  std::size_t capped = 0;            // notes over the limit, left out

  // {items (without image bytes), skipped, kind, capped}
  json toJson() const;
};

struct ImportOptions {
  std::optional<std::string> source;  // "markdown", "notion", "evernote", "keep", "apple", "html"
  std::size_t maxNotes = kImportLimits.maxNotes;
};

ImportResult importExpanded(const std::vector<ExpandedFile>& files, const ImportOptions& options);

// Fails with code and message "ZIP_TOO_BIG:300" when an archive is over the limit; callers
// holding files on disk ask before reading them.
Result<void> checkZipSizes(const std::vector<std::pair<std::string, std::uint64_t>>& namesAndSizes);

// The whole reading: archives over the size limit refused before anything is read (code and
// message "ZIP_TOO_BIG:300"), expansion, the importers, and the note limit (the first notes
// kept, the others' titles added to skipped and counted in capped).
Result<ImportResult> parseImportFiles(std::vector<InputFile> files, const ImportOptions& options);

}  // namespace vd::exchange
