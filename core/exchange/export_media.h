#pragma once
// The images of a note as an export takes them: fetched once each, in document order.
#include "core/notes/document_export.h"

#include <string>
#include <vector>

namespace vd::exchange {

struct ExportImage {
  std::string src;  // the "att:" or "slocal:" source
  std::string bytes;
  std::string mime;  // "image/webp" when the store did not say
};

// Images whose bytes could not be fetched are left out; voice notes are never taken.
std::vector<ExportImage> fetchNoteImages(const json& body, const notes::MediaFetch& fetch);

// "png", "jpg", "gif", "webp", "avif", else "img".
std::string imageExtension(const std::string& mime);

}  // namespace vd::exchange
