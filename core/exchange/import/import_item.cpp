/*
 * Turns an importer's ImportItem into its JSON form and applies the field rules every note shares
 * before it is written; it also maps file extensions to image types and reads ENEX timestamps.
 * normalizeItem cleans the title, tags, notebook and URL, then calls fitBody last. fitBody trims
 * the document to the body limit and drops images whose "pending:" key no longer appears in what
 * remains. toJson reports each image by mime, name and byte count only.
 */
#include "core/exchange/import/import_item.h"

#include "core/exchange/import/text_rules.h"
#include "core/util/text.h"
#include "core/util/time.h"

#include <set>

namespace vd::exchange {

json ImportItem::toJson() const {
  // Only each image's length goes into the JSON as "size"; the bytes themselves are not put in it.
  json images_ = json::object();
  for (const auto& [key, image] : images) {
    images_[key] = {{"mime", image.mime}, {"name", image.name}, {"size", image.bytes.size()}};
  }
  // Absent optional fields are written as JSON null rather than left out.
  return {{"title", title},
          {"doc", doc},
          {"tags", tags},
          {"notebook", notebook ? json(*notebook) : json(nullptr)},
          {"created_at", createdAt ? json(*createdAt) : json(nullptr)},
          {"pinned", pinned},
          {"archived", archived},
          {"source_url", sourceUrl ? json(*sourceUrl) : json(nullptr)},
          {"images", images_},
          {"truncated", truncated},
          {"source", source},
          {"trashed", trashed},
          {"skippedResources", skippedResources}};
}

namespace {

// The fallback document: a doc holding one paragraph with no content.
json emptyDoc() { return {{"type", "doc"}, {"content", json::array({{{"type", "paragraph"}}})}}; }

void fitBody(ImportItem& item, std::size_t maxChars) {
  // A document that is not a {"type":"doc"} object is replaced whole, not repaired.
  if (!item.doc.is_object() || item.doc.value("type", "") != "doc") {
    item.doc = emptyDoc();
    return;
  }
  auto& content = item.doc["content"];
  if (!content.is_array() || content.empty()) {
    item.doc = emptyDoc();
    return;
  }
  // Measured in UTF-16 units of the serialized JSON, the same unit as maxChars.
  std::size_t total = text::utf16Length(item.doc.dump());
  if (total <= maxChars) return;
  // Each block's share of the text is measured once; dropping one takes its share and a comma.
  std::vector<std::size_t> sizes;
  sizes.reserve(content.size());
  for (const auto& block : content) sizes.push_back(text::utf16Length(block.dump()));
  std::size_t keep = content.size();
  // Blocks go from the end until the running total fits, and keep > 1 always leaves the first.
  // Example: total 1000, max 900, last block 50, the one before 60: 1000−51 = 949, then 949−61 =
  // 888, so two blocks go.
  while (keep > 1 && total > maxChars) {
    --keep;
    total -= sizes[keep] + 1;
  }
  // Erased in one step after the loop, so the loop's indexes into sizes stay aligned with content.
  content.erase(content.begin() + static_cast<std::ptrdiff_t>(keep), content.end());
  // Set whenever the body was over the limit, even when one block alone stays whole and nothing
  // was removed.
  item.truncated = true;
  // Images of the blocks that went stay behind too.
  const std::string kept = item.doc.dump();
  // The key is searched as a quoted JSON string, so "pending:a" does not match inside
  // "pending:ab".
  std::erase_if(item.images, [&](const auto& entry) {
    return kept.find(json("pending:" + entry.first).dump()) == std::string::npos;
  });
}

}  // namespace

void normalizeItem(ImportItem& item, std::size_t maxBodyChars) {
  // Sanitized first, so trimming and cutting (in UTF-16 units) work on valid UTF-8.
  item.title = text::cutUtf16(trimJs(text::sanitizeUtf8(item.title)), kItemTitleChars);
  std::vector<std::string> tags;
  std::set<std::string> seen;
  for (const std::string& raw : item.tags) {
    std::string tag = trimJs(text::sanitizeUtf8(raw));
    // One leading "#" is stripped and the rest retrimmed: "# work" becomes "work".
    if (!tag.empty() && tag.front() == '#') tag = trimJs(tag.substr(1));
    // Trimmed again because the cut can leave trailing white space.
    tag = trimJs(text::cutUtf16(tag, kItemTagChars));
    // Duplicates are compared after cleaning, so "#Work" and "Work" count once; different letter
    // case stays distinct.
    if (tag.empty() || !seen.insert(tag).second) continue;
    tags.push_back(std::move(tag));
    // Stops at kItemMaxTags kept tags; later tags are ignored even if new.
    if (tags.size() == kItemMaxTags) break;
  }
  item.tags = std::move(tags);
  if (item.notebook) {
    std::string name = text::cutUtf16(trimJs(text::sanitizeUtf8(*item.notebook)), kItemNotebookChars);
    // A notebook name that is blank after cleaning becomes none, not an empty string.
    item.notebook = name.empty() ? std::nullopt : std::optional(name);
  }
  if (item.sourceUrl) {
    const std::string url = trimJs(*item.sourceUrl);
    // The scheme test ignores letter case; the length limit is checked before sanitizing.
    const bool web = startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
    item.sourceUrl = web && text::utf16Length(url) <= kItemUrlChars ? std::optional(text::sanitizeUtf8(url)) : std::nullopt;
  }
  fitBody(item, maxBodyChars);
}

// Only the last extension counts, in any case: "a.PNG" gives "image/png", "a.png.txt" gives "".
std::string imageTypeOf(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string ext = asciiLower(fileName.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "bmp") return "image/bmp";
  return "";
}

std::optional<std::string> isoFromEnexDate(std::string_view t) {
  // Fixed positions: 'T' at index 8, 'Z' at 15, digits everywhere else, rearranged below as
  // YYYY-MM-DDTHH:MM:SS.000Z.
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  const std::string iso = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
                          std::string(t.substr(6, 2)) + "T" + std::string(t.substr(9, 2)) + ":" +
                          std::string(t.substr(11, 2)) + ":" + std::string(t.substr(13, 2)) + ".000Z";
  // The round trip through milliseconds returns nothing when msFromIso rejects the text, and
  // otherwise yields the form isoFromMs writes.
  const auto ms = msFromIso(iso);
  if (!ms) return std::nullopt;
  return isoFromMs(*ms);
}

}  // namespace vd::exchange
