#include "core/exchange/import/html_to_doc.h"

#include "core/exchange/import/text_rules.h"
#include "core/util/text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vd::exchange {
namespace {

// Ignored elements are dropped together with all their content, text included.
constexpr std::array<std::string_view, 21> kIgnored = {
    "script", "style", "noscript", "iframe", "nav",  "form",     "button", "select", "textarea", "svg", "canvas",
    "video",  "audio", "object",   "embed",  "template", "dialog", "head",   "title",    "meta", "link"};
// These elements end the current paragraph; isBlock adds "aside".
constexpr std::array<std::string_view, 35> kBlocks = {
    "p",     "div",   "section", "article", "main",  "header", "footer",  "figure", "figcaption",
    "h1",    "h2",    "h3",      "h4",      "h5",    "h6",     "ul",      "ol",     "li",
    "blockquote", "pre", "hr",   "table",   "thead", "tbody",  "tr",      "dl",     "dt",
    "dd",    "details", "summary", "img",   "picture", "en-media", "body", "en-note"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool isBlock(const HtmlNode& n) { return among(kBlocks, n.tag) || n.tag == "aside"; }
bool isIgnored(const HtmlNode& n) { return among(kIgnored, n.tag); }

std::string style(const HtmlNode& n) {
  const std::string* s = n.attribute("style");
  return s != nullptr ? asciiLower(*s) : std::string();
}

// Whether the style holds `property` followed by optional white space and `value`.
bool styleSays(const std::string& css, std::string_view property, std::string_view value) {
  for (std::size_t at = css.find(property); at != std::string::npos; at = css.find(property, at + 1)) {
    std::size_t i = at + property.size();
    while (i < css.size() && (css[i] == ' ' || css[i] == '\t' || css[i] == '\n' || css[i] == '\r')) ++i;
    if (css.compare(i, value.size(), value) == 0) return true;
  }
  return false;
}

// The value of a CSS property in a style attribute ("" when absent).
std::string cssValue(const std::string& css, std::string_view property) {
  std::size_t at = 0;
  while ((at = css.find(property, at)) != std::string::npos) {
    // The match must begin a declaration, so a property name preceded by '-' or a letter is passed
    // over. The value runs to the next ';' or the end and is trimmed: "font-weight: 700;
    // color:red" gives "700".
    const bool startsDeclaration = at == 0 || css[at - 1] == ';' || css[at - 1] == ' ' || css[at - 1] == '\t' ||
                                   css[at - 1] == '\n';
    std::size_t i = at + property.size();
    while (i < css.size() && css[i] == ' ') ++i;
    if (startsDeclaration && i < css.size() && css[i] == ':') {
      const std::size_t end = css.find(';', i);
      return trimJs(css.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
    }
    at += property.size();
  }
  return "";
}

bool boldWeight(const std::string& weight) {
  if (weight.starts_with("bold")) return true;
  // Numeric weights count from 600 to 900: "700" is bold, "500" and "1000" are not.
  if (weight.size() == 3 && weight[1] == '0' && weight[2] == '0') return weight[0] >= '6' && weight[0] <= '9';
  return false;
}

json textNode(std::string text, const json& marks) {
  json node = {{"type", "text"}, {"text", std::move(text)}};
  // The marks key is left out when there are no marks.
  if (!marks.empty()) node["marks"] = marks;
  return node;
}

bool isBlankText(const HtmlNode& n) { return n.isText && trimJs(n.text).empty(); }

const HtmlNode* firstMeaningfulChild(const HtmlNode& n) {
  for (const auto& child : n.children) {
    if (!isBlankText(*child)) return child.get();
  }
  return nullptr;
}

// A checkbox item and, when it is one, whether it is ticked.
std::optional<bool> checkboxOf(const HtmlNode& n, int depth = 0) {
  const HtmlNode* first = firstMeaningfulChild(n);
  if (first == nullptr || first->isText || depth > 64) return std::nullopt;
  if (first->tag == "en-todo") {
    const std::string* checked = first->attribute("checked");
    return checked != nullptr && asciiLower(*checked) == "true";
  }
  if (first->tag == "input") {
    const std::string* type = first->attribute("type");
    if (type == nullptr || asciiLower(*type) != "checkbox") return std::nullopt;
    return first->hasAttribute("checked");
  }
  if (first->tag == "p" || first->tag == "label" || first->tag == "span" || first->tag == "div") {
    return checkboxOf(*first, depth + 1);
  }
  return std::nullopt;
}

class Converter {
 public:
  explicit Converter(const HtmlToDocOptions& options) : options_(options) {}

  json run(const HtmlNode& root) {
    json blocks = container(root);
    // An empty result still holds one empty paragraph.
    if (blocks.empty()) blocks.push_back({{"type", "paragraph"}});
    return {{"type", "doc"}, {"content", std::move(blocks)}};
  }

 private:
  // Inline content being gathered for the next paragraph, and the blocks made so far.
  struct Flow {
    json blocks = json::array();
    json inlines = json::array();
  };

  // Every child node counts, text included; once maxNodes is passed, each children loop stops and
  // the rest of the tree is dropped.
  bool visit() { return ++visited_ <= options_.maxNodes; }
  bool spent() const { return visited_ >= options_.maxNodes; }

  json container(const HtmlNode& node) {
    Flow flow;
    children(node, flow, json::array());
    endParagraph(flow);
    // Trailing inline text is flushed first, then neighbouring task lists are merged.
    return mergeTaskLists(std::move(flow.blocks));
  }

  void children(const HtmlNode& node, Flow& flow, const json& marks) {
    for (const auto& child : node.children) {
      if (!visit()) return;
      if (child->isText) {
        // Each text node carries a copy of the marks in force; text that collapses to nothing adds
        // no node.
        const std::string text = collapseSpaces(text::sanitizeUtf8(child->text));
        if (!text.empty()) flow.inlines.push_back(textNode(text, marks));
        continue;
      }
      element(*child, flow, marks);
    }
  }

  void element(const HtmlNode& n, Flow& flow, const json& marks) {
    if (isIgnored(n)) return;
    // Nesting this deep is no note anyone wrote; the stack stays small whatever comes.
    if (depth_ >= kMaxNesting) return;
    ++depth_;
    elementWithin(n, flow, marks);
    --depth_;
  }

  void elementWithin(const HtmlNode& n, Flow& flow, const json& marks) {
    if (n.tag == "br") {
      flow.inlines.push_back({{"type", "hardBreak"}});
      return;
    }
    // Inputs give nothing themselves; checkboxOf reads them from the enclosing block.
    if (n.tag == "input") return;
    if (n.tag == "en-todo") {
      children(n, flow, marks);
      return;
    }
    if (n.tag == "img" || n.tag == "en-media") {
      // Images break the paragraph: text before and after them becomes two paragraphs.
      endParagraph(flow);
      appendImage(n, flow.blocks);
      return;
    }
    if (isBlock(n)) {
      endParagraph(flow);
      for (auto& block : this->block(n)) flow.blocks.push_back(std::move(block));
      return;
    }
    // Any other element is inline: its children join the current flow with this element's marks
    // added.
    children(n, flow, withMarks(n, marks));
  }

  json withMarks(const HtmlNode& n, const json& marks) {
    json out = marks;
    auto add = [&](json mark) {
      for (const auto& m : out) {
        // A mark type already present is not added again, so a link inside a link keeps the outer
        // href.
        if (m["type"] == mark["type"]) return;
      }
      out.push_back(std::move(mark));
    };
    const std::string css = style(n);
    const std::string& t = n.tag;
    if (t == "b" || t == "strong" || boldWeight(cssValue(css, "font-weight"))) add({{"type", "bold"}});
    if (t == "i" || t == "em" || cssValue(css, "font-style").starts_with("italic")) add({{"type", "italic"}});
    if (t == "u" || cssValue(css, "text-decoration").find("underline") != std::string::npos) {
      add({{"type", "underline"}});
    }
    if (t == "s" || t == "del" || t == "strike" || css.find("line-through") != std::string::npos) {
      add({{"type", "strike"}});
    }
    if (t == "code" || t == "kbd" || t == "samp" || t == "tt") add({{"type", "code"}});
    if (t == "mark" || css.find("--en-highlight") != std::string::npos) add({{"type", "highlight"}});
    if (t == "a") {
      const std::string* href = n.attribute("href");
      if (href != nullptr) {
        const std::string target = trimJs(*href);
        // Only web addresses and mailto targets become links; other anchors keep their text
        // unlinked.
        if (isWebAddress(target) || startsWithNoCase(target, "mailto:")) {
          add({{"type", "link"}, {"attrs", {{"href", text::cutUtf16(text::sanitizeUtf8(target), kMaxLinkChars)}}}});
        }
      }
    }
    return out;
  }

  // Tidies the gathered inline content into a paragraph (or nothing) and starts afresh.
  void endParagraph(Flow& flow) {
    json tidy = tidyInlines(std::move(flow.inlines));
    flow.inlines = json::array();
    if (!tidy.empty()) flow.blocks.push_back({{"type", "paragraph"}, {"content", std::move(tidy)}});
  }

  static json tidyInlines(json in) {
    json out = json::array();
    for (auto& node : in) {
      // Empty text nodes are dropped first.
      if (node["type"] == "text" && node["text"].get_ref<const std::string&>().empty()) continue;
      out.push_back(std::move(node));
    }
    auto blankText = [](const json& node) {
      return node["type"] == "text" && trimJs(node["text"].get_ref<const std::string&>()).empty();
    };
    while (!out.empty() && blankText(out.front())) out.erase(out.begin());
    while (!out.empty() && (blankText(out.back()) || out.back()["type"] == "hardBreak")) out.erase(out.end() - 1);
    if (out.empty()) return out;
    if (out.front()["type"] == "text") {
      std::string& s = out.front()["text"].get_ref<std::string&>();
      s = trimJsStart(s);
    }
    if (out.back()["type"] == "text") {
      std::string& s = out.back()["text"].get_ref<std::string&>();
      s = trimJsEnd(s);
    }
    json joined = json::array();
    for (auto& node : out) {
      // Adjacent text nodes with equal marks are joined: bold "a" then bold "b" become one bold
      // "ab".
      if (!joined.empty() && node["type"] == "text" && joined.back()["type"] == "text" &&
          node.value("marks", json::array()) == joined.back().value("marks", json::array())) {
        joined.back()["text"].get_ref<std::string&>() += node["text"].get_ref<const std::string&>();
        continue;
      }
      joined.push_back(std::move(node));
    }
    return joined;
  }

  void appendImage(const HtmlNode& n, json& blocks) {
    // Inside headings and one-line task items there is no place for a picture; it is not even
    // asked for, so its file is not taken along.
    if (!options_.image || imagesOff_ > 0) return;
    const std::optional<std::string> src = options_.image(n);
    if (!src) return;
    const std::string* alt = n.attribute("alt");
    const std::string altText = alt != nullptr ? text::cutUtf16(text::sanitizeUtf8(*alt), kMaxAltChars) : "";
    blocks.push_back({{"type", "image"},
                      {"attrs", {{"src", *src}, {"alt", altText.empty() ? json(nullptr) : json(altText)}}}});
  }

  // Inline content of an element as one tidy list, images left out.
  json inlineOnly(const HtmlNode& n) {
    Flow flow;
    ++imagesOff_;
    children(n, flow, json::array());
    --imagesOff_;
    // Anything a nested block made counts too, one after the other.
    json all = json::array();
    // Paragraphs that nested blocks made are joined with hard breaks; other block types are
    // dropped. For <h1>A<div>B</div>C</h1> the result is A, break, B, break, C.
    for (auto& block : flow.blocks) {
      if (block.contains("content") && block["type"] == "paragraph") {
        if (!all.empty()) all.push_back({{"type", "hardBreak"}});
        for (auto& node : block["content"]) all.push_back(std::move(node));
      }
    }
    if (!flow.blocks.empty() && !flow.inlines.empty()) all.push_back({{"type", "hardBreak"}});
    for (auto& node : flow.inlines) all.push_back(std::move(node));
    return tidyInlines(std::move(all));
  }

  json block(const HtmlNode& n) {
    json out = json::array();
    const std::string& t = n.tag;
    if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') {
      json content = inlineOnly(n);
      if (!content.empty()) {
        out.push_back({{"type", "heading"},
                       {"attrs", {{"level", std::min(3, t[1] - '0')}}},
                       {"content", std::move(content)}});
      }
      return out;
    }
    if (t == "hr") {
      out.push_back({{"type", "horizontalRule"}});
      return out;
    }
    if (t == "img" || t == "en-media") {
      appendImage(n, out);
      return out;
    }
    if (t == "picture") {
      // A picture yields the img found inside it and nothing else.
      if (const HtmlNode* img = n.find([](const HtmlNode& e) { return e.tag == "img"; })) appendImage(*img, out);
      return out;
    }
    // Evernote marks code blocks as divs styled "-en-codeblock:true".
    if (t == "pre" || (t == "div" && styleSays(style(n), "-en-codeblock:", "true"))) {
      codeBlock(n, out);
      return out;
    }
    if (t == "blockquote") {
      json content = container(n);
      if (!content.empty()) out.push_back({{"type", "blockquote"}, {"content", std::move(content)}});
      return out;
    }
    if (t == "table") {
      table(n, out);
      return out;
    }
    if (t == "ul" || t == "ol") {
      list(n, out);
      return out;
    }
    if (t == "div" || t == "p" || t == "li" || t == "dd" || t == "dt") {
      // A block whose first content is a checkbox becomes a one-item task list; mergeTaskLists
      // later joins consecutive ones.
      if (auto ticked = checkboxOf(n)) {
        json content = inlineOnly(n);
        json paragraph = {{"type", "paragraph"}};
        if (!content.empty()) paragraph["content"] = std::move(content);
        out.push_back({{"type", "taskList"},
                       {"content", json::array({{{"type", "taskItem"},
                                                 {"attrs", {{"checked", *ticked}}},
                                                 {"content", json::array({paragraph})}}})}});
        return out;
      }
    }
    // Any other block's contents are flattened into the surrounding block list.
    return container(n);
  }

  void codeBlock(const HtmlNode& n, json& out) {
    std::string code;
    if (n.tag == "pre") {
      code = n.textContent();
    } else {
      // In the div form each child becomes one line, joined with "\n"; a pre keeps its text as it
      // is.
      bool first = true;
      for (const auto& child : n.children) {
        if (!first) code += "\n";
        code += child->isText ? child->text : child->textContent();
        first = false;
      }
    }
    // One trailing newline is dropped; code that is empty after sanitizing and cutting yields no
    // block.
    if (!code.empty() && code.back() == '\n') code.pop_back();
    code = text::cutUtf16(text::sanitizeUtf8(code), kMaxCodeChars);
    if (code.empty()) return;
    json language = nullptr;
    if (const HtmlNode* inner = n.find([](const HtmlNode& e) { return e.tag == "code"; })) {
      if (const std::string* classes = inner->attribute("class")) {
        // The language comes from the first class starting "language-" with more after it: "hljs
        // language-cpp" gives "cpp", otherwise null.
        for (std::size_t at = 0; at < classes->size();) {
          std::size_t end = classes->find_first_of(" \t\n\r\f", at);
          if (end == std::string::npos) end = classes->size();
          const std::string cls = classes->substr(at, end - at);
          if (cls.starts_with("language-") && cls.size() > 9) {
            language = text::sanitizeUtf8(cls.substr(9));
            break;
          }
          at = end + 1;
        }
      }
    }
    out.push_back({{"type", "codeBlock"},
                   {"attrs", {{"language", language}}},
                   {"content", json::array({textNode(std::move(code), json::array())})}});
  }

  void table(const HtmlNode& n, json& out) {
    std::size_t rows = 0;
    std::vector<const HtmlNode*> stack;
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(it->get());
    // Rows are found through wrappers such as thead and tbody, while a nested table is skipped
    // whole; reading stops at kMaxTableRows.
    while (!stack.empty() && rows < kMaxTableRows) {
      const HtmlNode* node = stack.back();
      stack.pop_back();
      if (node->isText || node->tag == "table") continue;
      if (node->tag != "tr") {
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
        continue;
      }
      ++rows;
      std::string line;
      bool any = false;
      // Each row becomes one paragraph of its direct td and th texts joined by " | ". A row that
      // is blank or only separators adds nothing but still counts toward the row limit.
      for (const auto& cell : node->children) {
        if (cell->isText || (cell->tag != "td" && cell->tag != "th")) continue;
        if (any) line += " | ";
        line += trimJs(collapseSpaces(text::sanitizeUtf8(cell->textContent())));
        any = true;
      }
      if (trimJs(line).empty() || line.find_first_not_of(" |") == std::string::npos) continue;
      out.push_back({{"type", "paragraph"}, {"content", json::array({textNode(line, json::array())})}});
    }
  }

  void list(const HtmlNode& n, json& out) {
    std::vector<const HtmlNode*> items;
    for (const auto& child : n.children) {
      // Only direct li children are items.
      if (child->is("li")) items.push_back(child.get());
    }
    if (items.empty()) return;
    const std::string css = style(n);
    // Evernote styles a to-do list on the ul and each tick on the li; otherwise the list is a task
    // list only when every item starts with a checkbox.
    bool task = styleSays(css, "--en-todo:", "true");
    std::vector<bool> ticks(items.size(), false);
    if (task) {
      for (std::size_t i = 0; i < items.size(); ++i) ticks[i] = styleSays(style(*items[i]), "--en-checked:", "true");
    } else {
      task = true;
      for (std::size_t i = 0; i < items.size() && task; ++i) {
        const auto ticked = checkboxOf(*items[i]);
        task = ticked.has_value();
        if (ticked) ticks[i] = *ticked;
      }
    }
    json content = json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Items stop once the node budget is spent.
      if (spent()) break;
      json inner = container(*items[i]);
      // Each item must start with a paragraph, so one starting with a nested list gets an empty
      // paragraph in front.
      if (inner.empty() || inner.front().value("type", "") != "paragraph") {
        inner.insert(inner.begin(), json{{"type", "paragraph"}});
      }
      json item = {{"type", task ? "taskItem" : "listItem"}, {"content", std::move(inner)}};
      if (task) item["attrs"] = {{"checked", static_cast<bool>(ticks[i])}};
      content.push_back(std::move(item));
    }
    if (content.empty()) return;
    if (task) {
      out.push_back({{"type", "taskList"}, {"content", std::move(content)}});
    } else if (n.tag == "ol") {
      long start = 1;
      if (const std::string* s = n.attribute("start")) {
        const std::string digits = trimJs(*s);
        // from_chars reads leading digits, so "3x" gives 3 and "-2" gives -2; text it cannot read
        // gives 1.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), start).ec != std::errc()) start = 1;
      }
      out.push_back({{"type", "orderedList"}, {"attrs", {{"start", start}}}, {"content", std::move(content)}});
    } else {
      out.push_back({{"type", "bulletList"}, {"content", std::move(content)}});
    }
  }

  // Consecutive task lists become one, so separate checkbox paragraphs form a single list.
  static json mergeTaskLists(json blocks) {
    json out = json::array();
    for (auto& block : blocks) {
      if (!out.empty() && block["type"] == "taskList" && out.back()["type"] == "taskList") {
        for (auto& item : block["content"]) out.back()["content"].push_back(std::move(item));
        continue;
      }
      out.push_back(std::move(block));
    }
    return out;
  }

  static constexpr std::size_t kMaxNesting = 200;
  const HtmlToDocOptions& options_;
  std::size_t visited_ = 0;
  std::size_t depth_ = 0;
  // Above zero while inline-only content is gathered; appendImage then asks for no image.
  int imagesOff_ = 0;
};

}  // namespace

json htmlToDoc(const HtmlNode& root, const HtmlToDocOptions& options) { return Converter(options).run(root); }

}  // namespace vd::exchange
