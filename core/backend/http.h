#pragma once
// One blocking HTTP request for the backend client and the sign-in client (libcurl underneath).
// Call it from a worker thread (Engine::background), never from the engine thread. Header
// values are never logged or echoed in errors, since they carry the client key and tokens.
#include "core/util/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::backend {

// Shared between the caller and the request: setting it ends the transfer with "cancelled".
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag newCancelFlag() { return std::make_shared<std::atomic<bool>>(false); }

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http or https only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is; set "content-type" in headers
  std::chrono::milliseconds timeout{30'000};  // the whole exchange
  CancelFlag cancel;                          // optional
  std::size_t maxBodyBytes = 256u << 20;      // a larger answer is refused, not buffered
};

struct HttpResponse {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last value wins
  std::string body;

  bool success() const { return status >= 200 && status < 300; }
  // The body as JSON; discarded (is_discarded()) when it is not JSON.
  json jsonBody() const;
};

// Sends the request. Any HTTP status is a response; errors are transport failures only:
// "network" (no connection, TLS, reset), "timeout", "cancelled", "too_large", "invalid" (bad
// URL or method). Redirects are not followed: the backend never redirects an API call.
Result<HttpResponse> httpRequest(const HttpRequest& request);

}  // namespace vd::backend
