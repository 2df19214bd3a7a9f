#pragma once
// The server's own view of an HTTP exchange, so handlers never see Boost.Beast types.
#include "core/util/result.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::server {

struct HttpRequest {
  std::string method;                         // "GET", "POST" ...
  std::string path;                           // the target before "?", still percent-encoded
  std::string query;                          // the target after "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::filesystem::path> file;  // sent from disk instead of body

  HttpResponse& set(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  static HttpResponse json(int status, const vd::json& body);
  static HttpResponse html(int status, std::string body);
  static HttpResponse redirect(const std::string& location);  // 303 See Other
};

}  // namespace vd::server
