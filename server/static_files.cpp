/*
 * Serves files from one canonical folder. The constructor resolves the folder once. serve turns
 * the rest of the URL path into a relative name, rejects any name that could climb out, resolves
 * links, and checks that the result still lies under the folder. The reply names the file rather
 * than holding its bytes, with a type chosen by extension.
 */
#include "server/static_files.h"

#include "server/url.h"

#include <map>

namespace vd::server {
namespace {

std::string contentType(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".json", "application/json"}, {".zip", "application/zip"},        {".sig", "application/octet-stream"},
      {".txt", "text/plain; charset=utf-8"}, {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},              {".svg", "image/svg+xml"}};
  const auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

HttpResponse notFound() { return HttpResponse::json(404, {{"code", "not_found"}, {"message", "not found"}}); }

}  // namespace

StaticFiles::StaticFiles(std::filesystem::path root, std::string prefix) : prefix_(std::move(prefix)) {
  std::error_code ec;
  if (!root.empty()) root_ = std::filesystem::canonical(root, ec);
  // A missing or unresolvable folder leaves root_ empty, and handles then answers false for every
  // path.
  if (ec) root_.clear();
}

HttpResponse StaticFiles::serve(const HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD")
    return HttpResponse::json(405, {{"code", "method_not_allowed"}, {"message", "only GET and HEAD"}}).set("Allow", "GET, HEAD");
  const auto relative = percentDecode(std::string_view(request.path).substr(prefix_.size()), false);
  if (!relative || relative->empty() || relative->find('\\') != std::string::npos) return notFound();
  // Only plain names: no ".", "..", empty or absolute segments.
  std::size_t pos = 0;
  // Segments are split on '/'; "a//b" or a trailing slash yields an empty segment and a 404.
  while (pos <= relative->size()) {
    const auto end = std::min(relative->find('/', pos), relative->size());
    const auto segment = std::string_view(*relative).substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return notFound();
    pos = end + 1;
  }
  std::error_code ec;
  const auto file = std::filesystem::canonical(root_ / *relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return notFound();
  // A symbolic link inside the folder must not lead out of it.
  const auto rootText = root_.string() + "/";
  // The appended slash stops a sibling such as /srv/updates2 from passing as inside /srv/updates.
  if (file.string().rfind(rootText, 0) != 0) return notFound();
  HttpResponse r;
  r.file = file;
  r.set("Content-Type", contentType(file));
  r.set("Cache-Control", "no-cache");
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace vd::server
