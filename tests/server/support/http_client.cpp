/*
 * Sends one blocking HTTP request per call through a single libcurl easy handle owned by
 * HttpClient, collecting the body and headers through two callbacks. request resets the handle
 * first so no option carries over from an earlier call, then builds the header list, picks the
 * method and body, runs the transfer and frees the list. Header names are lower-cased when stored,
 * which is the form HttpReply::header looks up.
 */
#include "tests/server/support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

namespace vd::test {
namespace {

size_t onBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Gets one header line per call; a line without a colon is ignored, and a repeated name keeps its
// last value.
size_t onHeader(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    // Drops the spaces after the colon and the trailing CR/LF, so "Location: /x\r\n" is stored as
    // location -> "/x".
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    static_cast<std::map<std::string, std::string>*>(out)->insert_or_assign(name, value);
  }
  return size * n;
}

}  // namespace

HttpClient::HttpClient() : curl_(curl_easy_init()) {
  if (!curl_) throw std::runtime_error("curl_easy_init failed");
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpReply HttpClient::request(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body) {
  CURL* c = static_cast<CURL*>(curl_);
  // The reset also leaves redirect following off, so a 303 comes back to the caller with its
  // Location header.
  curl_easy_reset(c);
  HttpReply reply;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // An empty "Expect:" stops libcurl from adding "Expect: 100-continue" to larger POST bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // Stops libcurl from using signals for its timeouts, which threads that share a process need.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // send "../" as written: tests probe the server with it
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // status stays 0 when the transfer fails before an HTTP reply arrives.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  return reply;
}

}  // namespace vd::test
