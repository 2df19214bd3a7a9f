#pragma once
// HTML parsed into a small tree of our own: element names lower-cased (unknown ones such as
// "en-media" kept by name), attributes, text. The importers walk this, never the parser's nodes.
#include "core/util/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::exchange {

// The parser needs time and memory that grow much faster than the nesting depth, so text
// nested deeper than this is refused before it is parsed.
inline constexpr std::size_t kMaxHtmlDepth = 1000;

struct HtmlNode {
  bool isText = false;
  std::string tag;   // elements: lower-case name
  std::string text;  // text nodes
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<HtmlNode>> children;

  bool is(std::string_view name) const { return !isText && tag == name; }
  const std::string* attribute(std::string_view name) const;
  bool hasAttribute(std::string_view name) const { return attribute(name) != nullptr; }
  bool hasClass(std::string_view name) const;
  // The concatenated text of every text node below, in order.
  std::string textContent() const;
  // The first element below (depth first, in order) for which match is true; this node not
  // included.
  template <typename Match>
  const HtmlNode* find(Match&& match) const;
};

struct HtmlDocument {
  std::unique_ptr<HtmlNode> root;  // the html element
  const HtmlNode* body = nullptr;
  std::string title;  // text of the first title element, as is
};

// An upper bound on how deeply the text's elements nest, from its tags alone (void elements,
// self-closed tags and elements a sibling closes implicitly do not count).
std::size_t estimatedHtmlDepth(std::string_view text);

// Parses a whole document or a fragment. Fails with "too_deep" when the estimated depth is
// above kMaxHtmlDepth.
Result<HtmlDocument> parseHtml(std::string_view text);

template <typename Match>
const HtmlNode* HtmlNode::find(Match&& match) const {
  std::vector<const HtmlNode*> stack;
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const HtmlNode* node = stack.back();
    stack.pop_back();
    if (node->isText) continue;
    if (match(*node)) return node;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

}  // namespace vd::exchange
