/*
 * Serves the built-in page files by exact path, typing each by its extension.
 */
#include "host/assets/embedded_files.h"

namespace vd::host {

std::optional<Asset> EmbeddedFiles::find(std::string_view path) const {
  for (const auto& f : files_) {
    if (f.path == path) return Asset::fromStatic(f.bytes, contentTypeFor(path));
  }
  return std::nullopt;
}

}  // namespace vd::host
