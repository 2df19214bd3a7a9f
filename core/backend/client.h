#pragma once
// The backend client: remote procedures ("/rest/v1/rpc/<name>") and the service's "/api/"
// endpoints, with the public client key and the signed-in user's bearer token. Calls block:
// run them on the worker pool (Engine::background), never on the engine thread.
#include "core/backend/http.h"
#include "core/backend/settings.h"
#include "core/util/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::backend {

// Filled by the sign-in side. Both may be called from worker threads, so they must be safe to
// call from any thread. refresh returns the new access token, or nothing when it failed.
struct TokenProvider {
  std::function<std::optional<std::string>()> accessToken;
  std::function<std::optional<std::string>()> refresh;
};

// True when an error says the backend lacks the procedure or table: the feature is absent
// rather than broken ("PGRST202", "42883", "42P01", or the usual messages of that case).
bool isMissing(std::string_view code, std::string_view message);

// The code a workspace action reports for an error (the screen shows "err." + code): a known
// code given by the backend or named in the message, else "network", "forbidden" or "generic".
std::string workspaceErrorCode(const Error& error, bool offline);

class BackendClient {
 public:
  BackendClient(BackendSettings settings, TokenProvider tokens, std::chrono::milliseconds timeout = std::chrono::seconds(60))
      : settings_(std::move(settings)), tokens_(std::move(tokens)), timeout_(timeout) {}

  // Calls a procedure with its named ("p_") arguments and returns its JSON answer (null for
  // none). A failure carries the backend's `code` (or "network", "timeout", "cancelled",
  // "http_<status>"), its `message` (or "rpc failed"), and extra {missing, status}. A 401 with a
  // token asks the provider to refresh once and tries again.
  Result<json> rpc(std::string_view name, const json& args, const CancelFlag& cancel = {}) const;

  // POST (or GET) of a JSON body to the service origin's path ("/api/..."), always with the
  // bearer token; with no session it fails with "signed_out" and sends nothing. The answer is
  // {status, body}: callers read both, since several endpoints answer with meaning on errors.
  struct ApiAnswer {
    long status = 0;
    json body;  // discarded when the answer is not JSON
  };
  Result<ApiAnswer> api(std::string_view path, const json& body, std::string_view method = "POST",
                        const CancelFlag& cancel = {}) const;

  const BackendSettings& settings() const { return settings_; }

 private:
  Result<HttpResponse> send(HttpRequest request, bool tokenRequired) const;

  BackendSettings settings_;
  TokenProvider tokens_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vd::backend
