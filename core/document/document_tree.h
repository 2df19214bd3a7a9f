#pragma once
// Read-only access to note document nodes that tolerates any JSON: a field of the wrong type
// reads as absent. Walks are iterative, so a hostile document nested a million levels deep
// cannot exhaust the stack.
#include "core/util/result.h"

#include <string_view>
#include <utility>
#include <vector>

namespace vd::notes::tree {

inline bool isDocument(const json& doc) {
  if (!doc.is_object()) return false;
  const auto it = doc.find("type");
  return it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == "doc";
}

inline std::string_view typeOf(const json& node) {
  if (!node.is_object()) return {};
  const auto it = node.find("type");
  if (it == node.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The field `key` of an object, or nullptr.
inline const json* field(const json& node, std::string_view key) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

inline const json* attr(const json& node, std::string_view key) {
  const json* attrs = field(node, "attrs");
  return attrs ? field(*attrs, key) : nullptr;
}

inline std::string_view stringOf(const json* value) {
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                     : std::string_view();
}

inline std::string_view stringAttr(const json& node, std::string_view key) {
  return stringOf(attr(node, key));
}

// The node's children, or an empty list when `content` is missing or not a list.
inline const json& children(const json& node) {
  static const json kNone = json::array();
  const json* content = field(node, "content");
  return content && content->is_array() ? *content : kNone;
}

inline bool isTextNode(const json& node) { return typeOf(node) == "text"; }

inline std::string_view textOf(const json& node) { return stringOf(field(node, "text")); }

// A sketch image carries its strokes in `sketch`; null, false, 0 and "" mean "no sketch".
inline bool isSketch(const json& image) {
  const json* sketch = attr(image, "sketch");
  if (!sketch || sketch->is_null()) return false;
  if (sketch->is_boolean()) return sketch->get<bool>();
  if (sketch->is_number()) return sketch->get<double>() != 0;
  if (sketch->is_string()) return !sketch->get_ref<const std::string&>().empty();
  return true;
}

inline bool isChecked(const json& taskItem) {
  const json* checked = attr(taskItem, "checked");
  return checked && checked->is_boolean() && checked->get<bool>();
}

// Visits `root` and every node below it depth first, parents before children, in document
// order. `visit(node)` returns false to stop the whole walk.
template <typename Visit>
void forEachNode(const json& root, Visit&& visit) {
  std::vector<std::pair<const json*, std::size_t>> stack;  // a list and the next index in it
  if (!visit(root)) return;
  stack.emplace_back(&children(root), 0);
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    const json& node = (*list)[next++];
    if (!node.is_object()) continue;
    if (!visit(node)) return;
    const json& below = children(node);
    if (!below.empty()) stack.emplace_back(&below, 0);
  }
}

// Like forEachNode, and also calls `leave(node)` once all of a node's children were visited.
// `enter(node)` returns false to skip the node's children (leave is still called).
template <typename Enter, typename Leave>
void walkNodes(const json& root, Enter&& enter, Leave&& leave) {
  struct Frame {
    const json* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  if (!root.is_object()) return;
  if (enter(root)) {
    stack.push_back({&root, 0});
  } else {
    leave(root);
    return;
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    const json& list = children(*top.node);
    if (top.next >= list.size()) {
      const json* done = top.node;
      stack.pop_back();
      leave(*done);
      continue;
    }
    const json& node = list[top.next++];
    if (!node.is_object()) continue;
    if (enter(node)) {
      stack.push_back({&node, 0});
    } else {
      leave(node);
    }
  }
}

// The inline text of a node: text nodes' text, a hard break as `hardBreak`, any other node
// through its children, except nodes of type `skipped` (and what they hold).
inline void appendInlineText(const json& node, std::string& out, std::string_view hardBreak,
                             std::string_view skipped = {}) {
  walkNodes(
      node,
      [&](const json& n) {
        const std::string_view type = typeOf(n);
        if (type == "text") {
          out += textOf(n);
        } else if (type == "hardBreak") {
          out += hardBreak;
        }
        return skipped.empty() || type != skipped;
      },
      [](const json&) {});
}

}  // namespace vd::notes::tree
