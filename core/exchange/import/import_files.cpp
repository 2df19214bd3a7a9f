/*
 * Turns the files a user picked into import items. parseImportFiles checks zip sizes and expands
 * zips, including nested ones up to kMaxZipNesting, into one flat list of ExpandedFile that shares
 * a single ExpansionBudget. importExpanded then guesses the source format from the whole list and
 * hands each file to the matching parser. Detection runs over every file before any is parsed, so
 * a single Keep JSON or Notion page-id name changes how all the files are treated. Notes past
 * maxNotes are listed as skipped, and capped counts how many items were cut.
 */
#include "core/exchange/import/import_files.h"

#include "core/exchange/import/note_parsers.h"
#include "core/exchange/import/text_rules.h"
#include "core/util/text.h"
#include "core/zip/entry_names.h"

#include <map>
#include <set>

namespace vd::exchange {
namespace {

bool isZipName(std::string_view name) { return endsWithNoCase(name, ".zip"); }

bool isHiddenMember(std::string_view path) {
  // Drops the macOS resource folder, dotfiles and anything under a folder whose name starts with a
  // dot. It is checked on both the raw name and the cleaned path.
  return path.starts_with("__MACOSX/") || path.starts_with(".") || path.find("/.") != std::string_view::npos;
}

// out collects files from every input and every archive. entriesSeen counts the entries of every
// archive read, nested ones included, so kMaxEntries bounds the whole import.
struct Expander {
  zip::ExpansionBudget& budget;
  std::uint64_t maxMemberBytes;
  std::uint64_t entriesSeen = 0;
  std::vector<ExpandedFile> out;

  Result<void> archive(std::string bytes, const std::string& prefix, int origin, int depth) {
    zip::ZipReader reader = VD_TRY(zip::ZipReader::fromMemory(std::move(bytes)));
    // Counted before filtering, so directories and hidden members count toward the limit too.
    entriesSeen += reader.entries().size();
    if (entriesSeen > zip::kMaxEntries) {
      return Error::make("too_large", "too many entries in zip: more than " + std::to_string(zip::kMaxEntries));
    }
    for (const zip::Entry& entry : reader.entries()) {
      if (entry.directory) continue;
      const std::string path = zip::archivePath(entry.name);
      if (path.empty() || isHiddenMember(entry.name) || isHiddenMember(path)) continue;
      // The size in the header lets an oversized member be skipped without reading it.
      if (entry.size > maxMemberBytes) continue;
      auto data = reader.read(entry, maxMemberBytes, &budget);
      if (!data.ok()) {
        // A member whose data runs past the limit its header hid is left out like any other
        // oversized member; the shared budget running dry ends the reading.
        if (data.error().code == "too_large") continue;
        return data.takeError();
      }
      const std::string full = prefix + path;
      // For an inner "a/b.zip", the four characters ".zip" are dropped and its members land under
      // "a/b/". Top-level archives start at depth 1, and a zip found at kMaxZipNesting is kept as
      // a plain file.
      if (isZipName(path) && depth < kMaxZipNesting) {
        VD_TRY_VOID(archive(std::move(*data), full.substr(0, full.size() - 4) + "/", origin, depth + 1));
        continue;
      }
      out.push_back({full, std::move(*data), origin});
    }
    return okResult();
  }
};

std::string extensionOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // Lower-cased text after the last dot of the last segment. "dir.v2/readme" gives "", and
  // ".bashrc" gives "bashrc".
  return dot == std::string_view::npos ? "" : asciiLower(name.substr(dot + 1));
}

std::string fileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> splitPath(std::string_view path) {
  // Empty segments are kept: "a//b" gives "a", "", "b", and "" gives one empty part.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool isKeepFile(std::string_view path) {
  const auto parts = splitPath(path);
  // True for a .json file whose parent folder is named keep in any case, such as
  // "Takeout/Keep/n.json".
  return parts.size() >= 2 && asciiLower(parts[parts.size() - 2]) == "keep" && extensionOf(path) == "json";
}

std::string cleanFolderName(std::string name) {
  const std::size_t dot = name.rfind('.');
  // An extension-like suffix is cut only when no space follows the dot, so "v1.2" becomes "v1"
  // while "Notes. Old" and ".hidden" stay whole.
  if (dot != std::string::npos && dot > 0 && name.find(' ', dot) == std::string::npos) name.erase(dot);
  // A name that hasPageId accepts loses its last 32 characters.
  if (hasPageId(name)) name.erase(name.size() - 32);
  return trimJs(name);
}

bool takesSource(const std::optional<std::string>& source, std::initializer_list<std::string_view> allowed) {
  // Without a chosen source, every parser may take the file.
  if (!source) return true;
  for (std::string_view s : allowed) {
    if (*source == s) return true;
  }
  return false;
}

std::string failed(const std::string& path, const std::string& message) {
  // The message is cut to 80 UTF-16 units.
  return path + " (" + text::cutUtf16(message, 80) + ")";
}

}  // namespace

Result<std::vector<ExpandedFile>> expandFiles(std::vector<InputFile> files, zip::ExpansionBudget& budget,
                                              std::uint64_t maxMemberBytes) {
  Expander expander{budget, maxMemberBytes, 0, {}};
  int origin = 0;
  for (InputFile& file : files) {
    ++origin;
    // A zip is recognized by the input's name, not by its bytes.
    if (isZipName(file.name)) {
      VD_TRY_VOID(expander.archive(std::move(file.bytes), "", origin, 1));
      continue;
    }
    // A chosen path is a name in the picked folder; it is cleaned like a member name.
    std::string path = zip::archivePath(file.path.empty() ? file.name : file.path);
    // When the chosen path cleans to nothing, the bare file name is tried instead.
    if (path.empty()) path = zip::archivePath(file.name);
    expander.out.push_back({std::move(path), std::move(file.bytes), origin});
  }
  return std::move(expander.out);
}

json ImportResult::toJson() const {
  json list = json::array();
  for (const auto& item : items) list.push_back(item.toJson());
  return {{"items", std::move(list)}, {"skipped", skipped}, {"kind", kind}, {"capped", capped}};
}

ImportResult importExpanded(const std::vector<ExpandedFile>& files, const ImportOptions& options) {
  const std::optional<std::string>& source = options.source;
  ImportResult result;
  FileIndex index(files);

  bool keepFiles = false;
  bool keepLike = false;
  bool pageIds = false;
  for (const ExpandedFile& f : files) {
    if (isKeepFile(f.path)) keepFiles = true;
    if (extensionOf(f.path) == "json") {
      // Only the first 4000 bytes are sanitized and searched; substr clamps shorter files.
      const std::string head = text::sanitizeUtf8(std::string_view(f.bytes).substr(0, 4000));
      if (head.find("\"textContent\"") != std::string::npos || head.find("\"listContent\"") != std::string::npos) {
        keepLike = true;
      }
    }
    std::string base = fileNameOf(f.path);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    if (hasPageId(base)) pageIds = true;
  }
  const bool keep = source == "keep" || keepFiles || keepLike;
  // The Notion mode is forced by the source, or guessed from page-id names unless the source is
  // markdown or apple. An "html" source with page ids still counts as Notion.
  const bool notion = source == "notion" || (source != "markdown" && source != "apple" && pageIds);

  // An input file's root folder: the one first segment all its paths share, when they all have one.
  std::map<int, std::optional<std::string>> roots;
  // For origin 1 with "Export/a.md" and "Export/b/c.md", the root is "Export". Adding "x.md",
  // which has no folder, makes it nullopt.
  for (const ExpandedFile& f : files) {
    const std::size_t slash = f.path.find('/');
    std::optional<std::string> first =
        slash == std::string::npos ? std::nullopt : std::optional(f.path.substr(0, slash));
    auto [it, fresh] = roots.try_emplace(f.origin, first);
    if (!fresh && it->second != first) it->second = std::nullopt;
  }
  // Drops the file name and the shared root, cleans each remaining folder and joins them with " /
  // ". "Export/Work/Trips/a.md" gives "Work / Trips". With no folder left, Notion imports fall
  // back to "Notion" and others get no notebook.
  auto notebookOf = [&](const ExpandedFile& f) -> std::optional<std::string> {
    auto parts = splitPath(f.path);
    parts.pop_back();
    const auto& root = roots[f.origin];
    if (!parts.empty() && root && parts.front() == *root) parts.erase(parts.begin());
    std::string joined;
    for (std::string& part : parts) {
      const std::string name = cleanFolderName(std::move(part));
      if (name.empty()) continue;
      if (!joined.empty()) joined += " / ";
      joined += name;
    }
    if (!joined.empty()) return joined;
    if (notion) return std::string("Notion");
    return std::nullopt;
  };
  auto kindOf = [&](bool markdown) -> std::string {
    if (source == "apple") return "apple";
    if (notion && source != "markdown") return "notion";
    return markdown ? "markdown" : "html";
  };

  std::vector<std::string> kinds;
  // Keeps each kind once, in the order it was first seen.
  auto met = [&](const std::string& kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  };
  auto add = [&](ImportItem item) {
    met(item.source);
    result.items.push_back(std::move(item));
  };

  for (const ExpandedFile& f : files) {
    const std::string ext = extensionOf(f.path);
    // Images and CSV files are never notes and are not listed as skipped.
    if (!imageTypeOf(f.path).empty() || ext == "csv") continue;
    // The check runs before a file is parsed, and one ENEX file can add many items, so items can
    // still end up past maxNotes; parseImportFiles trims the excess.
    if (result.items.size() >= options.maxNotes) {
      result.skipped.push_back(f.path);
      continue;
    }
    const std::string name = fileNameOf(f.path);
    if (ext == "enex" && takesSource(source, {"evernote"})) {
      // Drops ".enex", its five characters. The rest names the notebook unless it is blank after
      // trimming.
      std::string base = name.substr(0, name.size() - 5);
      auto items = parseEnex(text::sanitizeUtf8(f.bytes), {.notebook = trimJs(base).empty() ? std::nullopt : std::optional(base)});
      if (!items.ok()) {
        result.skipped.push_back(failed(f.path, items.error().message));
        continue;
      }
      for (auto& item : *items) add(std::move(item));
      continue;
    }
    // .txt counts as markdown unless the import looks like Keep.
    const bool markdown = ext == "md" || ext == "markdown" || (ext == "txt" && !keep);
    // When a Keep folder was seen, HTML files are not parsed and end up in the skipped list.
    const bool html = (ext == "html" || ext == "htm") && !(keep && keepFiles);
    if (markdown && takesSource(source, {"markdown", "notion", "apple"})) {
      const ImageResolver resolver(index, f.path);
      auto item = parseMarkdown(text::sanitizeUtf8(f.bytes),
                                {.name = name, .notebook = notebookOf(f), .resolver = &resolver, .source = kindOf(true)});
      if (item.ok()) add(std::move(*item));
      else result.skipped.push_back(failed(f.path, item.error().message));
      continue;
    }
    if (html && takesSource(source, {"html", "notion", "apple", "markdown"})) {
      const ImageResolver resolver(index, f.path);
      auto item = parseHtmlNote(text::sanitizeUtf8(f.bytes),
                                {.name = name, .notebook = notebookOf(f), .resolver = &resolver, .source = kindOf(false)});
      if (item.ok()) add(std::move(*item));
      else result.skipped.push_back(failed(f.path, item.error().message));
      continue;
    }
    if (ext == "json" && keep && takesSource(source, {"keep"})) {
      auto parsed = parseJsonNote(text::sanitizeUtf8(f.bytes));
      if (!parsed.ok()) {
        result.skipped.push_back(failed(f.path, parsed.error().message));
        continue;
      }
      // JSON that is not an object with textContent or listContent is dropped without being listed
      // as skipped.
      if (!parsed->is_object() || (!parsed->contains("textContent") && !parsed->contains("listContent"))) continue;
      const ImageResolver resolver(index, f.path);
      ImportItem item = parseKeepNote(*parsed, &resolver);
      // Trashed Keep notes are dropped without being listed.
      if (item.trashed) continue;
      add(std::move(item));
      continue;
    }
    // Any other file, including one the chosen source excludes, is listed by its path.
    result.skipped.push_back(f.path);
  }
  result.kind = kinds.empty() ? "none" : "";
  // Joins kinds in first-seen order, as in "evernote+markdown"; with no items the kind is "none".
  for (std::size_t i = 0; i < kinds.size(); ++i) result.kind += (i > 0 ? "+" : "") + kinds[i];
  return result;
}

Result<void> checkZipSizes(const std::vector<std::pair<std::string, std::uint64_t>>& namesAndSizes) {
  for (const auto& [name, size] : namesAndSizes) {
    if (isZipName(name) && size > kImportLimits.maxZipBytes) {
      // The message carries the limit in MiB, from the byte limit shifted right by 20.
      return Error::make("ZIP_TOO_BIG", "ZIP_TOO_BIG:" + std::to_string(kImportLimits.maxZipBytes >> 20));
    }
  }
  return okResult();
}

Result<ImportResult> parseImportFiles(std::vector<InputFile> files, const ImportOptions& options) {
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  // Only the top-level inputs are checked, by name and size, before anything is expanded.
  for (const InputFile& f : files) sizes.emplace_back(f.name, f.bytes.size());
  VD_TRY_VOID(checkZipSizes(sizes));
  zip::ExpansionBudget budget;
  std::vector<ExpandedFile> expanded = VD_TRY(expandFiles(std::move(files), budget));
  ImportResult result = importExpanded(expanded, options);
  if (result.items.size() > options.maxNotes) {
    // Items past maxNotes are listed as skipped by title, or as "untitled", and then cut from the
    // result.
    for (std::size_t i = options.maxNotes; i < result.items.size(); ++i) {
      const std::string& title = result.items[i].title;
      result.skipped.push_back(title.empty() ? "untitled" : title);
    }
    result.capped = result.items.size() - options.maxNotes;
    result.items.resize(options.maxNotes);
  }
  return result;
}

}  // namespace vd::exchange
