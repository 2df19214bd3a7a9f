// Edits to task items made outside the editor: the tasks board, the calendar and quick capture.
#include "core/document/document.h"
#include "core/document/document_text.h"
#include "core/document/document_tree.h"
#include "core/document/task_markers.h"
#include "core/util/text.h"

#include <vector>

namespace vd::notes {
namespace {

// Every patch error carries the code "invalid".
Error invalidPatch(std::string message) { return Error::make("invalid", std::move(message)); }

// Reads a patch field that holds a marker value: absent leaves it alone, null clears it.
Result<void> readMarkerField(const json& patch, const char* key, bool (*valid)(std::string_view),
                             bool& set, std::optional<std::string>& value) {
  // An absent key leaves `set` false. A present key sets it, and `value` is filled only for a
  // valid string, so null means "clear".
  const json* field = tree::field(patch, key);
  if (!field) return okResult();
  set = true;
  if (field->is_null()) return okResult();
  if (!field->is_string() || !valid(field->get_ref<const std::string&>())) {
    return invalidPatch(std::string("task ") + key + " is not a valid date");
  }
  value = field->get<std::string>();
  return okResult();
}

// The task item with the given depth-first index, or nullptr.
json* findTaskItem(json& doc, std::size_t index) {
  // Counts taskItem nodes in document order, parents before their children, so tasks nested inside
  // another task count too. Index 0 is the first.
  std::size_t seen = 0;
  std::vector<std::pair<json*, std::size_t>> stack;
  auto pushChildren = [&stack](json& node) {
    const auto it = node.find("content");
    if (it != node.end() && it->is_array() && !it->empty()) stack.emplace_back(&*it, 0);
  };
  pushChildren(doc);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    json& node = (*list)[next++];
    if (!node.is_object()) continue;
    // `seen` increments for every task item passed, and the walk still descends into items that do
    // not match.
    if (tree::typeOf(node) == "taskItem" && seen++ == index) return &node;
    pushChildren(node);
  }
  return nullptr;
}

// The item's first child, made a paragraph at the front when the item has none.
json& firstBlockOf(json& item) {
  // Missing or non-list content becomes a list. A first child that is not an object gets an empty
  // paragraph placed before it.
  json& content = item["content"];
  if (!content.is_array()) content = json::array();
  if (content.empty() || !content[0].is_object()) {
    content.insert(content.begin(), json{{"type", "paragraph"}});
  }
  return content[0];
}

std::string withoutMarkers(std::string_view text) {
  using markers::Kind;
  // Reminders are stripped first, then due markers from what remains.
  return markers::strip(markers::strip(text, Kind::Reminder).rest, Kind::Due).rest;
}

bool hasMarks(const json& node) {
  const json* marks = tree::field(node, "marks");
  // Marks count when the field is present and is anything but an empty list.
  return marks && !(marks->is_array() && marks->empty());
}

// Due comes first, then remind, joined by one space. The 'T' between date and time in a stored
// reminder is shown as a space.
std::string markerText(const std::optional<std::string>& due,
                       const std::optional<std::string>& remind) {
  std::string out;
  if (due) out = "\xF0\x9F\x93\x85 " + *due;  // 📅
  if (remind) {
    std::string shown = *remind;
    shown[10] = ' ';
    if (!out.empty()) out += ' ';
    out += "\xE2\x8F\xB0 " + shown;  // ⏰
  }
  return out;
}

// Rewrites the markers of a task's first block, keeping every other inline node as it was.
void rewriteMarkers(json& block, const TaskPatch& patch) {
  std::string current;
  tree::appendInlineText(block, current, " ", "taskItem");
  const TaskMarkers now = parseTaskMarkers(current);
  const std::optional<std::string>& due = patch.setDue ? patch.due : now.due;
  const std::optional<std::string>& remind = patch.setRemind ? patch.remind : now.remind;

  json nodes = json::array();
  if (auto it = block.find("content"); it != block.end() && it->is_array()) {
    for (json& node : *it) {
      if (tree::isTextNode(node)) {
        std::string text = vd::text::sanitizeUtf8(withoutMarkers(tree::textOf(node)));
        // A text node that held only a marker is dropped rather than kept empty.
        if (text.empty()) continue;
        node["text"] = std::move(text);
      }
      nodes.push_back(std::move(node));
    }
  }
  if (!nodes.empty() && tree::isTextNode(nodes.back())) {
    std::string trimmed(text::trimEnd(tree::textOf(nodes.back())));
    if (trimmed.empty()) {
      nodes.erase(nodes.end() - 1);
    } else {
      nodes.back()["text"] = std::move(trimmed);
    }
  }
  const std::string added = markerText(due, remind);
  if (!added.empty()) {
    // Markers join only an unmarked last text node, so they never inherit formatting such as bold
    // or a link.
    if (!nodes.empty() && tree::isTextNode(nodes.back()) && !hasMarks(nodes.back())) {
      nodes.back()["text"] = nodes.back()["text"].get<std::string>() + " " + added;
    } else {
      nodes.push_back({{"type", "text"}, {"text", nodes.empty() ? added : " " + added}});
    }
  }
  // An empty result removes `content` instead of leaving an empty list.
  if (nodes.empty()) {
    block.erase("content");
  } else {
    block["content"] = std::move(nodes);
  }
}

json newTaskItem(std::string_view text) {
  json paragraph = {{"type", "paragraph"}};
  if (!text.empty()) {
    paragraph["content"] = json::array({{{"type", "text"}, {"text", vd::text::sanitizeUtf8(text)}}});
  }
  return {{"type", "taskItem"}, {"attrs", {{"checked", false}}}, {"content", json::array({paragraph})}};
}

}  // namespace

// "checked" must be a boolean when present. "due" must pass isDate and "remind" isDateTime, or be
// null.
Result<TaskPatch> TaskPatch::fromJson(const json& patch) {
  if (!patch.is_object()) return invalidPatch("task patch is not an object");
  TaskPatch out;
  if (const json* checked = tree::field(patch, "checked")) {
    if (!checked->is_boolean()) return invalidPatch("task checked is not true or false");
    out.checked = checked->get<bool>();
  }
  VD_TRY_VOID(readMarkerField(patch, "due", markers::isDate, out.setDue, out.due));
  VD_TRY_VOID(readMarkerField(patch, "remind", markers::isDateTime, out.setRemind, out.remind));
  return out;
}

json setTaskItem(json doc, std::size_t index, const TaskPatch& patch) {
  // The marker values are checked again here. An invalid patch, a non-document or a missing index
  // returns `doc` unchanged.
  const bool validDue = !patch.setDue || !patch.due || markers::isDate(*patch.due);
  const bool validRemind = !patch.setRemind || !patch.remind || markers::isDateTime(*patch.remind);
  if (!validDue || !validRemind || !tree::isDocument(doc)) return doc;
  json* item = findTaskItem(doc, index);
  if (!item) return doc;
  if (patch.checked) {
    json& attrs = (*item)["attrs"];
    // A non-object `attrs` is replaced before the flag is written.
    if (!attrs.is_object()) attrs = json::object();
    attrs["checked"] = *patch.checked;
  }
  // Text is rewritten only when a marker field is set; toggling `checked` alone leaves the inline
  // content untouched.
  if (patch.setDue || patch.setRemind) rewriteMarkers(firstBlockOf(*item), patch);
  return doc;
}

json appendTask(json doc, std::string_view text) {
  // Anything that is not a document is replaced by an empty one.
  if (!tree::isDocument(doc)) doc = {{"type", "doc"}, {"content", json::array()}};
  json& blocks = doc["content"];
  if (!blocks.is_array()) blocks = json::array();
  // A trailing task list receives the new item, so repeated captures collect in one list.
  if (!blocks.empty() && tree::typeOf(blocks.back()) == "taskList") {
    json& items = blocks.back()["content"];
    if (!items.is_array()) items = json::array();
    items.push_back(newTaskItem(text));
    return doc;
  }
  if (!blocks.empty() && tree::typeOf(blocks.back()) == "paragraph" &&
      tree::children(blocks.back()).empty()) {
    blocks.erase(blocks.end() - 1);
  }
  blocks.push_back({{"type", "taskList"}, {"content", json::array({newTaskItem(text)})}});
  return doc;
}

}  // namespace vd::notes
