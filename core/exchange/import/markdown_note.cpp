// Markdown files (with front matter, as this program and others write them) and Notion pages.
#include "core/exchange/import/html_to_doc.h"
#include "core/exchange/import/note_parsers.h"
#include "core/exchange/import/text_rules.h"
#include "core/util/time.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vd::exchange {
namespace {

// ASCII hexadecimal digits in either case.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keeps the last path segment and cuts at its last dot, but a leading dot is kept: "notes/a.b.md"
// gives "a.b", ".env" stays ".env".
std::string withoutExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// Byte offsets into the body, so the heading line can be erased from it.
struct Heading {
  std::string text;
  std::size_t lineStart = 0;
  std::size_t lineEnd = 0;  // past the line break
};

// A level-1 heading on the first line that is not blank.
std::optional<Heading> leadingHeading(std::string_view body) {
  // Walks lines until the first non-blank one, which alone decides.
  std::size_t i = 0;
  while (true) {
    std::size_t end = body.find('\n', i);
    std::string_view line = body.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!trimJs(line).empty()) {
      std::string_view l = line;
      // The carriage return is dropped so CRLF files match too.
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      std::size_t indent = 0;
      while (indent < l.size() && (l[indent] == ' ' || l[indent] == '\t')) ++indent;
      l.remove_prefix(indent);
      // Needs "#", a blank and at least one more character: "## x" and "#title" are not taken.
      if (l.size() < 3 || l[0] != '#' || (l[1] != ' ' && l[1] != '\t')) return std::nullopt;
      std::string text = trimJs(l.substr(2));
      // An optional closing run of "#" after white space.
      std::size_t hashes = text.size();
      while (hashes > 0 && text[hashes - 1] == '#') --hashes;
      // Closing hashes go only after a blank or when the text is all hashes: "Title ##" gives
      // "Title", "C#" stays, "###" becomes empty and gives no heading.
      if (hashes < text.size() && (hashes == 0 || text[hashes - 1] == ' ' || text[hashes - 1] == '\t')) {
        text = trimJs(std::string_view(text).substr(0, hashes));
      }
      if (text.empty()) return std::nullopt;
      return Heading{text, i, end == std::string_view::npos ? body.size() : end + 1};
    }
    if (end == std::string_view::npos) return std::nullopt;
    i = end + 1;
  }
}

// "tags" wins over "tag"; a list is taken as is, a string is split on commas and white space: "a,
// #b c" gives "a", "b", "c".
std::vector<std::string> tagsFrom(const FrontMatter& fm) {
  const FrontMatterValue* value = fm.find("tags");
  if (value == nullptr) value = fm.find("tag");
  if (value == nullptr) return {};
  if (const auto* list = std::get_if<std::vector<std::string>>(value)) return *list;
  std::vector<std::string> tags;
  std::string current;
  for (char c : std::get<std::string>(*value)) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!current.empty()) tags.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tags.push_back(std::move(current));
  for (auto& tag : tags) {
    if (tag.starts_with("#")) tag.erase(0, 1);
  }
  return tags;
}

bool truthy(const FrontMatter& fm, std::string_view key) {
  // Only "true", "yes" or "1", in any case, count as true.
  const std::string v = asciiLower(trimJs(fm.text(key)));
  return v == "true" || v == "yes" || v == "1";
}

std::optional<std::string> dateFrom(const FrontMatter& fm) {
  // The first key present decides even when it fails to parse: a bad "created" gives no date
  // without trying "date".
  for (std::string_view key : {"created", "date", "created_at"}) {
    if (fm.find(key) == nullptr) continue;
    const auto ms = msFromIso(trimJs(fm.text(key)));
    return ms ? std::optional(isoFromMs(*ms)) : std::nullopt;
  }
  return std::nullopt;
}

// A line of dashes, pipes, colons and blanks with at least one dash and one pipe, such as "| --- |
// :-: |".
bool isDelimiterRow(std::string_view line) {
  bool dash = false;
  bool pipe = false;
  for (char c : line) {
    if (c == '-') dash = true;
    else if (c == '|') pipe = true;
    else if (c != ':' && c != ' ' && c != '\t' && c != '\r') return false;
  }
  return dash && pipe;
}

// Whether the line may begin a block of its own, which ends a table.
bool mayStartBlock(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 4 && line[i] == ' ') ++i;
  if (i >= line.size()) return true;
  const char c = line[i];
  // Any line that might open a heading, quote, fence, list or HTML ends the table, so only plain
  // lines are counted as rows.
  return c == '#' || c == '>' || c == '`' || c == '~' || c == '-' || c == '*' || c == '+' || c == '<' ||
         (c >= '0' && c <= '9');
}

// The table parser of this cmark-gfm takes time that grows with the square of a table's rows,
// and the importer keeps only the first 500 rows of a table: the plain rows past the bound are
// left out before parsing.
std::string boundTableRows(std::string_view md, std::size_t maxRows) {
  std::string out;
  out.reserve(md.size());
  // Counts body rows after the delimiter row; the header line comes before it and is not counted.
  std::size_t rows = 0;
  bool inTable = false;
  std::size_t start = 0;
  while (start < md.size()) {
    std::size_t end = md.find('\n', start);
    end = end == std::string_view::npos ? md.size() : end + 1;
    const std::string_view line = md.substr(start, end - start);
    const std::string_view text = line.substr(0, line.find_first_of("\r\n"));
    start = end;
    // The end of a table is checked before counting, so a blank line or block start is always
    // kept.
    if (inTable && (trimJs(text).empty() || mayStartBlock(text))) inTable = false;
    // Rows past maxRows are dropped while scanning continues to the table's end: a table of 1500
    // body rows with maxRows 1000 keeps its first 1000.
    if (inTable && ++rows > maxRows) continue;
    // The delimiter row itself is kept and starts the count at zero.
    if (!inTable && isDelimiterRow(text)) {
      inTable = true;
      rows = 0;
    }
    out.append(line);
  }
  return out;
}

void registerExtensions() {
  // std::call_once registers the extensions once per process, even with several threads parsing.
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace

bool hasPageId(std::string_view name) {
  // 33 characters: one blank and 32 hex digits.
  if (name.size() < 33) return false;
  for (std::size_t i = name.size() - 32; i < name.size(); ++i) {
    if (!isHex(name[i])) return false;
  }
  const char before = name[name.size() - 33];
  return before == ' ' || before == '\t';
}

std::string titleFromFileName(std::string_view name) {
  std::string base = withoutExtension(name);
  // Removes the 32 digits; the trim then removes the blank before them.
  if (hasPageId(base)) base.erase(base.size() - 32);
  return trimJs(base);
}

std::string markdownToHtml(std::string_view markdown) {
  registerExtensions();
  // Raw HTML passes through: it is parsed into our own tree, never shown as it is.
  const int options = CMARK_OPT_UNSAFE;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    // An extension not found in the registry is skipped without error.
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  // Rendered with the parser's extension list so tables and task lists come out as HTML; the
  // string, tree and parser are then released.
  char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
  std::string out = html != nullptr ? html : "";
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

Result<ImportItem> parseMarkdown(std::string_view text, const NoteFileOptions& options) {
  // Checked before any parsing, so oversized files cost nothing.
  if (text.size() > kMaxMarkdownFileBytes) return Error::make("too_large", "file too large to read as a note");
  FrontMatter fm = parseFrontMatter(text);
  ImportItem item;
  item.source = options.source;
  item.title = trimJs(fm.text("title"));
  std::string body = std::move(fm.body);
  if (auto heading = leadingHeading(body)) {
    // The leading heading is removed only when it becomes or equals the title, so the title is not
    // shown twice; a different heading stays in the body.
    if (item.title.empty() || item.title == heading->text) {
      if (item.title.empty()) item.title = heading->text;
      body.erase(heading->lineStart, heading->lineEnd - heading->lineStart);
    }
  }
  // Tables are bounded, then Markdown becomes HTML, HTML a tree, and the tree a document.
  auto html = parseHtml(markdownToHtml(boundTableRows(body, kMaxMarkdownTableRows)));
  if (!html.ok()) return html.takeError();
  PendingImages images(options.resolver);
  HtmlToDocOptions convert;
  // Only the src attribute is used; sourceFor decides whether the image becomes a pending source
  // or is left out.
  convert.image = [&](const HtmlNode& img) -> std::optional<std::string> {
    const std::string* src = img.attribute("src");
    return src != nullptr ? images.sourceFor(*src, item) : std::nullopt;
  };
  // Falls back to the root when the parsed HTML has no body element.
  item.doc = html->body != nullptr ? htmlToDoc(*html->body, convert) : htmlToDoc(*html->root, convert);
  item.tags = tagsFrom(fm);
  const std::string notebook = trimJs(fm.text("notebook"));
  // A notebook in the front matter overrides the one the folder gives.
  item.notebook = !notebook.empty() ? std::optional(notebook) : options.notebook;
  item.createdAt = dateFrom(fm);
  item.pinned = truthy(fm, "pinned");
  item.archived = truthy(fm, "archived");
  // The first non-empty of source, source_url and url is taken; normalizeItem later keeps it only
  // for http and https.
  for (std::string_view key : {"source", "source_url", "url"}) {
    const std::string url = trimJs(fm.text(key));
    if (!url.empty()) {
      item.sourceUrl = url;
      break;
    }
  }
  // The file name is the last fallback, after the front matter title and the leading heading.
  if (item.title.empty()) item.title = titleFromFileName(options.name);
  normalizeItem(item);
  return item;
}

}  // namespace vd::exchange
