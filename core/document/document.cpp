/*
 * Computes plain text, snippets, task lists, feature flags and attachment ids from the editor's
 * JSON document, leaving the document unchanged. Each function first checks tree::isDocument and
 * returns an empty result when it fails. docToText uses walkNodes with an enter callback that
 * gathers text and a leave callback that ends blocks with line breaks. The others use forEachNode,
 * whose callback returns true to keep walking. The seen sets stop repeated ids in links and
 * attachments.
 */
#include "core/document/document.h"

#include "core/document/document_text.h"
#include "core/document/document_tree.h"
#include "core/util/text.h"

#include <unordered_set>

namespace vd::notes {
namespace {

bool endsWithLineBreak(std::string_view type) {
  return type == "paragraph" || type == "heading" || type == "codeBlock" || type == "blockquote" ||
         type == "listItem" || type == "taskItem" || type == "horizontalRule";
}

json optionalText(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

std::string docToText(const json& doc, std::size_t limit) {
  if (!tree::isDocument(doc)) return {};
  std::string out;
  // One character can count as two units. For example, "a😀" counts 3.
  std::size_t counted = 0;  // UTF-16 units of text nodes only, as the cut-off rule counts
  tree::walkNodes(
      doc,
      [&](const json& node) {
        // The check runs before adding the node, so the text can overshoot the limit by at most
        // one node. The final cutUtf16 trims that overshoot.
        if (counted > limit) return false;
        const std::string_view type = tree::typeOf(node);
        if (type == "text") {
          const std::string_view text = tree::textOf(node);
          out += text;
          counted += vd::text::utf16Length(text);
        } else if (type == "hardBreak") {
          out += '\n';
        } else if (type == "image" && !tree::isSketch(node)) {
          out += tree::stringAttr(node, "alt");
        }
        return true;
      },
      [&](const json& node) {
        // A line break is added when a block ends, and only while the count is still within the
        // limit.
        if (counted <= limit && endsWithLineBreak(tree::typeOf(node))) out += '\n';
      });
  // Blank lines are squeezed first, then the text is trimmed, and only then is it cut to the
  // limit.
  return vd::text::cutUtf16(text::trim(text::squeezeBlankLines(out)), limit);
}

std::string snippetOf(std::string_view text, std::size_t length) {
  std::string flat = text::collapseSpaces(text);
  if (vd::text::utf16Length(flat) <= length) return vd::text::sanitizeUtf8(flat);
  // This also avoids computing length - 1 when length is 0. Any non-empty text then gives an empty
  // snippet.
  if (length == 0) return {};
  // For example, "hello world" with length 5 gives "hell…". The ellipsis is one unit, so the
  // result is exactly `length` units.
  return vd::text::cutUtf16(flat, length - 1) + "…";
}

json TaskCounts::toJson() const { return {{"done", done}, {"total", total}}; }

TaskCounts taskCounts(const json& doc) {
  TaskCounts counts;
  if (!tree::isDocument(doc)) return counts;
  tree::forEachNode(doc, [&](const json& node) {
    if (tree::typeOf(node) == "taskItem") {
      ++counts.total;
      if (tree::isChecked(node)) ++counts.done;
    }
    return true;
  });
  return counts;
}

json NoteFeatures::toJson() const {
  return {{"links", links},       {"hasLink", hasLink},   {"hasImage", hasImage},
          {"hasSketch", hasSketch}, {"hasAudio", hasAudio}, {"hasCode", hasCode}};
}

NoteFeatures noteFeatures(const json& doc) {
  NoteFeatures features;
  if (!tree::isDocument(doc)) return features;
  std::unordered_set<std::string> seen;
  tree::forEachNode(doc, [&](const json& node) {
    const std::string_view type = tree::typeOf(node);
    if (type == "image") {
      (tree::isSketch(node) ? features.hasSketch : features.hasImage) = true;
    } else if (type == "audio") {
      features.hasAudio = true;
    } else if (type == "codeBlock") {
      features.hasCode = true;
    }
    const json* marks = tree::field(node, "marks");
    if (!marks || !marks->is_array()) return true;
    for (const json& mark : *marks) {
      if (tree::typeOf(mark) != "link") continue;
      // A note link adds its id once, in document order. Any other link, including one with no
      // href, sets hasLink.
      if (auto id = noteLinkId(tree::stringAttr(mark, "href"))) {
        if (seen.insert(*id).second) features.links.push_back(std::move(*id));
      } else {
        features.hasLink = true;
      }
    }
    return true;
  });
  return features;
}

json TaskItem::toJson() const {
  return {{"i", i},           {"text", text},       {"checked", checked},
          {"due", optionalText(due)}, {"remind", optionalText(remind)}, {"clean", clean}};
}

std::vector<TaskItem> taskItems(const json& doc, std::size_t limit) {
  std::vector<TaskItem> items;
  if (!tree::isDocument(doc) || limit == 0) return items;
  tree::forEachNode(doc, [&](const json& node) {
    if (tree::typeOf(node) != "taskItem") return true;
    TaskItem item;
    // i is the item's position among the items collected so far in depth-first order, parents
    // before children.
    item.i = static_cast<int>(items.size());
    const json& content = tree::children(node);
    // Each task has its own entry, so text of tasks nested in the first block is not repeated;
    // this also keeps the work linear on documents that nest tasks directly in tasks.
    if (!content.empty()) tree::appendInlineText(content[0], item.text, " ", "taskItem");
    item.text = vd::text::sanitizeUtf8(item.text);
    item.checked = tree::isChecked(node);
    TaskMarkers markers = parseTaskMarkers(item.text);
    item.due = std::move(markers.due);
    item.remind = std::move(markers.remind);
    item.clean = std::move(markers.clean);
    items.push_back(std::move(item));
    // Returning false once `limit` items are held tells the walk to stop.
    return items.size() < limit;
  });
  return items;
}

std::vector<std::string> attachmentIds(const json& doc) {
  std::vector<std::string> ids;
  if (!tree::isDocument(doc)) return ids;
  std::unordered_set<std::string> seen;
  tree::forEachNode(doc, [&](const json& node) {
    const std::string_view type = tree::typeOf(node);
    if (type != "image" && type != "audio") return true;
    const std::string_view src = tree::stringAttr(node, "src");
    std::string_view id;
    // "att:x" gives "x" and "slocal:y" gives "y". Any other source, or a bare prefix such as
    // "att:", leaves the id empty and is skipped.
    if (src.starts_with("att:")) {
      id = src.substr(4);
    } else if (src.starts_with("slocal:")) {
      id = src.substr(7);
    }
    // Duplicates are detected on the raw id, before it is sanitized.
    if (!id.empty() && seen.emplace(id).second) ids.push_back(vd::text::sanitizeUtf8(id));
    return true;
  });
  return ids;
}

}  // namespace vd::notes
