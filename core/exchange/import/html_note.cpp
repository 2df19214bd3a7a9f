// HTML pages as notes: Notion's and Apple Notes' exports, and any saved page.
#include "core/exchange/import/html_to_doc.h"
#include "core/exchange/import/note_parsers.h"
#include "core/exchange/import/text_rules.h"

namespace vd::exchange {
namespace {

// Removes every element below `root` for which match is true.
template <typename Match>
void removeWhere(HtmlNode& root, Match&& match) {
  // Erasing a child destroys its subtree, so matches inside an erased element are never visited.
  std::vector<HtmlNode*> stack{&root};
  while (!stack.empty()) {
    HtmlNode* node = stack.back();
    stack.pop_back();
    auto& kids = node->children;
    std::erase_if(kids, [&](const std::unique_ptr<HtmlNode>& child) { return !child->isText && match(*child); });
    for (auto& child : kids) {
      if (!child->isText) stack.push_back(child.get());
    }
  }
}

}  // namespace

Result<ImportItem> parseHtmlNote(std::string_view text, const NoteFileOptions& options) {
  if (text.size() > kMaxNoteFileBytes) return Error::make("too_large", "file too large to read as a note");
  auto parsed = parseHtml(text);
  if (!parsed.ok()) return parsed.takeError();
  HtmlDocument& doc = *parsed;
  ImportItem item;
  item.source = options.source;

  // The title comes from an element with class "page-title" or "title", else the document's
  // <title>, else the file name.
  const HtmlNode* titleElement = doc.root->find([](const HtmlNode& n) {
    return n.hasClass("page-title") || n.hasClass("title");
  });
  if (titleElement != nullptr) item.title = trimJs(titleElement->textContent());
  if (item.title.empty()) item.title = trimJs(doc.title);
  if (item.title.empty()) item.title = titleFromFileName(options.name);
  // The title element is removed so its text does not reappear in the body; it is matched by
  // address.
  if (titleElement != nullptr) removeWhere(*doc.root, [&](const HtmlNode& n) { return &n == titleElement; });

  const HtmlNode* content = doc.root->find([](const HtmlNode& n) {
    return n.hasClass("page-body") || n.hasClass("content") || n.tag == "article";
  });
  // Without a marked content element, the body is used, or the whole tree when there is no body.
  if (content == nullptr) content = doc.body != nullptr ? doc.body : doc.root.get();
  // Notion's property tables describe the page, they are not its text.
  removeWhere(const_cast<HtmlNode&>(*content), [](const HtmlNode& n) { return n.hasClass("properties"); });

  // Each img source is passed to images.sourceFor along with item; an img without src gives no
  // image.
  PendingImages images(options.resolver);
  HtmlToDocOptions convert;
  convert.image = [&](const HtmlNode& img) -> std::optional<std::string> {
    const std::string* src = img.attribute("src");
    return src != nullptr ? images.sourceFor(*src, item) : std::nullopt;
  };
  item.doc = htmlToDoc(*content, convert);
  item.notebook = options.notebook;
  normalizeItem(item);
  return item;
}

}  // namespace vd::exchange
