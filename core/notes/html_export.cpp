// A note document written as a stand-alone HTML page. The page is opened from disk in any
// browser, so nothing from the note reaches it unescaped and links with a script scheme are
// written as "#".
#include "core/document/document.h"
#include "core/notes/document_export.h"
#include "core/notes/document_render.h"
#include "core/util/text.h"

namespace vd::notes {
namespace {

// All five characters are escaped, so the result is fit both for text and for double-quoted
// attribute values.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// inner is inserted as given; callers escape it first.
std::string element(std::string_view name, std::string_view inner) {
  std::string out;
  out.reserve(inner.size() + 2 * name.size() + 5);
  out.append("<").append(name).append(">").append(inner).append("</").append(name).append(">");
  return out;
}

// Recursive writer: depth grows by one per level through children, and write stops recursing past
// kMaxDepth.
class HtmlWriter {
 public:
  explicit HtmlWriter(const MediaTarget& target) : target_(target) {}

  // Non-object children are skipped.
  std::string children(const json& node, int depth) {
    std::string out;
    for (const json& child : tree::children(node)) {
      if (child.is_object()) out += write(child, depth + 1);
    }
    return out;
  }

 private:
  std::string write(const json& node, int depth) {
    // Past the limit, the whole subtree becomes escaped plain text and the recursion ends there.
    if (depth > render::kMaxDepth) return escape(render::flatText(node));
    const std::string_view type = tree::typeOf(node);
    if (type == "text") return markedText(node);
    if (type == "hardBreak") return "<br>";
    if (type == "paragraph") return element("p", children(node, depth)) + "\n";
    if (type == "heading") {
      // headingLevel is 1..6, so '0' + level gives one digit; level 3 makes "h3".
      const char name[] = {'h', static_cast<char>('0' + render::headingLevel(node)), '\0'};
      return element(name, children(node, depth)) + "\n";
    }
    if (type == "blockquote") return element("blockquote", children(node, depth)) + "\n";
    // Code text is escaped once here, because element adds no escaping.
    if (type == "codeBlock") return element("pre", element("code", escape(render::codeText(node)))) + "\n";
    if (type == "horizontalRule") return "<hr>\n";
    if (type == "image") {
      return "<p><img src=\"" + escape(target_(tree::stringAttr(node, "src"))) + "\" alt=\"" +
             escape(tree::stringAttr(node, "alt")) + "\"></p>\n";
    }
    if (type == "audio") {
      return "<figure><figcaption>\xF0\x9F\x8E\xA4 " + render::voiceNoteLabel(node) +  // 🎤
             "</figcaption><audio controls src=\"" + escape(target_(tree::stringAttr(node, "src"))) +
             "\"></audio></figure>\n";
    }
    if (type == "bulletList") return element("ul", children(node, depth)) + "\n";
    if (type == "orderedList") {
      return "<ol start=\"" + std::to_string(render::listStart(node)) + "\">" +
             children(node, depth) + "</ol>\n";
    }
    // The tasks class matches the kStyle rule that hides bullets.
    if (type == "taskList") return "<ul class=\"tasks\">" + children(node, depth) + "</ul>\n";
    if (type == "listItem") return element("li", children(node, depth));
    if (type == "taskItem") {
      // Checkboxes are disabled so the saved page only shows the state.
      const char* box = tree::isChecked(node) ? "<input type=\"checkbox\" disabled checked> "
                                              : "<input type=\"checkbox\" disabled> ";
      return "<li>" + std::string(box) + children(node, depth) + "</li>";
    }
    // Unknown node types write just their children, so wrappers this writer does not know still
    // show their content.
    return children(node, depth);
  }

  static std::string markedText(const json& node) {
    // Text is escaped first, and each mark then wraps the result so far. The first mark ends up
    // innermost: [bold, italic] gives <em><strong>x</strong></em>.
    std::string out = escape(tree::textOf(node));
    const json* marks = tree::field(node, "marks");
    if (!marks || !marks->is_array()) return out;
    for (const json& mark : *marks) {
      const std::string_view type = tree::typeOf(mark);
      if (type == "bold") {
        out = element("strong", out);
      } else if (type == "italic") {
        out = element("em", out);
      } else if (type == "strike") {
        out = element("s", out);
      } else if (type == "underline") {
        out = element("u", out);
      } else if (type == "code") {
        out = element("code", out);
      } else if (type == "highlight") {
        out = element("mark", out);
      } else if (type == "link") {
        const std::string_view href = tree::stringAttr(mark, "href");
        // An href that fails hasSafeLinkScheme becomes "#". The href is escaped while the link
        // text is already escaped.
        out = "<a href=\"" + escape(hasSafeLinkScheme(href) ? href : "#") +
              "\" rel=\"noopener noreferrer\">" + out + "</a>";
      }
    }
    return out;
  }

  const MediaTarget& target_;
};

constexpr std::string_view kStyle =
    "body{font:16px/1.6 system-ui,sans-serif;max-width:760px;margin:40px auto;padding:0 20px;"
    "color:#1d1416}img{max-width:100%}pre{background:#f4efed;padding:12px;border-radius:8px;"
    "overflow:auto}blockquote{border-left:3px solid #ff8a2a;margin:0;padding-left:14px;"
    "color:#555}ul.tasks{list-style:none;padding-left:4px}";

}  // namespace

std::string docToHtml(const json& doc, const MediaTarget& target) {
  if (!tree::isDocument(doc)) return {};
  return vd::text::sanitizeUtf8(HtmlWriter(target).children(doc, 0));
}

std::string noteToHtml(std::string_view title, const json& doc, const MediaTarget& target) {
  const std::string heading = escape(title);
  std::string page = "<!doctype html>\n<html><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // An empty title gives "Note" in the tab while the h1 stays empty.
  page += "<title>" + (title.empty() ? std::string("Note") : heading) + "</title>";
  page += "<style>" + std::string(kStyle) + "</style>";
  page += "</head><body>\n<h1>" + heading + "</h1>\n";
  page += docToHtml(doc, target);
  page += "</body></html>\n";
  // The page is sanitised again because the title enters it here unsanitised.
  return vd::text::sanitizeUtf8(page);
}

}  // namespace vd::notes
