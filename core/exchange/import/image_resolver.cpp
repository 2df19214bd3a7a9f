/*
 * Looks up an import's files by path without regard to case and turns a note's image reference
 * into one of those files. FileIndex maps lower-cased paths to positions in a vector it only
 * refers to, so that vector must outlive it. ImageResolver resolves references against one note's
 * folder through the index. PendingImages wraps a resolver and stores each resolved image in the
 * item under a numbered key.
 */
#include "core/exchange/import/image_resolver.h"

#include "core/exchange/import/text_rules.h"
#include "core/notes/search_text.h"
#include "core/util/text.h"
#include "core/zip/entry_names.h"

namespace vd::exchange {

FileIndex::FileIndex(const std::vector<ExpandedFile>& files) : files_(files) {
  byLowerPath_.reserve(files.size());
  // emplace leaves an existing key alone, so among case-equal paths the first one keeps the slot.
  for (std::size_t i = 0; i < files.size(); ++i) byLowerPath_.emplace(notes::lowerCaseUtf8(files[i].path), i);
}

const ExpandedFile* FileIndex::find(std::string_view path) const {
  const auto it = byLowerPath_.find(notes::lowerCaseUtf8(path));
  return it == byLowerPath_.end() ? nullptr : &files_[it->second];
}

ImageResolver::ImageResolver(const FileIndex& index, std::string_view filePath, std::uint64_t maxBytes)
    : index_(&index), maxBytes_(maxBytes) {
  const std::size_t slash = filePath.rfind('/');
  // For "x/y/a.md" the folder is "x/y"; for "a.md" it is empty.
  folder_ = slash == std::string_view::npos ? "" : std::string(filePath.substr(0, slash));
}

std::optional<ImportImage> ImageResolver::resolve(std::string_view reference) const {
  const std::string ref = trimJs(reference);
  if (ref.empty()) return std::nullopt;
  for (std::string_view scheme : {"data:", "javascript:", "http:", "https:"}) {
    if (startsWithNoCase(ref, scheme)) return std::nullopt;
  }
  // Resolved as a path inside the import: ".." stops at the top, like every member name.
  const std::string path = zip::archivePath(folder_.empty() ? ref : folder_ + "/" + ref);
  if (path.empty()) return std::nullopt;
  const ExpandedFile* file = index_->find(path);
  if (file == nullptr) return std::nullopt;
  // The image type is judged from the file's extension, not from its bytes.
  const std::string mime = imageTypeOf(file->path);
  if (mime.empty() || file->bytes.size() > maxBytes_) return std::nullopt;
  const std::size_t slash = file->path.rfind('/');
  return ImportImage{file->bytes, mime, slash == std::string::npos ? file->path : file->path.substr(slash + 1)};
}

std::optional<std::string> PendingImages::sourceFor(std::string_view reference, ImportItem& item) {
  const std::string ref = trimJs(reference);
  // Web addresses are returned unchanged and nothing is stored for them.
  if (isWebAddress(ref)) return ref;
  if (resolver_ == nullptr) return std::nullopt;
  // "my%20pic.png" is looked up as "my pic.png". When decoding fails, the raw reference is used
  // instead.
  const std::string decoded = percentDecode(ref).value_or(ref);
  auto image = resolver_->resolve(decoded);
  if (!image) return std::nullopt;
  // Successive images get "0:photo.png", then "1:photo.png", and so on, so two images with the
  // same name still get distinct keys. The key is cut to 120 UTF-16 units.
  const std::string key = text::cutUtf16(std::to_string(next_++) + ":" + image->name, 120);
  item.images[key] = std::move(*image);
  return "pending:" + key;
}

}  // namespace vd::exchange
