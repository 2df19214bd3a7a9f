#pragma once
// A note document written out as Markdown or as a stand-alone HTML page: the single-note
// download, and the renderer the Markdown archive uses for each note.
#include "core/util/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace vd::notes {

// Where an image or voice note's `src` points in the written file (a relative path in an
// archive, a data URL in a single download, the source itself for plain web addresses).
using MediaTarget = std::function<std::string(std::string_view src)>;

// The body as Markdown, block by block; blank-line runs are left for the caller to squeeze.
std::string docToMarkdown(const json& doc, const MediaTarget& target);
// "# title" and an empty line (when there is a title), the body with runs of three or more line
// breaks made two, trimmed, and one final line break.
std::string noteToMarkdown(std::string_view title, const json& doc, const MediaTarget& target);

// The body as HTML elements; every text and attribute is escaped, and links keep their target
// only when it is http, https or mailto.
std::string docToHtml(const json& doc, const MediaTarget& target);
// A complete page with the title, a small style sheet and the body.
std::string noteToHtml(std::string_view title, const json& doc, const MediaTarget& target);

enum class ExportFormat { Markdown, Html };

// The download's file name: the title (or "note") with characters that file systems refuse
// made spaces, cut to 80 characters, then ".md" or ".html".
std::string exportFileName(std::string_view title, ExportFormat format);
// A notebook or note name inside an archive: the same cleaning with "#" and "%" also made
// spaces, and the fallback when nothing is left; no extension.
std::string archiveFileName(std::string_view text, std::string_view fallback = "Untitled");

struct MediaFile {
  std::string mime;   // e.g. "image/webp"; empty means unknown
  std::string bytes;
};
// Reads the file behind an "att:" or "slocal:" reference.
using MediaFetch = std::function<Result<MediaFile>(std::string_view reference)>;

struct ExportedNote {
  std::string name;     // file name to offer
  std::string mime;     // "text/markdown;charset=utf-8" or "text/html;charset=utf-8"
  std::string content;  // the file, UTF-8
  std::size_t missing = 0;  // attachments that could not be read: named by their alt text only
  json toJson() const;  // {name, size, missing}
};

// One note ({title, body}) as a file, its attachments embedded as data URLs; an attachment
// that cannot be read is written with an empty target (its alt text still names it), counted
// in `missing`, and the export still completes.
ExportedNote exportNote(const json& note, ExportFormat format, const MediaFetch& fetch);

}  // namespace vd::notes
