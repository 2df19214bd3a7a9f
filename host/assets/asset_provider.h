#pragma once
// Where the page's files come from. Both transports ask an AssetProvider for every path; the
// providers stack, so the bundle-update layer can sit in front of the built-in files.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::host {

struct Asset {
  std::shared_ptr<const std::string> owned;  // set when the provider made the bytes for this answer
  std::string_view bytes;                    // valid while `owned` (or the provider) lives
  std::string contentType;
  bool cacheable = true;  // false for per-launch scripts that must never be reused

  static Asset fromStatic(std::string_view bytes, std::string contentType);
  static Asset fromOwned(std::string bytes, std::string contentType, bool cacheable);
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // `path` is an absolute URL path without query ("/index.html"). Nothing means "not found".
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// Asks each provider in turn; the first that has the path answers.
class AssetStack final : public AssetProvider {
 public:
  void push(std::shared_ptr<const AssetProvider> provider) { providers_.push_back(std::move(provider)); }
  std::optional<Asset> find(std::string_view path) const override;

 private:
  std::vector<std::shared_ptr<const AssetProvider>> providers_;
};

// The path a request names once "/" means the start page, or nothing for a path that tries to
// leave the tree ("..", backslashes, NUL) or is not absolute.
std::optional<std::string> normaliseAssetPath(std::string_view rawPath);

// Content type by file extension; application/octet-stream when unknown.
std::string contentTypeFor(std::string_view path);

}  // namespace vd::host
