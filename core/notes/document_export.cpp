// The single-note download: the note as one Markdown or HTML file with its pictures and voice
// notes embedded, so the file stands on its own.
#include "core/notes/document_export.h"

#include "core/document/document_text.h"
#include "core/document/document_tree.h"
#include "core/util/text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>

namespace vd::notes {
namespace {

// Only "att:" and "slocal:" sources are fetched and embedded. Any other src, such as a plain web
// address, goes through the target unchanged.
bool isAttachmentReference(std::string_view src) {
  return src.starts_with("att:") || src.starts_with("slocal:");
}

// Accepts 1 to 255 characters of letters, digits and "!#$&^_.+-/", with at least one slash.
// Anything else, e.g. "image/png; x" with its space, makes dataUrl fall back to
// application/octet-stream, so the stored type cannot put other characters into the data URL's
// header.
bool isMimeType(std::string_view mime) {
  if (mime.empty() || mime.size() > 255 || mime.find('/') == std::string_view::npos) return false;
  for (const char c : mime) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string_view("!#$&^_.+-/").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string dataUrl(const MediaFile& file) {
  // Files above 1 GiB give "", the same as an unreadable attachment, so exportNote counts them as
  // missing.
  if (file.bytes.size() > (std::size_t{1} << 30)) return {};  // past what the encoder takes
  // Base64 takes 4 characters per started group of 3 bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For example, 5 bytes give 4*((5+2)/3)+1 = 9.
  std::string encoded(4 * ((file.bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(file.bytes.data()),
                                     static_cast<int>(file.bytes.size()));
  // Drops the NUL and keeps the reported length, e.g. 8 for 5 bytes.
  encoded.resize(static_cast<std::size_t>(length));
  const std::string mime = isMimeType(file.mime) ? file.mime : "application/octet-stream";
  return "data:" + mime + ";base64," + encoded;
}

// Each distinct attachment of the body, read once and turned into a data URL ("" when it
// cannot be read).
std::map<std::string, std::string, std::less<>> embeddedMedia(const json& doc,
                                                               const MediaFetch& fetch) {
  // std::less<> lets contains and find take the string_view src without building a std::string.
  std::map<std::string, std::string, std::less<>> targets;
  if (!tree::isDocument(doc)) return targets;
  tree::forEachNode(doc, [&](const json& node) {
    const std::string_view type = tree::typeOf(node);
    if (type != "image" && type != "audio") return true;
    const std::string_view src = tree::stringAttr(node, "src");
    // A source seen before is skipped, so a picture used twice is fetched and encoded once.
    if (!isAttachmentReference(src) || targets.contains(src)) return true;
    // Without a fetch function, every attachment becomes "" and counts as missing.
    const Result<MediaFile> file = fetch ? fetch(src) : Result<MediaFile>(Error::make("missing", ""));
    targets.emplace(std::string(src), file.ok() ? dataUrl(file.value()) : std::string());
    return true;
  });
  return targets;
}

// Refused characters are replaced rather than removed, so "a/b" becomes "a b".
bool isRefusedInFileName(char32_t c) {
  return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

// Refused characters become spaces, white space collapses, then the name is cut to 80.
std::string cleanFileName(std::string_view text, std::string_view fallback, bool (*refused)(char32_t)) {
  std::string name;
  const std::string valid = vd::text::sanitizeUtf8(text);
  // Walks whole code points of the sanitised text, so the refused test sees complete characters
  // and multi-byte characters are copied intact.
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    const char32_t c = vd::text::decodeUtf8(valid, pos);
    if (refused(c)) {
      name += ' ';
    } else {
      name.append(valid, start, pos - start);
    }
  }
  name = std::string(text::trim(vd::text::cutUtf16(text::collapseSpaces(name), 80)));
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace

std::string exportFileName(std::string_view title, ExportFormat format) {
  return cleanFileName(title, "note", isRefusedInFileName) + (format == ExportFormat::Markdown ? ".md" : ".html");
}

std::string archiveFileName(std::string_view text, std::string_view fallback) {
  // Inside an archive "#" and "%" go too: the names also appear in relative links.
  return cleanFileName(text, fallback, [](char32_t c) { return isRefusedInFileName(c) || c == '#' || c == '%'; });
}

json ExportedNote::toJson() const { return {{"name", name}, {"size", content.size()}, {"missing", missing}}; }

ExportedNote exportNote(const json& note, ExportFormat format, const MediaFetch& fetch) {
  const std::string title = vd::text::sanitizeUtf8(tree::stringOf(tree::field(note, "title")));
  // A note without a body renders against a null json, which is no document, so the writers give
  // no body text.
  static const json kNoBody;
  const json* found = tree::field(note, "body");
  const json& body = found ? *found : kNoBody;

  const auto media = embeddedMedia(body, fetch);
  // Attachments map to their data URL, or "" when unreadable. Every other source is written as it
  // stands.
  const MediaTarget target = [&media](std::string_view src) {
    const auto it = media.find(src);
    return it == media.end() ? std::string(src) : it->second;
  };
  ExportedNote out;
  out.name = exportFileName(title, format);
  out.missing = static_cast<std::size_t>(std::count_if(media.begin(), media.end(), [](const auto& m) { return m.second.empty(); }));
  if (format == ExportFormat::Markdown) {
    out.mime = "text/markdown;charset=utf-8";
    out.content = noteToMarkdown(title, body, target);
  } else {
    out.mime = "text/html;charset=utf-8";
    out.content = noteToHtml(title, body, target);
  }
  return out;
}

}  // namespace vd::notes
