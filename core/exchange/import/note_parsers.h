#pragma once
// One source format each: ENEX files, Markdown with front matter, HTML pages, Keep notes.
#include "core/exchange/import/front_matter.h"
#include "core/exchange/import/image_resolver.h"
#include "core/exchange/import/import_item.h"
#include "core/util/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::exchange {

// HTML files larger than this are not read: no note is that long.
inline constexpr std::size_t kMaxNoteFileBytes = 8u << 20;
// Markdown files larger than this are not read: this cmark-gfm spends about 4 s per MB on some
// shapes of input (long runs of brackets, deep quotes), and a note's body keeps less anyway.
inline constexpr std::size_t kMaxMarkdownFileBytes = 2u << 20;
// Rows of a Markdown table past this are left out before parsing (only 500 are kept).
inline constexpr std::size_t kMaxMarkdownTableRows = 1000;

struct NoteFileOptions {
  std::string name;                     // the file's name, for the fallback title
  std::optional<std::string> notebook;  // the notebook its folder gives
  const ImageResolver* resolver = nullptr;
  std::string source = "markdown";      // the kind the item is marked with
};

// The file name without its extension and without a trailing page id (white space and 32
// hexadecimal digits), trimmed.
std::string titleFromFileName(std::string_view name);
// Whether the name (without extension) ends in white space and 32 hexadecimal digits.
bool hasPageId(std::string_view nameWithoutExtension);

Result<ImportItem> parseMarkdown(std::string_view text, const NoteFileOptions& options);
Result<ImportItem> parseHtmlNote(std::string_view text, const NoteFileOptions& options);
// JSON text nested at most kMaxJsonDepth deep, parsed; "invalid" otherwise (checked before
// parsing, so a million nested arrays cost one pass over the text).
Result<json> parseJsonNote(std::string_view text);

// `note` is a parsed Keep note object.
ImportItem parseKeepNote(const json& note, const ImageResolver* resolver);

struct EnexOptions {
  std::optional<std::string> notebook;
  std::size_t maxNotes = kImportLimits.maxNotes;
};
// Fails with "This .enex file is not valid XML." when the text does not parse.
Result<std::vector<ImportItem>> parseEnex(std::string text, const EnexOptions& options);

// The Markdown body as HTML (tables, strike-through, autolinks and task lists; soft line
// breaks stay breaks of the text, not of the page).
std::string markdownToHtml(std::string_view markdown);

}  // namespace vd::exchange
