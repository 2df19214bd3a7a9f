/*
 * Gathers a workspace's notes from the repository into self-contained ExportNote records, then
 * writes them as a ZIP of Markdown files. collectExportNotes resolves notebook and tag ids to
 * names once, and skips deleted, trashed and envelope-sealed notes. exportMarkdownZip gives each
 * note a file name that is unique within its notebook folder and writes its fetched images under
 * "_attachments/". It then renders the note with front matter, using a media mapping that points
 * at those archive paths. A README and any extra files close the archive, and exportName gives the
 * dated download name.
 */
#include "core/exchange/archive_export.h"

#include "core/crypto/envelope.h"
#include "core/exchange/export_media.h"
#include "core/document/document_text.h"
#include "core/notes/repo.h"
#include "core/notes/search_text.h"
#include "core/util/time.h"
#include "core/zip/zip_writer.h"

#include <map>
#include <set>

namespace vd::exchange {
namespace {

// Dumping through json gives a quoted, escaped string, so a title or tag holding colons, quotes or
// newlines stays one front-matter value.
std::string jsonString(const std::string& s) { return json(s).dump(); }

// A relative path as a URL path: unreserved characters and "/" stay, everything else escaped.
std::string uriEncodePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    // Besides the unreserved set, "/" keeps folder separators and !'()* stay literal; every other
    // byte goes to appendPercentEncoded on its own, so a multi-byte UTF-8 character yields one
    // escape per byte.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/' || c == '!' || c == '\'' || c == '(' ||
                       c == ')' || c == '*';
    if (plain) out.push_back(static_cast<char>(c));
    else notes::text::appendPercentEncoded(out, c);
  }
  return out;
}

}  // namespace

std::vector<ExportNote> collectExportNotes(notes::Repo& repo) {
  // Names are looked up by id once up front; a note whose notebook or tag id is missing from these
  // maps gets no folder or loses that tag.
  std::map<std::string, std::string> notebookNames;
  for (const json& nb : repo.listNotebooks(false)) notebookNames[nb.value("id", "")] = nb.value("name", "");
  std::map<std::string, std::string> tagNames;
  for (const json& tag : repo.listTags()) tagNames[tag.value("id", "")] = tag.value("name", "");

  std::vector<ExportNote> out;
  // Two passes, "all" then "archive", put current notes before archived ones; each listed summary
  // is re-read with getNote for the full record.
  for (const char* view : {"all", "archive"}) {
    notes::ListNotesOptions options;
    options.view = view;
    for (const notes::NoteSummary* summary : repo.listNotes(options)) {
      auto row = repo.getNote(summary->id);
      // A failed read, or a note that no longer exists, is skipped rather than failing the whole
      // export.
      if (!row.ok() || !row->has_value()) continue;
      const json& note = **row;
      // A trashed_at that is present but null counts as not trashed.
      if (note.value("deleted", false) || (note.contains("trashed_at") && !note["trashed_at"].is_null())) continue;
      const json body = note.value("body", json());
      // Bodies still inside an envelope of either version are left out entirely.
      if (crypto::isEnvelopeV1(body) || crypto::isEnvelopeV2(body)) continue;
      ExportNote e;
      e.title = note.value("title", "");
      e.body = body;
      // Only a string notebook_id naming a known notebook sets the folder; otherwise the note
      // lands at the archive root.
      if (note.contains("notebook_id") && note["notebook_id"].is_string()) {
        const auto it = notebookNames.find(note["notebook_id"].get<std::string>());
        if (it != notebookNames.end()) e.notebook = it->second;
      }
      if (note.contains("tag_ids") && note["tag_ids"].is_array()) {
        for (const auto& id : note["tag_ids"]) {
          if (!id.is_string()) continue;
          const auto it = tagNames.find(id.get<std::string>());
          if (it != tagNames.end()) e.tags.push_back(it->second);
        }
      }
      e.createdAt = note.value("created_at", "");
      e.updatedAt = note.value("updated_at", "");
      e.pinned = note.value("pinned", false);
      e.archived = note.value("archived", false);
      // An empty source_url counts as none, so no "source:" line is written for it.
      if (note.contains("source_url") && note["source_url"].is_string() && !note["source_url"].get<std::string>().empty()) {
        e.sourceUrl = note["source_url"].get<std::string>();
      }
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Title, tags and source are quoted through jsonString, while the dates are written as stored, so
// an empty date leaves "created: " bare; tags {"a","b c"} give tags: ["a", "b c"], and pinned,
// archived and source lines appear only when set.
std::string frontMatterOf(const ExportNote& note) {
  std::string out = "---\n";
  out += "title: " + jsonString(note.title) + "\n";
  out += "created: " + note.createdAt + "\n";
  out += "updated: " + note.updatedAt + "\n";
  if (!note.tags.empty()) {
    out += "tags: [";
    for (std::size_t i = 0; i < note.tags.size(); ++i) out += (i > 0 ? ", " : "") + jsonString(note.tags[i]);
    out += "]\n";
  }
  if (note.pinned) out += "pinned: true\n";
  if (note.archived) out += "archived: true\n";
  if (note.sourceUrl) out += "source: " + jsonString(*note.sourceUrl) + "\n";
  out += "---\n\n";
  return out;
}

Result<ExportResult> exportMarkdownZip(const std::vector<ExportNote>& notes, const ExportOptions& options) {
  zip::ZipWriter writer = VD_TRY(zip::ZipWriter::create());
  const auto compression = options.compress ? zip::Compression::Deflate : zip::Compression::Store;
  // The key is lower-cased folder plus name, so titles differing only in case still collide and
  // get distinct files.
  std::set<std::string> usedNames;  // lower-cased (folder)(name)
  std::size_t done = 0;
  for (const ExportNote& note : notes) {
    const std::string folder = note.notebook ? notes::archiveFileName(*note.notebook) + "/" : "";
    const std::string base = notes::archiveFileName(note.title);
    std::string name = base;
    for (int n = 2; !usedNames.insert(notes::lowerCaseUtf8(folder + name)).second; ++n) {
      name = base + " (" + std::to_string(n) + ")";
    }
    std::map<std::string, std::string> targets;
    int k = 0;
    for (ExportImage& image : fetchNoteImages(note.body, options.fetch)) {
      const std::string relative = "_attachments/" + name + "-" + std::to_string(++k) + "." + imageExtension(image.mime);
      VD_TRY_VOID(writer.add(folder + relative, std::move(image.bytes), compression));
      targets[image.src] = uriEncodePath(relative);
    }
    // Only "att:" and "slocal:" sources are remapped; other sources pass through unchanged, and a
    // local source whose image was not fetched maps to an empty string.
    const notes::MediaTarget target = [&](std::string_view src) -> std::string {
      if (!src.starts_with("att:") && !src.starts_with("slocal:")) return std::string(src);
      const auto it = targets.find(std::string(src));
      return it == targets.end() ? std::string() : it->second;
    };
    std::string text = frontMatterOf(note) + notes::noteToMarkdown(note.title, note.body, target);
    VD_TRY_VOID(writer.add(folder + name + ".md", std::move(text), compression));
    // done counts notes written so far and is reported after each one, against the full list size.
    ++done;
    if (options.onProgress) options.onProgress(done, notes.size());
  }
  // The README records the export time in ISO form and the number of notes written.
  std::string readme = "Exported from Verdalis on " + isoFromMs(options.nowMs) + "\n" + std::to_string(done) +
                       " notes. Folders are notebooks; front matter keeps titles, tags, dates and pin/archive state.\n"
                       "Re-import this zip in Verdalis (Import & export) or open the .md files in any Markdown editor.\n";
  VD_TRY_VOID(writer.add("README.txt", std::move(readme), compression));
  // Extra files go in last, under the member names given.
  for (const auto& [member, bytes] : options.extraFiles) VD_TRY_VOID(writer.add(member, bytes, compression));
  // finish yields the archive bytes; count is the number of notes written.
  return ExportResult{VD_TRY(writer.finish()), done};
}

// The first ten characters of the ISO time are the UTC date; extension must carry its own leading
// dot.
std::string exportName(std::int64_t nowMs, std::string_view extension) {
  return "verdalis-" + isoFromMs(nowMs).substr(0, 10) + std::string(extension);
}

}  // namespace vd::exchange
