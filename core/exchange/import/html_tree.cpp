/*
 * Turns HTML text into the HtmlNode tree the importers walk. parseHtml first runs
 * estimatedHtmlDepth, a plain tag scan that refuses text nested past kMaxHtmlDepth before the
 * gumbo parser sees it. It then parses, copies gumbo's output into owned HtmlNodes with convert,
 * and frees gumbo's output. convert, textContent and find walk with explicit stacks rather than
 * recursion. Element and attribute names come out lower-cased, while attribute values and text are
 * kept as they are.
 */
#include "core/exchange/import/html_tree.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vd::exchange {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values, which it does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The HTML whitespace set. Unlike std::isspace, it leaves out vertical tab and does not depend on
// locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Elements that never hold content, and those the next sibling of their kind closes.
constexpr std::array<std::string_view, 14> kVoid = {"area", "base", "br", "col", "embed", "hr", "img",
                                                    "input", "link", "meta", "source", "track", "wbr", "param"};
// The depth estimate skips both the opening and the closing tags of these names, so a run such as
// <li><li><li> adds no depth.
constexpr std::array<std::string_view, 12> kSelfClosing = {"p", "li", "dt", "dd", "tr", "td",
                                                           "th", "option", "optgroup", "rb", "rt", "rp"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string elementName(const GumboElement& element) {
  // Known tags take gumbo's normalized lower-case name. For an unknown tag,
  // gumbo_tag_from_original_text narrows the original "<EN-MEDIA hash=...>" text to just its name,
  // and lowering it gives "en-media".
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return lower(std::string_view(piece.data, piece.length));
}

// Each stack entry pairs a gumbo node with the HtmlNode already placed in its parent's children.
// Children are therefore allocated in document order when the parent is popped and filled in
// later, so the order in which the stack is popped does not change the result. The node passed in
// is read as an element without checking its type.
std::unique_ptr<HtmlNode> convert(const GumboNode* top) {
  auto root = std::make_unique<HtmlNode>();
  // Iterative, so the tree's depth never meets the stack's.
  std::vector<std::pair<const GumboNode*, HtmlNode*>> stack{{top, root.get()}};
  while (!stack.empty()) {
    auto [node, out] = stack.back();
    stack.pop_back();
    const GumboElement& element = node->v.element;
    out->tag = elementName(element);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      // Attribute names are lower-cased so that attribute() can be called with lower-case names.
      // Values are copied unchanged.
      out->attributes.emplace_back(lower(a->name), a->value);
    }
    // Template contents live apart in the parser; nothing here reads them.
    const GumboVector& kids = element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(kids.data[i]);
      switch (child->type) {
        case GUMBO_NODE_ELEMENT:
        // Template nodes share the element layout, so they are copied like elements.
        case GUMBO_NODE_TEMPLATE: {
          auto& made = out->children.emplace_back(std::make_unique<HtmlNode>());
          stack.emplace_back(child, made.get());
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        // Whitespace-only nodes are kept so that textContent keeps the spacing between words.
        // Comments and any other node types fall to default and are dropped.
        case GUMBO_NODE_WHITESPACE: {
          auto& made = out->children.emplace_back(std::make_unique<HtmlNode>());
          made->isText = true;
          made->text = child->v.text.text;
          break;
        }
        default:
          break;
      }
    }
  }
  return root;
}

}  // namespace

const std::string* HtmlNode::attribute(std::string_view name) const {
  // Returns the first pair whose key matches; the comparison is case-sensitive against the
  // lower-cased keys.
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool HtmlNode::hasClass(std::string_view name) const {
  const std::string* classes = attribute("class");
  if (classes == nullptr) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end])) ++end;
    if (end > 0 && rest.substr(0, end) == name) return true;
    rest.remove_prefix(end);
  }
  return false;
}

std::string HtmlNode::textContent() const {
  std::string out;
  std::vector<const HtmlNode*> stack{this};
  while (!stack.empty()) {
    const HtmlNode* node = stack.back();
    stack.pop_back();
    if (node->isText) {
      out += node->text;
      continue;
    }
    // Children are pushed in reverse, so the first child is popped first and the text comes out in
    // document order.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

std::size_t estimatedHtmlDepth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Depth counts opening tags minus closing tags and never drops below zero; deepest is the
  // highest value it reached.
  while (i < n) {
    const std::size_t open = text.find('<', i);
    // A '<' that is the last character ends the scan.
    if (open == std::string_view::npos || open + 1 >= n) break;
    i = open + 1;
    if (text.compare(i, 3, "!--") == 0) {
      const std::size_t end = text.find("-->", i + 3);
      // A comment is skipped whole. An unclosed comment consumes the rest of the text.
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    const bool closing = text[i] == '/';
    if (closing) ++i;
    // A '<' not followed by a letter, as in "< 3" or "<!DOCTYPE", is not counted, and scanning
    // resumes just after it.
    if (i >= n || !std::isalpha(static_cast<unsigned char>(text[i]))) continue;
    std::size_t nameEnd = i;
    while (nameEnd < n && !isSpace(text[nameEnd]) && text[nameEnd] != '>' && text[nameEnd] != '/') ++nameEnd;
    const std::string name = lower(text.substr(i, nameEnd - i));
    // The tag ends at the next ">" outside quotes.
    std::size_t end = nameEnd;
    char quote = 0;
    // Quoted attribute values are stepped over, so <a title="x>y"> ends at its real '>'. An
    // unterminated tag runs to the end of the text.
    while (end < n && (quote != 0 || text[end] != '>')) {
      if (quote != 0) {
        if (text[end] == quote) quote = 0;
      } else if (text[end] == '"' || text[end] == '\'') {
        quote = text[end];
      }
      ++end;
    }
    // "<div/>" counts as self-closed. A tag that runs to the end of the text does not.
    const bool selfClosed = end > 0 && end < n && text[end - 1] == '/';
    i = end < n ? end + 1 : n;
    if (among(kVoid, name) || among(kSelfClosing, name)) continue;
    if (closing) {
      if (depth > 0) --depth;
    } else if (!selfClosed) {
      // For "<div><span></span><div>", depth goes 1, 2, 1, 2, so deepest is 2.
      deepest = std::max(deepest, ++depth);
    }
    // Raw text elements hold no tags.
    if (!closing && (name == "script" || name == "style" || name == "textarea" || name == "title" ||
                     name == "xmp" || name == "plaintext")) {
      // The search for "</name" is case-insensitive and looks only at the first 1 MiB after the
      // tag. plaintext never closes, and a close tag that is not found stops the scan, so nothing
      // after it is counted. Otherwise i moves onto the "</", so the close tag is read next and
      // lowers the depth.
      const std::size_t close = lower(text.substr(i, std::min<std::size_t>(n - i, 1 << 20))).find("</" + name);
      if (name == "plaintext" || close == std::string::npos) break;
      i += close;
    }
  }
  return deepest;
}

Result<HtmlDocument> parseHtml(std::string_view text) {
  const std::size_t depth = estimatedHtmlDepth(text);
  if (depth > kMaxHtmlDepth) {
    return Error::make("too_deep", "HTML nested " + std::to_string(depth) + " levels deep (the limit is " +
                                       std::to_string(kMaxHtmlDepth) + ")");
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // keep no error records: hostile text can make millions
  GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
  // A null result from gumbo becomes an "invalid" error.
  if (output == nullptr) return Error::make("invalid", "HTML could not be parsed");
  HtmlDocument doc;
  // convert copies every name and text out of gumbo's nodes, so the tree is complete before
  // gumbo's output is destroyed on the next line.
  doc.root = convert(output->root);
  gumbo_destroy_output(&options, output);
  // body stays null when no body element is found below the root.
  doc.body = doc.root->find([](const HtmlNode& n) { return n.tag == "body"; });
  if (const HtmlNode* title = doc.root->find([](const HtmlNode& n) { return n.tag == "title"; })) {
    // The title is the first title element anywhere in the tree, taken untrimmed.
    doc.title = title->textContent();
  }
  return doc;
}

}  // namespace vd::exchange
