// The ENEX file: one note element per note, its body as ENML inside CDATA, its images as
// base64 resources tied to the body by MD5.
#include "core/crypto/encoding.h"
#include "core/exchange/archive_export.h"
#include "core/exchange/export_media.h"
#include "core/exchange/md5.h"
#include "core/document/document.h"
#include "core/util/text.h"
#include "core/util/time.h"

#include <map>

namespace vd::exchange {
namespace {

// XML 1.0 has no place for other control characters, so they go.
void appendXmlText(std::string& out, std::string_view s) {
  // Input is first made valid UTF-8; bytes of multi-byte characters are all 0x80 or above, so only
  // ASCII control bytes are dropped. Double quotes are escaped so the result also fits
  // double-quoted attributes; apostrophes are left as they are.
  const std::string valid = text::sanitizeUtf8(s);
  for (char c : valid) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
}

std::string xmlText(std::string_view s) {
  std::string out;
  appendXmlText(out, s);
  return out;
}

// Stored ISO text is parsed to milliseconds and re-formatted, then reduced to the compact
// "20240501T102030Z"; empty or unparsable text gives "", leaving the element empty.
std::string enexDate(const std::string& iso) {
  const auto ms = msFromIso(iso);
  if (!ms) return "";
  std::string t = isoFromMs(*ms);  // 2024-05-01T10:20:30.000Z
  return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "T" + t.substr(11, 2) + t.substr(14, 2) + t.substr(17, 2) + "Z";
}

// Missing or non-array content yields one static empty array, so callers can iterate without
// checks and the returned reference stays valid.
const json& contentOf(const json& node) {
  static const json kNone = json::array();
  const auto it = node.find("content");
  return it != node.end() && it->is_array() ? *it : kNone;
}

// Non-object nodes get type "", which block treats as an unknown wrapper and inlines as a non-text
// node.
std::string typeOf(const json& node) { return node.is_object() ? node.value("type", "") : ""; }

// Renders one note document as ENML element text into out_; media_ maps an image src to its {MD5
// hex, MIME}, so only fetched images appear. body moves out_ out, so each writer serves one body.
class EnmlWriter {
 public:
  explicit EnmlWriter(const std::map<std::string, std::pair<std::string, std::string>>& media) : media_(media) {}

  // A root that is not a "doc" produces an empty body.
  std::string body(const json& doc) {
    if (typeOf(doc) == "doc") blocks(contentOf(doc), 0);
    return std::move(out_);
  }

 private:
  // Depth rises by one per blockquote, list item, task-item child and unknown wrapper.
  static constexpr int kMaxDepth = 200;

  void blocks(const json& list, int depth) {
    for (const json& node : list) block(node, depth);
  }

  void block(const json& node, int depth) {
    const std::string type = typeOf(node);
    if (depth > kMaxDepth) {
      // Nesting no editor makes: the text survives, the shape does not.
      out_ += "<div>";
      appendXmlText(out_, notes::docToText(node));
      out_ += "</div>";
      return;
    }
    if (type == "paragraph") {
      out_ += "<div>";
      // An empty paragraph needs a <br/> or it would collapse and lose its blank line.
      if (contentOf(node).empty()) out_ += "<br/>";
      else inlines(contentOf(node));
      out_ += "</div>";
    } else if (type == "heading") {
      int level = 1;
      // Only an integer level is read, clamped to 1..6: level 9 becomes h6, and a missing level
      // gives h1.
      if (node.contains("attrs") && node["attrs"].is_object() && node["attrs"].value("level", json()).is_number_integer()) {
        level = std::clamp(node["attrs"]["level"].get<int>(), 1, 6);
      }
      const std::string tag = "h" + std::to_string(level);
      out_ += "<" + tag + ">";
      inlines(contentOf(node));
      out_ += "</" + tag + ">";
    } else if (type == "blockquote") {
      out_ += "<blockquote>";
      blocks(contentOf(node), depth + 1);
      out_ += "</blockquote>";
    } else if (type == "codeBlock") {
      // Text children are joined and split on newlines, each line its own div, empty lines as
      // <br/>; "a\n\nb" gives three divs: a, <br/>, b. The outer div's style marks the block as
      // code.
      std::string code;
      for (const json& t : contentOf(node)) {
        if (t.is_object() && t.value("text", json()).is_string()) code += t["text"].get<std::string>();
      }
      out_ += "<div style=\"-en-codeblock:true;\">";
      std::size_t start = 0;
      while (true) {
        const std::size_t end = code.find('\n', start);
        const std::string_view line = std::string_view(code).substr(start, end == std::string::npos ? std::string::npos : end - start);
        out_ += "<div>";
        if (line.empty()) out_ += "<br/>";
        else appendXmlText(out_, line);
        out_ += "</div>";
        if (end == std::string::npos) break;
        start = end + 1;
      }
      out_ += "</div>";
    } else if (type == "horizontalRule") {
      out_ += "<hr/>";
    } else if (type == "bulletList" || type == "orderedList") {
      const char* tag = type == "bulletList" ? "ul" : "ol";
      out_ += std::string("<") + tag + ">";
      for (const json& item : contentOf(node)) {
        out_ += "<li>";
        blocks(contentOf(item), depth + 1);
        out_ += "</li>";
      }
      out_ += std::string("</") + tag + ">";
    } else if (type == "taskList") {
      for (const json& item : contentOf(node)) {
        const bool checked = item.is_object() && item.contains("attrs") && item["attrs"].is_object() &&
                             item["attrs"].value("checked", false) == true;
        const json& parts = contentOf(item);
        out_ += std::string("<div><en-todo checked=\"") + (checked ? "true" : "false") + "\"/>";
        if (!parts.empty() && typeOf(parts[0]) == "paragraph") inlines(contentOf(parts[0]));
        out_ += "</div>";
        for (std::size_t i = 1; i < parts.size(); ++i) block(parts[i], depth + 1);
        if (!parts.empty() && typeOf(parts[0]) != "paragraph") block(parts[0], depth + 1);
      }
    } else if (type == "image") {
      // An image is written only when its src was fetched; the en-media hash ties it to the
      // matching resource element.
      const std::string src = node.contains("attrs") && node["attrs"].is_object() ? node["attrs"].value("src", "") : "";
      const auto it = media_.find(src);
      if (it != media_.end()) {
        out_ += "<div><en-media hash=\"" + it->second.first + "\" type=\"" + xmlText(it->second.second) + "\"/></div>";
      }
    } else {
      blocks(contentOf(node), depth + 1);
    }
  }

  // hardBreak becomes <br/>, other non-text inline nodes are flattened into their children, and
  // text is escaped once then wrapped mark by mark, so the first mark is innermost: bold then
  // italic gives <i><b>x</b></i>.
  void inlines(const json& list) {
    for (const json& node : list) {
      const std::string type = typeOf(node);
      if (type == "hardBreak") {
        out_ += "<br/>";
        continue;
      }
      if (type != "text" || !node["text"].is_string()) {
        inlines(contentOf(node));
        continue;
      }
      std::string piece = xmlText(node["text"].get<std::string>());
      const auto marks = node.find("marks");
      if (marks != node.end() && marks->is_array()) {
        for (const json& mark : *marks) piece = wrap(mark, std::move(piece));
      }
      out_ += piece;
    }
  }

  // Marks not listed here, and links whose href is not http, https or mailto, leave the text
  // unwrapped.
  static std::string wrap(const json& mark, std::string inner) {
    const std::string type = typeOf(mark);
    if (type == "bold") return "<b>" + inner + "</b>";
    if (type == "italic") return "<i>" + inner + "</i>";
    if (type == "strike") return "<s>" + inner + "</s>";
    if (type == "underline") return "<u>" + inner + "</u>";
    if (type == "code") return "<code>" + inner + "</code>";
    if (type == "highlight") {
      return "<span style=\"--en-highlight:yellow;background-color: rgb(255, 250, 165);\">" + inner + "</span>";
    }
    if (type == "link" && mark.contains("attrs") && mark["attrs"].is_object()) {
      const std::string href = mark["attrs"].value("href", "");
      if (href.starts_with("http:") || href.starts_with("https:") || href.starts_with("mailto:")) {
        return "<a href=\"" + xmlText(href) + "\">" + inner + "</a>";
      }
    }
    return inner;
  }

  const std::map<std::string, std::pair<std::string, std::string>>& media_;
  std::string out_;
};

// A CDATA section cannot hold "]]>": it is closed and a new one opened in between.
std::string cdata(std::string_view text) {
  std::string out = "<![CDATA[";
  std::size_t start = 0;
  // Each "]]>" is split across two sections: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>",
  // which reads back as "a]]>b". The search resumes past the match.
  for (std::size_t at = text.find("]]>"); at != std::string_view::npos; at = text.find("]]>", at + 3)) {
    out.append(text.substr(start, at - start));
    out += "]]]]><![CDATA[>";
    start = at + 3;
  }
  out.append(text.substr(start));
  out += "]]>";
  return out;
}

}  // namespace

// Builds the whole export as one string; each note's images are fetched, hashed with MD5 and
// mapped by src so the ENML body and the resource list agree.
Result<ExportResult> exportEnex(const std::vector<ExportNote>& notes, const ExportOptions& options) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
      "<en-export export-date=\"" + enexDate(isoFromMs(options.nowMs)) + "\" application=\"Verdalis\" version=\"1.0\">\n";
  std::size_t done = 0;
  for (const ExportNote& note : notes) {
    std::vector<ExportImage> images = fetchNoteImages(note.body, options.fetch);
    // If two images share a src, the map keeps the later hash, while both are still written as
    // resources.
    std::map<std::string, std::pair<std::string, std::string>> media;  // src -> {md5, mime}
    for (const ExportImage& image : images) media[image.src] = {md5Hex(image.bytes), image.mime};

    const std::string enml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                             "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n"
                             "<en-note>" + EnmlWriter(media).body(note.body) + "</en-note>";
    // An empty title is written as "Untitled".
    out += "<note><title>" + xmlText(note.title.empty() ? "Untitled" : note.title) + "</title>";
    // The ENML is placed inside CDATA as it is; its own markup was already escaped by the writer.
    out += "<content>" + cdata(enml) + "</content>";
    out += "<created>" + enexDate(note.createdAt) + "</created>";
    out += "<updated>" + enexDate(note.updatedAt) + "</updated>";
    for (const std::string& tag : note.tags) out += "<tag>" + xmlText(tag) + "</tag>";
    if (note.sourceUrl) out += "<note-attributes><source-url>" + xmlText(*note.sourceUrl) + "</source-url></note-attributes>";
    for (const ExportImage& image : images) {
      // Every resource is named "image." plus the extension for its MIME type.
      out += "<resource><data encoding=\"base64\">" + crypto::base64Encode(crypto::asBytes(image.bytes)) + "</data>";
      out += "<mime>" + xmlText(image.mime) + "</mime>";
      out += "<resource-attributes><file-name>image." + imageExtension(image.mime) + "</file-name></resource-attributes></resource>";
    }
    out += "</note>\n";
    ++done;
    // Progress is reported after each note, against the full list size.
    if (options.onProgress) options.onProgress(done, notes.size());
  }
  out += "</en-export>\n";
  return ExportResult{std::move(out), done};
}

}  // namespace vd::exchange
