#pragma once
// Sign-in as the page sees it: the "auth.*" bridge operations and the "auth:state" event, on top
// of the AuthClient, the profile's key-value store (last user, cached workspace lists) and the
// backend client. It also hands the backend client its token source.
#include "core/auth/auth_client.h"
#include "core/bridge/dispatcher.h"
#include "core/platform/key_value_store.h"
#include "core/util/engine.h"

#include <filesystem>
#include <memory>

namespace vd::auth {

// How a signed-in start reaches the workspace session; set by whoever assembles it.
struct SessionHooks {
  // Runs with the start (the answer of auth.enterSignedIn or auth.startOffline) before the page
  // gets it; a failure fails the start.
  std::function<void(const json& start, std::function<void(Result<void>)> done)> open;
  // Runs before a sign-out clears the account's database.
  std::function<void()> close;
};

class AuthService {
 public:
  // Reads the backend settings. Without them only the signed-out mode is offered; a broken
  // settings file does the same, and auth.config reports what is wrong with it.
  static Result<std::unique_ptr<AuthService>> open(const std::filesystem::path& profileDir, Engine& engine,
                                                   bridge::Dispatcher& dispatcher, const Clock& clock,
                                                   const backend::EnvLookup& env = backend::processEnv);
  ~AuthService();

  void registerOperations();

  bool configured() const { return client_ != nullptr; }
  // The signed-in user's token source for backend calls; it answers nothing while signed out.
  backend::TokenProvider tokenProvider();
  const std::optional<backend::BackendSettings>& settings() const { return settings_; }
  // The backend client of the signed-in user; nothing without a configured backend.
  std::shared_ptr<const backend::BackendClient> backend() const { return backend_; }
  void setSessionHooks(SessionHooks hooks) { hooks_ = std::move(hooks); }

 private:
  AuthService(std::filesystem::path profileDir, Engine& engine, bridge::Dispatcher& dispatcher, const Clock& clock)
      : profileDir_(std::move(profileDir)), engine_(engine), dispatcher_(dispatcher), clock_(clock) {}

  // Operations; each answers through reply, on the engine thread.
  void restoreSession(const json& args, bridge::Reply reply);
  void beginSignIn(const json& args, bridge::Reply reply);
  void completeSignIn(const json& args, bridge::Reply reply);
  void enterSignedIn(const json& args, bridge::Reply reply);
  void startOffline(const json& args, bridge::Reply reply);
  void signOut(const json& args, bridge::Reply reply);

  Result<json> cachedWorkspaces(const std::string& userId);
  // Picks and remembers the workspace; the answer of enterSignedIn and startOffline.
  Result<json> startIn(const AuthUser& user, const json& workspaces, const std::string& wanted, bool offline);
  // Opens the workspace session of a successful start, then answers the page.
  void finishStart(Result<json> started, bridge::Reply reply);
  Result<void> forgetUserData(const std::string& userId);

  std::filesystem::path profileDir_;
  Engine& engine_;
  bridge::Dispatcher& dispatcher_;
  const Clock& clock_;
  std::optional<backend::BackendSettings> settings_;
  std::string settingsProblem_;
  SessionHooks hooks_;
  std::unique_ptr<platform::KeyValueStore> kv_;  // engine thread only
  // Shared with work running on the worker pool, which may finish after this object is gone.
  std::shared_ptr<AuthClient> client_;
  std::shared_ptr<backend::BackendClient> backend_;
  // Cleared on the engine thread when this object goes; answers of work still running check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::auth
