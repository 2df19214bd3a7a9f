#pragma once
// What every importer produces: one note waiting to be written, with its images in memory.
#include "core/util/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vd::exchange {

struct ImportLimits {
  std::size_t maxNotes = 5000;                          // per import, and per ENEX file
  std::size_t maxBodyChars = 900'000;                   // of a document's JSON text
  std::uint64_t maxImageBytes = 15ull * 1024 * 1024;    // per image
  std::uint64_t maxZipBytes = 300ull * 1024 * 1024;     // per ZIP file and per member inside one
};
inline constexpr ImportLimits kImportLimits{};

struct ImportImage {
  std::string bytes;
  std::string mime;
  std::string name;
};

struct ImportItem {
  std::string title;
  json doc;  // a note document; the importers refer to images as "pending:" + key
  std::vector<std::string> tags;
  std::optional<std::string> notebook;
  std::optional<std::string> createdAt;  // ISO time
  bool pinned = false;
  bool archived = false;
  std::optional<std::string> sourceUrl;
  std::map<std::string, ImportImage> images;  // by key
  bool truncated = false;
  std::string source;  // "evernote", "markdown", "notion", "apple", "html" or "keep"
  bool trashed = false;
  int skippedResources = 0;

  // Everything but the image bytes (which stay on this side): {title, doc, tags, notebook,
  // created_at, pinned, archived, source_url, images: {key: {mime, name, size}}, truncated,
  // source, trashed, skippedResources}.
  json toJson() const;
};

inline constexpr std::size_t kItemTitleChars = 500;
inline constexpr std::size_t kItemTagChars = 100;
inline constexpr std::size_t kItemMaxTags = 60;
inline constexpr std::size_t kItemNotebookChars = 200;
inline constexpr std::size_t kItemUrlChars = 2048;

// Applies the field rules every item obeys: the title trimmed and cut; tags trimmed, without a
// leading "#", cut, non-empty, each once, at most 60; the notebook cut (empty gives none); a
// source URL kept only for http and https and at most 2,048 characters; an empty document
// gives one empty paragraph, one whose JSON is too long loses top-level blocks from the end
// (at least one stays) and is marked truncated.
void normalizeItem(ImportItem& item, std::size_t maxBodyChars = kImportLimits.maxBodyChars);

// The image type of a file name's extension (png, jpg, jpeg, gif, webp, avif, bmp), or "".
std::string imageTypeOf(std::string_view fileName);

// "YYYYMMDDTHHMMSSZ" as an ISO time, or nothing.
std::optional<std::string> isoFromEnexDate(std::string_view text);

}  // namespace vd::exchange
