/*
 * Connects sign-in to the page. Operations registered on the dispatcher run on the engine thread,
 * and blocking backend work goes to `engine_.background`, with the answer handled back on the
 * engine thread. `open()` builds the auth and backend clients only when the backend settings load;
 * without them the operations answer "not_configured" or an empty start. Starting picks a
 * workspace from the backend's list, or, offline, from the list cached in the key-value store. The
 * choice is remembered per user, and the start is handed to `hooks_.open` before the reply. Late
 * callbacks check the shared `alive_` flag.
 */
#include "core/auth/auth_service.h"

#include "core/auth/workspace_choice.h"
#include "core/store/store.h"
#include "core/util/json_input.h"

namespace vd::auth {
namespace {

// The name given to the workspace created for an account that has none.
constexpr const char* kFirstWorkspaceName = "My Notes";

Error notConfigured() { return Error::make("not_configured", "Sync isn’t available on this deployment"); }

// False when the argument is missing, when `args` is not an array, or when the value is not a
// boolean.
bool boolArg(const json& args, std::size_t index) {
  return args.is_array() && args.size() > index && args[index].is_boolean() && args[index].get<bool>();
}

std::string optionalStringArg(const json& args, std::size_t index) {
  return args.is_array() && args.size() > index && args[index].is_string() ? args[index].get<std::string>() : "";
}

// The callback address the browser is sent back to: only this computer's loopback listener or
// the program's own link scheme, so a sign-in code can never be sent elsewhere.
bool isCallbackAddress(std::string_view url) {
  // Only these two prefixes pass, so "localhost" or any other host is refused. `beginSignIn`
  // checks this before a verifier is created.
  return url.starts_with("http://127.0.0.1:") || url.starts_with("verdalis:");
}

// "my_workspaces", creating the first workspace of a brand-new account. Blocking.
Result<json> listFromBackend(const backend::BackendClient& backend) {
  // An empty list creates one workspace and asks again. If the second answer is also empty, it is
  // still returned as an empty array.
  json list = VD_TRY(backend.rpc("my_workspaces", json::object()));
  if (list.is_array() && list.empty()) {
    VD_TRY(backend.rpc("create_workspace", json{{"p_name", kFirstWorkspaceName}}));
    list = VD_TRY(backend.rpc("my_workspaces", json::object()));
  }
  if (!list.is_array()) return Error::make("bad_answer", "the workspace list is not a list");
  return list;
}

}  // namespace

Result<std::unique_ptr<AuthService>> AuthService::open(const std::filesystem::path& profileDir, Engine& engine,
                                                       bridge::Dispatcher& dispatcher, const Clock& clock,
                                                       const backend::EnvLookup& env) {
  std::unique_ptr<AuthService> service(new AuthService(profileDir, engine, dispatcher, clock));
  // A settings failure is not fatal: its message is kept for "auth.config", and `client_` and
  // `backend_` stay null.
  if (auto settings = backend::loadBackendSettings(profileDir, env); settings.ok()) {
    service->settings_ = std::move(settings).value();
  } else {
    service->settingsProblem_ = settings.error().message;
  }
  // A key-value store that fails to open fails `open()`. Its change notifications are delivered on
  // the engine thread.
  service->kv_ = VD_TRY(platform::KeyValueStore::open(profileDir, platform::deliverOn(engine)));
  if (service->settings_) {
    std::shared_ptr<platform::SecretStore> secrets = platform::openSecretStore(profileDir);
    // Passing the profile directory makes this client take the profile-wide refresh lock that
    // other windows share.
    service->client_ = std::make_shared<AuthClient>(AuthApi(*service->settings_, clock), std::move(secrets), clock, profileDir);
    service->backend_ = std::make_shared<backend::BackendClient>(*service->settings_, service->client_->tokenProvider());
    // "own": false marks an end that the backend decided on, unlike the one emitted after
    // `signOut`. The destructor clears this callback because it captures the dispatcher by
    // reference.
    service->client_->onSessionEnded([&dispatcher] {
      dispatcher.emit("auth:state", json{{"event", "SIGNED_OUT"}, {"user", nullptr}, {"own", false}});
    });
  }
  return service;
}

AuthService::~AuthService() {
  // The store's change channel delivers on the engine thread, so it closes there.
  const auto close = [this] {
    *alive_ = false;
    kv_.reset();
  };
  if (engine_.onEngineThread()) {
    close();
  } else {
    // `runSync` runs `close` on the engine thread when destruction happens elsewhere.
    engine_.runSync(close);
  }
  if (client_) client_->onSessionEnded(nullptr);
}

backend::TokenProvider AuthService::tokenProvider() {
  if (!client_) return {};
  // Each lambda holds its own `shared_ptr` to the client, so the provider keeps the client alive.
  return {[client = client_] { return client->accessToken(); }, [client = client_] { return client->refreshNow(); }};
}

void AuthService::registerOperations() {
  auto onEngine = [this](const char* name, void (AuthService::*op)(const json&, bridge::Reply)) {
    dispatcher_.add(name, [this, op](const json& args, bridge::Reply reply) {
      // `args` is copied and `reply` is moved into the posted task; the operation runs later on
      // the engine thread.
      engine_.post([this, op, args, reply = std::move(reply)]() mutable { (this->*op)(args, std::move(reply)); });
    });
  };
  dispatcher_.addSync("auth.config", [this](const json&) -> Result<json> {
    return json{{"configured", configured()},
                {"serviceOrigin", settings_ ? settings_->serviceOrigin : ""},
                {"problem", settingsProblem_}};
  });
  onEngine("auth.restoreSession", &AuthService::restoreSession);
  onEngine("auth.beginSignIn", &AuthService::beginSignIn);
  onEngine("auth.completeSignIn", &AuthService::completeSignIn);
  onEngine("auth.enterSignedIn", &AuthService::enterSignedIn);
  onEngine("auth.startOffline", &AuthService::startOffline);
  onEngine("auth.signOut", &AuthService::signOut);
}

void AuthService::restoreSession(const json& args, bridge::Reply reply) {
  if (!client_) return reply(json{{"user", nullptr}, {"offline", false}});
  // Online unless the first argument is exactly false; a missing argument counts as online.
  const bool online = !(args.is_array() && !args.empty() && args[0] == false);
  engine_.background([client = client_, online] { return client->restoreSession(online); },
                     [reply = std::move(reply)](RestoredSession restored) {
                       reply(json{{"user", restored.session ? userToJson(restored.session->user) : json(nullptr)},
                                  {"offline", restored.offline}});
                     });
}

void AuthService::beginSignIn(const json& args, bridge::Reply reply) {
  if (!client_) return reply(notConfigured());
  auto redirect = bridge::stringArg(args, 0, "redirectTo");
  if (!redirect.ok()) return reply(redirect.takeError());
  if (!isCallbackAddress(*redirect)) return reply(Error::make("invalid", "not a sign-in callback address"));
  reply(json(client_->beginSignIn(*redirect)));
}

void AuthService::completeSignIn(const json& args, bridge::Reply reply) {
  if (!client_) return reply(notConfigured());
  auto code = bridge::stringArg(args, 0, "code");
  if (!code.ok()) return reply(code.takeError());
  engine_.background([client = client_, code = *code] { return client->completeSignIn(code); },
                     [reply = std::move(reply)](Result<AuthSession> session) {
                       if (!session.ok()) return reply(session.takeError());
                       reply(userToJson(session->user));
                     });
}

Result<json> AuthService::cachedWorkspaces(const std::string& userId) {
  const auto text = VD_TRY(kv_->getItem(userKey(kWorkspaceListKind, userId)));
  // Null both when nothing is stored and when the stored text does not parse to an array.
  if (!text) return json(nullptr);
  json list = parseJsonInput(*text);
  return list.is_array() ? list : json(nullptr);
}

Result<json> AuthService::startIn(const AuthUser& user, const json& workspaces, const std::string& wanted, bool offline) {
  std::string want = wanted;
  // An empty `wanted` falls back to the workspace last remembered for this user, or to "" when
  // none is remembered.
  if (want.empty()) want = VD_TRY(kv_->getItem(userKey(kLastWorkspaceKind, user.id))).value_or("");
  const auto chosen = chooseWorkspace(workspaces, want);
  if (!chosen) return Error::make("no_workspace", "no workspace");
  VD_TRY_VOID(kv_->setItem(userKey(kLastWorkspaceKind, user.id), (*chosen)["id"].get<std::string>()));
  return json{{"user", userToJson(user)}, {"workspace", *chosen}, {"workspaces", workspaces}, {"offline", offline}};
}

void AuthService::finishStart(Result<json> started, bridge::Reply reply) {
  // Errors, and starts made with no open hook, are replied to at once.
  if (!started.ok() || !hooks_.open) return reply(std::move(started));
  json start = std::move(started).value();
  // The start is copied into the callback so that the same payload is the reply once the hook
  // succeeds.
  hooks_.open(start, [start, reply = std::move(reply)](Result<void> opened) {
    if (!opened.ok()) return reply(opened.takeError());
    reply(start);
  });
}

void AuthService::enterSignedIn(const json& args, bridge::Reply reply) {
  if (!client_) return reply(notConfigured());
  const auto user = client_->currentUser();
  if (!user) return reply(Error::make("signed_out", "not signed in"));
  // The user is recorded before listing so that a later `startOffline` can find them.
  if (auto saved = kv_->setItem(kLastUserKey, userToJson(*user).dump()); !saved.ok()) return reply(saved.takeError());
  const std::string wanted = optionalStringArg(args, 0);
  engine_.background([backend = backend_] { return listFromBackend(*backend); },
                     [this, alive = alive_, user = *user, wanted, reply = std::move(reply)](Result<json> listed) {
                       // If the service is gone meanwhile, no reply is sent.
                       if (!*alive) return;
                       if (listed.ok()) {
                         // The fresh list is cached, which is what offline starts read.
                         auto stored = kv_->setItem(userKey(kWorkspaceListKind, user.id), listed->dump());
                         if (!stored.ok()) return reply(stored.takeError());
                         return finishStart(startIn(user, *listed, wanted, false), reply);
                       }
                       auto cached = cachedWorkspaces(user.id);
                       if (!cached.ok()) return reply(cached.takeError());
                       // Without a cached list the backend's error is the answer; with one, the
                       // start is marked offline.
                       if (cached->is_null()) return reply(listed.takeError());
                       finishStart(startIn(user, *cached, wanted, true), reply);
                     });
}

void AuthService::startOffline(const json& args, bridge::Reply reply) {
  // Null means there is no offline start, and the page goes on as signed out.
  if (!client_ || !client_->hasSavedSession()) return reply(json(nullptr));
  auto last = kv_->getItem(kLastUserKey);
  if (!last.ok()) return reply(last.takeError());
  const json lastUser = last.value() ? parseJsonInput(**last) : json(nullptr);
  if (!lastUser.is_object() || !lastUser.contains("id") || !lastUser["id"].is_string() ||
      lastUser["id"].get_ref<const std::string&>().empty()) {
    return reply(json(nullptr));
  }
  const AuthUser user{lastUser["id"], lastUser.value("email", "")};
  auto cached = cachedWorkspaces(user.id);
  if (!cached.ok()) return reply(cached.takeError());
  // A missing cache becomes an empty array, so `startIn` fails with "no_workspace" and the reply
  // is null.
  auto started = startIn(user, cached->is_null() ? json::array() : *cached, optionalStringArg(args, 0), true);
  // With no workspace to open the start goes on as if there were no last user.
  if (!started.ok()) return reply(json(nullptr));
  finishStart(std::move(started), std::move(reply));
}

Result<void> AuthService::forgetUserData(const std::string& userId) {
  for (const auto& key : VD_TRY(kv_->keys())) {
    // Removes every key that ends in the user's id or contains the saved session's name, then the
    // last-user key.
    if (key.ends_with(userId) || key.find(kSavedSessionName) != std::string::npos) VD_TRY_VOID(kv_->removeItem(key));
  }
  return kv_->removeItem(kLastUserKey);
}

void AuthService::signOut(const json& args, bridge::Reply reply) {
  if (!client_) return reply(notConfigured());
  const bool discardUnsynced = boolArg(args, 0);
  // When the session is already gone, the last user's id is used so that their local data is still
  // cleared.
  std::optional<AuthUser> user = client_->currentUser();
  if (!user) {
    auto last = kv_->getItem(kLastUserKey);
    const json parsed = last.ok() && last.value() ? parseJsonInput(**last) : json(nullptr);
    if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string()) user = AuthUser{parsed["id"], ""};
  }
  if (user && !user->id.empty()) {
    const auto file = store::databasePath(profileDir_, store::databaseName(user->id));
    if (file.ok() && std::filesystem::exists(*file)) {
      auto db = store::openDatabase(profileDir_, store::databaseName(user->id));
      if (!db.ok()) return reply(db.takeError());
      auto dirty = (*db)->countDirty();
      if (!dirty.ok()) return reply(dirty.takeError());
      // For example, with 3 unsynced rows and `discardUnsynced` false, the reply is "unsynced"
      // with {count: 3}, and nothing has been cleared or forgotten.
      if (*dirty > 0 && !discardUnsynced) {
        return reply(Error::make("unsynced", "Some changes haven’t synced yet", {{"count", *dirty}}));
      }
      // The open session would keep syncing into the database being emptied.
      if (hooks_.close) hooks_.close();
      if (auto cleared = (*db)->clear(); !cleared.ok()) return reply(cleared.takeError());
    }
    if (auto forgot = forgetUserData(user->id); !forgot.ok()) return reply(forgot.takeError());
  }
  // Local data is already cleared when this starts, so a backend or secret-store error is reported
  // after the clearing.
  engine_.background([client = client_] { return client->signOut(); },
                     [this, alive = alive_, reply = std::move(reply)](Result<void> done) {
                       if (!*alive) return;
                       if (!done.ok()) return reply(done.takeError());
                       dispatcher_.emit("auth:state", json{{"event", "SIGNED_OUT"}, {"user", nullptr}, {"own", true}});
                       reply(json(nullptr));
                     });
}

}  // namespace vd::auth
