// Evernote's export files: notes with ENML content and their resources.
#include "core/exchange/import/html_to_doc.h"
#include "core/exchange/import/note_parsers.h"
#include "core/exchange/import/text_rules.h"
#include "core/exchange/md5.h"
#include "core/util/text.h"

#include <pugixml.hpp>

#include <map>

namespace vd::exchange {
namespace {

// Text content of the first descendant element of that name.
std::string textOf(const pugi::xml_node& parent, const char* name) {
  // find_node searches all descendants, not only direct children, and the first match wins.
  const pugi::xml_node node = parent.find_node([&](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == name;
  });
  if (!node) return "";
  std::string out;
  // The walker appends every text and CDATA node below the match, so markup inside the element is
  // dropped and its text kept.
  struct Walker : pugi::xml_tree_walker {
    std::string* out;
    bool for_each(pugi::xml_node& n) override {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out->append(n.value());
      return true;
    }
  } walker;
  walker.out = &out;
  // traverse is not a const member in pugixml; the walker only reads nodes.
  const_cast<pugi::xml_node&>(node).traverse(walker);
  return out;
}

// Base64 with every character outside its alphabet ignored.
std::string lenientBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    // Each alphabet character adds 6 bits, and once 8 or more are pending the top 8 form a byte.
    // For "TWE=": T and W give 12 bits and emit 0x4D, E brings 10 bits and emits 0x61, and '=' is
    // skipped; leftover bits under 8 are dropped.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// The ENML of a note ready for the HTML parser: no XML declaration or document type, and the
// media and to-do tags, which ENML writes self-closed, opened and closed.
std::string enmlAsHtml(std::string_view enml) {
  std::string out;
  out.reserve(enml.size() + 64);
  std::size_t i = 0;
  while (i < enml.size()) {
    const std::size_t lt = enml.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(enml.substr(i));
      break;
    }
    out.append(enml.substr(i, lt - i));
    if (enml.compare(lt, 5, "<?xml") == 0) {
      const std::size_t end = enml.find("?>", lt);
      // An unterminated declaration swallows the rest of the text.
      i = end == std::string_view::npos ? enml.size() : end + 2;
      continue;
    }
    if (enml.size() - lt >= 9 && asciiLower(enml.substr(lt, 9)) == "<!doctype") {
      // The declaration may hold an internal subset in brackets.
      std::size_t j = lt + 9;
      int brackets = 0;
      // A '>' ends the declaration only outside square brackets, so '>' inside an internal subset
      // does not cut it short.
      while (j < enml.size() && (brackets > 0 || enml[j] != '>')) {
        if (enml[j] == '[') ++brackets;
        else if (enml[j] == ']' && brackets > 0) --brackets;
        ++j;
      }
      i = j < enml.size() ? j + 1 : enml.size();
      continue;
    }
    const std::size_t gt = enml.find('>', lt);
    if (gt == std::string_view::npos) {
      out.append(enml.substr(lt));
      break;
    }
    std::string_view tag = enml.substr(lt, gt - lt + 1);
    // The length checks require something after the tag name, so "<en-media" must be followed by
    // at least one more character.
    const bool media = tag.size() > 9 && asciiLower(tag.substr(0, 9)) == "<en-media";
    const bool todo = tag.size() > 8 && asciiLower(tag.substr(0, 8)) == "<en-todo";
    // For "<en-media hash="ab"/>", the trailing "/>" is cut and "></en-media>" appended, giving
    // "<en-media hash="ab"></en-media>". Only the character just before '>' is checked for '/'.
    if ((media || todo) && tag.size() >= 3 && tag[tag.size() - 2] == '/') {
      out.append(tag.substr(0, tag.size() - 2));
      out.append(media ? "></en-media>" : "></en-todo>");
    } else {
      out.append(tag);
    }
    i = gt + 1;
  }
  return out;
}

// A decoded image resource, held until the note body shows it.
struct Resource {
  std::string bytes;
  std::string mime;
  std::string name;
};

ImportItem noteFrom(const pugi::xml_node& note, const EnexOptions& options) {
  ImportItem item;
  item.source = "evernote";
  // Keyed by the MD5 hex of the decoded bytes, which en-media hash attributes name; emplace keeps
  // the first of two resources with identical bytes.
  std::map<std::string, Resource> resources;
  for (const pugi::xml_node& resource : note.children("resource")) {
    const std::string mime = trimJs(textOf(resource, "mime"));
    std::string bytes = lenientBase64(textOf(resource, "data"));
    // Non-images, empty data and files over the image limit are only counted in skippedResources.
    if (!mime.starts_with("image/") || bytes.empty() || bytes.size() > kImportLimits.maxImageBytes) {
      ++item.skippedResources;
      continue;
    }
    std::string name = trimJs(textOf(resource, "file-name"));
    if (name.empty()) {
      // The name falls back to the MIME subtype: "image/jpeg" gives "image.jpeg", and a bare
      // "image/" gives "image.png".
      const std::string subtype = mime.substr(6);
      name = "image." + (subtype.empty() ? std::string("png") : subtype);
    }
    const std::string hash = md5Hex(bytes);
    resources.emplace(hash, Resource{std::move(bytes), mime, text::sanitizeUtf8(name)});
  }

  auto html = parseHtml(enmlAsHtml(textOf(note, "content")));
  if (html.ok()) {
    HtmlToDocOptions convert;
    convert.image = [&](const HtmlNode& element) -> std::optional<std::string> {
      if (element.tag == "en-media") {
        const std::string* hashAttr = element.attribute("hash");
        if (hashAttr == nullptr) return std::nullopt;
        // The attribute is trimmed and lower-cased before the lookup in resources.
        const std::string hash = asciiLower(trimJs(*hashAttr));
        const auto it = resources.find(hash);
        if (it == resources.end()) return std::nullopt;
        // Only resources the note shows travel with it.
        item.images.try_emplace(hash, ImportImage{it->second.bytes, it->second.mime, it->second.name});
        return "pending:" + hash;
      }
      const std::string* src = element.attribute("src");
      // Other images are kept only when their src is a web address, which is used as the source.
      if (src != nullptr && isWebAddress(trimJs(*src))) return trimJs(*src);
      return std::nullopt;
    };
    // The parsed body is converted when the parser found one, otherwise the whole tree.
    const HtmlNode& root = html->body != nullptr ? *html->body : *html->root;
    item.doc = htmlToDoc(root, convert);
  }
  // Content nested past the parser's bound leaves the note with its title and an empty body.

  item.title = textOf(note, "title");
  for (const pugi::xml_node& tag : note.children("tag")) item.tags.push_back(text::sanitizeUtf8(tag.text().get()));
  item.createdAt = isoFromEnexDate(trimJs(textOf(note, "created")));
  if (const pugi::xml_node attributes = note.child("note-attributes")) {
    const std::string url = trimJs(textOf(attributes, "source-url"));
    if (!url.empty()) item.sourceUrl = url;
  }
  item.notebook = options.notebook;
  // The title is sanitized last, just before normalizeItem, like the tags above.
  item.title = text::sanitizeUtf8(item.title);
  normalizeItem(item);
  return item;
}

}  // namespace

Result<std::vector<ImportItem>> parseEnex(std::string text, const EnexOptions& options) {
  pugi::xml_document doc;
  // Parsed in place: the text is ours. No document type is read, so no entity is ever
  // expanded or fetched.
  const unsigned flags = pugi::parse_default & ~pugi::parse_doctype;
  // Parsing in place makes pugixml's nodes point into text's buffer, so text, taken by value, must
  // outlive doc; both are locals here and end together.
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!parsed) return Error::make("invalid", "This .enex file is not valid XML.");
  std::vector<ImportItem> items;
  const pugi::xml_node root = doc.document_element();
  // The root may be a single note or a wrapper whose direct children named "note" are the notes.
  const pugi::xml_node first = std::string_view(root.name()) == "note" ? root : root.child("note");
  // Reading stops at options.maxNotes; further notes are not read.
  for (pugi::xml_node note = first; note && items.size() < options.maxNotes; note = note.next_sibling("note")) {
    items.push_back(noteFrom(note, options));
  }
  return items;
}

}  // namespace vd::exchange
