/*
 * Maps a page request onto a file of the active downloaded bundle. serveFromBundle copies the root
 * and active version from the manager, and bundleFileFor percent-decodes the URL path and resolves
 * it inside that bundle's folder. The file is then answered through serveStaticFile. Any refusal
 * returns nothing, so the built-in files answer.
 */
#include "host/ota/bundle_serving.h"

#include "host/ota/codec.h"
#include "host/ota/unzip.h"

namespace vd::ota {
namespace fs = std::filesystem;
namespace {

// Percent-decoding of a URL path; nothing for a broken escape or a NUL.
std::optional<std::string> decodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // An escape needs two characters after the '%': "%2F" decodes to '/', while a trailing "%4"
      // or a "%zz" refuses the whole path.
      const auto byte = i + 2 < raw.size() ? decodeHex(raw.substr(i + 1, 2)) : std::nullopt;
      if (!byte) return std::nullopt;
      c = static_cast<char>((*byte)[0]);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<fs::path> bundleFileFor(const fs::path& bundle, std::string_view urlPath) {
  auto decoded = decodePath(urlPath);
  if (!decoded) return std::nullopt;
  std::string_view path = trimSpace(*decoded);
  if (path.empty()) path = "/";
  std::string_view name = path.substr(path.front() == '/' ? 1 : 0);
  // Both "/" and any path ending in "/" map to the bundle's top index.html, so "/docs/" also
  // serves the top index.html.
  if (name.empty() || path.back() == '/') name = "index.html";
  // Joined as text, so a name that starts with "/" still lands below the bundle.
  const fs::path candidate = fs::path(bundle.string() + "/" + std::string(name)).lexically_normal();
  std::error_code ec;
  if (!inDir(bundle, candidate) || !fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

std::optional<HttpResponse> serveFromBundle(const OtaMgr& manager, const HttpRequest& request,
                                            const ContentTypeFor& contentTypeFor) {
  const auto served = manager.served();
  // An empty root (dev mode, or no update folder) or no active version means the built-in page is
  // served.
  if (served.root.empty() || served.active.empty()) return std::nullopt;
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  auto file = bundleFileFor(served.root / served.active, request.path);
  if (!file) return std::nullopt;
  std::string type = contentTypeFor(file->filename().string());
  if (type == "application/octet-stream") type.clear();  // unknown extension: the bytes decide
  return serveStaticFile(request, *file, type);
}

PageMiddleware bundleMiddleware(const OtaMgr& manager, ContentTypeFor contentTypeFor) {
  return [&manager, contentTypeFor = std::move(contentTypeFor)](const HttpRequest& request) {
    return serveFromBundle(manager, request, contentTypeFor);
  };
}

}  // namespace vd::ota
