/*
 * Routes each request by path. Static files, health and storage come first and need no client key;
 * then comes the browser sign-in page, and only auth and procedure routes need the public client
 * key. Procedure calls go through rpc, which turns the bearer token into a Caller or none. load
 * must run after construction; until it succeeds, storage paths answer 404.
 */
#include "server/server_app.h"

#include "server/crypto_util.h"

namespace vd::server {
namespace {

constexpr std::string_view kRpcPrefix = "/rest/v1/rpc/";

HttpResponse methodNotAllowed(const char* allow) {
  return HttpResponse::json(405, {{"code", "method_not_allowed"}, {"message", "method not allowed"}}).set("Allow", allow);
}

}  // namespace

// Members are built in declaration order, so jwt_ exists before auth_ receives it.
ServerApp::ServerApp(Database& db, const ServerConfig& config, const Clock& clock)
    : config_(config),
      jwt_(config.jwtSecret, config.publicUrl + "/auth/v1"),
      auth_(db, config, jwt_, clock),
      rpc_(db),
      static_(config.staticDir, config.staticPrefix),
      clock_(clock),
      db_(db) {}

Result<void> ServerApp::load() {
  VD_TRY_VOID(rpc_.loadCatalog());
  // Without a key of its own, the upload signatures use one derived from the token-signing key.
  std::string uploadKey = config_.uploadKey.empty() ? hmacSha256(config_.jwtSecret, "verdalis-upload-signing-v1") : config_.uploadKey;
  auto store = VD_TRY(LocalFolderStore::open(config_.blobDir, std::move(uploadKey), config_.publicUrl));
  // storage_ is set only once the store has opened; if open fails, load returns that error and
  // storage routes stay off.
  storage_ = std::make_unique<StorageService>(db_, auth_, std::move(store), clock_);
  return storage_->publishDefaults(config_);
}

bool ServerApp::hasClientKey(const HttpRequest& request) const {
  return constantTimeEquals(request.header("apikey"), config_.anonKey);
}

HttpResponse ServerApp::handle(const HttpRequest& request) {
  const std::string& path = request.path;
  if (static_.handles(path)) return static_.serve(request);
  if (path == "/health") return HttpResponse::json(200, {{"ok", true}});
  if (storage_ && storage_->handles(path)) return storage_->handle(request);

  // The sign-in page is opened by a browser, which has no client key.
  if (path == "/auth/v1/authorize") {
    if (request.method == "GET") return auth_.authorizePage(request);
    if (request.method == "POST") return auth_.authorizeSubmit(request);
    return methodNotAllowed("GET, POST");
  }
  const bool isAuth = path.rfind("/auth/v1/", 0) == 0;
  const bool isRpc = path.rfind(kRpcPrefix, 0) == 0;
  // Unknown paths answer 404 before the key check, so only auth and procedure routes ever ask for
  // a key.
  if (!isAuth && !isRpc) return HttpResponse::json(404, {{"code", "not_found"}, {"message", "not found"}});
  if (!hasClientKey(request))
    return HttpResponse::json(401, {{"code", "invalid_api_key"}, {"message", "Invalid API key"}});

  if (isRpc) {
    if (request.method != "POST") return methodNotAllowed("POST");
    // The name is the rest of the path; an empty or unknown name ends in the procedure not-found
    // reply.
    return rpc(request, path.substr(kRpcPrefix.size()));
  }
  if (path == "/auth/v1/token") return request.method == "POST" ? auth_.token(request) : methodNotAllowed("POST");
  if (path == "/auth/v1/logout") return request.method == "POST" ? auth_.logout(request) : methodNotAllowed("POST");
  if (path == "/auth/v1/user") return request.method == "GET" ? auth_.user(request) : methodNotAllowed("GET");
  return AuthService::authError(404, "not_found", "no such endpoint");
}

HttpResponse ServerApp::rpc(const HttpRequest& request, const std::string& name) {
  const auto claims = auth_.bearer(request);
  // A bad token answers 401: an expired one gets its own code, and any other carries the token
  // error's message.
  if (!claims.ok()) {
    const bool expired = claims.error().code == "jwt_expired";
    return HttpResponse::json(401, {{"code", expired ? "PGRST303" : "PGRST301"},
                                    {"message", expired ? "JWT expired" : claims.error().message},
                                    {"details", nullptr},
                                    {"hint", nullptr}});
  }
  // A request with no token is anonymous and calls with a null caller.
  if (!*claims) return rpc_.call(name, nullptr, request.body);
  const Caller caller{(*claims)->userId, (*claims)->sessionId};
  return rpc_.call(name, &caller, request.body);
}

}  // namespace vd::server
