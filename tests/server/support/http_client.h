#pragma once
// A small blocking HTTP client (libcurl) for tests and benchmarks. It never follows redirects,
// so a test can read Location itself. One client per thread.
#include <map>
#include <string>
#include <vector>

namespace vd::test {

struct HttpReply {
  long status = 0;  // 0 when the request failed below HTTP
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpReply request(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                    const std::string& body = "");

 private:
  void* curl_;
};

}  // namespace vd::test
