// A note document written as GitHub-flavoured Markdown. The output is read back by our own
// Markdown importer, so every construct is written the way a CommonMark parser reads it back
// unchanged: code spans and fences grow past the backticks they hold, link and image targets
// cannot close their parentheses early, and nested blocks stay inside their list items.
#include "core/document/document.h"
#include "core/notes/document_export.h"
#include "core/notes/document_render.h"
#include "core/document/document_text.h"
#include "core/util/text.h"

#include <algorithm>

namespace vd::notes {
namespace {

std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (const char c : s) {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '#': case '<': case '>':
      case '|':
        out += '\\';
        [[fallthrough]];
      default:
        out += c;
    }
  }
  return out;
}

std::size_t longestRun(std::string_view s, char c) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char x : s) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string codeSpan(std::string_view code) {
  const std::string fence(longestRun(code, '`') + 1, '`');
  // A parser strips one space from each side, and a backtick at an edge would join the fence.
  const bool pad = code.starts_with('`') || code.ends_with('`') ||
                   (code.size() > 1 && code.starts_with(' ') && code.ends_with(' ') &&
                    code.find_first_not_of(' ') != std::string_view::npos);
  const char* space = pad ? " " : "";
  return fence + space + std::string(code) + space + fence;
}

// A link or image target inside "(...)": parentheses, angle brackets and backslashes escaped,
// white space and control characters percent-encoded, so the target ends where it should.
std::string destination(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (const char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '(' || c == ')' || c == '<' || c == '>') {
      out += '\\';
      out += ch;
    } else if (c <= 0x20 || c == 0x7F) {
      text::appendPercentEncoded(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string imageAlt(std::string_view alt) {
  std::string out;
  for (const char c : alt) {
    if (c == '[' || c == ']') continue;
    if (c == '\\') out += '\\';
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out;
}

// A language name that can sit after a fence without ending it or starting another line.
bool isFenceLanguage(std::string_view language) {
  return !language.empty() && language.size() <= 64 &&
         std::all_of(language.begin(), language.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '+' || c == '.' || c == '#' || c == '-';
         });
}

// Every non-empty line of `block` indented by `width` spaces.
std::string indentLines(std::string_view block, std::size_t width) {
  const std::string pad(width, ' ');
  std::string out;
  out.reserve(block.size() + width * 4);
  bool lineStart = true;
  for (const char c : block) {
    if (lineStart && c != '\n') out += pad;
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

bool isInline(const json& node) {
  const std::string_view type = tree::typeOf(node);
  return type == "text" || type == "hardBreak";
}

bool isList(const json& node) {
  const std::string_view type = tree::typeOf(node);
  return type == "bulletList" || type == "orderedList" || type == "taskList";
}

bool holdsInline(const json& node) {
  const std::string_view type = tree::typeOf(node);
  if (type == "paragraph" || type == "heading") return true;
  const json& content = tree::children(node);
  return std::any_of(content.begin(), content.end(), isInline);
}

class MarkdownWriter {
 public:
  explicit MarkdownWriter(const MediaTarget& target) : target_(target) {}

  std::string blocks(const json& list, int depth) {
    std::string out;
    for (const json& node : list) {
      if (node.is_object()) out += block(node, depth);
    }
    return out;
  }

 private:
  std::string block(const json& node, int depth) {
    if (depth > render::kMaxDepth) return escapeText(render::flatText(node)) + "\n\n";
    const std::string_view type = tree::typeOf(node);
    if (type == "heading") {
      return std::string(render::headingLevel(node), '#') + " " + inlines(node, depth) + "\n\n";
    }
    if (type == "blockquote") return quote(node, depth);
    if (type == "codeBlock") return codeBlock(node);
    if (type == "horizontalRule") return "---\n\n";
    if (type == "image") {
      return "![" + imageAlt(tree::stringAttr(node, "alt")) + "](" +
             destination(target_(tree::stringAttr(node, "src"))) + ")\n\n";
    }
    if (type == "audio") return "\xF0\x9F\x8E\xA4 " + render::voiceNoteLabel(node) + "\n\n";  // 🎤
    if (isList(node)) return list(node, depth);
    if (holdsInline(node)) return inlines(node, depth) + "\n\n";  // paragraphs, unknown wrappers
    return blocks(tree::children(node), depth + 1);
  }

  std::string quote(const json& node, int depth) {
    const std::string inner(text::trim(blocks(tree::children(node), depth + 1)));
    std::string out = "> ";
    for (const char c : inner) {
      out += c;
      if (c == '\n') out += "> ";
    }
    return out + "\n\n";
  }

  static std::string codeBlock(const json& node) {
    const std::string code = render::codeText(node);
    const std::string fence(std::max<std::size_t>(3, longestRun(code, '`') + 1), '`');
    const std::string_view language = tree::stringAttr(node, "language");
    const bool named = language != "plaintext" && isFenceLanguage(language);
    return fence + (named ? std::string(language) : "") + "\n" + code + "\n" + fence + "\n\n";
  }

  std::string list(const json& node, int depth) {
    const std::string_view type = tree::typeOf(node);
    long long number = render::listStart(node);
    std::string out;
    for (const json& item : tree::children(node)) {
      if (!item.is_object()) continue;
      std::string marker = "-";
      if (type == "orderedList") {
        marker = std::to_string(number++) + ".";
      } else if (type == "taskList") {
        marker = tree::isChecked(item) ? "- [x]" : "- [ ]";
      }
      const json& content = tree::children(item);
      const bool leadsWithText = !content.empty() && holdsInline(content[0]);
      out += marker + " " + (leadsWithText ? inlines(content[0], depth + 1) : "") + "\n";
      std::string rest;
      bool restIsList = true;
      for (std::size_t i = leadsWithText ? 1 : 0; i < content.size(); ++i) {
        if (!content[i].is_object()) continue;
        if (rest.empty()) restIsList = isList(content[i]);
        rest += block(content[i], depth + 1);
      }
      if (rest.ends_with("\n\n")) rest.pop_back();
      // Right under the item's text only a nested list reads back as its own block: a
      // paragraph or picture would join that text, and "---" would turn it into a heading.
      if (leadsWithText && !rest.empty() && !restIsList) out += "\n";
      // Blocks inside an item line up with its text; a task item's text starts after "- ".
      out += indentLines(rest, type == "orderedList" ? marker.size() + 1 : 2);
    }
    return out + "\n";
  }

  std::string inlines(const json& node, int depth) {
    if (depth > render::kMaxDepth) return escapeText(render::flatText(node));
    std::string out;
    for (const json& child : tree::children(node)) {
      const std::string_view type = tree::typeOf(child);
      if (type == "text") {
        out += markedText(child);
      } else if (type == "hardBreak") {
        out += "  \n";
      } else if (child.is_object()) {
        out += inlines(child, depth + 1);
      }
    }
    return out;
  }

  static std::string markedText(const json& node) {
    const std::string_view raw = tree::textOf(node);
    if (raw.empty()) return {};
    std::string out = escapeText(raw);
    const json* marks = tree::field(node, "marks");
    if (!marks || !marks->is_array()) return out;
    for (const json& mark : *marks) {
      const std::string_view type = tree::typeOf(mark);
      if (type == "code") {
        out = codeSpan(raw);
      } else if (type == "bold") {
        out = "**" + out + "**";
      } else if (type == "italic") {
        out = "*" + out + "*";
      } else if (type == "strike") {
        out = "~~" + out + "~~";
      } else if (type == "highlight") {
        out = "==" + out + "==";
      } else if (type == "link") {
        const std::string_view href = tree::stringAttr(mark, "href");
        out = "[" + out + "](" + destination(hasSafeLinkScheme(href) ? href : "#") + ")";
      }
    }
    return out;
  }

  const MediaTarget& target_;
};

// A title is one line; a line break in it would end the heading early.
std::string oneLine(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

}  // namespace

std::string docToMarkdown(const json& doc, const MediaTarget& target) {
  if (!tree::isDocument(doc)) return {};
  return vd::text::sanitizeUtf8(MarkdownWriter(target).blocks(tree::children(doc), 0));
}

std::string noteToMarkdown(std::string_view title, const json& doc, const MediaTarget& target) {
  std::string out;
  if (!title.empty()) out = "# " + oneLine(title) + "\n\n";
  out += docToMarkdown(doc, target);
  return vd::text::sanitizeUtf8(std::string(text::trim(text::squeezeBlankLines(out))) + "\n");
}

}  // namespace vd::notes
