/*
 * Builds the assets that providers return, chains providers so the first one that knows a path
 * answers, and supplies two helpers every provider leans on. The helpers check a requested path
 * before lookup and pick a content type from its extension.
 */
#include "host/assets/asset_provider.h"

#include <array>
#include <utility>

namespace vd::host {

// No owner is kept, so `bytes` must outlive every copy of the Asset; static assets are always
// marked cacheable.
Asset Asset::fromStatic(std::string_view bytes, std::string contentType) {
  return Asset{nullptr, bytes, std::move(contentType), true};
}

Asset Asset::fromOwned(std::string bytes, std::string contentType, bool cacheable) {
  // The string is moved into shared ownership first and the view is then taken from `*owned`, so
  // the view stays valid as long as any copy of the returned Asset lives.
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  return Asset{owned, *owned, std::move(contentType), cacheable};
}

std::optional<Asset> AssetStack::find(std::string_view path) const {
  // Push order is priority order: the first provider pushed is asked first.
  for (const auto& p : providers_) {
    if (auto asset = p->find(path)) return asset;
  }
  return std::nullopt;
}

std::optional<std::string> normaliseAssetPath(std::string_view rawPath) {
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  if (rawPath.find('\\') != std::string_view::npos || rawPath.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = rawPath.substr(1);
  // Each segment between slashes is checked. "/a/../b" gives segments "a" then "..", so it is
  // refused, while "/a..b/c" passes because ".." must be a whole segment; empty segments from "//"
  // also pass.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == ".." || segment == ".") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Only the bare root is rewritten; any other accepted path, a trailing slash included, comes
  // back unchanged.
  if (rawPath == "/") return std::string("/index.html");
  return std::string(rawPath);
}

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot counts only after the last slash: "/assets/app.min.js" gives ".js", but "/v1.2/readme"
  // has no extension. The comparison is exact, so ".PNG" falls through to octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace vd::host
