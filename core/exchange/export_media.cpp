/*
 * Collects the images a note's rich-text body refers to and pairs each with its fetched bytes and
 * MIME type, so an export can write them out. imageSources walks the JSON tree depth-first with an
 * explicit stack and keeps each "att:" or "slocal:" source once, in first-seen order.
 * fetchNoteImages calls the fetch function per source and drops failures, empty results and
 * non-image types, while imageExtension turns a MIME type into a file suffix.
 */
#include "core/exchange/export_media.h"

#include <set>

namespace vd::exchange {
namespace {

// The distinct "att:" and "slocal:" sources of images, in document order.
std::vector<std::string> imageSources(const json& body) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Children are pushed in reverse so that popping yields them in document order; the explicit
  // stack keeps deep nesting off the call stack.
  std::vector<const json*> stack{&body};
  while (!stack.empty()) {
    const json* node = stack.back();
    stack.pop_back();
    if (!node->is_object()) continue;
    if (node->value("type", "") == "image") {
      const auto attrs = node->find("attrs");
      if (attrs != node->end() && attrs->is_object()) {
        const auto src = attrs->find("src");
        if (src != attrs->end() && src->is_string()) {
          const std::string& s = src->get_ref<const std::string&>();
          // seen.insert(s).second is true only the first time, so a picture shown twice is fetched
          // once.
          if ((s.starts_with("att:") || s.starts_with("slocal:")) && seen.insert(s).second) out.push_back(s);
        }
      }
    }
    const auto content = node->find("content");
    if (content != node->end() && content->is_array()) {
      for (auto it = content->rbegin(); it != content->rend(); ++it) stack.push_back(&*it);
    }
  }
  return out;
}

}  // namespace

std::vector<ExportImage> fetchNoteImages(const json& body, const notes::MediaFetch& fetch) {
  std::vector<ExportImage> out;
  // Without a fetch function the result is simply empty.
  if (!fetch) return out;
  for (std::string& src : imageSources(body)) {
    auto file = fetch(src);
    if (!file.ok() || file->bytes.empty()) continue;
    // The webp default is applied before the "image/" check, so a file the store gave no type for
    // is still kept.
    std::string mime = file->mime.empty() ? "image/webp" : file->mime;
    if (!mime.starts_with("image/")) continue;
    out.push_back({std::move(src), std::move(file->bytes), std::move(mime)});
  }
  return out;
}

std::string imageExtension(const std::string& mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/avif") return "avif";
  return "img";
}

}  // namespace vd::exchange
