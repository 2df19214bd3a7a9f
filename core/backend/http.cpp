/*
 * Performs one blocking HTTP request with libcurl and returns its status, lower-cased headers and
 * body. httpRequest first checks the method, scheme and headers. It then wires three callbacks to
 * a Transfer and the response: onBody appends within the size cap, onHeader keeps the headers of
 * the last status line, and onProgress aborts when the cancel flag is set. Deleters free the
 * handle and the header list on every return.
 */
#include "core/backend/http.h"

#include "core/util/json_input.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vd::backend {
namespace {

// Links the response being filled to its request, so the body and progress callbacks can read
// maxBodyBytes and cancel.
struct Transfer {
  HttpResponse* response = nullptr;
  const HttpRequest* request = nullptr;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  // Returning fewer bytes than were given makes libcurl fail the transfer; tooLarge lets
  // httpRequest report too_large rather than network. Example: with a cap of 1000, 900 bytes held
  // and 200 arriving, the chunk is refused.
  if (t->response->body.size() + len > t->request->maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->response->body.append(data, len);
  return len;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::size_t len = size * count;
  const std::string_view line(data, len);
  // A new status line (after a 100 Continue) starts a fresh header set.
  if (line.starts_with("HTTP/")) {
    response->headers.clear();
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  // A repeated header keeps only its last value.
  response->headers.insert_or_assign(std::move(name), std::string(value));
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK; the flag is polled only
  // while the transfer runs.
  return t->request->cancel && t->request->cancel->load() ? 1 : 0;
}

bool isHeaderToken(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

json HttpResponse::jsonBody() const { return parseJsonInput(body); }

Result<HttpResponse> httpRequest(const HttpRequest& request) {
  static std::once_flag once;
  // call_once makes the global init happen exactly once, even when several threads send their
  // first requests together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!isHeaderToken(request.method)) return Error::make("invalid", "bad HTTP method");
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return Error::make("invalid", "only http and https URLs are allowed");
  }
  std::unique_ptr<curl_slist, ListFree> headers;
  const auto addHeader = [&headers](const std::string& line) {
    // curl_slist_append can return a new list head, so ownership passes out and back through
    // release and reset.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers) {
    // A header built from outside text must not smuggle a second header or a request.
    if (!isHeaderToken(name) || hasLineBreak(value)) return Error::make("invalid", "bad HTTP header " + name);
    addHeader(name + ": " + value);
  }
  // A header with no value tells libcurl to leave that header out entirely.
  addHeader("Expect:");  // send bodies at once instead of waiting for 100 Continue

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Error::make("network", "cannot start an HTTP request");
  CURL* h = curl.get();
  HttpResponse response;
  Transfer transfer{&response, &request};
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed; a 3xx comes back as an answer with its status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Stops libcurl from using signals for timeouts, which is needed when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty string asks for every encoding libcurl supports, and libcurl decodes the body before
  // onBody sees it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Verdalis/" VERDALIS_VERSION);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Without this, the progress callback never runs and cancel has no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl reads the body during perform, so it must point into the request itself.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
  }

  const CURLcode rc = curl_easy_perform(h);
  // Cancel is checked first, then too-large, then timeout, because a refused body also ends
  // perform with an error code that would otherwise be reported as network.
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error::make("cancelled", "the request was cancelled");
  if (transfer.tooLarge) return Error::make("too_large", "the answer is larger than allowed");
  if (rc == CURLE_OPERATION_TIMEDOUT) return Error::make("timeout", "the request timed out");
  // libcurl's text names the host and the failure, never a header value.
  if (rc != CURLE_OK) return Error::make("network", errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
  // The status is read only after a completed exchange, so 4xx and 5xx answers come back here as
  // successes.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace vd::backend
