#pragma once
// Answering a request with one file from disk the way a web server does: content type,
// Last-Modified, conditional and range requests, HEAD, and "/index.html" redirected to its
// folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::ota {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // the URL path as sent (still percent-encoded), without the query
  HeaderList headers;  // names in any case
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;  // empty for HEAD, 304, redirects

  // The value of a header by name, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970, and back (nothing for other forms).
std::string httpDate(std::int64_t seconds);
std::optional<std::int64_t> parseHttpDate(std::string_view text);

// Serves file (a regular file) for request. contentType is the type by extension, or empty to
// detect it from the first bytes.
HttpResponse serveStaticFile(const HttpRequest& request, const std::filesystem::path& file,
                             const std::string& contentType);

// The content type of data from its first bytes: HTML, images, PDF, plain text or binary.
std::string sniffContentType(std::string_view head);

}  // namespace vd::ota
