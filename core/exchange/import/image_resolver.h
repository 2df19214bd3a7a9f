#pragma once
// The files of one import, and how a note's image reference finds one of them.
#include "core/exchange/import/import_item.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::exchange {

struct ExpandedFile {
  std::string path;   // "/"-separated, inside the chosen files' namespace
  std::string bytes;
  int origin = 0;     // the number (from 1) of the chosen file it came from
};

// Every path of an import, looked up without regard to case (the first of equal paths wins).
class FileIndex {
 public:
  explicit FileIndex(const std::vector<ExpandedFile>& files);
  const ExpandedFile* find(std::string_view path) const;

 private:
  const std::vector<ExpandedFile>& files_;
  std::unordered_map<std::string, std::size_t> byLowerPath_;
};

// Resolves references made in the file at `filePath`: empty, data:, javascript:, http: and
// https: references are not local images; others resolve against the file's folder ("."
// ignored, ".." going up but never above the top) and are used when the file exists, has an
// image extension and is at most 15 MiB.
class ImageResolver {
 public:
  ImageResolver(const FileIndex& index, std::string_view filePath,
                std::uint64_t maxBytes = kImportLimits.maxImageBytes);
  std::optional<ImportImage> resolve(std::string_view reference) const;

 private:
  const FileIndex* index_;
  std::string folder_;
  std::uint64_t maxBytes_;
};

// Images a note refers to while it is converted: each resolved one gets the key "n:name" (n
// counting from 0, cut to 120 characters) and the source "pending:" + key.
class PendingImages {
 public:
  explicit PendingImages(const ImageResolver* resolver) : resolver_(resolver) {}
  // The source for a reference found in the note, or nothing to drop the image.
  std::optional<std::string> sourceFor(std::string_view reference, ImportItem& item);

 private:
  const ImageResolver* resolver_;
  int next_ = 0;
};

}  // namespace vd::exchange
