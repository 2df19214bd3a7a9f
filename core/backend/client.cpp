/*
 * Sends remote procedure calls and service API requests through send. send adds the client key,
 * content type, timeout and bearer token, and retries once after a 401 with a refreshed token. rpc
 * turns HTTP failures into errors whose extra.missing marks absent features, while api hands any
 * status back to the caller. isMissing and workspaceErrorCode reduce such errors to the codes the
 * rest of the program reports.
 */
#include "core/backend/client.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vd::backend {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// Order matters for the message scan: the first listed code found in a message wins, so
// "notebook_not_found" is reported before the shorter "not_found" it contains.
constexpr std::array<std::string_view, 25> kKnownCodes = {
    "forbidden", "already_member", "bad_email", "bad_role", "too_many_invites", "invite_not_found",
    "invite_expired", "invite_used", "invite_revoked", "wrong_account", "creator_is_owner", "not_a_member",
    "bad_name", "too_many_workspaces", "notebook_only", "notebook_locked", "notebook_not_found", "not_empty",
    "e2e_wait", "attachment_unavailable", "move_rejected", "move_incomplete", "needs_update", "notebook_space",
    "not_found"};

// The name becomes a path segment of the URL, so only lower-case letters, digits and underscores,
// at most 63 of them, are let through.
bool isProcedureName(std::string_view name) {
  return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::islower(c) || std::isdigit(c) || c == '_';
  });
}

// A path under the origin: "/api/..." with no way to climb out or add a query from outside.
bool isApiPath(std::string_view path) {
  // Since '?', '%' and '#' are not in the allowed set, a path cannot add a query, a fragment or an
  // encoded character.
  return path.starts_with("/api/") && path.find("..") == std::string_view::npos &&
         std::all_of(path.begin(), path.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.';
         });
}

Error rpcError(const HttpResponse& response) {
  const json body = response.jsonBody();
  std::string code, message;
  if (body.is_object()) {
    if (body.contains("code") && body["code"].is_string()) code = body["code"];
    if (body.contains("message") && body["message"].is_string()) message = body["message"];
  }
  // Example: a 404 with a body that is not JSON gives code "http_404" and message "rpc failed",
  // and missing stays false.
  if (code.empty()) code = "http_" + std::to_string(response.status);
  if (message.empty()) message = "rpc failed";
  const bool missing = isMissing(code, message);
  return Error::make(std::move(code), std::move(message), {{"missing", missing}, {"status", response.status}});
}

}  // namespace

bool isMissing(std::string_view code, std::string_view message) {
  // Codes match exactly; messages match without regard to case.
  if (code == "PGRST202" || code == "42883" || code == "42P01") return true;
  return containsAny(lower(message), {"could not find the function", "does not exist", "schema cache"});
}

std::string workspaceErrorCode(const Error& error, bool offline) {
  // An exact code match is tried over the whole list before any message scan. Example: code
  // "custom" with message "too_many_workspaces reached" gives "too_many_workspaces".
  for (const auto known : kKnownCodes) {
    if (error.code == known) return error.code;
  }
  for (const auto known : kKnownCodes) {
    if (error.message.find(known) != std::string::npos) return std::string(known);
  }
  const std::string message = lower(error.message);
  // offline forces "network" only after no known code has matched.
  if (offline || error.code == "network" || error.code == "timeout" ||
      containsAny(message, {"failed to fetch", "networkerror", "load failed", "network request failed"})) {
    return "network";
  }
  if (containsAny(message, {"permission denied", "42501"}) || error.code == "42501") return "forbidden";
  return "generic";
}

Result<HttpResponse> BackendClient::send(HttpRequest request, bool tokenRequired) const {
  request.headers.emplace_back("apikey", settings_.anonKey);
  request.headers.emplace_back("content-type", "application/json");
  request.timeout = timeout_;
  // The token is read once. With tokenRequired false, a call goes out without authorization while
  // signed out.
  std::optional<std::string> token = tokens_.accessToken ? tokens_.accessToken() : std::nullopt;
  if (!token && tokenRequired) return Error::make("signed_out", "not signed in");
  const auto withToken = [&request](const std::optional<std::string>& t) {
    // Each attempt copies the request, so the retry carries only the fresh bearer header, not
    // both.
    HttpRequest r = request;
    if (t) r.headers.emplace_back("authorization", "Bearer " + *t);
    return r;
  };
  auto response = VD_TRY(httpRequest(withToken(token)));
  // An expired access token: refresh once, then the answer stands whatever it is.
  if (response.status == 401 && token && tokens_.refresh) {
    // If refresh answers nothing, the first 401 is returned; a transport failure on the retry
    // becomes the result.
    if (auto fresh = tokens_.refresh()) response = VD_TRY(httpRequest(withToken(fresh)));
  }
  return response;
}

Result<json> BackendClient::rpc(std::string_view name, const json& args, const CancelFlag& cancel) const {
  if (!isProcedureName(name)) return Error::make("invalid", "bad procedure name", {{"missing", false}});
  HttpRequest request;
  request.method = "POST";
  request.url = settings_.url + "/rest/v1/rpc/" + std::string(name);
  request.body = args.is_null() ? "{}" : args.dump();
  request.cancel = cancel;
  auto sent = send(std::move(request), false);
  if (!sent.ok()) {
    Error error = sent.takeError();
    // Transport failures also get missing false, so every rpc error carries extra.missing; these
    // carry no status.
    error.extra["missing"] = false;
    return error;
  }
  const HttpResponse& response = *sent;
  if (!response.success()) return rpcError(response);
  // An empty successful body, such as a procedure returning nothing, reads as JSON null.
  if (response.body.empty()) return json(nullptr);
  json body = response.jsonBody();
  if (body.is_discarded()) return Error::make("bad_answer", "the backend's answer is not JSON", {{"missing", false}});
  return body;
}

Result<BackendClient::ApiAnswer> BackendClient::api(std::string_view path, const json& body, std::string_view method,
                                                    const CancelFlag& cancel) const {
  if (!isApiPath(path)) return Error::make("invalid", "bad service path");
  HttpRequest request;
  request.method = std::string(method);
  request.url = settings_.serviceOrigin + std::string(path);
  // GET sends no body; every other method sends the dumped JSON, which is "null" when body is
  // null.
  if (method != "GET") request.body = body.dump();
  request.cancel = cancel;
  auto response = VD_TRY(send(std::move(request), true));
  // Statuses outside 2xx are not errors here; only the sending itself can fail.
  return ApiAnswer{response.status, response.jsonBody()};
}

}  // namespace vd::backend
