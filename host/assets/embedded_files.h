#pragma once
// The page's files built into the program (ui/dist at build time).
#include "host/assets/asset_provider.h"

#include <span>
#include <string_view>

namespace vd::host {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::string_view bytes;
};

// Defined by the generated source of the ui/ build (target verdalis-ui-files).
std::span<const EmbeddedFile> builtInUiFiles();

class EmbeddedFiles final : public AssetProvider {
 public:
  explicit EmbeddedFiles(std::span<const EmbeddedFile> files) : files_(files) {}
  std::optional<Asset> find(std::string_view path) const override;

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace vd::host
