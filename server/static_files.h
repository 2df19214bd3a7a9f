#pragma once
// Read-only hosting of one folder (update manifests and bundles) under a URL prefix: GET and
// HEAD only, regular files only, never a path outside the folder (symbolic links included).
#include "server/http.h"

#include <filesystem>
#include <string>

namespace vd::server {

class StaticFiles {
 public:
  StaticFiles(std::filesystem::path root, std::string prefix);
  bool handles(const std::string& path) const { return !root_.empty() && path.rfind(prefix_, 0) == 0; }
  HttpResponse serve(const HttpRequest& request) const;

 private:
  std::filesystem::path root_;  // canonical
  std::string prefix_;          // "/updates/"
};

}  // namespace vd::server
